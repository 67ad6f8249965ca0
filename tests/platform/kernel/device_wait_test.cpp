// Waits on device state: a task waiting for a flag that a device model drives gives the processor
// up (a less urgent task runs meanwhile), wakes when the model settles, and runs out after its
// time-out in board time; a caller that may not give the processor up polls, still bounded.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/platform/kernel/kernel_fixture.h"

namespace {

class DeviceWaitTest : public KernelTest {};

std::atomic<bool> lowRan{false};

void lowTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t, intptr_t) {
  lowRan = true;
}

bool flagSet(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(); }

TEST_F(DeviceWaitTest, WaiterGivesTheProcessorUpAndWakesWhenTheDeviceSettles) {
  // The device sets its flag only after the less urgent task has run: the waiter sees the flag
  // only if it gave the processor up while it waited. (A safety net of a minute of host time
  // keeps a broken wait from hanging the suite; the outcome is then a failure, not a timing.)
  lowRan = false;
  std::atomic<bool> flag{false};
  std::atomic<bool> lowRanFirst{false};
  OsDeviceTimer* timer = osDeviceTimerCreate();
  std::thread device([&] {
    osDeviceTimerWait(timer, UINT64_MAX);  // the kick: the device works, holding the clock
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!lowRan && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    lowRanFirst = lowRan.load();
    flag = true;
    osDeviceTimerWait(timer, UINT64_MAX);  // settled: the waiter looks again
  });
  ASSERT_NE(osTaskSpawn("tLow", 150, 0, 0, lowTask), OS_ERROR);
  EXPECT_FALSE(lowRan) << "a less urgent task ran while the waiter held the processor";
  const uint64_t before = osMicrosecondsGet();
  osDeviceTimerKick(timer);
  EXPECT_TRUE(osDeviceWait(flagSet, &flag, 10000000));
  EXPECT_TRUE(lowRanFirst);
  EXPECT_LT(osMicrosecondsGet() - before, 10000000u) << "woken by the time-out, not the device";
  osDeviceTimerKick(timer);  // lets the device's thread leave its last wait
  device.join();
  osDeviceTimerDestroy(timer);
}

TEST_F(DeviceWaitTest, TimeOutsAreBoardTime) {
  // Nothing ever sets the flag. A task gives the processor up until its time-out; a caller that
  // may not (the scheduler locked, a device thread) polls, each look costing a microsecond of
  // the virtual clock, so every one of them still ends after its time in board time.
  std::atomic<bool> never{false};
  struct Row {
    const char* caller;
    uint64_t timeoutUs;
  } rows[] = {{"task", 5000000}, {"task", 1}, {"task with the scheduler locked", 3000},
              {"device thread", 2000}};
  for (const Row& r : rows) {
    const uint64_t before = osMicrosecondsGet();
    osErrnoSet(0);
    bool seen = true;
    const std::string caller = r.caller;
    if (caller == "device thread") {
      std::thread device([&] { seen = osDeviceWait(flagSet, &never, r.timeoutUs); });
      device.join();
    } else if (caller == "task with the scheduler locked") {
      osTaskLock();
      seen = osDeviceWait(flagSet, &never, r.timeoutUs);
      osTaskUnlock();
    } else {
      seen = osDeviceWait(flagSet, &never, r.timeoutUs);
    }
    EXPECT_FALSE(seen) << r.caller;
    EXPECT_GE(osMicrosecondsGet() - before, r.timeoutUs) << r.caller;
    EXPECT_EQ(osErrnoGet(), 0) << r.caller << ": a wait that ran out is not the caller's error";
  }
}

TEST_F(DeviceWaitTest, ReadyAtOnceNeitherWaitsNorYields) {
  lowRan = false;
  std::atomic<bool> set{true};
  ASSERT_NE(osTaskSpawn("tLow", 150, 0, 0, lowTask), OS_ERROR);
  const uint64_t before = osMicrosecondsGet();
  EXPECT_TRUE(osDeviceWaitFor([&] { return set.load(); }, 1000000));
  EXPECT_EQ(osMicrosecondsGet(), before);
  EXPECT_FALSE(lowRan);
  osTaskDelay(1);  // lets the low task end
  EXPECT_TRUE(lowRan);
}

}  // namespace
