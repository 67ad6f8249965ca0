// The maintenance counters of the SYS root: seven usage figures (hours since two stored base
// times, rough-pump hours, gas volume, hours with ready subset 2 on, stream-select changes and the
// engine's accumulated abundance count), each compared with a limit the host sets. On a Heron the
// process QMT updates them once a second; the totals live in battery-RAM entries (rewritten by the
// store's own task every 60 s and at once after a reset), base times and limits in parameters whose
// values the flash store keeps. A counter reaching its limit raises happening 30; clearing one
// raises 41, and 31 once none is left set.
//
// Context: the QMT process, the parser tasks of the sessions (SYS:QMT handlers) and whichever task
// changes "msstream" share the records under the resource QMTS; every lock of it waits up to the
// standard wait and, failing, posts -310 and goes on without it.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

struct Parm;

constexpr uint16_t QMT_COUNTERS = 7;
constexpr uint16_t QMT_GAS_COUNTER = 3;
constexpr uint16_t QMT_STREAM_COUNTER = 5;

struct QmtCounter {
  const char* name;   // lower case
  uint16_t kind;      // 0: numeric (every counter)
  double lastUpdate;  // seconds since 1970 of the previous update; 0.0 before the first
  double value;       // at the last update, in the counter's unit
  double limit;       // read at the last update; 0: no limit
  uint8_t eventSet;   // the value is at or above a nonzero limit
};

// The seven records, allocated once at power-on ("QMT Counter List"); null before.
extern QmtCounter* qmtCounterList;
// Changes of "msstream" not yet added to counter 5.
extern uint32_t qmtStreamChanges;
// The process QMT (0 when not running).
extern OsTaskId qmtTask;

// The counters' part of the SYS root's start-up: with powerOn, on a Heron the process QMT (unless
// it still runs), the resource QMTS, the counter list and the change count, and the stream-change
// hook on "msstream" when the model has it; each failure raises -310 with its message. Without
// powerOn nothing. 0.
int initSysCounters(uint8_t powerOn);
// Ends QMT (the firmware's stop), so that the next power-on start creates it anew.
void termSysCounters();

// One pass over every counter (the process's body, and after a host's change). 0.
int32_t updateQMTCounters();
// The value of counter n now, adding to its stored total the time or amount since *lastUpdate
// (nothing on the first update; when the clock was set in between, the board timer's seconds
// instead of the dates' difference) and setting *lastUpdate to now.
double updatedQmtValue(uint16_t n, double* lastUpdate, double now);
// The counter's value set to v (base parameter and its flash entry, or battery-RAM entry), the
// battery RAM written at once.
void resetQmtValue(uint16_t n, double v);
// The limit parameter's on-value and its flash entry; 0, or -1 (-310 posted) for a missing one.
int32_t resetQmtLimit(uint16_t n, double limit);
// The prepare-for-change hook of "msstream": counts a change of its value.
void qmtPrepareForMSStreamVal(uint16_t signal, Parm* parm, double value);
// Body of the process QMT.
void qmtEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// Whole millilitres that flows (litres per minute) deliver in the seconds, the part below one
// millilitre carried in *carry to the next call, so that no flow is ever counted short.
uint32_t qmtGasMillilitres(double flowsLpm, double seconds, double* carry);

// The resource QMTS (null before the first power-on start). Holding it: the QMTS guard.
OsSemId qmtStatusResource();
struct QmtsHold {
  bool ok;
  QmtsHold();
  ~QmtsHold();
  QmtsHold(const QmtsHold&) = delete;
  QmtsHold& operator=(const QmtsHold&) = delete;
};
