// The handles and their worker threads: each handle's one thread takes its jobs in request order
// and is the only user of the handle's session. A job's end stores the caller's results, then
// posts the completion message or wakes the blocked caller; every queued job holds the virtual
// host clock until it has ended, since its reply comes in real time.
#include <algorithm>
#include <map>
#include <memory>

#include "platform/host/hostclock/hostclock.h"
#include "platform/host/vexoil/vexoil_internal.h"
#include "platform/host/zarnerr32/zarnerr32.h"

namespace vexoil {

namespace {

CRITICAL_SECTION& tableLock() {
  // The static's initialiser runs once even if two threads arrive together, so the lock is ready
  // before its first use.
  static CRITICAL_SECTION* lock = [] {
    auto* made = new CRITICAL_SECTION;  // lives as long as the process: workers may use it
    InitializeCriticalSection(made);
    return made;
  }();
  return *lock;
}

std::map<int, Handle*>& table() {
  static auto* handles = new std::map<int, Handle*>;
  return *handles;
}

// The status the caller sees: a refusal that carries the controller's text becomes an error
// object (number 7006, that text), so the text survives the 16-bit status.
int callerStatus(const VxReply& reply) {
  if (reply.status == TQIL_CMD_ERROR && !reply.errorText.empty()) {
    // If no error object can be made, the plain 7006 below still tells the caller of the refusal,
    // only without its text.
    const int object = err_PushError(0, TQIL_CMD_ERROR, reply.errorText.c_str());
    if (object > 0) return object;
  }
  return reply.status;
}

// Stores a successful query's result where the caller asked for it.
void storeResult(const Job& job, const VxReply& reply) {
  if (job.result == nullptr) return;
  // The numeric cases narrow the reply to the caller's type: 40000 stays 40000 in an unsigned
  // short but reads as -25536 in a short.
  switch (job.request.form) {
    case VxForm::QueryFunctionShort:
    case VxForm::QueryFormatShort:
      *static_cast<short*>(job.result) = static_cast<short>(reply.integer);
      break;
    case VxForm::QueryFunctionWord:
      *static_cast<unsigned short*>(job.result) = static_cast<unsigned short>(reply.integer);
      break;
    case VxForm::QueryFunctionLong:
    case VxForm::QueryFormatLong:
      *static_cast<int*>(job.result) = static_cast<int>(reply.integer);
      break;
    case VxForm::QueryFunctionDouble:
    case VxForm::QueryFormatDouble:
      *static_cast<double*>(job.result) = reply.real;
      break;
    case VxForm::QueryFunctionString:
    case VxForm::QueryFormatString:
      if (job.size > 0) {
        char* buffer = static_cast<char*>(job.result);
        // One byte is kept for the terminator: a buffer of 5 receives "ABCDEFG" as "ABCD". A size
        // of 0 writes nothing, not even the terminator.
        const size_t n = std::min(reply.text.size(), static_cast<size_t>(job.size - 1));
        reply.text.copy(buffer, n);
        buffer[n] = '\0';
      }
      break;
    default:
      break;
  }
}

// A status that means the link is gone: the interface is no longer initialised.
bool linkLost(int status) {
  return status == TQIL_NO_ANSWER || status == TQIL_LINK_BROKEN || status == TQIL_LINK_REFUSED;
}

void makeSession(Handle* h) {
  h->session = vx_Create(h->address, h->names);
  if (logIsOpen()) vx_SetLog(h->session, logRequest);
  // A new session knows nothing of an earlier tqil_SetSrqTimeout, so the value kept in the handle
  // is applied again; -1 leaves the session's own default.
  if (h->wireMs >= 0) vx_SetWireTimeout(h->session, h->wireMs);
}

void setInitialized(Handle* h, bool value) {
  EnterCriticalSection(&h->lock);
  h->initialized = value;
  LeaveCriticalSection(&h->lock);
}

void run(Handle* h, Job* job) {
  switch (job->kind) {
    case JobKind::Request: {
      // A job marked by a later tqil_Init still passes through the worker, so its caller is woken
      // or gets its message in queue order. Its detail and result are not written.
      if (job->reset) {
        job->status = TQIL_HANDLE_RESET;
        break;
      }
      VxReply reply;
      vx_Request(h->session, job->request, &reply);
      // The detail is stored on failure too, but the result only on success, so a failed query
      // leaves the caller's variable as it was.
      if (job->detail != nullptr) *job->detail = reply.detail;
      if (reply.status == 0) storeResult(*job, reply);
      // Only 1090 can raise the flag, and a failed 1090 lowers it. Other requests touch it only
      // when the link is lost.
      if (job->request.id == 1090) setInitialized(h, reply.status == 0);
      // Tests the core's status, before callerStatus may replace it with an error object's number.
      if (linkLost(reply.status)) setInitialized(h, false);
      job->status = callerStatus(reply);
      break;
    }
    case JobKind::Poll:
      if (job->reset) {
        job->status = TQIL_HANDLE_RESET;
        break;
      }
      job->status = vx_Poll(h->session, &job->word);
      if (job->status == 0 && job->result != nullptr) *static_cast<short*>(job->result) = job->word;
      if (linkLost(job->status)) setInitialized(h, false);
      break;
    case JobKind::Data: {
      if (job->reset) {
        job->status = TQIL_HANDLE_RESET;
        break;
      }
      long count = 0;
      job->status = vx_DataP(h->session, job->result, job->size, &count);
      if (job->count != nullptr) *job->count = job->status == 0 ? static_cast<int>(count) : 0;
      if (linkLost(job->status)) setInitialized(h, false);
      break;
    }
    case JobKind::Init:
      // The flag falls before the old session goes, and a successful connect does not raise it
      // again. Destroying the session here needs no lock, since this thread is its only user.
      setInitialized(h, false);
      vx_Destroy(h->session);
      makeSession(h);
      job->status = vx_Connect(h->session);
      if (job->detail != nullptr) *job->detail = 0;
      break;
    case JobKind::Lock:
      job->status = vx_SetLock(h->session, job->value != 0);
      break;
    case JobKind::WireTimeout:
      // Stored in the handle as well as in the session, so that a later Init can pass it to the
      // new one.
      h->wireMs = job->value;
      vx_SetWireTimeout(h->session, job->value);
      job->status = 0;
      break;
    case JobKind::FailNext:
      vx_FailNext(h->session, job->request.id, job->failStatus, job->failDetail, job->failText);
      job->status = 0;
      break;
  }
}

DWORD WINAPI worker(void* context) {
  Handle* h = static_cast<Handle*>(context);
  for (;;) {
    EnterCriticalSection(&h->lock);
    Job* job = nullptr;
    if (!h->queue.empty()) {
      job = h->queue.front();
      h->queue.pop_front();
    }
    LeaveCriticalSection(&h->lock);
    // An empty queue means sleep. SetEvent follows each push, so a job added between the check and
    // the wait leaves the event set and the wait returns at once. Several pushes may merge into
    // one wake-up, which is why the loop empties the queue before waiting again.
    if (job == nullptr) {
      WaitForSingleObject(h->wake, INFINITE);
      continue;
    }
    run(h, job);
    if (job->done != nullptr) {
      SetEvent(job->done);  // the caller owns the job from here on
    } else {
      if (job->window != nullptr && job->message != 0) {
        // The cast through uint16_t prevents sign extension: a word of 0x8000 arrives as 32768 and
        // not as a negative lParam.
        const LPARAM word = job->kind == JobKind::Poll ? static_cast<uint16_t>(job->word) : 0;
        PostMessageA(job->window, job->message, static_cast<WPARAM>(job->status), word);
      }
      delete job;
    }
    // Gives back the one hold taken when the job was queued. It comes after the message or event,
    // so the virtual clock cannot run on before the completion is out.
    HostClockRelease();
  }
}

}  // namespace

Handle* handleFind(int number) {
  EnterCriticalSection(&tableLock());
  const auto found = table().find(number);
  Handle* h = found != table().end() ? found->second : nullptr;
  LeaveCriticalSection(&tableLock());
  return h;
}

int handleOpen(int instance, int* number) {
  EnterCriticalSection(&tableLock());
  for (const auto& [n, h] : table()) {
    if (h->instance == instance) {
      *number = n;
      LeaveCriticalSection(&tableLock());
      return 0;
    }
  }
  LeaveCriticalSection(&tableLock());
  // Built outside the table lock, so reading the configuration does not block handleFind. Until
  // release() below, an early return frees the Handle.
  auto h = std::make_unique<Handle>();
  h->instance = instance;
  int status = configReadAddress(instance, &h->address);
  if (status == 0) status = configReadNames(&h->names);
  if (status != 0) return status;
  // The lock, the event and the session must exist before CreateThread, because the worker uses
  // the lock at once.
  InitializeCriticalSection(&h->lock);
  h->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  makeSession(h.get());
  h->thread = CreateThread(nullptr, 0, worker, h.get(), 0, nullptr);
  if (h->thread == nullptr) {
    vx_Destroy(h->session);
    CloseHandle(h->wake);
    DeleteCriticalSection(&h->lock);
    return TQIL_NO_HANDLE;
  }
  EnterCriticalSection(&tableLock());
  // Numbers start at 1 and grow from the highest key, which leaves 0 free to mean no handle.
  h->number = table().empty() ? 1 : table().rbegin()->first + 1;
  *number = h->number;
  table()[*number] = h.release();
  LeaveCriticalSection(&tableLock());
  return 0;
}

int handleSubmit(Handle* h, Job* job) {
  const bool blocking = job->window == nullptr;
  std::unique_ptr<Job> owned(blocking ? nullptr : job);
  if (blocking) {
    // The event is manual-reset and made per call, so a nested call made while messages are
    // dispatched waits on its own event.
    job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (job->done == nullptr) return TQIL_NO_HANDLE;
  }
  // Held before the push: the worker could otherwise finish the job and release the clock before
  // it was held.
  HostClockHold();
  EnterCriticalSection(&h->lock);
  if (job->kind == JobKind::Init) {
    // Marks only jobs still queued. One already taken by the worker finishes on the old session,
    // and settings jobs run regardless of the mark.
    for (Job* queued : h->queue) queued->reset = true;
  }
  h->queue.push_back(owned ? owned.release() : job);
  LeaveCriticalSection(&h->lock);
  SetEvent(h->wake);
  if (!blocking) return 0;
  HostClockWaitEvent(job->done);
  CloseHandle(job->done);
  // By now the worker has let go of the job, so its event can be closed and its status read from
  // this thread.
  job->done = nullptr;
  return job->status;
}

void handleSubmitDetached(Handle* h, Job* job) {
  HostClockHold();
  EnterCriticalSection(&h->lock);
  h->queue.push_back(job);
  LeaveCriticalSection(&h->lock);
  SetEvent(h->wake);
}

namespace {

struct Aside {
  void (*work)(void*);
  void* context;
};

DWORD WINAPI asideThread(void* context) {
  const Aside* aside = static_cast<const Aside*>(context);
  aside->work(aside->context);
  return 0;
}

}  // namespace

void handleRunAside(void (*work)(void*), void* context) {
  // Living on the stack is enough, as this function does not return before the thread has ended.
  Aside aside{work, context};
  HostClockHold();
  HANDLE thread = CreateThread(nullptr, 0, asideThread, &aside, 0, nullptr);
  if (thread == nullptr) {
    // Without a thread the work runs right here: the result is the same, but no messages are
    // dispatched meanwhile.
    work(context);
  } else {
    HostClockWaitEvent(thread);
    CloseHandle(thread);
  }
  HostClockRelease();
}

}  // namespace vexoil
