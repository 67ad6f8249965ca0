// The controller's real-time kernel as the firmware sees it: tasks, the run token, the tick
// clock and delays, task variables, task hooks and the scheduler and interrupt locks.
//
// The simulated controller is a uniprocessor. Every task is a host thread, but a task runs only
// while it holds the run token. The token is handed over, by priority, at scheduling points:
// whenever the running task blocks (semaphore, message queue, delay, select or socket wait), and
// whenever a kernel call by the running task makes a more urgent task ready (a give, a send, a
// resume, a priority change, the end of a task lock). Code between two kernel calls therefore runs
// alone, exactly as on the target, and plain shared tables need no host lock.
//
// Interrupts are calls that device models make from their own threads (osIntDeliver): the calling
// thread waits until the running task reaches a scheduling point (or the processor is idle), runs
// the handler holding the token, and then the most urgent ready task runs.
//
// Priorities are the operating system's: 0 is the most urgent, 255 the least.
//
// Time: all time comes from here. The clock counts ticks (60 a second unless set). In real mode it
// follows the host's monotonic clock; in virtual mode (tests) it stands still while any task runs
// and jumps to the next deadline whenever every task is blocked, so long waits cost nothing.
//
// Calling contexts, said per call below:
//   task    - a task (spawned here, or a host thread adopted with osTaskAdopt);
//   device  - any other thread (device models, host threads of tests); such calls never block.
// A thread that is not a task and calls a blocking function is adopted on the spot as a task of
// priority OS_ADOPT_PRIORITY, so a test's main thread may simply call the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// ---- status and error numbers --------------------------------------------------------------

constexpr int OS_OK = 0;
constexpr int OS_ERROR = -1;

// Error numbers left in the calling task's errno by a failing kernel call (osErrnoGet).
enum OsErrno : int {
  OS_E_NONE = 0,
  OS_E_TIMEOUT = 0x3d0001,      // a wait ran out
  OS_E_UNAVAILABLE = 0x3d0002,  // no-wait request and the object was not available
  OS_E_DELETED = 0x3d0003,      // the object was deleted while the caller waited on it
  OS_E_ID_ERROR = 0x3d0004,     // no such object (never created, or deleted)
  OS_E_NOT_OWNER = 0x160001,    // a mutex given by a task that does not own it
  OS_E_INVALID_OPTION = 0x3d0005,
  OS_E_INVALID_LENGTH = 0x410001,  // message longer than the queue's message size
  OS_E_NO_MEMORY = 0x110001,
  OS_E_ILLEGAL_PRIORITY = 0x3d0006,
  OS_E_NOT_SUSPENDED = 0x3d0007,
  OS_E_VAR_NOT_FOUND = 0x3d0008,   // task variable not present on that task
  OS_E_NO_SUCH_FILE = 0x380001,    // file path that does not resolve or is refused
  OS_E_IO = 0x380002,
  OS_E_INVALID_CONTEXT = 0x3d0009, // a blocking call from a device thread or an interrupt handler
};

// The calling task's error number (device threads have one of their own as well).
int osErrnoGet();
void osErrnoSet(int err);
// A short text for an error number: the kernel's own numbers above, else the host C library text.
std::string osStrError(int err);

// ---- time -----------------------------------------------------------------------------------

constexpr int OS_WAIT_FOREVER = -1;
constexpr int OS_NO_WAIT = 0;

enum class OsClockMode { Real, Virtual };

// Chooses the clock before any task exists (the controller's start, a test's set-up). Resets the
// tick count to 0. Context: any, but only while no task other than the caller exists.
void osClockConfigure(OsClockMode mode, int ticksPerSecond = 60);
OsClockMode osClockMode();
int osClkRateGet();             // ticks per second; context: any
uint64_t osTickGet();           // ticks since the clock was configured; context: any
// Microseconds since the clock was configured, at the clock's finest grain (virtual mode: the
// tick count times the tick length plus the sub-tick offset set by osClockAdvanceUs). Any context.
uint64_t osMicrosecondsGet();
// Virtual mode: moves time forward at once (waking every wait that runs out). Context: any.
void osClockAdvance(uint64_t ticks);
void osClockAdvanceUs(uint64_t microseconds);
// A device model that works in real time on a task's behalf holds the virtual clock so that time
// does not jump while it works. Counted; context: any.
void osClockHold();
void osClockRelease();

// ---- device timers ----------------------------------------------------------------------------
// A device model's thread waits for a kernel time the way a task waits for its deadline: in
// virtual mode the time counts as a deadline, so when every task is blocked the clock jumps to it.
// When the time comes (or the timer is kicked) the clock is held for the model until the model's
// next wait or osDeviceTimerDone, so the work now due runs before time moves on again.
struct OsDeviceTimer;
// A new timer. Context: any.
OsDeviceTimer* osDeviceTimerCreate();
// Frees a timer (and any hold it has) once no thread waits on it or will. Context: any.
void osDeviceTimerDestroy(OsDeviceTimer* timer);
// Blocks the calling device thread until kernel time atUs (microseconds of osMicrosecondsGet;
// UINT64_MAX: no time, only a kick) or a kick. True when the time came, false for a kick. Any hold
// the timer had is released first. Context: device thread only; blocks that thread.
bool osDeviceTimerWait(OsDeviceTimer* timer, uint64_t atUs);
// Wakes the timer's thread now and holds the clock for it until its next wait. Context: any; never
// blocks.
void osDeviceTimerKick(OsDeviceTimer* timer);
// Releases the hold taken at expiry or kick (nothing when none). Context: any.
void osDeviceTimerDone(OsDeviceTimer* timer);
// True while the timer's thread waits in osDeviceTimerWait (tests, set-up). Context: any.
bool osDeviceTimerWaiting(OsDeviceTimer* timer);

// ---- waits on device state ----------------------------------------------------------------------
// Waits until ready(context) is true (a register that a device model drives shows a flag), giving
// up the processor meanwhile, as a task that waits for a device must: other tasks and interrupt
// handlers run while the device works. ready is tried at once, again each time a device model has
// settled (its thread waits again, or it gives back its hold of the clock), and once more when
// timeoutUs of board time have passed; in virtual mode that time is the task's deadline, so a
// device that never answers costs no host time. True when ready was seen true. ready runs in the
// caller's thread, holding the token, and must not block.
// Context: task. A caller that may not give the processor up (a device thread, an interrupt
// handler, a task holding the scheduler or interrupt lock) polls instead, still bounded by the
// board time.
bool osDeviceWait(bool (*ready)(void* context), void* context, uint64_t timeoutUs);
template <typename F>
bool osDeviceWaitFor(F&& ready, uint64_t timeoutUs) {
  using Ready = std::remove_reference_t<F>;
  return osDeviceWait([](void* c) -> bool { return (*static_cast<Ready*>(c))(); },
                      const_cast<void*>(static_cast<const void*>(&ready)), timeoutUs);
}

// ---- tasks ----------------------------------------------------------------------------------

using OsTaskId = int;  // 0 is never a task; in calls "0" means the calling task
using OsTaskEntry = void (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t, intptr_t, intptr_t);

constexpr int OS_ADOPT_PRIORITY = 100;
constexpr int OS_MIN_HOST_STACK = 1024 * 1024;  // what a host thread gets at least

enum class OsTaskState { Ready, Running, Delayed, Pending, Suspended, Installed, Dead };

struct OsTaskDesc {
  OsTaskId id = 0;
  std::string name;
  int priority = 0;
  int options = 0;
  size_t stackSize = 0;      // as requested by the creator
  void* stackBase = nullptr; // caller-supplied stack memory (osTaskInit), else nullptr
  void* tcbMemory = nullptr; // caller-supplied control block (osTaskInit), else nullptr
  OsTaskState state = OsTaskState::Ready;
  bool suspendedToo = false;  // Delayed or Pending and also suspended
  bool adopted = false;       // a host thread adopted as a task
  OsTaskEntry entry = nullptr;
  int errorNumber = 0;
};

// Creates and starts a task. Returns its id, or OS_ERROR (errno set). Context: task or device.
OsTaskId osTaskSpawn(const char* name, int priority, int options, size_t stackSize,
                     OsTaskEntry entry, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0,
                     intptr_t a4 = 0, intptr_t a5 = 0, intptr_t a6 = 0, intptr_t a7 = 0,
                     intptr_t a8 = 0, intptr_t a9 = 0, intptr_t a10 = 0);
// Creates a task in caller-supplied memory without starting it (the task is Installed). The
// control block and stack memory are only recorded: the host thread gets a stack of its own of at
// least OS_MIN_HOST_STACK, while the requested size is what listings report. Returns the id or
// OS_ERROR. Context: task or device.
OsTaskId osTaskInit(void* tcbMemory, const char* name, int priority, int options,
                    void* stackBase, size_t stackSize, OsTaskEntry entry, intptr_t a1 = 0,
                    intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0, intptr_t a5 = 0,
                    intptr_t a6 = 0, intptr_t a7 = 0, intptr_t a8 = 0, intptr_t a9 = 0,
                    intptr_t a10 = 0);
// Starts an Installed task. OS_OK or OS_ERROR. Context: task or device.
int osTaskActivate(OsTaskId id);

// Makes the calling host thread a task (name, priority), waiting for the run token before it
// returns. Returns the new id, or the existing id when the thread already is one. Context: any
// thread that is not already running an interrupt handler.
OsTaskId osTaskAdopt(const char* name, int priority);
// Gives up the calling thread's adoption: the task ends (delete hooks run) without ending the
// thread. Context: an adopted task.
void osTaskDisown();

OsTaskId osTaskIdSelf();          // 0 when the caller is not a task. Context: any.
bool osTaskIdVerify(OsTaskId id); // the task exists and is not dead. Context: any.
// Blocks the caller until the task has ended (its delete hooks have run), or ticks ran out
// (OS_WAIT_FOREVER: no limit). OS_OK at once when no such task lives; OS_ERROR with
// OS_E_TIMEOUT, or OS_E_ID_ERROR when a task waits for itself. The waiter wakes as the task
// ends, not at a poll. Context: task (a plain thread is adopted); blocks.
int osTaskWaitEnd(OsTaskId id, int ticks);
std::string osTaskName(OsTaskId id);  // "" for no such task; 0 = caller. Context: any.
OsTaskId osTaskNameToId(const char* name);  // first live task of that name, or OS_ERROR
// Renames a live task (0 = the caller); later messages and listings show the new name. OS_OK,
// or OS_ERROR for no such task or a null name. Context: any; never blocks.
int osTaskNameSet(OsTaskId id, const char* name);
int osTaskPriorityGet(OsTaskId id, int* priority);  // OS_OK / OS_ERROR. Context: any.
int osTaskPrioritySet(OsTaskId id, int priority);   // may hand the token over. Context: any.
int osTaskInfoGet(OsTaskId id, OsTaskDesc* desc);   // OS_OK / OS_ERROR. Context: any.
std::vector<OsTaskDesc> osTaskList();               // every live task, oldest first

// Delays the calling task by ticks; 0 only lets tasks of the same priority run. OS_OK, or
// OS_ERROR when called outside a task context that may block. Context: task.
int osTaskDelay(int ticks);
// Suspends a task: itself at once, another at that task's next scheduling point (or at once when
// it is not running). Context: task or device for another task; task for itself.
int osTaskSuspend(OsTaskId id);
int osTaskResume(OsTaskId id);
// Deletes a task. Another task is ended cooperatively: at its next blocking call (or at once when
// it is blocked now) it unwinds its stack and its delete hooks run. Deleting the calling task (id 0
// or its own id) does not return. OS_OK or OS_ERROR. Context: task or device.
int osTaskDelete(OsTaskId id);
// True once osTaskDelete was asked for the calling task. Context: task.
bool osTaskDeletePending();

// Hooks called with the dying task's description, in the dying task's thread, before its task
// variables are gone (so a hook can read them with osTaskVarGet). Context of the call: task.
using OsTaskDeleteHook = void (*)(const OsTaskDesc& dying);
int osTaskDeleteHookAdd(OsTaskDeleteHook hook);
int osTaskDeleteHookDelete(OsTaskDeleteHook hook);

// Task-switch hooks, called each time the processor passes from one task to another task (not
// when a task gets it back after an interrupt handler or after waiting while no other task ran).
//   oldTask: the task that held the processor last (it may have ended since: its id then no longer
//            verifies); 0 when no task has run before.
//   newTask: the task that now holds it.
// Context of the call: the thread of newTask, holding the run token, before that task resumes its
// own code; the kernel's lock is not held, so the hook may use the non-blocking queries
// (osTaskName, osTaskIdSelf, osTickGet ...). A hook may not block: a wait on a semaphore or a
// message queue and a delay made from it fail at once with OS_E_INVALID_CONTEXT, a blocking host
// call runs without giving the processor up, and a task the hook makes ready runs only at
// newTask's next scheduling point. Nor may it suspend or delete its own task. It should be short,
// since it runs at every switch. At most OS_MAX_SWITCH_HOOKS are installed; they run in the order
// added.
// Add: OS_OK, or OS_ERROR (OS_E_NO_MEMORY when the table is full, OS_E_INVALID_OPTION for a null
// hook or one already installed). Delete: OS_OK, or OS_ERROR when it was not installed.
// Context of add and delete: task or device; neither blocks.
constexpr int OS_MAX_SWITCH_HOOKS = 16;
using OsTaskSwitchHook = void (*)(OsTaskId oldTask, OsTaskId newTask);
int osTaskSwitchHookAdd(OsTaskSwitchHook hook);
int osTaskSwitchHookDelete(OsTaskSwitchHook hook);
// True while the calling thread runs a task-switch hook. Context: any.
bool osTaskSwitchHookContext();

// ---- task variables -------------------------------------------------------------------------
// A task variable is a pointer-sized global whose content is private to each task that added it:
// the kernel swaps the task's value in when the task gets the run token and out when it loses it.
// All calls: OS_OK or OS_ERROR (errno OS_E_ID_ERROR or OS_E_VAR_NOT_FOUND). Context: task or
// device; a variable may be added to and set on a task that has not been activated yet.
int osTaskVarAdd(OsTaskId id, uintptr_t* variable);
int osTaskVarDelete(OsTaskId id, uintptr_t* variable);
int osTaskVarSet(OsTaskId id, uintptr_t* variable, uintptr_t value);
int osTaskVarGet(OsTaskId id, uintptr_t* variable, uintptr_t* value);
bool osTaskVarPresent(OsTaskId id, uintptr_t* variable);

// ---- scheduler and interrupt locks ----------------------------------------------------------
// osTaskLock keeps the token with the caller at scheduling points that would otherwise hand it to
// a more urgent task (blocking still hands it over). Counted per task. Context: task.
int osTaskLock();
int osTaskUnlock();
// osIntLock defers interrupt delivery until the matching unlock. Returns the key of the previous
// level; osIntUnlock(key) restores it (nested locks give nested keys). Context: task or handler.
int osIntLock();
void osIntUnlock(int key);
int osIntLockLevel();  // 0 when interrupts are enabled

// ---- interrupts -----------------------------------------------------------------------------
using OsIsr = void (*)(intptr_t arg);
constexpr int OS_NUM_VECTORS = 256;
// Connects a handler to a vector. OS_OK or OS_ERROR (bad vector). Context: any.
int osIntConnect(int vector, OsIsr isr, intptr_t arg);
// Runs the handler connected to the vector as an interrupt: waits for the run token (deferred
// while interrupts are locked), runs the handler holding it, then lets the most urgent task run.
// Returns OS_ERROR when nothing is connected. Context: device thread only.
int osIntDeliver(int vector);
bool osIntContext();  // true inside an interrupt handler. Context: any.
int osIntPending();   // interrupts waiting for delivery. Context: any.

// ---- blocking host calls --------------------------------------------------------------------
// Runs a blocking host call (select, accept, recv ...) from a task: the token is released for the
// duration, and taken back before returning. Context: task (from a device thread it simply runs).
template <typename F>
auto osBlockingCall(F&& call) -> decltype(call());
void osBlockingEnter();
void osBlockingLeave();

template <typename F>
auto osBlockingCall(F&& call) -> decltype(call()) {
  struct Guard {
    Guard() { osBlockingEnter(); }
    ~Guard() { osBlockingLeave(); }
  } guard;
  return call();
}

// ---- exception and reboot hooks ------------------------------------------------------------

struct OsExcInfo {
  int vector = 0;         // the exception vector (e.g. 0x300 data access, 0x700 program)
  uintptr_t pc = 0;       // faulting instruction address as the board would report it
  uintptr_t address = 0;  // faulting data address
  std::string text;       // what happened, in words
};
using OsExcHook = void (*)(OsTaskId task, const OsExcInfo& info);
int osExcHookAdd(OsExcHook hook);
// Reports a fault of the calling task: every exception hook runs in the calling task's thread,
// then the task is suspended for good (it never returns). The platform's way to inject a fault.
[[noreturn]] void osExcRaise(const OsExcInfo& info);

using OsRebootHook = void (*)(int startType);
int osRebootHookAdd(OsRebootHook hook);
// Runs every reboot hook, then the controller's reboot action (set by the controller executable;
// by default the process exits with status 0). Context: task.
void osReboot(int startType);
void osRebootActionSet(void (*action)(int startType));

// ---- event logger ---------------------------------------------------------------------------
// User events of the system's event logger: ignored unless a sink is installed. Context: any.
using OsEventSink = void (*)(int eventId, const void* data, size_t length);
void osEventSinkSet(OsEventSink sink);
void osEventUser(int eventId, const void* data, size_t length);

// ---- whole-kernel control (controller start-up, tests) --------------------------------------
// Number of tasks that are alive (adopted ones included).
int osTaskCount();
// Blocks the calling task until every task but itself has ended or the given ticks ran out.
// Returns true when they all ended. Context: task.
bool osWaitAllTasksEnded(int ticks);

// The exception with which a deleted task's stack unwinds from inside a kernel call. Firmware
// code never catches it; a catch-all in firmware code must rethrow it.
struct OsTaskExitUnwind {};
