// The world the display window lives in, made once per test program: the "TuneDisp" class as the
// program's start-up registers it, a frame with an MDI client standing in for the command
// processor's shell, and a screen font cell of 8 x 16 pixels.
#pragma once

#include <windows.h>

#include <string>

struct DisplayShell {
  HWND frame = nullptr;
  HWND mdiClient = nullptr;
};

// Registers the classes and makes the frame (shown) on the first call; the same shell after.
const DisplayShell& DisplayShellGet();

// A plain window of the test (not the MDI client) of client size width x height, as the tune
// editor's graphics pane would be.
HWND PlainParentCreate(int width, int height);

// Dispatches waiting messages until none is left.
void MessagesPump();

std::string EnvironmentGet(const char* name);
