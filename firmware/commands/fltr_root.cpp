// The FLTR root's handlers and its initialiser. The two filters share every step; a FilterKind
// row holds what differs (the engine interface's operations, the lock, the texts and the
// parameter table of each type).
#include "firmware/commands/fltr_root.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"

// The handlers that use the record dereference it without a null check, so initFltrSubsys must
// have succeeded with powerOn set before any of them runs.
FltrParms* fltrParms = nullptr;

namespace {

// Filled in by RegisterParmSet during initialisation; no FltrLock may be created before that.
OsSemId fltrLockId = nullptr;
constexpr uint16_t FLTR_SIGNALS = 4;  // the engine's filter definitions

// Holds the parameter set for the scope of the object. When the lock cannot be taken, the
// constructor leaves by LongJump with the status, so the statements after the declaration run only
// with the set locked. Copying is disabled because a copy would unlock the set a second time.
class FltrLock {
 public:
  FltrLock() {
    const int status = LockParmSet(fltrLockId, 0);
    if (status != 0) LongJump(status);
  }
  ~FltrLock() { UnlockParmSet(fltrLockId); }
  FltrLock(const FltrLock&) = delete;
  FltrLock& operator=(const FltrLock&) = delete;
};

// One parameter of a designed type: its default, its range and the refusal's text, whose two
// arguments are the bounds (as doubles, or as ints for the integer widths).
struct ParmSpec {
  // Used when the command omits the parameter. It passes through the same range check as a given
  // value, so it must lie within the bounds.
  float deflt;
  float low;
  float high;  // < 0: the filter's maximum width
  // Must agree with the conversions in message: true passes two ints for %d, false passes two
  // doubles for %.1f or %.2f. A mismatch would be undefined behaviour in the formatting.
  bool integerBounds;
  const char* message;
};

// One row per type word, matched without regard to case. For designed types, count is both the
// number of parms entries checked and the number of values sent on, so it must not exceed the four
// entries available.
struct TypeSpec {
  const char* word;
  uint16_t type;
  uint16_t count;  // parameters handed to the engine (COEF: the values given)
  ParmSpec parms[4];
};

struct FilterKind {
  const char* unknownType;  // the refusal of a stored type the query cannot show
  // Selects this filter's lock byte in the shared record, so that the shared steps never name
  // massLock or timeLock themselves.
  uint8_t FltrParms::*lock;
  int32_t (*update)(uint16_t signal, uint16_t type, uint16_t nParms, const float parms[]);
  int (*getParms)(uint16_t signal, uint16_t* type, uint16_t* n, float parms[]);
  int (*getCoefs)(uint16_t signal, uint16_t* n, float coefs[]);
  uint16_t (*maxWidth)();
  bool needsDepth;  // SGQQ/SGQC need a maximum width above 6
  // Every row must be filled: calculate compares the word of each row with strcasecmp, which does
  // not accept a null pointer.
  TypeSpec types[7];
};

// The initialisers follow the member order of FilterKind. For example, GAUS without parameters
// gives width 0.5 and sigma 2.0. The SGQQ and SGQC defaults equal their lower bounds, so a maximum
// width below 7 or 5 refuses the type even when its width is omitted.
const FilterKind MASS_FILTER = {
    "Unknown mass filter type (%d).", &FltrParms::massLock, AEUpdateMassFilter,
    AEGetMassFilterParms, AEGetMassFilterCoefs, AEMaxMassFilterWidth, false,
    {{"COEF", FILTER_COEF, 0, {}},
     {"ISTD", FILTER_ISTD, 0, {}},
     {"GAUS", FILTER_GAUS, 2,
      {{0.5f, 0.15f, 5.0f, false, "GAUS mass filter width must be between %.1f and %.1f."},
       {2.0f, 1.0f, 4.0f, false, "GAUS mass filter sigma must be between %.1f and %.1f."}}},
     {"SGQQ", FILTER_SGQQ, 1,
      {{7.0f, 7.0f, -1.0f, true, "SGQQ mass filter width must be between %d and %d."}}},
     {"SGQC", FILTER_SGQC, 1,
      {{5.0f, 5.0f, -1.0f, true, "SGQC mass filter width must be between %d and %d."}}},
     {"LOWP", FILTER_LOWP, 4,
      {{0.5f, 0.3f, 0.8f, false, "LOWP mass filter peak width must be between %.2f and %.2f."},
       {1.0f, 0.5f, 2.0f, false, "LOWP mass filter peak spacing must be between %.2f and %.2f."},
       {0.8f, 0.0f, 1.0f, false, "LOWP mass filter f0 percent must be between %.2f and %.2f."},
       {0.0f, -2.0f, 2.0f, false,
        "LOWP mass filter above-f0 weight must be between %.2f and %.2f."}}},
     {"ERES", FILTER_ERES, 0, {}}}};

// Here needsDepth is true, which matters most for SGQC: with a maximum width of 6 its default of 5
// would pass the range check, yet calculate refuses the type before looking at the width.
const FilterKind TIME_FILTER = {
    "Unknown time filter type (%d).", &FltrParms::timeLock, AEUpdateTimeFilter,
    AEGetTimeFilterParms, AEGetTimeFilterCoefs, AEMaxTimeFilterWidth, true,
    {{"COEF", FILTER_COEF, 0, {}},
     {"ISTD", FILTER_ISTD, 0, {}},
     {"GAUS", FILTER_GAUS, 2,
      {{1.0f, 0.1f, 60.0f, false, "GAUS time filter width must be between %.1f and %.1f."},
       {2.0f, 1.0f, 4.0f, false, "GAUS time filter sigma must be between %.1f and %.1f."}}},
     {"SGQQ", FILTER_SGQQ, 1,
      {{7.0f, 7.0f, -1.0f, true, "SGQQ time filter width must be between %d and %d."}}},
     {"SGQC", FILTER_SGQC, 1,
      {{5.0f, 5.0f, -1.0f, true, "SGQC time filter width must be between %d and %d."}}},
     {"LOWP", FILTER_LOWP, 4,
      {{10.0f, 0.1f, 60.0f, false, "LOWP time filter peak width must be between %.1f and %.1f."},
       {20.0f, 1.0f, 60.0f, false,
        "LOWP time filter peak spacing must be between %.1f and %.1f."},
       {0.8f, 0.0f, 1.0f, false, "LOWP time filter f0 percent must be between %.2f and %.2f."},
       {0.0f, -2.0f, 2.0f, false,
        "LOWP time filter above-f0 weight must be between %.2f and %.2f."}}},
     {"ERES", FILTER_ERES, 0, {}}}};

// The values given from parameter position `first` on, up to the first omitted one.
uint16_t givenValues(ScpiFop* fop, int first, uint16_t max, float values[]) {
  // Counting stops at the first gap, so values after it are ignored: 0.1, 0.2, omitted, 0.4 gives
  // a count of 2. The limit protects the caller's array, and cmdParm must give a usable entry for
  // omitted positions too.
  uint16_t n = 0;
  while (n < max && cmdParm(fop, first + n)->kind == SCPI_VK_NUMBER) {
    values[n] = cmdFloat32(cmdParm(fop, first + n));
    ++n;
  }
  return n;
}

// Hands the definition to the engine interface for every signal in ascending order; a failing
// update ends the command with its status (the engine has posted why).
void updateEverySignal(const FilterKind& kind, uint16_t type, uint16_t n, const float parms[]) {
  // The smaller count wins: an instrument with 2 signals updates 0 and 1, one with 8 updates 0 to
  // 3. If a later signal fails, nothing here puts back the signals already updated.
  const uint16_t signals = msConfig.maxSignals < FLTR_SIGNALS ? msConfig.maxSignals : FLTR_SIGNALS;
  for (uint16_t signal = 0; signal < signals; ++signal)
    ThrowOnStatus(kind.update(signal, type, n, parms));
}

// FLTR:x:CALC: the type word, then its parameters from position 1 on.
void calculate(const FilterKind& kind, const char* word, ScpiFop* fop) {
  // Taken before the filter's lock flag is read and held until the last signal is updated, so
  // setLock in another session cannot slip in between the check and the updates.
  FltrLock lock;
  // A locked filter returns before anything is checked, so even an unknown type word succeeds
  // without effect.
  if (fltrParms->*kind.lock) return;
  const TypeSpec* spec = nullptr;
  for (const TypeSpec& t : kind.types)
    if (word != nullptr && strcasecmp(word, t.word) == 0) spec = &t;
  // A missing word matches no row and is reported as an empty type name.
  if (spec == nullptr)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown filter calculation type '%s'.",
               word != nullptr ? word : "");

  float values[AE_FILTER_MAX_PARMS] = {};
  // COEF has no parameter table: its values are passed on without a range check, as many as were
  // given before the first gap, which may be none.
  if (spec->type == FILTER_COEF) {
    const uint16_t n = givenValues(fop, 1, AE_FILTER_MAX_PARMS, values);
    updateEverySignal(kind, spec->type, n, values);
    return;
  }
  // Tested ahead of the parameter loop so that the refusal names the memory and not a width range
  // that could never be met.
  if (kind.needsDepth && (spec->type == FILTER_SGQQ || spec->type == FILTER_SGQC) &&
      kind.maxWidth() <= 6)
    errorRaise(ERR_SYSTEM, "Not enough Data Processor memory installed for SCQQ filtering.");
  // ISTD and ERES have a count of 0, so they skip the loop and are sent on without parameters.
  for (uint16_t i = 0; i < spec->count; ++i) {
    const ParmSpec& p = spec->parms[i];
    const ScpiValue* v = cmdParm(fop, 1 + i);
    // Each position is defaulted by itself, unlike in givenValues, so a gap does not end the list:
    // a mass GAUS with the width omitted and a sigma of 3 is sent as 0.5 and 3.
    const float value = v->kind == SCPI_VK_NUMBER ? cmdFloat32(v) : p.deflt;
    // A negative bound in the table is replaced by the width the engine interface reports at the
    // time of the command.
    const float high = p.high < 0.0f ? static_cast<float>(kind.maxWidth()) : p.high;
    // Compared as numbers (a width of 7.5 lies between 7 and 19); NaN lies nowhere.
    if (!(value >= p.low && value <= high)) {
      // The integer case relies on errorRaise not returning; otherwise the same message would also
      // be formatted with doubles.
      if (p.integerBounds)
        errorRaise(ERR_DATA_OUT_OF_RANGE, p.message, static_cast<int>(p.low),
                   static_cast<int>(high));
      errorRaise(ERR_DATA_OUT_OF_RANGE, p.message, static_cast<double>(p.low),
                 static_cast<double>(high));
    }
    values[i] = value;
  }
  updateEverySignal(kind, spec->type, spec->count, values);
}

// FLTR:x:COEF: explicit coefficients, the first one required.
void setCoefficients(const FilterKind& kind, float first, ScpiFop* fop) {
  // The same order as in calculate: lock the set, test the flag, then update, so a locked filter
  // ignores the coefficients and the command still succeeds.
  FltrLock lock;
  if (fltrParms->*kind.lock) return;
  // The required first value takes index 0 and the optional ones follow from index 1, which is why
  // givenValues is allowed one fewer than the array holds. A first value of 0.25 followed by 0.5
  // and 0.25 gives n = 3.
  float values[AE_FILTER_MAX_PARMS] = {first};
  const uint16_t n = static_cast<uint16_t>(1 + givenValues(fop, 1, AE_FILTER_MAX_PARMS - 1,
                                                           values + 1));
  updateEverySignal(kind, FILTER_COEF, n, values);
}

// Writes the text into the response buffer of the given session, or of the calling task when list
// is null. The returned pointer comes from that buffer and not from the temporary string.
const char* closeReply(PyxUserInfo* list, const std::string& text) {
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  PyxPBufSprintf(response, "%s", text.c_str());
  return PyxPBufClosedResponse(response);
}

// Each value "%f," with the last comma removed.
std::string valueList(uint16_t n, const float values[]) {
  // The comma is put in front of every value but the first, so no values give an empty string.
  // With %f, 0.5 and 2 become "0.500000,2.000000".
  std::string text;
  for (uint16_t i = 0; i < n; ++i) {
    char item[48];
    std::snprintf(item, sizeof item, "%s%f", i > 0 ? "," : "", static_cast<double>(values[i]));
    text += item;
  }
  return text;
}

const char* calculationReply(const FilterKind& kind, PyxUserInfo* list) {
  uint16_t type = 0;
  uint16_t n = 0;
  float parms[AE_FILTER_MAX_PARMS] = {};
  // Only signal 0 is asked, which stands for the others because the set commands here send the
  // same definition to each signal.
  ThrowOnStatus(kind.getParms(0, &type, &n, parms));
  // The count comes from the engine interface and later bounds the reads from parms, so it is held
  // to the size of the array.
  if (n > AE_FILTER_MAX_PARMS) n = AE_FILTER_MAX_PARMS;
  std::string text;
  switch (type) {
    // The comma after the word is written only when values follow, so a definition without
    // coefficients reads as plain "COEF".
    case FILTER_COEF: text = std::string(n > 0 ? "COEF," : "COEF") + valueList(n, parms); break;
    case FILTER_ISTD: text = "ISTD"; break;
    // Designed types print a fixed number of values whatever count was returned; parms starts
    // zeroed, so a value that was not filled in shows as 0.000000.
    case FILTER_GAUS: text = std::string("GAUS,") + valueList(2, parms); break;
    case FILTER_SGQQ: text = std::string("SGQQ,") + valueList(1, parms); break;
    case FILTER_SGQC: text = std::string("SGQC,") + valueList(1, parms); break;
    case FILTER_LOWP: text = std::string("LOWP,") + valueList(4, parms); break;
    case FILTER_ERES: text = "ERES"; break;
    default:
      errorRaise(ERR_SYSTEM, kind.unknownType, type);
  }
  return closeReply(list, text);
}

const char* coefficientReply(const FilterKind& kind, PyxUserInfo* list) {
  float coefs[AE_FILTER_MAX_PARMS] = {};
  // The variable works both ways: it carries the room in the array into the call and the number of
  // coefficients out of it. It is limited again afterwards because valueList reads that many.
  uint16_t n = AE_FILTER_MAX_PARMS;  // room asked for
  ThrowOnStatus(kind.getCoefs(0, &n, coefs));
  if (n > AE_FILTER_MAX_PARMS) n = AE_FILTER_MAX_PARMS;
  return closeReply(list, valueList(n, coefs));
}

// Because calculate and setCoefficients hold the same set throughout their updates, a change of
// the flag waits for a running update to finish and applies to the next command.
void setLock(const FilterKind& kind, uint8_t on) {
  FltrLock lock;
  fltrParms->*kind.lock = on != 0 ? 1 : 0;
}

// The flag is copied into the return value before the destructor releases the set.
uint8_t lockState(const FilterKind& kind) {
  FltrLock lock;
  return fltrParms->*kind.lock;
}

}  // namespace

int initFltrSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  // A repeated power-on keeps the existing record, so pointers to it stay valid; its two flags are
  // cleared again below.
  if (fltrParms == nullptr) {
    fltrParms = static_cast<FltrParms*>(tqMalloc(sizeof(FltrParms), "FLTR Subsystem Parameters"));
    if (fltrParms == nullptr) {
      postError(ERR_SYSTEM, "Error allocating FLTR subsystem parameters.");
      return -1;
    }
  }
  // Must come before the block below, whose FltrLock uses the id obtained here.
  const int status = RegisterParmSet(&fltrLockId, "FLTR");
  if (status != 0) return status;
  // FltrLock leaves by LongJump when locking fails. Catching that here turns it into a status for
  // the caller.
  const int32_t caught = CatchLongJump([] {
    FltrLock lock;
    fltrParms->massLock = 0;
    fltrParms->timeLock = 0;
  });
  if (caught != 0) return caught;
  // No command reads the session record; it is registered for its id.
  const uint16_t initial = 0;
  return pyxRegisterUserInfo(pyxUserInfoId("FLTR"), &initial, sizeof initial);
}

// The handlers are thin: the row they pass picks the filter, and refusals leave through errorRaise
// or ThrowOnStatus. hap_OK therefore means that the setting was applied or that the filter was
// locked.
int16_t ms_fltr_mass_calc(PyxUserInfo*, const char* type, ScpiFop* fop) {
  calculate(MASS_FILTER, type, fop);
  return hap_OK;
}
int16_t ms_fltr_mass_calc_q(PyxUserInfo* list, const char** reply) {
  *reply = calculationReply(MASS_FILTER, list);
  return hap_OK;
}
// The first coefficient arrives as a converted argument, while the optional ones are still in fop
// and are read from position 1 on.
int16_t ms_fltr_mass_coef(PyxUserInfo*, float first, ScpiFop* fop) {
  setCoefficients(MASS_FILTER, first, fop);
  return hap_OK;
}
int16_t ms_fltr_mass_coef_q(PyxUserInfo* list, const char** reply) {
  *reply = coefficientReply(MASS_FILTER, list);
  return hap_OK;
}
int16_t ms_fltr_mass_lock(PyxUserInfo*, uint8_t on) {
  setLock(MASS_FILTER, on);
  return hap_OK;
}
int16_t ms_fltr_mass_lock_q(PyxUserInfo*, uint8_t* on) {
  *on = lockState(MASS_FILTER);
  return hap_OK;
}
// Takes no FltrLock, since it asks the engine interface and does not touch the shared record.
int16_t ms_fltr_mass_maxc_q(PyxUserInfo*, int16_t* count) {
  *count = static_cast<int16_t>(AEMaxMassFilterWidth());
  return hap_OK;
}

// From here on the time filter repeats the mass filter's handlers with its own row, so a change to
// the shared steps above affects both.
int16_t ms_fltr_time_calc(PyxUserInfo*, const char* type, ScpiFop* fop) {
  calculate(TIME_FILTER, type, fop);
  return hap_OK;
}
int16_t ms_fltr_time_calc_q(PyxUserInfo* list, const char** reply) {
  *reply = calculationReply(TIME_FILTER, list);
  return hap_OK;
}
int16_t ms_fltr_time_coef(PyxUserInfo*, float first, ScpiFop* fop) {
  setCoefficients(TIME_FILTER, first, fop);
  return hap_OK;
}
int16_t ms_fltr_time_coef_q(PyxUserInfo* list, const char** reply) {
  *reply = coefficientReply(TIME_FILTER, list);
  return hap_OK;
}
int16_t ms_fltr_time_lock(PyxUserInfo*, uint8_t on) {
  setLock(TIME_FILTER, on);
  return hap_OK;
}
int16_t ms_fltr_time_lock_q(PyxUserInfo*, uint8_t* on) {
  *on = lockState(TIME_FILTER);
  return hap_OK;
}
int16_t ms_fltr_time_maxc_q(PyxUserInfo*, int16_t* count) {
  *count = static_cast<int16_t>(AEMaxTimeFilterWidth());
  return hap_OK;
}
