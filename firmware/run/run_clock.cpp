// The run clock: the board timer value of the last run start, the offset the run started at and
// the length of the run before it. Device threads read it while posting, so the three values are
// kept under a short host lock that is never held across a kernel call.
#include "firmware/run/run_clock.h"

#include <mutex>

#include "firmware/services/tq_timer.h"

namespace {

std::mutex clockLock;
TqTimerValue startTime = {{0, 0, 0}};
double startOffset = 0.0;
double previousRunTime = 0.0;

}  // namespace

int initRunClock(uint8_t powerOn) {
  if (powerOn) {
    TqTimerValue now;
    readTqTimer(&now);
    std::lock_guard<std::mutex> lock(clockLock);
    startTime = now;
    startOffset = 0.0;
  }
  return 0;
}

void startRunClock(double offset) {
  TqTimerValue now;
  readTqTimer(&now);
  std::lock_guard<std::mutex> lock(clockLock);
  previousRunTime = elapsedTime(&startTime, &now);
  startTime = now;
  startOffset = offset;
}

double readRunClock() {
  TqTimerValue now;
  readTqTimer(&now);
  std::lock_guard<std::mutex> lock(clockLock);
  return elapsedTime(&startTime, &now) + startOffset;
}

double readPreviousMaxRunTime() {
  std::lock_guard<std::mutex> lock(clockLock);
  return previousRunTime;
}
