// Microsecond timer: the board's free-running counter read into a 48-bit value of three 16-bit
// words, compared, added and subtracted with saturation instead of wrap-around, converted to
// seconds, and sleeps until a given time.
//
// Context: any thread for the arithmetic and readTqTimer; the sleeps need a task.
#pragma once

#include <cstdint>

struct TqTimerValue {
  uint16_t word[3];  // most significant first; all 0xFFFF is the saturated value
};

constexpr uint64_t TQ_TIMER_LIMIT = uint64_t{1} << 48;

// 48-bit count of a value, and the value of a count (saturated from 2^48 on).
uint64_t tqTimerCount(const TqTimerValue* value);
TqTimerValue tqTimerValueOf(uint64_t count);

TqTimerValue* readTqTimer(TqTimerValue* out);
double convertTime(const TqTimerValue* value);
uint32_t elapsedUsec(const TqTimerValue* start, const TqTimerValue* end);
uint32_t timeSince(const TqTimerValue* start);
double elapsedTime(const TqTimerValue* start, const TqTimerValue* end);
void timeAdd(TqTimerValue* value, uint32_t microseconds);
int timeCmp(const TqTimerValue* a, const TqTimerValue* b);
void timeCpy(TqTimerValue* destination, const TqTimerValue* source);
// Sleeps; results are YieldCPU's. Context: task.
int delay(double seconds);
int delayUsec(uint32_t microseconds);
int waitUntil(const TqTimerValue* target);
int wait(const TqTimerValue* start, double seconds);
void SinitTqTimer(uint8_t powerOn);
void TestTqTimer();
