// Parameter changes: queueing a change with its expansions (alias bases, aggregate members, link
// partners) and its settling time, applying a list in one call (checked, realised values, change
// hooks, one opcode list for the MS electronics, direct LON writes, the recipe note, the
// stable-until time and the parameter-changed happening), the plain setters, the per-signal lists
// of pending next values, the switching of automatic groups, and the restoring of outputs that an
// MS shutdown cleared.
//
// Context: any task; no lock of its own (sending takes the engine's and the LON bus's). Hooks of
// the model run in the caller's task; an error they raise unwinds through the apply call, and the
// values recorded before it stay recorded.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

// The pending next values of signals 0 to 4, applied when a group is switched on.
extern ParmList msNext[MS_SIGNAL_SLOTS];

// Queues a change by the parameter's link kind (0 itself; LINK_SAME also sameName; LINK_PASSIVE
// itself; LINK_X also xName and yName = slope x value + offset; LINK_SLOPE yName = value x x +
// offset; LINK_OFFSET yName = slope x x + value; any other kind nothing). Partner values are the
// list's latest, else applied; an unknown partner name raises. 0.
int parmValueQueueSS(ParmList* list, uint16_t signal, Parm* parm, double value, uint8_t enable);
// Queues one record's change: nothing for a fragile parameter already at (or queued at) the
// value; an alias queues itself, then its base (with the base's links); an aggregate itself, then
// its members through its expand hook. 0.
int parmValueQueueSSSub(ParmList* list, uint16_t signal, Parm* parm, double value, uint8_t enable);
// How a list is applied; a flag not named at the call is off. Callers write the flags by name,
// e.g. {.setActual = true, .force = true, .noteRecipe = true}.
struct ApplyMode {
  // The values are applied as actual values only: no range check, no preview hooks, on values
  // unchanged, ignore and groups not consulted.
  bool setActual = false;
  // Sent even while the parameter's automatic group is off.
  bool force = false;
  // Forces the enable bits of MSE parameters in their opcodes.
  bool enable = false;
  // Passed to the direct sends of the parameters on other buses than the MS electronics'.
  bool noteRecipe = false;
};

// Applies the list as the mode says. An unacceptable value posts -222, ends the application after
// the entries before it, and empties the list. 0.
int parmValueQueueSetSS(ParmList* list, uint16_t signal, ApplyMode mode);

// The setters: queue, then apply. The signal-0 forms refuse a signal-specific parameter (-310
// "Attempt to set 1 '%s' value for signal-specific parm '%s'." posted, nothing queued). 0.
int parmOnValueSetSS(uint16_t signal, Parm* parm, double value, uint8_t force);
int parmOnValueSet(Parm* parm, double value, uint8_t force);
int parmActValueSetSS(uint16_t signal, Parm* parm, double value, uint8_t enable,
                      uint8_t noteRecipe);
int parmActValueSet(Parm* parm, double value, uint8_t enable);
int parmNextValueSetSS(uint16_t signal, Parm* parm, double value);
int parmNextValueSet(Parm* parm, double value);
// The pending value (an alias: its base's, converted); 0.0 when none is pending.
double parmNextValueSS(uint16_t signal, Parm* parm);
int parmClearParmList(uint16_t signal);

// Automatic groups (0 to 15; a larger number names no group and switches nothing). On: signal 0's
// pending list is applied and emptied, then every automatic HARD row of the group that is not
// ignored gets its on value (through its wrapper when it has one). Off and standby: the rows' off
// or standby values; the pending list is not touched. 0.
int parmAutoOn(uint16_t group);
int parmAutoOff(uint16_t group);
int parmAutoStby(uint16_t group);

// Re-sends the applied value of every shutdown-clearing HARD row whose value differs from what
// the shutdown left. 0, or the error that stopped it (posted as -310 "Error restoring
// shutdown-cleared parms = %d.").
int32_t restoreShutdownClearedParms();
