// The MSC:PARM commands: the session's selected parameter and its values (NAME, ACT, ACTD, PROG),
// named parameters' on, next and status values (SET, NEXT, STAT), the pending list (CLR), the
// power-on presets in the flash store (PSET) and pulses of hardware parameters (PULS). Values
// are the calling task's edit signal's; a value given as a word is one of the command's special
// words or a name from the parameter's value table.
#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/config_settings.h"
#include "firmware/commands/msc_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

constexpr int PSET_PAIRS = 10;
constexpr int PSET_NAMES = 10;
constexpr size_t VALUE_TEXT = 80;
constexpr size_t STATUS_TEXT = 81;  // 80 characters and the NUL
constexpr float PULSE_MAX_SECONDS = 0.5f;
// What ACTD? and the monitor answer while a parameter is being ramped.
constexpr const char* RAMPED_VALUE = "-1.1e38";

MscUserInfo* mscSession(PyxUserInfo* list) {
  auto* record = static_cast<MscUserInfo*>(pyxLookupUserInfo(list, pyxUserInfoId("MSC"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return record;
}

Parm* selectedParm(PyxUserInfo* list) {
  Parm* parm = mscSession(list)->currentParm;
  if (parm == nullptr) errorRaise(ERR_SYSTEM, "No parameter is selected.");
  return parm;
}

Parm* knownParm(const char* name) {
  Parm* parm = name != nullptr ? parmMnemonicPtr(name) : nullptr;
  if (parm == nullptr)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized parameter name: \"%s\"", name ? name : "");
  return parm;
}

// A named query's parameter: an unknown name is reported and the table's first one answers.
Parm* queriedParm(const char* name) {
  Parm* parm = name != nullptr ? parmMnemonicPtr(name) : nullptr;
  if (parm != nullptr) return parm;
  postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized parameter name: \"%s\"", name ? name : "");
  if (msConfig.nParms == 0 || msConfig.parms == nullptr) errorRaise(ERR_SYSTEM, "No parameters.");
  return msConfig.parms;
}

// The value in the parameter's own format.
void formatValue(const Parm* parm, double value, char* text, size_t size) {
  std::snprintf(text, size, parm->format != nullptr ? parm->format : "%lg", value);
}

PBufRecord* response(PyxUserInfo* list) {
  PBufRecord* record = PyxPBuf(list);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  return record;
}

int16_t answerValue(PyxUserInfo* list, const Parm* parm, double value, const char** reply) {
  char text[VALUE_TEXT];
  formatValue(parm, value, text, sizeof text);
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%s", text);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}


double flashValue(const Parm* parm) {
  double value = 0.0;
  // An entry the store does not have is reported by the store; the command ends.
  ThrowOnStatus(getFlashValue(parm->mnemonic, sizeof value, &value));
  return value;
}

// A special word of a command and the value it stands for.
enum class Special { None, Same, Pset, Set };

struct SpecialWord {
  const char* word;   // as the host writes it (compared exactly)
  const char* named;  // the value-table name a number may carry
  Special what;
};

// How one command turns its value argument into a number.
struct Resolution {
  const SpecialWord* specials;
  size_t specialCount;
  bool rangeCheck;
};

double specialValue(Special what, uint16_t signal, Parm* parm) {
  switch (what) {
    case Special::Pset: return flashValue(parm);
    case Special::Same:
    case Special::Set: return parmOnValueSS(signal, parm);
    case Special::None: break;
  }
  return 0.0;
}

// Value resolution: a special word, else a name of the parameter's value table (any case), else
// the number; then the range check; then a number the value table names as a special word
// stands for that word's value.
double resolveValue(uint16_t signal, Parm* parm, uint32_t kind, double number, const char* word,
                    const Resolution& rule) {
  double value = number;
  bool isNumber = true;
  if (kind == SCPI_VK_CHAR) {
    isNumber = false;
    const char* text = word != nullptr ? word : "";
    const SpecialWord* special = nullptr;
    for (size_t i = 0; i < rule.specialCount; ++i) {
      if (std::strcmp(text, rule.specials[i].word) == 0) special = &rule.specials[i];
    }
    if (special != nullptr) {
      value = specialValue(special->what, signal, parm);
    } else {
      const int16_t index = parmValueMnemonicIndex(parm, text);
      if (index < 0) {
        errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized %s parameter value: \"%s\"", parm->mnemonic,
                   text);
      }
      value = parmValueMnemonicValue(parm, static_cast<uint16_t>(index));
    }
  }
  if (rule.rangeCheck)
    parmRangeCheckWQSS(nullptr, signal, parm, value, RangeRefusal::RaiseNamingLimits);
  if (isNumber) {
    const char* named = parmValueMnemonic(parm, value);
    for (size_t i = 0; i < rule.specialCount; ++i) {
      if (std::strcmp(named, rule.specials[i].named) == 0) {
        return specialValue(rule.specials[i].what, signal, parm);
      }
    }
  }
  return value;
}

const SpecialWord kSame[] = {{"SAME", "same", Special::Same}};
const SpecialWord kSetSpecials[] = {{"PSET", "pset", Special::Pset},
                                    {"SAME", "same", Special::Same}};
const SpecialWord kPsetSpecials[] = {{"SET", "set", Special::Set}};

const Resolution kActRule = {nullptr, 0, true};
const Resolution kProgRule = {kSame, 1, true};
const Resolution kSetRule = {kSetSpecials, 2, true};
const Resolution kNextRule = {kSame, 1, false};
const Resolution kPsetRule = {kPsetSpecials, 1, true};
const Resolution kPulsRule = {nullptr, 0, true};

}  // namespace

// ---- the selected parameter --------------------------------------------------------------------

int16_t ms_msc_parm_name(PyxUserInfo* list, const char* name) {
  MscUserInfo* session = mscSession(list);
  session->currentParm = knownParm(name);
  return hap_OK;
}

int16_t ms_msc_parm_name_q(PyxUserInfo* list, const char** reply) {
  const Parm* parm = selectedParm(list);
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%s", parm->mnemonic);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_msc_parm_act(PyxUserInfo* list, uint32_t kind, double number, const char* word) {
  Parm* parm = selectedParm(list);
  const uint16_t signal = CurrentEditSignal();
  const double value = kind == SCPI_VK_DEFAULT
                           ? parmOnValueSS(signal, parm)
                           : resolveValue(signal, parm, kind, number, word, kActRule);
  // A forced change of the calibrant delivery (the row says so) notes the level again for ready
  // subset 16, as a level switch would, before the value goes out.
  if (parm->actNotesLevel) noteNewAcqLevel(getRdyLevel(), 16);
  ThrowOnStatus(parmOnValueSetSS(signal, parm, value, 1));
  return hap_OK;
}

int16_t ms_msc_parm_act_q(PyxUserInfo* list, const char** reply) {
  Parm* parm = selectedParm(list);
  return answerValue(list, parm, parmActValueSS(CurrentEditSignal(), parm), reply);
}

int16_t ms_msc_parm_actd_q(PyxUserInfo* list, const char** reply) {
  Parm* parm = selectedParm(list);
  const uint16_t signal = CurrentEditSignal();
  if (lensBeingRamped(signal, parm)) {
    *reply = RAMPED_VALUE;
    return hap_OK;
  }
  return answerValue(list, parm, parmActValueSS(signal, parm), reply);
}

int16_t ms_msc_parm_prog_set(PyxUserInfo* list, uint32_t kind, double number, const char* word) {
  Parm* parm = selectedParm(list);
  const uint16_t signal = CurrentEditSignal();
  const double value = resolveValue(signal, parm, kind, number, word, kProgRule);
  ThrowOnStatus(parmOnValueSetSS(signal, parm, value, 0));
  return hap_OK;
}

int16_t ms_msc_parm_prog_set_q(PyxUserInfo* list, const char** reply) {
  Parm* parm = selectedParm(list);
  return answerValue(list, parm, parmOnValueSS(CurrentEditSignal(), parm), reply);
}

int16_t ms_msc_parm_prog_ignore(PyxUserInfo* list, uint8_t ignore) {
  parmIgnoreSet(selectedParm(list), ignore != 0 ? 1 : 0);
  return hap_OK;
}

int16_t ms_msc_parm_prog_ignore_q(PyxUserInfo* list, uint8_t* reply) {
  *reply = parmIgnore(selectedParm(list));
  return hap_OK;
}

int16_t ms_msc_parm_prog_track(PyxUserInfo* list, uint8_t announce) {
  parmAnnounceSet(selectedParm(list), announce != 0 ? 1 : 0);
  return hap_OK;
}

int16_t ms_msc_parm_prog_track_q(PyxUserInfo* list, uint8_t* reply) {
  *reply = parmAnnounce(selectedParm(list));
  return hap_OK;
}

// ---- named parameters --------------------------------------------------------------------------

int16_t ms_msc_parm_set(PyxUserInfo*, const char* name, uint32_t kind, double number,
                        const char* word) {
  Parm* parm = knownParm(name);
  const uint16_t signal = CurrentEditSignal();
  const double value = resolveValue(signal, parm, kind, number, word, kSetRule);
  ThrowOnStatus(parmOnValueSetSS(signal, parm, value, 0));
  return hap_OK;
}

int16_t ms_msc_parm_set_q(PyxUserInfo* list, const char* name, const char** reply) {
  Parm* parm = queriedParm(name);
  return answerValue(list, parm, parmOnValueSS(CurrentEditSignal(), parm), reply);
}

int16_t ms_msc_parm_next(PyxUserInfo*, const char* name, uint32_t kind, double number,
                         const char* word) {
  Parm* parm = knownParm(name);
  const uint16_t signal = CurrentEditSignal();
  const double value = resolveValue(signal, parm, kind, number, word, kNextRule);
  ThrowOnStatus(parmNextValueSetSS(signal, parm, value));
  return hap_OK;
}

int16_t ms_msc_parm_next_q(PyxUserInfo* list, const char* name, const char** reply) {
  Parm* parm = queriedParm(name);
  return answerValue(list, parm, parmNextValueSS(CurrentEditSignal(), parm), reply);
}

int16_t ms_msc_parm_stat_q(PyxUserInfo* list, const char* name, const char** reply) {
  Parm* parm = queriedParm(name);
  const uint16_t signal = CurrentEditSignal();
  double status = 0.0;
  double seconds = 0.0;
  char text[STATUS_TEXT] = {};
  ThrowOnStatus(parmGetStatus(signal, parm, &status, sizeof text, text, &seconds));
  text[sizeof text - 1] = '\0';
  char on[VALUE_TEXT];
  char now[VALUE_TEXT];
  formatValue(parm, parmOnValueSS(signal, parm), on, sizeof on);
  formatValue(parm, status, now, sizeof now);
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%s,%s,\"%s\",%.0lf", on, now, text, seconds);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_msc_parm_clr(PyxUserInfo*) {
  ThrowOnStatus(parmClearParmList(CurrentEditSignal()));
  return hap_OK;
}

// ---- presets in the flash store ----------------------------------------------------------------

int16_t ms_msc_parm_pset(PyxUserInfo*, ScpiFop* fop) {
  struct Preset {
    Parm* parm;
    double value;
  };
  const uint16_t signal = CurrentEditSignal();
  std::vector<Preset> presets;
  // Every name and value is checked before anything is written.
  for (int pair = 0; pair < PSET_PAIRS; ++pair) {
    const ScpiValue* name = cmdParm(fop, 2 * pair);
    const ScpiValue* value = cmdParm(fop, 2 * pair + 1);
    if (name->kind == SCPI_VK_DEFAULT) continue;
    if (name->kind == SCPI_VK_NUMBER) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Parameter name expected as parameter #%d.", 2 * pair + 1);
    }
    if (name->kind != SCPI_VK_CHAR) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unexpected parm type: %d", static_cast<int>(name->kind));
    }
    const uint32_t kind = value->kind;
    if (kind != SCPI_VK_DEFAULT && kind != SCPI_VK_NUMBER && kind != SCPI_VK_CHAR) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unexpected parm type: %d", static_cast<int>(kind));
    }
    Parm* parm = knownParm(cmdText(name));
    const double resolved =
        kind == SCPI_VK_DEFAULT
            ? parmOnValueSS(signal, parm)
            : resolveValue(signal, parm, kind, cmdFloat64(value), cmdText(value), kPsetRule);
    presets.push_back({parm, resolved});
  }
  for (const Preset& p : presets) {
    if (!flashValueExists(p.parm->mnemonic)) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Parameter '%s' is not kept in non-volatile memory.",
                 p.parm->mnemonic);
    }
  }
  for (const Preset& p : presets) {
    traceMsg("ms_msc_parm_pset: Updating flash '%s' to %lg.", p.parm->mnemonic, p.value);
    ThrowOnStatus(updateFlashValue(p.parm->mnemonic, sizeof p.value, &p.value));
  }
  ThrowOnStatus(reburnFlashMemory());
  return hap_OK;
}

int16_t ms_msc_parm_pset_q(PyxUserInfo* list, ScpiFop* fop, const char** reply) {
  std::vector<Parm*> parms;
  for (int i = 0; i < PSET_NAMES; ++i) {
    const ScpiValue* name = cmdParm(fop, i);
    if (name->kind == SCPI_VK_DEFAULT) continue;
    parms.push_back(knownParm(cmdText(name)));
  }
  std::vector<double> values;
  for (Parm* parm : parms) values.push_back(flashValue(parm));
  PBufRecord* record = response(list);
  for (size_t i = 0; i < parms.size(); ++i) {
    char text[VALUE_TEXT];
    formatValue(parms[i], values[i], text, sizeof text);
    PyxPBufSprintf(record, "%s,", text);
  }
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

// ---- pulses ------------------------------------------------------------------------------------

int16_t ms_msc_parm_puls(PyxUserInfo*, const char* name, uint32_t kind, double number,
                         const char* word, float duration) {
  Parm* parm = knownParm(name);
  const uint16_t signal = CurrentEditSignal();
  // The pulse is sent in single precision, a value-table word's value too.
  const float single = static_cast<float>(number);
  const double value = resolveValue(signal, parm, kind, static_cast<double>(single), word,
                                    kPulsRule);
  const double sent = static_cast<double>(static_cast<float>(value));
  if (!(duration >= 0.0f && duration <= PULSE_MAX_SECONDS)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Pulse duration out of range [0.0,0.5].");
  }
  const auto usec = static_cast<uint32_t>(static_cast<double>(duration) * 1000000.0);
  ThrowOnStatus(hardParmPulseValue(signal, parm, sent, usec));
  return hap_OK;
}
