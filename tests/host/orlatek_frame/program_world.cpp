#include "tests/host/orlatek_frame/program_world.h"

#include "host/orlatek/app_start.h"
#include "host/orlatek/app_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

bool PumpUntil(bool (*done)()) {
  const ULONGLONG end = GetTickCount64() + 20000;
  while (!done()) {
    if (GetTickCount64() >= end) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    Sleep(5);
  }
  return true;
}

const ProgramWorld& ProgramWorldGet() {
  static ProgramWorld world = [] {
    ProgramWorld made;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    char runString[] = "3";
    cp_InitAPI(instance, nullptr, runString);
    kelcfg_Register();
    tqil_Register();
    cpv_LeadingEdge[0] = made.leadingEdgeBefore[0];
    cpv_LeadingEdge[1] = made.leadingEdgeBefore[1];
    if (AppInit(instance, nullptr, runString, SW_SHOW) != 0) made.frame = FrameWindow;
    PumpUntil([] { return cp_IsActive() != 0; });
    return made;
  }();
  return world;
}
