// Standard output and error of tasks: the console sink, the per-task redirection (a shell
// session or a captured command sends one task's output elsewhere while every other task still
// prints on the console), and the printf family on top of them.
//
// Sinks are called outside the table's lock, so a sink may itself print or block.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/io.h"

namespace {

struct StdState {
  std::mutex m;
  OsOutputSink console;  // empty: the host's standard output
  std::map<OsTaskId, std::array<OsOutputSink, 2>> redirected;  // [0] output, [1] error
};

StdState& st() {
  static StdState* state = new StdState;  // never destroyed: task threads may outlive main
  return *state;
}

void hostWrite(const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a console that cannot be written
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// A dead task's redirection must not outlive it: its sink may capture a session that is gone.
void dropRedirection(const OsTaskDesc& dying) {
  std::lock_guard<std::mutex> g(st().m);
  st().redirected.erase(dying.id);
}

void addDeleteHookOnce() {
  static std::once_flag once;
  std::call_once(once, [] { osTaskDeleteHookAdd(dropRedirection); });
}

int formatTo(int stdFd, const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return n;
  if (static_cast<size_t>(n) < sizeof small) {
    osStdWrite(stdFd, small, static_cast<size_t>(n));
    return n;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_copy(copy, args);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  osStdWrite(stdFd, big.data(), static_cast<size_t>(n));
  return n;
}

}  // namespace

void osConsoleSinkSet(OsOutputSink sink) {
  std::lock_guard<std::mutex> g(st().m);
  st().console = std::move(sink);
}

void osConsoleWrite(const char* data, size_t length) {
  if (!data || length == 0) return;
  OsOutputSink sink;
  {
    std::lock_guard<std::mutex> g(st().m);
    sink = st().console;
  }
  if (sink)
    sink(data, length);
  else
    hostWrite(data, length);
}

int osTaskStdSet(OsTaskId id, int stdFd, OsOutputSink sink) {
  if (stdFd != OS_STD_OUT && stdFd != OS_STD_ERR) {
    osErrnoSet(EINVAL);
    return OS_ERROR;
  }
  if (id == 0) id = osTaskIdSelf();
  if (id == 0 || !osTaskIdVerify(id)) {
    osErrnoSet(OS_E_ID_ERROR);
    return OS_ERROR;
  }
  addDeleteHookOnce();
  {
    std::lock_guard<std::mutex> g(st().m);
    auto& sinks = st().redirected[id];
    sinks[stdFd - 1] = std::move(sink);
    if (!sinks[0] && !sinks[1]) st().redirected.erase(id);
  }
  // The task may have died between the check and the entry; its hook has run by then.
  if (!osTaskIdVerify(id)) {
    std::lock_guard<std::mutex> g(st().m);
    st().redirected.erase(id);
    osErrnoSet(OS_E_ID_ERROR);
    return OS_ERROR;
  }
  return OS_OK;
}

void osStdWrite(int stdFd, const char* data, size_t length) {
  if ((stdFd != OS_STD_OUT && stdFd != OS_STD_ERR) || !data || length == 0) return;
  OsOutputSink sink;
  OsTaskId self = osIntContext() ? 0 : osTaskIdSelf();
  if (self != 0) {
    std::lock_guard<std::mutex> g(st().m);
    auto it = st().redirected.find(self);
    if (it != st().redirected.end()) sink = it->second[stdFd - 1];
  }
  if (sink)
    sink(data, length);
  else
    osConsoleWrite(data, length);
}

int osVprintf(const char* format, va_list args) {
  return format ? formatTo(OS_STD_OUT, format, args) : -1;
}

int osPrintf(const char* format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  int n = formatTo(OS_STD_OUT, format, args);
  va_end(args);
  return n;
}

int osPrintErr(const char* format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  int n = formatTo(OS_STD_ERR, format, args);
  va_end(args);
  return n;
}
