// The spectrum display (display type 1): the last scan or SIM record drawn as bars or as a
// continuous line over its mass range, with a two-line header and, on request, the tune masses'
// ratio table below the plot. The display keeps a private copy of the record, so the shared
// record buffer may be reused while it is shown.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/orlatek/scan_settings.h"
#include "host/orlatek/tab_layout.h"
#include "host/orlatek/tune_layout.h"
#include "platform/host/vexodata/vexodata.h"

struct SpectrumDisplayState {
  HGLOBAL copy = nullptr;         // movable block holding the displayed record's copy
  MSDAT_HANDLE record = nullptr;  // opened on the copy
  int32_t dataPresent = 0;        // set by SpectrumDisplayUpdate
  int32_t sim = 0;                // 1: a SIM display (a dwell was given)
  int32_t eraseRequest = 0;       // the painter clears the plot and header area itself
  double lowMass = 0.0;
  double highMass = 0.0;
  uint32_t threshold = 0;  // the line style's baseline
  int16_t samples = 0;     // the samples code, or the dwell in ms for a SIM display
  int16_t dataType = 0;    // from the instrument: 1 "F Raw", 2 "Raw"
  int16_t style = 0;       // 0 bars, else a continuous line
  double scanStep = 0.0;
  int32_t filterIndex = 0;
  double filterParameter = 0.0;
  int32_t showRatios = 0;
  double relativeAbundance[3] = {};  // percent of tune mass 1
  double isotopeRatio[3] = {};       // percent
  TabTable headerTabs = nullptr;
  TabTable valueTabs = nullptr;
  const SpectrumScale* scale = nullptr;  // null: autoscale
};
// The open spectrum display's state; null while none is open.
extern SpectrumDisplayState* SpectrumState;

// style: 0 bars, else line; dwell 0: a scan, else a SIM display with that dwell (ms).
int SpectrumDisplayOpen(const ScanParams& params, const SpectrumScale* scale, int style,
                        int showRatios, int dwell);
int SpectrumDisplayUpdate(const ScanParams& params, int erase);
int SpectrumDisplayClose();
int SpectrumPlotDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing);
// The two header lines and the ratio table below the plot (plotTop, plotHeight in device units;
// scaleTop the abundance the plot's top stands for).
void SpectrumHeaderDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing,
                        int plotTop, int plotHeight, uint32_t scaleTop);
