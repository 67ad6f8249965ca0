// What the files of run control share among themselves: the state machine's lock and stop flag
// for the run engine, and the run table's cursor for the engine and the transitions. Not for
// other subsystems; they use run_ctl.h and run_table.h.
//
// Context: the table calls neither block nor post (except where said), so between two kernel
// calls of its caller each runs alone on the uniprocessor, even against the run engine.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/kernel.h"

// ---- run_ctl.cpp ----
// Takes "RUNE" with the standard wait; false after posting -310 "Error locking Run Event
// resource.".
bool runeLock();
void runeUnlock();
// Stop flag: set by a stop of an active or paused run, cleared by the engine as it ends the run.
bool runStopRequested();
void runClearStopRequest();
// The run's end as the engine and the stops do it; the caller holds "RUNE". May raise.
void stopRunSub();
// The engine task ends: the handle is cleared unless a newer engine took its place.
void runEngineEnded(OsTaskId self);

// ---- run_engine.cpp ----
// Body of the "RUN" task.
void runEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// ---- run_table.cpp ----
// One entry copied out of the table, so that a command executing it never reads table bytes
// that an insertion may move.
struct RtEntryCopy {
  double time = 0.0;
  uint32_t owner = 0;
  std::string text;  // without its NUL
};
// At power-on: the table's memory ("Run Table"); false when it cannot be had (nothing posted).
bool rtAllocate();
// Gives the memory back; the table is then empty and absent.
void rtRelease();
// Empties the table (end and next := start) without taking "RUNE".
void rtEmpty();
// The next entry to execute := the first.
void rtRewind();
// The time of the next entry to execute; false when none is left.
bool rtPeekNext(double* time);
// Copies the next entry out and advances past it; false when none is left.
bool rtTakeNext(RtEntryCopy* out);
// Advances past every next entry whose time is at or before the given time.
void rtSkipThrough(double time);
