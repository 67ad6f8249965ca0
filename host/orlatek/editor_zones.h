// The tune editor's "MS Zones" dialog (editor dialog 3): the setpoints of the instrument's heated
// zones and their user limits (the Limit column, which bounds the setpoint and is bounded by the
// zone's configured limit), with the actual temperatures from the editor's readbacks. Edits only
// change the tune record; Apply marks the settable zones pending and the editor loop sends their
// setpoints. Cancel puts back the setpoints and limits the dialog found and has the loop send
// those setpoints again.
#pragma once

#include <windows.h>

// The dialog procedure (modeless, created by EditorDialogOpen). Besides the dialog messages it
// takes EDITOR_MSG_STATUS (1124) after each readback, showing the readings, and
// EDITOR_MSG_ACTION_END (1125) when a setpoint send failed, disabling every setpoint field.
INT_PTR CALLBACK ZonesDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A typed zone value within lower..upper, brought to the nearest multiple of `step` (halves go
// up) and kept within the bounds; a step of 0 leaves the clamped value.
long ZoneValueFit(long typed, long lower, long upper, long step);
