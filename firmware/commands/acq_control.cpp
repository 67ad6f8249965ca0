// The acquisition state machine behind the ACQ root: starts, stops, pauses and continues under
// "ACQU", the build and teardown of the acquisition the state describes (PacqExec, PacqTerm), the
// re-execution after a changed setting, the update hold-off of the run table, the calling task's
// edit signal, the shared monitor-group record and the subsystem's initialisation with the hooks
// it installs below itself.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/acq_root.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/acq_recipe.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"

AcqControlRec AcqControl{};

namespace {

struct TypeWord {
  const char* word;
  uint16_t type;
};
constexpr TypeWord kTypeWords[] = {
    {"PSCN", ACQ_TYPE_PSCN}, {"SCN", ACQ_TYPE_SCN}, {"SIM", ACQ_TYPE_SIM},
    {"CAP", ACQ_TYPE_CAP},   {"OFF", ACQ_TYPE_OFF},
};

uint32_t acqLockWait() { return InstrumentRecommendedTimeout() + ACQ_LOCK_EXTRA_USEC; }

uint16_t maxSignals() { return std::min<uint16_t>(msConfig.maxSignals, ACQ_MAX_SIGNAL); }

// Runs work under "ACQU". A lock that cannot be had is posted and the work runs all the same;
// the lock is given back before an error of the work goes on to the caller's frame.
template <typename Work>
void underAcqUpdate(Work&& work) {
  const bool locked = AcqControl.acqUpdateResource != nullptr &&
                      LockResource(AcqControl.acqUpdateResource, 1, acqLockWait()) == 0;
  if (!locked) postError(ERR_SYSTEM, "Error locking Acquisition Update resource.");
  const int32_t caught = CatchLongJump(work);
  if (locked) UnlockResource(AcqControl.acqUpdateResource);
  if (caught != 0) LongJump(caught);
}

// The family members by type; an unknown type value has none.
void fillIn(uint16_t type, uint16_t signal, AcqRecipe* recipe) {
  switch (type) {
    case ACQ_TYPE_PSCN: PpscnFillIn(signal, recipe); break;
    case ACQ_TYPE_SCN: PscnFillIn(signal, recipe); break;
    case ACQ_TYPE_SIM: PsimFillIn(signal, recipe); break;
    case ACQ_TYPE_CAP: PcapFillIn(signal, recipe); break;
    default: break;
  }
}

int32_t setup(uint16_t type) {
  switch (type) {
    case ACQ_TYPE_PSCN: return PpscnSetup();
    case ACQ_TYPE_SCN: return PscnSetup();
    case ACQ_TYPE_SIM: return PsimSetup();
    case ACQ_TYPE_CAP: return PcapSetup();
    default: return 0;
  }
}

void termSig(uint16_t type, uint16_t signal) {
  switch (type) {
    case ACQ_TYPE_PSCN: PpscnTermSig(signal); break;
    case ACQ_TYPE_SCN: PscnTermSig(signal); break;
    case ACQ_TYPE_SIM: PsimTermSig(signal); break;
    case ACQ_TYPE_CAP: PcapTermSig(signal); break;
    default: break;
  }
}

void term(uint16_t type) {
  switch (type) {
    case ACQ_TYPE_PSCN: PpscnTerm(); break;
    case ACQ_TYPE_SCN: PscnTerm(); break;
    case ACQ_TYPE_SIM: PsimTerm(); break;
    case ACQ_TYPE_CAP: PcapTerm(); break;
    default: break;
  }
}

// What a successful start leaves.
void noteStarted() {
  AcqControl.acquiring = 1;
  AcqControl.paused = 0;
  AcqControl.stopping = 0;
  TestAndSetMSFaultPausedAcquire(0);
}

void startUnderLock() {
  AENewRunState(1);
  PacqExec();
  noteStarted();
}

// ---- the hooks installed below --------------------------------------------------------------

int32_t holdoffBeginTarget(uint32_t usec) { return BeginAcqUpdateHoldoff(usec); }
int32_t holdoffEndTarget() { return EndAcqUpdateHoldoff(); }
int32_t monParamsTarget(uint8_t resetOutputs) { return AcqUpdateAcqMonParams(resetOutputs); }

void installHooks() {
  ControlHooks control;
  control.acqSignalActive = AcqSignalActive;
  control.currentlyAcquiring = AcqCurrentlyAcquiring;
  control.noteNewAcquireRecipe = AcqNoteNewAcquireRecipe;
  control.currentEditSignal = AcqCurrentEditSignal;
  ControlHooksInstall(control);
  InstrumentTargets targets;
  targets.beginAcqUpdateHoldoff = holdoffBeginTarget;
  targets.endAcqUpdateHoldoff = holdoffEndTarget;
  targets.updateAcqMonParams = monParamsTarget;
  InstrumentTargetsInstall(targets);
}

}  // namespace

// ---- types ------------------------------------------------------------------------------------

uint16_t AcqTypeOfWord(const char* word, bool offWord) {
  const char* text = word != nullptr ? word : "";
  for (const TypeWord& t : kTypeWords) {
    if (t.type == ACQ_TYPE_OFF && !offWord) continue;
    if (strcasecmp(text, t.word) == 0) return t.type;
  }
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquire type '%s'.", text);
}

const char* AcqTypeName(uint16_t type) {
  for (const TypeWord& t : kTypeWords)
    if (t.type == type) return t.word;
  return "<unknown>";
}

// ---- the services of the other roots ----------------------------------------------------------

uint16_t AcqCurrentEditSignal() {
  const ProcessExtraInfo* info = MyProcessExtraInfo();
  return info != nullptr ? static_cast<uint16_t>(info->editSignal) : 0;
}

int32_t SetCurrentEditSignal(uint16_t signal) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->editSignal = signal;
  return 0;
}

uint16_t AcqSignalIdx(uint16_t signal) {
  if (signal == 0) return 0;
  const uint16_t last = std::min(signal, ACQ_MAX_SIGNAL);
  uint16_t used = 0;
  for (uint16_t s = 1; s <= last; ++s)
    if (AcqControl.signalType[s] != ACQ_TYPE_OFF) ++used;
  return used > 0 ? used - 1 : 0;
}

uint8_t AcqCurrentlyAcquiring() { return AcqControl.acquiring && !AcqControl.paused ? 1 : 0; }

uint8_t AcqSignalActive(uint16_t signal) {
  if (signal > ACQ_MAX_SIGNAL) return 0;
  if (signal == 0) return AcqControl.acquiring && !AcqControl.multiSignal ? 1 : 0;
  return AcqControl.multiSignal && AcqControl.signalType[signal] != ACQ_TYPE_OFF ? 1 : 0;
}

int32_t AcqNoteNewAcquireRecipe() {
  underAcqUpdate([] {
    if (AcqControl.acquiring && !AcqControl.paused && !AcqControl.stopping) PacqExec();
  });
  return 0;
}

// ---- build and teardown -----------------------------------------------------------------------

void PacqExec() {
  if (!AcqCurrentlyAcquiring()) AcqToggleFirstLevels();
  resetDSPTimingStats();
  // A group the engine refuses must not stop the acquisition: the refusal is noted and
  // surfaces where the run hooks send the group.
  int32_t sent = 0;
  const int32_t refused = CatchLongJump([&] { sent = AcqUpdateAcqMonParams(0); });
  NoteStatus(refused != 0 ? refused : sent);
  if (AcqControl.multiSignal) {
    AcqRecipe recipe{};
    acqFillInAcqHeaderParms(&recipe);
    uint16_t count = 0;
    for (uint16_t s = 1; s <= maxSignals(); ++s) {
      const uint16_t type = AcqControl.signalType[s];
      if (type == ACQ_TYPE_OFF) continue;
      fillIn(type, s, &recipe);
      ++count;
    }
    recipe.nSignals = count;
    acqFinishAcqParms(&recipe);
    // A set-up that failed (no data area, the axis lock) has posted why; starting the engine on
    // the previous recipe and reporting a running acquisition would hide it.
    acqRaiseIfFailed(acqAcquireSetup(&recipe, 1, 1, 1));
  } else {
    acqRaiseIfFailed(setup(AcqControl.signalType[0]));
  }
  AEExecuteLastRecipeStart();
  if (!AcqCurrentlyAcquiring()) {
    SignalBGHappening(hap_rnsClearStopRepeat);
    SignalBGHappening(hap_rnsSetStartRepeat);
  }
}

void PacqTerm() {
  AEExecuteLastRecipeHalt();
  if (AcqControl.multiSignal) {
    for (uint16_t s = 1; s <= maxSignals(); ++s) {
      const uint16_t type = AcqControl.signalType[s];
      if (type != ACQ_TYPE_OFF) termSig(type, s);
    }
    acqAcquireTerm();
  } else {
    term(AcqControl.signalType[0]);
  }
  AcqToggleOnValues();
  AEResetAcqMonOutputValues();
  traceDSPTimingStats();
  if (AcqCurrentlyAcquiring()) {
    SignalBGHappening(hap_rnsClearStartRepeat);
    SignalBGHappening(hap_rnsSetStopRepeat);
  }
}

// ---- the commands' steps ----------------------------------------------------------------------

void AcqStartSingle(uint16_t type) {
  underAcqUpdate([&] {
    AcqControl.signalType[0] = type;
    AcqControl.multiSignal = 0;
    startUnderLock();
  });
}

void AcqStartMulti() {
  underAcqUpdate([] {
    AcqControl.multiSignal = 1;
    startUnderLock();
  });
}

void AcqStop() {
  underAcqUpdate([] {
    if (!AcqControl.acquiring) return;
    AcqControl.stopping = 1;
    // A teardown that raises must not leave the flag set: every later re-execution would be
    // refused as if the stop were still under way.
    const int32_t caught = CatchLongJump([] { PacqTerm(); });
    if (caught != 0) {
      AcqControl.stopping = 0;
      LongJump(caught);
    }
    AENewRunState(0);
    AcqControl.acquiring = 0;
    AcqControl.paused = 0;
    AcqControl.stopping = 0;
    TestAndSetMSFaultPausedAcquire(0);
  });
}

void AcqPause() {
  underAcqUpdate([] {
    if (AcqControl.paused) return;
    PacqTerm();
    AcqControl.paused = 1;
  });
}

void AcqContinue() {
  underAcqUpdate([] {
    if (!AcqControl.paused) errorRaise(ERR_SYSTEM, "Acquire not paused . . . can't continue.");
    PacqExec();
    AcqControl.paused = 0;
  });
}

void AcqDefineSignals(const char* const words[4]) {
  for (uint16_t i = 0; i < 4; ++i) {
    const char* word = words[i];
    AcqControl.signalType[i + 1] =
        word == nullptr ? static_cast<uint16_t>(ACQ_TYPE_OFF) : AcqTypeOfWord(word, true);
  }
  NoteNewAcquireRecipe();
}

// ---- the update hold-off ----------------------------------------------------------------------

int32_t BeginAcqUpdateHoldoff(uint32_t usec) {
  const uint32_t wait = std::max(usec, acqLockWait());
  if (AcqControl.holdoffResource == nullptr ||
      LockResource(AcqControl.holdoffResource, 1, wait) != 0) {
    postError(ERR_SYSTEM, "Error locking Acquisition Update Holdoff resource.");
    return -1;
  }
  AcqControl.holdoffActive = 1;
  return AEHoldoffParameterChanges(1);
}

int32_t EndAcqUpdateHoldoff() {
  const int32_t released = AEHoldoffParameterChanges(0);
  if (released != 0) return released;
  const int32_t status =
      AcqControl.holdoffResource != nullptr ? UnlockResource(AcqControl.holdoffResource) : -1;
  AcqControl.holdoffActive = 0;
  return status;
}

// ---- the monitor groups -----------------------------------------------------------------------

namespace {

// Runs work under the parameter set "ACQ"; a lock that cannot be had raises (posted by the wait).
template <typename Work>
void underAcqParmSet(Work&& work) {
  if (LockParmSet(AcqControl.parmSet, 0) != 0) errorRaise(0, "%s", "");
  const int32_t caught = CatchLongJump(work);
  UnlockParmSet(AcqControl.parmSet);
  if (caught != 0) LongJump(caught);
}

}  // namespace

void initAcqInfo(uint8_t powerOn, uint16_t* sessionRecord) {
  underAcqParmSet([&] {
    AcqSubsysParms* shared = AcqControl.shared;
    if (shared != nullptr) {
      if (powerOn) shared->monitorLock = 0;
      if (!shared->monitorLock) std::memset(shared->groups, 0, sizeof shared->groups);
    }
    if (sessionRecord != nullptr) sessionRecord[0] = sessionRecord[1] = 0;
  });
}

int32_t AcqUpdateAcqMonParams(uint8_t resetOutputs) {
  if (AcqControl.shared == nullptr) return -1;
  int32_t status = 0;
  // The engine interface copies the group (also when it parks it), so the lock covers the send.
  underAcqParmSet([&] {
    const AcqSubsysParms* shared = AcqControl.shared;
    const uint16_t group = std::min<uint16_t>(shared->activeGroup, ACQ_MON_GROUPS - 1);
    status = AESetAcqMonParameters(&shared->groups[group], resetOutputs);
  });
  return status;
}

// ---- initialisation ---------------------------------------------------------------------------

int initAcqSubsys(uint8_t powerOn) {
  if (!powerOn) {
    PyxUserInfo* list = MyUserInfoPtr();
    auto* record = list != nullptr
                       ? static_cast<uint16_t*>(pyxLookupUserInfo(list, pyxUserInfoId("ACQ"), 0))
                       : nullptr;
    initAcqInfo(0, record);
    return 0;
  }
  AcqControl.holdoffActive = 0;
  AcqControl.acquiring = 0;
  AcqControl.paused = 0;
  AcqControl.stopping = 0;
  AcqControl.multiSignal = 0;
  AcqControl.signalType[0] = ACQ_TYPE_SCN;
  for (uint16_t s = 1; s <= ACQ_MAX_SIGNAL; ++s) AcqControl.signalType[s] = ACQ_TYPE_OFF;
  AcqControl.toggleCount = 0;
  AcqControl.acqUpdateResource = RegisterResource("ACQU", 1, 1);
  if (AcqControl.acqUpdateResource == nullptr)
    postError(ERR_SYSTEM, "Error registering Acquire Update resource.");
  AcqControl.holdoffResource = RegisterResource("ACQH", 1, 1);
  if (AcqControl.holdoffResource == nullptr)
    postError(ERR_SYSTEM, "Error registering Acquire Update Holdoff resource.");
  if (RegisterParmSet(&AcqControl.parmSet, "ACQ") != 0) return -1;
  // Allocated once; a later power-on finds it as a fresh allocation would leave it.
  if (AcqControl.shared == nullptr) {
    AcqControl.shared =
        static_cast<AcqSubsysParms*>(tqMalloc(sizeof(AcqSubsysParms), "ACQ Subsystem Parameters"));
    if (AcqControl.shared == nullptr) return -1;
  } else {
    std::memset(AcqControl.shared, 0, sizeof(AcqSubsysParms));
  }
  AcqUserInfo sessionTemplate{};
  int32_t status = 0;
  const int32_t caught = CatchLongJump(
      [&] { initAcqInfo(1, reinterpret_cast<uint16_t*>(&sessionTemplate)); });
  if (caught != 0) return caught;
  status = pyxRegisterUserInfo(pyxUserInfoId("ACQ"), &sessionTemplate, sizeof sessionTemplate);
  // A second power-on of the same library finds the record registered already.
  if (status == -4) status = 0;
  installHooks();
  return status;
}
