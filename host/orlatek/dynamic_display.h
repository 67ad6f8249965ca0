// The dynamic ramp display (display type 7): one ramped parameter's mass/setting function in the
// display window, a text block (title, the parameter's name, its pairs three to a row below the
// plot) and a plot of the setting against mass over the scan's mass range, drawn flat before the
// first pair and after the last. The display keeps a copy of the entry, so later edits show only
// with the next PLOT. The same painter draws on screen and on paper.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/orlatek/tab_layout.h"
#include "host/orlatek/tune_layout.h"

struct DynamicDisplayState {
  int16_t paramIndex = 0;
  int16_t functionKind = 0;
  double massSpacing = 0.0;
  int16_t valueCount = 0;
  double axisLow = 0.0;   // the setting axis: the parameter's minimum
  double axisHigh = 0.0;  // and maximum
  int16_t decimals = 0;   // the parameter's format code
  uint32_t massLow = 0;   // the mass axis in tenths of an amu
  uint32_t massHigh = 0;
  int32_t erase = 0;      // the next paint fills the plot areas with the background first
  TabTable titleTabs = nullptr;  // title and header
  TabTable pairTabs = nullptr;   // the rows of pairs
  int16_t shift = 0;      // halvings that bring the mass axis into 16-bit device coordinates
  HGLOBAL block = nullptr;  // a movable block the state may own, released at closing
  void* blockPointer = nullptr;
  double values[kDynamicRampValues] = {};
};
// The open display's state; null while none is open.
extern DynamicDisplayState* DynamicState;

// The PLOT subcommand for `parameter`'s entry: 8061 without an entry, 8062 when it is not in use.
// Closes the current display when graphics are on or a dynamic display is open; with graphics off
// shows nothing and gives 0. Failures are prepared with cp_PrepErrMsg.
int DynamicPlot(const DynamicRampTable& table, int parameter);
// The state and its window ("Spectrum Scan", at least 30 x 15 cells): 0, 8502, or 8500 (the
// half-built display is closed).
int DynamicDisplayOpen();
// Copies entry `entry` of the table and the parameter's limits into the state, sets the mass
// axis from the scan range (widened to the pairs) and repaints: 0, 8500 without a display of
// type 7, 8063 for an empty mass range (the display is then closed).
int DynamicDisplayShow(const DynamicRampTable& table, int erase, int entry);
// Destroys the window and frees the state: 0, the window's failure, or 8502.
int DynamicDisplayClose();
// The painter: the text block and the plot into the rectangle. 1.
int DynamicRampPlotDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing);
// The text block: title and name at the top, header and pairs below the plot (plotTop and
// plotHeight in device units).
void DynamicRampTableDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing,
                          int plotTop, int plotHeight);
// Characters of the setting labels' column: the larger limit's digits, the decimals and their
// point, a sign, and 2.
int DynamicLabelColumns(double axisLow, double axisHigh, int decimals);
