// The web module's stand-in of vexo: its calls, its set reply and its records.
#include "tests/trellam/trellam_fake_vexo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"
#include "trellam/web_vexo.h"

namespace {

// What a handle points at; only this file looks inside.
struct FakeConnection {
  // fakeClose only clears this flag and the object stays allocated, so a later use of the same
  // handle still reads a valid flag and can be counted.
  bool open = true;
};

// Undoes the cast made in fakeCreate, so it may be given only handles that came from there since
// the last install.
FakeConnection* connectionOf(VexoHandle* handle) {
  return reinterpret_cast<FakeConnection*>(handle);
}

// One plain mutex guards every field. It is not recursive, so code that holds it must not call
// another function here that takes it.
struct FakeState {
  std::mutex lock;
  bool createFails = false;
  std::string reply;
  TrellamFakeLog log;
  std::vector<std::unique_ptr<FakeConnection>> handles;  // kept until install: handles stay valid
};

// Built on the first call, which C++ makes thread-safe, so the order of static initialisation does
// not matter.
FakeState& fake() {
  static FakeState state;
  return state;
}

int32_t fakeTaskInit() {
  std::lock_guard<std::mutex> guard(fake().lock);
  ++fake().log.taskInits;
  return 0;
}

int32_t fakeTaskTerm() {
  std::lock_guard<std::mutex> guard(fake().lock);
  ++fake().log.taskTerms;
  return 0;
}

int32_t fakeCreate(VexoHandle** handle) {
  std::lock_guard<std::mutex> guard(fake().lock);
  *handle = nullptr;
  // The caller's handle is already null here and nothing has been counted, so a refused connection
  // leaves opened and openNow unchanged.
  if (fake().createFails) return -1;
  fake().handles.push_back(std::make_unique<FakeConnection>());
  *handle = reinterpret_cast<VexoHandle*>(fake().handles.back().get());
  ++fake().log.opened;
  ++fake().log.openNow;
  return 0;
}

int32_t fakeParse(VexoHandle* handle, const char* command, char* reply, int32_t replySize,
                  char* error, int32_t errorSize) {
  std::lock_guard<std::mutex> guard(fake().lock);
  if (errorSize > 0) error[0] = '\0';
  if (handle == nullptr || !connectionOf(handle)->open) {
    ++fake().log.closedHandleUsed;
    return -1;
  }
  fake().log.commands.emplace_back(command);
  if (replySize > 0) {
    // Cuts the reply to replySize - 1 characters and always ends it with a zero.
    std::snprintf(reply, static_cast<size_t>(replySize), "%s", fake().reply.c_str());
  }
  return 0;
}

// A second close adds to closedHandleUsed and not to closed, so openNow stays equal to opened
// minus closed.
int32_t fakeClose(VexoHandle* handle) {
  std::lock_guard<std::mutex> guard(fake().lock);
  if (handle == nullptr || !connectionOf(handle)->open) {
    ++fake().log.closedHandleUsed;
    return -1;
  }
  connectionOf(handle)->open = false;
  ++fake().log.closed;
  --fake().log.openNow;
  return 0;
}

// Formats before taking the lock. Lines are cut at 1023 characters and keep their line feed.
void fakeTrace(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(fake().lock);
  fake().log.traces.emplace_back(line);
}

// Must list each name that trellamFakeInstall registers; one left out would stay in the symbol
// table after the uninstall.
const char* const fakeNames[] = {"VexoTaskInit", "VexoTaskTerm", "VexoCreateConnection",
                                 "VexoParse",    "VexoCloseConnection", "traceMsg",
                                 "tracePrintf"};

}  // namespace

// The names have to be registered before WEBVexoBind looks them up. The lock is released before
// that, so a fake call made meanwhile can take it. Clearing the handles frees them, so none from
// an earlier install may be used afterwards.
int trellamFakeInstall() {
  trellamFakeUninstall();
  {
    std::lock_guard<std::mutex> guard(fake().lock);
    fake().createFails = false;
    fake().reply.clear();
    fake().log = TrellamFakeLog{};
    fake().handles.clear();
  }
  shellSymAdd(shellBinding("VexoTaskInit", &fakeTaskInit));
  shellSymAdd(shellBinding("VexoTaskTerm", &fakeTaskTerm));
  shellSymAdd(shellBinding("VexoCreateConnection", &fakeCreate));
  shellSymAdd(shellBinding("VexoParse", &fakeParse));
  shellSymAdd(shellBinding("VexoCloseConnection", &fakeClose));
  shellSymAdd(shellBinding("traceMsg", &fakeTrace));
  shellSymAdd(shellBinding("tracePrintf", &fakeTrace));
  return WEBVexoBind();
}

// Leaves the records alone, so the log can still be read until the next install.
void trellamFakeUninstall() {
  for (const char* name : fakeNames) shellSymRemove(name);
  WEBVexoUnbind();
}

void trellamFakeCreateFails(bool fails) {
  std::lock_guard<std::mutex> guard(fake().lock);
  fake().createFails = fails;
}

void trellamFakeReply(const std::string& reply) {
  std::lock_guard<std::mutex> guard(fake().lock);
  fake().reply = reply;
}

// Returns a copy taken under the lock; call it again to see what was recorded later.
TrellamFakeLog trellamFakeLog() {
  std::lock_guard<std::mutex> guard(fake().lock);
  return fake().log;
}

// Compares whole lines, so the text must include the trailing line feed.
bool trellamFakeTraced(const std::string& line) {
  const TrellamFakeLog log = trellamFakeLog();
  return std::find(log.traces.begin(), log.traces.end(), line) != log.traces.end();
}
