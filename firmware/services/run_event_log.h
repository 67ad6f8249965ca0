// Run event log: a short log, stamped with the run clock, of what happened during a run (run
// events, status changes and every error posted while logging is on). 100 entries, the last one
// always "Too many events.".
//
// Context: any thread; appends are serialised by the log's own lock.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

constexpr uint16_t RUN_EVENT_LOG_CAPACITY = 100;
constexpr int RUN_EVENT_TEXT_MAX = 255;

struct RunEventEntry {
  double runClock;
  char text[RUN_EVENT_TEXT_MAX + 1];
};

struct RunEventLog {
  uint16_t capacity;
  uint16_t count;
  RunEventEntry* entries;
};

int initRunEventLog(uint8_t powerOn);  // 0
int termRunEventLog();                 // 0
void clearRunEventLog();
void setEventLog();
void resetEventLog();
void postRunEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vpostRunEvent(const char* format, va_list args);
uint16_t runEventLogLen();
// For an index below the count: its stamp and a copy of its text (at most size - 1 characters);
// otherwise 0.0 and an empty text.
void runEventInfo(uint16_t index, double* stamp, char* text, size_t size);
bool runEventLogging();
