// The watchdog processes MON, MSTO and MAR, their table, start and stop; the table also starts
// the Heron family's calibrant and injection-valve watchdogs CSTO and MSV (inlet_watchdogs.h).
#include "firmware/control/watchdogs.h"

#include <algorithm>
#include <atomic>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/inlet_watchdogs.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

constexpr uint32_t MON_PERIOD_USEC = 1000000;
constexpr uint32_t MSTO_PERIOD_USEC = 30000000;
constexpr uint32_t MAR_PERIOD_USEC = 1000000;
constexpr uint16_t RDY_SUBSET_MS = 4;
constexpr uint16_t RDY_SUBSET_ES = 8;

std::atomic<uint8_t> mstoPaused{0};

// ---- MON ------------------------------------------------------------------------------------------

void monEngineSub() {
  if (KivRCIReady() || KivRCIShutdownFault()) kivUpdatePolledEvents();
  msFault faults;
  internalFaultQuery(&faults, 0, 1, 1);
  if (msFaultIsZero(&faults) || !MSFaultPausedAcquire()) return;
  const int32_t caught = CatchLongJump([] { verifyMsRdy(); });
  if (caught != 0) {
    // The acquisition stays paused until someone continues it; MON does not try again.
    TestAndSetMSFaultPausedAcquire(0);
    return;
  }
  traceMsg("monEngineSub: Turned MS back on . . .");
  if (TestAndSetMSFaultPausedAcquire(0) == 1) {
    traceMsg("monEngineSub: Restarting acquisition . . .");
    ExecuteProgStr("acq:cont");
  }
}

void monEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    YieldCPU(MON_PERIOD_USEC);
    monEngineSub();
  }
}

// ---- MSTO -----------------------------------------------------------------------------------------

void mstoEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    YieldCPU(MSTO_PERIOD_USEC);
    if (!mstoPaused.load()) AEResetMSTimeout();
  }
}

// ---- MAR ------------------------------------------------------------------------------------------

// A time-out parameter's seconds; 0 (off) for a model without it.
double timeoutSeconds(const char* name) {
  Parm* parm = parmMnemonicPtr(name);
  return parm != nullptr ? parmOnValue(parm) : 0.0;
}

// One of the time-outs of a ready subset: after the limit without a mass-axis use and without
// any other MS activity, the subset goes off. True when it went.
bool subsetTimedOut(uint16_t subset, const char* limitName, double m, const char* what) {
  if (!rdyLevelIncludes(subset)) return false;
  const double a = SecSinceAbundanceRead();
  const double o = SecSinceOpcodeSent();
  const double l = SecSinceAcqLevelStable();
  const double s = std::min({a, o, l});
  const double limit = timeoutSeconds(limitName);
  if (limit <= 0.0 || m <= limit || s <= limit) return false;
  traceMsg("%s", what);
  traceMsg("marEngine: Since m=%lg, (a=%lg, o=%lg, s=%lg), %s=%lg", m, a, o, l, limitName, limit);
  if (CurrentlyAcquiring()) ExecuteProgStr("acq:stop");
  acqLevelSet(ACQ_LEVEL_OFF, subset);
  return true;
}

void marEngineSub() {
  const double m = SecSinceMassAxisUsed();
  const double mato = timeoutSeconds("mato");
  if (mato > 0.0 && m > mato) {
    uint8_t unknown = 0;
    const float position = axisPosGet(&unknown);
    const auto rest = static_cast<float>(msConfig.restMass);
    if (unknown || (position != 0.0f && position != rest)) {
      traceMsg("marEngine: Resetting mass axis position to %.2f AMU . . .", static_cast<double>(rest));
      axisPosSet(rest);
    }
  }
  if (subsetTimedOut(RDY_SUBSET_MS, "msto", m, "marEngine: MS Timeout.  Shuting down MS . . ."))
    noteMsInactiveTimeoutFault();
  subsetTimedOut(RDY_SUBSET_ES, "esto", m,
                 "marEngine: ES Timeout.  Shuting down ES spray chamber lenses . . .");
}

void marEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    YieldCPU(MAR_PERIOD_USEC);
    marEngineSub();
  }
}

// ---- the table ------------------------------------------------------------------------------------

struct Watchdog {
  const char* name;
  ProcessEntry body;
  int priority;  // the firmware's scale
  const char* installError;
  bool heronOnly;
  OsTaskId id;
};
void msvProcess(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// Created in this order.
Watchdog watchdogs[] = {
    {"MON", monEngine, 125, "Can't install monitor engine process", false, 0},
    {"MSTO", mstoEngine, 145, "Can't install MSTO engine process", false, 0},
    {"MAR", marEngine, 25, "Can't install MAR engine process", false, 0},
    {"CSTO", cstoEngine, 144, "Can't install CSTO engine process", true, 0},
    {"MSV", msvProcess, 215, "Can't install MSV engine process", true, 0},
};

// MSV ends by itself on a model without the valve's sensor (posted): its id goes with it.
void msvProcess(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  msvEngine(0, 0, 0, 0, 0);
  for (Watchdog& w : watchdogs)
    if (w.body == msvProcess) w.id = 0;
  TermProcessInfo(0);
}

bool running(const Watchdog& w) { return w.id != 0 && osTaskIdVerify(w.id); }

}  // namespace

int initMonitorVars(uint8_t powerOn) {
  if (powerOn) {
    for (Watchdog& w : watchdogs) w.id = 0;
    mstoPaused = 0;
  }
  return 0;
}

int initMonitor(uint8_t powerOn) {
  if (!powerOn) return 0;
  for (Watchdog& w : watchdogs) {
    if (running(w) || (w.heronOnly && !msIsHeron())) continue;
    if (w.body == mstoEngine) mstoPaused = 0;
    w.id = CreateProcess(w.body, w.name, 0, w.priority, 0);
    if (w.id == 0) errorRaise(ERR_SYSTEM, "%s", w.installError);
    // MON's readings are the firmware's own, not activity of the MS.
    if (w.body == monEngine) RegisterProcWNMSTOE(w.id);
  }
  return 0;
}

int termMonitor() {
  for (Watchdog& w : watchdogs) {
    if (running(w)) KillProcess(w.id);
    w.id = 0;
  }
  return 0;
}

void pauseMstoEngine() { mstoPaused = 1; }

int32_t resumeMstoEngine() {
  mstoPaused = 0;
  return AEResetMSTimeout();
}

bool KivRCIReady() { return kivReadReady() != 0; }

bool KivRCIShutdownFault() {
  return kivReadShutdown() != 0 || fakeFaultIndicated(msConfig.remoteShutdownFaultId);
}
