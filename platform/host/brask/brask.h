// The printer set-up library: a printer's page orientation and a device mode with the
// orientation a caller wants, both taken from the printer's driver (DocumentProperties).
#pragma once

#include <windows.h>

constexpr int kBraskPortrait = 1;   // DMORIENT_PORTRAIT
constexpr int kBraskLandscape = 2;  // DMORIENT_LANDSCAPE

// The orientation the printer `device` is set to (1 portrait, 2 landscape); `fallback` when the
// printer cannot be opened or its driver gives no device mode (callers pass -1).
int brask_GetOrientation(int fallback, const char* device);
// The printer's device mode with `orientation` (1 or 2) merged in by its driver; any other
// orientation leaves the printer's own. Null when the printer or its driver fails. Released with
// brask_ReleaseDevMode.
DEVMODEA* brask_GetDevMode(const char* device, int orientation);
void brask_ReleaseDevMode(DEVMODEA* mode);
