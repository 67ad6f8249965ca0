// Stand-ins for parts other work delivers (the front-panel poller), so the program links and
// starts until they arrive.
#include <windows.h>

#include "host/orlatek/app_state.h"

LRESULT CALLBACK TuneIoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

void FrontPanelTimerTick() {
  if (PollIdle == 0) return;
  PollIdle = 0;
  PostMessageA(TuneIoWindow, 1125, 0, 0);
}
