#include "host/orlatek/ramp_display.h"

#include "host/orlatek/ramp_acquire.h"

// Interim bodies: the display is built on its own branch.
int RampDisplayOpen(int, int, int, int, int, int, int, int) { return kStatusDevelopment; }
int RampDisplayClose() { return 0; }
int RampCurveAdd(int, double) { return kStatusDevelopment; }
int RampDisplayParamGet() { return 23; }
int RampCursorSnap(int) { return 0; }
void RampCursorNotify(HWND, UINT) {}
void RampCursorNotifySet(HWND, UINT) {}
void RampCursorInstall(HWND) {}
int RampCursorDialog() { return kStatusDevelopment; }
