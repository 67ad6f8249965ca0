// Stand-ins for parts other work delivers (the I/O-system top shell and its DLLs, the front-panel
// poller), so the program links and starts until they arrive.
#include <windows.h>

#include "host/orlatek/app_state.h"
#include "host/orlatek/io_top.h"
#include "platform/host/server/server.h"
#include "platform/host/tallor/tallor.h"

int32_t datacomm = 0;

int IoSystemStart(HINSTANCE) { return 1; }
HWND IoTopWindow() { return nullptr; }

extern "C" {
int WINAPI TallorAppStart(HINSTANCE, HWND) { return 0; }
int WINAPI TallorAppEnd(HINSTANCE) { return 0; }
int WINAPI TallorReady(void) { return 1; }
int WINAPI TallorService(HWND) { return 0; }
int WINAPI ServerExit(int) { return 0; }
int WINAPI ServerService(void) { return 0; }
int WINAPI ServerPoll(HWND) { return 0; }
}

LRESULT CALLBACK TuneIoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

void FrontPanelTimerTick() {
  if (PollIdle == 0) return;
  PollIdle = 0;
  PostMessageA(TuneIoWindow, 1125, 0, 0);
}
