// The program's debug-trace facility: the debug viewer's window and a mask of the kinds of trace
// lines wanted. Start-up hands them over when the viewer runs; nothing sends lines through it yet.
#pragma once

#include <windows.h>

#include <cstdint>

// Each stores its argument and returns the previous value.
HWND TraceViewerSet(HWND viewer);
uint32_t TraceMaskSet(uint32_t mask);
