// The ramp display: the curves of a parameter ramp (abundance against the ramped parameter, one
// per tune mass) in the display window (type 3, "Ramp"), the ramp's settings, and in editor mode a
// side panel with the cursor value and the tune masses' abundance ratios. A vertical cursor
// dragged across the plot picks a setting; the modal dialog RAMPCURSOR ("Tune Ramp") lets the
// user accept it as the parameter's value.
#pragma once

#include <windows.h>

// Opens the display for a ramp of `parameter` over tune masses first..last with n points each.
// 0, 8470 for a format code above 3 decimals, 8502 for memory, 8501 when the window cannot be
// made (the half-built display is closed).
int RampDisplayOpen(int parameter, int dwell, int first, int last, int n, int smoothing,
                    int editorMode, int mode);
// Closes the ramp display (also through DisplayClose for type 3). 0, the window's destroy
// failure, or 8502.
int RampDisplayClose();
// Adds curve `index` (0-based) from the n values in the scan buffer, with `value` the setting
// chosen for its mass. A failure to lock the buffers leaves the curve out silently.
int RampCurveAdd(int index, double value);
// The ramped parameter's index while a ramp display is shown, else 23.
int RampDisplayParamGet();
// Puts the last curve's value on the nearest ramp point (with `set`) and returns that point's
// index.
int RampCursorSnap(int set);
// Sends `message` to `window` with the parameter index and nearest(1000 x value).
void RampCursorNotify(HWND window, UINT message);
// Where the cursor's picked value is sent (the tune editor's main dialog); null: nowhere.
void RampCursorNotifySet(HWND window, UINT message);
// Installs (window non-null) or removes (null) the cursor's window procedure on the plot window.
void RampCursorInstall(HWND window);
// RAMPCURSOR over the hidden frame window: 1 when OK set the parameter, 0 after Cancel.
int RampCursorDialog();
