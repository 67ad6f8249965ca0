// The trace file (see trace_file.h).
#include "host/orlatek/trace_file.h"

#include <windows.h>

#include <string>

#include "host/orlatek/file_names.h"
#include "host/orlatek/iface_errors.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

// Appends lines of text to an existing file while tracing is on, opening and closing the file for
// each line so that no handle is held between calls. TraceLineWrite cuts the text, appendLine
// writes it, and a failure becomes a pushed error; TraceLineWriteQuiet reduces that to a plain
// number. TraceFilePath must name the file by the time a line is written.
int TraceOn = 0;
std::string TraceFilePath;

namespace {

constexpr int kAccessError = 8271;  // "Problem accessing the file %s."
constexpr int kWriteError = 8266;

// 0, or the plain status of the step that failed.
int appendLine(const std::string& line) {
  HANDLE file = CreateFileA(TraceFilePath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kAccessError;
  if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
    CloseHandle(file);
    return kAccessError;
  }
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  int status = wrote && written == line.size() ? 0 : kWriteError;
  // A failed close counts only after a good write, so the first failure is the one reported.
  if (!CloseHandle(file) && status == 0) status = kAccessError;
  return status;
}

}  // namespace

int TraceLineWrite(const char* text) {
  if (TraceOn == 0) return 0;
  std::string line = text != nullptr ? text : "";
  if (line.size() > kTraceLineKeep) line.resize(kTraceLineKeep + 1);
  line += "\r\n";
  const int status = appendLine(line);
  if (status == 0) return 0;
  // With the flag down, later lines return 0 at once instead of failing again.
  TraceOn = 0;
  char message[ERR_TEXT_SIZE] = "";
  cp_PrepMsgLen(message, sizeof message, kAccessError, TraceFilePath.c_str());
  return ErrorPush(0, status, message);
}

int TraceLineWriteQuiet(const char* text) {
  const int status = TraceLineWrite(text);
  if (!err_IsErrorObject(status)) return status;
  int number = 0;
  err_GetError(status, &number, nullptr, 0);
  err_CloseError(status);
  return number;
}
