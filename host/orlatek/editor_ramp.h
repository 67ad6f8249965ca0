// The tune editor's "Ramp Parameters" dialog (editor dialog 2): for each rampable MS parameter
// the start, stop and step of its parameter ramp in the tune-mass block, and the number of points
// ramp data are smoothed with. The ramp itself runs from the main dialog's Ramp button or the
// ramp macro commands, which read these definitions when they start; the dialog sets no pending
// work. Cancel puts back what the dialog found when it opened.
#pragma once

#include <windows.h>

// The dialog procedure (modeless, created by EditorDialogOpen). Besides the dialog messages it
// takes EDITOR_MSG_STATUS (1124) from the ramp action: wParam a parameter index, lParam above 0
// enables that parameter's three fields, 0 or below disables them (while it is being ramped).
INT_PTR CALLBACK RampDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The smoothing points a typed number gives: below 1 none (0), 1 to 4 five, above 101 101, and
// any other count made odd by going up (6 gives 7, 100 gives 101).
int RampSmoothingPointsLimit(int typed);
