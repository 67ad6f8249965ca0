// Trace ring: fixed-length, time-stamped text lines in memory, each marked with the writing
// task's name. Command lines of the parser tasks carry their responses appended; posted errors
// leave their entries; any code may trace messages. The main buffer is opened at start-up and the
// lower-case calls work on it; the TB calls work on any buffer.
//
// Context: any thread. Task writers wait up to 10 s for the buffer's resource "TRCE" and drop the
// line when they cannot have it; device threads and interrupt handlers, which may not wait, are
// kept apart from the other writers by the ring's own short lock. No call needs a per-task record;
// response lines need the writing task's record to find its command line and are dropped without
// one. Every text handed over as a "text" or "bytes" is data and never a format.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/services/tq_timer.h"
#include "platform/kernel/sem.h"

constexpr uint32_t TRACE_MAIN_LINES = 256;
constexpr uint32_t TRACE_MAIN_LINE_LENGTH = 80;  // terminating NUL included
constexpr uint32_t TRACE_WAIT_USEC = 10000000;
constexpr int TRACE_CMD_MAX = 511;       // characters of a command text
constexpr int TRACE_PRINTF_MAX = 254;    // characters of a console line

struct TraceRingGuard;  // the ring's short lock (private to the trace module)

struct TraceBufferInfo {
  OsSemId resource;       // "TRCE"
  uint8_t isMain;         // only the main buffer traces commands and responses
  uint32_t blockCount;    // lines in the ring
  uint32_t blockLength;   // bytes per line, NUL included
  char* ring;
  char* ringEnd;
  char* current;          // the line written last
  TqTimerValue startTime;
  uint32_t depth;         // nesting of entry/return lines
  uint8_t suspended;
  uint8_t echo;
  TraceRingGuard* guard;
};

// The lines of a buffer in time order, copied under the ring's lock: the older run (the lines
// after the newest in ring order), then the newer (from the ring's start to the newest). Line i
// of a run starts at i * lineLength of its vector; its number in the ring is olderLines[i] or
// newerLines[i], so a reader can tell where in the ring to continue.
struct TraceBlocks {
  uint32_t lineLength = 0;
  uint32_t olderCount = 0;
  std::vector<char> older;
  std::vector<uint32_t> olderLines;
  uint32_t newerCount = 0;
  std::vector<char> newer;
  std::vector<uint32_t> newerLines;
};

// 0; -1 no memory for the header; -2 none for the ring; -3 the resource could not be registered.
int TBOpen(TraceBufferInfo** handle, uint32_t lineCount, uint32_t lineLength);
// As TBOpen for the main buffer: isMain, start time now, the caller's traceBlock at line 0.
int TBOpen_Vexo(TraceBufferInfo** handle, uint32_t lineCount, uint32_t lineLength);
int TBClose(TraceBufferInfo* handle);
void TBTraceCmd(TraceBufferInfo* tb, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TBVTraceCmd(TraceBufferInfo* tb, const char* format, va_list args);
void TBTraceRsp(TraceBufferInfo* tb, const char* text);
void TBVTraceRsp(TraceBufferInfo* tb, const char* text);
void TBTraceRspBytes(TraceBufferInfo* tb, const char* bytes, size_t count);
void TBTraceMsg(TraceBufferInfo* tb, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TBVTraceMsg(TraceBufferInfo* tb, const char* format, va_list args);
void TBTraceMsgLit(TraceBufferInfo* tb, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void TBVTraceMsgLit(TraceBufferInfo* tb, const char* format, va_list args);
void TBTraceEntry(TraceBufferInfo* tb, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void TBVTraceEntry(TraceBufferInfo* tb, const char* function, const char* format, va_list args);
void TBTraceReturn(TraceBufferInfo* tb, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void TBVTraceReturn(TraceBufferInfo* tb, const char* format, va_list args);
void TBPrintf(TraceBufferInfo* tb, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TBVPrintf(TraceBufferInfo* tb, const char* format, va_list args);
void TBSuspendTracing(TraceBufferInfo* tb, uint8_t suspended);
void TBEchoTracing(TraceBufferInfo* tb, uint8_t echo);
void TBResetTraceTime(TraceBufferInfo* tb);
void TBGetTraceStartTime(TraceBufferInfo* tb, TqTimerValue* out);
void TBGetTraceBlocks(TraceBufferInfo* tb, TraceBlocks* out);
void TBPrintTrace(TraceBufferInfo* tb);

// The main buffer (null until SinitTrace opened it; every call below does nothing until then).
TraceBufferInfo* MainTraceBuffer();
void traceCmd(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traceRsp(const char* text);
void traceRspBytes(const char* bytes, size_t count);
// A plain line with the text as it stands, and the same text into the run event log.
void traceErr(const char* text);
void traceMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vtraceMsg(const char* format, va_list args);
// Prints a message line on the console; the ring is not written.
void tracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traceEntry(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void traceReturn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void suspendTracing();
void resumeTracing();
void resetTraceTime();
void getTraceBlocks(TraceBlocks* out);
void getTraceStartTime(TqTimerValue* out);
// Shell commands.
int printTQTrace();
int echoTQTracing(int flag);
// At power-on opens the main buffer (256 lines of 80 bytes) unless it is open already.
void SinitTrace(uint8_t powerOn);
