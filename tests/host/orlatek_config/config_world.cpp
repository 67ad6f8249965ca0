// The configuration tests' world (see config_world.h), shared by the tests of the programs that
// need the command processor, the I/O library and the installation's configuration.
#include "tests/host/orlatek_config/config_world.h"

#include <windows.h>

#include <string>
#include <vector>

#include "host/orlatek/config_load.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/kelcfg/kelcfg_table.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/vexoil/lan_check.h"

// Builds the shared test world and the helpers that put a chosen host configuration in place. The
// world is made once, on first use: the command processor starts first, the two libraries are
// registered before they are opened by name, and the configuration is refreshed before it is
// queried. ConfigInstall and LiveTuneFresh then work on that one instance, so an installed
// configuration stays until the next install.
const ConfigWorld& ConfigWorldGet() {
  static ConfigWorld world = [] {
    ConfigWorld w;
    char runString[] = "--script config_none.mac";
    cp_InitAPI(GetModuleHandleA(nullptr), nullptr, runString);
    cpv_hInst = GetModuleHandleA(nullptr);
    cpv_hInstr = 1;
    kelcfg_Register();
    tqil_Register();
    cp_OpCallByName("VEXO", 11, &w.ioHandle, nullptr);
    cp_OpCallByName("KELCFG", 11, &w.config, nullptr);
    if (w.config != 0) kelcfg_UpdateConfig(w.config);
    w.installedType = kelcfg_GetInfo(w.config, 2, 0, nullptr, nullptr);
    w.diffPump = kelcfg_GetMSInfo(w.config, 14, 0, nullptr, nullptr) == 1;
    w.heron = lanAsk("*IDN?").find("Q800") != std::string::npos;
    return w;
  }();
  return world;
}

int ConfigInstall(int type, KelcfgConfig* out) {
  const ConfigWorld& w = ConfigWorldGet();
  std::string text;
  for (char c : kelcfg_Text(type, w.diffPump)) {
    // The table's text has bare line feeds; the file gets CR LF line ends.
    if (c == '\n') text += '\r';
    text += c;
  }
  HANDLE file = CreateFileA("C:\\ZQQUOR\\MSCONF1.INI", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // The file was opened without sharing, so it must be closed before kelcfg_UpdateConfig can read
  // it.
  CloseHandle(file);
  *out = kelcfg_Defaults(type, w.diffPump);
  return kelcfg_UpdateConfig(w.config);
}

// Ascending order matters: tests take back() as the family's highest type, 4 or 3.
std::vector<int> ConfigTypesOfFamily() {
  if (ConfigWorldGet().heron) return {4};
  return {0, 1, 2, 3};
}

int LiveTuneFresh() {
  const ConfigWorld& world = ConfigWorldGet();
  KelcfgConfig config;
  if (const int status = ConfigInstall(world.heron ? 4 : 3, &config); status != 0) return status;
  // Cleared before the load, so no field survives from an earlier suite.
  LiveTune = TuneRecord{};
  ConfigLoad();
  if (const int status = TuneParamsInit(1); status != 0) return status;
  // Must follow TuneParamsInit, which turns graphics on.
  LiveTune.graphicsOn = 0;
  IoHandle = world.ioHandle;
  if (const int status = InterfaceReset(IoHandle); status != 0) return status;
  for (PeakStats& stats : PeakStatsOf) stats = PeakStats{};
  return 0;
}

void ControllerSuiteHooksInstall() {
  // Set here too, for suites that never ask for the world; the loadText hook reads it at each
  // call.
  cpv_hInst = GetModuleHandleA(nullptr);
  CpHooks hooks{};
  hooks.putMessage = [](int kind, const char* text) { cp_PutMsg(kind, text); };
  hooks.loadText = [](int id, char* buffer, int size) {
    return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
  };
  cp_SetHooks(&hooks);
  MsDownloadInstall();
  ErrorReportStatusShowSet(nullptr);
}
