// The library's locks, signals and memory manager over the kernel and the tracked-allocation
// list.
#include "firmware/parser/pyx_os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "firmware/services/tq_malloc.h"
#include "platform/kernel/kernel.h"

namespace {

// Runs the library's locks, signals and allocator against the real kernel and the allocation list.
// The lock test needs a second task, since the owner may take its own lock again and would never
// see a refusal. All tests share one memory manager, opened on first use and kept for the whole
// run.
PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

TEST(PyxOs, LocksBelongToTheTakingTaskAndNest) {
  PyxSemaphore* lock = os_createLockingSemaphore(memmgr(), "test");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(os_unlockSemaphore(lock), 1);  // not held by the caller: refused
  EXPECT_EQ(os_lockSemaphore(lock), 0);
  EXPECT_EQ(os_lockSemaphore(lock), 0);
  EXPECT_EQ(os_unlockSemaphore(lock), 0);

  // Another task cannot take it while one hold remains.
  static std::atomic<int> taken;
  // Static, because a lambda used as a task entry cannot capture; it must be set before the task
  // is spawned.
  static PyxSemaphore* shared;
  // -1 means no answer yet: the lock call answers 0 or 1, so the wait loop ends once the task has
  // stored its result.
  taken = -1;
  shared = lock;
  const OsTaskId other = osTaskSpawn(
      "tLockTry", 50, 0, 0,
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
         intptr_t) { taken = os_lockSemaphoreTimeout(shared, 2); });
  ASSERT_NE(other, OS_ERROR);
  while (taken < 0) os_delay(1);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(os_unlockSemaphore(lock), 0);
  EXPECT_EQ(os_deleteSemaphore(memmgr(), lock), 0);
}

TEST(PyxOs, Signals) {
  PyxSemaphore* signal = os_createSignal(memmgr());
  ASSERT_NE(signal, nullptr);
  // A new signal starts out not given, so a poll reports 1.
  EXPECT_EQ(os_getSignalNoWait(signal), 1);
  EXPECT_EQ(os_sendSignal(signal), 0);
  EXPECT_EQ(os_waitForSignal(signal, 1), 0);
  EXPECT_EQ(os_waitForSignal(signal, 1), 1);  // given once, taken once
  EXPECT_EQ(os_deleteSignal(memmgr(), signal), 0);
  EXPECT_GT(os_ticksPerSecond(), 0);
}

TEST(PyxOs, BlocksAreTrackedUntilFreed) {
  ASSERT_EQ(initTqMalloc(1), 0);
  PyxMemMgr* mm = memmgr();
  void* block = mm->memMalloc(mm, 100);
  ASSERT_NE(block, nullptr);
  TqMallocRecord record{};
  ASSERT_TRUE(mallocFound(block, &record));
  // The tracked size is the request plus 8 bytes: 100 gives 108 here, and 5000 gives 5008 after
  // the reallocation.
  EXPECT_EQ(record.size, 108u);
  const std::string task = osTaskName(0);
  EXPECT_EQ(std::string(record.label), "{" + task + "} Pyx Malloc");
  // From here on only the returned pointer may be used, since the block may have moved.
  void* moved = mm->memRealloc(mm, block, 5000);
  ASSERT_NE(moved, nullptr);
  ASSERT_TRUE(mallocFound(moved, &record));
  EXPECT_EQ(record.size, 5008u);
  void* zeroed = mm->memCalloc(mm, 4, 8);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(std::memcmp(zeroed, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(mm->memFree(mm, moved), 0);
  EXPECT_FALSE(mallocFound(moved, &record));
  mm->memFree(mm, zeroed);
}

}  // namespace
