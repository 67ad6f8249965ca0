// Reading a number out of a companion dialog's edit field: the value is taken when it lies within
// the limits, clamped to the nearer limit when it does not, and kept when the text is no number;
// the field can be rewritten with what was kept.
#pragma once

#include <windows.h>

// Reads field `field` of `window` (at most 13 characters, blanks trimmed) as a number: 1 when it
// lay within lower..upper and was taken; 0 when it was clamped to the nearer limit or the text was
// no number (the value stays). With `redisplay` the field then shows the value in `format`.
int DialogDoubleGet(HWND window, int field, const char* format, double lower, double upper,
                    double* value, int redisplay);

// The same for an integer read with GetDlgItemInt, signed or unsigned by `isSigned` (which also
// chooses how the limits compare and how the field is rewritten).
int DialogIntGet(HWND window, int field, int isSigned, long lower, long upper, long* value,
                 int redisplay);
