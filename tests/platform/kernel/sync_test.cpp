// Semaphores and message queues: kinds, time-outs in ticks, ownership, deletion while waited on,
// urgent messages and stale ids.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/msgq.h"
#include "platform/kernel/sem.h"
#include "tests/platform/kernel/kernel_fixture.h"

// Checks semaphores and message queues by what a caller gets back: the result, the errno and the
// number of ticks spent waiting, which can be compared exactly because time is virtual. Many tests
// need only the main task; others bring in a spawned task that works on a file-level handle, or a
// plain thread that captures it. The handle must exist before the helper starts. Helpers at 50
// outrank main and are already blocked when the spawn returns, while the sender at 120 starts only
// once main waits.
#define ENTRY_ARGS                                                                          \
  intptr_t a1, intptr_t a2, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, \
      intptr_t, intptr_t

namespace {

struct TimeoutCase {
  const char* what;
  int timeout;
};

TEST_F(KernelTest, TakeOfAnEmptySemaphoreTimesOutOnItsTick) {
  OsSemId sem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  // Time-outs are in ticks, and 3600 of them make a minute at 60 a second. The text only labels a
  // failed check.
  const TimeoutCase cases[] = {{"one tick", 1}, {"five ticks", 5}, {"a minute", 3600}};
  for (const auto& c : cases) {
    uint64_t before = osTickGet();
    EXPECT_EQ(osSemTake(sem, c.timeout), OS_ERROR) << c.what;
    EXPECT_EQ(osErrnoGet(), OS_E_TIMEOUT) << c.what;
    EXPECT_EQ(osTickGet() - before, static_cast<uint64_t>(c.timeout)) << c.what;
  }
  uint64_t before = osTickGet();
  EXPECT_EQ(osSemTake(sem, OS_NO_WAIT), OS_ERROR);
  // A take that doesn't wait reports the semaphore as unavailable, not as timed out, and no tick
  // passes.
  EXPECT_EQ(osErrnoGet(), OS_E_UNAVAILABLE);
  EXPECT_EQ(osTickGet(), before);
  osSemDelete(sem);
}

TEST_F(KernelTest, CountingSemaphoreGivesItsInitialCountAtOnce) {
  OsSemId sem = osSemCCreate(OS_SEM_Q_PRIORITY, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(osSemTake(sem, OS_NO_WAIT), OS_OK) << i;
  // The five takes have used up the count, and the single give below makes room for just one more
  // take.
  EXPECT_EQ(osSemTake(sem, OS_NO_WAIT), OS_ERROR);
  EXPECT_EQ(osSemGive(sem), OS_OK);
  EXPECT_EQ(osSemTake(sem, OS_NO_WAIT), OS_OK);
  osSemDelete(sem);
}

OsSemId sharedMutex = nullptr;

void takeMutexAndWait(ENTRY_ARGS) {
  osSemTake(sharedMutex, OS_WAIT_FOREVER);
  osTaskDelay(static_cast<int>(a1));
  osSemGive(sharedMutex);
  (void)a2;
}

TEST_F(KernelTest, MutexIsRecursiveForItsOwnerAndRefusesOtherGivers) {
  sharedMutex = osSemMCreate(OS_SEM_Q_PRIORITY | OS_SEM_INVERSION_SAFE | OS_SEM_DELETE_SAFE);
  ASSERT_NE(sharedMutex, nullptr);
  EXPECT_EQ(osSemTake(sharedMutex, OS_NO_WAIT), OS_OK);
  EXPECT_EQ(osSemTake(sharedMutex, OS_NO_WAIT), OS_OK);
  EXPECT_EQ(osSemGive(sharedMutex), OS_OK);
  EXPECT_EQ(osSemGive(sharedMutex), OS_OK);
  // Two takes needed two gives, so ownership ended with the second one and this third give has no
  // owner behind it.
  EXPECT_EQ(osSemGive(sharedMutex), OS_ERROR) << "no longer owned";
  EXPECT_EQ(osErrnoGet(), OS_E_NOT_OWNER);

  osTaskSpawn("owner", 50, 0, 0, takeMutexAndWait, 10);  // takes it and sleeps holding it
  EXPECT_EQ(osSemGive(sharedMutex), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_NOT_OWNER);
  uint64_t before = osTickGet();
  EXPECT_EQ(osSemTake(sharedMutex, OS_WAIT_FOREVER), OS_OK);  // handed over at the owner's give
  // The owner's ten-tick sleep began during the spawn, on the same tick as the reading of before,
  // so the wait lasts exactly those ten ticks.
  EXPECT_EQ(osTickGet() - before, 10u);
  EXPECT_EQ(osSemGive(sharedMutex), OS_OK);
  osSemDelete(sharedMutex);
}

OsSemId deletedSem = nullptr;
int deletedResult = 0, deletedErrno = 0;

void waitOnDeletedSem(ENTRY_ARGS) {
  deletedResult = osSemTake(deletedSem, OS_WAIT_FOREVER);
  // Read straight after the take, before another kernel call in this task can change it.
  deletedErrno = osErrnoGet();
  (void)a1;
  (void)a2;
}

TEST_F(KernelTest, DeletingASemaphoreWakesItsWaitersWithAnError) {
  deletedSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  deletedResult = 0;
  osTaskSpawn("waiter", 50, 0, 0, waitOnDeletedSem);
  // The waiter at 50 is already blocked on the semaphore, so the listing can name it.
  EXPECT_NE(osSemShow(deletedSem, 1).find("waiter"), std::string::npos);
  ASSERT_EQ(osSemDelete(deletedSem), OS_OK);
  // Waking the waiter makes a more urgent task ready, so it has stored its results before the
  // delete returns to main.
  EXPECT_EQ(deletedResult, OS_ERROR);
  EXPECT_EQ(deletedErrno, OS_E_DELETED);
  EXPECT_EQ(osSemGive(deletedSem), OS_ERROR) << "a stale id is refused, not dereferenced";
  EXPECT_EQ(osErrnoGet(), OS_E_ID_ERROR);
}

TEST_F(KernelTest, PlainThreadGivesWithoutTheTokenAndIsAdoptedWhenItMustWait) {
  OsSemId sem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  std::thread device([sem] {
    // An id of 0 means the thread is not a task. The give and the take without waiting leave it
    // so, because neither has to block.
    EXPECT_EQ(osTaskIdSelf(), 0);
    EXPECT_EQ(osSemGive(sem), OS_OK);
    EXPECT_EQ(osSemTake(sem, OS_NO_WAIT), OS_OK);
    uint64_t before = osTickGet();
    EXPECT_EQ(osSemTake(sem, 10), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), OS_E_TIMEOUT);
    EXPECT_EQ(osTickGet() - before, 10u);
    EXPECT_NE(osTaskIdSelf(), 0) << "waiting made the thread a task";
  });
  osBlockingCall([&] { device.join(); });  // a host wait: give the processor up meanwhile
  // The one task left is main.
  EXPECT_EQ(osTaskCount(), 1) << "the adopted thread's task ended with the thread";
  osSemDelete(sem);
}

TEST_F(KernelTest, UrgentMessagesGoFirstAndLengthsAreChecked) {
  OsMsgQId q = osMsgQCreate(16, 256, OS_MSG_Q_FIFO);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(osMsgQSend(q, "n1", 2, OS_NO_WAIT, OS_MSG_PRI_NORMAL), OS_OK);
  ASSERT_EQ(osMsgQSend(q, "n2", 2, OS_NO_WAIT, OS_MSG_PRI_NORMAL), OS_OK);
  ASSERT_EQ(osMsgQSend(q, "u1", 2, OS_NO_WAIT, OS_MSG_PRI_URGENT), OS_OK);
  std::string big(257, 'x');
  // 257 bytes is one more than the queue's limit of 256. The message is refused and not cut short,
  // so the count stays at 3.
  EXPECT_EQ(osMsgQSend(q, big.data(), big.size(), OS_NO_WAIT, OS_MSG_PRI_NORMAL), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_INVALID_LENGTH);
  EXPECT_EQ(osMsgQNumMsgs(q), 3);
  std::vector<std::string> got;
  char buf[256];
  for (int i = 0; i < 3; ++i) {
    int n = osMsgQReceive(q, buf, sizeof buf, OS_NO_WAIT);
    ASSERT_EQ(n, 2);
    // The queue delivers bytes without a terminator, so the received length must bound the string.
    got.emplace_back(buf, n);
  }
  // The urgent message was sent last but overtakes both normal ones, which keep their own order.
  EXPECT_EQ(got, (std::vector<std::string>{"u1", "n1", "n2"}));
  EXPECT_EQ(osMsgQReceive(q, buf, 1, OS_NO_WAIT), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_UNAVAILABLE);
  osMsgQDelete(q);
  EXPECT_EQ(osMsgQNumMsgs(q), OS_ERROR);
}

TEST_F(KernelTest, QueueTimeoutsRunInTicksForSendersAndReceivers) {
  // With room for one message, a single send fills the queue and the next sender has to wait.
  OsMsgQId q = osMsgQCreate(1, 8, OS_MSG_Q_PRIORITY);
  char buf[8];
  uint64_t before = osTickGet();
  EXPECT_EQ(osMsgQReceive(q, buf, sizeof buf, 7), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_TIMEOUT);
  EXPECT_EQ(osTickGet() - before, 7u);
  ASSERT_EQ(osMsgQSend(q, "a", 1, OS_NO_WAIT, OS_MSG_PRI_NORMAL), OS_OK);
  before = osTickGet();
  EXPECT_EQ(osMsgQSend(q, "b", 1, 4, OS_MSG_PRI_NORMAL), OS_ERROR) << "full";
  EXPECT_EQ(osErrnoGet(), OS_E_TIMEOUT);
  EXPECT_EQ(osTickGet() - before, 4u);
  osMsgQDelete(q);
}

OsMsgQId relayQueue = nullptr;

void sendAfterDelay(ENTRY_ARGS) {
  // At 120 the sender starts only when main blocks in its receive, so both count from the same
  // tick and the message comes after 30 of the 60 ticks allowed.
  osTaskDelay(static_cast<int>(a1));
  osMsgQSend(relayQueue, "late", 4, OS_WAIT_FOREVER, OS_MSG_PRI_NORMAL);
  (void)a2;
}

TEST_F(KernelTest, ReceiverWaitsForASenderThatComesLater) {
  relayQueue = osMsgQCreate(2, 16, OS_MSG_Q_FIFO);
  osTaskSpawn("sender", 120, 0, 0, sendAfterDelay, 30);
  // Zero-filled because "late" is sent as 4 bytes without its terminator, and the string
  // comparison below needs one.
  char buf[16] = {};
  uint64_t before = osTickGet();
  ASSERT_EQ(osMsgQReceive(relayQueue, buf, sizeof buf, 60), 4);
  EXPECT_STREQ(buf, "late");
  EXPECT_EQ(osTickGet() - before, 30u);
  osMsgQDelete(relayQueue);
}

}  // namespace
