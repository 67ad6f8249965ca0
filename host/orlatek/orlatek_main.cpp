// The instrument control program's entry: the system's and the command processor's set-up, the
// instance's start-up, the main loop, and the exit calls of the command processor and the I/O
// system.
#include <windows.h>
#include <ole2.h>

#include "host/orlatek/app_start.h"
#include "host/orlatek/app_state.h"
#include "host/orlatek/message_pump.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/server/server.h"
#include "platform/host/tallor/tallor.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  OleInitialize(nullptr);
  ForegroundPermissionGrant();
  DebugViewerStart();
  if (cp_InitAPI(instance, previous, commandLine) == 0) return 0;
  // The data system's libraries enter themselves with the command processor.
  if (kelcfg_Register() != 0 || tqil_Register() != 0) return 0;
  if (AppInit(instance, previous, commandLine, show) == 0) return 0;
  TallorAppStart(instance, FrameWindow);
  const MSG quit = MainLoopRun();
  cp_CloseCP();
  ServerExit(-1);
  TallorAppEnd(instance);
  return static_cast<int>(quit.wParam);
}
