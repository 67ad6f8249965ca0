// Device timers: a model's thread waits for a kernel time that the virtual clock jumps to when
// every task is blocked, holds the clock while it works, and is woken early by a kick.
#include <atomic>
#include <thread>

#include "platform/kernel/sem.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

class DeviceTimerTest : public KernelTest {};

// The device's thread is waiting before the test goes on.
void untilWaiting(OsDeviceTimer* timer) {
  while (!osDeviceTimerWaiting(timer)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(DeviceTimerTest, ClockJumpsToTheDeviceDeadlineAndWaitsForItsWork) {
  // The device acts at 2.5 s; a task sleeping 10 s must see the action happen before it wakes,
  // even though the device takes real time to act.
  OsDeviceTimer* timer = osDeviceTimerCreate();
  std::atomic<uint64_t> actedAt{0};
  std::thread device([&] {
    EXPECT_TRUE(osDeviceTimerWait(timer, 2500000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // work while the clock is held
    actedAt = osMicrosecondsGet();
    osDeviceTimerDone(timer);
  });
  untilWaiting(timer);
  osTaskDelay(600);
  device.join();
  osDeviceTimerDestroy(timer);
  EXPECT_EQ(actedAt.load(), 2500000u);
  EXPECT_GE(osMicrosecondsGet(), 10000000u);
}

TEST_F(DeviceTimerTest, TableOfDeadlinesInOrder) {
  // Deadlines earlier than, between and after task deadlines: each fires at its own microsecond.
  const uint64_t deadlines[] = {1, 16000, 16667, 999999, 5000000};
  OsDeviceTimer* timer = osDeviceTimerCreate();
  std::vector<uint64_t> seen;
  std::thread device([&] {
    for (uint64_t at : deadlines) {
      osDeviceTimerWait(timer, at);
      seen.push_back(osMicrosecondsGet());
    }
    osDeviceTimerDone(timer);
  });
  untilWaiting(timer);
  osTaskDelay(6 * 60);
  device.join();
  osDeviceTimerDestroy(timer);
  ASSERT_EQ(seen.size(), std::size(deadlines));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], deadlines[i]) << i;
}

TEST_F(DeviceTimerTest, KickWakesEarlyAndHoldsTheClock) {
  OsDeviceTimer* timer = osDeviceTimerCreate();
  std::atomic<int> phase{0};
  std::atomic<uint64_t> wokeAt{0};
  std::thread device([&] {
    const bool came = osDeviceTimerWait(timer, UINT64_MAX);
    EXPECT_FALSE(came);
    wokeAt = osMicrosecondsGet();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    phase = 1;
    osDeviceTimerDone(timer);
  });
  untilWaiting(timer);
  osTaskDelay(60);  // 1 s with the device waiting on no time: the clock moves past it
  EXPECT_EQ(osMicrosecondsGet(), 1000000u);
  osDeviceTimerKick(timer);
  osTaskDelay(1);  // the clock may not move on before the device has worked
  EXPECT_EQ(phase.load(), 1);
  device.join();
  osDeviceTimerDestroy(timer);
  EXPECT_EQ(wokeAt.load(), 1000000u);
}

}  // namespace
