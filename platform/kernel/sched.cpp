// The run token and the clock: who runs next, blocking and waking, time-outs, and the virtual
// clock that jumps to the next deadline when every task is blocked.
//
// All kernel state is guarded by one host mutex (K().m); the run token is the `running` field.
// A thread that does not hold the token sleeps on its own wake slot until dispatch() names it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "platform/kernel/kernel_internal.h"

struct OsDeviceTimer {
  std::condition_variable_any cv;
  uint64_t deadlineUs = UINT64_MAX;
  bool fired = false;
  bool kicked = false;
  bool holding = false;
};

namespace oskernel {

void KernelMutex::unlock() {
  WakeSlot* wake[kDeferred];
  const int n = count_;
  std::copy(deferred_, deferred_ + n, wake);
  count_ = 0;
  m_.unlock();
  for (int i = 0; i < n; ++i) wake[i]->release();
}

void KernelMutex::wakeAfterUnlock(WakeSlot* slot) {
  for (int i = 0; i < count_; ++i) {
    if (deferred_[i] == slot) return;
  }
  if (count_ == kDeferred) {
    slot->release();  // rare: more wake-ups in one section than the list holds
    return;
  }
  deferred_[count_++] = slot;
}

WakeSlot* takeWakeSlot() {
  Kernel& k = K();
  if (k.freeWakeSlots.empty()) return &k.wakeSlots.emplace_back(0);
  WakeSlot* slot = k.freeWakeSlots.back();
  k.freeWakeSlots.pop_back();
  return slot;
}

void giveWakeSlot(WakeSlot* slot) {
  if (slot != nullptr) K().freeWakeSlots.push_back(slot);
}

void sleepOnSlot(Tcb* t, std::unique_lock<KernelMutex>& lock) {
  WakeSlot* slot = t->wakeSlot;
  lock.unlock();
  slot->acquire();
  lock.lock();
}

bool sleepOnSlotUntil(Tcb* t, std::unique_lock<KernelMutex>& lock,
                      std::chrono::steady_clock::time_point deadline) {
  WakeSlot* slot = t->wakeSlot;
  lock.unlock();
  const bool woken = slot->try_acquire_until(deadline);
  lock.lock();
  return woken;
}

Kernel& K() {
  static Kernel* kernel = new Kernel;  // never destroyed: detached task threads may outlive main
  return *kernel;
}

Tcb*& self() {
  thread_local Tcb* me = nullptr;
  return me;
}

bool& inIsr() {
  thread_local bool flag = false;
  return flag;
}

bool& inSwitchHook() {
  thread_local bool flag = false;
  return flag;
}

// ---- clock ----------------------------------------------------------------------------------

static uint64_t microsNowLocked() {
  Kernel& k = K();
  if (k.mode == OsClockMode::Virtual) return k.virtualUs;
  auto d = std::chrono::steady_clock::now() - k.start;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

uint64_t tickNowLocked() {
  Kernel& k = K();
  if (k.mode == OsClockMode::Virtual) return k.virtualUs * static_cast<uint64_t>(k.rate) / 1000000u;
  auto d = std::chrono::steady_clock::now() - k.start;
  auto ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  return ns / 1000000000u * static_cast<uint64_t>(k.rate) +
         ns % 1000000000u * static_cast<uint64_t>(k.rate) / 1000000000u;
}

std::chrono::steady_clock::time_point realTimeOfTick(uint64_t tick) {
  Kernel& k = K();
  // The first nanosecond at which tickNowLocked() reaches `tick` (rounded up).
  uint64_t rate = static_cast<uint64_t>(k.rate);
  uint64_t ns = tick / rate * 1000000000u + (tick % rate * 1000000000u + rate - 1) / rate;
  return k.start + std::chrono::nanoseconds(ns);
}

// Moves virtual time to `us` and wakes every wait that ran out by then.
static void expireUntilLocked() {
  Kernel& k = K();
  uint64_t now = tickNowLocked();
  std::vector<Tcb*> due;
  for (auto& [id, t] : k.tasks)
    if (t->run == Run::Blocked && t->deadline <= now) due.push_back(t);
  for (Tcb* t : due) wake(t, OS_ERROR, OS_E_TIMEOUT);
  // Device timers fire on the microsecond and hold the clock for their model.
  for (OsDeviceTimer* d : k.deviceTimers) {
    if (d->fired || d->deadlineUs > k.virtualUs) continue;
    d->fired = true;
    if (!d->holding) {
      d->holding = true;
      ++k.clockHolds;
    }
    d->cv.notify_one();
  }
}

static bool advanceVirtualToNextDeadline() {
  Kernel& k = K();
  uint64_t next = UINT64_MAX;
  for (auto& [id, t] : k.tasks)
    if (t->run == Run::Blocked && t->deadline != UINT64_MAX) next = std::min(next, t->deadline);
  uint64_t rate = static_cast<uint64_t>(k.rate);
  uint64_t us = next == UINT64_MAX
                    ? UINT64_MAX
                    : next / rate * 1000000u + (next % rate * 1000000u + rate - 1) / rate;
  for (OsDeviceTimer* d : k.deviceTimers)
    if (!d->fired) us = std::min(us, d->deadlineUs);
  if (us == UINT64_MAX) return false;
  k.virtualUs = std::max(k.virtualUs, us);
  k.virtualUsSeen.store(k.virtualUs, std::memory_order_release);
  expireUntilLocked();
  return true;
}

// ---- token hand-over -----------------------------------------------------------------------

Tcb* findTask(OsTaskId id) {
  Kernel& k = K();
  if (id == 0) {
    Tcb* me = self();
    return (me && me->run != Run::Dead) ? me : nullptr;
  }
  auto it = k.tasks.find(id);
  if (it == k.tasks.end() || it->second->run == Run::Dead) return nullptr;
  return it->second;
}

void makeReady(Tcb* t, bool atHead) {
  Kernel& k = K();
  t->run = Run::Ready;
  t->waitingOn = nullptr;
  t->deadline = UINT64_MAX;
  if (t->suspended && !t->deletePending) return;  // resumed later
  if (t->inReadySet) k.ready.erase(t);
  t->readySeq = atHead ? --k.headSeq : ++k.tailSeq;
  k.ready.insert(t);
  t->inReadySet = true;
}

static void swapIn(Tcb* t) {
  for (TaskVar& v : t->vars) {
    v.saved = *v.address;
    *v.address = v.value;
  }
}

static void swapOut(Tcb* t) {
  for (auto it = t->vars.rbegin(); it != t->vars.rend(); ++it) {
    it->value = *it->address;
    *it->address = it->saved;
  }
}

void dispatch() {
  Kernel& k = K();
  for (;;) {
    if (k.running || k.isrRunning) return;
    if (!k.isrQueue.empty()) {
      IsrRequest* r = k.isrQueue.front();
      k.isrQueue.pop_front();
      k.isrRunning = true;
      r->granted = true;
      r->cv.notify_one();
      return;
    }
    if (!k.ready.empty()) {
      Tcb* t = *k.ready.begin();
      k.ready.erase(k.ready.begin());
      t->inReadySet = false;
      t->run = Run::Running;
      k.running = t;
      if (k.lastRun != t->id) {
        t->switchedFrom = k.lastRun;
        t->switchPending = k.switchHookCount > 0;
        k.lastRun = t->id;
      }
      swapIn(t);
      // A thread that dispatches itself is awake already; a release would only leave a permit
      // that turns its next sleep into one more round through the lock.
      if (t != self()) k.m.wakeAfterUnlock(t->wakeSlot);
      return;
    }
    // Idle: in virtual mode time jumps to the next deadline, unless a device model holds it.
    if (k.mode != OsClockMode::Virtual || k.clockHolds > 0) return;
    if (!advanceVirtualToNextDeadline()) return;
  }
}

static void releaseToken(Tcb* t) {
  Kernel& k = K();
  if (k.running == t) {
    swapOut(t);
    k.running = nullptr;
  }
  dispatch();
}

// Runs the task-switch hooks for the task that just got the token, in its own thread, with the
// kernel's lock released (a hook may use the kernel's queries) but the token held, so no other
// task runs meanwhile.
static void runSwitchHooks(Tcb* t, std::unique_lock<KernelMutex>& lock) {
  Kernel& k = K();
  t->switchPending = false;
  OsTaskSwitchHook hooks[OS_MAX_SWITCH_HOOKS];
  const int count = k.switchHookCount;
  std::copy(k.switchHooks, k.switchHooks + count, hooks);
  const OsTaskId from = t->switchedFrom;
  const OsTaskId to = t->id;
  if (count == 0 || inSwitchHook()) return;
  lock.unlock();
  inSwitchHook() = true;
  for (int i = 0; i < count; ++i) {
    try {
      hooks[i](from, to);
    } catch (...) {
      std::fprintf(stderr, "task-switch hook failed\n");
    }
  }
  inSwitchHook() = false;
  lock.lock();
}

void waitForToken(Tcb* t, std::unique_lock<KernelMutex>& lock) {
  Kernel& k = K();
  while (k.running != t) sleepOnSlot(t, lock);
  if (t->switchPending) runSwitchHooks(t, lock);
}

// A deleted task unwinds at its next blocking call, never from a give or a send (which may run
// in a destructor) and never while its stack already unwinds.
void throwIfDeleted(Tcb* t) {
  if (t->deletePending && !t->exiting && std::uncaught_exceptions() == 0) throw OsTaskExitUnwind{};
}

// A suspended running task parks here until resumed (or deleted).
static void parkIfSuspended(Tcb* t, std::unique_lock<KernelMutex>& lock) {
  while (t->suspended && !t->deletePending && !t->exiting) {
    t->run = Run::Ready;  // out of the ready set while suspended
    releaseToken(t);
    waitForToken(t, lock);
  }
}

void preemptCheck(std::unique_lock<KernelMutex>& lock) {
  Kernel& k = K();
  Tcb* t = self();
  if (!t || k.running != t) {
    if (!t) dispatch();
    return;
  }
  if (inSwitchHook()) return;  // a switch hook never hands the processor on
  parkIfSuspended(t, lock);
  if (t->lockCount > 0) return;
  bool isrWaiting = !k.isrQueue.empty() && t->intLockDepth == 0;
  bool moreUrgent = !k.ready.empty() && (*k.ready.begin())->priority < t->priority;
  if (!isrWaiting && !moreUrgent) return;
  makeReady(t, /*atHead=*/true);
  releaseToken(t);
  waitForToken(t, lock);
}

void yieldToken(std::unique_lock<KernelMutex>& lock) {
  Tcb* t = self();
  if (inSwitchHook()) return;
  makeReady(t);
  releaseToken(t);
  waitForToken(t, lock);
  throwIfDeleted(t);
  parkIfSuspended(t, lock);
  throwIfDeleted(t);
}

int block(std::unique_lock<KernelMutex>& lock, WaitQueue* queue, int timeout) {
  Kernel& k = K();
  Tcb* t = self();
  if (inSwitchHook()) {
    t->errnoValue = OS_E_INVALID_CONTEXT;
    return OS_ERROR;
  }
  throwIfDeleted(t);
  t->run = Run::Blocked;
  t->wakeResult = OS_OK;
  t->wakeErrno = 0;
  t->waitingOn = queue;
  t->deadline = timeout == OS_WAIT_FOREVER ? UINT64_MAX
                                           : tickNowLocked() + static_cast<uint64_t>(timeout);
  if (queue) queue->insert(t);
  releaseToken(t);
  while (t->run == Run::Blocked) {
    if (k.mode == OsClockMode::Real && t->deadline != UINT64_MAX) {
      if (!sleepOnSlotUntil(t, lock, realTimeOfTick(t->deadline)) &&
          t->run == Run::Blocked && tickNowLocked() >= t->deadline) {
        wake(t, OS_ERROR, OS_E_TIMEOUT);
        dispatch();
      }
    } else {
      sleepOnSlot(t, lock);
    }
  }
  waitForToken(t, lock);
  throwIfDeleted(t);
  parkIfSuspended(t, lock);
  throwIfDeleted(t);
  if (t->wakeResult != OS_OK) t->errnoValue = t->wakeErrno;
  return t->wakeResult;
}

// The woken task's thread sleeps on until dispatch() hands it the token: waking it now, while
// another task holds the token, would only have it look and sleep again, a host thread switch
// for nothing on every give and send. A timed wait that runs out meanwhile finds the task no
// longer blocked and goes on waiting for the token.
void wake(Tcb* t, int result, int err) {
  if (t->waitingOn) t->waitingOn->remove(t);
  t->wakeResult = result;
  t->wakeErrno = err;
  makeReady(t);
}

int& threadErrno() {
  thread_local int value = 0;
  return value;
}

void setErrno(int err) {
  Tcb* t = self();
  if (t) t->errnoValue = err;
  else threadErrno() = err;
}

// ---- wait queues ----------------------------------------------------------------------------

void WaitQueue::insert(Tcb* t) {
  if (!byPriority) {
    waiters.push_back(t);
    return;
  }
  auto pos = std::find_if(waiters.begin(), waiters.end(),
                          [t](const Tcb* w) { return w->priority > t->priority; });
  waiters.insert(pos, t);
}

void WaitQueue::remove(Tcb* t) {
  auto pos = std::find(waiters.begin(), waiters.end(), t);
  if (pos != waiters.end()) waiters.erase(pos);
}

Tcb* WaitQueue::popFirst() {
  if (waiters.empty()) return nullptr;
  Tcb* t = waiters.front();
  waiters.pop_front();
  t->waitingOn = nullptr;
  return t;
}

}  // namespace oskernel

using namespace oskernel;

// ---- public clock calls ---------------------------------------------------------------------

void osClockConfigure(OsClockMode mode, int ticksPerSecond) {
  std::lock_guard<KernelMutex> g(K().m);
  Kernel& k = K();
  k.mode = mode;
  k.rate = ticksPerSecond > 0 ? ticksPerSecond : 60;
  k.start = std::chrono::steady_clock::now();
  k.virtualUs = 0;
  k.startNsSeen.store(std::chrono::duration_cast<std::chrono::nanoseconds>(k.start.time_since_epoch()).count(),
                      std::memory_order_release);
  k.virtualUsSeen.store(0, std::memory_order_release);
  k.modeSeen.store(mode, std::memory_order_release);
}

OsClockMode osClockMode() { return K().modeSeen.load(std::memory_order_acquire); }

int osClkRateGet() {
  std::lock_guard<KernelMutex> g(K().m);
  return K().rate;
}

uint64_t osTickGet() {
  std::lock_guard<KernelMutex> g(K().m);
  return tickNowLocked();
}

uint64_t osMicrosecondsGet() {
  Kernel& k = K();
  if (k.modeSeen.load(std::memory_order_acquire) == OsClockMode::Virtual)
    return k.virtualUsSeen.load(std::memory_order_acquire);
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>((now - k.startNsSeen.load(std::memory_order_acquire)) / 1000);
}

void osClockAdvanceUs(uint64_t microseconds) {
  std::unique_lock<KernelMutex> lock(K().m);
  Kernel& k = K();
  if (k.mode != OsClockMode::Virtual) return;
  k.virtualUs += microseconds;
  k.virtualUsSeen.store(k.virtualUs, std::memory_order_release);
  expireUntilLocked();
  preemptCheck(lock);
}

void osClockAdvance(uint64_t ticks) {
  uint64_t rate;
  {
    std::lock_guard<KernelMutex> g(K().m);
    rate = static_cast<uint64_t>(K().rate);
  }
  // Advance to the start of the tick `ticks` later, so that tick counts move by exactly `ticks`.
  std::unique_lock<KernelMutex> lock(K().m);
  Kernel& k = K();
  if (k.mode != OsClockMode::Virtual) return;
  uint64_t target = tickNowLocked() + ticks;
  uint64_t us = target / rate * 1000000u + (target % rate * 1000000u + rate - 1) / rate;
  k.virtualUs = std::max(k.virtualUs, us);
  k.virtualUsSeen.store(k.virtualUs, std::memory_order_release);
  expireUntilLocked();
  preemptCheck(lock);
}

void osClockHold() {
  std::lock_guard<KernelMutex> g(K().m);
  ++K().clockHolds;
}

static void deviceSettledLocked();

void osClockRelease() {
  std::lock_guard<KernelMutex> g(K().m);
  Kernel& k = K();
  deviceSettledLocked();
  if (k.clockHolds > 0 && --k.clockHolds == 0) dispatch();
}

// ---- device timers --------------------------------------------------------------------------

// A device model has settled (its thread waits again or gave back its hold): what it drives may
// have changed, so every task waiting on device state looks again.
static void deviceSettledLocked() {
  Kernel& k = K();
  k.deviceSettles.fetch_add(1, std::memory_order_acq_rel);
  if (k.deviceWaiters.waiters.empty()) return;
  while (Tcb* t = k.deviceWaiters.popFirst()) wake(t, OS_OK, 0);
  dispatch();
}

static void releaseDeviceHoldLocked(OsDeviceTimer* d) {
  Kernel& k = K();
  if (!d->holding) return;
  d->holding = false;
  if (k.clockHolds > 0 && --k.clockHolds == 0) dispatch();
}

OsDeviceTimer* osDeviceTimerCreate() { return new OsDeviceTimer; }

void osDeviceTimerDestroy(OsDeviceTimer* d) {
  if (d == nullptr) return;
  {
    std::lock_guard<KernelMutex> g(K().m);
    K().deviceTimers.erase(d);
    releaseDeviceHoldLocked(d);
  }
  delete d;
}

bool osDeviceTimerWait(OsDeviceTimer* d, uint64_t atUs) {
  std::unique_lock<KernelMutex> lock(K().m);
  Kernel& k = K();
  deviceSettledLocked();
  if (d->kicked) {  // a kick that came while the model worked is not lost; its hold stays
    d->kicked = false;
    if (!d->holding) {
      d->holding = true;
      ++k.clockHolds;
    }
    return false;
  }
  // The new deadline is in place before the hold goes, so an idle processor jumps to it and not
  // past it.
  d->deadlineUs = atUs;
  d->fired = false;
  k.deviceTimers.insert(d);
  releaseDeviceHoldLocked(d);
  if (k.mode == OsClockMode::Virtual) {
    expireUntilLocked();  // a time already reached fires at once
    dispatch();           // an idle processor may now jump to this deadline
    d->cv.wait(lock, [&] { return d->fired || d->kicked; });
  } else {
    const auto until = atUs == UINT64_MAX
                           ? std::chrono::steady_clock::time_point::max()
                           : k.start + std::chrono::microseconds(atUs);
    while (!d->kicked && !d->fired) {
      if (until == std::chrono::steady_clock::time_point::max()) {
        d->cv.wait(lock);
      } else if (d->cv.wait_until(lock, until) == std::cv_status::timeout) {
        d->fired = true;
      }
    }
  }
  k.deviceTimers.erase(d);
  const bool came = !d->kicked;
  d->kicked = false;
  d->fired = false;
  d->deadlineUs = UINT64_MAX;
  return came;
}

void osDeviceTimerKick(OsDeviceTimer* d) {
  std::lock_guard<KernelMutex> g(K().m);
  d->kicked = true;
  if (!d->holding) {
    d->holding = true;
    ++K().clockHolds;
  }
  d->cv.notify_one();
}

bool osDeviceTimerWaiting(OsDeviceTimer* d) {
  std::lock_guard<KernelMutex> g(K().m);
  return K().deviceTimers.count(d) > 0;
}

void osDeviceTimerDone(OsDeviceTimer* d) {
  std::lock_guard<KernelMutex> g(K().m);
  deviceSettledLocked();
  releaseDeviceHoldLocked(d);
}

// ---- waits on device state ------------------------------------------------------------------

bool osDeviceWait(bool (*ready)(void*), void* context, uint64_t timeoutUs) {
  Kernel& k = K();
  const uint64_t start = osMicrosecondsGet();
  const uint64_t until = timeoutUs > UINT64_MAX - start ? UINT64_MAX : start + timeoutUs;
  for (;;) {
    const uint64_t settles = k.deviceSettles.load(std::memory_order_acquire);
    if (ready(context)) return true;
    std::unique_lock<KernelMutex> lock(k.m);
    if (microsNowLocked() >= until) {
      lock.unlock();
      return ready(context);
    }
    Tcb* t = self();
    const bool mayBlock = t != nullptr && k.running == t && !inIsr() && !inSwitchHook() &&
                          t->lockCount == 0 && t->intLockDepth == 0;
    if (!mayBlock) {
      // Polls without giving anything up; on the virtual clock each look costs a microsecond so
      // that the time-out still comes.
      const bool virtualClock = k.mode == OsClockMode::Virtual;
      lock.unlock();
      if (virtualClock) osClockAdvanceUs(1);
      else std::this_thread::yield();
      continue;
    }
    if (k.deviceSettles.load(std::memory_order_acquire) != settles) continue;  // look again
    const uint64_t rate = static_cast<uint64_t>(k.rate);
    const uint64_t untilTick =
        until == UINT64_MAX ? UINT64_MAX : (until / 1000000u * rate + (until % 1000000u * rate + 999999u) / 1000000u);
    const uint64_t nowTick = tickNowLocked();
    const uint64_t ticks = untilTick <= nowTick ? 1 : std::min<uint64_t>(untilTick - nowTick, INT_MAX);
    const int errnoBefore = t->errnoValue;
    block(lock, &k.deviceWaiters, static_cast<int>(ticks));
    t->errnoValue = errnoBefore;  // a wait that ran out is no error of the caller's
  }
}

// ---- blocking host calls --------------------------------------------------------------------

void osBlockingEnter() {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = self();
  if (!t || K().running != t || inSwitchHook()) return;
  t->run = Run::BlockedIo;
  releaseToken(t);
}

void osBlockingLeave() {
  std::unique_lock<KernelMutex> lock(K().m);
  Tcb* t = self();
  if (!t || t->run != Run::BlockedIo) return;
  makeReady(t);
  dispatch();
  waitForToken(t, lock);
  parkIfSuspended(t, lock);
}

// ---- task-switch hooks ----------------------------------------------------------------------

int osTaskSwitchHookAdd(OsTaskSwitchHook hook) {
  std::lock_guard<KernelMutex> g(K().m);
  Kernel& k = K();
  if (hook == nullptr ||
      std::find(k.switchHooks, k.switchHooks + k.switchHookCount, hook) !=
          k.switchHooks + k.switchHookCount) {
    setErrno(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  if (k.switchHookCount == OS_MAX_SWITCH_HOOKS) {
    setErrno(OS_E_NO_MEMORY);
    return OS_ERROR;
  }
  k.switchHooks[k.switchHookCount++] = hook;
  return OS_OK;
}

int osTaskSwitchHookDelete(OsTaskSwitchHook hook) {
  std::lock_guard<KernelMutex> g(K().m);
  Kernel& k = K();
  OsTaskSwitchHook* end = k.switchHooks + k.switchHookCount;
  OsTaskSwitchHook* at = std::find(k.switchHooks, end, hook);
  if (hook == nullptr || at == end) {
    setErrno(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  std::copy(at + 1, end, at);
  k.switchHooks[--k.switchHookCount] = nullptr;
  return OS_OK;
}

bool osTaskSwitchHookContext() { return inSwitchHook(); }
