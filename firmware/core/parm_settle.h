// The settling time of a parameter change, µs: a HARD output's fixed time plus a time per
// resolution step of the change, the same through aliases and aggregates, across the whole range,
// from the applied or queued value, and between two signals' on values. Reads only: the constants
// are set, and the stable-until time kept, by the control core (firmware/control/parm_delay.h).
//
// Context: any task; no lock (the records are shared as on the instrument). An aggregate's
// expansion hook runs in the caller's task and may raise.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

// (fixedDelay + steps x stepDelay) in µs, steps the change in whole resolution steps (a change of
// 0 counts none; otherwise at most the range and at least one step). Not HARD raises -310 "Mass
// spec hardware parameter required".
uint32_t hardParmDelay(uint16_t signal, Parm* parm, double change);
// Any type: HARD as hardParmDelay; an alias the delay of the end of its chain for the change in
// its units; an aggregate the waits of its expansion; anything else 0.
uint32_t parmDelay(uint16_t signal, Parm* parm, double change);
// A change across the whole range (signal 0's limits).
uint32_t parmMaxDelay(Parm* parm);
// The delay from the queued (else applied) value to the new value.
uint32_t parmStableDelayWQSS(ParmList* list, uint16_t signal, Parm* parm, double value);
uint32_t parmStableDelaySS(uint16_t signal, Parm* parm, double value);
// Signal 0; a signal-specific parameter posts -310 and gives 0.
uint32_t parmStableDelay(Parm* parm, double value);
// From the on value of one signal to that of another (the second signal's limits), both with the
// parameter's sign link applied.
uint32_t parmSignalChangeDelay(Parm* parm, uint16_t from, uint16_t to);
