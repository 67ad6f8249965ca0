// The PSCN root's shared record, its commands and its members of the acquisition-method family.
// Settings are read and changed under the "PSCN" lock and acted on after it is released: the
// profile builders, the estimates and the acquisitions run on a copy, so the lock is never held
// across a blocking acquisition nor across NoteNewAcquireRecipe (which takes "ACQU", a lock that
// always comes first).
#include "firmware/commands/pscn_root.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_utils.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

namespace {

// Both pointers stay null until initPscnSubsys sets them and go back to null in termPscnSubsys.
// Command and family code reaches the record through underPscnLock, which refuses to run while
// either pointer is null.
PscnSubsysParms* pscnParms = nullptr;
OsSemId pscnLock = nullptr;

// ---- the lock ----------------------------------------------------------------------------------

// Runs body under the "PSCN" lock; whatever body raises is raised again once the lock is free.
template <typename Body>
void underPscnLock(Body&& body) {
  if (pscnParms == nullptr || pscnLock == nullptr) {
    errorRaise(ERR_SYSTEM, "PSCN subsystem not initialized.");
  }
  // A failed lock attempt is thrown here, before body runs, so the unlock below is reached only
  // with the lock held.
  ThrowOnStatus(LockParmSet(pscnLock, 0));
  // Raising is a long jump that would skip the unlock and leave "PSCN" held, so the jump is caught
  // first and resumed afterwards.
  const int32_t caught = CatchLongJump([&] { body(); });
  UnlockParmSet(pscnLock);
  if (caught != 0) LongJump(caught);
}

// A copy of one signal's settings.
ProfileSignalSettings settingsOf(uint16_t signal) {
  ProfileSignalSettings copy{};
  // The whole struct is copied in one locked step, so related fields such as step and stepCount
  // come from the same moment. The index is not checked here: callers pass 0 or the result of
  // editSignal.
  underPscnLock([&] { copy = pscnParms->signal[signal]; });
  return copy;
}

uint16_t editSignal() {
  const uint16_t signal = CurrentEditSignal();
  // The result indexes pscnParms->signal directly, so a value of 5 or more has to be stopped here.
  if (signal >= PSCN_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid edit signal %u.", signal);
  return signal;
}

// Changes the edit signal's settings; then, with the lock released, a running acquisition that
// uses the signal is rebuilt with them.
template <typename Change>
void changeEditSettings(Change&& change) {
  // The edit signal is resolved before the lock is taken, so a bad one raises with nothing held.
  // If change raises, the lock is freed, the error goes on to the caller and no new recipe is
  // noted. Fields already written are not rolled back, which is why the handlers validate their
  // arguments before calling this.
  const uint16_t signal = editSignal();
  underPscnLock([&] { change(pscnParms->signal[signal]); });
  if (acqSignalActive(signal)) NoteNewAcquireRecipe();
}

// ---- settings ----------------------------------------------------------------------------------

void setPowerOnValues(ProfileSignalSettings& s, bool keepFullLength) {
  // Saved before the memset wipes it: this is the one setting that a session's reset keeps.
  const uint8_t fullLength = s.fullLength;
  std::memset(&s, 0, sizeof s);
  s.rangeCount = 1;
  s.startMass[0] = msConfig.minMass;
  s.endMass[0] = msConfig.maxMass;
  // The sign carries the direction and the size is in massStep units: with a massStep of 0.1 the
  // default step is -0.2, taken from high mass to low.
  s.stepCount = -2;
  s.step = s.stepCount * msConfig.massStep;
  s.samples = 4;
  s.samplesMode = PSCN_NSAM_NORM;
  s.averages = 1;
  s.profileType = msIsHeron() ? PSCN_TYPE_SCAN : PSCN_TYPE_USCAN;
  // While this is 0 the type counts as a default, which PpscnRcfg may replace; ms_pscn_type and
  // ms_pscn_filt set it to 1.
  s.profileTypeSet = 0;
  s.fullLength = keepFullLength ? fullLength : 0;
}

void initPscnInfo(bool keepFullLength) {
  underPscnLock([&] {
    for (ProfileSignalSettings& s : pscnParms->signal) setPowerOnValues(s, keepFullLength);
  });
}

// The type packs two independent choices, which this test and the next take apart into the
// builder's flags: SCAN gives filter 1 and scan 1, USCAN 0 and 1, NORM 1 and 0, UNORM 0 and 0.
bool filtered(uint16_t type) { return type == PSCN_TYPE_NORM || type == PSCN_TYPE_SCAN; }
bool scanMode(uint16_t type) { return type == PSCN_TYPE_SCAN || type == PSCN_TYPE_USCAN; }

// The order must match the values of PscnProfileType, and that of kModeWords the values of
// PscnSamplesMode: the setters store the word's index as the setting and the queries index these
// lists with the stored value.
const char* const kTypeWords[] = {"NORM", "UNORM", "SCAN", "USCAN"};
const char* const kModeWords[] = {"NORM", "LOG2"};

// The index of the word in the list, -1 when absent (exact, as the parser delivers it).
template <size_t N>
int wordIndex(const char* word, const char* const (&words)[N]) {
  if (word == nullptr) return -1;
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(word, words[i]) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A mass printed with the configured format.
void appendMass(PBufRecord* response, double mass, bool comma) {
  char text[64];
  std::snprintf(text, sizeof text, msConfig.massFormat, mass);
  PyxPBufSprintf(response, "%s%s", comma ? "," : "", text);
}

// fill is a plain function pointer, so the lambdas handed in cannot capture and get their data
// through arg. It is called before this returns, so arg may point to a caller's local. Without a
// response buffer *reply is left untouched.
int16_t replyText(PyxUserInfo* list, const char** reply, void (*fill)(PBufRecord*, const void*),
                  const void* arg) {
  PBufRecord* response = PyxPBuf(list);
  if (response == nullptr) return hap_queryGenError;
  fill(response, arg);
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

int16_t replyWord(PyxUserInfo* list, const char** reply, const char* word) {
  return replyText(
      list, reply,
      [](PBufRecord* r, const void* w) { PyxPBufSprintf(r, "%s", static_cast<const char*>(w)); },
      word);
}

enum class Estimate { Set, InterSet };

// The estimate word of PSCN:ETIM?: omitted is SET.
Estimate estimateOf(const char* word) {
  // The null test has to come first, as strcmp must not be given a null word.
  if (word == nullptr || std::strcmp(word, "SET") == 0) return Estimate::Set;
  if (std::strcmp(word, "INTERSET") == 0) return Estimate::InterSet;
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized estimated time type: \"%s\"", word);
}

// The acquisition of PSCN:STRT and PpscnExec: signal 0's profile set up, one set run, the axis
// given back. A set-up made while another acquisition runs only redefines that acquisition's
// recipe and takes no axis lock, so only a lock this call took is released here. The set-up's
// failure is raised; the iterations' (posted by the engine interface) is returned.
int32_t execSignal0() {
  AcqRecipe recipe{};
  // The header step comes before PpscnFillIn, which hands the recipe's masgs and masos to the
  // builder; until then the recipe is all zeros.
  acqRaiseIfFailed(acqFillInAcqHeaderParms(&recipe));
  recipe.nSignals = 1;
  PpscnFillIn(0, &recipe);
  acqRaiseIfFailed(acqFinishAcqParms(&recipe));
  bool axisLocked = false;
  acqRaiseIfFailed(acqAcquireSetupLocking(&recipe, 1, 1, 1, &axisLocked));
  return acqIterateAndRelease(1, axisLocked);
}

}  // namespace

// ---- start-up -------------------------------------------------------------------------------------

int initPscnSubsys(uint8_t powerOn) {
  if (powerOn) {
    if (pscnParms != nullptr) termPscnSubsys();  // a start after a stop that left them
    pscnParms = static_cast<PscnSubsysParms*>(
        tqMalloc(sizeof(PscnSubsysParms), "PSCN Subsystem Parameters"));
    if (pscnParms == nullptr) {
      postError(ERR_SYSTEM, "Error allocating PSCN subsystem parameters.");
      return -1;
    }
    // The lock must exist before the defaults are written, because initPscnInfo goes through
    // underPscnLock, which raises without it.
    int status = RegisterParmSet(&pscnLock, "PSCN");
    if (status != 0) {
      termPscnSubsys();
      return status;
    }
    // The raise is turned into a status here because start-up reports failure by its return value.
    status = CatchLongJump([] { initPscnInfo(false); });
    if (status != 0) return status;
    // The marker's value carries no information: a later reset only tests whether the calling
    // task's list has a "PSCN" record.
    const uint16_t marker = 0;
    return pyxRegisterUserInfo(pyxUserInfoId("PSCN"), &marker, sizeof marker);
  }
  PyxUserInfo* list = MyUserInfoPtr();
  // A reset with no session list or no shared record has nothing to restore and counts as success.
  if (list == nullptr || pscnParms == nullptr) return 0;
  if (pyxLookupUserInfo(list, pyxUserInfoId("PSCN"), 1) == nullptr) return 0;
  return CatchLongJump([] { initPscnInfo(true); });
}

void termPscnSubsys() {
  // Each pointer is tested and then cleared, so this also cleans up a start-up that failed halfway
  // and may be called twice. It does not take the lock itself.
  if (pscnLock != nullptr) UnRegisterResource(pscnLock);
  pscnLock = nullptr;
  if (pscnParms != nullptr) tqFree(pscnParms);
  pscnParms = nullptr;
}

uint16_t pscnSampleCount(uint16_t samples, uint16_t samplesMode) {
  if (samplesMode == PSCN_NSAM_NORM) return samples;
  // The LOG2 count grows by one per integer halving until 2 or less is left: 4 gives 2, 7 goes 3,
  // 1 and gives 3, and 128 goes 64, 32, 16, 8, 4, 2 and gives 7.
  if (samplesMode != PSCN_NSAM_LOG2 || samples <= 2) return 1;
  uint16_t count = 1;
  while (samples > 2) {
    samples /= 2;
    ++count;
  }
  return count;
}

// ---- the acquisition-method family ---------------------------------------------------------------

void PpscnRcfg() {
  underPscnLock([] {
    // The bound is inclusive because signal 0 comes on top of the numbered ones: a maxSignals of 4
    // covers signals 0 to 4, and a larger value is held at the last array element.
    const uint16_t last = msConfig.maxSignals < PSCN_SIGNALS - 1 ? msConfig.maxSignals
                                                                 : PSCN_SIGNALS - 1;
    for (uint16_t signal = 0; signal <= last; ++signal) {
      ProfileSignalSettings& s = pscnParms->signal[signal];
      const uint16_t ranges = s.rangeCount < PSCN_MAX_RANGES ? s.rangeCount : PSCN_MAX_RANGES;
      for (uint16_t i = 0; i < ranges; ++i) {
        // Each end is clamped by itself, so a range wholly outside the limits shrinks to zero
        // width at the nearer one: with limits of 2 to 800, the range 900 to 1000 becomes 800 to
        // 800.
        for (double* end : {&s.startMass[i], &s.endMass[i]}) {
          if (*end < msConfig.minMass) *end = msConfig.minMass;
          if (*end > msConfig.maxMass) *end = msConfig.maxMass;
        }
      }
      // A new mass range starts every profile from the top.
      s.stepCount = -std::abs(s.stepCount);
      // The step is derived again from the count, so it follows the massStep now configured: a
      // count of -3 gives -0.3 at a massStep of 0.1.
      s.step = s.stepCount * msConfig.massStep;
      // Only a type chosen by command survives a reconfiguration.
      if (!s.profileTypeSet) s.profileType = PSCN_TYPE_USCAN;
    }
  });
}

void PpscnFillIn(uint16_t signal, AcqRecipe* recipe) {
  if (signal >= PSCN_SIGNALS || recipe == nullptr) {
    errorRaise(ERR_SYSTEM, "Invalid PSCN signal %u.", signal);
  }
  // The place in the recipe is not the signal number itself; AcqSignalIdx maps one to the other,
  // and the result is checked before it indexes recipe->signals.
  const uint16_t index = AcqSignalIdx(signal);
  if (index >= ACQ_MAX_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid recipe position %u.", index);
  int32_t status = 0;
  underPscnLock([&] {
    const ProfileSignalSettings& s = pscnParms->signal[signal];
    // The builder reads the shared mass arrays in place, so it runs inside the lock. Its status is
    // carried out of the lambda and raised once the lock is free.
    status = profFillInAcqSignalInfo(
        &recipe->signals[index], signal, recipe->masgs, recipe->masos, s.rangeCount, s.startMass,
        s.endMass, s.step, pscnSampleCount(s.samples, s.samplesMode), s.averages,
        filtered(s.profileType) ? 1 : 0, s.fullLength, scanMode(s.profileType) ? 1 : 0);
  });
  acqRaiseIfFailed(status);
}

// Builds the same one-signal recipe as execSignal0 but stops after the set-up, running no
// iteration. The ramp code calls it before its engine ramp and PpscnTerm after it.
int32_t PpscnSetup() {
  AcqRecipe recipe{};
  acqRaiseIfFailed(acqFillInAcqHeaderParms(&recipe));
  recipe.nSignals = 1;
  PpscnFillIn(0, &recipe);
  acqRaiseIfFailed(acqFinishAcqParms(&recipe));
  const int32_t status = acqAcquireSetup(&recipe, 1, 1, 1);
  acqRaiseIfFailed(status);
  return status;
}

void PpscnTermSig(uint16_t) {}

int32_t PpscnTermAcq() { return acqAcquireTerm(); }

int32_t PpscnTerm() { return acqAcquireTerm(); }

int32_t PpscnExec() { return execSignal0(); }

void PpscnExecSpec(uint16_t n, const double centres[], const double widths[]) {
  if (n > PSCN_MAX_RANGES) {
    postError(ERR_SYSTEM, "Request for %d profile ranges.  Must be less than %d.", n,
              PSCN_MAX_RANGES);
    return;
  }
  double lows[PSCN_MAX_RANGES] = {};
  double highs[PSCN_MAX_RANGES] = {};
  // A centre of 502 with a width of 5 becomes the window 499.5 to 504.5. The ends are not checked
  // against the mass limits here.
  for (uint16_t i = 0; i < n; ++i) {
    lows[i] = centres[i] - widths[i] / 2.0;
    highs[i] = centres[i] + widths[i] / 2.0;
  }
  // Signal 0 is used whatever the edit signal is, and its stored mass ranges are ignored in favour
  // of the windows. Working on a copy leaves the lock free while profAcq runs.
  const ProfileSignalSettings s = settingsOf(0);
  profAcq(n, lows, highs, s.step, pscnSampleCount(s.samples, s.samplesMode), s.averages,
          filtered(s.profileType) ? 1 : 0, s.fullLength, scanMode(s.profileType) ? 1 : 0, 1);
}

// ---- commands --------------------------------------------------------------------------------------

int16_t ms_pscn_strt(PyxUserInfo*) {
  // The engine interface has posted a failure of the run itself; the command completes.
  execSignal0();
  return hap_OK;
}

int16_t ms_pscn_etim_q(PyxUserInfo* list, uint32_t, const char* word, const char** reply) {
  const Estimate which = estimateOf(word);
  // The estimate is for the edit signal, whereas PSCN:STRT acquires signal 0, so the two match
  // only while signal 0 is being edited.
  const ProfileSignalSettings s = settingsOf(editSignal());
  AcqRecipe recipe{};
  acqRaiseIfFailed(profFillInAcqParms(
      &recipe, s.rangeCount, s.startMass, s.endMass, s.step,
      pscnSampleCount(s.samples, s.samplesMode), s.averages, filtered(s.profileType) ? 1 : 0,
      s.fullLength, scanMode(s.profileType) ? 1 : 0));
  const double usec =
      which == Estimate::Set ? EstimatedAcqTime(&recipe) : EstimatedInterSetTime(&recipe);
  // The estimate comes in microseconds: 2500000 is reported as 2.500000. Narrowing to float keeps
  // about seven significant digits, so the last decimals of a long time are rounded.
  const double seconds = static_cast<float>(usec / 1000000.0);
  return replyText(
      list, reply,
      [](PBufRecord* r, const void* v) { PyxPBufSprintf(r, "%.6f", *static_cast<const double*>(v)); },
      &seconds);
}

int16_t ms_pscn_filt(PyxUserInfo*, uint8_t on) {
  changeEditSettings([on](ProfileSignalSettings& s) {
    if (on) {
      // Only the filter half of the type changes and the profile or scan half is kept: UNORM
      // becomes NORM, USCAN becomes SCAN. A type that is already filtered stays as it is.
      if (s.profileType == PSCN_TYPE_UNORM) s.profileType = PSCN_TYPE_NORM;
      if (s.profileType == PSCN_TYPE_USCAN) s.profileType = PSCN_TYPE_SCAN;
    } else {
      if (s.profileType == PSCN_TYPE_NORM) s.profileType = PSCN_TYPE_UNORM;
      if (s.profileType == PSCN_TYPE_SCAN) s.profileType = PSCN_TYPE_USCAN;
    }
    // Set even when the type did not change, so the choice is kept by PpscnRcfg.
    s.profileTypeSet = 1;
  });
  return hap_OK;
}

int16_t ms_pscn_filt_q(PyxUserInfo*, uint8_t* reply) {
  *reply = filtered(settingsOf(editSignal()).profileType) ? 1 : 0;
  return hap_OK;
}

int16_t ms_pscn_flen(PyxUserInfo*, uint8_t on) {
  changeEditSettings([on](ProfileSignalSettings& s) { s.fullLength = on ? 1 : 0; });
  return hap_OK;
}

int16_t ms_pscn_flen_q(PyxUserInfo*, uint8_t* reply) {
  *reply = settingsOf(editSignal()).fullLength;
  return hap_OK;
}

int16_t ms_pscn_mass_dir(PyxUserInfo*, const char* word) {
  const bool up = word != nullptr && std::strcmp(word, "UP") == 0;
  if (!up && (word == nullptr || std::strcmp(word, "DOWN") != 0)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown scan mass direction type: '%s'",
               word != nullptr ? word : "");
  }
  changeEditSettings([up](ProfileSignalSettings& s) {
    // The sign is flipped only when it disagrees with the word: UP turns -2 into 2 and leaves 2
    // alone. The step is then derived from the count so that both have the same sign.
    if (up ? s.stepCount < 0 : s.stepCount > 0) s.stepCount = -s.stepCount;
    s.step = s.stepCount * msConfig.massStep;
  });
  return hap_OK;
}

int16_t ms_pscn_mass_dir_q(PyxUserInfo* list, const char** reply) {
  // A step of exactly 0 is reported as up. The reply is in lower case, while the command accepts
  // only upper case.
  return replyWord(list, reply, settingsOf(editSignal()).step < 0.0 ? "down" : "up");
}

int16_t ms_pscn_mass_rang(PyxUserInfo*, ScpiFop* fop) {
  double lows[PSCN_MAX_RANGES] = {};
  double highs[PSCN_MAX_RANGES] = {};
  uint16_t pairs = 0;
  // Every pair is checked before any is stored: a refused command changes nothing.
  while (pairs < PSCN_MAX_RANGES) {
    // Pair n occupies parameters 2n and 2n + 1, so the second pair is read from 2 and 3. The first
    // omitted low mass ends the list; with none given at all, the range count becomes 0.
    const ScpiValue* low = cmdParm(fop, 2 * pairs);
    if (low->kind == SCPI_VK_DEFAULT) break;
    const ScpiValue* high = cmdParm(fop, 2 * pairs + 1);
    const double lowMass = cmdFloat64(low);
    if (high->kind == SCPI_VK_DEFAULT) {
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Low mass (%f) specified without corresponding high mass.  Ignored.", lowMass);
    }
    const double highMass = cmdFloat64(high);
    if (!validMassRange(lowMass, highMass))
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Invalid mass range specified.");
    lows[pairs] = lowMass;
    highs[pairs] = highMass;
    ++pairs;
  }
  changeEditSettings([&](ProfileSignalSettings& s) {
    for (uint16_t i = 0; i < pairs; ++i) {
      s.startMass[i] = lows[i];
      s.endMass[i] = highs[i];
    }
    // Entries beyond the new count keep their old masses but are out of use, since readers stop at
    // rangeCount.
    s.rangeCount = pairs;
  });
  return hap_OK;
}

int16_t ms_pscn_mass_rang_q(PyxUserInfo* list, const char** reply) {
  const ProfileSignalSettings s = settingsOf(editSignal());
  return replyText(
      list, reply,
      [](PBufRecord* r, const void* v) {
        const auto& st = *static_cast<const ProfileSignalSettings*>(v);
        const uint16_t ranges = st.rangeCount < PSCN_MAX_RANGES ? st.rangeCount : PSCN_MAX_RANGES;
        // The reply is one flat list, low,high,low,high, with a comma before every value but the
        // first; with no ranges it is empty.
        for (uint16_t i = 0; i < ranges; ++i) {
          appendMass(r, actualMass(st.startMass[i]), i > 0);
          appendMass(r, actualMass(st.endMass[i]), true);
        }
      },
      &s);
}

int16_t ms_pscn_mass_step(PyxUserInfo*, float value) {
  // Written as a negated comparison so that a NaN, which fails every comparison, is refused along
  // with zero and negative values.
  if (!(value > 0.0f)) errorRaise(ERR_DATA_OUT_OF_RANGE, "Invalid mass increment specified");
  changeEditSettings([value](ProfileSignalSettings& s) {
    const double size = actualMassStep(value);
    // The command gives only a size, so the direction set earlier is carried over.
    s.step = s.step < 0.0 ? -size : size;
    // Adding 0.5 before the cast rounds to the nearest count: at a massStep of 0.1, a size of 0.3
    // gives 3. The count must be updated with the step because ms_pscn_mass_dir and PpscnRcfg
    // derive the step from it again.
    const auto count = static_cast<int32_t>(std::fabs(s.step) / msConfig.massStep + 0.5);
    s.stepCount = s.step < 0.0 ? -count : count;
  });
  return hap_OK;
}

int16_t ms_pscn_mass_step_q(PyxUserInfo* list, const char** reply) {
  const ProfileSignalSettings s = settingsOf(editSignal());
  // The step a range can take is at most its width: the narrowest range limits the report.
  auto size = static_cast<float>(std::fabs(s.step));
  const uint16_t ranges = s.rangeCount < PSCN_MAX_RANGES ? s.rangeCount : PSCN_MAX_RANGES;
  for (uint16_t i = 0; i < ranges; ++i) {
    const double width = actualMass(s.endMass[i]) - actualMass(s.startMass[i]);
    // With a step of -1 and ranges 10 to 20 and 30 to 30.5, the size drops to 0.5 and the reply is
    // -0.5. The stored step is not changed, and with no ranges it is reported in full.
    if (size >= width) size = static_cast<float>(width);
  }
  const double reported = s.step < 0.0 ? -static_cast<double>(size) : size;
  return replyText(
      list, reply,
      [](PBufRecord* r, const void* v) { appendMass(r, *static_cast<const double*>(v), false); },
      &reported);
}

int16_t ms_pscn_navg(PyxUserInfo*, int32_t value) {
  // Checked as a 32-bit value before the cast to uint16_t, which would otherwise wrap 65536 to 0.
  CheckIntRange(value, 1, 65535, "number of scans");
  changeEditSettings([value](ProfileSignalSettings& s) {
    s.averages = static_cast<uint16_t>(value);
  });
  return hap_OK;
}

int16_t ms_pscn_navg_q(PyxUserInfo*, int32_t* reply) {
  *reply = settingsOf(editSignal()).averages;
  return hap_OK;
}

int16_t ms_pscn_nsam(PyxUserInfo*, int32_t value) {
  CheckIntRange(value, 1, 128, "number of samples");
  changeEditSettings([value](ProfileSignalSettings& s) {
    // The number is stored as given, whatever the samples mode; pscnSampleCount applies the mode
    // when a recipe is built, so the query returns 128 even when LOG2 makes the builder's count 7.
    s.samples = static_cast<uint16_t>(value);
  });
  return hap_OK;
}

int16_t ms_pscn_nsam_q(PyxUserInfo*, int32_t* reply) {
  *reply = settingsOf(editSignal()).samples;
  return hap_OK;
}

int16_t ms_pscn_nsam_mode(PyxUserInfo*, const char* word) {
  const int mode = wordIndex(word, kModeWords);
  if (mode < 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized number of samples mode: \"%s\"",
               word != nullptr ? word : "");
  }
  changeEditSettings([mode](ProfileSignalSettings& s) {
    s.samplesMode = static_cast<uint16_t>(mode);
  });
  return hap_OK;
}

int16_t ms_pscn_nsam_mode_q(PyxUserInfo* list, const char** reply) {
  const uint16_t mode = settingsOf(editSignal()).samplesMode;
  // The stored value is about to index kModeWords, which has two entries, so anything larger must
  // raise first.
  if (mode > PSCN_NSAM_LOG2) errorRaise(ERR_SYSTEM, "Unknown PSCN nsam mode '%d'.", mode);
  return replyWord(list, reply, kModeWords[mode]);
}

int16_t ms_pscn_type(PyxUserInfo*, const char* word) {
  const int type = wordIndex(word, kTypeWords);
  if (type < 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized profile scan type: \"%s\"",
               word != nullptr ? word : "");
  }
  changeEditSettings([type](ProfileSignalSettings& s) {
    s.profileType = static_cast<uint16_t>(type);
    // Marks the type as chosen, so PpscnRcfg no longer replaces it with USCAN.
    s.profileTypeSet = 1;
  });
  return hap_OK;
}

int16_t ms_pscn_type_q(PyxUserInfo* list, const char** reply) {
  const uint16_t type = settingsOf(editSignal()).profileType;
  // Guards the index into kTypeWords, whose last entry belongs to USCAN.
  if (type > PSCN_TYPE_USCAN) errorRaise(ERR_SYSTEM, "Unknown profile type '%d'.", type);
  return replyWord(list, reply, kTypeWords[type]);
}
