// Interrupts delivered by device-model threads, the interrupt lock, exception and reboot hooks,
// and the event logger's user events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/kernel_internal.h"

using namespace oskernel;

namespace {

struct Vector {
  OsIsr isr = nullptr;
  intptr_t arg = 0;
};

// Read and written under the kernel lock; a null isr marks a vector with nothing connected.
Vector vectors[OS_NUM_VECTORS];

// Lock depth for threads without a task control block; tasks keep theirs in the Tcb.
int& threadIntLockDepth() {
  thread_local int depth = 0;
  return depth;
}

// The vector is never freed, so it stays usable while std::exit runs static destructors and other
// threads still run.
std::vector<OsExcHook>& excHooks() {
  static auto* hooks = new std::vector<OsExcHook>;
  return *hooks;
}

std::vector<OsRebootHook>& rebootHooks() {
  static auto* hooks = new std::vector<OsRebootHook>;
  return *hooks;
}

void defaultRebootAction(int) { std::exit(0); }
void (*rebootAction)(int) = defaultRebootAction;
OsEventSink eventSink = nullptr;

}  // namespace

int osIntConnect(int vector, OsIsr isr, intptr_t arg) {
  std::lock_guard<KernelMutex> g(K().m);
  if (vector < 0 || vector >= OS_NUM_VECTORS) {
    setErrno(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  // A later connect replaces the handler, and a null isr disconnects the vector, since
  // osIntDeliver refuses it.
  vectors[vector] = Vector{isr, arg};
  return OS_OK;
}

int osIntDeliver(int vector) {
  std::unique_lock<KernelMutex> lock(K().m);
  Kernel& k = K();
  if (self() || inIsr()) {  // only device threads raise interrupts
    setErrno(OS_E_INVALID_CONTEXT);
    return OS_ERROR;
  }
  if (vector < 0 || vector >= OS_NUM_VECTORS || !vectors[vector].isr) {
    setErrno(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  // Copied under the lock, so an osIntConnect during the wait or the handler does not alter this
  // delivery.
  Vector v = vectors[vector];
  IsrRequest request;
  // The queue holds a pointer to this stack object, so the function must not return before the
  // request is granted. The loop below also absorbs spurious wake-ups.
  k.isrQueue.push_back(&request);
  dispatch();
  while (!request.granted) request.cv.wait(lock);
  inIsr() = true;
  lock.unlock();
  // An exception must not escape: the steps after it clear inIsr and isrRunning, and without them
  // the interrupt would never count as finished.
  try {
    v.isr(v.arg);
  } catch (...) {
    std::fprintf(stderr, "interrupt handler of vector %d threw\n", vector);
  }
  lock.lock();
  inIsr() = false;
  // Cleared under the lock and before dispatch, which then sees this interrupt as over.
  k.isrRunning = false;
  dispatch();
  return OS_OK;
}

bool osIntContext() { return inIsr(); }

int osIntPending() {
  std::lock_guard<KernelMutex> g(K().m);
  return static_cast<int>(K().isrQueue.size());
}

// Returns the depth before the call, the key for osIntUnlock. Nested use: the first lock returns
// 0, the second 1; unlocking with 1 leaves depth 1, then unlocking with 0 releases.
int osIntLock() {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = self();
  int& depth = t ? t->intLockDepth : threadIntLockDepth();
  return depth++;
}

void osIntUnlock(int key) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = self();
  int& depth = t ? t->intLockDepth : threadIntLockDepth();
  // The depth is set to the key, not counted down, so an outer key undoes all inner locks at once;
  // a negative key counts as 0.
  depth = std::max(key, 0);
  if (depth == 0 && t) preemptCheck(lock);
}

int osIntLockLevel() {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = self();
  return t ? t->intLockDepth : threadIntLockDepth();
}

int osExcHookAdd(OsExcHook hook) {
  std::lock_guard<KernelMutex> g(K().m);
  if (!hook) return OS_ERROR;
  excHooks().push_back(hook);
  return OS_OK;
}

void osExcRaise(const OsExcInfo& info) {
  std::vector<OsExcHook> hooks;
  OsTaskId id;
  {
    std::lock_guard<KernelMutex> g(K().m);
    hooks = excHooks();
    id = self() ? self()->id : 0;
  }
  // Hooks run from a copy with the kernel lock released, in the order they were added; id is 0
  // outside a task.
  for (OsExcHook hook : hooks) hook(id, info);
  if (!id) {
    std::fprintf(stderr, "exception outside any task: %s\n", info.text.c_str());
    std::abort();
  }
  // A faulted task stays suspended for good, as on the target; deleting it still ends it.
  for (;;) osTaskSuspend(0);
}

int osRebootHookAdd(OsRebootHook hook) {
  std::lock_guard<KernelMutex> g(K().m);
  if (!hook) return OS_ERROR;
  rebootHooks().push_back(hook);
  return OS_OK;
}

void osReboot(int startType) {
  std::vector<OsRebootHook> hooks;
  void (*action)(int);
  {
    std::lock_guard<KernelMutex> g(K().m);
    hooks = rebootHooks();
    action = rebootAction;
  }
  for (OsRebootHook hook : hooks) hook(startType);
  // Runs after all hooks. The default action exits the process with status 0, but one that returns
  // makes osReboot return too.
  action(startType);
}

void osRebootActionSet(void (*action)(int startType)) {
  std::lock_guard<KernelMutex> g(K().m);
  rebootAction = action ? action : defaultRebootAction;
}

void osEventSinkSet(OsEventSink sink) {
  std::lock_guard<KernelMutex> g(K().m);
  eventSink = sink;
}

void osEventUser(int eventId, const void* data, size_t length) {
  OsEventSink sink;
  {
    std::lock_guard<KernelMutex> g(K().m);
    sink = eventSink;
  }
  // Called without the kernel lock, so a sink just replaced may still receive this event.
  if (sink) sink(eventId, data, length);
}
