// The run state machine: its transitions under "RUNE" (each inside an error frame, so a raise
// ends the transition and still releases the lock), the run's end (stopRunSub), the queries,
// the run layer's start-up and stop, and its entries of the lower layers' hooks.
//
// The queries that the control core also offers (runInProgress, instRunStartsEnabled,
// startRunFromInstrument) are answered through its hooks, which runCtlInstallHooks points here.
#include "firmware/run/run_ctl.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/run/kiv.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_internal.h"
#include "firmware/run/run_table.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

// Takes a run from INACTIVE through NOT_READY and READY to ACTIVE and PAUSED, and back to
// INACTIVE. A transition takes the lock, checks the current state, does its work and stores the
// new state last, so a raise on the way leaves the old state in force. Starting a run creates a
// task for runEngine. Stopping a live run only sets a flag; the caller then waits without the lock
// until that flag is cleared, while stopRunSub does the ending itself. initRt with powerOn set has
// to come first, because it registers the lock that the transitions need.
constexpr double DEFAULT_STOP_TIME = 300.0;
constexpr int ENGINE_PRIORITY = 140;
constexpr uint32_t STOP_POLL_USEC = 10000;
constexpr const char* NO_RUNS_YET = "no runs since boot";

// The state is written only under "RUNE" and read by the queries and the engine without it.
std::atomic<uint16_t> state{RS_INACTIVE};
// Both request and acknowledgement: stopRunExec sets it, and its return to 0 tells
// waitForEngineStop that the run has ended.
std::atomic<uint8_t> stopFlag{0};
std::atomic<OsTaskId> engineTask{0};
std::atomic<uint8_t> instStarts{0};
double stopTime = DEFAULT_STOP_TIME;
double runStopClock = 0.0;
double pauseTime = 0.0;
OsSemId rune = nullptr;
char lastStart[RTC_DMYT_LENGTH + 1] = "no runs since boot";
char rsText[20];

// Ties the lock to a scope. CatchLongJump sits inside that scope, so the destructor also runs
// after a raise, and it unlocks only what was really taken. Callers must test held before they
// touch the state.
struct RuneHold {
  bool held = runeLock();
  ~RuneHold() {
    if (held) runeUnlock();
  }
};

const char* stateName() { return rsName(state.load()); }

// Sends the happenings one by one in list order. The order matters to the lists below, which put a
// Clear ahead of the Set of the same name.
void signal(std::initializer_list<int16_t> haps) {
  for (int16_t hap : haps) SignalBGHappening(hap);
}

// Must run inside CatchLongJump, since both failures leave by a raise.
void startEngine() {
  const OsTaskId id = InstallProcess(runEngine, "RUN0", -1, ENGINE_PRIORITY, 0);
  if (id == 0) errorRaise(ERR_SYSTEM, "Can't install run table engine process");
  osTaskNameSet(id, "RUN");
  // Stored before the task begins, so that runEngineEnded finds the engine's own id here even if
  // the engine ends at once.
  engineTask = id;
  if (BeginProcess(id) != 0) {
    // Never ran: nothing of it may stay behind to be waited for.
    engineTask = 0;
    KillProcess(id);
    ThrowOnStatus(-1);
  }
}

// Waits, without the lock, until the engine has ended the run; a stop from the engine itself
// (an entry that stops the run) cannot wait for its own loop and leaves the flag to it.
void waitForEngineStop() {
  if (engineTask.load() == osTaskIdSelf()) return;
  TqTimerValue start;
  readTqTimer(&start);
  const uint32_t limit = InstrumentRecommendedTimeout();
  while (stopFlag.load() != 0) {
    if (timeSince(&start) >= limit) {
      // On a timeout the flag stays set, so the engine can still act on the request later;
      // stopRunExec goes on to its StopRepeating call.
      postError(ERR_SYSTEM, "Timeout stopping run engine.");
      return;
    }
    YieldCPU(STOP_POLL_USEC);
  }
}

// Narrower than runActive: in READY this gives 0 while runActive gives 1.
uint8_t rcRunInProgress() {
  const uint16_t s = state.load();
  return s == RS_ACTIVE || s == RS_PAUSED;
}
uint8_t rcInstRunStartsEnabled() { return instStarts.load(); }
void rcStartRunFromInstrument(double offset) {
  // Instrument starts are dropped silently until enableInstRunStarts has allowed them; power-up
  // turns them off again.
  if (!instStarts.load()) return;
  traceMsg("startRunFromInstrument: Starting run . . .");
  startRunExec(offset, 1);
}

}  // namespace

// ---- shared with the engine and the table ----

bool runeLock() {
  // A null rune, as before initRt or after termRt, counts as a failed lock, so a transition called
  // then posts an error and does nothing.
  if (rune != nullptr && LockResource(rune, 1, InstrumentRecommendedTimeout()) == 0) return true;
  postError(ERR_SYSTEM, "Error locking Run Event resource.");
  return false;
}

void runeUnlock() { UnlockResource(rune); }

bool runStopRequested() { return stopFlag.load() != 0; }
// Releases a task polling in waitForEngineStop, so it belongs after the work of ending the run.
void runClearStopRequest() { stopFlag = 0; }

void runEngineEnded(OsTaskId self) {
  OsTaskId expected = self;
  // Clears the id only if it is still the caller's own; an ending engine must not wipe out the id
  // of a newer one.
  engineTask.compare_exchange_strong(expected, 0);
}

// The caller holds "RUNE", because the state is written here without taking it. From NOT_READY or
// READY only the signals, the ready line and the state change; the hooks and the acquisition stop
// are for a run that had started.
void stopRunSub() {
  resetEventLog();
  switch (state.load()) {
    case RS_INACTIVE:
      traceMsg("stopRunExec: runState = %s, ignored.", stateName());
      return;
    case RS_NOT_READY:
    case RS_READY:
      traceMsg("stopRunExec: runState = %s, noting . . .", stateName());
      break;
    default:
      traceMsg("stopRunSub: runState = %s, executing . . .", stateName());
      // Read before the hooks and stops below, so the time they take is not counted in the
      // recorded stop time.
      runStopClock = readRunClock();
      InstrumentRunStopHook();
      StopRepeating();
      ExecuteProgStr("acq:stop");
      InstrumentRunStopSignalHook();
      break;
  }
  signal({hap_rnsClearStop, hap_rnsSetStop, hap_rnsClearStart, hap_rnsClearRunReady,
          hap_rnsSetRunReady, hap_rnsClearRunNotReady});
  kivSetRdy(1);
  state = RS_INACTIVE;
}

// ---- names ----

const char* rsName(uint16_t s) {
  // Indexed by the RS_ values, so the order must match theirs; the test below keeps larger values
  // out of the array. With the old arm type READY becomes "READY/OLDMS". The text lives in one
  // shared buffer and lasts only until the next call.
  static const char* const names[] = {"INACTIVE", "NOT_READY", "READY", "ACTIVE", "PAUSED"};
  if (s > RS_PAUSED) {
    std::snprintf(rsText, sizeof rsText, "%s", "<unknown>");
  } else {
    std::snprintf(rsText, sizeof rsText, "%s%s", names[s],
                  kivGetArmType() == KIV_ARM_OLD ? "/OLDMS" : "");
  }
  return rsText;
}

uint16_t runState() { return state.load(); }

// ---- start-up and stop ----

int initRt(uint8_t powerOn) {
  // The table, the lock and the settings are set up only at power-up. A call with 0 keeps them and
  // resets just the state, the engine id and the stop clock.
  if (powerOn) {
    if (!rtAllocate()) {
      postError(ERR_SYSTEM, "initRt: Error allocating run table.");
      return -1;
    }
    if (rune == nullptr) rune = RegisterResource("RUNE", 1, 1);
    if (rune == nullptr) {
      postError(ERR_SYSTEM, "Error registering run event resource.");
      return -1;
    }
    rtEmpty();
    stopTime = DEFAULT_STOP_TIME;
    instStarts = 0;
    std::snprintf(lastStart, sizeof lastStart, "%s", NO_RUNS_YET);
  }
  state = RS_INACTIVE;
  engineTask = 0;
  runStopClock = 0.0;
  return 0;
}

void termRt() {
  // A run engine still going would read the table being freed: it is ended first.
  const OsTaskId engine = engineTask.exchange(0);
  // A task waiting for its own end would never return, hence the test against self; the verify
  // skips an engine that has already gone.
  if (engine != 0 && engine != osTaskIdSelf() && osTaskIdVerify(engine)) {
    KillProcess(engine);
    osTaskWaitEnd(engine, OS_WAIT_FOREVER);
  }
  state = RS_INACTIVE;
  // A killed engine can no longer clear the flag, so this lets a stop that is still waiting
  // finish.
  stopFlag = 0;
  rtRelease();
  if (rune != nullptr) UnRegisterResource(rune);
  rune = nullptr;
}

// ---- transitions ----

void prepareRunExec(uint8_t drive) {
  RuneHold hold;
  if (!hold.held) return;
  CatchLongJump([&] {
    // Done before the state check, so the prepare line is driven even when the transition is then
    // ignored.
    if (drive) kivSetPrepare();
    if (state.load() != RS_INACTIVE) {
      traceMsg("prepareRunExec: runState = %s, ignored.", stateName());
      return;
    }
    traceMsg("prepareRunExec: runState = %s, executing . . .", stateName());
    kivSetRdy(0);
    clearRunEventLog();
    setEventLog();
    signal({hap_rnsClearPrepareForRun, hap_rnsSetPrepareForRun});
    state = RS_NOT_READY;
  });
}

void readyRunExec(uint8_t on, uint8_t drive) {
  RuneHold hold;
  if (!hold.held) return;
  CatchLongJump([&] {
    if (drive) kivSetRdy(on ? 1 : 0);
    const uint16_t s = state.load();
    const uint16_t arm = kivGetArmType();
    const char* word = on ? "ON" : "OFF";
    // Arm types up to KIV_ARM_OLD go ready straight from INACTIVE; the others must have been
    // prepared first. So in INACTIVE an ON is accepted with KIV_ARM_OLD but ignored with a higher
    // type. OFF is accepted only in READY.
    const bool allowed = on ? (arm <= KIV_ARM_OLD ? s == RS_INACTIVE : s == RS_NOT_READY)
                            : s == RS_READY;
    if (!allowed) {
      traceMsg("readyRunExec: %s & runState = %s, ignored.", word, stateName());
      return;
    }
    traceMsg("readyRunExec: %s & runState = %s, executing . . .", word, stateName());
    if (on) {
      signal({hap_rnsClearRunReady, hap_rnsSetRunNotReady});
      state = RS_READY;
    } else {
      signal({hap_rnsSetRunReady, hap_rnsClearRunNotReady});
      state = arm == KIV_ARM_OLD ? RS_INACTIVE : RS_NOT_READY;
    }
  });
}

void startRunExec(double offset, uint8_t drive) {
  RuneHold hold;
  if (!hold.held) return;
  CatchLongJump([&] {
    if (drive) {
      kivSetStart();
      // The cable reports the start back on this family; the run starts then.
      if (msIsHeron()) return;
    }
    const uint16_t s = state.load();
    if (s == RS_ACTIVE || s == RS_PAUSED) {
      // With the flow arm a start during a run is only signalled again; the clock, the table and
      // the engine carry on untouched.
      if (kivGetArmType() == KIV_ARM_FLOW) {
        traceMsg("startRunExec: runState = %s, arm = FLOW, noting . . .", stateName());
        signal({hap_rnsClearStart, hap_rnsSetStart});
      } else {
        traceMsg("startRunExec: runState = %s, arm != FLOW, ignored.", stateName());
      }
      return;
    }
    if (s != RS_READY) {
      traceMsg("startRunExec: runState = %s, ignored.", stateName());
      return;
    }
    traceMsg("startRunExec: runState = %s, executing . . .", stateName());
    resetTraceTime();
    startRunClock(offset);
    InstrumentRunStartHook();
    // Cleared before the engine exists, or a request left from an earlier stop would end the new
    // run at once.
    stopFlag = 0;
    rtRewind();
    // A raise here skips the rest: the state stays READY and lastStart keeps its old text, though
    // the run clock has already been restarted.
    startEngine();
    signal({hap_rnsClearStart, hap_rnsSetStart, hap_rnsClearStop, hap_rnsClearRunNotReady,
            hap_rnsSetRunNotReady, hap_rnsClearRunNotReady});
    kivSetRdy(0);
    char now[RTC_DMYT_LENGTH + 1] = {};
    RTCReadTime(now);
    std::snprintf(lastStart, sizeof lastStart, "%s", now);
    state = RS_ACTIVE;
  });
}

void pauseRunExec() {
  RuneHold hold;
  if (!hold.held) return;
  CatchLongJump([&] {
    if (state.load() != RS_ACTIVE) {
      traceMsg("pauseRunExec: runState = %s, ignored.", stateName());
      return;
    }
    traceMsg("pauseRunExec: runState = %s, executing . . .", stateName());
    // The run clock keeps running during a pause, so the moment has to be saved for
    // continueRunExec. Paused at 60 s and continued at 90 s, rtSkipThrough is given 60.
    pauseTime = readRunClock();
    InstrumentRunPauseHook();
    state = RS_PAUSED;
  });
}

void continueRunExec() {
  RuneHold hold;
  if (!hold.held) return;
  CatchLongJump([&] {
    if (state.load() != RS_PAUSED) {
      traceMsg("continueRunExec: runState = %s, ignored.", stateName());
      return;
    }
    traceMsg("continueRunExec: runState = %s, executing . . .", stateName());
    rtSkipThrough(pauseTime);
    InstrumentRunContinueHook();
    state = RS_ACTIVE;
  });
}

void stopRunExec(uint8_t drive) {
  // Stays false when the stop was ignored, completed under the lock or cut short by a raise; only
  // a stop handed to the engine is waited for. The inner block releases the lock before that wait.
  bool waits = false;
  {
    RuneHold hold;
    if (!hold.held) return;
    CatchLongJump([&] {
      if (drive) kivSetStop();
      switch (state.load()) {
        case RS_NOT_READY:
        case RS_READY:
          stopRunSub();
          break;
        case RS_ACTIVE:
        case RS_PAUSED: {
          // The engine polls the flag without the lock.
          const int key = disableAllIntrpts();
          stopFlag = 1;
          newIntrptLevel(key);
          waits = true;
          break;
        }
        default:
          traceMsg("stopRunExec: runState = %s, ignored.", stateName());
          break;
      }
    });
  }
  if (!waits) return;
  waitForEngineStop();
  // AbortRepeating works on the calling task's own record, so the StopRepeating in stopRunSub does
  // not reach this caller's repeat program when another task runs it.
  StopRepeating();
}

// ---- the commands' wrappers ----

void prepareRun() { prepareRunExec(1); }

void readyRun(uint8_t on) {
  if (on) {
    const uint16_t s = state.load();
    // The same test as the ON case in readyRunExec, and the two must change together. It is made
    // here without the lock so that the hook runs before the transition, and only when the
    // transition is expected to happen.
    const bool happens = kivGetArmType() <= KIV_ARM_OLD ? s == RS_INACTIVE : s == RS_NOT_READY;
    if (happens) InstrumentRunReadyHook();
  }
  readyRunExec(on, 1);
}

void startRun(double offset) { startRunExec(offset, 1); }
void pauseRun() { pauseRunExec(); }
void continueRun() { continueRunExec(); }
void stopRun() { stopRunExec(1); }

// ---- queries ----

uint8_t runActive() { return state.load() != RS_INACTIVE; }
uint8_t runReady() { return state.load() == RS_READY; }
double runStopTime() { return stopTime; }
void runSetStopTime(double seconds) { stopTime = seconds; }
// Clock reading at the last stop of a started run, 0 after initRt; stopping from NOT_READY or
// READY leaves it unchanged.
double readRunStop() { return runStopClock; }
const char* lastStartRunTime() { return lastStart; }
void enableInstRunStarts(uint8_t enable) { instStarts = enable ? 1 : 0; }

void runCtlInstallHooks() {
  ControlHooks control;
  control.runInProgress = rcRunInProgress;
  control.instRunStartsEnabled = rcInstRunStartsEnabled;
  control.startRunFromInstrument = rcStartRunFromInstrument;
  ControlHooksInstall(control);
  EngineHooks engine;
  // The engine hooks get the same function as the control hooks, so both layers answer from the
  // one state.
  engine.runInProgress = rcRunInProgress;
  EngineHooksInstall(engine);
  ServicesHooks services;
  services.readRunClock = readRunClock;
  ServicesHooksInstall(services);
}
