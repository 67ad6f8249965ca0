// The data bus's module state, shared by its process and arming (ms_data_bus.cpp) and its package
// walk (ms_data_wrap.cpp). Nothing outside those two files includes this.
//
// Context: MSDB and the arming tasks read and write the plain fields without a lock (the
// controller is a uniprocessor and none of them blocks between a read and its write); the last
// package summary is shared with parser tasks under "LMSD".
#pragma once

#include <atomic>
#include <cstdint>

#include "firmware/services/tq_timer.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

constexpr int MSDB_SIGNALS = 5;
constexpr uint32_t MSDB_SPARE_BYTES = 20;
constexpr uint32_t MSDB_ERROR_INTERVAL_USEC = 100000;
constexpr int MSDB_EVENT_ID = 6;          // user event of the system's event logger
constexpr size_t MSDB_EVENT_BYTES = 256;

// The last package's summary, as MSDBPeekTIC hands it out.
struct MsdbSummary {
  uint32_t retentionTime = 0;  // ms, of the first data record with a non-zero time
  uint8_t seen[MSDB_SIGNALS] = {};
  uint32_t totalIon[MSDB_SIGNALS] = {};
};

// What the trace printed last, so that only changes are traced.
struct MsdbTraceState {
  uint32_t instStatus = 0;
  uint16_t trailerStatus = 0;
  uint16_t recStatus = 0;
};

struct MsdbState {
  uint32_t expectedWords = 1;       // 16-bit words of the package armed next
  uint8_t commit = 1;
  uint8_t ignoreOutstanding = 0;
  uint8_t ignoreNext = 0;
  uint32_t lastRecs = 0;
  uint32_t lastWords = 0;
  // A transfer that filled its space while the engine still sent: where it went and its 32-bit
  // words; the rest of that package ran into the spare sink.
  void* pendingStart = nullptr;
  uint32_t pendingWords = 0;
  std::atomic<int32_t> recCount{-1};   // -1: counting off
  std::atomic<int32_t> dmaCount{-1};
  // Minimum and maximum of the engine's scan, processing and transmit intervals (0.5 ms marks).
  uint32_t dspMin[3] = {2147483647u, 2147483647u, 2147483647u};
  uint32_t dspMax[3] = {0, 0, 0};
  MsdbTraceState traced;
  TqTimerValue lastErrorTime{};
  uint16_t* spareSink = nullptr;       // 20 bytes of DMA memory
  OsSemId lastResource = nullptr;      // "LMSD"
  MsdbSummary summary;                 // under "LMSD"
  OsTaskId task = 0;                   // MSDB
  std::atomic<bool> stopping{false};
};

extern MsdbState msdb;

// The spare sink, allocated on first use (the arming calls may come before the start-up's).
uint16_t* msdbSpareSink();
// Posts -310 unless one was posted less than 100 ms of board time ago.
void msdbPostRateLimited(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A user event of the event logger with the formatted text (at most 255 characters).
void msdbLogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Checks, rewrites and commits the package that a transfer left (null or the spare sink: nothing
// to commit), then arms the next transfer and counts.
void msdbHandleNewData(void* package, uint32_t bytes);
// Walks the package's records in the configured revision, rewrites their heads, re-arms the size
// from an INFO record and gives the records and 16-bit words to commit. True when the walk reached
// its end cleanly (the summary was stored and the completion happening signalled).
bool msdbWrapData(uint16_t* package, uint32_t bytes, uint32_t* records, uint32_t* words);
