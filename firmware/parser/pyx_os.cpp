// The parser library's wrapper of the kernel's semaphores and delays, and its memory manager.
// The manager takes blocks from the heap and records each with the tracked-allocation list, so
// the memory map shows which task's parser objects hold what.
#include "firmware/parser/pyx_os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/services/tq_malloc.h"
#include "platform/kernel/kernel.h"

// Implements semaphore handles, delays and a heap-backed memory manager for the parser library.
// os_memMgrOpen returns a table of functions, and the semaphore calls allocate their handles
// through such a table, so a manager must be opened first. Locks and signals share one handle type
// and the same creation and deletion helpers; they differ in the kernel semaphore inside.
// Allocations are labelled with the task's name and entered in the tracked list, and mmFree takes
// them out again.
const char* const os_ident = "@(#)Pyx Rev: 3.00 ; os Rev 1.00";

namespace {

std::string taskName() {
  const std::string name = osTaskName(0);
  return name;
}

int mmInitialize(PyxMemMgr*) { return 0; }
void mmClose(PyxMemMgr*) {}

// A request for 0 bytes takes 1, so a null result means that the heap failed. The list is given
// the requested size plus the tracking overhead.
void* mmMalloc(PyxMemMgr*, size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  char label[64];
  std::snprintf(label, sizeof label, "{%s} Pyx Malloc", taskName().c_str());
  noteAllocBlock(block, size + TQ_MALLOC_OVERHEAD, label);
  return block;
}

void* mmCalloc(PyxMemMgr*, size_t count, size_t size) {
  // Refuses a product that does not fit in size_t; otherwise the size recorded below would wrap to
  // a small number.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  char label[64];
  std::snprintf(label, sizeof label, "{%s} Pyx Calloc (%ldx%ld)", taskName().c_str(),
                static_cast<long>(count), static_cast<long>(size));
  noteAllocBlock(block, count * size + TQ_MALLOC_OVERHEAD, label);
  return block;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"  // the old address is only a list key
#endif
void* mmRealloc(PyxMemMgr*, void* block, size_t size) {
  // The old address is only a key of the tracked list once the block has moved.
  const uintptr_t old = reinterpret_cast<uintptr_t>(block);
  // Size 0 is raised to 1 because realloc with 0 may free the block. On failure the old block
  // stays valid and its list entry is unchanged.
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) return nullptr;
  char label[96];
  std::snprintf(label, sizeof label, "{%s} Pyx Realloc (0x%08lx[???] --> 0x%08lx[0x%lx])",
                taskName().c_str(), static_cast<unsigned long>(old),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(moved)),
                static_cast<unsigned long>(size));
  // A null block makes this a plain allocation, with no earlier entry to replace.
  if (old == 0) {
    noteAllocBlock(moved, size + TQ_MALLOC_OVERHEAD, label);
  } else {
    noteReallocBlock(reinterpret_cast<const void*>(old), moved, size + TQ_MALLOC_OVERHEAD, label);
  }
  return moved;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int mmFree(PyxMemMgr*, void* block) {
  if (block == nullptr) return 0;
  // The entry goes first: once the block is freed, another task could be given the same address
  // and record it, and this call would then remove the wrong entry.
  noteFreeBlock(block);
  std::free(block);
  return 0;
}

// Releases nothing; blocks have to be given back one by one through mmFree.
void mmFreeAll(PyxMemMgr*) {}
int mmVerify(PyxMemMgr*) { return 0; }
int mmInfo(PyxMemMgr*) { return 0; }

// Takes ownership of the semaphore: if there is no manager or no memory for the handle, the
// semaphore is deleted here, so the caller has nothing to clean up.
PyxSemaphore* makeHandle(PyxMemMgr* mm, OsSemId sem) {
  if (mm == nullptr || sem == nullptr) {
    if (sem != nullptr) osSemDelete(sem);
    return nullptr;
  }
  auto* handle = static_cast<PyxSemaphore*>(mm->memMalloc(mm, sizeof(PyxSemaphore)));
  if (handle == nullptr) {
    osSemDelete(sem);
    return nullptr;
  }
  handle->sem = sem;
  return handle;
}

// The handle is freed even when the kernel refuses the deletion, so it must not be used again
// after a result of 1, unless that came from a null argument. Pass the manager that created it.
int deleteHandle(PyxMemMgr* mm, PyxSemaphore* handle) {
  if (mm == nullptr || handle == nullptr) return 1;
  const int failed = osSemDelete(handle->sem) != OS_OK ? 1 : 0;
  mm->memFree(mm, handle);
  return failed;
}

}  // namespace

PyxMemMgr* os_memMgrOpen(void*) {
  // Taken straight from the heap, as no manager exists yet to allocate it, and therefore recorded
  // by hand below.
  auto* mm = static_cast<PyxMemMgr*>(std::malloc(sizeof(PyxMemMgr)));
  if (mm == nullptr) return nullptr;
  *mm = PyxMemMgr{mmInitialize, mmClose, mmMalloc, mmCalloc, mmRealloc,
                  mmFree,       mmFreeAll, mmVerify, mmInfo};
  char label[64];
  std::snprintf(label, sizeof label, "{%s} Pyx MemMgr", taskName().c_str());
  noteAllocBlock(mm, sizeof(PyxMemMgr) + TQ_MALLOC_OVERHEAD, label);
  return mm;
}

PyxSemaphore* os_createLockingSemaphore(PyxMemMgr* mm, const char*) {
  return makeHandle(mm, osSemMCreate(OS_SEM_Q_FIFO));
}

int os_deleteSemaphore(PyxMemMgr* mm, PyxSemaphore* handle) { return deleteHandle(mm, handle); }

// A null handle gives 1, like a failed take; the other lock and signal calls do the same.
int os_lockSemaphore(PyxSemaphore* handle) {
  return handle != nullptr && osSemTake(handle->sem, OS_WAIT_FOREVER) == OS_OK ? 0 : 1;
}

int os_lockSemaphoreTimeout(PyxSemaphore* handle, int ticks) {
  return handle != nullptr && osSemTake(handle->sem, ticks) == OS_OK ? 0 : 1;
}

int os_unlockSemaphore(PyxSemaphore* handle) {
  return handle != nullptr && osSemGive(handle->sem) == OS_OK ? 0 : 1;
}

PyxSemaphore* os_createSignal(PyxMemMgr* mm) {
  return makeHandle(mm, osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty));
}

int os_deleteSignal(PyxMemMgr* mm, PyxSemaphore* handle) { return deleteHandle(mm, handle); }

// The semaphore is binary, so several sends before a wait release one wait, not several.
int os_sendSignal(PyxSemaphore* handle) {
  return handle != nullptr && osSemGive(handle->sem) == OS_OK ? 0 : 1;
}

int os_waitForSignal(PyxSemaphore* handle, int ticks) {
  // Any negative count waits without limit, not just -1. os_lockSemaphoreTimeout passes its ticks
  // on unchanged.
  const int timeout = ticks < 0 ? OS_WAIT_FOREVER : ticks;
  return handle != nullptr && osSemTake(handle->sem, timeout) == OS_OK ? 0 : 1;
}

// Polls without blocking; a result of 0 also consumes the signal, so the next poll fails until it
// is sent again.
int os_getSignalNoWait(PyxSemaphore* handle) {
  return handle != nullptr && osSemTake(handle->sem, OS_NO_WAIT) == OS_OK ? 0 : 1;
}

int os_delay(int ticks) { return osTaskDelay(ticks) == OS_OK ? 0 : 1; }

int os_ticksPerSecond() { return osClkRateGet(); }
