// Upward hooks of the run-time services. The services sit at the bottom of the firmware and must
// not include the subsystems built on them, yet posting, per-task clean-up, lock waits and the
// run event log need a few of their calls. Each of those subsystems installs its hooks when it
// starts; a hook that is not installed does the least its caller needs (see each field).
//
// Context: hooks are installed by start-up code of a task. Each runs in the thread of its caller;
// the hooks reached by posting (statusBkgdWriteString, readRunClock) are also called from device
// threads and interrupt handlers, which may not wait on kernel objects.
#pragma once

#include <cstdint>

struct ServicesHooks {
  // Files a posted error's entry with the task's parser instance: the instance's reporter named
  // "scpiHapreporter", write-string operation with the class happening. The entry is data, never
  // a format. Not installed: the entry takes the background path below.
  int (*parserWriteError)(void* parser, int16_t classHap, const char* entry) = nullptr;
  // statusBkgdWriteString: queues an entry for every session (or as a homeless background error).
  // The text is data, never a format. Not installed: no session can exist yet, so the services
  // keep the entry (at most 30) and hand every kept entry to this hook, in order, when it is
  // installed.
  int (*statusBkgdWriteString)(int16_t stdHap, int16_t altHap, const char* text) = nullptr;
  // Writes a happening to the background register tee (every session). Not installed: nothing.
  void (*signalBkgdHappening)(int16_t hap) = nullptr;
  // PyxFreeParserStructures. Not installed: the instance is only forgotten.
  int (*freeParser)(void* parser) = nullptr;
  // InstrumentRecommendedTimeout, microseconds. Not installed: 120,000,000 (the least it gives).
  uint32_t (*recommendedTimeout)() = nullptr;
  // InstrumentTermMyInstrumentInfo, termMyRepeatInfo: free the calling task's records of those
  // subsystems. Not installed: the pointers are only cleared.
  void (*termInstrumentInfo)() = nullptr;
  void (*termRepeatInfo)() = nullptr;
  // SignalLastRepeat for a raising repeat task. Not installed: nothing.
  void (*signalLastRepeat)() = nullptr;
  // readRunClock, seconds. Not installed: 0.0.
  double (*readRunClock)() = nullptr;
  // The system clock functions of the command subsystems used by the real-time clock calls.
  // Not installed: an empty text, no log entries, and -1 for a set.
  int (*getSystemDateTimeStr)(uint16_t length, char* buffer) = nullptr;
  int (*setSystemDateTimeStr)(const char* text) = nullptr;
  int (*getDateTimeChangeLogLen)(uint16_t* count) = nullptr;
  int (*getDateTimeChangeLogStr)(uint16_t index, uint16_t size, char* buffer) = nullptr;
};

// Installs every non-null hook of the argument; the others stay as they were. When this installs
// statusBkgdWriteString, the background entries kept so far are handed to it at once.
void ServicesHooksInstall(const ServicesHooks& hooks);
// A copy of the hooks now installed.
ServicesHooks ServicesHooksGet();
// Removes every hook and drops kept background entries (tests, and a module stop).
void ServicesHooksReset();

// The least-effort forms the services use when a hook is missing.
uint32_t ServicesRecommendedTimeout();
double ServicesReadRunClock();
// The background path of a posted error: the hook, or a kept entry while it is missing.
void ServicesBkgdWriteString(int16_t stdHap, int16_t altHap, const char* text);
// Entries kept while statusBkgdWriteString was missing (at most 30; later ones are dropped).
int ServicesPendingBkgdCount();
