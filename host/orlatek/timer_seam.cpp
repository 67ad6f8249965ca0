#include "host/orlatek/timer_seam.h"

namespace {
int failNext = 0;
}  // namespace

UINT_PTR TimerStart(HWND window, UINT_PTR id, UINT ms) {
  if (failNext > 0) {
    --failNext;
    return 0;
  }
  return SetTimer(window, id, ms, nullptr);
}

void TimerStartFailNext(int count) { failNext = count > 0 ? count : 0; }
