// What the main editor dialog's own source files share (editor_main.cpp, editor_main_fields.cpp).
#pragma once

#include <windows.h>

#include <string>

// The calibrant valve of the record's ionization mode: 0 EI, 1 CI.
int EdpValveIndex();
// The value as field `id` shows it: mass gain "%d" ("%.2f" on type 4), mass offset "%d"
// ("%.3f"), the valve "CLOSED" or "OPEN", a parameter by its format (or "VAR"), trimmed.
std::string EdpValueText(int id, double value);
// The record's value of field `id` into the field (and the field line when it is selected).
void EdpFieldShow(HWND window, int id);
// The scroll bar's code (SB_*) on the selected field; `thumb` the thumb's position.
void EdpScroll(HWND window, int code, int thumb);
