// The language core's hooks as the shell fills them: messages to the message line, texts from
// the program's string table, a stopping status shown where it stopped, the messages dispatched
// between statements (with the user's stop request), and macro files found in the macro folders.
// Also the shell's path variables and file helpers.
#include <string>

#include "platform/host/zarn/zarn.h"
#include "platform/host/zarn/zarn_internal.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace {

void hookPutMessage(int kind, const char* text) { cp_PutMsg(kind, text); }

int hookLoadText(int id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  if (id <= 0 || id > 0xFFFF) return 0;
  const int n = LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
  return n > 0 ? n : 0;
}

// An error object that stopped a run has been reported once it is shown: nobody else closes it.
void hookShowStatus(int status, const char* detail, const char* file, int line) {
  const zarn::Shell& s = zarn::shell();
  // A run ended by the program's end (EXIT, the frame gone) was not stopped by the user.
  if (status == CP_ST_STOPPED && (s.exitAsked || s.frame == nullptr || s.quitSeen)) return;
  char text[CP_MSG_SIZE];
  cp_StatusText(status, text, sizeof text);
  std::string shown = text;
  if (detail != nullptr && detail[0] != '\0') {
    shown += " (";
    shown += detail;
    shown += ")";
  }
  cp_PutMsg(CP_MSG_ERROR, shown.c_str());
  if (err_IsErrorObject(status)) err_CloseError(status);
  if (cp_IsScriptMode()) zarn::scriptNoteStatus(status, detail, file, line);
}

// The user's stop request (Esc in the command line, seen while the messages are dispatched) ends
// the run; so does the program's end (the frame gone, WM_QUIT).
int hookBetweenStatements() {
  zarn::Shell& s = zarn::shell();
  zarn::pumpWaiting();
  if (s.quitSeen || s.frame == nullptr) return 1;
  return cpv_state == CP_STATE_STOP ? 1 : 0;
}

int hookReadMacro(const char* name, std::string* text, std::string* path) {
  const std::string found = zarn::findMacro(name != nullptr ? name : "");
  if (found.empty()) return CP_ST_CMD_UNKNOWN;
  if (!zarn::readFile(found, text)) return CP_ST_CMD_UNKNOWN;
  if (text->size() > static_cast<size_t>(CP_MACRO_SIZE_MAX)) return CP_ST_TOO_LARGE;
  *path = found;
  return 0;
}

bool fileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string withSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

}  // namespace

namespace zarn {

int startInterpreterHooks() {
  CpHooks hooks{};
  hooks.putMessage = hookPutMessage;
  hooks.loadText = hookLoadText;
  hooks.showStatus = hookShowStatus;
  hooks.betweenStatements = hookBetweenStatements;
  hooks.readMacro = hookReadMacro;
  cp_SetHooks(&hooks);
  return 0;
}

std::string findMacro(const std::string& name) {
  if (name.empty()) return "";
  std::string file = name;
  if (file.find('.') == std::string::npos) file += ".MAC";
  std::string folders[2];
  if (cp_IsScriptMode()) {
    const std::string script = dosPath(shell().scriptPath);
    const size_t slash = script.find_last_of("\\/");
    if (slash != std::string::npos) folders[0] = script.substr(0, slash + 1);
  }
  char exePath[MAX_PATH] = "";
  if (cp_GetString("_EXEPATH$", exePath, sizeof exePath) == 0) folders[1] = exePath;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    const std::string path = withSeparator(folder) + file;
    if (fileExists(path)) return path;
  }
  return "";
}

int setPathVariables() {
  struct PathVariable {
    const char* name;
    const char* key;
    const char* fallback;
  };
  static const PathVariable kPaths[] = {
      {"_TUNEPATH$", "TunePath", "C:\\ORLATEK\\TUNE\\"},
      {"_EXEPATH$", "ExePath", "C:\\ORLATEK\\"},
      {"_DATAPATH$", "DataPath", "C:\\ORLATEK\\DATA\\"},
  };
  const std::string section = std::string("QVS,") + cpv_InstrDigit;
  for (const PathVariable& p : kPaths) {
    char value[MAX_PATH] = "";
    GetPrivateProfileStringA(section.c_str(), p.key, p.fallback, value, sizeof value,
                             "XDVQUOR.INI");
    const int status = cp_SetString(p.name, value);
    if (status != 0) return status;
  }
  return 0;
}

std::string dosPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  WCHAR* wide = wine_get_dos_file_name(path.c_str());
  if (wide == nullptr) return path;
  char narrow[MAX_PATH * 2] = "";
  WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
  HeapFree(GetProcessHeap(), 0, wide);
  return narrow;
}

std::string unixPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  WCHAR wide[MAX_PATH * 2];
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2) == 0) return "";
  char* found = wine_get_unix_file_name(wide);
  if (found == nullptr) return "";
  std::string out = found;
  HeapFree(GetProcessHeap(), 0, found);
  return out;
}

bool readFile(const std::string& path, std::string* text) {
  HANDLE file = CreateFileA(dosPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text->clear();
  char chunk[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) {
    text->append(chunk, got);
    if (text->size() > static_cast<size_t>(CP_MACRO_SIZE_MAX)) break;
  }
  CloseHandle(file);
  return ok;
}

}  // namespace zarn
