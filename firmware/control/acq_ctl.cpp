// The operating level's state words, the bookkeeping of the ready subsets, the families' switch
// sequences (held as data) and the switching, the fault checks and the recovery.
#include "firmware/control/acq_ctl.h"

#include <cstring>

#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_delay.h"
#include "firmware/control/status_light.h"
#include "firmware/core/ms_config.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

// The subset bit of each of msConfig's five ready-subset group masks, in their order.
constexpr uint16_t SUBSET_OF_MASK[5] = {2, 4, 8, 16, 1};

struct AcqCtlState {
  uint16_t level = ACQ_LEVEL_OFF;
  uint16_t readySubsets = 0;
  // Level changes running now (the level is stable at 0). A count rather than a flag: changes may
  // run in several tasks at once, and nest in one (a fault reaction inside a switch-on).
  uint16_t changesRunning = 0;
  TqTimerValue levelChangeEnd{};   // when the last level change ended
  TqTimerValue offTime{};          // when groups were last switched off or to standby
  uint8_t faultRecovery = 0;       // the fault-recovery switch
  uint8_t recovering = 0;          // a recovery is in progress
};
AcqCtlState acqCtl;

uint16_t groupsOf(uint16_t subsets) {
  uint16_t groups = 0;
  for (int i = 0; i < 5; ++i)
    if (subsets & SUBSET_OF_MASK[i]) groups |= msConfig.rsGroupMask[i];
  return groups;
}

}  // namespace

uint16_t autoGroupsToRSSubset(uint16_t groupMask) {
  uint16_t subsets = 0;
  for (int i = 0; i < 5; ++i)
    if (msConfig.rsGroupMask[i] & groupMask) subsets |= SUBSET_OF_MASK[i];
  return subsets;
}

uint16_t autoGroupNumToRSSubset(uint16_t group) {
  // A shift by 16 or more would leave the 16-bit mask (and is undefined beyond the word).
  if (group > 15) return 0;
  return autoGroupsToRSSubset(static_cast<uint16_t>(1u << group));
}

void noteNewAcqLevel(uint16_t level, uint16_t subsets) {
  switch (level) {
    case ACQ_LEVEL_ON:
      acqCtl.readySubsets |= autoGroupsToRSSubset(msConfig.autoGroupMask);
      break;
    case ACQ_LEVEL_STBY:
    case ACQ_LEVEL_OFF:
      acqCtl.readySubsets &= static_cast<uint16_t>(~autoGroupsToRSSubset(groupsOf(subsets)));
      break;
    default:
      return;
  }
  if (level != acqCtl.level) {
    acqCtl.level = level;
    SignalBGHappening(hap_rnsInstReadyChanged);
  }
}

uint16_t getRdyLevel() { return acqCtl.level; }

bool rdyLevelIncludes(uint16_t subsets) { return (acqCtl.readySubsets & subsets) != 0; }

int initAcqCtlVars(uint8_t powerOn) {
  acqCtl.level = ACQ_LEVEL_OFF;
  acqCtl.readySubsets = 0;
  acqCtl.changesRunning = 0;
  readTqTimer(&acqCtl.levelChangeEnd);
  acqCtl.offTime = acqCtl.levelChangeEnd;
  if (powerOn) {
    acqCtl.faultRecovery = 0;
    acqCtl.recovering = 0;
  }
  return 0;
}

// ---- the families' switch sequences -------------------------------------------------------------

namespace {

constexpr uint32_t RECOVERY_OFF_POLL_USEC = 1000000;
constexpr uint32_t RECOVERY_OFF_LIMIT_USEC = 29999999;
constexpr uint16_t RDY_SUBSET_FAULT = 1;  // switched off by the fault paths of this unit
constexpr uint16_t QUILL_RECOVERY_SUBSETS = 2;  // what the Quill family's recovery asks for

// One step of a switch sequence.
enum class Act : uint8_t {
  None,
  Groups,             // the groups of the mask from `first` to `last`, in that direction
  Axis,               // the mass axis
  AxisForAxisGroups,  // the mass axis when the mask meets msConfig.axisGroupMask
  StableWait,         // msStableWait (switching on only)
  CdsWait,            // CDSWaitForStable (switching on only)
};
struct Step {
  Act act;
  uint8_t first;
  uint8_t last;
};
struct FamilySequences {
  // Switching the groups G off; standby takes the same order.
  Step off[3];
  // Standby puts the groups to their standby values; else standby switches them off.
  bool standbyValues;
  // Switching on, with G = autoGroupMask plus group 0, which is always switched on.
  Step on[5];
};

constexpr FamilySequences QUILL_SEQUENCES = {
    {{Act::Groups, 15, 1}, {Act::Axis, 0, 0}, {Act::Groups, 0, 0}},
    false,
    {{Act::Groups, 0, 0}, {Act::Axis, 0, 0}, {Act::StableWait, 0, 0}, {Act::Groups, 1, 15}},
};
constexpr FamilySequences HERON_SEQUENCES = {
    {{Act::AxisForAxisGroups, 0, 0}, {Act::Groups, 0, 15}, {Act::None, 0, 0}},
    true,
    {{Act::Groups, 0, 0},
     {Act::Axis, 0, 0},
     {Act::Groups, 1, 15},
     {Act::StableWait, 0, 0},
     {Act::CdsWait, 0, 0}},
};

const FamilySequences& familySequences() {
  return msIsQuill() ? QUILL_SEQUENCES : HERON_SEQUENCES;
}

// Calls each group of the mask in the step's range and direction.
template <typename Fn>
void forGroups(const Step& step, uint16_t groups, Fn fn) {
  const int dir = step.first <= step.last ? 1 : -1;
  for (int g = step.first;; g += dir) {
    if (groups & (1u << g)) fn(static_cast<uint16_t>(g));
    if (g == step.last) break;
  }
}

// Switches the groups off, or to standby, in the family's order.
void switchGroupsDown(uint16_t groups, bool standby) {
  const FamilySequences& seq = familySequences();
  const bool standbyValues = standby && seq.standbyValues;
  for (const Step& step : seq.off) {
    switch (step.act) {
      case Act::Groups:
        forGroups(step, groups, [&](uint16_t g) {
          if (standbyValues) parmAutoStby(g);
          else parmAutoOff(g);
        });
        break;
      case Act::Axis:
        axisOff();
        break;
      case Act::AxisForAxisGroups:
        if (groups & msConfig.axisGroupMask) axisOff();
        break;
      default:
        break;
    }
  }
}

void stampOffTime() { readTqTimer(&acqCtl.offTime); }

// ---- switch-ons that another task may overtake ---------------------------------------------------

// A switch-on in progress, on its own stack, linked while it runs. A standby or off of another
// task marks it; the switch-on looks after each of its waits.
struct SwitchOnWatch {
  OsTaskId task;
  bool overtaken;
  SwitchOnWatch* next;
};
SwitchOnWatch* switchOns = nullptr;

class SwitchOnScope {
 public:
  SwitchOnScope() {
    const int key = disableAllIntrpts();
    watch_ = SwitchOnWatch{MyProcessID(), false, switchOns};
    switchOns = &watch_;
    newIntrptLevel(key);
  }
  SwitchOnScope(const SwitchOnScope&) = delete;
  SwitchOnScope& operator=(const SwitchOnScope&) = delete;
  ~SwitchOnScope() {
    const int key = disableAllIntrpts();
    for (SwitchOnWatch** at = &switchOns; *at != nullptr; at = &(*at)->next) {
      if (*at == &watch_) {
        *at = watch_.next;
        break;
      }
    }
    newIntrptLevel(key);
  }
  bool overtaken() const { return watch_.overtaken; }

 private:
  SwitchOnWatch watch_{};
};

// A standby or off: every switch-on of another task is overtaken. The caller's own switch-ons
// (a fault reaction inside them, a recovery) are not.
void overtakeOtherSwitchOns() {
  const OsTaskId me = MyProcessID();
  const int key = disableAllIntrpts();
  for (SwitchOnWatch* w = switchOns; w != nullptr; w = w->next)
    if (w->task != me) w->overtaken = true;
  newIntrptLevel(key);
}

bool overtakenNow(const SwitchOnScope& scope) {
  if (!scope.overtaken()) return false;
  traceMsg("acqLevelSet: Overtaken by another task.  Not switching on.");
  return true;
}

// ---- the level change ----------------------------------------------------------------------------

unsigned long summaryOf(const msFault& word) { return word.summary; }

msFault readFaults() {
  msFault word;
  internalFaultQuery(&word, 0, 1, 1);
  return word;
}

// Switching on; false when overtaken.
bool switchOn() {
  SwitchOnScope scope;
  // Already on when asked: the fault reading below may itself put subsets to standby.
  const bool wasOn = acqCtl.level == ACQ_LEVEL_ON;
  axisStableWait();
  parmWaitForAllStable();
  // A calibrant switch under way ends first (a time-out is posted there and is no reason to stop).
  CDSWaitForStable(0);
  if (overtakenNow(scope)) return false;

  const msFault first = readFaults();
  if (wasOn && first.summary != 0) {
    switchGroupsDown(groupsOf(RDY_SUBSET_FAULT), false);
    stampOffTime();
  }
  wait(&acqCtl.offTime, msConfig.offSettleSec);
  if (overtakenNow(scope)) return false;

  if (msIsQuill()) clearLatchedFaults();
  else clearRepLatchedFaults();
  const msFault second = readFaults();
  if (faultNoRecover(&second))
    errorRaise(ERR_MS_FAULT, "Mass spec couldn't be turned on due to fault: %lu",
               summaryOf(second));

  const uint16_t groups = static_cast<uint16_t>(msConfig.autoGroupMask | 1u);
  for (const Step& step : familySequences().on) {
    switch (step.act) {
      case Act::Groups: {
        bool stopped = false;
        forGroups(step, groups, [&](uint16_t g) {
          if (stopped) return;
          parmAutoOn(g);
          stopped = overtakenNow(scope);
        });
        if (stopped) return false;
        break;
      }
      case Act::Axis:
      case Act::AxisForAxisGroups:
        axisOn();
        if (overtakenNow(scope)) return false;
        break;
      case Act::StableWait:
        msStableWait();
        if (overtakenNow(scope)) return false;
        break;
      case Act::CdsWait:
        // Switching the groups on may have asked the calibrant back.
        CDSWaitForStable(0);
        if (overtakenNow(scope)) return false;
        break;
      default:
        break;
    }
  }
  SPupdateMSState(1);
  // The automatic baseline still pending since the start.
  autoMsOn();
  return true;
}

void switchDown(uint16_t level, uint16_t subsets) {
  overtakeOtherSwitchOns();
  switchGroupsDown(groupsOf(subsets), level == ACQ_LEVEL_STBY);
  stampOffTime();
  SPupdateMSState(0);
  noteNewAcqLevel(level, subsets);
}

}  // namespace

int acqLevelSet(uint16_t level, uint16_t subsets) {
  // The change runs until this ends, however it ends: an error raised by a step, or the task
  // deleted while it waits, still stamps the end and leaves the level stable.
  struct ChangeScope {
    ChangeScope() { ++acqCtl.changesRunning; }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;
    ~ChangeScope() {
      readTqTimer(&acqCtl.levelChangeEnd);
      if (acqCtl.changesRunning > 0) --acqCtl.changesRunning;
    }
  } change;
  if (level == ACQ_LEVEL_ON) {
    if (switchOn()) noteNewAcqLevel(ACQ_LEVEL_ON, subsets);
  } else if (level == ACQ_LEVEL_STBY || level == ACQ_LEVEL_OFF) {
    switchDown(level, subsets);
  }
  return 0;
}

void msStableWait() {
  axisStableWait();
  parmWaitForAllStable();
}

double SecSinceAcqLevelStable() {
  if (acqCtl.changesRunning > 0) return 0.0;
  TqTimerValue now;
  readTqTimer(&now);
  return elapsedTime(&acqCtl.levelChangeEnd, &now);
}

double SecSinceAcqLevelOn() {
  if (acqCtl.level == ACQ_LEVEL_ON) return 0.0;
  TqTimerValue now;
  readTqTimer(&now);
  return elapsedTime(&acqCtl.offTime, &now);
}

// ---- the checks before and during an acquisition ------------------------------------------------

int verifyMsRdy() {
  if (msConfig.logAmpVersion == 0)
    errorRaise(ERR_SYSTEM, "Mass spec abundance amplifier version 00 not supported.");
  if (std::memcmp(&msConfig.logAmpEEPROM[3], "CAL", 3) != 0)
    errorRaise(ERR_SYSTEM, "Mass spec abundance amplifier is not calibrated.");

  // Recovering until this ends, however it ends.
  struct RecoveryScope {
    RecoveryScope() { acqCtl.recovering = 1; }
    RecoveryScope(const RecoveryScope&) = delete;
    RecoveryScope& operator=(const RecoveryScope&) = delete;
    ~RecoveryScope() { acqCtl.recovering = 0; }
  } recovery;
  const bool quill = msIsQuill();
  for (uint16_t tries = 0;; ++tries) {
    const bool ready = quill ? acqCtl.level != ACQ_LEVEL_OFF : acqCtl.readySubsets != 0;
    if (!ready) errorRaise(ERR_MS_NOT_READY, "Mass spec not ready for acquisition");
    axisStableWait();
    parmWaitForAllStable();
    msFault faults = readFaults();
    if (faults.summary == 0 && quill && tries > 0) {
      // After a try the Quill family switches group 0 on once more, settled, and reads again.
      parmAutoOn(0);
      msStableWait();
      faults = readFaults();
    }
    if (faults.summary == 0) return 0;

    if (rdyLevelIncludes(RDY_SUBSET_FAULT)) acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSET_FAULT);
    if (!acqCtl.faultRecovery || faultNoRecover(&faults))
      errorRaise(ERR_MS_FAULT, "Mass spec fault:  %lu", summaryOf(faults));
    if (tries >= msConfig.maxRecoverTries)
      errorRaise(ERR_MS_FAULT, "Unrecoverable mass spec fault:  %lu", summaryOf(faults));
    traceMsg("verifyMsRdy: Try #%d of #%d to recover from fault=0x%08lx . . .", tries + 1,
             static_cast<int>(msConfig.maxRecoverTries), summaryOf(faults));
    acqLevelSet(ACQ_LEVEL_ON, quill ? QUILL_RECOVERY_SUBSETS : RDY_SUBSETS_ALL);
  }
}

int checkMsFaults() {
  const msFault faults = readFaults();
  if (acqCtl.faultRecovery && !faultNoRecover(&faults)) return 0;
  if (faults.summary != 0) {
    StopRepeating();
    acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSET_FAULT);
    errorRaise(ERR_MS_FAULT, "Mass spec fault during acquisition:  %lu", summaryOf(faults));
  }
  return 0;
}

// ---- fault recovery --------------------------------------------------------------------------------

void faultRvrSet(uint8_t on) {
  const uint8_t value = on ? 1 : 0;
  if (value == acqCtl.faultRecovery) return;
  TqTimerValue asked;
  readTqTimer(&asked);
  acqCtl.faultRecovery = value;
  // The recovery in progress sees the switch off at its next fault and ends; wait for that.
  if (!value && msIsHeron()) {
    while (acqCtl.recovering && timeSince(&asked) < RECOVERY_OFF_LIMIT_USEC)
      YieldCPU(RECOVERY_OFF_POLL_USEC);
  }
}

uint8_t faultRvr() { return acqCtl.faultRecovery; }

uint8_t CurrentlyRecovering() { return acqCtl.recovering; }

// ---- start-up -------------------------------------------------------------------------------------

int initAcqCtl(uint8_t) {
  FaultLevelCalls calls;
  calls.acqLevelSet = acqLevelSet;
  calls.msStableWait = msStableWait;
  calls.currentlyRecovering = CurrentlyRecovering;
  faultLevelCallsPlug(&calls);
  switchGroupsDown(msConfig.autoGroupMask, false);
  stampOffTime();
  return 0;
}
