// File names and open checks (see file_names.h).
#include "host/orlatek/file_names.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "host/orlatek/iface_errors.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/text_util.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

// Holds the current tune-file path and the tune and trace directories, and turns a given name into
// a full path that has been opened once. FileNamesActivate must fill the strings first, because
// FileOpenCheck completes bare names from them and compares tune directories with TuneDirectory.
// Both sides are upper-cased, so that comparison is a plain string match. The check closes the
// file again, so a caller has to open it anew for its own work.
std::string TuneFilePath;
std::string TuneDirectory;
std::string TraceDirectory;

namespace {

constexpr int kEmptyOrWriteError = 8266;  // "Error writing to file %s"
constexpr int kReadError = 8264;          // "Error reading from file %s"
constexpr int kAccessError = 8271;        // "Problem accessing the file %s."
constexpr int kWildcards = 8041;          // "* and ? are not allowed."
constexpr int kOnlyTuneDirectory = 8040;  // "only %s directory is acceptable."
constexpr int kAppendWriteFailed = 5002;

std::string upper(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 can have, hence the
  // cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const char* defaultExtension(int kind) {
  if (kind == kFileKindTune) return ".U";
  if (kind == kFileKindTrace) return ".TRC";
  return ".D";
}

// A path that does not exist and a directory both give false.
bool isRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// 0, or the status of the failed open (not yet pushed).
int openByMode(const std::string& path, int mode) {
  // The failures below are already pushed, so FileOpenCheck passes the status on as it is.
  HANDLE file = INVALID_HANDLE_VALUE;
  if (mode == kFileModeCreate) {
    // CREATE_ALWAYS empties an existing file, so this check alone discards its old contents.
    file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (mode == kFileModeRead) {
    if (!isRegularFile(path)) return FileErrorPush(kAccessError, path.c_str());
    file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileErrorPush(kReadError, path.c_str());
  } else if (isRegularFile(path)) {
    // Share mode 0 makes the open fail while another handle reads or writes the file.
    file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      // A short write counts as a failure too, and the handle is closed before the error is
      // returned.
      const BOOL ok = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                      WriteFile(file, "\r\n\r\n", 4, &written, nullptr) && written == 4;
      if (!ok) {
        CloseHandle(file);
        return err_PushError(0, kAppendWriteFailed, path.c_str());
      }
    }
  } else {
    // CREATE_NEW fails if the path is a directory or if a file has appeared there since the test
    // above, instead of emptying it.
    file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return FileErrorPush(kEmptyOrWriteError, path.c_str());
  CloseHandle(file);
  return 0;
}

}  // namespace

int FileErrorPush(int status, const char* argument) {
  char text[ERR_TEXT_SIZE] = "";
  cp_PrepMsgLen(text, sizeof text, status, argument);
  return ErrorPush(0, status, text);
}

int FileNamesActivate() {
  char directory[kFilePathSize] = "";
  const int status = cp_GetString("_TUNEPATH$", directory, sizeof directory);
  // On failure the paths keep their earlier values.
  if (status != 0) return status;
  TuneDirectory = upper(directory);
  TuneFilePath = TuneDirectory + "ATUNE.U";
  TraceDirectory = TuneDirectory;
  TraceFilePath = TraceDirectory + "TUNE.TRC";
  return 0;
}

// The path must not be the same string as *directory, which is overwritten before the file part is
// read. A:TEST.U splits into A: and TEST.U; a forward slash does not separate.
void PathSplit(std::string* directory, std::string* file, const std::string& path) {
  const size_t at = path.find_last_of(":\\");
  if (at == std::string::npos) {
    *directory = std::string();
    *file = path;
    return;
  }
  *directory = path.substr(0, at + 1);
  *file = path.substr(at + 1);
}

int FileOpenCheck(const char* name, int kind, int mode, std::string* path) {
  const std::string given = name != nullptr ? name : "";
  if (given.empty()) return FileErrorPush(kEmptyOrWriteError, "");
  if (given.find_first_of("*?") != std::string::npos) return kWildcards;

  // For a tune file, mytune becomes MYTUNE, then MYTUNE.U, and then gets TuneDirectory in front
  // because it names no directory.
  std::string full = upper(BlanksTrim(given));
  if (full.find('.') == std::string::npos) full += defaultExtension(kind);
  std::string directory;
  std::string file;
  PathSplit(&directory, &file, full);
  if (!directory.empty()) {
    // Only tune files are tied to one directory; the other kinds may name their own.
    if (kind == kFileKindTune && directory != TuneDirectory) {
      return FileErrorPush(kOnlyTuneDirectory, TuneDirectory.c_str());
    }
  } else {
    full = (kind == kFileKindTrace ? TraceDirectory : TuneDirectory) + file;
  }
  const int status = openByMode(full, mode);
  if (status != 0) return status;
  *path = full;
  return 0;
}

int TuneFileVarsSet() {
  std::string directory;
  std::string file;
  PathSplit(&directory, &file, TuneFilePath);
  int status = cp_SetString("tunefilename$", file.c_str());
  // If this fails, the path variable keeps its old value.
  if (status != 0) return status;
  status = cp_SetString("tunefilepath$", directory.c_str());
  return status;
}
