// The ACQ root's acquisition-monitor commands (ACQ:MON:*): the 30 monitor groups of the shared
// ACQ record edited source by source and destination by destination, the session's edit group,
// the active group, the lock that freezes the groups, the engine's force and slope switches; and
// the conversions between the engine's monitor-input numbers and (kind, index within the kind).
//
// Context: the parser task of a session. Lock order: a command changes the shared record under
// the parameter set "ACQ" and releases it before it re-executes a running acquisition
// (NoteNewAcquireRecipe takes "ACQU", which must never wait while "ACQ" is held: PacqExec holds
// "ACQU" and then takes "ACQ" to send the active group).
#include <strings.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_root.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/engine/ae_diag.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/trace.h"

namespace {

// The engine's monitor inputs: 3 analog inputs, then 16 ion and 4 total-ion monitors.
constexpr uint16_t ION_INPUT_BASE = ACQ_MON_MAX_ANALOG;                // 3
constexpr uint16_t TIC_INPUT_BASE = ION_INPUT_BASE + ACQ_MON_MAX_ION;  // 19
constexpr uint16_t MONITOR_INPUT_COUNT = TIC_INPUT_BASE + ACQ_MON_MAX_TIC;  // 23
static_assert(MONITOR_INPUT_COUNT == ACQ_MON_MAX_SOURCES);

constexpr float NO_MAX_PEAK_WIDTH = 10000.0f;  // a maximum peak width of 0 means none

struct Word {
  const char* word;
  uint16_t code;
};

constexpr Word kCombineWords[] = {{"OR", ACQ_MON_OR}, {"AND", ACQ_MON_AND}};
constexpr Word kTeeWords[] = {{"NOTEE", ACQ_MON_NOTEE}, {"IOBAO", ACQ_MON_IOBAO}};

// Source words: the kind and, by kind, the analog input or the ion mode.
struct SourceWord {
  const char* word;
  uint16_t kind;
  uint16_t detail;
};
constexpr SourceWord kSourceWords[] = {
    {"IOBFLOW", ACQ_MON_ANALOG, ACQ_MON_IOBFLOW}, {"IOBAUX", ACQ_MON_ANALOG, ACQ_MON_IOBAUX},
    {"IOBDAD", ACQ_MON_ANALOG, ACQ_MON_IOBDAD},   {"IONMAX", ACQ_MON_ION, ACQ_MON_IONMAX},
    {"IONMIN", ACQ_MON_ION, ACQ_MON_IONMIN},      {"IONSUM", ACQ_MON_ION, ACQ_MON_IONSUM},
    {"TIC", ACQ_MON_TIC, 0},
};

// Destination words with the parameter whose 'on' value says whether the output is enabled.
struct DestWord {
  const char* word;
  uint16_t output;
  const char* enablingParm;
};
constexpr DestWord kDestWords[] = {{"IOBFCR", ACQ_MON_IOBFCR, "iobfcrp"},
                                   {"IOBAUXR", ACQ_MON_IOBAUXR, "iobauxrp"},
                                   {"IOBAO", ACQ_MON_IOBAO, "iobaop"}};

// The code of a word in a table, or -1.
template <size_t N>
int32_t codeOf(const Word (&table)[N], const char* word) {
  for (const Word& w : table)
    if (word != nullptr && strcasecmp(word, w.word) == 0) return w.code;
  return -1;
}

// ---- the shared record ----------------------------------------------------------------------

AcqSubsysParms& sharedRecord() {
  if (AcqControl.shared == nullptr)
    errorRaise(ERR_SYSTEM, "ACQ subsystem parameters not allocated.");
  return *AcqControl.shared;
}

// Runs work on the shared record under "ACQ" (the wait's failure is posted by the lock); the
// lock is released before an error of the work goes on to the caller's frame.
template <typename Work>
void underAcqLock(Work&& work) {
  if (LockParmSet(AcqControl.parmSet, 0) != 0) errorRaise(0, "%s", "");
  const int32_t caught = CatchLongJump(work);
  UnlockParmSet(AcqControl.parmSet);
  if (caught != 0) LongJump(caught);
}

AcqUserInfo& sessionRecord(PyxUserInfo* list) {
  PyxUserInfo* l = list != nullptr ? list : MyUserInfoPtr();
  if (l == nullptr) errorRaise(ERR_SYSTEM, "New Pyx userinfo defined for this process.");
  auto* record = static_cast<AcqUserInfo*>(pyxLookupUserInfo(l, pyxUserInfoId("ACQ"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return *record;
}

// Changes the session's edit group under "ACQ" with edit(group, shared), which answers whether
// it changed the group; then, with the lock released, a running acquisition re-executes when
// the changed group is the active one.
template <typename Edit>
void editGroup(PyxUserInfo* list, Edit&& edit) {
  const uint16_t group = sessionRecord(list).monEditGroup;
  if (group >= ACQ_MON_GROUPS)
    errorRaise(ERR_SYSTEM, "Invalid acquisition monitor edit group %u.", group);
  bool activeChanged = false;
  underAcqLock([&] {
    AcqSubsysParms& shared = sharedRecord();
    activeChanged = edit(shared.groups[group], shared) && group == shared.activeGroup;
  });
  if (activeChanged) NoteNewAcquireRecipe();
}

// ---- ACQ:MON:SRC:DEF's positional reader ----------------------------------------------------

// Reads the parameter positions after the source word in turn; each read names its parameter in
// the refusal of a missing or mistyped value.
class SourceReader {
 public:
  explicit SourceReader(ScpiFop* fop) : fop_(fop) {}

  double real(const char* name) {
    const ScpiValue* v = next();
    if (v->kind == SCPI_VK_DEFAULT)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Floating-point parameter '%s' not specified.", name);
    if (v->kind != SCPI_VK_NUMBER)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Floating-point value expected for parameter '%s'.", name);
    return cmdFloat64(v);
  }
  // An optional real: 0.0 when the position was left out.
  double optionalReal(const char* name) {
    if (peek()->kind == SCPI_VK_DEFAULT) return 0.0;
    return real(name);
  }
  // An integer is given as a number and taken as an unsigned integer.
  uint32_t integer(const char* name) {
    const ScpiValue* v = next();
    if (v->kind == SCPI_VK_DEFAULT)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Integer parameter '%s' not specified.", name);
    if (v->kind != SCPI_VK_NUMBER)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Integer value expected for parameter '%s'.", name);
    return unsignedOf(cmdFloat64(v));
  }
  const char* word(const char* name) {
    const ScpiValue* v = next();
    if (v->kind == SCPI_VK_DEFAULT)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Character parameter '%s' not specified.", name);
    if (v->kind != SCPI_VK_CHAR)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Character value expected for parameter '%s'.", name);
    return cmdText(v);
  }
  // The masses up to the first omitted position (the command tree allows 16 of them).
  uint16_t masses(float out[ACQ_MON_MAX_MASSES]) {
    uint16_t count = 0;
    while (count < ACQ_MON_MAX_MASSES && peek()->kind != SCPI_VK_DEFAULT) {
      const ScpiValue* v = next();
      if (v->kind != SCPI_VK_NUMBER) {
        const char* text = cmdText(v);
        errorRaise(ERR_DATA_OUT_OF_RANGE, "Floating-point mass value expected instead of '%s'.",
                   text != nullptr ? text : "");
      }
      out[count++] = static_cast<float>(cmdFloat64(v));
    }
    return count;
  }

 private:
  // Position 0 is the source word; the reader starts after it.
  const ScpiValue* peek() const { return cmdParm(fop_, at_); }
  const ScpiValue* next() { return cmdParm(fop_, at_++); }
  // The conversion of the real to an unsigned integer, without the undefined cases: the value
  // is truncated, and one outside the 32-bit range (or not a number) gives 0.
  static uint32_t unsignedOf(double value) {
    const double t = std::trunc(value);
    if (!(t > -4294967296.0 && t < 4294967296.0)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(t));
  }

  ScpiFop* fop_;
  int at_ = 1;
};

// The source as the command describes it, read and checked in the parameters' order.
AcqMonSource readSource(const char* sourceWord, ScpiFop* fop) {
  const SourceWord* kind = nullptr;
  for (const SourceWord& s : kSourceWords)
    if (sourceWord != nullptr && strcasecmp(sourceWord, s.word) == 0) kind = &s;
  if (kind == nullptr)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor source '%s'.",
               sourceWord != nullptr ? sourceWord : "");
  AcqMonSource s{};
  s.kind = kind->kind;
  SourceReader in(fop);
  const char* tee = in.word("tee");
  const int32_t teeCode = codeOf(kTeeWords, tee);
  if (teeCode < 0) errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor tee '%s'.", tee);
  s.teeOutput = static_cast<uint16_t>(teeCode);
  s.teeInMin = static_cast<float>(in.real("teeInMin"));
  s.teeInMax = static_cast<float>(in.real("teeInMax"));
  s.teeDelay = static_cast<float>(in.real("teeDelay"));
  s.threshold = static_cast<float>(in.real("threshold"));
  const char* combine = in.word("AND|OR");
  const int32_t combineCode = codeOf(kCombineWords, combine);
  if (combineCode < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor trigger combination type '%s'.",
               combine);
  s.triggerCombine = static_cast<uint16_t>(combineCode);
  s.slope = static_cast<float>(in.real("slope"));
  if (s.triggerCombine == ACQ_MON_OR) {
    if (s.slope == 0.0f) s.triggerCombine = ACQ_MON_THRESHOLD;
    else if (s.threshold == 0.0f) s.triggerCombine = ACQ_MON_SLOPE;
  }
  s.minPeakWidth = static_cast<float>(in.real("minPD"));
  s.maxPeakWidth = static_cast<float>(in.real("maxPD"));
  if (s.maxPeakWidth == 0.0f) {
    s.maxPeakWidth = NO_MAX_PEAK_WIDTH;
    traceMsg("acq:mon:src:  maxPeakWidth=0, mapping to 10000");
  }
  switch (s.kind) {
    case ACQ_MON_ANALOG:
      s.analogTypeOrMask = kind->detail;
      s.analogDelayOrWindow = static_cast<float>(in.optionalReal("ainDelay"));
      break;
    case ACQ_MON_ION:
      s.ionType = kind->detail;
      s.analogTypeOrMask = static_cast<uint16_t>(in.integer("signalMask"));
      s.analogDelayOrWindow = static_cast<float>(in.real("massWindow"));
      s.massCount = in.masses(s.masses);
      break;
    default:
      s.analogTypeOrMask = static_cast<uint16_t>(in.integer("signalMask"));
      break;
  }
  return s;
}

}  // namespace

// ---- input numbers ----------------------------------------------------------------------------

uint16_t acqMonInputIdxToType(uint16_t index) {
  if (index < ION_INPUT_BASE) return ACQ_MON_ANALOG;
  if (index < TIC_INPUT_BASE) return ACQ_MON_ION;
  if (index < MONITOR_INPUT_COUNT) return ACQ_MON_TIC;
  return 0;
}

int16_t acqMonInputIdxToTypeIdx(uint16_t index) {
  switch (acqMonInputIdxToType(index)) {
    case ACQ_MON_ANALOG: return static_cast<int16_t>(index);
    case ACQ_MON_ION: return static_cast<int16_t>(index - ION_INPUT_BASE);
    case ACQ_MON_TIC: return static_cast<int16_t>(index - TIC_INPUT_BASE);
    default: return -1;
  }
}

int16_t acqMonTypeIdxToInputIdx(uint16_t kind, uint16_t kindIndex) {
  switch (kind) {
    case 0: return -1;
    case ACQ_MON_ION: return static_cast<int16_t>(kindIndex + ION_INPUT_BASE);
    case ACQ_MON_TIC: return static_cast<int16_t>(kindIndex + TIC_INPUT_BASE);
    default: return static_cast<int16_t>(kindIndex);
  }
}

// ---- groups -----------------------------------------------------------------------------------

int16_t ms_acq_mon_grp_edt(PyxUserInfo* list, int32_t group) {
  CheckIntRange(group, 0, ACQ_MON_GROUPS - 1, "group number");
  sessionRecord(list).monEditGroup = static_cast<uint16_t>(group);
  return hap_OK;
}

int16_t ms_acq_mon_grp_edt_q(PyxUserInfo* list, int32_t* group) {
  *group = sessionRecord(list).monEditGroup;
  return hap_OK;
}

int16_t ms_acq_mon_grp_act(PyxUserInfo*, int32_t group) {
  CheckIntRange(group, 0, ACQ_MON_GROUPS - 1, "group number");
  bool changed = false;
  underAcqLock([&] {
    AcqSubsysParms& shared = sharedRecord();
    changed = shared.activeGroup != group;
    shared.activeGroup = static_cast<uint16_t>(group);
  });
  if (changed) NoteNewAcquireRecipe();
  return hap_OK;
}

int16_t ms_acq_mon_grp_act_q(PyxUserInfo*, int32_t* group) {
  underAcqLock([&] { *group = sharedRecord().activeGroup; });
  return hap_OK;
}

int16_t ms_acq_mon_lock(PyxUserInfo*, uint8_t lock) {
  underAcqLock([&] { sharedRecord().monitorLock = lock ? 1 : 0; });
  return hap_OK;
}

int16_t ms_acq_mon_lock_q(PyxUserInfo*, uint8_t* lock) {
  underAcqLock([&] { *lock = sharedRecord().monitorLock ? 1 : 0; });
  return hap_OK;
}

// ---- sources ----------------------------------------------------------------------------------

int16_t ms_acq_mon_src_clr(PyxUserInfo* list) {
  editGroup(list, [](AcqMonParams& g, const AcqSubsysParms& shared) {
    if (shared.monitorLock || (g.sourceCount == 0 && g.subsetCount == 0)) return false;
    g.sourceCount = 0;
    g.subsetCount = 0;
    return true;
  });
  return hap_OK;
}

int16_t ms_acq_mon_src_op(PyxUserInfo* list, const char* word) {
  const int32_t code = codeOf(kCombineWords, word);
  if (code < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown source combination type '%s'.",
               word != nullptr ? word : "");
  editGroup(list, [&](AcqMonParams& g, const AcqSubsysParms& shared) {
    if (g.subsetCount >= ACQ_MON_MAX_SUBSETS)
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Attempt to define > %d acquisition monitor source subsets.", ACQ_MON_MAX_SUBSETS);
    if (shared.monitorLock) return false;
    g.subsetCombine[g.subsetCount++] = static_cast<uint16_t>(code);
    return true;
  });
  return hap_OK;
}

int16_t ms_acq_mon_src_op_q(PyxUserInfo* list, const char** reply) {
  const uint16_t group = sessionRecord(list).monEditGroup;
  uint16_t last = 0;
  underAcqLock([&] {
    const AcqMonParams& g = sharedRecord().groups[group < ACQ_MON_GROUPS ? group : 0];
    if (g.subsetCount > 0 && g.subsetCount <= ACQ_MON_MAX_SUBSETS)
      last = g.subsetCombine[g.subsetCount - 1];
  });
  *reply = last == ACQ_MON_OR ? "OR" : last == ACQ_MON_AND ? "AND" : "";
  return hap_OK;
}

int16_t ms_acq_mon_src_def(PyxUserInfo* list, const char* source, ScpiFop* fop) {
  editGroup(list, [&](AcqMonParams& g, const AcqSubsysParms& shared) {
    // Every check comes before anything is stored: a source refused at its last mass leaves
    // the group as it was.
    if (!shared.monitorLock && g.sourceCount >= ACQ_MON_MAX_SOURCES)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to specify > %d acquisition monitor sources.",
                 ACQ_MON_MAX_SOURCES);
    AcqMonSource s = readSource(source, fop);
    if (shared.monitorLock) return false;
    s.subset = g.subsetCount > 0 ? static_cast<uint16_t>(g.subsetCount - 1) : 0;
    g.sources[g.sourceCount++] = s;
    return true;
  });
  return hap_OK;
}

int16_t ms_acq_mon_src_def_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}

// ---- destinations -----------------------------------------------------------------------------

int16_t ms_acq_mon_dest_clr(PyxUserInfo* list) {
  editGroup(list, [](AcqMonParams& g, const AcqSubsysParms& shared) {
    if (shared.monitorLock || g.destinationCount == 0) return false;
    g.destinationCount = 0;
    return true;
  });
  return hap_OK;
}

int16_t ms_acq_mon_dest_def(PyxUserInfo* list, const char* output, uint32_t kind1, float value1,
                            uint32_t kind2, float value2, uint32_t kind3, float value3) {
  editGroup(list, [&](AcqMonParams& g, const AcqSubsysParms& shared) {
    if (!shared.monitorLock && g.destinationCount >= ACQ_MON_MAX_DESTINATIONS)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to specify > %d acquisition monitor destinations.",
                 ACQ_MON_MAX_DESTINATIONS);
    const DestWord* dest = nullptr;
    for (const DestWord& d : kDestWords)
      if (output != nullptr && strcasecmp(output, d.word) == 0) dest = &d;
    if (dest == nullptr)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor destination '%s'.",
                 output != nullptr ? output : "");
    if (shared.monitorLock) return false;
    AcqMonDestination d{};
    d.output = dest->output;
    d.activeHigh = parmOnValueGet(dest->enablingParm) != 0.0 ? 1 : 0;
    // The three numbers are stored as value3, value1 (the output's delay), value2.
    d.delay = kind1 == SCPI_VK_NUMBER ? value1 : 0.0f;
    d.value2 = kind2 == SCPI_VK_NUMBER ? value2 : 0.0f;
    d.value3 = kind3 == SCPI_VK_NUMBER ? value3 : 0.0f;
    g.destinations[g.destinationCount++] = d;
    return true;
  });
  return hap_OK;
}

int16_t ms_acq_mon_dest_def_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}

// ---- the engine's switches and the single monitor list ---------------------------------------

int16_t ms_acq_mon_trig(PyxUserInfo*, int32_t monitor, uint8_t force) {
  CheckIntRange(monitor, 0, 0, "monitor number");
  ThrowOnStatus(AEForceAcqMonActive(force ? 1 : 0));
  return hap_OK;
}

int16_t ms_acq_mon_trig_q(PyxUserInfo*, const char** reply) {
  *reply = "";
  return hap_OK;
}

int16_t ms_acq_mon_slope(PyxUserInfo*, const char* word) {
  const char* text = word != nullptr ? word : "";
  if (strcasecmp(text, "ON") == 0 || std::strcmp(text, "1") == 0) {
    ThrowOnStatus(acqMonSlopeEnable());
  } else if (strcasecmp(text, "OFF") == 0 || std::strcmp(text, "0") == 0) {
    ThrowOnStatus(acqMonSlopeDisable());
  } else {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown slope mode (OFF or ON expected):  '%s'.", text);
  }
  return hap_OK;
}

int16_t ms_acq_mon_list_num(PyxUserInfo*, int32_t monitor) {
  CheckIntRange(monitor, 1, 1, "monitor number");
  return hap_OK;
}

int16_t ms_acq_mon_list_num_q(PyxUserInfo*, int32_t* count) {
  *count = 1;
  return hap_OK;
}

int16_t ms_acq_mon_list_edt(PyxUserInfo*, int32_t monitor) {
  CheckIntRange(monitor, 0, 0, "monitor number");
  return hap_OK;
}

int16_t ms_acq_mon_list_edt_q(PyxUserInfo*, int32_t* monitor) {
  *monitor = 0;
  return hap_OK;
}
