// Tasks: creation (spawn, or create then activate), adoption of host threads, delays,
// suspension, cooperative deletion with delete hooks, priorities, task variables, the task lock,
// errno and the task registry for listings.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/kernel/kernel_internal.h"

namespace oskernel {

// Gives each task its own host thread and passes a single run token between them. Creation
// registers a record, and activation starts a detached thread that waits for the token, runs the
// entry and leaves through a common exit path. A host thread that needs to block is adopted: it
// gets a record too, and leaves by the same path. Deleting a started task sets a flag and lets the
// task unwind itself by exception, so its own stack is cleaned up. The records, the registry and
// the hook list are shared under the kernel mutex, and calls that change who should run end with a
// preemption check.
static std::vector<OsTaskDeleteHook>& deleteHooks() {
  static auto* hooks = new std::vector<OsTaskDeleteHook>;
  return *hooks;
}

// Copies the record so that the result stays usable after the mutex is released or the task is
// gone. The caller holds the kernel mutex.
static OsTaskDesc describe(const Tcb* t) {
  Kernel& k = K();
  OsTaskDesc d;
  d.id = t->id;
  d.name = t->name;
  d.priority = t->priority;
  d.options = t->options;
  d.stackSize = t->stackSize;
  d.stackBase = t->stackBase;
  d.tcbMemory = t->tcbMemory;
  d.adopted = t->adopted;
  d.entry = t->entry;
  d.errorNumber = t->errnoValue;
  switch (t->run) {
    case Run::Installed: d.state = OsTaskState::Installed; break;
    case Run::Ready:
    // The token holder decides, not the run field, so at most one task is reported as Running.
    case Run::Running: d.state = k.running == t ? OsTaskState::Running : OsTaskState::Ready; break;
    case Run::Blocked:
      // A blocked task with no queue is simply waiting for time to pass.
      d.state = t->waitingOn ? OsTaskState::Pending : OsTaskState::Delayed;
      break;
    case Run::BlockedIo: d.state = OsTaskState::Pending; break;
    case Run::Dead: d.state = OsTaskState::Dead; break;
  }
  if (t->suspended && t->run != Run::Installed && t->run != Run::Dead) {
    // A suspended task that is also waiting keeps Delayed or Pending and gets suspendedToo; one
    // that could otherwise run is reported as Suspended.
    d.suspendedToo = d.state == OsTaskState::Delayed || d.state == OsTaskState::Pending;
    if (!d.suspendedToo) d.state = OsTaskState::Suspended;
  }
  return d;
}

// The task is visible to lookups by id as soon as this returns, though no thread exists yet. The
// caller holds the kernel mutex.
static Tcb* newTcb(const char* name, int priority, int options, size_t stackSize,
                   OsTaskEntry entry, const intptr_t args[10]) {
  Kernel& k = K();
  Tcb* t = new Tcb;
  // Each path that deletes a record has to return this slot with giveWakeSlot.
  t->wakeSlot = takeWakeSlot();
  t->id = k.nextId++;
  t->name = name ? name : "";
  t->priority = priority;
  t->options = options;
  t->stackSize = stackSize;
  t->entry = entry;
  if (args) std::copy(args, args + 10, t->args);
  k.tasks[t->id] = t;
  return t;
}

// Ends the calling task: delete hooks run in its thread while it still holds the token and its
// task variables, then the record goes and the token passes on.
static void taskExit(Tcb* t) {
  OsTaskDesc d;
  std::vector<OsTaskDeleteHook> hooks;
  {
    std::lock_guard<KernelMutex> g(K().m);
    t->exiting = true;
    d = describe(t);
    // With the list copied, the hooks run without the kernel mutex, and one that adds or removes
    // hooks does not disturb the loop below.
    hooks = deleteHooks();
  }
  for (OsTaskDeleteHook hook : hooks) {
    // A throwing hook is reported and the remaining ones still run; the exit must go on to release
    // the token.
    try {
      hook(d);
    } catch (...) {
      std::fprintf(stderr, "task '%s': delete hook failed\n", t->name.c_str());
    }
  }
  std::unique_lock<KernelMutex> lock(K().m);
  Kernel& k = K();
  // The task may have been handed off while a hook blocked; it must hold the token to leave.
  if (k.running != t) {
    makeReady(t, true);
    dispatch();
    waitForToken(t, lock);
  }
  // Putting the saved values back is correct only while this task holds the token, since the
  // variables are memory shared with other tasks. Clearing the list leaves nothing for a later
  // switch to swap.
  for (auto it = t->vars.rbegin(); it != t->vars.rend(); ++it) *it->address = it->saved;
  t->vars.clear();
  t->run = Run::Dead;
  if (t->inReadySet) k.ready.erase(t);
  k.tasks.erase(t->id);
  wakeEndWaiters(t->id);
  k.running = nullptr;
  // An adopted thread lives on after this. With no record attached it can be adopted again, and
  // its AdoptionGuard finds nothing left to do.
  self() = nullptr;
  dispatch();
  giveWakeSlot(t->wakeSlot);
  lock.unlock();
  // Freeing outside the mutex works because the record has already left the registry and the ready
  // set.
  delete t;
}

static void* taskThread(void* arg) {
  Tcb* t = static_cast<Tcb*>(arg);
  self() = t;
  try {
    {
      std::unique_lock<KernelMutex> lock(K().m);
      waitForToken(t, lock);
      preemptCheck(lock);  // parks a task suspended before it ran
      // A task deleted between activation and its first turn unwinds here, skips its entry and
      // still goes through taskExit.
      throwIfDeleted(t);
    }
    t->entry(t->args[0], t->args[1], t->args[2], t->args[3], t->args[4], t->args[5], t->args[6],
             t->args[7], t->args[8], t->args[9]);
  } catch (const OsTaskExitUnwind&) {
  } catch (const std::exception& e) {
    // An exception ends this task alone; if it left the thread function, the whole process would
    // terminate.
    std::fprintf(stderr, "task '%s' ended by an uncaught exception: %s\n", t->name.c_str(),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "task '%s' ended by an uncaught exception\n", t->name.c_str());
  }
  // A normal return, a deletion and an uncaught exception all arrive here.
  taskExit(t);
  return nullptr;
}

// The host processor every task thread runs on, chosen once: the one the first task's creator
// runs on (or the first it may run on). The controller is a uniprocessor, so its tasks lose no
// parallelism by sharing one host processor, and a hand-over of the token between two task
// threads is then a switch on that processor: a thread woken on another, idle processor can take
// tens of microseconds to run (on virtual machines above all), and a LAN query hands the token
// over at least twice. Device-model threads and adopted host threads stay where the host puts
// them. False when the process may run on one processor only, or its set cannot be read.
static bool taskProcessor(cpu_set_t* set) {
  // The static initialiser runs once, so the later calls reuse the first answer, including -1 for
  // no pinning.
  static const int chosen = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return -1;
    const int current = sched_getcpu();
    // sched_getcpu can fail with -1, and the range has to be checked before the number indexes the
    // set. With processors 2 and 3 allowed, a creator on 3 selects 3; if the call fails, the loop
    // selects 2.
    if (current >= 0 && current < CPU_SETSIZE && CPU_ISSET(current, &allowed)) return current;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) return cpu;
    }
    return -1;
  }();
  if (chosen < 0) return false;
  CPU_ZERO(set);
  CPU_SET(chosen, set);
  return true;
}

static bool startThread(Tcb* t) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A request of 0 is raised to OS_MIN_HOST_STACK for the host thread, while the record keeps the
  // requested size for listings.
  size_t stack = std::max<size_t>(t->stackSize, OS_MIN_HOST_STACK);
  pthread_attr_setstacksize(&attr, stack);
  cpu_set_t processor;
  if (taskProcessor(&processor)) pthread_attr_setaffinity_np(&attr, sizeof processor, &processor);
  // Nobody joins these threads; the end of a task is observed through osTaskWaitEnd instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // The new thread may start at once, but it stops at the kernel mutex, which osTaskActivate still
  // holds, and then waits for the token.
  int rc = pthread_create(&thread, &attr, taskThread, t);
  pthread_attr_destroy(&attr);
  return rc == 0;
}

// Thread-exit clean-up of an adopted thread that never disowned itself.
struct AdoptionGuard {
  // Does nothing on a thread that has already disowned itself, because self() is then null.
  ~AdoptionGuard() {
    if (self() && self()->adopted) osTaskDisown();
  }
};

static void armAdoptionGuard() {
  // Built the first time each thread passes here, which registers its destructor for that thread's
  // exit. Repeated calls have no further effect.
  thread_local AdoptionGuard guard;
  (void)guard;
}

// Gives the caller's record, creating one for a plain host thread, and null in an interrupt
// handler. A newly adopted thread returns only once it holds the token; the lock is passed along
// for that wait.
Tcb* selfOrAdopt(std::unique_lock<KernelMutex>& lock) {
  Tcb* t = self();
  if (t || inIsr()) return t;
  Kernel& k = K();
  t = newTcb("", OS_ADOPT_PRIORITY, 0, 0, nullptr, nullptr);
  // The name needs the id, which newTcb has just assigned: id 7 becomes tAdopt7.
  t->name = "tAdopt" + std::to_string(t->id);
  t->adopted = true;
  self() = t;
  armAdoptionGuard();
  makeReady(t);
  dispatch();
  waitForToken(t, lock);
  (void)k;
  return t;
}

}  // namespace oskernel

using namespace oskernel;

// ---- errno ----------------------------------------------------------------------------------

int osErrnoGet() {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = self();
  // Each task has its own error number; a thread without a record uses a separate per-thread one.
  return t ? t->errnoValue : threadErrno();
}

void osErrnoSet(int err) {
  std::lock_guard<KernelMutex> g(K().m);
  setErrno(err);
}

std::string osStrError(int err) {
  switch (err) {
    case OS_E_NONE: return "OK";
    case OS_E_TIMEOUT: return "S_objLib_OBJ_TIMEOUT";
    case OS_E_UNAVAILABLE: return "S_objLib_OBJ_UNAVAILABLE";
    case OS_E_DELETED: return "S_objLib_OBJ_DELETED";
    case OS_E_ID_ERROR: return "S_objLib_OBJ_ID_ERROR";
    case OS_E_NOT_OWNER: return "S_semLib_NOT_OWNER";
    case OS_E_INVALID_OPTION: return "S_objLib_INVALID_OPTION";
    case OS_E_INVALID_LENGTH: return "S_msgQLib_INVALID_MSG_LENGTH";
    case OS_E_NO_MEMORY: return "S_memLib_NOT_ENOUGH_MEMORY";
    case OS_E_ILLEGAL_PRIORITY: return "S_taskLib_ILLEGAL_PRIORITY";
    case OS_E_NOT_SUSPENDED: return "S_taskLib_NOT_SUSPENDED";
    case OS_E_VAR_NOT_FOUND: return "S_taskLib_TASK_VAR_NOT_FOUND";
    case OS_E_NO_SUCH_FILE: return "S_ioLib_NO_SUCH_FILE";
    case OS_E_IO: return "S_ioLib_IO_ERROR";
    case OS_E_INVALID_CONTEXT: return "S_intLib_NOT_ISR_CALLABLE";
    default: break;
  }
  // Small positive values that match no kernel code are read as host errno values. Others are
  // printed in hex, so -1 gives "errno = 0xffffffff".
  if (err > 0 && err < 4096) return std::strerror(err);
  char text[32];
  std::snprintf(text, sizeof text, "errno = %#x", static_cast<unsigned>(err));
  return text;
}

// ---- creation ------------------------------------------------------------------------------

// The task, or nullptr with errno OS_E_ID_ERROR.
static Tcb* findTaskOrFail(OsTaskId id) {
  Tcb* t = findTask(id);
  if (!t) setErrno(OS_E_ID_ERROR);
  return t;
}

// Lower numbers are more urgent, as the comparison in osTaskDelay shows.
static bool priorityValid(int priority) { return priority >= 0 && priority <= 255; }

OsTaskId osTaskInit(void* tcbMemory, const char* name, int priority, int options,
                    void* stackBase, size_t stackSize, OsTaskEntry entry, intptr_t a1,
                    intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7,
                    intptr_t a8, intptr_t a9, intptr_t a10) {
  std::lock_guard<KernelMutex> g(K().m);
  if (!priorityValid(priority) || !entry) {
    // When both the priority and the entry are bad, the priority error is the one reported.
    setErrno(priorityValid(priority) ? OS_E_INVALID_OPTION : OS_E_ILLEGAL_PRIORITY);
    return OS_ERROR;
  }
  const intptr_t args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
  Tcb* t = newTcb(name, priority, options, stackSize, entry, args);
  // Both addresses are only recorded for queries: the record comes from the heap and the thread
  // runs on a stack from the host.
  t->tcbMemory = tcbMemory;
  t->stackBase = stackBase;
  return t->id;
}

int osTaskActivate(OsTaskId id) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = id ? findTask(id) : nullptr;
  // A task that is past the Installed state is refused just like an unknown id, so one record
  // cannot get two threads.
  if (!t || t->run != Run::Installed) {
    setErrno(OS_E_ID_ERROR);
    return OS_ERROR;
  }
  // On failure the record stays registered and Installed, so the caller can try again or, as
  // osTaskSpawn does, remove it.
  if (!startThread(t)) {
    setErrno(OS_E_NO_MEMORY);
    return OS_ERROR;
  }
  // The thread has to exist first, or the token could go to a task with nothing to run it.
  makeReady(t);
  preemptCheck(lock);
  return OS_OK;
}

OsTaskId osTaskSpawn(const char* name, int priority, int options, size_t stackSize,
                     OsTaskEntry entry, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                     intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9,
                     intptr_t a10) {
  OsTaskId id = osTaskInit(nullptr, name, priority, options, nullptr, stackSize, entry, a1, a2,
                           a3, a4, a5, a6, a7, a8, a9, a10);
  if (id == OS_ERROR) return OS_ERROR;
  if (osTaskActivate(id) != OS_OK) {
    std::lock_guard<KernelMutex> g(K().m);
    // The mutex was free between the two calls, so the record is looked up again by id before it
    // is freed.
    Tcb* t = findTask(id);
    if (t) {
      K().tasks.erase(id);
      giveWakeSlot(t->wakeSlot);
      delete t;
    }
    return OS_ERROR;
  }
  // A more urgent task may already have run and ended by now, in which case this id names no task.
  return id;
}

OsTaskId osTaskAdopt(const char* name, int priority) {
  std::unique_lock<KernelMutex> lock(K().m);
  // A thread that already is a task keeps its name and priority; both arguments are ignored.
  if (self()) return self()->id;
  if (inIsr()) {
    setErrno(OS_E_INVALID_CONTEXT);
    return OS_ERROR;
  }
  Tcb* t = selfOrAdopt(lock);
  if (name && *name) t->name = name;
  // The thread joins at OS_ADOPT_PRIORITY and changes here. It is running and so not in the ready
  // set, which needs no reordering. An invalid priority is passed over without an error.
  if (priorityValid(priority) && priority != t->priority) {
    t->priority = priority;
    preemptCheck(lock);
  }
  armAdoptionGuard();
  return t->id;
}

void osTaskDisown() {
  Tcb* t = self();
  if (!t || !t->adopted) return;
  {
    // The inner scope releases the mutex before taskExit, which takes it itself.
    std::unique_lock<KernelMutex> lock(K().m);
    if (K().running != t) {  // e.g. after a blocking host call that did not come back yet
      makeReady(t, true);
      dispatch();
      waitForToken(t, lock);
    }
  }
  taskExit(t);
}

// ---- queries --------------------------------------------------------------------------------

OsTaskId osTaskIdSelf() {
  Tcb* t = self();
  // Reads only the calling thread's own pointer, so no lock is needed; 0 means the caller is not a
  // task.
  return t ? t->id : 0;
}

bool osTaskIdVerify(OsTaskId id) {
  std::lock_guard<KernelMutex> g(K().m);
  return id != 0 && findTask(id) != nullptr;
}

std::string osTaskName(OsTaskId id) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTask(id);
  // An unknown id gives an empty string and leaves errno alone, unlike the calls that use
  // findTaskOrFail.
  return t ? t->name : std::string();
}

// When names repeat, the first match in registry order wins; a null name matches nothing.
OsTaskId osTaskNameToId(const char* name) {
  std::lock_guard<KernelMutex> g(K().m);
  for (auto& [id, t] : K().tasks)
    if (t->run != Run::Dead && name && t->name == name) return id;
  setErrno(OS_E_ID_ERROR);
  return OS_ERROR;
}

int osTaskNameSet(OsTaskId id, const char* name) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  if (name == nullptr) {
    setErrno(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  t->name = name;
  return OS_OK;
}

int osTaskPriorityGet(OsTaskId id, int* priority) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  if (priority) *priority = t->priority;
  return OS_OK;
}

int osTaskPrioritySet(OsTaskId id, int priority) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  if (!priorityValid(priority)) {
    setErrno(OS_E_ILLEGAL_PRIORITY);
    return OS_ERROR;
  }
  Kernel& k = K();
  bool wasReady = t->inReadySet;
  // The ready set is ordered by priority, so the task has to leave it before the key changes and
  // come back afterwards. Changing it in place would leave the set out of order and later erases
  // could miss the task.
  if (wasReady) k.ready.erase(t);
  t->priority = priority;
  if (wasReady) k.ready.insert(t);
  // A task in a priority queue moves to its new place; in a first-come queue it keeps its turn.
  if (t->waitingOn && t->waitingOn->byPriority) {
    t->waitingOn->remove(t);
    t->waitingOn->insert(t);
  }
  preemptCheck(lock);
  return OS_OK;
}

int osTaskInfoGet(OsTaskId id, OsTaskDesc* desc) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  if (desc) *desc = describe(t);
  return OS_OK;
}

std::vector<OsTaskDesc> osTaskList() {
  std::lock_guard<KernelMutex> g(K().m);
  std::vector<OsTaskDesc> list;
  for (auto& [id, t] : K().tasks)
    if (t->run != Run::Dead) list.push_back(describe(t));
  return list;
}

int osTaskCount() {
  std::lock_guard<KernelMutex> g(K().m);
  int n = 0;
  // Tasks not yet activated, suspended tasks and adopted threads count too, matching what
  // osTaskList returns.
  for (auto& [id, t] : K().tasks)
    if (t->run != Run::Dead) ++n;
  return n;
}

// ---- scheduling -----------------------------------------------------------------------------

int osTaskDelay(int ticks) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = selfOrAdopt(lock);
  if (!t || inSwitchHook()) {
    setErrno(OS_E_INVALID_CONTEXT);
    return OS_ERROR;
  }
  Kernel& k = K();
  if (ticks <= 0) {
    // A delay of zero or less is a yield among equals: a caller at priority 100 gives way to a
    // ready task at 100 or below, but not to one at 101. A task holding the task lock does not
    // yield.
    if (t->lockCount == 0 && !k.ready.empty() && (*k.ready.begin())->priority <= t->priority)
      yieldToken(lock);
    else
      preemptCheck(lock);
    return OS_OK;
  }
  block(lock, nullptr, ticks);
  // A wait that runs out is the normal end of a delay, so the error number it may leave is
  // cleared.
  t->errnoValue = 0;
  return OS_OK;
}

int osTaskSuspend(OsTaskId id) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  Kernel& k = K();
  // Suspension is a flag beside the run state, so a blocked task stays in its queue and its wait
  // goes on.
  t->suspended = true;
  if (t->inReadySet) {
    // Out of the ready set, the task cannot be picked when the token is next passed on.
    k.ready.erase(t);
    t->inReadySet = false;
  }
  if (t == self()) {
    preemptCheck(lock);  // parks here until resumed
    // The task may have been deleted while parked, and then unwinds here instead of returning.
    throwIfDeleted(t);
  }
  return OS_OK;
}

int osTaskResume(OsTaskId id) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  if (!t->suspended) return OS_OK;
  // Suspensions do not nest: one resume undoes any number of them.
  t->suspended = false;
  // Only a task that is ready but was taken off the ready set needs putting back; a blocked one is
  // queued when its wait ends.
  if (t->run == Run::Ready && !t->inReadySet && K().running != t) makeReady(t);
  preemptCheck(lock);
  return OS_OK;
}

int osTaskDelete(OsTaskId id) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  Kernel& k = K();
  if (t == self()) {
    t->deletePending = true;
    lock.unlock();
    // Unwinds the caller's stack up to taskThread, running destructors on the way, so this call
    // does not return. The mutex is released first because taskExit takes it again.
    throw OsTaskExitUnwind{};
  }
  if (t->adopted) {  // a host thread's own code cannot be unwound from outside
    setErrno(OS_E_INVALID_CONTEXT);
    return OS_ERROR;
  }
  // A repeated delete succeeds without waking the task or running hooks a second time.
  if (t->deletePending) return OS_OK;
  t->deletePending = true;
  if (t->run == Run::Installed) {
    // Never ran: nothing to unwind. Hooks run here with the dying task's record.
    OsTaskDesc d = describe(t);
    std::vector<OsTaskDeleteHook> hooks = deleteHooks();
    t->exiting = true;
    // The hooks run in the deleting thread, without the mutex, so they may call kernel services.
    lock.unlock();
    for (OsTaskDeleteHook hook : hooks) hook(d);
    lock.lock();
    t->run = Run::Dead;
    k.tasks.erase(t->id);
    wakeEndWaiters(t->id);
    giveWakeSlot(t->wakeSlot);
    delete t;
    return OS_OK;
  }
  // A blocked task is woken with an error so that it can unwind in its own thread. This call may
  // return before that has happened; osTaskWaitEnd waits for the actual end.
  if (t->run == Run::Blocked) wake(t, OS_ERROR, OS_E_DELETED);
  else if (t->run == Run::Ready && !t->inReadySet && k.running != t) makeReady(t);
  preemptCheck(lock);
  return OS_OK;
}

bool osTaskDeletePending() {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = self();
  return t && t->deletePending;
}

int osTaskDeleteHookAdd(OsTaskDeleteHook hook) {
  std::lock_guard<KernelMutex> g(K().m);
  if (!hook) return OS_ERROR;
  // Duplicates are kept: a hook added twice runs twice, and each osTaskDeleteHookDelete removes
  // one registration.
  deleteHooks().push_back(hook);
  return OS_OK;
}

int osTaskDeleteHookDelete(OsTaskDeleteHook hook) {
  std::lock_guard<KernelMutex> g(K().m);
  auto& hooks = deleteHooks();
  auto it = std::find(hooks.begin(), hooks.end(), hook);
  if (it == hooks.end()) return OS_ERROR;
  hooks.erase(it);
  return OS_OK;
}

int osTaskLock() {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = self();
  if (!t) return OS_ERROR;
  ++t->lockCount;
  return OS_OK;
}

int osTaskUnlock() {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = self();
  if (!t || t->lockCount == 0) return OS_ERROR;
  // Locks nest, so only the outermost unlock makes up for preemption held back meanwhile: going
  // from 2 to 1 does nothing, from 1 to 0 checks.
  if (--t->lockCount == 0) preemptCheck(lock);
  return OS_OK;
}

void oskernel::wakeEndWaiters(OsTaskId id) {
  // Matches are gathered first because waking a task can change the queue being walked. The caller
  // holds the kernel mutex.
  std::vector<Tcb*> woken;
  for (Tcb* w : K().endWaiters.waiters)
    if (w->awaitedEnd == id) woken.push_back(w);
  for (Tcb* w : woken) wake(w, OS_OK, 0);
}

int osTaskWaitEnd(OsTaskId id, int ticks) {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = selfOrAdopt(lock);
  if (!t) {
    setErrno(OS_E_INVALID_CONTEXT);
    return OS_ERROR;
  }
  // A task waiting for its own end would block the very thread that has to finish.
  if (id == 0 || id == t->id) {
    setErrno(OS_E_ID_ERROR);
    return OS_ERROR;
  }
  // An id that names no task counts as ended, so a task that finished before this call is no
  // error.
  if (!findTask(id)) return OS_OK;
  // Has to be set before blocking, since wakeEndWaiters picks its tasks by this field.
  t->awaitedEnd = id;
  const int result = block(lock, &K().endWaiters, ticks);
  t->awaitedEnd = 0;
  return result;
}

bool osWaitAllTasksEnded(int ticks) {
  for (int waited = 0;; ++waited) {
    {
      std::lock_guard<KernelMutex> g(K().m);
      // The caller and adopted threads are left out, as neither has to end for the wait to
      // succeed.
      int others = 0;
      for (auto& [id, t] : K().tasks)
        if (t != self() && t->run != Run::Dead && !t->adopted) ++others;
      if (others == 0) return true;
    }
    // Checks come before delays: ticks of 3 allows four checks with three one-tick delays between
    // them, and 0 checks once.
    if (ticks != OS_WAIT_FOREVER && waited >= ticks) return false;
    osTaskDelay(1);
  }
}

// ---- task variables -------------------------------------------------------------------------

static TaskVar* findVar(Tcb* t, uintptr_t* variable) {
  for (TaskVar& v : t->vars)
    if (v.address == variable) return &v;
  return nullptr;
}

int osTaskVarAdd(OsTaskId id, uintptr_t* variable) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTask(id);
  if (!t || !variable) {
    setErrno(OS_E_ID_ERROR);
    return OS_ERROR;
  }
  // Adding a variable twice succeeds and keeps the value the task already has.
  if (findVar(t, variable)) return OS_OK;
  // The variable's present content serves both as the task's first value and as the one to put
  // back later.
  TaskVar v{variable, *variable, *variable};
  t->vars.push_back(v);
  return OS_OK;
}

int osTaskVarDelete(OsTaskId id, uintptr_t* variable) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTaskOrFail(id);
  if (!t) return OS_ERROR;
  auto it = std::find_if(t->vars.begin(), t->vars.end(),
                         [variable](const TaskVar& v) { return v.address == variable; });
  if (it == t->vars.end()) {
    setErrno(OS_E_VAR_NOT_FOUND);
    return OS_ERROR;
  }
  // While the task runs, the variable holds its private value, so the saved one must return.
  // Otherwise the memory already belongs to whoever runs now and is left alone.
  if (K().running == t) *variable = it->saved;
  t->vars.erase(it);
  return OS_OK;
}

int osTaskVarSet(OsTaskId id, uintptr_t* variable, uintptr_t value) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTask(id);
  TaskVar* v = t ? findVar(t, variable) : nullptr;
  if (!v) {
    setErrno(t ? OS_E_VAR_NOT_FOUND : OS_E_ID_ERROR);
    return OS_ERROR;
  }
  // The running task's value lives in the variable itself; for another task it waits in the record
  // until that task gets the token.
  if (K().running == t) *variable = value;
  else v->value = value;
  return OS_OK;
}

int osTaskVarGet(OsTaskId id, uintptr_t* variable, uintptr_t* value) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTask(id);
  TaskVar* v = t ? findVar(t, variable) : nullptr;
  if (!v) {
    setErrno(t ? OS_E_VAR_NOT_FOUND : OS_E_ID_ERROR);
    return OS_ERROR;
  }
  // A null value pointer turns the call into a presence check that still sets errno on failure.
  if (value) *value = K().running == t ? *variable : v->value;
  return OS_OK;
}

bool osTaskVarPresent(OsTaskId id, uintptr_t* variable) {
  std::lock_guard<KernelMutex> g(K().m);
  Tcb* t = findTask(id);
  return t && findVar(t, variable);
}
