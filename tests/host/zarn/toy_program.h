// The processor's toy program, as a program of the data system uses the processor: a frame whose
// procedure answers the activation, termination and standby messages (and otherwise calls
// cp_DefFrameProc), macro commands of each argument kind, and a modeless panel.
#pragma once

#include <windows.h>

// The frame's messages, as the program hands them to the processor.
constexpr UINT TOY_WM_ACTIVATE = 1125;
constexpr UINT TOY_WM_TERMINATE = 1126;
constexpr UINT TOY_WM_STANDBY = 1127;

// Registers the frame class and creates the frame (invisible: cp_InitShell shows it).
HWND ToyFrameCreate(HINSTANCE instance);
// The next activation fails with an error object of this number (0: it succeeds).
void ToyFailNextActivation(int number);

// The toy's macro commands (see toy_commands.cpp). 0 or the registration's status.
int ToyCommandsRegister(HWND frame);
