// The configuration library's Win32 side: one handle per instance, the "KELCFG" library entry,
// reading the instance's configuration file, and the item calls on the handle's configuration.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/kelcfg/kelcfg_table.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace {

// One row of the handle table. `instance` tells kelcfg_UpdateConfig which file to read, and
// `config` is what the item calls answer from.
struct Handle {
  int instance = 1;
  KelcfgConfig config = kelcfg_Defaults(3, false);
};

// Guards the table and the configurations in it. std::mutex is not recursive, so code that holds
// it must not call handleOf, answer or kelcfg_UpdateConfig, which lock it themselves.
std::mutex lock;
std::map<int, Handle>& handles() {
  static std::map<int, Handle> table;
  return table;
}

// The instance's handle (made at its first request): the instance number itself.
int handleOf(int instance) {
  std::lock_guard<std::mutex> hold(lock);
  Handle& h = handles()[instance];
  h.instance = instance;
  return instance;
}

int entry(int operation, void* arg, void*) {
  // Other operations answer 0 and leave `arg` untouched. For operation 11, a cpv_hInstr of 0 or
  // less stores handle 0 and makes no table entry, so later calls with that handle find nothing.
  if (operation != 11) return 0;
  if (arg == nullptr) return KELCFG_BAD_HANDLE;
  *static_cast<int*>(arg) = cpv_hInstr > 0 ? handleOf(cpv_hInstr) : 0;
  return 0;
}

int pushError(int number, const std::string& text) {
  const int status = err_PushError(0, number, text.c_str());
  return status > 0 ? status : number;
}

// The whole file, through Win32 (the path is the data system's, e.g. C:\ZQQUOR\MSCONF1.INI).
bool readFile(const std::string& path, std::string* text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text->clear();
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  // Two things end the loop: a failed read leaves `ok` false, and a read of 0 bytes at the end of
  // the file leaves it true. A file that breaks off midway is thus reported as unreadable, not
  // parsed in part.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0)
    text->append(buffer, got);
  CloseHandle(file);
  return ok;
}

int answer(int h, KelcfgCall call, int item, int index, void* out1, void* out2) {
  std::lock_guard<std::mutex> hold(lock);
  const auto it = handles().find(h);
  // A value item answers -1 because 7501 could be taken for a real value.
  if (it == handles().end()) return kelcfg_ItemIsValue(call, item) ? -1 : KELCFG_BAD_HANDLE;
  return kelcfg_Answer(it->second.config, call, item, index, out1, out2);
}

}  // namespace

int kelcfg_Register(void) { return cp_RegisterLibrary("KELCFG", entry); }

int kelcfg_ReadInstanceConfig(int instance, KelcfgConfig* out, std::string* error) {
  const std::string section = "QVS," + std::to_string(instance);
  std::string fallback = "C:\\ZQQUOR\\MSCONF";
  fallback += std::to_string(instance);
  fallback += ".INI";
  char path[MAX_PATH] = "";
  // Instance 2 looks in section "QVS,2" and falls back to C:\ZQQUOR\MSCONF2.INI. The INI name has
  // no directory, so Windows looks for it in its own directory.
  GetPrivateProfileStringA(section.c_str(), "Config", fallback.c_str(), path, sizeof path,
                           "XDVQUOR.INI");
  std::string text;
  if (!readFile(path, &text)) {
    *error = path;
    *error += ": cannot be read";
    return KELCFG_NO_FILE;
  }
  if (kelcfg_Parse(text, path, out, error) != 0) return KELCFG_BAD_FILE;
  return 0;
}

int kelcfg_UpdateConfig(int h) {
  int instance = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    const auto it = handles().find(h);
    if (it == handles().end()) return KELCFG_BAD_HANDLE;
    instance = it->second.instance;
  }
  // The file is read into a local with the lock free, so item calls need not wait for the disk and
  // a bad file leaves the handle's configuration as it was. The handle is looked up again once the
  // lock is retaken.
  KelcfgConfig config;
  std::string error;
  const int status = kelcfg_ReadInstanceConfig(instance, &config, &error);
  if (status != 0) return pushError(status, error);
  std::lock_guard<std::mutex> hold(lock);
  const auto it = handles().find(h);
  if (it == handles().end()) return KELCFG_BAD_HANDLE;
  it->second.config = config;
  return 0;
}

int kelcfg_GetInfo(int h, int item, int index, void* out1, void* out2) {
  return answer(h, KelcfgCall::Info, item, index, out1, out2);
}
int kelcfg_GetMSInfo(int h, int item, int index, void* out1, void* out2) {
  return answer(h, KelcfgCall::MSInfo, item, index, out1, out2);
}
int kelcfg_GetMSParms(int h, int item, int index, void* out1, void* out2) {
  return answer(h, KelcfgCall::MSParms, item, index, out1, out2);
}
int kelcfg_GetZones(int h, int item, int index, void* out1, void* out2) {
  return answer(h, KelcfgCall::Zones, item, index, out1, out2);
}
int kelcfg_GetValves(int h, int item, int index, void* out1, void* out2) {
  return answer(h, KelcfgCall::Valves, item, index, out1, out2);
}
