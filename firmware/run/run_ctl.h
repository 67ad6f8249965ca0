// The run state machine: INACTIVE, NOT_READY, READY, ACTIVE, PAUSED, moved by host commands, the
// remote cable and the instrument itself; each transition calls its run hook and signals its run
// happenings to every session. While a run is active the run engine task "RUN" executes the timed
// run table's entries at their times and ends the run at the stop time.
//
// Context: transitions take "RUNE" (the standard wait) and may come from parser tasks, the cable's
// interrupt process "KIH", the valve watchdog and the run engine; "RUNE" is always taken before
// the cable's "KivR". Queries take no lock.
#pragma once

#include <cstdint>

enum RunState : uint16_t {
  RS_INACTIVE = 0,
  RS_NOT_READY = 1,
  RS_READY = 2,
  RS_ACTIVE = 3,
  RS_PAUSED = 4,
};

// The state's name ("/OLDMS" appended under cable arm type 1), "<unknown>" for another value; one
// shared buffer, valid until the next call.
const char* rsName(uint16_t state);
uint16_t runState();

int initRt(uint8_t powerOn);
void termRt();

// Transitions; drive non-zero also drives the cable line (the cable's own events pass 0).
void prepareRunExec(uint8_t drive);
void readyRunExec(uint8_t on, uint8_t drive);
void startRunExec(double offset, uint8_t drive);
void pauseRunExec();
void continueRunExec();
void stopRunExec(uint8_t drive);

// The commands' wrappers.
void prepareRun();
void readyRun(uint8_t on);
void startRun(double offset);
void pauseRun();
void continueRun();
void stopRun();
void startRunFromInstrument(double offset);

uint8_t runInProgress();   // ACTIVE or PAUSED
uint8_t runActive();       // not INACTIVE
uint8_t runReady();        // READY
double runStopTime();
void runSetStopTime(double seconds);
double readRunStop();
const char* lastStartRunTime();
void enableInstRunStarts(uint8_t enable);
uint8_t instRunStartsEnabled();

// Installs run control's entries of the control core's, the engine's and the services' hooks
// (runInProgress, instRunStartsEnabled, startRunFromInstrument, readRunClock). The control core
// defines runInProgress, instRunStartsEnabled and startRunFromInstrument (declared above as
// well) as calls through its hooks, so they answer for run control once this has run.
void runCtlInstallHooks();
// Installs the run hooks' targets of the layers below (instrument_hooks.h): the engine's run
// time, the status light's run state, the zone ramps' stop, the run event log's run-start step
// (emptied on the Quill family) and the automatic run-ready step.
void runHooksInstall();
