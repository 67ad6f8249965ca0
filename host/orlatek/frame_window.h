// The program's frame window: its procedure (the command processor's activation, termination and
// standby messages, the shared-record exchange, the front-panel poll timer, re-layout on resize,
// painting) and the hold of a standby or termination that arrives while a macro command runs.
#pragma once

#include <windows.h>

LRESULT CALLBACK FrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Fits the display window inside the shell's MDI client to the client's area (after a resize).
void FrameRelayout();

// Called when the outermost running macro command of the program returned (CommandDepth back at
// 0): carries out a standby, then a termination, that arrived meanwhile.
void FrameHeldRequestsRun();
