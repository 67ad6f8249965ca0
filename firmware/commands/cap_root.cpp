// The CAP root's handlers, its initialiser and the CAP members of the acquisition-method family.
// A capture is defined without the readiness check and without placing the mass axis first.
#include "firmware/commands/cap_root.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_utils.h"
#include "firmware/core/acq_recipe.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

// Keeps one set of capture settings per acquisition signal and turns them into engine recipes. The
// handlers read and change the set of the current edit signal, while a started capture builds a
// one-signal recipe from set 0, whichever signal is being edited. PcapFillIn copies a set into a
// recipe that its caller has begun, so PcapSetup and a caller with several signals can share it.
// All access to the record goes through CapLock, which needs the power-on initialisation to have
// registered the lock first.
CapParms* capParms = nullptr;

namespace {

OsSemId capLockId = nullptr;
// The largest delay whose microseconds still fit the builder's 32-bit count.
constexpr double CAP_MAX_DELAY_USEC = 4294967295.0;

// Holds the parameter-set lock for a scope. A refused lock leaves the constructor through
// LongJump, so the code after it never touches the record unlocked.
class CapLock {
 public:
  CapLock() {
    const int status = LockParmSet(capLockId, 0);
    if (status != 0) LongJump(status);
  }
  ~CapLock() { UnlockParmSet(capLockId); }
  CapLock(const CapLock&) = delete;
  CapLock& operator=(const CapLock&) = delete;
};

// The reference points into the shared record, so callers take CapLock first and keep it while
// they use the result. Signals 0 to 4 are accepted; 5 and above raise.
CaptureSettings& editSettings() {
  const uint16_t signal = CurrentEditSignal();
  if (signal >= CAP_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid edit signal %u.", signal);
  return capParms->signals[signal];
}

void setDefaults(CaptureSettings* s) {
  s->mass = static_cast<float>(msConfig.minMass);
  s->pointCount = 100;
  s->delayMode = CAP_DELAY_SET;
  s->delay = 0.1f;
  // The engine's limit is in microseconds and the stored period in seconds. The default is the
  // longer of that limit and 100 usec: a limit of 50 gives 0.0001 s, one of 200 gives 0.0002 s.
  const double minimum = AEMinimumUsecPerMass() / 1000000.0;
  s->period = static_cast<float>(minimum > 0.0001 ? minimum : 0.0001);
}

// Prints the text into the session's response buffer, so handlers may pass a local array that is
// gone when the reply is sent. A null list means the calling task's own session.
const char* closeReply(PyxUserInfo* list, const char* text) {
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  PyxPBufSprintf(response, "%s", text);
  return PyxPBufClosedResponse(response);
}

}  // namespace

// Any mode other than AUTO counts as a given delay, even an unknown one; only the mode query
// raises on that.
uint16_t capDelayRule(uint16_t delayMode) {
  return delayMode == CAP_DELAY_AUTO ? ACQ_DELAY_TO_REACH : ACQ_DELAY_GIVEN;
}

// The order matters at power-on: the record and the lock id must exist before the defaults are
// written under CapLock. A repeated power-on call reuses the record already allocated.
int initCapSubsys(uint8_t powerOn) {
  if (powerOn) {
    if (capParms == nullptr) {
      capParms = static_cast<CapParms*>(tqMalloc(sizeof(CapParms), "CAP Subsystem Parameters"));
      if (capParms == nullptr) {
        postError(ERR_SYSTEM, "Error allocating CAP subsystem parameters.");
        return -1;
      }
    }
    const int status = RegisterParmSet(&capLockId, "CAP");
    if (status != 0) return status;
    // A refused lock jumps out of the lambda and comes back here as a status, so initialisation
    // returns it instead of jumping past its caller.
    const int32_t caught = CatchLongJump([] {
      CapLock lock;
      for (CaptureSettings& s : capParms->signals) setDefaults(&s);
    });
    if (caught != 0) return caught;
    // No command reads the session record; it is registered for its id.
    const uint16_t initial = 0;
    return pyxRegisterUserInfo(pyxUserInfoId("CAP"), &initial, sizeof initial);
  }
  PyxUserInfo* list = MyUserInfoPtr();
  if (list == nullptr || capParms == nullptr) return 0;
  if (pyxLookupUserInfo(list, pyxUserInfoId("CAP"), 0) == nullptr) return 0;
  // The settings are shared, so this resets all five sets for every session, not just the caller's
  // edit signal.
  return CatchLongJump([] {
    CapLock lock;
    for (CaptureSettings& s : capParms->signals) setDefaults(&s);
  });
}

// ---- the acquisition-method family -------------------------------------------------------------

void PcapRcfg() {
  CapLock lock;
  // Signal 0 counts as well, so a maximum of 2 re-fits sets 0 to 2. The cap at index 4 keeps the
  // loop inside the array.
  const uint16_t last = msConfig.maxSignals < CAP_SIGNALS ? msConfig.maxSignals : CAP_SIGNALS - 1;
  for (uint16_t signal = 0; signal <= last; ++signal) {
    float& mass = capParms->signals[signal].mass;
    // Only the mass is moved, to the nearer end of the range: with 10 to 800 AMU, a stored 2
    // becomes 10 and 1000 becomes 800.
    if (mass < msConfig.minMass) mass = static_cast<float>(msConfig.minMass);
    if (mass >= msConfig.maxMass) mass = static_cast<float>(msConfig.maxMass);
  }
}

void PcapFillIn(uint16_t signal, AcqRecipe* recipe) {
  if (signal >= CAP_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid acquisition signal %u.", signal);
  // The signal number selects the stored set, but its place in the recipe comes from AcqSignalIdx
  // and may differ, hence the separate range check.
  const uint16_t index = AcqSignalIdx(signal);
  if (index >= ACQ_MAX_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid recipe position %u.", index);
  CapLock lock;
  const CaptureSettings& s = capParms->signals[signal];
  acqRaiseIfFailed(capFillInAcqSignalInfo(&recipe->signals[index], signal, recipe->masgs,
                                          recipe->masos, s.mass, s.pointCount, s.period,
                                          capDelayRule(s.delayMode), s.delay));
}

// The header goes in before PcapFillIn, which hands the recipe's masgs and masos on to the
// builder, and acqFinishAcqParms runs once the signal is in place.
int32_t PcapSetup() {
  AcqRecipe recipe{};
  acqRaiseIfFailed(acqFillInAcqHeaderParms(&recipe));
  recipe.nSignals = 1;
  PcapFillIn(0, &recipe);
  acqRaiseIfFailed(acqFinishAcqParms(&recipe));
  const int32_t status = acqAcquireSetup(&recipe, 0, 0, 1);
  acqRaiseIfFailed(status);
  return status;
}

void PcapTermSig(uint16_t) {}

int32_t PcapTermAcq() { return acqAcquireTerm(); }

int32_t PcapTerm() { return acqAcquireTerm(); }

int32_t PcapExec() {
  PcapSetup();
  const int32_t status = acqAcquireIterations(1);
  // The acquisition is ended even when the iterations failed; the earlier failure then takes
  // precedence over the status of ending it.
  const int32_t term = acqAcquireTerm();
  return status != 0 ? status : term;
}

// ---- command handlers --------------------------------------------------------------------------

int16_t ms_cap_strt(PyxUserInfo*) {
  PcapExec();
  return hap_OK;
}

int16_t ms_cap_etim_q(PyxUserInfo* list, uint32_t kind, const char* word, const char** reply) {
  bool interSet = false;
  // An omitted word or SET asks for the whole acquisition's time, INTERSET for the time between
  // sets; case does not matter.
  if (kind != SCPI_VK_DEFAULT && word != nullptr && strcasecmp(word, "SET") != 0) {
    if (strcasecmp(word, "INTERSET") != 0) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized estimated time type: \"%s\"", word);
    }
    interSet = true;
  }
  double usec = 0.0;
  {
    CapLock lock;
    const CaptureSettings& s = editSettings();
    AcqRecipe recipe{};
    // The estimate uses a temporary recipe built from the edit signal's set, so nothing is set up
    // on the engine here.
    acqRaiseIfFailed(capFillInAcqParms(&recipe, s.mass, s.pointCount, s.period,
                                       capDelayRule(s.delayMode), s.delay));
    usec = interSet ? EstimatedInterSetTime(&recipe) : EstimatedAcqTime(&recipe);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", static_cast<float>(usec / 1000000.0));
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_cap_mass(PyxUserInfo*, double mass) {
  checkMass(mass);
  CapLock lock;
  editSettings().mass = static_cast<float>(mass);
  return hap_OK;
}

int16_t ms_cap_mass_q(PyxUserInfo* list, const char** reply) {
  float mass = 0.0f;
  {
    CapLock lock;
    mass = editSettings().mass;
  }
  char text[64];
  std::snprintf(text, sizeof text, msConfig.massFormat, static_cast<double>(mass));
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_cap_npts(PyxUserInfo*, int32_t points) {
  // The upper bound also keeps the count within the 16-bit signed reply of the query.
  CheckIntRange(points, 1, 32767, "number of points");
  CapLock lock;
  editSettings().pointCount = static_cast<uint16_t>(points);
  return hap_OK;
}

int16_t ms_cap_npts_q(PyxUserInfo*, int16_t* points) {
  CapLock lock;
  *points = static_cast<int16_t>(editSettings().pointCount);
  return hap_OK;
}

int16_t ms_cap_per(PyxUserInfo*, double period) {
  const double usec = period * 1000000.0;
  const double low = AEMinimumUsecPerMass();
  const double high = AEMaximumUsecPerMass();
  // Written so that a value that is not a number is refused as well.
  if (!(usec >= low * 0.9999999 && usec <= high * 1.0000001)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Capture sample period must be between %.0f and %.0f usec.",
               low, high);
  }
  CapLock lock;
  editSettings().period = static_cast<float>(period);
  return hap_OK;
}

int16_t ms_cap_per_q(PyxUserInfo* list, const char** reply) {
  float period = 0.0f;
  {
    CapLock lock;
    period = editSettings().period;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3e", static_cast<double>(period));
  *reply = closeReply(list, text);
  return hap_OK;
}

// The stored delay is left alone, so a later SET without a number brings it back into use.
int16_t ms_cap_dly_auto(PyxUserInfo*) {
  CapLock lock;
  editSettings().delayMode = CAP_DELAY_AUTO;
  return hap_OK;
}

int16_t ms_cap_dly_set(PyxUserInfo*, uint32_t kind, double delay) {
  const bool given = kind == SCPI_VK_NUMBER;
  float stored = 0.0f;
  if (given) {
    // The builder counts the delay in whole microseconds of 32 bits: a negative delay, or one
    // past that count, would become a wrapped or saturated wait of over an hour.
    stored = static_cast<float>(delay);
    // The rounded float is tested because that is the value the builder gets: 4294.9675 s is
    // stored as about 4294.967285 s, whose microseconds still fit.
    const double usec = static_cast<double>(stored) * 1000000.0;
    if (!(delay >= 0.0 && usec <= CAP_MAX_DELAY_USEC)) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Capture delay must be between 0 and 4294 seconds.");
    }
  }
  CapLock lock;
  CaptureSettings& s = editSettings();
  s.delayMode = CAP_DELAY_SET;
  // Without a number only the mode changes.
  if (given) s.delay = stored;
  return hap_OK;
}

// Answers the stored delay in AUTO mode too, where captures do not use it.
int16_t ms_cap_dly_set_q(PyxUserInfo* list, const char** reply) {
  float delay = 0.0f;
  {
    CapLock lock;
    delay = editSettings().delay;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(delay));
  *reply = closeReply(list, text);
  return hap_OK;
}

int16_t ms_cap_dly_mode_q(PyxUserInfo* list, const char** reply) {
  uint16_t mode = 0;
  {
    CapLock lock;
    mode = editSettings().delayMode;
  }
  const char* word = mode == CAP_DELAY_AUTO ? "AUTO" : mode == CAP_DELAY_SET ? "SET" : nullptr;
  if (word == nullptr) errorRaise(ERR_SYSTEM, "Unknown cap delay mode: %d", mode);
  *reply = closeReply(list, word);
  return hap_OK;
}
