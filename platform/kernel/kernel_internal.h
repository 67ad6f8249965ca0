// What the kernel's own files share: the task record, wait queues, the run token and the clock.
// Not for use outside platform/kernel.
#pragma once

#include <climits>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <semaphore>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"

namespace oskernel {

struct WaitQueue;

// Where a task's thread sleeps while it waits for the run token or for a wake-up: a semaphore of
// the kernel's pool, which outlives the task. A release without a sleeper leaves a permit, and the
// next sleep then returns at once: every sleeper checks its state again, so that is harmless.
using WakeSlot = std::counting_semaphore<INT_MAX>;

// The kernel's lock. A task is woken (its slot released) as the lock is released rather than while
// it is held: a thread woken under the lock would only wake to wait for the lock again, and every
// hand-over of the processor would cost the host two thread switches instead of one.
class KernelMutex {
 public:
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock();
  // Releases slot once the lock is released. The slot outlives its task, so a wake-up delivered
  // after the task has gone is at worst a spurious one for the slot's next user.
  void wakeAfterUnlock(WakeSlot* slot);

 private:
  static constexpr int kDeferred = 8;
  std::mutex m_;
  WakeSlot* deferred_[kDeferred] = {};
  int count_ = 0;
};

struct TaskVar {
  uintptr_t* address;
  uintptr_t value;  // the task's own value while it is switched out
  uintptr_t saved;  // the global's value to restore while the task is switched in
};

enum class Run { Installed, Ready, Running, Blocked, BlockedIo, Dead };

struct Tcb {
  OsTaskId id = 0;
  std::string name;
  int priority = 0;
  int options = 0;
  size_t stackSize = 0;
  void* stackBase = nullptr;
  void* tcbMemory = nullptr;
  OsTaskEntry entry = nullptr;
  intptr_t args[10] = {};
  bool adopted = false;

  Run run = Run::Installed;
  bool suspended = false;
  bool deletePending = false;
  bool exiting = false;  // delete hooks are running: blocking calls no longer unwind
  bool inReadySet = false;
  int64_t readySeq = 0;

  WaitQueue* waitingOn = nullptr;
  OsTaskId awaitedEnd = 0;  // the task whose end this one waits for (osTaskWaitEnd)
  uint64_t deadline = UINT64_MAX;  // tick at which the current wait runs out
  int wakeResult = OS_OK;
  int wakeErrno = 0;

  WakeSlot* wakeSlot = nullptr;  // see KernelMutex
  int lockCount = 0;     // osTaskLock depth
  int intLockDepth = 0;  // osIntLock depth while this task runs
  int errnoValue = 0;
  std::vector<TaskVar> vars;
  OsTaskId switchedFrom = 0;  // the task that held the token before this one
  bool switchPending = false; // the switch hooks have yet to run for this task's turn
};

// Tasks waiting on an object, first come first served or by priority.
struct WaitQueue {
  bool byPriority = false;
  std::deque<Tcb*> waiters;
  void insert(Tcb* t);
  void remove(Tcb* t);
  Tcb* popFirst();
};

struct IsrRequest {
  std::condition_variable_any cv;
  bool granted = false;
};

struct ReadyOrder {
  bool operator()(const Tcb* a, const Tcb* b) const {
    if (a->priority != b->priority) return a->priority < b->priority;
    return a->readySeq < b->readySeq;
  }
};

struct Kernel {
  KernelMutex m;
  std::deque<WakeSlot> wakeSlots;  // never shrinks: slots outlive their tasks
  std::vector<WakeSlot*> freeWakeSlots;
  std::map<OsTaskId, Tcb*> tasks;
  OsTaskId nextId = 0x1000;
  std::set<Tcb*, ReadyOrder> ready;
  int64_t tailSeq = 0;
  int64_t headSeq = 0;
  Tcb* running = nullptr;        // holder of the run token, or nullptr
  bool isrRunning = false;       // an interrupt handler holds the token
  std::deque<IsrRequest*> isrQueue;
  OsTaskId lastRun = 0;          // the task that held the token last
  OsTaskSwitchHook switchHooks[OS_MAX_SWITCH_HOOKS] = {};
  int switchHookCount = 0;

  // clock
  OsClockMode mode = OsClockMode::Real;
  int rate = 60;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint64_t virtualUs = 0;
  int clockHolds = 0;
  // Copies of the mode, the virtual time and the real clock's start, written with them under the
  // lock and read without it: a device model reads the clock on every register access.
  std::atomic<OsClockMode> modeSeen{OsClockMode::Real};
  std::atomic<uint64_t> virtualUsSeen{0};
  std::atomic<int64_t> startNsSeen{
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()};

  WaitQueue endWaiters;  // tasks in osTaskWaitEnd, whatever task each awaits
  WaitQueue deviceWaiters;  // tasks in osDeviceWait, woken whenever a device model settles
  std::atomic<uint64_t> deviceSettles{0};  // how often a device model has settled
  std::set<OsDeviceTimer*> deviceTimers;  // timers whose thread waits now
};

Kernel& K();
Tcb*& self();                       // the calling thread's task record, or nullptr
bool& inIsr();                      // the calling thread runs an interrupt handler
bool& inSwitchHook();               // the calling thread runs a task-switch hook

uint64_t tickNowLocked();           // m held
std::chrono::steady_clock::time_point realTimeOfTick(uint64_t tick);

// All below are called with K().m held.
Tcb* findTask(OsTaskId id);         // 0 = the caller; nullptr when none or dead
void makeReady(Tcb* t, bool atHead = false);
void dispatch();                    // hands the token on when nobody holds it
void waitForToken(Tcb* t, std::unique_lock<KernelMutex>& lock);
// Gives up the token at a scheduling point of the running task when a more urgent task, or an
// interrupt, is waiting; comes back once it is this task's turn again. Never throws.
void preemptCheck(std::unique_lock<KernelMutex>& lock);
// Unwinds a task whose deletion was asked for (not while its stack already unwinds).
void throwIfDeleted(Tcb* t);
// Lets every ready task of the caller's priority run first (a zero-tick delay).
void yieldToken(std::unique_lock<KernelMutex>& lock);
// Blocks the running task on a queue (or nullptr for a plain delay) until woken or timed out.
// Returns wakeResult (errno set on error). May throw OsTaskExitUnwind.
int block(std::unique_lock<KernelMutex>& lock, WaitQueue* queue, int timeout);
// A wake slot for a new task, and its return when the task is gone (both with the lock held).
WakeSlot* takeWakeSlot();
void giveWakeSlot(WakeSlot* slot);
// Sleeps on the caller's slot with the lock released, until woken or (deadline given) the time
// passes; returns with the lock held again. Callers check their state again after it.
void sleepOnSlot(Tcb* t, std::unique_lock<KernelMutex>& lock);
bool sleepOnSlotUntil(Tcb* t, std::unique_lock<KernelMutex>& lock,
                      std::chrono::steady_clock::time_point deadline);  // false: timed out
// Wakes a blocked task with a result.
void wake(Tcb* t, int result, int err);
// Wakes the tasks waiting for the end of task id (it has just ended).
void wakeEndWaiters(OsTaskId id);
// Adopts the calling thread when it is neither a task nor an interrupt handler. Returns the task or
// nullptr (interrupt handler).
Tcb* selfOrAdopt(std::unique_lock<KernelMutex>& lock);
void setErrno(int err);             // on the caller (task or thread)
int& threadErrno();                 // the errno of a thread that is not a task

}  // namespace oskernel
