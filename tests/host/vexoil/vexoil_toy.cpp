// The instrument I/O library's toy program: starts as the instrument program does (interface,
// frame, the shell, the libraries KELCFG and VEXO, its commands) and runs the message loop, so
// scripts use the library's test verbs and requests. With `--script FILE` its exit status is the
// script's verdict.
#include <windows.h>

#include <string>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/vexoil/toy_requests.h"

namespace {

constexpr UINT kActivate = 1125;
constexpr UINT kTerminate = 1126;
constexpr UINT kStandby = 1127;

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kActivate:
      cp_GotoActive();
      return 0;
    case kTerminate:
      DestroyWindow(window);
      return 0;
    case kStandby:
      cp_GotoStandby();
      return 0;
    default:
      return cp_DefFrameProc(window, message, wParam, lParam);
  }
}

HWND frameCreate(HINSTANCE instance) {
  WNDCLASSA frameClass{};
  frameClass.lpfnWndProc = frameProc;
  frameClass.hInstance = instance;
  frameClass.lpszClassName = "VexoilToyFrame";
  RegisterClassA(&frameClass);
  return CreateWindowExA(0, "VexoilToyFrame", "Vexoil Toy", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                         0, 0, 640, 360, nullptr, nullptr, instance, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string runString;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) runString += ' ';
    runString += '"';
    runString += argv[i];
    runString += '"';
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!cp_InitAPI(instance, nullptr, runString.data())) return 1;
  HWND frame = frameCreate(instance);
  if (frame == nullptr) return 1;
  cp_SetActivationMsg(frame, kActivate, 0, 0);
  cp_SetTerminationMsg(frame, kTerminate, 0, 0);
  cp_SetStandbyMsg(frame, kStandby, 0, 0);
  if (!cp_InitShell(frame, SW_SHOW)) return 1;
  if (kelcfg_Register() != 0 || tqil_Register() != 0 || ToyRequestsRegister() != 0) return 1;
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (cp_IsMsgForModelessDialog(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  cp_CloseCP();
  return static_cast<int>(msg.wParam);
}
