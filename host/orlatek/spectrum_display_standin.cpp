// Stands in for the spectrum display until it is built beside the scan commands.
#include "host/orlatek/spectrum_display.h"

int SpectrumDisplayOpen(const ScanParams&, const SpectrumScale*, int, int, int) { return 0; }
int SpectrumDisplayUpdate(const ScanParams&, int) { return 0; }
int SpectrumDisplayClose() { return 0; }
int SpectrumPlotDraw(HDC, const RECT&, int, int, int) { return 0; }
