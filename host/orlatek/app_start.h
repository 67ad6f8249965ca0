// The program's start: the instance's start-up (windows, the command processor's messages, the
// leading-edge flags, the shell and its commands), the window classes, the frame window and its
// placement, the refusal checks before the I/O system starts, and the program entry's own steps.
#pragma once

#include <windows.h>

// Instance start-up; 1 on success, 0 on failure (a failed check has shown its box).
int AppInit(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// Keeps the instance, registers the classes and creates the frame; 1 or 0.
int InstanceWindowsCreate(HINSTANCE instance);

// Creates the frame, runs the start-up checks (destroying the frame when one fails) and places
// it; 1 or 0.
int FrameWindowCreate(HINSTANCE instance);

// Sizes the frame (100 x 22 character cells, within the screen) and moves it to its instance's
// cascade place.
void FramePlace(HWND frame);

// Measures the frame's font and screen and creates the hidden "TuneIO" window; 1 or 0.
int TuneIoWindowCreate(HWND frame);

// The refusal checks; 1 when start-up may go on, else 0 after the check's box.
int ConfigEditorCheck();
int IoSystemStartChecks();
// 0 (after the 1111 box) when [QVS] SPECIAL of xdvquor.ini contains NOPOLL in any case.
int PollingAllowed();

// How long start-up waits on the host clock for the I/O resource manager to report ready.
constexpr DWORD kIoReadyLimitMs = 30000;

// Lets any process bring its window to the foreground, where the system has the call.
void ForegroundPermissionGrant();

// Starts the debug viewer "ostrel.exe" when [QVS] INSTCTLDEBUG asks for it and it lies beside
// the program; a viewer that is absent or does not start is ignored.
void DebugViewerStart();
