// Command execution through a task's own parser, and repeat programs: a connection hands a program
// text to its "REP" task, which executes it N times, until stopped, or for a time. An error raised
// by a repeated command ends the program after the current pass; a run stop stops it.
//
// Context: the calling task. Each connection's repeat record is guarded by its own "REP" mutex
// (the standard wait); the REP task and the connection's parser task share it.
#pragma once

#include <cstdint>

// ExecuteProgStr(line) and StopRepeating() are the control core's calls (control_hooks.h): they
// reach ExecuteProgText and AbortRepeating below once repeatInstallHooks has run. The core owns
// those two names, so the entries here carry their own.
#include "firmware/control/control_hooks.h"

// Executes the text through the calling task's own second parser (made on first use): the
// creation status when that fails, else the parse status when non-zero, else the code of the last
// error posted while the commands ran, else 0. A task without a record: -1 (posted).
int32_t ExecuteProgram(const char* text, uint16_t length);
// The same for a NUL-terminated text of any length (the target of the core's executeProgStr).
int32_t ExecuteProgText(const char* text);
// Equal lengths, and each character of a, upper case folded to lower, equals b's.
bool progMatches(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB);

constexpr int REP_PROGRAM_SIZE = 1024;  // a program text holds at most 1023 bytes

// A common start-up step; nothing to prepare (records are made on first use). 0.
int initRepeating(uint8_t powerOn);
// Start a repeat program of the calling connection: count passes, until stopped, or for the
// minutes. Each returns 0 and does nothing while the connection's REP task runs; otherwise the
// start status of the new REP task, or -1 for a text of REP_PROGRAM_SIZE bytes or more (-222
// posted), a record or task that could not be made. StartRepeatFor of "scn:strt" or "sim:strt"
// (any case) executes "acq:strt scn" / "acq:strt sim" once through the caller's parser instead
// (its status when non-zero) and starts an idle REP task that only waits for the stop.
int StartRepeatIter(uint32_t count, const char* text, uint16_t length);
int StartRepeatFor(const char* text, uint16_t length);
int StartRepeatTime(float minutes, const char* text, uint16_t length);
// Passes are skipped (not counted) while paused; a repeat-started acquisition gets "acq:paus"
// and "acq:cont". 0, or -1 when the record's lock could not be taken.
int PauseRepeating();
int ContRepeating();
// The connection's REP task exists.
uint8_t RepInProgress();
// The running program stops after its current pass (called when a REP task raises an error).
void SignalLastRepeat();
// Stops the calling connection's repeat program (its "acq:stop" first when the program started an
// acquisition) and waits for the REP task's end: 0, or -1 (posted) when it has not ended within
// the standard wait; the task is then left running with its stop flag set. This is the target of
// the core's StopRepeating.
int AbortRepeating();
// At the end of the calling task: stops its repeat program and frees its record. A REP task that
// does not end keeps the record (it still uses it).
void termMyRepeatInfo();

// Installs the repeat programs' and ExecuteProgStr's entries of the services' and the control
// core's hooks (signalLastRepeat, termRepeatInfo, executeProgStr, StopRepeating).
void repeatInstallHooks();
