// The maintenance counters: the records, the once-a-second update by the process QMT with the
// happenings it raises, the resets of values and limits, and the count of stream-select changes.
#include "firmware/commands/sys_counters.h"

#include <cmath>

#include "firmware/access/instrument_hooks.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/sys_dates.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

QmtCounter* qmtCounterList = nullptr;
uint32_t qmtStreamChanges = 0;
OsTaskId qmtTask = 0;

namespace {

constexpr int QMT_PRIORITY = 15;  // operating-system priority 240: below every control process

struct CounterRow {
  const char* name;
  const char* base;   // base-time parameter (counters 0 and 1)
  const char* entry;  // battery-RAM entry (counters 2 to 6)
  const char* limit;  // limit parameter
};
constexpr CounterRow ROWS[QMT_COUNTERS] = {
    {"cala_hours", "qmt_ceba", nullptr, "qmt_cexa"},
    {"calb_hours", "qmt_cebb", nullptr, "qmt_cexb"},
    {"poil_hours", nullptr, "poil_secs", "qmt_poil"},
    {"gasc_liters", nullptr, "gasc_mls", "qmt_gasc"},
    {"iono_hours", nullptr, "iono_secs", "qmt_iono"},
    {"ssv_cycles", nullptr, "ssv_cycls", "qmt_ssv"},
    {"emul_counts", nullptr, "emul_cnts", "qmt_emul"},
};

OsSemId qmtsId = nullptr;
// The gas counter's part of a millilitre not yet in its stored total. The entry holds whole
// millilitres; cutting each second's share to whole ones would count every flow short and a flow
// under a millilitre a second not at all.
double gasCarry = 0.0;
// When each counter was last updated, by the board's free-running timer: unlike the date, it
// never jumps when the clock is set.
TqTimerValue updatedAt[QMT_COUNTERS] = {};
// Seconds the wall clock and the timer may disagree on between two updates (the date counts whole
// seconds) before the clock counts as set in between.
constexpr double CLOCK_SET_SLACK = 2.0;
Bead streamBead{};
Parm* streamHookedOn = nullptr;

bool running(OsTaskId task) { return task != 0 && osTaskIdVerify(task); }

// The sensor's latest value; 0 when the model has no such sensor.
double sensorOrZero(const char* name) {
  const int16_t index = sensorMnemonicIndex(name);
  if (index < 0 || static_cast<uint16_t>(index) >= sensorCount()) return 0.0;
  return getLastSensorValue(static_cast<uint16_t>(index));
}

double storedTotal(const char* entry) {
  double total = 0.0;
  ThrowOnStatus(getBbramValue(entry, &total));
  return total;
}

void store(const char* entry, double total) { ThrowOnStatus(updateBbramValue(entry, total)); }

// Seconds of use since counter n's previous update: the dates' difference, unless the clock was
// set in between (set forward by years it would count the years as pump hours; set back, a total
// would go down): then the timer's.
double elapsed(uint16_t n, double lastUpdate, double now) {
  TqTimerValue at;
  readTqTimer(&at);
  const double timer = elapsedTime(&updatedAt[n], &at);
  const double dates = now - lastUpdate;
  if (std::fabs(dates - timer) <= CLOCK_SET_SLACK) return dates > 0.0 ? dates : 0.0;
  return timer > 0.0 ? timer : 0.0;
}

// A parameter's on-value set and copied into its flash entry; false when the model lacks it.
bool setStoredParameter(const char* name, double value) {
  Parm* parm = parmMnemonicPtr(name);
  if (parm == nullptr) {
    postError(ERR_SYSTEM, "Attempt to set unknown QMT limit parameter '%s'.", name);
    return false;
  }
  parmOnValueSet(parm, value, 0);
  updateFlashParmValue(name);
  return true;
}

}  // namespace

QmtsHold::QmtsHold() : ok(false) {
  if (qmtsId != nullptr && LockResource(qmtsId, 1, InstrumentRecommendedTimeout()) == 0) {
    ok = true;
  } else {
    postError(ERR_SYSTEM, "Error locking QMT Status resource.");
  }
}

QmtsHold::~QmtsHold() {
  if (ok) UnlockResource(qmtsId);
}

OsSemId qmtStatusResource() { return qmtsId; }

uint32_t qmtGasMillilitres(double flowsLpm, double seconds, double* carry) {
  const double share = flowsLpm * 1000.0 * (seconds / 60.0) + *carry;
  // A negative or unreadable flow delivers nothing and keeps what was carried.
  if (!(share > 0.0)) return 0;
  const double whole = std::floor(share);
  if (whole >= 4294967295.0) {
    *carry = 0.0;
    return 0xFFFFFFFFu;
  }
  *carry = share - whole;
  return static_cast<uint32_t>(whole);
}

double updatedQmtValue(uint16_t n, double* lastUpdate, double now) {
  const double previous = *lastUpdate;
  double value = 0.0;
  switch (n) {
    case 0:
    case 1:
      value = (now - parmOnValueGet(ROWS[n].base)) / 3600.0;
      break;
    case 2: {
      double total = storedTotal(ROWS[n].entry);
      if (previous != 0.0 && sensorOrZero("roughpump") != 0.0) {
        total += elapsed(n, previous, now);
        store(ROWS[n].entry, total);
      }
      value = total / 3600.0;
      break;
    }
    case 3: {
      double total = storedTotal(ROWS[n].entry);
      if (previous != 0.0) {
        const double flows = sensorOrZero("dgasflow") + sensorOrZero("nebflow");
        total += qmtGasMillilitres(flows, elapsed(n, previous, now), &gasCarry);
        store(ROWS[n].entry, total);
      }
      value = total / 1000.0;
      break;
    }
    case 4: {
      double total = storedTotal(ROWS[n].entry);
      if (previous != 0.0 && rdyLevelIncludes(2)) {
        total += elapsed(n, previous, now);
        store(ROWS[n].entry, total);
      }
      value = total / 3600.0;
      break;
    }
    case 5: {
      double total = storedTotal(ROWS[n].entry);
      if (qmtStreamChanges != 0) {
        total += static_cast<double>(qmtStreamChanges);
        qmtStreamChanges = 0;
        store(ROWS[n].entry, total);
      }
      value = total;
      break;
    }
    case 6: {
      double total = storedTotal(ROWS[n].entry);
      double count = 0.0;
      if (AEGetAccumulatedAbundanceCount(&count) == 0 && count > 0.0) {
        total += count;
        store(ROWS[n].entry, total);
      }
      value = total;
      break;
    }
    default:
      errorRaise(ERR_SYSTEM, "Unknown QMT counter %u.", static_cast<unsigned>(n));
  }
  *lastUpdate = now;
  readTqTimer(&updatedAt[n]);
  return value;
}

int32_t updateQMTCounters() {
  if (qmtCounterList == nullptr) return 0;
  QmtsHold hold;
  bool set = false;
  bool cleared = false;
  const int32_t caught = CatchLongJump([&] {
    const double now = static_cast<double>(GetSystemDateTimeSec());
    for (uint16_t n = 0; n < QMT_COUNTERS; ++n) {
      QmtCounter& c = qmtCounterList[n];
      c.value = updatedQmtValue(n, &c.lastUpdate, now);
      c.limit = parmOnValueGet(ROWS[n].limit);
      if (c.limit != 0.0 && c.value >= c.limit && c.eventSet == 0) {
        traceMsg("QMT: %lg >= '%s' value %lg.", c.value, c.name, c.limit);
        c.eventSet = 1;
        set = true;
      } else if (c.eventSet == 1 && (c.limit == 0.0 || c.value < c.limit)) {
        traceMsg("QMT: %lg <  '%s' value %lg.", c.value, c.name, c.limit);
        c.eventSet = 0;
        cleared = true;
      }
    }
  });
  // An update that ended early signals nothing: its later counters were not looked at.
  if (caught != 0) return 0;
  if (set) {
    SignalBGHappening(hap_rnsQMTEventSet);
  } else if (cleared) {
    SignalBGHappening(hap_rnsQMTEventCleared);
    bool any = false;
    for (uint16_t n = 0; n < QMT_COUNTERS; ++n) any = any || qmtCounterList[n].eventSet != 0;
    if (!any) SignalBGHappening(hap_rnsAllQMTEventsClr);
  }
  return 0;
}

void resetQmtValue(uint16_t n, double v) {
  if (n >= QMT_COUNTERS) return;
  traceMsg("resetQmtValue: Resetting QMT '%s' value to '%lg' . . .", ROWS[n].name, v);
  if (n <= 1) {
    setStoredParameter(ROWS[n].base, std::floor(GetSystemDateTimeSec() - v * 3600.0));
  } else {
    const double scale = n == 2 || n == 4 ? 3600.0 : n == QMT_GAS_COUNTER ? 1000.0 : 1.0;
    updateBbramValue(ROWS[n].entry, v * scale);
    if (n == QMT_GAS_COUNTER) gasCarry = 0.0;
    if (n == QMT_STREAM_COUNTER) qmtStreamChanges = 0;
  }
  reburnBbramMemory();
}

int32_t resetQmtLimit(uint16_t n, double limit) {
  if (n >= QMT_COUNTERS) return -1;
  traceMsg("resetQmtLimit: Resetting QMT '%s' limit to '%lg' . . .", ROWS[n].name, limit);
  return setStoredParameter(ROWS[n].limit, limit) ? 0 : -1;
}

void qmtPrepareForMSStreamVal(uint16_t, Parm* parm, double value) {
  if (parm == nullptr || value == parmActValue(parm)) return;
  QmtsHold hold;
  CatchLongJump([] { ++qmtStreamChanges; });
}

void qmtEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    CatchLongJump([] { updateQMTCounters(); });
    YieldCPU(1000000);
  }
}

int initSysCounters(uint8_t powerOn) {
  if (!powerOn) return 0;
  if (msIsHeron() && !running(qmtTask)) {
    qmtTask = CreateProcess(qmtEngine, "QMT", 0, QMT_PRIORITY, 0);
    errorRaiseCheck(qmtTask == 0, ERR_SYSTEM, "Can't install QMT monitor process.");
    RegisterProcWNMSTOE(qmtTask);
  }
  if (qmtsId == nullptr) qmtsId = RegisterResource("QMTS", 1, 1);
  errorRaiseCheck(qmtsId == nullptr, ERR_SYSTEM, "Can't install QMT status resource.");
  if (qmtCounterList == nullptr) {
    qmtCounterList =
        static_cast<QmtCounter*>(tqMalloc(QMT_COUNTERS * sizeof(QmtCounter), "QMT Counter List"));
  }
  int filled = 0;
  if (qmtCounterList != nullptr) {
    QmtsHold hold;
    for (uint16_t n = 0; n < QMT_COUNTERS; ++n) {
      qmtCounterList[n] = QmtCounter{ROWS[n].name, 0, 0.0, 0.0, 1.0, 0};
      ++filled;
    }
    gasCarry = 0.0;
  }
  errorRaiseCheck(filled != QMT_COUNTERS, ERR_SYSTEM, "Initialized %d out of %d QMT counters.",
                  filled, static_cast<int>(QMT_COUNTERS));
  qmtStreamChanges = 0;
  Parm* stream = parmMnemonicPtr("msstream");
  if (stream != nullptr && stream != streamHookedOn) {
    parmPrepareForChange(stream, qmtPrepareForMSStreamVal, &streamBead);
    streamHookedOn = stream;
  }
  return 0;
}

void termSysCounters() {
  // Ended at its blocking call, the process unwinds through its QMTS guard: the lock is not left
  // with a task that is gone.
  if (running(qmtTask)) KillProcess(qmtTask);
  qmtTask = 0;
}
