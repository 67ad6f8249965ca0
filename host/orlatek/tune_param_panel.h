// The tune-parameter panel: a block of text with the current tune parameters (selected MS
// parameters, the scan settings, the mass-axis gain and offset, the calibration valve) and the
// instrument's actual values (MS temperature and vacuum on types 0 and 1; zone temperatures,
// pressures and turbo speed on types 2 to 4). Shown next to the Tune Graph's cells and printed on
// the MS parameter sheet. Labels and zone names are the configuration's.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "host/orlatek/tab_layout.h"
#include "host/orlatek/tune_layout.h"

constexpr int16_t kReadbackNotRead = static_cast<int16_t>(0x8000);
constexpr int32_t kVacuumNotRead = INT32_MIN;
constexpr int kSnapshotReadbacks = 9;

// The values shown, taken when the display opens or the sheet is printed.
struct TuneParamSnapshot {
  int16_t calibrantKind = 0;  // 1: the calibrant is "PFDTD", else "PFTBA"
  double values[kParamCount] = {};
  double massGain = 0.0;
  double massOffset = 0.0;
  int16_t samplesCode = 0;
  int16_t averages = 0;
  double step = 0.0;  // the profile step when tune mass 1 is profiled, else the scan step
  int32_t valveOpen = 0;
  int16_t readbacks[kSnapshotReadbacks] = {kReadbackNotRead, kReadbackNotRead, kReadbackNotRead,
                                           kReadbackNotRead, kReadbackNotRead, kReadbackNotRead,
                                           kReadbackNotRead, kReadbackNotRead, kReadbackNotRead};
  int32_t vacuum = kVacuumNotRead;
};

// The snapshot's values from the live tune record (readbacks and vacuum not read).
void TuneParamSnapshotFill(TuneParamSnapshot* snapshot);

// Reads the instrument's actual values into the snapshot: types 0 and 1 the MS temperature
// (readback 0) and the vacuum (1054); types 2 to 4 every readback of the zone readback mask and,
// without a diffusion pump, the turbo speed (1074) into readback 6 (type 4) or 2. Readbacks not
// read stay kReadbackNotRead; the first failure ends the reading and is returned.
int TuneReadbacksRead(TuneParamSnapshot* snapshot);

// "label\tvalue" of parameter n (label from the configuration, value "VAR" when dynamically
// ramped, else in the parameter's format, both trimmed); " \t " when n is not available. The
// length written.
int ParamLineFormat(const TuneParamSnapshot& snapshot, int n, char* text, size_t size);

// Draws the panel with its top-left corner at (*x, *y) through `tabs` (its stop 1 becomes
// right-aligned 14 digit widths): on return *x has grown by the panel's width and *y is one line
// below its last line. `wideGap` doubles the gap between columns. Types 0 and 1 draw the basic,
// types 2 to 4 the zoned panel; any other type draws nothing.
void TuneParamPanelDraw(HDC dc, TabTable tabs, int* x, int* y, int lineHeight, int cellWidth,
                        const TuneParamSnapshot& snapshot, int wideGap);
void TuneParamPanelDrawBasic(HDC dc, TabTable tabs, int* x, int* y, int lineHeight,
                             int cellWidth, const TuneParamSnapshot& snapshot, int wideGap);
void TuneParamPanelDrawZoned(HDC dc, TabTable tabs, int* x, int* y, int lineHeight,
                             int cellWidth, const TuneParamSnapshot& snapshot, int wideGap);

// "%.2e" with its exponent in two digits whatever the C library prints ("1.00e-05").
void ExponentTwoDigitsFormat(double value, char* text, size_t size);
