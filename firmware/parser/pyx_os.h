// The parser library's operating-system wrapper and memory manager: semaphore handles (signals
// and locks), delays and the tick rate, and the memory-manager object through which every library
// object allocates, recording each block in the tracked-allocation list under the allocating
// task's name. Context: tasks; the memory manager may be called from any task at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/parser/scpi_objects.h"
#include "platform/kernel/sem.h"

struct PyxSemaphore {
  OsSemId sem;
};

PyxMemMgr* os_memMgrOpen(void* unused);

// Locks: mutexes owned by the taking task, re-entrant for it, waiters first come first served.
// All calls give 0, or 1 on failure (a time-out, a give by a task that does not own the lock).
PyxSemaphore* os_createLockingSemaphore(PyxMemMgr* mm, const char* name);
int os_deleteSemaphore(PyxMemMgr* mm, PyxSemaphore* handle);
int os_lockSemaphore(PyxSemaphore* handle);
int os_lockSemaphoreTimeout(PyxSemaphore* handle, int ticks);
int os_unlockSemaphore(PyxSemaphore* handle);
// Signals: binary semaphores created empty.
PyxSemaphore* os_createSignal(PyxMemMgr* mm);
int os_deleteSignal(PyxMemMgr* mm, PyxSemaphore* handle);
int os_sendSignal(PyxSemaphore* handle);
// ticks -1 waits without limit.
int os_waitForSignal(PyxSemaphore* handle, int ticks);
int os_getSignalNoWait(PyxSemaphore* handle);
int os_delay(int ticks);
int os_ticksPerSecond();

extern const char* const os_ident;
