// The tune editor's dynamic-ramping dialog (dialog index 4): the mass-dependent settings of five
// lens parameters in the live dynamic-ramp table. Entry k of the table is edited under lens k's
// name; six (mass, setting) pairs are shown, the masses read-only. Finishing an entry (changing
// the lens, Send Values Now, OK) makes it six pairs long; Cancel puts back what the table held
// when the dialog opened.
#pragma once

#include <windows.h>

INT_PTR CALLBACK DynParmsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Shows entry `lens` (0 to 4) of the table under that lens's name and selects it in the combo
// box. The main dialog has it shown again (k = 0) after a mid-mass correction, through
// EDITOR_MSG_MID_MASS.
void DynLensShow(HWND window, int lens);
