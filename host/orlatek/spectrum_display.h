// The spectrum display: the last scan or SIM record drawn in the display window.
#pragma once

#include <windows.h>

#include "host/orlatek/scan_settings.h"
#include "host/orlatek/tune_layout.h"

// style: 0 bars, else line; dwell 0: a scan, else a SIM display with that dwell (ms).
int SpectrumDisplayOpen(const ScanParams& params, const SpectrumScale* scale, int style,
                        int showRatios, int dwell);
int SpectrumDisplayUpdate(const ScanParams& params, int erase);
int SpectrumDisplayClose();
int SpectrumPlotDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing);
