// The modal "Data Filter" dialog (template DATAFILTER): the user picks the response filter the
// instrument applies to scan data, standard (kind 0) or enhanced resolution (kind 4), stored as
// the tune record's data filter kind and parameter.
#pragma once

#include <windows.h>

// Runs the dialog with the frame window as owner and sets the macro scalar "_BUTTON" to 1.0 for
// OK and 0.0 for Cancel (Cancel puts back the kind and parameter the dialog opened with). 0, or
// 8500 when the dialog cannot be made.
int DataFilterDialogRun();

INT_PTR CALLBACK DataFilterDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
