/*
 * Brings the real program up once inside the test process and hands every later caller the same
 * result. The settings are written first because start-up reads them, then the libraries are
 * registered, AppInit runs, and messages are pumped until the command processor reports itself
 * active.
 */
#include "tests/host/orlatek_frame/program_world.h"

#include "host/orlatek/app_start.h"
#include "host/orlatek/app_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

bool PumpUntil(bool (*done)()) {
  const ULONGLONG end = GetTickCount64() + 20000;
  while (!done()) {
    // The deadline is checked once per round, between drains of the queue, so a long handler can
    // carry the wait beyond 20 s.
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

void InstallationWrite() {
  struct Setting {
    const char* file;
    const char* section;
    const char* key;
    const char* value;
  };
  const char* settings = "xdvquor.ini";
  const char* application = "C:\\ZQQUOR\\FRAME.INI";
  const Setting all[] = {
      {settings, "QVS", "Links", "1"},
      {settings, "QVS", "Link1", "KIV,127.0.0.1:5025"},
      {settings, "QVS", "Devices", "1"},
      {settings, "QVS", "Device1", "1,,7,MSD"},
      {settings, "QVS", "Instruments", "1"},
      {settings, "QVS", "Applications", "FRAME"},
      {settings, "QVS", "Path", "C:\\ZQQUOR"},
      {settings, "QVS,1", "Devices", "1"},
      {settings, "QVS,1", "InstName", "Bench MSD"},
      {settings, "QVS,3", "TunePath", "C:\\FRAMETUNE\\"},
      {application, "Instruments", "DeviceTypes", "MSD"},
      {application, "MSD", "Protocol", "KIV"},
      {application, "MSD", "CU", "DEF:7"},
  };
  CreateDirectoryA("C:\\ZQQUOR", nullptr);
  CreateDirectoryA("C:\\FRAMETUNE", nullptr);
  for (const Setting& s : all) WritePrivateProfileStringA(s.section, s.key, s.value, s.file);
  // A call with section, key and value all null makes Windows flush its cached copy of that ini
  // file.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, settings);
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, application);
}

const ProgramWorld& ProgramWorldGet() {
  // The static initialiser runs the whole start-up once; later calls only return the stored world.
  static ProgramWorld world = [] {
    ProgramWorld made;
    InstallationWrite();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    char runString[] = "3";
    cp_InitAPI(instance, nullptr, runString);
    kelcfg_Register();
    tqil_Register();
    // The words are set before AppInit so that a test can compare them afterwards with
    // leadingEdgeBefore.
    cpv_LeadingEdge[0] = made.leadingEdgeBefore[0];
    cpv_LeadingEdge[1] = made.leadingEdgeBefore[1];
    // AppInit returns 0 when start-up is refused, and the frame then stays null.
    if (AppInit(instance, nullptr, runString, SW_SHOW) != 0) made.frame = FrameWindow;
    PumpUntil([] { return cp_IsActive() != 0; });
    return made;
  }();
  return world;
}
