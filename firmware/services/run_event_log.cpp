// The run event log: 100 entries stamped with the run clock, filled while logging is on, the last
// entry always "Too many events.". Appends come from run control, the data bus and every task or
// device thread that posts an error, so they are serialised here.
#include "firmware/services/run_event_log.h"

#include <cstring>
#include <mutex>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

namespace {

// A host lock, held only across copies: appends arrive from device threads as well as tasks, at
// any priority.
std::mutex logLock;
RunEventLog* eventLog = nullptr;
bool logging = false;

}  // namespace

int initRunEventLog(uint8_t powerOn) {
  size_t bytes = sizeof(RunEventLog) + sizeof(RunEventEntry) * RUN_EVENT_LOG_CAPACITY;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(logLock);
    logging = false;
    if (powerOn && eventLog == nullptr) {
      void* block = tqMalloc(bytes, "Event Log");
      if (block == nullptr) {
        failed = true;
      } else {
        eventLog = static_cast<RunEventLog*>(block);
        eventLog->capacity = RUN_EVENT_LOG_CAPACITY;
        eventLog->entries =
            reinterpret_cast<RunEventEntry*>(static_cast<char*>(block) + sizeof(RunEventLog));
      }
    }
    if (eventLog != nullptr) eventLog->count = 0;
  }
  if (failed) {
    postError(ERR_SYSTEM, "Error allocating event log with %d entries (%ld bytes).",
              RUN_EVENT_LOG_CAPACITY, static_cast<long>(bytes));
  }
  return 0;
}

int termRunEventLog() {
  RunEventLog* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(logLock);
    block = eventLog;
    eventLog = nullptr;
    logging = false;
  }
  tqFree(block);
  return 0;
}

void clearRunEventLog() {
  std::lock_guard<std::mutex> lock(logLock);
  logging = false;
  if (eventLog != nullptr) eventLog->count = 0;
}

void setEventLog() {
  std::lock_guard<std::mutex> lock(logLock);
  logging = true;
}

void resetEventLog() {
  std::lock_guard<std::mutex> lock(logLock);
  logging = false;
}

bool runEventLogging() {
  std::lock_guard<std::mutex> lock(logLock);
  return logging;
}

void vpostRunEvent(const char* format, va_list args) {
  {
    std::lock_guard<std::mutex> lock(logLock);
    if (!logging || eventLog == nullptr || eventLog->count >= eventLog->capacity) return;
  }
  // The run clock belongs to run control and may take its own locks: read it unlocked.
  double stamp = ServicesReadRunClock();
  char text[RUN_EVENT_TEXT_MAX + 1];
  vexecSprintf(text, RUN_EVENT_TEXT_MAX, format, args);
  std::lock_guard<std::mutex> lock(logLock);
  if (!logging || eventLog == nullptr || eventLog->count >= eventLog->capacity) return;
  RunEventEntry& entry = eventLog->entries[eventLog->count];
  entry.runClock = stamp;
  if (eventLog->count == eventLog->capacity - 1) {
    std::strcpy(entry.text, "Too many events.");
  } else {
    std::memcpy(entry.text, text, sizeof entry.text);
  }
  ++eventLog->count;
}

void postRunEvent(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vpostRunEvent(format, args);
  va_end(args);
}

uint16_t runEventLogLen() {
  std::lock_guard<std::mutex> lock(logLock);
  return eventLog != nullptr ? eventLog->count : 0;
}

void runEventInfo(uint16_t index, double* stamp, char* text, size_t size) {
  std::lock_guard<std::mutex> lock(logLock);
  bool present = eventLog != nullptr && index < eventLog->count;
  if (stamp != nullptr) *stamp = present ? eventLog->entries[index].runClock : 0.0;
  if (text == nullptr || size == 0) return;
  text[0] = '\0';
  if (present) {
    std::strncpy(text, eventLog->entries[index].text, size - 1);
    text[size - 1] = '\0';
  }
}
