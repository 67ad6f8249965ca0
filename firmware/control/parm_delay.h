// Settling of parameter changes as the control core keeps it: the settling constants of HARD
// outputs, the global stable-until time that applying a change list moves forward and that
// callers wait for, and the status report of a parameter (its value and the seconds it still
// needs). The time a change needs is firmware/core/parm_settle.h's, included here for the callers
// that use both.
//
// Context: any task. stableValid and stableUntil are shared by every task without a lock: several
// tasks may extend the time, and any task that waits consumes it.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"
#include "firmware/core/parm_settle.h"
#include "firmware/services/tq_timer.h"

// 1 while a stable-until time is pending.
extern uint8_t stableValid;
extern TqTimerValue stableUntil;

// Stores the two constants of a HARD parameter (else raises -310 "Mass spec hardware parameter
// required"). 0.
int hardParmDelaySet(Parm* parm, double fixedSeconds, double secondsPerStep);
// Stores the constants at the end of an alias chain (the time per step divided by the chain's
// scale); 0, or -1 (posted) when that record is not HARD.
int parmDelaySet(Parm* parm, double fixedSeconds, double secondsPerStep);

// Moves the stable-until time to now + usec when that is later (never earlier); 0 moves nothing.
void parmExtendStableUntil(uint32_t usec);
// The power-on state: nothing pending, the time read into stableUntil.
void parmStableReset();
// Sleeps until the stable-until time when one is pending and clears it. 0. Blocks (task only).
int parmWaitForAllStable();
// Seconds the parameter still needs: its full-range settling less the time since the end of its
// alias chain last changed, not below 0.
double parmStableSecRemaining(uint16_t signal, Parm* parm);
// The status report: the applied value of the calling task's edit signal (signal-specific) or
// signal 0, an empty text and the seconds remaining; a parameter whose alias chain ends in a
// HARD record with a getStatus hook reports what the newest hook fills in. 0.
int parmGetStatus(uint16_t signal, Parm* parm, double* value, uint16_t size, char* text,
                  double* seconds);
