// The file commands' test world (see files_world.h).
#include "tests/host/orlatek_files/files_world.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "host/orlatek/cmd_files.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/trace_file.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// The shell's hooks as its start installs them: messages to the message line, texts from the
// program's string table, a status that stops a line shown there (an error object closed).
void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }

// Passes the id to LoadStringA against the program's own instance handle, so the result is the
// number of characters copied, 0 when the table has no such string.
int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}

// The text is fetched by status before an error object is closed, and a non-empty detail follows
// it in parentheses. Closing here keeps the open error count level, which TearDown checks.
void showStatus(int status, const char* detail, const char*, int) {
  char text[CP_MSG_SIZE] = "";
  cp_StatusText(status, text, sizeof text);
  std::string shown = text;
  if (detail != nullptr && detail[0] != '\0') shown += std::string(" (") + detail + ")";
  cp_PutMsg(CP_MSG_ERROR, shown.c_str());
  if (err_IsErrorObject(status)) err_CloseError(status);
}

// The commands with the argument declarations of the program's registration.
int commandsRegister() {
  return cp_AddCommands(6, "GETCONFIG", CmdGetConfig, 0xFF0001u, "SAVECONFIG", CmdSaveConfig,
                        0xFF01u, "FRESHTUNE", CmdFreshTune, 0xFF00u, "TRACE", CmdTrace, 0xFF0001u,
                        "PICKTUNEFILE", CmdPickTuneFile, 0xFFu, "EDITFILEINFO", CmdEditFileInfo,
                        0xFF00u);
}

// Removes every file and folder of the tune directory (read-only ones too).
void tuneDirectoryEmpty() {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(kTuneDir) + "*").c_str(), &found);
  // A failed search leaves no handle, so there is nothing to remove or to close.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    // In a do-while loop `continue` still evaluates the condition, so the search moves on to the
    // next entry.
    if (name == "." || name == "..") continue;
    std::string path = kTuneDir;
    path += name;
    // DeleteFileA refuses a read-only file, so the attributes are cleared first.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // Takes only an empty folder; the loop does not descend into subfolders.
      RemoveDirectoryA(path.c_str());
    } else {
      DeleteFileA(path.c_str());
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}


}  // namespace

// A failed ASSERT returns from here at once; the test body is then skipped, but TearDown still
// runs.
void FilesTest::SetUp() {
  ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
  const ConfigWorld& world = ConfigWorldGet();
  ASSERT_NE(world.ioHandle, 0);
  ASSERT_NE(world.config, 0);
  heron = world.heron;

  // The reset comes first because the hooks, the verbs and the variables set below have to outlast
  // it.
  cp_CoreReset();
  CpHooks hooks{};
  hooks.putMessage = putMessage;
  hooks.loadText = loadText;
  hooks.showStatus = showStatus;
  cp_SetHooks(&hooks);
  ASSERT_EQ(tqil_Register(), 0);  // its test verbs again
  ASSERT_EQ(commandsRegister(), 0);

  // CreateDirectoryA makes one level at a time, so the parent comes first. The results go
  // unchecked because both calls fail harmlessly once the folders exist.
  CreateDirectoryA("C:\\ORLATEK", nullptr);
  CreateDirectoryA("C:\\ORLATEK\\TUNE", nullptr);
  tuneDirectoryEmpty();
  ASSERT_EQ(cp_SetString("_TUNEPATH$", kTuneDir), 0);
  ASSERT_EQ(FileNamesActivate(), 0);
  // A trace left on by an earlier test would turn the next TRACE command into a switch-off.
  TraceOn = 0;

  IoHandle = world.ioHandle;
  MsDownloadInstall();
  ErrorReportStatusShowSet(nullptr);
  ConfigLoad();
  ASSERT_EQ(TuneParamsInit(1), 0);
  ASSERT_EQ(InterfaceReset(IoHandle), 0);
  // Tests that change kCarriedParam depend on the loaded configuration offering it, so that is
  // checked here.
  ASSERT_NE(LiveTune.paramDefs[kCarriedParam].available, 0);
  // Counted last, so error objects still open from the setup are not charged to the test.
  openBefore = err_OpenCount();
}

void FilesTest::TearDown() {
  EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  TraceOn = 0;
}

int run(const std::string& line) { return cp_RunLine(line.c_str()); }

std::string lastMessage() {
  char text[1024] = "";
  cp_GetLastMsg(text, sizeof text);
  return text;
}

// A variable that exists but is empty gives "", which stays distinct from "(unset)".
std::string textVar(const char* name) {
  char text[1024] = "";
  return cp_GetString(name, text, sizeof text) == 0 ? std::string(text) : "(unset)";
}

// The status is ignored: `missing` is preset and comes back if cp_GetScalar leaves the value
// untouched.
double scalarVar(const char* name, double missing) {
  double value = missing;
  cp_GetScalar(name, &value);
  return value;
}

// A directory of that name counts as absent.
bool fileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string tuneImage(const TuneRecord& record) {
  std::string image(kTuneRecordSize, '\0');
  TuneRecordEncode(record, reinterpret_cast<uint8_t*>(image.data()));
  // The model in use decides on the block, not the record passed in; with it the image is
  // kTuneRecordSize + kPeakProfileBlockSize bytes long.
  if (ModelHasZoneControl()) {
    PeakProfileBlock block;
    block.kind = 20;
    block.size = static_cast<int16_t>(kPeakProfileBlockSize);
    std::string tail(kPeakProfileBlockSize, '\0');
    PeakProfileBlockEncode(block, reinterpret_cast<uint8_t*>(tail.data()));
    image += tail;
  }
  return image;
}


