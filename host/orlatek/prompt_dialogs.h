// The prompt dialogs of the macro commands: INPUT asks for an integer or a double, ONOFF for an on
// or off choice. Their template names are strings 1070 and 1071 of the program's string table.
// Modal: each runs its own message loop and returns when the user closes it.
#pragma once

#include <windows.h>

// The longest prompt text a dialog shows; a longer one makes the dialog fail.
constexpr size_t kPromptTextMax = 78;

// The integer form of INPUT: the edit shows the default and takes only digits, '-' and
// backspace. OK stores the number read as a signed integer at `value`; Cancel leaves the
// default there. 0 when closed by either, -1 when the dialog could not be shown.
int InputIntDialog(HWND owner, int defaultValue, const char* prompt, int* value);

// The double form of INPUT: the default shown with "%.3lf"; digits, '-', '.' and backspace;
// OK takes a text NumberTextParse accepts. Results as InputIntDialog.
int InputDoubleDialog(HWND owner, double defaultValue, const char* prompt, double* value);

// ONOFF: "O&n or Yes" checked when `defaultValue` is 1, else "O&ff or No". OK stores 1 or 0 at
// `value` and gives 0; Cancel leaves the default and gives -2; -1 when the dialog could not be
// shown.
int OnOffDialog(HWND owner, int defaultValue, const char* prompt, int* value);
