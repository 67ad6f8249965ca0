// Settling of parameter changes: the time a HARD output needs after a change (a fixed time plus
// a time per resolution step), the same through aliases and aggregates, the global stable-until
// time that applying a change list moves forward and that callers wait for, and the status report
// of a parameter (its value and the seconds it still needs).
//
// Context: any task. stableValid and stableUntil are shared by every task without a lock: several
// tasks may extend the time, and any task that waits consumes it.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"
#include "firmware/services/tq_timer.h"

// 1 while a stable-until time is pending.
extern uint8_t stableValid;
extern TqTimerValue stableUntil;

// (fixedDelay + steps x stepDelay) in µs, steps the change in whole resolution steps (a change of
// 0 counts none; otherwise at most the range and at least one step). Not HARD raises -310 "Mass
// spec hardware parameter required".
uint32_t hardParmDelay(uint16_t signal, Parm* parm, double change);
// Stores the two constants of a HARD parameter (else raises as above). 0.
int hardParmDelaySet(Parm* parm, double fixedSeconds, double secondsPerStep);
// Any type: HARD as above; an alias the delay of the end of its chain for the change in its units;
// an aggregate the waits of its expansion; anything else 0.
uint32_t parmDelay(uint16_t signal, Parm* parm, double change);
// A change across the whole range (signal 0's limits).
uint32_t parmMaxDelay(Parm* parm);
// The delay from the queued (else applied) value to the new value.
uint32_t parmStableDelayWQSS(ParmList* list, uint16_t signal, Parm* parm, double value);
uint32_t parmStableDelaySS(uint16_t signal, Parm* parm, double value);
// Signal 0; a signal-specific parameter posts -310 and gives 0.
uint32_t parmStableDelay(Parm* parm, double value);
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
