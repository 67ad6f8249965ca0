// Resource locks (handle name "rlock"): named mutual-exclusion locks that a command's function
// code can require; the evaluator takes a form's lock list before it runs the form and gives it
// back afterwards. Multi-lock requests are taken in order-key order so that two tasks never take
// the same pair in opposite orders.
//
// Context: tasks. Every take waits without limit; locks are mutexes owned by the taking task,
// re-entrant for it, and must be given back by the same task. A request that fails part-way gives
// back what it had taken, so a failure never leaves a lock held.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "firmware/parser/pyx_os.h"
#include "firmware/parser/scpi_objects.h"

struct LockDescriptor {
  uint16_t orderKey;
  uint16_t index;  // position in the lock table's list
};

struct RlLockTable {
  PyxResolver* resolver;  // may be null; nothing requires it
  uint16_t count;
  const LockDescriptor* const* locks;  // each at the position its own index names
};

// The lock list of a function code's form.
struct RlLockList {
  uint16_t count;
  const LockDescriptor* const* locks;
};

struct PyxRLockHandle {
  int16_t (*lock)(PyxRLockHandle* rl, const LockDescriptor* d);
  int16_t (*unlock)(PyxRLockHandle* rl, const LockDescriptor* d);
  int16_t (*varLock)(PyxRLockHandle* rl, uint32_t n, ...);  // n below 65536
  int16_t (*varUnlock)(PyxRLockHandle* rl, uint32_t n, ...);
  int16_t (*vLock)(PyxRLockHandle* rl, uint16_t n, va_list args);
  int16_t (*vUnlock)(PyxRLockHandle* rl, uint16_t n, va_list args);
  PyxSemaphore* (*getSemaphore)(PyxRLockHandle* rl, const LockDescriptor* d);
  int16_t (*close)(PyxRLockHandle* rl);
  int16_t (*lockResources)(PyxRLockHandle* rl, const RlLockList* list);
  int16_t (*unlockResources)(PyxRLockHandle* rl, const RlLockList* list);
  const RlLockTable* table;
  PyxMemMgr* memmgr;
  PyxSemaphore* own;
  uint16_t count;
  const LockDescriptor** scratch;
  PyxSemaphore** mutexes;
};

extern const char* const rl_ident;

// The lock object, or null (no memory manager or table, no memory, a mutex not created).
PyxRLockHandle* rl_open(PyxMemMgr* mm, const RlLockTable* table);

int16_t rl_lock(PyxRLockHandle* rl, const LockDescriptor* d);
int16_t rl_unlock(PyxRLockHandle* rl, const LockDescriptor* d);
int16_t rl_varLock(PyxRLockHandle* rl, uint32_t n, ...);
int16_t rl_varUnlock(PyxRLockHandle* rl, uint32_t n, ...);
int16_t rl_vLock(PyxRLockHandle* rl, uint16_t n, va_list args);
int16_t rl_vUnlock(PyxRLockHandle* rl, uint16_t n, va_list args);
PyxSemaphore* rl_getSemaphore(PyxRLockHandle* rl, const LockDescriptor* d);
int16_t rl_close(PyxRLockHandle* rl);
int16_t rl_lockResources(PyxRLockHandle* rl, const RlLockList* list);
int16_t rl_unlockResources(PyxRLockHandle* rl, const RlLockList* list);
