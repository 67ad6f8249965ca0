// The Tune Graph: the profile display (display type 2, "Profile Scan") with one small plot, a
// cell, per tune mass, side by side, each with its caption lines (mass or centroid with its
// confidence, abundance or abundance relative to tune mass 1, the working peak width), the
// profile curve and a mass axis below the last row. A continuous profile run shows two rows,
// filled in turn, and a Stop button; a run that asks for the parameters shows the tune-parameter
// panel to the right of the cells. Each cell is a child window of class "Tune Graph".
#pragma once

#include <windows.h>

#include <cstdint>

// Opens the display (after the caller closed the previous one): `stopButton` shows the Stop
// button, `panel` the parameter panel; `rows` 1 or 2; the cell width and line height of the
// display's font. 0, 8502 (memory), 8501 (a window), or a readback failure; any failure leaves
// no display.
int TuneGraphOpen(int stopButton, int panel, int rows, int cellWidth, int lineHeight);
// Closes the display's state and window; 0, the window's error number, or 8502.
int TuneGraphClose();
// Loads the last record of tune mass k (1 to 3) into its cell of row r (1 or 2): 0, 8502, or
// 8470 when the display is not open.
int TuneGraphCellLoad(int k, int r);
// Posts the Stop button's command to the display, as a click would (nothing when not open).
void TuneGraphStopPost();
// 1 while the display is open and its stop request (its Stop button) is set.
int TuneGraphStopRequested();
// Recomputes the layout for the rectangle and moves the display, the Stop button and the cells.
void TuneGraphLayout(int x, int y, int right, int bottom, int cellWidth, int lineHeight);

// ---- The display's state, layout and painters ---------------------------------------------------

#include "host/orlatek/tab_layout.h"
#include "host/orlatek/tune_param_panel.h"

constexpr int kTuneGraphRows = 2;
constexpr int kTuneGraphMasses = 3;
// The cells' window class and the first cell's child id (20 + 3 x (row - 1) + (mass - 1)).
constexpr const char* kTuneGraphClassName = "Tune Graph";
constexpr int kTuneGraphFirstCellId = 20;
constexpr int kTuneGraphStopId = 1;

struct TuneGraphStopRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Where everything goes, in the display's client coordinates.
struct TuneGraphLayoutRecord {
  int32_t width = 0;
  int32_t height = 0;
  RECT cells[kTuneGraphRows][kTuneGraphMasses] = {};
  TuneGraphStopRect stop;
  POINT panel = {0, 0};
};

struct TuneGraphPoint {
  int32_t x;
  int32_t y;
};

struct TuneGraphCell {
  HWND window = nullptr;
  HGLOBAL points = nullptr;  // the window's maximum point count of TuneGraphPoint
  TuneGraphPoint* lock = nullptr;
  int16_t pointCount = 0;
  int16_t capacity = 0;  // points the block holds
  // The points' window: x from 0 to xEnd (the normalised mass span), y from 0 to yTop.
  int32_t xOrigin = 0;
  int32_t yTop = 2;
  int32_t xEnd = 2;
  int32_t yBottom = 0;
  int32_t centroidValid = 0;
  double captionMass = 0.0;   // the centroid when valid, else the base mass
  double confidence = -1.0;   // -1.0: none
  int32_t height = 0;         // maximum - minimum of the peak, or its scaled form
  double workingWidth = 0.0;  // 50 % or 10 % width by the peak-width level
  int32_t showAbundance = 0;
  int32_t peakWidthLevel = 0;
  double relativeAbundance = 0.0;  // percent of the row's tune mass 1
};

struct TuneGraphState {
  int32_t rows = 1;
  int32_t cellsPerRow = 0;
  TuneGraphLayoutRecord layout;
  TuneGraphCell cells[kTuneGraphRows][kTuneGraphMasses];
  int32_t massWindows[kTuneGraphMasses][2] = {};  // low, high in 1/10000 amu
  int32_t labelMargin = 3;                          // in cells
  int32_t panelShown = 0;
  TuneParamSnapshot snapshot;
  HWND stopButton = nullptr;
  int32_t stopButtonShown = 0;
  int32_t stopRequested = 0;
  TabTable tabs = nullptr;
  WNDPROC stopButtonProc = nullptr;  // the button's own procedure
};
// The open display's state; null while none is open.
extern TuneGraphState* TuneGraph;

// The layout for the parent rectangle with the state's rows, cells, Stop button and panel.
void TuneGraphLayoutCompute(const RECT& parent, TuneGraphLayoutRecord* out, int cellWidth,
                            int lineHeight);
// The type-2 painter: the frame lines, the panel and the axes. 1, or 0 without state.
int TuneGraphFrameDraw(HDC dc, const TuneGraphLayoutRecord& layout, int cellWidth,
                       int lineHeight);
// One cell's captions and curve in `rect`: the polyline's result, or 0 when nothing was drawn.
int TuneGraphCellDraw(TuneGraphCell* cell, HDC dc, const RECT& rect, int cellWidth,
                      int lineHeight);
// The mass axes below the last row's cells.
void TuneGraphAxesDraw(HDC dc, const TuneGraphLayoutRecord& layout,
                       const int32_t massWindows[kTuneGraphMasses][2], int cellWidth,
                       int lineHeight);
// Locks every cell's point buffer: 0, 8502 (all unlocked again) or 1 without state.
int TuneGraphBuffersLock();
// 0, or 1 without state.
int TuneGraphBuffersUnlock();

LRESULT CALLBACK TuneGraphWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StopButtonSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
