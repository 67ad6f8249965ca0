// Resource locks: descriptor checks, ordered multi-lock requests, lock lists, and that a request
// failing part-way leaves nothing held (checked from another task).
#include "firmware/parser/resource_locks.h"

#include <gtest/gtest.h>

#include <atomic>

#include "firmware/parser/status_tables.h"
#include "platform/kernel/kernel.h"

namespace {

// Opens the lock table, requests locks singly, by argument list and by lock list, and then asks
// from a second task what is really held. The probe task is essential: a lock nests for its owner,
// so the test's own task could take a held lock again and learn nothing. Statics carry the probe's
// target and answer, so probes must run one after another, which the wait for each answer ensures.
PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

// Whether another task can take the lock's mutex at once.
bool freeForOthers(PyxSemaphore* sem) {
  static std::atomic<int> result;
  static PyxSemaphore* target;
  result = -1;
  target = sem;
  const OsTaskId other = osTaskSpawn(
      "tLockProbe", 50, 0, 0,
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
         intptr_t) {
        // 0 means the lock was taken, anything else that it stayed busy for the whole timeout.
        const int taken = os_lockSemaphoreTimeout(target, 1);
        // Given back before the result is published, so the lock is free again by the time the
        // caller goes on.
        if (taken == 0) os_unlockSemaphore(target);
        result = taken;
      });
  EXPECT_NE(other, OS_ERROR);
  while (result < 0) os_delay(1);
  return result == 0;
}

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    rl = rl_open(memmgr(), &inst_rlocks);
    ASSERT_NE(rl, nullptr);
  }
  void TearDown() override { EXPECT_EQ(rl->close(rl), hap_OK); }
  PyxRLockHandle* rl = nullptr;
};

TEST_F(Locks, OnlyTheTablesOwnDescriptorsAreValid) {
  // The table has two locks, in slots 0 and 1, so slot 2 is just past the end.
  const LockDescriptor pastEnd = {0, 2};
  // Refused although its slot exists: a descriptor must be the table's own object, and equal
  // contents are not enough.
  const LockDescriptor impostor = {0, 1};  // names the slot of another descriptor
  const struct {
    const LockDescriptor* d;
    int16_t result;
  } cases[] = {{LOCK_ieee_demoLocks, hap_OK}, {LOCK_common_demoLocks, hap_OK},
               {&pastEnd, hap_fail},          {&impostor, hap_fail},
               {nullptr, hap_fail}};
  for (const auto& c : cases) {
    EXPECT_EQ(rl->lock(rl, c.d), c.result);
    // The semaphore lookup applies the same check as the lock call and gives null for a refused
    // descriptor.
    EXPECT_EQ(rl->getSemaphore(rl, c.d) != nullptr, c.result == hap_OK);
    if (c.result == hap_OK) {
      EXPECT_EQ(rl->unlock(rl, c.d), hap_OK);
    }
  }
}

TEST_F(Locks, MultiLockTakesByOrderKeyAndGivesBackInReverse) {
  // Either order of arguments takes key 0 first; both end held, then both released.
  EXPECT_EQ(rl->varLock(rl, 2, LOCK_common_demoLocks, LOCK_ieee_demoLocks), hap_OK);
  EXPECT_FALSE(freeForOthers(rl->getSemaphore(rl, LOCK_ieee_demoLocks)));
  EXPECT_FALSE(freeForOthers(rl->getSemaphore(rl, LOCK_common_demoLocks)));
  // The arguments come in the opposite order to the lock call, which must not matter.
  EXPECT_EQ(rl->varUnlock(rl, 2, LOCK_ieee_demoLocks, LOCK_common_demoLocks), hap_OK);
  EXPECT_TRUE(freeForOthers(rl->getSemaphore(rl, LOCK_ieee_demoLocks)));
  EXPECT_TRUE(freeForOthers(rl->getSemaphore(rl, LOCK_common_demoLocks)));
  // More descriptors than locks, none, or an invalid one: nothing is taken.
  const LockDescriptor bad = {5, 9};
  // Three descriptors against a table of two locks, so the request is refused for its count
  // although each descriptor is valid.
  EXPECT_EQ(rl->varLock(rl, 3, LOCK_ieee_demoLocks, LOCK_common_demoLocks, LOCK_ieee_demoLocks),
            hap_fail);
  EXPECT_EQ(rl->varLock(rl, 0), hap_fail);
  EXPECT_EQ(rl->varLock(rl, 2, LOCK_ieee_demoLocks, &bad), hap_fail);
  // The valid first descriptor of the refused request must not have stayed locked.
  EXPECT_TRUE(freeForOthers(rl->getSemaphore(rl, LOCK_ieee_demoLocks)));
}

TEST_F(Locks, LockListFailingPartWayReleasesWhatItTook) {
  const LockDescriptor bad = {0, 7};
  // The bad entry stands last, so two valid locks come before the failure.
  const LockDescriptor* entries[] = {LOCK_ieee_demoLocks, LOCK_common_demoLocks, &bad};
  const RlLockList failing = {3, entries};
  EXPECT_EQ(rl->lockResources(rl, &failing), hap_fail);
  EXPECT_TRUE(freeForOthers(rl->getSemaphore(rl, LOCK_ieee_demoLocks)));
  EXPECT_TRUE(freeForOthers(rl->getSemaphore(rl, LOCK_common_demoLocks)));

  // The same array with a count of 2 stops short of the bad entry.
  const RlLockList good = {2, entries};
  EXPECT_EQ(rl->lockResources(rl, &good), hap_OK);
  EXPECT_FALSE(freeForOthers(rl->getSemaphore(rl, LOCK_common_demoLocks)));
  EXPECT_EQ(rl->unlockResources(rl, &good), hap_OK);
  EXPECT_TRUE(freeForOthers(rl->getSemaphore(rl, LOCK_common_demoLocks)));
  // An empty list succeeds when the table has locks, while a null list fails.
  const RlLockList empty = {0, nullptr};
  EXPECT_EQ(rl->lockResources(rl, &empty), hap_OK);
  EXPECT_EQ(rl->lockResources(rl, nullptr), hap_fail);
}

TEST(LocksWithoutTable, OpenAndRequestsRefused) {
  EXPECT_EQ(rl_open(nullptr, &inst_rlocks), nullptr);
  EXPECT_EQ(rl_open(memmgr(), nullptr), nullptr);
  // A table without locks can be opened, but then every request fails, even the empty list that
  // succeeds above.
  const RlLockTable none = {nullptr, 0, nullptr};
  PyxRLockHandle* rl = rl_open(memmgr(), &none);
  ASSERT_NE(rl, nullptr);
  EXPECT_EQ(rl->varLock(rl, 1, LOCK_ieee_demoLocks), hap_fail);
  const RlLockList empty = {0, nullptr};
  EXPECT_EQ(rl->lockResources(rl, &empty), hap_fail);
  rl->close(rl);
}

}  // namespace
