// How a long operation asks whether the user wants it to stop, shows the busy cursor and reports
// a message. While the tune editor runs with its main dialog these go to the editor (its Stop
// button, its dialogs' cursor, its status line); otherwise to the command processor (its state,
// busy cursor and message line).
#pragma once

#include <windows.h>

#include <cstddef>

// What the tune editor lends these services while its state exists. The editor sets it when its
// state is made and clears it (null) when the state goes.
struct OpFeedbackEditor {
  HWND (*mainDialog)();     // the main dialog, null while it does not exist
  int (*stopRequested)();   // non-zero once the main dialog's Stop button was pressed
  // Shows the status line: the string `code` (fromTable 1) or the editor's status text (0).
  void (*statusLineSet)(int kind, int code, int fromTable);
  char* statusText;         // the editor's status text
  size_t statusTextSize;    // its size, the terminating zero included
};
void OpFeedbackEditorSet(const OpFeedbackEditor* editor);

// Non-zero when the user asked the running operation to stop: the editor's Stop button while its
// main dialog exists, otherwise the command processor's state being CP_STATE_STOP.
int OperationStopRequested();

// Shows `cursor` (cpv_WaitCursor before a long step, cpv_ArrowCursor after it). A null window
// means the editor's main dialog; without one the command processor shows it. Otherwise it is
// set at once when the mouse pointer lies in the window's client area and kept as the shell's
// current cursor (cpv_CursorShape), which the editor's dialogs set over their client areas.
void BusyCursorSet(HWND window, HCURSOR cursor);

// Reports a message where the user sees it. Without the editor's main dialog: kind 1 with an
// error object shows the error's text (at most 132 characters), else the text when not empty,
// else string `code`; put with message kind `kind`, or 9 (and a beep for kind 1) while the
// editor runs without its main dialog. With the main dialog: its status line shows string
// `code`, or the text (cut to the editor's status text).
void StatusMessagePut(int kind, int code, const char* text);
