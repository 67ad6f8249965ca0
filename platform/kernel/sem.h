// Semaphores of the controller's kernel: binary, mutual exclusion and counting.
//
// Waiters queue first come first served or by priority. A give wakes the first waiter and hands it
// the semaphore directly; when that waiter is more urgent than the giver the run token passes to it
// at once (unless the giver holds the task lock). Every call validates the id, so a deleted or
// never-created semaphore gives OS_ERROR with errno OS_E_ID_ERROR instead of touching freed memory.
#pragma once

#include <string>

#include "platform/kernel/kernel.h"

struct OsSem;
using OsSemId = OsSem*;

constexpr int OS_SEM_Q_FIFO = 0x0;
constexpr int OS_SEM_Q_PRIORITY = 0x1;
constexpr int OS_SEM_DELETE_SAFE = 0x4;     // accepted: the owner is not deleted while holding
constexpr int OS_SEM_INVERSION_SAFE = 0x8;  // accepted: priority inheritance (needs Q_PRIORITY)

enum class OsSemInitial { Empty = 0, Full = 1 };
enum class OsSemKind { Binary, Mutex, Counting };

// Creation. nullptr on failure (errno OS_E_INVALID_OPTION or OS_E_NO_MEMORY). Context: any.
OsSemId osSemBCreate(int options, OsSemInitial initial);
OsSemId osSemMCreate(int options);
OsSemId osSemCCreate(int options, int initialCount);
// Deletes the semaphore; every waiter wakes with OS_ERROR and errno OS_E_DELETED. Context: any.
int osSemDelete(OsSemId sem);

// Takes the semaphore, waiting up to timeout ticks (OS_NO_WAIT, OS_WAIT_FOREVER or a count).
// OS_OK, or OS_ERROR with errno OS_E_UNAVAILABLE (no wait), OS_E_TIMEOUT, OS_E_DELETED or
// OS_E_ID_ERROR. A mutex is recursive for its owner. Context: task; from a device thread or an
// interrupt handler only with OS_NO_WAIT.
int osSemTake(OsSemId sem, int timeout);
// Gives the semaphore. A mutex given by a task that does not own it gives OS_ERROR with errno
// OS_E_NOT_OWNER and changes nothing. Context: any (device threads and handlers included, except
// for mutexes).
int osSemGive(OsSemId sem);
// Wakes every waiter of a binary semaphore without changing its state. Context: any.
int osSemFlush(OsSemId sem);

bool osSemValid(OsSemId sem);
OsSemKind osSemKind(OsSemId sem);
// A text rendering for show routines; level 0 one line, level 1 also the waiting tasks.
std::string osSemShow(OsSemId sem, int level);
