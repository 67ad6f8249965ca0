// The microsecond timer: 48-bit counts of the board's free-running counter, with arithmetic that
// saturates instead of wrapping, conversion to seconds and sleeps to a given time.
#include "firmware/services/tq_timer.h"

#include "firmware/services/processes.h"
#include "platform/board/board.h"

namespace {

// Does its arithmetic on plain 64-bit counts and packs each result back into three 16-bit words,
// clamping it to this largest 48-bit value. Differences stop at 0 and sums at the clamp, so no
// result wraps. The sleeps turn seconds or a target time into whole microseconds and end in
// YieldCPU.
constexpr uint64_t SATURATED = TQ_TIMER_LIMIT - 1;

// Difference end - start of two counts: 0 when end is not later.
uint64_t difference(uint64_t start, uint64_t end) { return end > start ? end - start : 0; }

uint32_t toUsec32(uint64_t count) {
  return (count >> 32) != 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(count);
}

// Whole microseconds of a time in seconds, within what a sleep can take.
uint32_t secondsToUsec(double seconds) {
  double us = seconds * 1000000.0;
  // Written as a negated comparison so that NaN also gives 0, along with zero and negative times.
  if (!(us > 0.0)) return 0;
  if (us >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(us);
}

}  // namespace

uint64_t tqTimerCount(const TqTimerValue* value) {
  return (uint64_t{value->word[0]} << 32) | (uint64_t{value->word[1]} << 16) | value->word[2];
}

TqTimerValue tqTimerValueOf(uint64_t count) {
  if (count > SATURATED) count = SATURATED;
  return TqTimerValue{{static_cast<uint16_t>(count >> 32), static_cast<uint16_t>(count >> 16),
                       static_cast<uint16_t>(count)}};
}

TqTimerValue* readTqTimer(TqTimerValue* out) {
  *out = tqTimerValueOf(tmr860Read());
  return out;
}

double convertTime(const TqTimerValue* value) {
  // One unit of word[1] is 65536 us, or 0.065536 s, and one of word[0] is 65536 times that. Words
  // {0, 2, 5} give 0.131072 + 0.000005 = 0.131077 s.
  return value->word[0] * 0.065536 * 65536.0 + value->word[1] * 0.065536 +
         value->word[2] * 0.000001;
}

uint32_t elapsedUsec(const TqTimerValue* start, const TqTimerValue* end) {
  if (timeCmp(end, start) <= 0) return 0;
  return toUsec32(difference(tqTimerCount(start), tqTimerCount(end)));
}

uint32_t timeSince(const TqTimerValue* start) {
  TqTimerValue now;
  readTqTimer(&now);
  return toUsec32(difference(tqTimerCount(start), tqTimerCount(&now)));
}

double elapsedTime(const TqTimerValue* start, const TqTimerValue* end) {
  if (timeCmp(end, start) <= 0) return 0.0;
  TqTimerValue diff = tqTimerValueOf(difference(tqTimerCount(start), tqTimerCount(end)));
  return convertTime(&diff);
}

void timeAdd(TqTimerValue* value, uint32_t microseconds) {
  *value = tqTimerValueOf(tqTimerCount(value) + microseconds);
}

int timeCmp(const TqTimerValue* a, const TqTimerValue* b) {
  // The words are stored most significant first, so the first pair that differs decides.
  for (int i = 0; i < 3; ++i) {
    if (a->word[i] < b->word[i]) return -1;
    if (a->word[i] > b->word[i]) return 1;
  }
  return 0;
}

void timeCpy(TqTimerValue* destination, const TqTimerValue* source) { *destination = *source; }

int delay(double seconds) { return YieldCPU(secondsToUsec(seconds)); }

int delayUsec(uint32_t microseconds) { return YieldCPU(microseconds); }

int waitUntil(const TqTimerValue* target) {
  TqTimerValue now;
  readTqTimer(&now);
  // A target already passed gives an elapsed time of 0, so YieldCPU is called with 0.
  return YieldCPU(secondsToUsec(elapsedTime(&now, target)));
}

int wait(const TqTimerValue* start, double seconds) {
  double us = seconds * 1000000.0;
  uint64_t add = 0;
  // Bounding the addend before the cast keeps the conversion defined and the 64-bit sum from
  // overflowing; tqTimerValueOf then saturates it. A negative or NaN time adds 0.
  if (us >= static_cast<double>(TQ_TIMER_LIMIT)) {
    add = TQ_TIMER_LIMIT;
  } else if (us > 0.0) {
    add = static_cast<uint64_t>(us);
  }
  TqTimerValue target = tqTimerValueOf(tqTimerCount(start) + add);
  return waitUntil(&target);
}

void SinitTqTimer(uint8_t /*powerOn*/) {}

void TestTqTimer() {}
