#include "host/orlatek/timer_seam.h"

#include <utility>

namespace {
int failNext = 0;
std::vector<TimerStartCall> calls;
}  // namespace

UINT_PTR TimerStart(HWND window, UINT_PTR id, UINT ms) {
  UINT_PTR started = 0;
  if (failNext > 0) {
    --failNext;
  } else {
    started = SetTimer(window, id, ms, nullptr);
  }
  // A test takes them now and then; a program keeps only the latest ones.
  if (calls.size() >= 64) calls.erase(calls.begin());
  calls.push_back({window, id, ms, started != 0});
  return started;
}

std::vector<TimerStartCall> TimerStartCallsTake() { return std::exchange(calls, {}); }

void TimerStartFailNext(int count) { failNext = count > 0 ? count : 0; }
