// Binary, mutual-exclusion and counting semaphores with first-come or priority wait queues,
// time-outs in ticks, and direct hand-over of a given semaphore to its first waiter.
#include "platform/kernel/sem.h"

#include <cstdio>
#include <set>

#include "platform/kernel/kernel_internal.h"

using namespace oskernel;

// Keeps binary, counting and mutual-exclusion semaphores in one kind of record and works on them
// under the kernel mutex. Creation enters the record in a process-wide set, and later calls look
// the id up there before they dereference it. A take first tries to claim at once and otherwise
// queues the caller on the semaphore. A give passes the unit or the ownership to the first waiter
// and raises the stored count only when nobody waits. Calls that can wake a task finish with a
// preemption check, so a more urgent task may run before they return.
struct OsSem {
  OsSemKind kind;
  int options;
  int count;              // binary: 0 or 1; counting: the count; mutex: 1 when free
  OsTaskId ownerId = 0;   // mutex only; an id, so an owner that died leaves nothing dangling
  int recursion = 0;
  WaitQueue waiters;
};

// The set is never destroyed, so calls made while static objects are torn down still find it. It
// has no lock of its own: callers hold the kernel mutex.
static std::set<OsSem*>& semaphores() {
  static auto* all = new std::set<OsSem*>;
  return *all;
}

// Compares the pointer value alone, so a stale id is not dereferenced. The answer holds only while
// the caller keeps the kernel mutex.
static OsSem* validSem(OsSemId sem) {
  if (!sem || !semaphores().count(sem)) {
    setErrno(OS_E_ID_ERROR);
    return nullptr;
  }
  return sem;
}

static OsSemId createSem(OsSemKind kind, int options, int count) {
  std::lock_guard<KernelMutex> g(K().m);
  const int known = OS_SEM_Q_PRIORITY | OS_SEM_DELETE_SAFE | OS_SEM_INVERSION_SAFE;
  // With OS_SEM_INVERSION_SAFE alone (0x8) the last test fails for want of OS_SEM_Q_PRIORITY; 0x9
  // passes for a mutex but is refused for the other two kinds.
  bool bad = (options & ~known) != 0 || count < 0 ||
             (kind != OsSemKind::Mutex && (options & (OS_SEM_DELETE_SAFE | OS_SEM_INVERSION_SAFE))) ||
             ((options & OS_SEM_INVERSION_SAFE) && !(options & OS_SEM_Q_PRIORITY));
  if (bad) {
    setErrno(OS_E_INVALID_OPTION);
    return nullptr;
  }
  auto* s = new OsSem{kind, options, count};
  s->waiters.byPriority = (options & OS_SEM_Q_PRIORITY) != 0;
  semaphores().insert(s);
  return s;
}

OsSemId osSemBCreate(int options, OsSemInitial initial) {
  return createSem(OsSemKind::Binary, options, initial == OsSemInitial::Full ? 1 : 0);
}

OsSemId osSemMCreate(int options) { return createSem(OsSemKind::Mutex, options, 1); }

OsSemId osSemCCreate(int options, int initialCount) {
  return createSem(OsSemKind::Counting, options, initialCount);
}

int osSemDelete(OsSemId sem) {
  std::unique_lock<KernelMutex> lock(K().m);
  OsSem* s = validSem(sem);
  if (!s) return OS_ERROR;
  semaphores().erase(s);
  while (Tcb* w = s->waiters.popFirst()) wake(w, OS_ERROR, OS_E_DELETED);
  // The queue lives inside the record, so it has to be drained before this.
  delete s;
  preemptCheck(lock);
  return OS_OK;
}

// Claims without blocking; the caller holds the kernel mutex. A null task is acceptable for binary
// and counting semaphores, which record no owner.
static bool tryTake(OsSem* s, Tcb* me) {
  switch (s->kind) {
    case OsSemKind::Mutex:
      if (!me) return false;
      if (s->ownerId && s->ownerId == me->id) {
        ++s->recursion;
        return true;
      }
      // An owner that has ended is no longer found, so its mutex counts as free and the next taker
      // starts again at recursion 1.
      if (s->ownerId && findTask(s->ownerId)) return false;
      s->ownerId = me->id;
      s->recursion = 1;
      return true;
    case OsSemKind::Binary:
    case OsSemKind::Counting:
      if (s->count == 0) return false;
      --s->count;
      return true;
  }
  return false;
}

int osSemTake(OsSemId sem, int timeout) {
  std::unique_lock<KernelMutex> lock(K().m);
  OsSem* s = validSem(sem);
  if (!s) return OS_ERROR;
  Tcb* me = self();
  // A mutex needs an id to record as its owner, so a plain host thread is adopted before the first
  // try. An interrupt handler stays without a task and is refused below.
  if (s->kind == OsSemKind::Mutex && !me && !inIsr()) me = selfOrAdopt(lock);
  if (s->kind == OsSemKind::Mutex && !me) {
    setErrno(OS_E_INVALID_CONTEXT);
    return OS_ERROR;
  }
  if (tryTake(s, me)) return OS_OK;
  // Returning before the adoption below lets a device thread poll a binary or counting semaphore
  // without becoming a task.
  if (timeout == OS_NO_WAIT) {
    setErrno(OS_E_UNAVAILABLE);
    return OS_ERROR;
  }
  me = selfOrAdopt(lock);
  if (!me) {
    setErrno(OS_E_INVALID_CONTEXT);
    return OS_ERROR;
  }
  // A give hands the semaphore straight to the first waiter, so success needs no retry.
  return block(lock, &s->waiters, timeout);
}

int osSemGive(OsSemId sem) {
  std::unique_lock<KernelMutex> lock(K().m);
  OsSem* s = validSem(sem);
  if (!s) return OS_ERROR;
  if (s->kind == OsSemKind::Mutex) {
    Tcb* me = self();
    if (!me || s->ownerId != me->id) {
      setErrno(OS_E_NOT_OWNER);
      return OS_ERROR;
    }
    // After two takes the first give lowers recursion from 2 to 1 and stops here, still owning;
    // the second reaches 0 and releases.
    if (--s->recursion > 0) return OS_OK;
    s->ownerId = 0;
    if (Tcb* w = s->waiters.popFirst()) {
      // Ownership moves before the waiter runs, so no third task can take the mutex in between.
      s->ownerId = w->id;
      s->recursion = 1;
      wake(w, OS_OK, 0);
    }
  } else if (Tcb* w = s->waiters.popFirst()) {
    // The count stays as it is, because the unit goes from giver to waiter without being stored.
    wake(w, OS_OK, 0);
  } else if (s->kind == OsSemKind::Binary) {
    // Giving a full semaphore leaves it at 1, so several gives with no waiter satisfy one take.
    s->count = 1;
  } else {
    ++s->count;
  }
  preemptCheck(lock);
  return OS_OK;
}

int osSemFlush(OsSemId sem) {
  std::unique_lock<KernelMutex> lock(K().m);
  OsSem* s = validSem(sem);
  if (!s) return OS_ERROR;
  // A flushed waiter returns with OS_OK, which for a mutex would claim an ownership it was not
  // given.
  if (s->kind == OsSemKind::Mutex) {
    setErrno(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  while (Tcb* w = s->waiters.popFirst()) wake(w, OS_OK, 0);
  preemptCheck(lock);
  return OS_OK;
}

bool osSemValid(OsSemId sem) {
  std::lock_guard<KernelMutex> g(K().m);
  return sem && semaphores().count(sem);
}

OsSemKind osSemKind(OsSemId sem) {
  std::lock_guard<KernelMutex> g(K().m);
  // An unknown id also yields Binary; osSemValid tells the two cases apart.
  return (sem && semaphores().count(sem)) ? sem->kind : OsSemKind::Binary;
}

std::string osSemShow(OsSemId sem, int level) {
  std::lock_guard<KernelMutex> g(K().m);
  if (!sem || !semaphores().count(sem)) return "Invalid semaphore id\n";
  const OsSem* s = sem;
  // Indexed by the value of OsSemKind, so the order must follow the enumerators.
  static const char* kinds[] = {"BINARY", "MUTEX", "COUNTING"};
  char line[160];
  std::string text;
  std::snprintf(line, sizeof line, "Semaphore Id        : %p\n", static_cast<const void*>(s));
  text += line;
  std::snprintf(line, sizeof line, "Semaphore Type      : %s\n", kinds[static_cast<int>(s->kind)]);
  text += line;
  std::snprintf(line, sizeof line, "Task Queuing        : %s\n",
                s->waiters.byPriority ? "PRIORITY" : "FIFO");
  text += line;
  std::snprintf(line, sizeof line, "Pended Tasks        : %zu\n", s->waiters.waiters.size());
  text += line;
  if (s->kind == OsSemKind::Mutex) {
    const Tcb* owner = s->ownerId ? findTask(s->ownerId) : nullptr;
    if (owner)
      std::snprintf(line, sizeof line, "Owner               : 0x%x (%s), count %d\n",
                    static_cast<unsigned>(s->ownerId), owner->name.c_str(), s->recursion);
    else
      std::snprintf(line, sizeof line, "Owner               : NONE\n");
  } else if (s->kind == OsSemKind::Binary) {
    std::snprintf(line, sizeof line, "State               : %s\n", s->count ? "FULL" : "EMPTY");
  } else {
    std::snprintf(line, sizeof line, "Count               : %d\n", s->count);
  }
  text += line;
  if (level >= 1 && !s->waiters.waiters.empty()) {
    text += "\nPended Tasks\n------------\n";
    for (const Tcb* w : s->waiters.waiters) {
      std::snprintf(line, sizeof line, "%-12s 0x%-8x %3d\n", w->name.c_str(),
                    static_cast<unsigned>(w->id), w->priority);
      text += line;
    }
  }
  return text;
}
