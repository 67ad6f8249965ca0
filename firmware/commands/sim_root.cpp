// The SIM root's handlers, its initialiser and the SIM members of the acquisition-method family.
// A dithered group swaps the signal's mass filter for a Gaussian as wide as its window while it
// is acquired and gives the saved filter back at the end; a wide group shifts amuo for the span.
#include "firmware/commands/sim_root.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_utils.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/acq_recipe.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

// Null until the power-on call of initSimSubsys allocates it; later power-on calls reuse the same
// block. The handlers dereference it without a null test, so initialisation must come first.
SimParms* simParms = nullptr;

namespace {

OsSemId simLockId = nullptr;
// The engine keeps mass-filter definitions for signals 0 to 3 only.
constexpr uint16_t ENGINE_FILTER_SIGNALS = 4;
// Per signal: its saved filter is the one to give back (a dithered build replaced it and no end
// has restored it yet). A rebuild of a running dithered acquisition must not save the Gaussian
// it installed itself over the filter the signal had before.
uint8_t ditherInstalled[SIM_SIGNALS] = {};

// The "SIM" lock for a scope; a failure to get it is raised. Released on every way out,
// including an error unwinding through the scope.
class SimLock {
 public:
  // LongJump in the constructor leaves the object unfinished, so the destructor does not run and a
  // lock that was never obtained is not released.
  SimLock() {
    const int status = LockParmSet(simLockId, 0);
    if (status != 0) LongJump(status);
  }
  ~SimLock() { release(); }
  void release() {
    // The flag makes release() repeatable: after an early release the destructor finds held_ false
    // and does not unlock a second time.
    if (held_) UnlockParmSet(simLockId);
    held_ = false;
  }
  SimLock(const SimLock&) = delete;
  SimLock& operator=(const SimLock&) = delete;

 private:
  bool held_ = true;
};

// A null list means the calling task's own list. The function returns a usable record or raises,
// so callers need no null test.
SimUserInfo* simSession(PyxUserInfo* list) {
  if (list == nullptr) list = MyUserInfoPtr();
  if (list == nullptr) errorRaise(ERR_SYSTEM, "New Pyx userinfo defined for this process.");
  auto* record = static_cast<SimUserInfo*>(pyxLookupUserInfo(list, pyxUserInfoId("SIM"), 1));
  if (record == nullptr) errorRaise(0, "%s", "");  // the failed lookup has posted its error
  return record;
}

// Returns a reference into the shared record and takes no lock itself. The caller must hold a
// SimLock for as long as it uses the reference.
SimSignalSettings& editSignal() {
  const uint16_t signal = CurrentEditSignal();
  if (signal >= SIM_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid edit signal %u.", signal);
  return simParms->signals[signal];
}

// Combines two selections: the signal comes from CurrentEditSignal, the group from the session
// record. An out-of-range group number falls back to group 0 instead of indexing past the array.
// As with editSignal, the caller holds the lock.
SimGroup& editGroup(PyxUserInfo* list) {
  const uint16_t group = simSession(list)->editGroup;
  return editSignal().groups[group < SIM_GROUPS ? group : 0];
}

// The dither width N of a group's type: 0, 3 or 5.
uint16_t ditherWidth(uint16_t simType) {
  switch (simType) {
    case SIM_TYPE_NORM:
      return 0;
    case SIM_TYPE_DITHER3:
      return 3;
    case SIM_TYPE_DITHER5:
      return 5;
    default:
      errorRaise(ERR_SYSTEM, "Request for width of unknown sim type: %d", simType);
  }
}

const char* simTypeWord(uint16_t simType) {
  switch (simType) {
    case SIM_TYPE_NORM:
      return "NORM";
    case SIM_TYPE_DITHER3:
      return "DITHER3";
    case SIM_TYPE_DITHER5:
      return "DITHER5";
    default:
      return nullptr;
  }
}

// The mass rounded to the mass step and printed with the configuration's format.
std::string massText(double mass) {
  // massFormat comes from the configuration and must hold exactly one conversion for a double.
  // Text longer than 63 characters is cut off.
  char text[64];
  std::snprintf(text, sizeof text, msConfig.massFormat, actualMass(mass));
  return text;
}

// Exchange-sort order: the ion of smaller mass goes after the other.
int compareIons(const void* a, const void* b) {
  const float first = static_cast<const SimIon*>(a)->mass;
  const float second = static_cast<const SimIon*>(b)->mass;
  return first < second ? 1 : 0;
}

// SET (also omitted) 0, INTERSET 1; anything else is refused.
int estimateKind(uint32_t kind, const char* word) {
  // The default kind is tested first, so word is not looked at when the parameter was omitted.
  if (kind == SCPI_VK_DEFAULT || word == nullptr || strcasecmp(word, "SET") == 0) return 0;
  if (strcasecmp(word, "INTERSET") == 0) return 1;
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized estimated time type: \"%s\"", word);
}

void restoreFilter(uint16_t to, const SimSignalSettings& from) {
  AEUpdateMassFilter(to, from.savedFilterType, from.savedFilterParmCount, from.savedFilterParms);
}

// Clears the groups, the saved filter and the applied width offset too, leaving a signal with
// empty groups and one iteration per acquisition.
void setDefaults(SimSignalSettings* s) {
  std::memset(s, 0, sizeof *s);
  s->cycleType = SIM_CYCLE_ITER;
  s->cycleValue = 1.0f;
}

const char* closeReply(PyxUserInfo* list, const std::string& text) {
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  // The text goes through "%s" so that a percent sign in it is not taken as a conversion.
  PyxPBufSprintf(response, "%s", text.c_str());
  return PyxPBufClosedResponse(response);
}

}  // namespace

// ---- initialisation ----------------------------------------------------------------------------

int initSimSubsys(uint8_t powerOn) {
  if (powerOn) {
    if (simParms == nullptr) {
      simParms = static_cast<SimParms*>(tqMalloc(sizeof(SimParms), "SIM Subsystem Parameters"));
      if (simParms == nullptr) {
        postError(ERR_SYSTEM, "Error allocating SIM subsystem parameters.");
        return -1;
      }
    }
    const int status = RegisterParmSet(&simLockId, "SIM");
    if (status != 0) return status;
    // A failure to get the lock is raised inside SimLock; catching it here turns it into the
    // status this function returns.
    const int32_t caught = CatchLongJump([] {
      SimLock lock;
      std::memset(simParms, 0, sizeof *simParms);
      for (SimSignalSettings& s : simParms->signals) setDefaults(&s);
      simParms->simLock = 0;
    });
    if (caught != 0) return caught;
    // The reset above wiped the saved filters, so no flag may go on claiming that one is waiting
    // to be given back.
    for (uint8_t& d : ditherInstalled) d = 0;
    const SimUserInfo initial = {0};
    return pyxRegisterUserInfo(pyxUserInfoId("SIM"), &initial, sizeof initial);
  }
  // *RST: only a task with a session record "SIM" resets anything.
  PyxUserInfo* list = MyUserInfoPtr();
  if (list == nullptr || simParms == nullptr) return 0;
  auto* session = static_cast<SimUserInfo*>(pyxLookupUserInfo(list, pyxUserInfoId("SIM"), 0));
  if (session == nullptr) return 0;
  const int32_t caught = CatchLongJump([] {
    SimLock lock;
    for (SimSignalSettings& s : simParms->signals) {
      s.activeGroup = 0;
      for (SimGroup& g : s.groups) {
        g.wide = 0;
        // A set lock preserves the ion lists across *RST. Emptying a list only zeroes its count;
        // the old entries stay in the array but are no longer read.
        if (!simParms->simLock) g.ionCount = 0;
      }
      s.cycleType = SIM_CYCLE_ITER;
      s.cycleValue = 1.0f;
      s.widthOffsetApplied = 0.0f;
    }
  });
  if (caught != 0) return caught;
  session->editGroup = 0;
  return 0;
}

// Works by difference, so repeated calls do not add up. With an offset of 0.5 and 0.2 already
// applied, apply moves amuo by 0.3; a second call finds a difference of 0 and returns. With apply
// 0 the difference is minus whatever was applied. It reads and writes widthOffsetApplied without
// locking, because PsimFillIn and PsimTermSig call it with the "SIM" lock held.
void setPeakWidth(uint16_t signal, uint8_t apply) {
  Parm* amuo = parmMnemonicPtr("amuo");
  if (amuo == nullptr || signal >= SIM_SIGNALS) return;
  SimSignalSettings& s = simParms->signals[signal];
  float d = -s.widthOffsetApplied;
  if (apply) {
    Parm* wso = parmMnemonicPtr("amuowso");
    const float offset = wso != nullptr ? static_cast<float>(parmOnValueSS(signal, wso)) : 0.0f;
    d = offset - s.widthOffsetApplied;
  }
  if (d == 0.0f) return;
  // While amuo is being ramped, the ramp itself is shifted instead of a fixed value being set. The
  // amount reported back in shifted is what gets recorded, and the ramp table is then updated.
  if (AELensBeingRampedSS(signal, amuo)) {
    float shifted = 0.0f;
    AEOffsetLinearRamp(signal, amuo, d, &shifted);
    s.widthOffsetApplied += shifted;
    AEUpdateRampTable();
    return;
  }
  const double old = parmOnValueSS(signal, amuo);
  const double low = parmMinValueSS(signal, amuo);
  const double high = parmMaxValueSS(signal, amuo);
  double value = old + d;
  if (value < low) {
    value = low < high ? low : high;
  } else if (value >= high) {
    value = high;
  }
  // Records the change really made, not the one asked for. With amuo at 10, an upper limit of 12
  // and a wanted shift of 3, the value becomes 12 and 2 is recorded, so the later removal
  // subtracts 2 and lands on 10 again.
  s.widthOffsetApplied += static_cast<float>(value - old);
  // Set as parmOnValueSetSS sets it, without noting a new recipe: this runs while a recipe is
  // built or ended under the "SIM" lock, and NoteNewAcquireRecipe is never called under one.
  ParmList list;
  parmListInit(&list);
  parmValueQueueSS(&list, signal, amuo, value, 0);
  parmValueQueueSetSS(&list, signal, {.force = true});
}

// ---- the acquisition-method family -------------------------------------------------------------

void PsimRcfg() {
  SimLock lock;
  // Capped at the last array index, so a larger configured signal number cannot run past the
  // settings.
  const uint16_t last = msConfig.maxSignals < SIM_SIGNALS ? msConfig.maxSignals : SIM_SIGNALS - 1;
  for (uint16_t signal = 0; signal <= last; ++signal) {
    for (SimGroup& g : simParms->signals[signal].groups) {
      for (uint16_t i = 0; i < g.ionCount && i < SIM_MAX_IONS; ++i) {
        float& mass = g.ions[i].mass;
        if (mass < msConfig.minMass) mass = static_cast<float>(msConfig.minMass);
        if (mass > msConfig.maxMass) mass = static_cast<float>(msConfig.maxMass);
      }
    }
  }
}

// Fills the signal's place in the recipe from its active group, and changes the instrument as it
// goes: first the filter for a dithered group, then amuo. A successful call must therefore be
// paired with PsimTermSig for the same signal. It takes the "SIM" lock itself.
void PsimFillIn(uint16_t signal, AcqRecipe* recipe) {
  if (signal >= SIM_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid acquisition signal %u.", signal);
  const uint16_t index = AcqSignalIdx(signal);
  if (index >= ACQ_MAX_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid recipe position %u.", index);
  SimLock lock;
  SimSignalSettings& s = simParms->signals[signal];
  SimGroup& g = s.groups[s.activeGroup < SIM_GROUPS ? s.activeGroup : 0];
  // Checked before the filter is touched, so an empty group fails without anything to undo.
  if (g.ionCount == 0) errorRaise(ERR_SIM_IONS, "No ions defined");
  const uint16_t dither = ditherWidth(g.simType);
  // A dithered window is smoothed by a Gaussian as wide as the window. Signal 4 has no filter of
  // its own in the engine, so its dithered groups leave every filter as it is.
  bool installedNow = false;
  if (dither != 0 && signal < ENGINE_FILTER_SIGNALS) {
    // Save only when no Gaussian of ours is in place. On a rebuild the engine would return that
    // Gaussian, and the signal's own filter would be lost.
    if (!ditherInstalled[signal]) {
      AEGetMassFilterParms(signal, &s.savedFilterType, &s.savedFilterParmCount,
                           s.savedFilterParms);
    }
    // The width grows with the number of dither points and the mass step: for DITHER3 and a step
    // of 0.1 it is 3 * 2.35482 * 0.1, about 0.706.
    const float parms[2] = {0.5f, static_cast<float>(dither * 2.35482 * msConfig.massStep)};
    const int32_t status = AEUpdateMassFilter(signal, FILTER_GAUS, 2, parms);
    if (status != 0) {
      // On a first build the saved copy is fresh, so it is put back at once. On a rebuild the flag
      // stays set and PsimTermSig still does the restoring.
      if (!ditherInstalled[signal]) restoreFilter(signal, s);
      acqRaiseIfFailed(status);
    }
    // Must be read before the flag is set on the next line. It tells a filter installed by this
    // call, which a failure below undoes, from one that belongs to a build already running.
    installedNow = !ditherInstalled[signal];
    ditherInstalled[signal] = 1;
  }
  const int32_t status = simFillInAcqSignalInfo(&recipe->signals[index], signal, recipe->masgs,
                                                recipe->masos, g.ionCount, g.ions, dither);
  if (status != 0) {
    // Nothing will end this build: the filter it installed goes back at once.
    if (installedNow) {
      restoreFilter(signal, s);
      ditherInstalled[signal] = 0;
    }
    acqRaiseIfFailed(status);
  }
  // Comes last, so a recipe that could not be filled leaves amuo alone. It is also called when
  // wide is 0, which removes a shift left by an earlier build.
  setPeakWidth(signal, g.wide);
}

// Builds a recipe for signal 0 alone and sets it up in the engine. PsimFillIn stands outside the
// catch because it undoes its own filter when the fill-in fails; the steps after it rely on the
// catch below.
int32_t PsimSetup() {
  AcqRecipe recipe{};
  acqRaiseIfFailed(acqFillInAcqHeaderParms(&recipe));
  recipe.nSignals = 1;
  PsimFillIn(0, &recipe);
  // From here the filter and amuo may be changed: a failed set-up has no end to give them back.
  int32_t status = 0;
  const int32_t caught = CatchLongJump([&] {
    acqRaiseIfFailed(acqFinishAcqParms(&recipe));
    status = acqAcquireSetup(&recipe, 1, 1, 1);
    acqRaiseIfFailed(status);
  });
  if (caught != 0) {
    // The clean-up has its own catch, so an error raised during it cannot replace the original
    // one, which is raised again on the next line.
    CatchLongJump([] { PsimTermSig(0); });
    LongJump(caught);
  }
  return status;
}

// Undoes what PsimFillIn changed. A repeated call is harmless: the width offset is then already 0
// and the dither flag is clear, so neither step does anything.
void PsimTermSig(uint16_t signal) {
  if (signal >= SIM_SIGNALS) return;
  SimLock lock;
  setPeakWidth(signal, 0);
  // The width offset has already been removed by now, because a wide group need not be dithered.
  if (!ditherInstalled[signal]) return;
  const SimSignalSettings& s = simParms->signals[signal];
  const uint16_t count =
      msConfig.maxSignals < ENGINE_FILTER_SIGNALS ? msConfig.maxSignals : ENGINE_FILTER_SIGNALS;
  for (uint16_t to = 0; to < count; ++to) restoreFilter(to, s);
  ditherInstalled[signal] = 0;
}

int32_t PsimTermAcq() { return acqAcquireTerm(); }

int32_t PsimTerm() {
  // An error while giving back the filter or amuo is held until acqAcquireTerm has run, so the
  // acquisition itself is still ended. It is raised again afterwards and takes precedence over the
  // returned status.
  const int32_t caught = CatchLongJump([] { PsimTermSig(0); });
  const int32_t status = acqAcquireTerm();
  if (caught != 0) LongJump(caught);
  return status;
}

// A set-up failure is raised by PsimSetup and ends the call there. A non-zero status from the
// iterations does not skip PsimTerm, and it is returned in preference to the status of the
// termination.
int32_t PsimExec() {
  PsimSetup();
  const int32_t status = acqAcquireIterations(1);
  const int32_t term = PsimTerm();
  return status != 0 ? status : term;
}

// ---- command handlers --------------------------------------------------------------------------

int16_t ms_sim_strt(PyxUserInfo*) {
  PsimExec();
  return hap_OK;
}

// Estimates for the edit signal's active group, not for the session's edit group. INTERSET gives
// the time between sets; otherwise the answer is the whole acquisition in seconds.
int16_t ms_sim_etim_q(PyxUserInfo* list, uint32_t kind, const char* word, const char** reply) {
  const int which = estimateKind(kind, word);
  float seconds = 0.0f;
  {
    SimLock lock;
    const SimSignalSettings& s = editSignal();
    const SimGroup& g = s.groups[s.activeGroup < SIM_GROUPS ? s.activeGroup : 0];
    AcqRecipe recipe{};
    // Filled before the kind of estimate is chosen, so settings that cannot make a recipe raise an
    // error even when the cycle is a fixed time.
    acqRaiseIfFailed(simFillInAcqParms(&recipe, g.ionCount, g.ions, ditherWidth(g.simType)));
    if (which == 1) {
      seconds = static_cast<float>(EstimatedInterSetTime(&recipe) / 1000000.0);
    } else if (s.cycleType == SIM_CYCLE_TIME) {
      // For a TIME cycle the value already is the duration in seconds and needs no estimate.
      seconds = s.cycleValue;
    } else {
      // For an ITER cycle the value is a repeat count: an estimate of 250000 microseconds and a
      // cycle value of 4 give 1.000000.
      seconds = static_cast<float>(EstimatedAcqTime(&recipe) / 1000000.0) * s.cycleValue;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_sim_dwsp_q(PyxUserInfo* list, const char** reply) {
  const float usec = AEUsecPerSIMIteration(1000);
  char text[64];
  // Turns microseconds per iteration into iterations per second: 2000 gives 500.000. A time that
  // is zero or negative is answered with 0.000, which avoids the division.
  std::snprintf(text, sizeof text, "%.3f", usec > 0.0f ? 1000000.0 / usec : 0.0);
  *reply = closeReply(list, text);
  return hap_OK;
}

// Both arguments are checked before the lock is taken and anything is stored, so a refused command
// leaves type and value as they were. The two are written under one lock, and a reader cannot see
// a new type with an old value.
int16_t ms_sim_cyc(PyxUserInfo*, const char* word, double value) {
  uint16_t type = SIM_CYCLE_ITER;
  if (word != nullptr && strcasecmp(word, "TIME") == 0) {
    type = SIM_CYCLE_TIME;
  } else if (word == nullptr || strcasecmp(word, "ITER") != 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown SIM cycle type: '%s'", word != nullptr ? word : "");
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(value > 0.0)) errorRaise(ERR_DATA_OUT_OF_RANGE, "Invalid SIM period");
  SimLock lock;
  SimSignalSettings& s = editSignal();
  s.cycleType = type;
  s.cycleValue = static_cast<float>(value);
  return hap_OK;
}

int16_t ms_sim_cyc_q(PyxUserInfo* list, const char** reply) {
  uint16_t type = 0;
  float value = 0.0f;
  {
    SimLock lock;
    const SimSignalSettings& s = editSignal();
    type = s.cycleType;
    value = s.cycleValue;
  }
  const char* word = type == SIM_CYCLE_TIME ? "TIME" : type == SIM_CYCLE_ITER ? "ITER" : nullptr;
  if (word == nullptr) errorRaise(ERR_SYSTEM, "Unknown SIM iteration type: %d", type);
  char text[64];
  std::snprintf(text, sizeof text, "%s,%.6f", word, value);
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_sim_grp_act(PyxUserInfo*, int32_t group) {
  // The range check has to precede the cast to uint16_t, which would otherwise turn -1 into 65535.
  CheckIntRange(group, 0, SIM_GROUPS - 1, "group number");
  {
    SimLock lock;
    editSignal().activeGroup = static_cast<uint16_t>(group);
  }
  // Called after the inner block has released the lock, since NoteNewAcquireRecipe must not run
  // under one.
  NoteNewAcquireRecipe();
  return hap_OK;
}

int16_t ms_sim_grp_act_q(PyxUserInfo*, int16_t* group) {
  SimLock lock;
  *group = static_cast<int16_t>(editSignal().activeGroup);
  return hap_OK;
}

int16_t ms_sim_grp_edt(PyxUserInfo* list, int32_t group) {
  CheckIntRange(group, 0, SIM_GROUPS - 1, "group number");
  // The edit group belongs to the session and not to the shared record, so no "SIM" lock is taken
  // and other sessions keep their own choice.
  simSession(list)->editGroup = static_cast<uint16_t>(group);
  return hap_OK;
}

int16_t ms_sim_grp_edt_q(PyxUserInfo* list, int16_t* group) {
  *group = static_cast<int16_t>(simSession(list)->editGroup);
  return hap_OK;
}

// Appends mass and dwell pairs to the edit group; it does not replace the list. A group of 3 ions
// given two pairs ends with 5. Repeating a mass adds a second entry.
int16_t ms_sim_ions_def(PyxUserInfo* list, ScpiFop* fop) {
  const uint16_t edit = simSession(list)->editGroup;
  bool active = false;
  {
    SimLock lock;
    // A locked list is left alone without an error: the command still answers OK.
    if (simParms->simLock) return hap_OK;
    SimSignalSettings& s = editSignal();
    SimGroup& g = s.groups[edit < SIM_GROUPS ? edit : 0];
    // Counts in a local until the whole list has been accepted. If the third pair is bad, the
    // first two have been written into slots beyond ionCount, but the count is unchanged and the
    // group still shows its old ions.
    uint16_t count = g.ionCount;
    for (int i = 0; i < 2 * SIM_MAX_IONS; i += 2) {
      const ScpiValue* massValue = cmdParm(fop, i);
      // The first mass position that holds no number ends the list; a command without parameters
      // therefore adds nothing.
      if (massValue->kind != SCPI_VK_NUMBER) break;
      const double mass = cmdFloat64(massValue);
      const ScpiValue* dwellValue = cmdParm(fop, i + 1);
      if (dwellValue->kind != SCPI_VK_NUMBER) {
        errorRaise(ERR_DATA_OUT_OF_RANGE,
                   "Ion %.2f specified without corresponding dwell time.  Ignored.", mass);
      }
      const double dwell = cmdFloat64(dwellValue);
      if (count >= SIM_MAX_IONS) errorRaise(ERR_SIM_IONS, "Max number of ions per group exceeded");
      if (!validMass(mass))
        errorRaise(ERR_DATA_OUT_OF_RANGE, "Ion mass out of valid range for mass spec");
      // Accepts 0 to 10 inclusive, so a dwell of exactly 0 is stored as given.
      if (dwell != 0.0 && (dwell < 0.0 || dwell > 10.0)) {
        errorRaise(ERR_DATA_OUT_OF_RANGE, "Ion dwell time out of range");
      }
      g.ions[count].mass = static_cast<float>(mass);
      g.ions[count].dwell = static_cast<float>(dwell);
      ++count;
    }
    g.ionCount = count;
    // Sorts old and new ions together, heaviest first. The ion numbers used by
    // ms_sim_ions_def_desc_q can therefore change with each addition.
    mgSort(g.ions, count, sizeof(SimIon), compareIons);
    // Only a change to the group that the signal acquires calls for a new recipe. The answer is
    // kept in a flag because the notice has to wait until the lock is released.
    active = edit == s.activeGroup;
  }
  if (active) NoteNewAcquireRecipe();
  return hap_OK;
}

// Lists mass and dwell pairs in stored order, separated by commas. Masses are rounded for the
// reply only, so the text can differ slightly from the stored value. An empty group gives an empty
// reply.
int16_t ms_sim_ions_def_q(PyxUserInfo* list, const char** reply) {
  std::string text;
  {
    SimLock lock;
    const SimGroup& g = editGroup(list);
    for (uint16_t i = 0; i < g.ionCount && i < SIM_MAX_IONS; ++i) {
      char dwell[48];
      std::snprintf(dwell, sizeof dwell, "%.6f", g.ions[i].dwell);
      if (!text.empty()) text += ',';
      text += massText(g.ions[i].mass) + ',' + dwell;
    }
  }
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_sim_ions_def_desc_q(PyxUserInfo* list, int32_t ion, const char** reply) {
  CheckIntRange(ion, 1, SIM_MAX_IONS, "ion number");
  std::string text;
  {
    SimLock lock;
    const SimGroup& g = editGroup(list);
    // Ion numbers start at 1 and follow the sorted order, so ion 1 is the heaviest. A number
    // within the limit but above the current count gives an empty reply, not an error.
    if (ion <= g.ionCount) {
      char dwell[48];
      std::snprintf(dwell, sizeof dwell, "%.6f", g.ions[ion - 1].dwell);
      text = massText(g.ions[ion - 1].mass) + ',' + dwell;
    }
  }
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_sim_ions_def_num_q(PyxUserInfo* list, int16_t* count) {
  SimLock lock;
  *count = static_cast<int16_t>(editGroup(list).ionCount);
  return hap_OK;
}

int16_t ms_sim_ions_clr(PyxUserInfo* list) {
  SimLock lock;
  if (!simParms->simLock) editGroup(list).ionCount = 0;
  return hap_OK;
}

// While set, ms_sim_ions_def, ms_sim_ions_clr and ms_sim_type answer OK without changing anything,
// and *RST keeps the ion lists. It is one flag for all signals and sessions.
int16_t ms_sim_lock(PyxUserInfo*, uint8_t value) {
  SimLock lock;
  simParms->simLock = value != 0 ? 1 : 0;
  return hap_OK;
}

int16_t ms_sim_lock_q(PyxUserInfo*, uint8_t* value) {
  SimLock lock;
  *value = simParms->simLock;
  return hap_OK;
}

// The word is checked before the lock flag, so an unknown type raises an error even while the
// settings are locked.
int16_t ms_sim_type(PyxUserInfo* list, const char* word) {
  uint16_t type = 0;
  if (word != nullptr && strcasecmp(word, "NORM") == 0) {
    type = SIM_TYPE_NORM;
  } else if (word != nullptr && strcasecmp(word, "DITHER3") == 0) {
    type = SIM_TYPE_DITHER3;
  } else if (word != nullptr && strcasecmp(word, "DITHER5") == 0) {
    type = SIM_TYPE_DITHER5;
  } else {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized SIM type: \"%s\"", word != nullptr ? word : "");
  }
  SimLock lock;
  if (!simParms->simLock) editGroup(list).simType = type;
  return hap_OK;
}

int16_t ms_sim_type_q(PyxUserInfo* list, const char** reply) {
  uint16_t type = 0;
  {
    SimLock lock;
    type = editGroup(list).simType;
  }
  const char* word = simTypeWord(type);
  if (word == nullptr) errorRaise(ERR_SYSTEM, "Unknown SIM type '%d'.", type);
  *reply = closeReply(list, word);
  return hap_OK;
}

// Only stores the choice as 0 or 1. The amuo shift itself is made by PsimFillIn when a recipe is
// next built from this group.
int16_t ms_sim_wide(PyxUserInfo* list, uint8_t value) {
  SimLock lock;
  editGroup(list).wide = value != 0 ? 1 : 0;
  return hap_OK;
}

int16_t ms_sim_wide_q(PyxUserInfo* list, uint8_t* value) {
  SimLock lock;
  *value = editGroup(list).wide;
  return hap_OK;
}
