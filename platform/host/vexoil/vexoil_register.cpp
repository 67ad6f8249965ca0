// The library's entry "VEXO" (operation 11 opens the instance's handle) and, in script mode,
// the test verbs and the request log: IOFAIL makes an id's next request fail as told, LANCMD and
// LANQUERY speak on a second link of their own (so they can work while a request is in flight),
// and io.log in the run folder records every request and every wait with the host clock's time.
#include <cstdio>
#include <string>

#include "platform/host/hostclock/hostclock.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/vexoil/vexoil_internal.h"
#include "platform/host/zarn/zarn.h"

namespace vexoil {

namespace {

CRITICAL_SECTION& logLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    return made;
  }();
  return *lock;
}

FILE*& logFile() {
  static FILE* file = nullptr;
  return file;
}

std::string runFolder() {
  char value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("HOST_RUN_DIR", value, sizeof value);
  if (n > 0 && n < sizeof value) return std::string(value, n);
  return ".";
}

}  // namespace

void logOpen() {
  EnterCriticalSection(&logLock());
  if (logFile() == nullptr) {
    const std::string path = runFolder() + "/io.log";
    logFile() = std::fopen(path.c_str(), "w");
    if (logFile() == nullptr) std::printf("vexoil: cannot write %s\n", path.c_str());
  }
  LeaveCriticalSection(&logLock());
}

bool logIsOpen() {
  EnterCriticalSection(&logLock());
  const bool open = logFile() != nullptr;
  LeaveCriticalSection(&logLock());
  return open;
}

void logRequest(const VxLogEntry& entry) {
  const unsigned long ticks = HostClockTicks();
  EnterCriticalSection(&logLock());
  if (logFile() != nullptr) {
    std::fprintf(logFile(), "%lu %d \"%s\" -> \"%s\" status %d detail 0x%02X\n", ticks, entry.id,
                 entry.scpi.c_str(), entry.reply.c_str(), entry.status, entry.detail);
    std::fflush(logFile());
  }
  LeaveCriticalSection(&logLock());
}

void logWait(int ms) {
  const unsigned long ticks = HostClockTicks();
  EnterCriticalSection(&logLock());
  if (logFile() != nullptr) {
    std::fprintf(logFile(), "%lu wait %d ms\n", ticks, ms);
    std::fflush(logFile());
  }
  LeaveCriticalSection(&logLock());
}

}  // namespace vexoil

namespace {

int entry(int operation, void* arg, void*) {
  if (operation != 11) return CP_ST_WRONG_ARG;
  int* out = static_cast<int*>(arg);
  int handle = 0;
  const int status = vexoil::handleOpen(cpv_hInstr, &handle);
  if (out != nullptr) *out = status == 0 ? handle : 0;
  return status;
}

// The instance's handle for the verbs, opened when needed.
vexoil::Handle* instanceHandle() {
  int number = 0;
  if (vexoil::handleOpen(cpv_hInstr, &number) != 0) return nullptr;
  return vexoil::handleFind(number);
}

struct RawCall {
  vexoil::Handle* handle;
  std::string text;
  bool query;
  std::string reply;
  int status;
};

void rawWork(void* context) {
  RawCall* call = static_cast<RawCall*>(context);
  vexoil::Handle* h = call->handle;
  // Used by one verb at a time (the caller waits), never by the worker.
  if (h->raw == nullptr) h->raw = vx_Create(h->address, h->names);
  call->status = call->query ? vx_RawQuery(h->raw, call->text, &call->reply)
                             : vx_RawCommand(h->raw, call->text);
}

int raw(const std::string& text, bool query, std::string* reply) {
  vexoil::Handle* h = instanceHandle();
  if (h == nullptr) return TQIL_NO_HANDLE;
  RawCall call{h, text, query, "", 0};
  vexoil::handleRunAside(rawWork, &call);
  if (reply != nullptr) *reply = call.reply;
  return call.status;
}

double number(double** args, int i) { return args[i] != nullptr ? *args[i] : 0.0; }
std::string text(double** args, int i) { return args[i] != nullptr ? cp_ArgText(args[i]) : ""; }

// IOFAIL id, status, detail, "text": the id's next request fails so, unsent.
int cmdIoFail(double** args) {
  vexoil::Handle* h = instanceHandle();
  if (h == nullptr) return TQIL_NO_HANDLE;
  auto* job = new vexoil::Job;
  job->kind = vexoil::JobKind::FailNext;
  job->request.id = static_cast<int>(number(args, 0));
  job->failStatus = static_cast<int>(number(args, 1));
  job->failDetail = static_cast<int>(number(args, 2));
  job->failText = text(args, 3);
  vexoil::handleSubmitDetached(h, job);
  return 0;
}

// LANCMD "text": a command on the second link.
int cmdLanCmd(double** args) { return raw(text(args, 0), false, nullptr); }

// LANQUERY var$, "text?": a query's answer into the text variable.
int cmdLanQuery(double** args) {
  std::string reply;
  const int status = raw(text(args, 1), true, &reply);
  if (status != 0) return status;
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return cp_SetString(text(args, 0).c_str(), reply.c_str());
}

}  // namespace

int tqil_Register(void) {
  const int status = cp_RegisterLibrary("VEXO", entry);
  if (status != 0 || !cp_IsScriptMode()) return status;
  vexoil::logOpen();
  return cp_AddCommands(3, "IOFAIL", cmdIoFail, 0x01000000u, "LANCMD", cmdLanCmd, 0xFF01u,
                        "LANQUERY", cmdLanQuery, 0xFF01FEu);
}
