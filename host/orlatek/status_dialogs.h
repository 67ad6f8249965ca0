// The dialog procedures of the instrument status dialogs: the fault list (FAULTLIST, modal,
// creation parameter: the fault text) and the temperature equilibration (EQUIL, EQUILQ7, modeless,
// creation parameter: the address of the caller's int32 override flag).
#pragma once

#include <windows.h>

// The fault list's help topic.
constexpr ULONG_PTR kFaultListHelpTopic = 1308;

INT_PTR CALLBACK FaultListDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK EquilDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
