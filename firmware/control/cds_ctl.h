// Calibrant delivery: the timed valve sequences that switch calibrant on, off or to the other vial
// (one-vial and two-vial tables, chosen by the "cds" option), the list they queue on, the process
// CDSC that advances it once a second, the prepare hooks of "cds" (queue a switch) and "msstream"
// (move the stream-select valve at once), the status report of "cds", and the waits of callers
// that need the calibrant stable.
//
// Context: any task. The resource "CDSS" guards the list, its index, both states and both times;
// "CDS" serialises requests against the calibrant watchdog CSTO, which holds it around its own
// check-and-switch (so the "cds" hook does not take it again inside CSTO). Blocking: the hooks and
// CDSWaitForStable poll every 100 ms for up to 300 s; the locks wait up to 300 s; the "msstream"
// hook sleeps the valve's settling time after moving it.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"
#include "firmware/services/tq_timer.h"
#include "platform/kernel/kernel.h"

// States of the calibrant delivery (the values of "cds").
constexpr uint16_t CDS_STBY = 0;
constexpr uint16_t CDS_CALA = 1;
constexpr uint16_t CDS_CALB = 2;
constexpr uint16_t CDS_STATES = 3;

// Kinds of a switch step.
constexpr uint16_t CDS_STEP_END = 0;    // end of a sequence
constexpr uint16_t CDS_STEP_SSV = 1;    // the stream-select valve, through "msstream"
constexpr uint16_t CDS_STEP_VALVE = 2;  // a valve state of the node "pdb"

constexpr uint16_t CDS_SEQ_STEPS = 14;  // steps a sequence holds
constexpr uint16_t CDS_LIST_STEPS = 28; // steps the switch list holds

// A valve state and the value written to a variable of the node "pdb" to reach it. A table ends
// with a row whose state is empty.
struct CDSValveSetting {
  const char* state;
  const char* variable;
  const char* value;
};

struct CDSSwitchStep {
  uint16_t kind;          // CDS_STEP_END .. CDS_STEP_VALVE
  const char* name;       // SSV: a value name of "msstream" or "prev"; VALVE: a valve state
  const char* delayParm;  // a parameter whose on value is the delay; empty: `delay` holds
  double delay;           // seconds from this step to the next (the parameter's once queued)
  uint8_t fg;             // 1: callers waiting for stable calibrant wait while this step is current
  const char* text;       // progress text while this step is current
};

struct CDSSwitchSeq {
  uint16_t count;  // steps up to and with the first end step (computed at power-on)
  CDSSwitchStep step[CDS_SEQ_STEPS];
};

extern const CDSValveSetting CDSValveSettings1[];  // one vial: "cdsstate" takes the state's name
extern const CDSValveSetting CDSValveSettings2[];  // two vials: "diag" exchanges
// [current state][requested state].
extern CDSSwitchSeq CDSSwitchInfo1[CDS_STATES][CDS_STATES];
extern CDSSwitchSeq CDSSwitchInfo2[CDS_STATES][CDS_STATES];

// What "CDSS" guards.
struct CDSStatus {
  uint16_t target;   // state requested
  uint16_t current;  // state last switched to (the target once its switch is queued)
  CDSSwitchStep list[CDS_LIST_STEPS];
  int16_t queueLen;  // steps in the list, end step included
  uint16_t stepIndex;
  TqTimerValue lastStep;         // when the current step was executed
  TqTimerValue lastStatusQuery;  // when the status was last reported
  uint8_t refusalPosted;  // the pending target was refused for lack of room and said so
};
extern CDSStatus cdsStatus;

// The task CDSC (0 when not running).
extern OsTaskId cdsControlTask;

// One tick of the sequencer (CDSC runs it every second): advances the running sequence, then
// queues a pending request behind it. Raises nothing: its errors are posted and caught here.
void handleCDSState();
// Body of CDSC.
void cdsEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// Prepare hook of "cds": notes the requested state for CDSC (raises -310 "Unknown CDS value
// '%d'." for a value other than 0, 1 or 2).
void prepareForCdsVal(uint16_t signal, Parm* parm, double value);
// Prepare hook of "msstream": energises or releases the stream-select valve and sleeps its
// settling time ("mssdae" / "mssdau"); raises -310 "Unknown MS stream setting value '%d'." when
// the valve reads neither position.
void prepareForMSStreamVal(uint16_t signal, Parm* parm, double value);
// Get-status hook of "cds": the current state, the current step's text and the seconds the
// queued steps still need.
void getCdsStatus(double* value, uint16_t size, char* text, double* seconds);

// The requested state is reached and the current step does not hold waiting callers.
bool CDSFGDone();
// Polls CDSFGDone every 100 ms for up to usec (0: 300 s). 0, or -1 after posting -310 "Timeout
// waiting %ld usec for CDS.".
int CDSWaitForStable(uint32_t usec);
// 0 while the current step holds waiting callers; else the smaller of the seconds since the
// last step and since the last status report.
double SecSinceCDSState();
// Takes "CDS" waiting up to the larger of usec and 300 s: 0, or -1 after posting -310 "Error
// locking CDS resource.". UnlockCDS gives it: 0, or -1.
int LockCDS(uint32_t usec);
int UnlockCDS();

// The power-on part of the calibrant delivery, run by initMsVars after the hooks: registers "CDS"
// and "CDSS" (unless registered; raises -310 "Error registering CDS resource." or "Error
// registering CDS Status resource."), counts the switch tables' steps, resets the status to an
// idle "stby" list, and on the Heron family creates CDSC unless it runs (raises -310 "Can't
// install CDS control process.").
void initCdsCtl();
// Module stop and tests: CDSC ended, both resources unregistered.
void termCdsCtl();
