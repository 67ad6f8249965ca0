// Messages: string-table texts formatted for the message line, statuses turned into texts, the
// texts cp_PrepErrMsg keeps for statuses not yet shown, and the message log.
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/host/zarn/zarn.h"
#include "platform/host/zarn/zarn_internal.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace {

// Texts kept by cp_PrepErrMsg until their status is shown. A status that is never shown (a
// handler that formatted one and then returned another) would otherwise pile up: the oldest
// goes once the list is full.
struct Pending {
  int status;
  std::string text;
};
constexpr size_t kPendingMax = 32;
std::deque<Pending>& pending() {
  static std::deque<Pending> list;
  return list;
}

std::string& lastMessage() {
  static std::string text;
  return text;
}

FILE*& logFile() {
  static FILE* file = nullptr;
  return file;
}

bool isLibraryStatus(int status) { return status >= 5000 && status <= 7999; }

// The string-table text of `id`; false when the table has none.
bool loadText(int id, std::string* text) {
  char buffer[1024];
  if (id <= 0 || id > 0xFFFF) return false;
  const int n = LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, sizeof buffer);
  if (n <= 0) return false;
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

std::string formatV(const std::string& format, va_list args) {
  char buffer[1024];
  const int n = std::vsnprintf(buffer, sizeof buffer, format.c_str(), args);
  if (n < 0) return format;
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                     : sizeof buffer - 1);
}

std::string noString(int id) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "nostring %d", id);
  return buffer;
}

// String `id` formatted with the arguments; "nostring %d" when the table has no such text.
std::string prepare(int id, va_list args) {
  std::string format;
  if (!loadText(id, &format)) return noString(id);
  return formatV(format, args);
}

int copyOut(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  const size_t n = text.size() < static_cast<size_t>(size) ? text.size()
                                                           : static_cast<size_t>(size) - 1;
  text.copy(buffer, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

// An error object's own text; its number's text when it has none.
std::string errorObjectText(int handle) {
  char text[ERR_TEXT_SIZE] = "";
  const int number = err_GetError(handle, nullptr, text, sizeof text);
  if (text[0] != '\0') return text;
  std::string table;
  if (loadText(number, &table)) return table;
  return std::to_string(number);
}

}  // namespace

namespace zarn {

int& lastPrepared() {
  static int status = 0;
  return status;
}

std::string runFolder() {
  char value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("HOST_RUN_DIR", value, sizeof value);
  if (n > 0 && n < sizeof value) return std::string(value, n);
  return ".";
}

void logOpen() {
  if (logFile() != nullptr) return;
  const std::string path = runFolder() + "/messages.log";
  logFile() = std::fopen(path.c_str(), "w");
  if (logFile() == nullptr) std::printf("zarn: cannot write %s\n", path.c_str());
}

void logClose() {
  if (logFile() != nullptr) std::fclose(logFile());
  logFile() = nullptr;
}

void logLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (logFile() != nullptr) {
    std::fprintf(logFile(), "%s\n", line.c_str());
    std::fflush(logFile());
  }
}

}  // namespace zarn

int cp_PutMsg(int kind, const char* text) {
  const std::string shown = text != nullptr ? text : "";
  lastMessage() = shown;
  if (zarn::shell().messageLine != nullptr) {
    SetWindowTextA(zarn::shell().messageLine, shown.c_str());
  }
  if (kind == CP_MSG_ALERT) MessageBeep(0);
  zarn::logLine(zarn::cat("[", std::to_string(kind), "] ", shown));
  return 0;
}

int cp_PrepMsg(char* buffer, int id, ...) {
  va_list args;
  va_start(args, id);
  const std::string text = prepare(id, args);
  va_end(args);
  return copyOut(text, buffer, CP_MSG_SIZE);
}

int cp_PrepMsgLen(char* buffer, int size, int id, ...) {
  va_list args;
  va_start(args, id);
  const std::string text = prepare(id, args);
  va_end(args);
  return copyOut(text, buffer, size);
}

int cp_PrepPutMsg(int kind, char* buffer, int id, ...) {
  va_list args;
  va_start(args, id);
  const std::string text = prepare(id, args);
  va_end(args);
  // Shown whole even when the caller's buffer cuts it.
  copyOut(text, buffer, CP_MSG_SIZE);
  return cp_PutMsg(kind, text.c_str());
}

int cp_PrepErrMsg(int status, ...) {
  if (status == 0) return 0;
  std::string text;
  if (err_IsErrorObject(status)) {
    // Taken now: the caller may close the error before the status is shown.
    text = errorObjectText(status);
  } else {
    std::string format;
    if (loadText(status, &format)) {
      va_list args;
      va_start(args, status);
      text = formatV(format, args);
      va_end(args);
    } else if (const char* core = cp_CoreStatusText(status)) {
      text = core;
    } else {
      text = isLibraryStatus(status) ? std::to_string(status) : noString(status);
    }
  }
  auto& list = pending();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->status == status) {
      list.erase(it);
      break;
    }
  }
  if (list.size() >= kPendingMax) list.pop_front();
  list.push_back(Pending{status, text});
  zarn::lastPrepared() = status;
  return status;
}

int cp_StatusText(int status, char* text, int size) {
  auto& list = pending();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->status == status) {
      const std::string kept = it->text;
      list.erase(it);
      return copyOut(kept, text, size);
    }
  }
  if (err_IsErrorObject(status)) return copyOut(errorObjectText(status), text, size);
  std::string table;
  if (loadText(status, &table)) return copyOut(table, text, size);
  if (const char* core = cp_CoreStatusText(status)) return copyOut(core, text, size);
  if (isLibraryStatus(status)) return copyOut(std::to_string(status), text, size);
  return copyOut(noString(status), text, size);
}

int cp_GetLastMsg(char* text, int size) { return copyOut(lastMessage(), text, size); }
