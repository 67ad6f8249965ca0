// The ramp display: the curves of a parameter ramp (abundance against the ramped parameter, one
// per tune mass) in the display window (type 3, "Ramp"), the ramp's settings, and in editor mode a
// side panel with the cursor value and the tune masses' abundance ratios. A vertical cursor
// dragged across the plot picks a setting; the modal dialog RAMPCURSOR ("Tune Ramp") lets the
// user accept it as the parameter's value.
//
// Everything here runs in the program's window thread: the ramp that adds the curves, the
// painter and the cursor's window procedure.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/orlatek/tab_layout.h"

// Opens the display for a ramp of `parameter` over tune masses first..last with n points each.
// 0, 8470 for a format code outside 0 to 3 decimals (or a count of curves outside 1 to 3, or
// no points), 8502 for memory, 8501 when the window cannot be made (the half-built display is
// closed).
int RampDisplayOpen(int parameter, int dwell, int first, int last, int n, int smoothing,
                    int editorMode, int mode);
// Closes the ramp display (also through DisplayClose for type 3). 0, the window's destroy
// failure, or 8502.
int RampDisplayClose();
// Adds curve `index` (0-based) from the n values in the scan buffer, with `value` the setting
// chosen for its mass. A failure to lock the buffers leaves the curve out silently (0); 8470
// without a display or for an index outside its curves.
int RampCurveAdd(int index, double value);
// The ramped parameter's index while a ramp display is shown, else 23.
int RampDisplayParamGet();
// Puts the last curve's value on the nearest ramp point (with `set`) and returns that point's
// index.
int RampCursorSnap(int set);
// Posts `message` to `window` with the parameter index and nearest(1000 x value).
void RampCursorNotify(HWND window, UINT message);
// Where the cursor's picked value is sent (the tune editor's main dialog); null: nowhere. Kept
// by the open display only: a display opened later starts with none.
void RampCursorNotifySet(HWND window, UINT message);
// Installs (window non-null) or removes (null) the cursor's window procedure on the plot window.
void RampCursorInstall(HWND window);
// RAMPCURSOR over the hidden frame window: 1 when OK set the parameter, 0 after Cancel; 8470
// without a ramp display, 8500 when the dialog cannot be made.
int RampCursorDialog();

// ---- The display's state, painter and cursor -----------------------------------------------

constexpr int kRampCurveMax = 3;
// The message the tune editor takes the picked value with.
constexpr UINT kRampCursorMessage = 1130;
// RampDisplayParamGet's answer without a ramp display.
constexpr int kRampNoParameter = 23;

struct RampCurve {
  HGLOBAL points = nullptr;  // n POINTs and 40 bytes
  POINT* lock = nullptr;
  int32_t hasData = 0;
  COLORREF colour = 0;
  // The points' window: origin (originX, originY), extent (extentX, extentY).
  int32_t originX = 0;
  int32_t originY = 0;
  int32_t extentX = 0;
  int32_t extentY = 0;
  double tuneMass = 0.0;
  int32_t smallest = 0;
  int32_t largest = 0;
  double value = 0.0;  // the setting chosen for this mass; the last curve's is the cursor's
  int32_t shift = 0;
};

struct RampDisplayState {
  int32_t curveCount = 0;
  int16_t pointCount = 0;
  RampCurve curves[kRampCurveMax];
  double rampStart = 0.0;
  double rampStop = 0.0;  // start + (n - 1) x step
  double rampStep = 0.0;
  int32_t decimals = 0;
  int32_t labelWidth = 0;  // characters of an axis label
  int32_t scale = 1;       // integer axis units per parameter unit
  int16_t parameter = 0;
  int32_t dwell = 0;
  int16_t smoothing = 0;
  TabTable tabs = nullptr;
  int32_t editorMode = 0;
  HGLOBAL copy = nullptr;  // three curves: the first curve's raw values (n int32 and 20 bytes)
  int32_t* copyLock = nullptr;
  int32_t mode = 0;
  WNDPROC previousProc = nullptr;  // the plot window's own procedure while the cursor's is in
  HWND cursorWindow = nullptr;     // the window the cursor's procedure is installed on
  int32_t dragging = 0;
  int32_t cursorX = 0;
  int32_t cursorPending = 0;  // the next paint converts cursorX into the cursor's value
  HWND notifyWindow = nullptr;
  UINT notifyMessage = 0;
};
// The open display's state; null while none is open.
extern RampDisplayState* RampDisplay;

// The scale of the axis: 1, 10, 100 or 1000 for 0 to 3 decimals, times 100 when the range
// (rounded to whole units) times it stays below 10, else times 10 below 100.
int RampScaleChoose(int decimals, double start, double stop);
// The characters of an axis label of the range with `decimals`.
int RampLabelWidthChoose(int decimals, double start, double stop);

// Where the plot lies in the painter's rectangle: its left edge x and width w, its top and
// bottom, and the side panel's x (the plot's right edge).
struct RampPlotArea {
  int x = 0;
  int w = 0;
  int top = 0;
  int bottom = 0;
  int right = 0;
};
RampPlotArea RampPlotAreaOf(const RECT& rect, int cellWidth, int lineHeight);

// Locks the curves' point buffers and the copy buffer: 0, 8502 (all unlocked again), or 1
// without a display.
int RampBuffersLock();
void RampBuffersUnlock();

// The type-3 painter (also for paper with `printing`): 1, or 0 without a ramp display.
int RampPlotDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing);

// The cursor line at x over the rectangle's height, white in exclusive-or mode.
void RampCursorLineDraw(HDC dc, const RECT& rect, int x);
// Moves the cursor line of `window` to x, erasing the previous one first when asked.
void RampCursorMove(HWND window, int x, int erasePrevious);
LRESULT CALLBACK RampCursorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK RampCursorDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
