// The tune editor's CI gas-flow dialog (dialog index 5): the gas and gas valve of the tune
// record's CI settings, the flow being edited (0 to 100 %), and every 2000 ms the flow sent when
// it changed and the CI valves and the measured flow read back, with the abundance ratio of the
// first two tune masses. OK keeps the flow in the record and sends it; Cancel sends the flow the
// record held.
#pragma once

#include <windows.h>

#include <vector>

INT_PTR CALLBACK CiParmsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Tests only: the flows handed to the I/O library with the flow request since the last take,
// oldest first (refused ones too).
std::vector<double> CiFlowSendsTake();
