// Axis scaling shared by every plot: a 1-2-5 step table, the choice of a tick step, a label step
// and the first label for an integer value range, rounding to a step, a linear value-to-device
// map, the tick painters of a horizontal and a vertical axis and the reset of a device context's
// mapping after a plot. Values are 32-bit integers in the plot's own units (masses in hundredths
// of an amu, abundances in hundredths of a percent ...); a step is always a table entry times the
// caller's unit (the smallest step it accepts: 1, 10 or 100).
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int kAxisStepCount = 27;
constexpr int kAxisStepCountSmall = 14;
// 1, 2, 5, 10, 20, 50 ... 100000000, 200000000, 500000000.
extern const int32_t AxisStepTable[kAxisStepCount];
// 1, 2, 5 ... 5000, 10000, 20000: the capture plot's table.
extern const int32_t AxisStepTableSmall[kAxisStepCountSmall];

// v when v is a multiple of s, else s x trunc(v / s) + s (the division truncates toward zero, so
// for v < 0 this is not the next multiple up: -5 on step 2 gives -2).
int RoundUpToStep(int v, int s);
// RoundUpToStep for v >= 0; for v < 0 the range is shifted up by the smallest power of ten
// P >= 10 that makes v + P >= 0, rounded there and shifted back (-5 on step 2 gives -4).
int RoundUpToStepSigned(int v, int s);

// The first table entry not below `want` (in units `unit`, rounded to the nearest unit), one
// entry lower when that exceeds `range` (also in units), never below the first entry: that
// entry times `unit`, its index in *index.
int StepTablePick(int want, int unit, int range, int* index);
int StepTablePickSmall(int want, int unit, int range, int* index);

// The tick step, the label step and the first label for the range lo..hi on an axis of n
// character positions where a label is wanted about every k + 3 positions: at most 9 ticks per
// label step, the tick step divides the label step and the first label's grid, and the first
// label lies on a grid fine enough that it and the next one fit into the range where the table
// allows.
void AxisStepsChoose(int n, int k, int hi, int lo, int unit, int* tick, int* label, int* first);
void AxisStepsChooseSmall(int n, int k, int hi, int lo, int unit, int* tick, int* label,
                          int* first);
// AxisStepsChoose for a range that may start below 0: it is shifted up by the smallest power of
// ten P >= 10 that makes lo + P >= 0, and the first label shifted back.
void AxisStepsChooseSigned(int n, int k, int hi, int lo, int unit, int* tick, int* label,
                           int* first);

// origin + trunc((v - lo) x extent / (hi - lo)), computed in floating point.
int ScaleToDevice(int v, int lo, int hi, int origin, int extent);

// The ticks of a horizontal axis along y = 0 in the caller's mapping: minor ticks every `tick`
// from 0 to h/4, major ticks every label step (half of it when that holds more than 9 ticks and
// is a multiple of the tick) from h/4 to h/2, aligned on `first`; x = value / div.
void AxisTicksDraw(HDC dc, int lo, int hi, int h, int first, int tick, int label, int div);
// AxisTicksDraw for a range that may start below 0: the minor ticks start at
// RoundUpToStepSigned(lo, tick), so a tick below 0 is not skipped.
void AxisTicksDrawSigned(HDC dc, int lo, int hi, int h, int first, int tick, int label, int div);
// AxisTicksDraw along x = 0: minor ticks from -h/4 to 0, major ticks from -h/2 to -h/4; y = value /
// div.
void AxisTicksDrawVertical(HDC dc, int lo, int hi, int h, int first, int tick, int label,
                           int div);

// AxisTicksDrawVertical for a range that may lie below 0: the first minor tick from
// RoundUpToStepSigned, and the values used as y directly.
void AxisTicksDrawVerticalSigned(HDC dc, int lo, int hi, int h, int first, int tick, int label);

// Viewport origin and extent and window origin and extent in one call (the mapping mode stays).
void DcMappingSet(HDC dc, int viewportX, int viewportY, int viewportWidth, int viewportHeight,
                  int windowX, int windowY, int windowWidth, int windowHeight);

// Window and viewport extents 1 x 1 and both origins (0, 0): logical units are device units
// again. The mapping mode stays.
void DcMappingReset(HDC dc);
