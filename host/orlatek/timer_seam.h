// The one place where the program and its I/O-system top shell start window timers, so a test can
// make a start fail (Wine's SetTimer does not fail on a good window).
#pragma once

#include <windows.h>

#include <vector>

// SetTimer(window, id, ms, no procedure); 0 when it failed (or a failure was asked for).
UINT_PTR TimerStart(HWND window, UINT_PTR id, UINT ms);

// Tests only: the next `count` starts fail (0 ends it).
void TimerStartFailNext(int count);

// Tests only: the starts asked for since the last take (failed ones too), oldest first.
struct TimerStartCall {
  HWND window;
  UINT_PTR id;
  UINT ms;
  bool started;
};
std::vector<TimerStartCall> TimerStartCallsTake();
