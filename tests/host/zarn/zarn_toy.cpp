// The processor's toy program: starts as the instrument program does (interface, frame, its
// messages, the shell, its commands) and runs the message loop. With `--script FILE` it runs a
// test script and its exit status is the script's.
#include <windows.h>

#include <string>

#include "platform/host/zarn/zarn.h"
#include "tests/host/zarn/toy_program.h"

int main(int argc, char** argv) {
  // The run string as a Windows program gets it: the words after the program's name.
  std::string runString;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) runString += ' ';
    runString += '"';
    runString += argv[i];
    runString += '"';
  }
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!cp_InitAPI(instance, nullptr, runString.data())) return 0;
  HWND frame = ToyFrameCreate(instance);
  if (frame == nullptr) return 0;
  cp_SetActivationMsg(frame, TOY_WM_ACTIVATE, 0, 0);
  cp_SetTerminationMsg(frame, TOY_WM_TERMINATE, 0, 0);
  cp_SetStandbyMsg(frame, TOY_WM_STANDBY, 0, 0);
  cp_SetDefaultAutostartMacro("toyauto.mac");
  if (!cp_InitShell(frame, SW_SHOW)) return 0;
  if (ToyCommandsRegister(frame) != 0) return 0;
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (cp_TranslateAccelerator(&msg) || cp_TranslateMDISysAccel(&msg) ||
        cp_IsMsgForModelessDialog(&msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  cp_CloseCP();
  return static_cast<int>(msg.wParam);
}
