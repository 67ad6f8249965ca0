// The operating level: its setpoint and level words, the OLST handshake, the process OLVL that
// moves the level towards the setpoint once a second (the whole vent and pump-down state machine
// on a Heron instrument, only the zones' settling on a Quill), and the commands SYS:OLVL[?] and
// SYS:STAT[:SUMM]?. The root's start-up (sys_root.cpp) creates the process and the handshake.
#include <cstring>
#include <string>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_status.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/sys_root.h"
#include "firmware/commands/sys_root_internal.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

// ---- shared state (one copy for the firmware) ----------------------------------------------------

uint16_t olvlSetpoint = 0;
// Index into LEVELS, in the same numbering as the setpoint. The instrument counts as ready when
// the two are equal.
uint16_t olvlLevel = 0;
// Restarted by enter() at each level change, so the simulated waits count from the start of the
// current level.
TqTimerValue olvlLevelStart{};
// The ready state last signalled: 1 ready, 0 not. It keeps the ready happenings to one set per
// change.
uint8_t olvlReadyNoted = 0;
// 0 while zones equilibrate, 1 while stabilizing seconds remain, 2 when neither holds.
uint16_t olvlZoneState = 0;
OsTaskId olvlProcess = 0;
// Used as a handshake, not to guard data: SysSetNewOperatingLevel takes it and leaves it taken,
// the process releases it at the end of a pass, and a status query waits for it.
OsSemId olvlStatusResource = nullptr;

namespace {

// The moment the rough pump went off in vent_hivac; levels 2 and 1 are only entered after it.
TqTimerValue olvlRoughPumpOffTime{};

constexpr uint32_t PASS_USEC = 1000000;
constexpr uint32_t STATUS_WAIT_FLOOR_USEC = 10000000;
// Ten minutes in microseconds, counted from the moment the rough pump went off.
constexpr uint32_t FORE_LINE_WAIT_USEC = 600000000;
constexpr uint32_t SIMULATED_READINGS_USEC = 3000000;
constexpr uint32_t SIMULATED_TURBO_USEC = 2000000;
// Above this the fore line counts as up at once; between FORE_LINE_RISING and this, only after
// FORE_LINE_WAIT_USEC.
constexpr double FORE_LINE_UP = 600.0;
constexpr double FORE_LINE_RISING = 100.0;
constexpr double COOL = 100.0;
constexpr double TURBO_SLOW = 50.0;
constexpr const char* STATUS_LOCK_MESSAGE = "Error locking Operation Level Status resource.";

// Decides what a status query reports: Transitional is busy, Stabilizing gives the remaining
// seconds, Settled gives neither.
enum class LevelClass { Settled, Transitional, Stabilizing };

struct LevelRow {
  const char* name;
  const char* status;
  LevelClass kind;
};

// The row order is the level numbering, and the steps below do arithmetic on it. Each settled
// level needs its stabil row next to it and its equili row two away, on both sides. "on" is the
// highest level, so it has rows on the up side only.
constexpr LevelRow LEVELS[] = {
    {"vented", "", LevelClass::Settled},
    {"vent_lovac", "vent_lovac", LevelClass::Transitional},
    {"vent_cooling", "vent_cool", LevelClass::Transitional},
    {"vent_hivac", "vent_hivac", LevelClass::Transitional},
    {"vent_preparing", "vent_prepare", LevelClass::Transitional},
    {"pumpdown_preparing", "pumpdown_prepare", LevelClass::Transitional},
    {"pumpdown_lovac", "pumpdown_lovac", LevelClass::Transitional},
    {"pumpdown_hivac", "pumpdown_hivac", LevelClass::Transitional},
    {"off_equili_up", "zonewait", LevelClass::Transitional},
    {"off_stabil_up", "zonewait", LevelClass::Stabilizing},
    {"off", "", LevelClass::Settled},
    {"off_stabil_dn", "zonewait", LevelClass::Stabilizing},
    {"off_equili_dn", "zonewait", LevelClass::Transitional},
    {"stby_equili_up", "zonewait", LevelClass::Transitional},
    {"stby_stabil_up", "zonewait", LevelClass::Stabilizing},
    {"stby", "", LevelClass::Settled},
    {"stby_stabil_dn", "zonewait", LevelClass::Stabilizing},
    {"stby_equili_dn", "zonewait", LevelClass::Transitional},
    {"on_equili_up", "zonewait", LevelClass::Transitional},
    {"on_stabil_up", "zonewait", LevelClass::Stabilizing},
    {"on", "", LevelClass::Settled},
};
constexpr uint16_t LEVEL_COUNT = sizeof LEVELS / sizeof LEVELS[0];
// Catches a row added or lost, but not two rows swapped.
static_assert(LEVEL_COUNT == OLVL_ON + 1);

// Null for anything but the four settled levels; heronPass uses that as its test for an illegal
// setpoint.
const char* setpointWord(uint16_t setpoint) {
  switch (setpoint) {
    case OLVL_VENTED: return "vented";
    case OLVL_OFF: return "off";
    case OLVL_STBY: return "stby";
    case OLVL_ON: return "on";
    default: return nullptr;
  }
}

// ---- readings --------------------------------------------------------------------------------

// No real MS electronics: after a few seconds at a level the vacuum readings are taken as done,
// so a simulated instrument vents and pumps down in seconds per level.
bool simulatedAfter(uint32_t microseconds) {
  return msControlLevel <= MS_CONTROL_IGNORE && timeSince(&olvlLevelStart) > microseconds;
}

double sensorOr(const char* name, double absent) {
  const int16_t index = sensorMnemonicIndex(name);
  return index >= 0 ? getLastSensorValue(static_cast<uint16_t>(index)) : absent;
}

// The caller picks both substitutes so that a missing sensor or a simulated instrument counts as
// done: 1000 where a high reading is awaited, 0 where a low one is.
double reading(const char* name, double absent, double simulated) {
  if (simulatedAfter(SIMULATED_READINGS_USEC)) return simulated;
  return sensorOr(name, absent);
}

// A reading of 700 passes at once, 150 passes only when the rough pump has been off for more than
// ten minutes, and 90 does not pass however long it has been.
bool foreLineUp() {
  const double fore = reading("forepres", 1000.0, 1000.0);
  if (fore > FORE_LINE_UP) return true;
  return fore > FORE_LINE_RISING && timeSince(&olvlRoughPumpOffTime) > FORE_LINE_WAIT_USEC;
}

bool ventHivacDone() {
  return reading("quad", 0.0, 0.0) < COOL && reading("turbo1sp", 0.0, 0.0) < TURBO_SLOW &&
         reading("turbo2sp", 0.0, 0.0) < TURBO_SLOW;
}

bool sourceCool() { return reading("dgas", 0.0, 0.0) < COOL && reading("vapor", 0.0, 0.0) < COOL; }

// The node's status text; a failed read leaves it empty, which counts as anything but "off".
std::string nodeState(const char* node, uint32_t simulatedAfterUsec) {
  if (simulatedAfter(simulatedAfterUsec)) return "on";
  char state[40] = {};
  if (LONGetStat(node, state, nullptr, nullptr, nullptr) != 0) state[0] = '\0';
  return state;
}

// ---- device steps ----------------------------------------------------------------------------

// A failed write is posted by the LON layer; the pass goes on.
void lonSet(const char* node, const char* var, const char* text) {
  NoteStatus(LONSetVarDesc(node, var, text, 1));
}

// A zone the model lacks is skipped without an error.
void setZone(const char* name, double value) {
  const int16_t index = zoneMnemonicIndex(name);
  if (index >= 0) zoneSetValue(static_cast<uint16_t>(index), value);
}

double flashOr(const char* name, double absent) {
  // Preset, so the caller's default comes back when the store writes nothing.
  double value = absent;
  getFlashDoubleIfAvailable(name, &value);
  return value;
}

// The stream-select valve to the calibrant line, where the MS stream parameter exists.
void streamToCalibrant() {
  Parm* stream = parmMnemonicPtr("msstream");
  if (stream == nullptr) return;
  const int16_t cds = parmValueMnemonicIndex(stream, "cds");
  if (cds >= 0) parmOnValueSet(stream, cds, 0);
}

// Every level change made by the passes goes through here. The trace comes first because it prints
// the old level too, and the ready state comes after the assignment because it compares the new
// level with the setpoint.
void enter(uint16_t level) {
  traceMsg("OLVL: newOL = %s, curOL = %s -> %s", olname(olvlSetpoint), olname(olvlLevel),
           olname(level));
  readTqTimer(&olvlLevelStart);
  olvlLevel = level;
  noteOperatingLevelReadyState();
  SignalBGHappening(hap_rnsOpLevelChanged);
}

void changePumpedDownMode(uint16_t setpoint) {
  switch (setpoint) {
    case OLVL_OFF:
      streamToCalibrant();
      // A failure raises here, before enter(), so the level stays as it was and the next pass
      // tries the change again.
      ThrowOnStatus(acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL));
      zoneSetOperationLevel(ZONE_LEVEL_OFF);
      // The side of approach follows from the level being left: from pumpdown_hivac (7), below off
      // (10), it is off_equili_up; from stby (15) it is off_equili_dn.
      enter(olvlLevel < OLVL_OFF ? OLVL_OFF_EQUILI_UP : OLVL_OFF_EQUILI_DN);
      break;
    case OLVL_STBY:
      streamToCalibrant();
      ThrowOnStatus(acqLevelSet(ACQ_LEVEL_STBY, RDY_SUBSETS_ALL));
      zoneSetOperationLevel(ZONE_LEVEL_STANDBY);
      enter(olvlLevel < OLVL_STBY ? OLVL_STBY_EQUILI_UP : OLVL_STBY_EQUILI_DN);
      break;
    case OLVL_ON:
      // The zones to their setpoints only: the MS itself is switched on by the host.
      zoneSetOperationLevel(ZONE_LEVEL_SETPOINT);
      enter(OLVL_ON_EQUILI_UP);
      break;
    // zoneWaitStep reads the setpoint afresh, so "vented" can arrive here if it was set during the
    // pass. Nothing is done then, and the next pass starts the venting.
    default:
      break;
  }
}

void ventPreparation() {
  // First, because a failure ends the pass with zones, gas and pumps untouched; the level is still
  // vent_preparing, so the next pass starts over.
  ThrowOnStatus(acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL));
  streamToCalibrant();
  traceMsg("OLVL: VENT_PREP: Turning off all zones . . .");
  zoneSetOperationLevel(ZONE_LEVEL_OFF);
  if (!(ventHivacDone() && sourceCool())) {
    // Gas through the source carries the heat away while the heaters cool.
    traceMsg("OLVL: VENT_PREP: Setting dgasflow&nebpres to max . . .");
    // Set after the zones are turned off, so that these are the last values written. The gas keeps
    // this setting until vent_cooling lowers it or vent_lovac shuts it off.
    setZone("dgasflow", 13.0);
    setZone("nebpres", 60.0);
  }
  traceMsg("OLVL: VENT_PREP: Turning off ion gauge and turbo pumps . . .");
  lonSet("ig", "state", "off");
  lonSet("tpc", "state", "off");
  lonSet("tpc", "flshcntr", "on");
  enter(OLVL_VENT_HIVAC);
}

// ---- the passes --------------------------------------------------------------------------------

void trackZoneState() {
  uint8_t equilibrating = 0;
  double seconds = 0.0;
  zoneGetCurrentSystemStatus(&equilibrating, &seconds);
  uint16_t state = olvlZoneState;
  if (equilibrating) state = 0;
  else if (seconds > 0.0) state = 1;
  else state = 2;
  // Runs once a second, so the happening is raised on a change only.
  if (state != olvlZoneState) {
    olvlZoneState = state;
    SignalBGHappening(hap_rnsZoneChanged);
  }
}

// The equilibrating and stabilizing waits of one pumped setpoint: equili -> stabil -> settled.
void zoneWaitStep(uint16_t setpoint, uint16_t settled) {
  const uint16_t level = olvlLevel;
  if (olvlSetpoint != setpoint) {
    // Another pumped setpoint (venting left the pumped levels before this step).
    changePumpedDownMode(olvlSetpoint);
    return;
  }
  // At the settled level with an unchanged setpoint there is nothing to do; zones that drift later
  // do not move the level back.
  if (level == settled) return;
  uint8_t equilibrating = 0;
  double seconds = 0.0;
  zoneGetCurrentSystemStatus(&equilibrating, &seconds);
  if (equilibrating) return;
  // For stby (15), the way up is 13, 14, 15 and the way down 17, 16, 15. The equili level always
  // passes through the stabil one, even with no seconds left, so settling takes at least one more
  // pass.
  const bool up = level < settled;
  const bool equili = up ? level == settled - 2 : level == settled + 2;
  if (equili) enter(up ? settled - 1 : settled + 1);
  else if (seconds <= 0.0) enter(settled);
}

void heronStep() {
  const uint16_t setpoint = olvlSetpoint;
  const uint16_t level = olvlLevel;
  const bool vent = setpoint == OLVL_VENTED;
  // Venting from any pumped level is caught here first, so the zone waits further down deal with
  // pumped setpoints.
  if (level > OLVL_PUMPDOWN_HIVAC && level <= OLVL_ON && vent) {
    enter(OLVL_VENT_PREPARING);
    return;
  }
  switch (level) {
    case OLVL_VENTED:
      if (!vent) enter(OLVL_PUMPDOWN_PREPARING);
      break;
    case OLVL_VENT_LOVAC:
      // Once vent_preparing is done the turbo pumps have been told to stop, so a cancelled vent
      // has to go through the pump-down from its start.
      if (!vent) {
        enter(OLVL_PUMPDOWN_PREPARING);
      } else if (foreLineUp()) {
        traceMsg("OLVL: VENT_LOVAC: Setting dgasflow&nebpres to off . . .");
        setZone("dgasflow", 0.0);
        setZone("nebpres", 0.0);
        enter(OLVL_VENTED);
      }
      break;
    case OLVL_VENT_COOLING:
      if (!vent) {
        enter(OLVL_PUMPDOWN_PREPARING);
      } else if (sourceCool()) {
        // With the fore line already up, vent_lovac would shut the gas off on its next pass, so
        // the standby flow is set only when there is still a wait ahead.
        if (!foreLineUp()) {
          traceMsg("OLVL: VENT_COOL: Setting dgasflow&nebpres to stby . . .");
          setZone("dgasflow", flashOr("dgasflow", 3.0));
          setZone("nebpres", flashOr("nebpres", 20.0));
        }
        enter(OLVL_VENT_LOVAC);
      }
      break;
    case OLVL_VENT_HIVAC:
      if (!vent) {
        enter(OLVL_PUMPDOWN_PREPARING);
      } else if (ventHivacDone()) {
        traceMsg("OLVL: VENT_HIVAC: Turning off rough pump . . .");
        lonSet("pdb", "roughpump", "off");
        // Taken before vent_cooling is entered, because foreLineUp measures its ten minutes from
        // here in the levels that follow.
        readTqTimer(&olvlRoughPumpOffTime);
        enter(OLVL_VENT_COOLING);
      }
      break;
    case OLVL_VENT_PREPARING:
      // ventPreparation leaves this level when it completes. A pumped setpoint found here
      // therefore comes before it has switched the pumps off, and the zones can go straight to
      // that setpoint.
      if (vent) ventPreparation();
      else changePumpedDownMode(setpoint);
      break;
    case OLVL_PUMPDOWN_PREPARING:
      if (vent) {
        enter(OLVL_VENTED);
      } else {
        // The rough pump goes first, since a turbo pump needs a backing pump behind it.
        lonSet("pdb", "roughpump", "on");
        lonSet("tpc", "state", "on");
        enter(OLVL_PUMPDOWN_LOVAC);
      }
      break;
    case OLVL_PUMPDOWN_LOVAC:
      // Back through vent_preparing rather than straight to vented, because the turbo pumps have
      // been told to start and must be switched off again.
      if (vent) enter(OLVL_VENT_PREPARING);
      else if (nodeState("tpc", SIMULATED_TURBO_USEC) != "off") enter(OLVL_PUMPDOWN_HIVAC);
      break;
    case OLVL_PUMPDOWN_HIVAC:
      // Off, stby and on share the whole pump-down; which of them was asked for matters only once
      // this level is done.
      if (vent) enter(OLVL_VENT_PREPARING);
      else if (nodeState("ig", SIMULATED_READINGS_USEC) != "off") changePumpedDownMode(setpoint);
      break;
    case OLVL_OFF_EQUILI_UP:
    case OLVL_OFF_STABIL_UP:
    case OLVL_OFF:
    case OLVL_OFF_STABIL_DN:
    case OLVL_OFF_EQUILI_DN:
      zoneWaitStep(OLVL_OFF, OLVL_OFF);
      break;
    case OLVL_STBY_EQUILI_UP:
    case OLVL_STBY_STABIL_UP:
    case OLVL_STBY:
    case OLVL_STBY_STABIL_DN:
    case OLVL_STBY_EQUILI_DN:
      zoneWaitStep(OLVL_STBY, OLVL_STBY);
      break;
    case OLVL_ON_EQUILI_UP:
    case OLVL_ON_STABIL_UP:
    case OLVL_ON:
      zoneWaitStep(OLVL_ON, OLVL_ON);
      break;
    default:
      break;
  }
}

void heronPass() {
  // An illegal setpoint is replaced by off before the step, so the state machine works on one it
  // knows.
  if (setpointWord(olvlSetpoint) == nullptr) {
    postError(ERR_SYSTEM, "Illegal new operating level = %d.", static_cast<int>(olvlSetpoint));
    olvlSetpoint = OLVL_OFF;
  }
  trackZoneState();
  heronStep();
}

void olvlLoop(void (*pass)()) {
  for (;;) {
    // An error raised in a pass ends that pass only (it stays the task's caught value).
    CatchLongJump([pass] { pass(); });
    // Outside the catch, so a pass cut short by an error still releases whoever waits for the
    // handshake.
    if (olvlStatusResource != nullptr) UnlockResource(olvlStatusResource);
    YieldCPU(PASS_USEC);
  }
}

}  // namespace

// ---- the process ---------------------------------------------------------------------------------

void olvlEngineHeron(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { olvlLoop(heronPass); }

void olvlEngineQuill(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  olvlLoop(trackZoneState);
}

void olvlStart(uint16_t setpoint, uint16_t level) {
  // Stores both words directly: no level timer is started and no happening is raised, unlike
  // enter().
  olvlSetpoint = setpoint;
  olvlLevel = level;
}

void olvlResetState() {
  olvlSetpoint = 0;
  olvlLevel = 0;
  olvlLevelStart = TqTimerValue{};
  olvlRoughPumpOffTime = TqTimerValue{};
  olvlReadyNoted = 0;
  olvlZoneState = 0;
}

// ---- the level's services ------------------------------------------------------------------------

const char* olname(uint16_t level) {
  return level < LEVEL_COUNT ? LEVELS[level].name : "<unknown>";
}

uint16_t olvlCurrentLevel() { return olvlLevel; }
uint16_t olvlCurrentSetpoint() { return olvlSetpoint; }

void noteOperatingLevelReadyState() {
  // Called after a change of either word. Going from off to stby, the new setpoint raises the
  // not-ready pair, the levels in between raise nothing, and reaching stby raises the ready pair.
  const bool atSetpoint = olvlLevel == olvlSetpoint;
  if (atSetpoint && olvlReadyNoted == 0) {
    SignalBGHappening(hap_rnsSetReady);
    SignalBGHappening(hap_rnsClearNotReady);
    olvlReadyNoted = 1;
  } else if (!atSetpoint && olvlReadyNoted == 1) {
    SignalBGHappening(hap_rnsClearReady);
    SignalBGHappening(hap_rnsSetNotReady);
    olvlReadyNoted = 0;
  }
  // Updated on each call, since the first argument depends on the setpoint alone and can change
  // while the ready state does not.
  SLupdateOperatingLevelState(olvlSetpoint != OLVL_ON ? 1 : 0, atSetpoint ? 0 : 1);
}

int32_t SysSetNewOperatingLevel(const char* name) {
  // A null name becomes an empty word, which is refused like any other unknown one.
  const char* given = name != nullptr ? name : "";
  char word[20];
  lc(given, word, sizeof word);
  uint16_t setpoint = 0;
  const int32_t caught = CatchLongJump([&] {
    if (std::strcmp(word, "vented") == 0) setpoint = OLVL_VENTED;
    else if (std::strcmp(word, "off") == 0) setpoint = OLVL_OFF;
    else if (std::strcmp(word, "stby") == 0) setpoint = OLVL_STBY;
    else if (std::strcmp(word, "on") == 0) setpoint = OLVL_ON;
    else
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized operating level '%s'.", given);
  });
  if (caught != 0) return -1;
  // Repeating the current setpoint takes no lock, so it makes no status query wait.
  if (setpoint == olvlSetpoint) return 0;
  olvlSetpoint = setpoint;
  noteOperatingLevelReadyState();
  // Left locked on purpose; olvlLoop releases it after a pass. A second change before that waits
  // here. If the lock cannot be had, the error is posted but the new setpoint stands and the
  // result is still 0.
  if (olvlStatusResource == nullptr ||
      LockResource(olvlStatusResource, 1, InstrumentRecommendedTimeout()) != 0) {
    postError(ERR_SYSTEM, "%s", STATUS_LOCK_MESSAGE);
  }
  return 0;
}

const char* SysOperatingLevelSetpoint() {
  const char* word = setpointWord(olvlSetpoint);
  return word != nullptr ? word : "off";
}

void getOperatingLevelStatus(uint8_t* busy, const char** text, double* seconds) {
  const uint32_t standard = InstrumentRecommendedTimeout();
  // At least ten seconds, which leaves room for several one-second passes even when the standard
  // wait is shorter.
  const uint32_t limit = standard > STATUS_WAIT_FLOOR_USEC ? standard : STATUS_WAIT_FLOOR_USEC;
  // Locked and released at once: the point is to wait for the process, not to hold it off. After a
  // failed wait the status is still given, from the level as it stands.
  if (olvlStatusResource != nullptr && LockResource(olvlStatusResource, 1, limit) == 0) {
    UnlockResource(olvlStatusResource);
  } else {
    postError(ERR_SYSTEM, "%s", STATUS_LOCK_MESSAGE);
  }
  const int key = disableAllIntrpts();
  const uint16_t level = olvlLevel;
  newIntrptLevel(key);
  *busy = 0;
  *seconds = 0.0;
  if (level >= LEVEL_COUNT) {
    *text = "<unknown level>";
    return;
  }
  *text = LEVELS[level].status;
  switch (LEVELS[level].kind) {
    case LevelClass::Settled:
      break;
    case LevelClass::Transitional:
      *busy = 1;
      break;
    case LevelClass::Stabilizing: {
      uint8_t equilibrating = 0;
      // Refreshed first, so that the seconds reported are not those of the last pass. The
      // equilibrating flag is read but not used: busy stays 0 here.
      zoneUpdateSystemStatus();
      zoneGetCurrentSystemStatus(&equilibrating, seconds);
      break;
    }
  }
}

// ---- commands ------------------------------------------------------------------------------------

int16_t ms_sys_olvl(PyxUserInfo*, const char* level) {
  const int32_t status = SysSetNewOperatingLevel(level);
  // Passes the refusal on to the command's caller as a raised error; its message was given where
  // the word was refused.
  if (status != 0) LongJump(status);
  return hap_OK;
}

int16_t ms_sys_olvl_q(PyxUserInfo*, const char** reply) {
  // Answers with the level asked for, not the one reached; SYS:STAT? tells how far the instrument
  // has come.
  switch (olvlSetpoint) {
    case OLVL_VENTED: *reply = "vented"; break;
    case OLVL_STBY: *reply = "stby"; break;
    case OLVL_ON: *reply = "on"; break;
    default: *reply = "off"; break;
  }
  return hap_OK;
}

int16_t ms_sys_stat_q(PyxUserInfo* userInfo, const char** reply) {
  uint8_t busy = 0;
  const char* text = "";
  double seconds = 0.0;
  getOperatingLevelStatus(&busy, &text, &seconds);
  const char* setpoint = setpointWord(olvlSetpoint);
  // In stby_stabil_up with 42 seconds left the reply is "stby,zonewait,stabilizing,42". With 0
  // seconds left the same level already reads "stable", though its text is still "zonewait".
  const char* state = busy ? "equilibrating" : seconds > 0.0 ? "stabilizing" : "stable";
  PBufRecord* record = PyxPBuf(userInfo);
  errorRaiseCheck(record == nullptr, ERR_SYSTEM, "No response buffer for this session.");
  PyxPBufSprintf(record, "%s,%s,%s,%.0lf", setpoint != nullptr ? setpoint : "<illegal level>",
                 text, state, seconds);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}
