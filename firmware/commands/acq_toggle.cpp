// The ACQ root's acquire toggles: the ACQ:TOGL commands that define up to ten parameters (or the
// mass axis itself) switched between two to four levels while one acquisition runs, the engine's
// toggle opcode sets rebuilt from them (one set per level), and the first levels and on values
// that a start and a teardown of the acquisition apply (acq_control.cpp calls these).
//
// Context: a session's parser task. The definitions live in AcqControl, shared by all sessions
// and changed without a lock; every check of a definition comes before anything is stored.
#include <strings.h>

#include <cmath>
#include <cstdio>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/acq_root.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/config_settings.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"

namespace {

constexpr uint16_t TOGGLES = AcqControlRec::TOGGLES;
constexpr uint16_t LEVELS = AcqControlRec::TOGGLE_LEVELS;
constexpr const char* MASS_NAME = "MASS";
constexpr const char* MASS_FORMAT = "%.2lf";
constexpr uint32_t MASS_DAC_HIGH = 0xA4;  // the mass DAC's high byte, latched
constexpr uint32_t MASS_DAC_LOW = 0x24;   // the whole DAC value: the axis moves
constexpr size_t VALUE_TEXT = 80;

// One definition as the command gives it, checked whole before it is stored.
struct Definition {
  Parm* parm = nullptr;  // null: the mass toggle
  uint16_t slot = 0;
  bool newSlot = false;
  uint16_t levels = 0;
  double value[LEVELS] = {};
  uint32_t wait[LEVELS] = {};
};

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// A calibration value as the recipes take it: the on value truncated, kept within 32 bits on the
// way (a conversion out of range would be undefined), then cut to 16.
int16_t calibrationI16(const char* name) {
  double t = std::trunc(parmOnValueGet(name));
  if (!(t >= -2147483648.0)) t = -2147483648.0;
  if (t > 2147483647.0) t = 2147483647.0;
  return static_cast<int16_t>(static_cast<int32_t>(t));
}

bool isMassName(const char* name) { return name != nullptr && strcasecmp(name, MASS_NAME) == 0; }

// Step 1 and 2: the parameter (null for the mass toggle) and its slot. A parameter toggled
// already keeps the last slot that holds it; the mass toggle always takes a new one.
void findSlot(const char* name, Definition* d) {
  if (!isMassName(name)) {
    Parm* parm = name != nullptr ? parmMnemonicPtr(name) : nullptr;
    if (parm == nullptr)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized parameter name: \"%s\"", orEmpty(name));
    if (!unaliasedParm(parm)->acqToggle)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Parameter %s can not be toggled.", parm->mnemonic);
    d->parm = parm;
    for (uint16_t i = AcqControl.toggleCount; i-- > 0;) {
      if (AcqControl.toggleParm[i] == parm) {
        d->slot = i;
        return;
      }
    }
  }
  if (AcqControl.toggleCount >= TOGGLES)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to define more than %d acquire toggle parameters.",
               TOGGLES);
  d->slot = AcqControl.toggleCount;
  d->newSlot = true;
}

// Step 3's last check: every toggle has the same number of levels until ACQ:TOGL:CLR.
void checkLevelCount(uint16_t levels) {
  if (AcqControl.toggleCount > 0 && levels != AcqControl.levelCount) {
    errorRaise(ERR_DATA_OUT_OF_RANGE,
               "Attempt to define %d-level acquire parameter when %d-level already set.", levels,
               AcqControl.levelCount);
  }
}


// Step 4 for one level's value: a word names a value of the parameter's table; a number must be
// valid for the signal. The mass toggle takes numbers as they are and no word.
double levelValue(uint16_t signal, const char* name, const Definition& d, const ScpiValue* v) {
  if (v->kind == SCPI_VK_CHAR) {
    const char* word = orEmpty(cmdText(v));
    const int16_t index = d.parm != nullptr ? parmValueMnemonicIndex(d.parm, word) : -1;
    if (index < 0) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized %s parameter value: \"%s\"",
                 d.parm != nullptr ? d.parm->mnemonic : orEmpty(name), word);
    }
    // The word stands for the value its row names (a table need not list its values in order).
    return parmValueMnemonicValue(d.parm, static_cast<uint16_t>(index));
  }
  const double number = cmdFloat64(v);
  if (d.parm != nullptr)
    parmRangeCheckWQSS(nullptr, signal, d.parm, number, RangeRefusal::RaiseNamingLimits);
  return number;
}

// A wait as the opcode sets keep it: whole units, at most what 32 bits hold.
uint32_t levelWait(const char* name, const ScpiValue* v) {
  if (v->kind != SCPI_VK_NUMBER)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Parameter %s toggle wait must be a number.", name);
  const double wait = cmdFloat64(v);
  if (wait < 0.0) errorRaise(ERR_DATA_OUT_OF_RANGE, "Parameter %s toggle wait must be > 0.", name);
  if (!(wait < 4294967295.0)) return 4294967295u;
  return static_cast<uint32_t>(wait);
}

// Steps 5 and 6: the definition stored, then the engine's opcode sets rebuilt from all of them.
void store(uint16_t signal, const Definition& d) {
  AcqControl.toggleParm[d.slot] = d.parm;
  for (uint16_t s = 0; s < LEVELS; ++s) {
    const bool given = s < d.levels;
    AcqControl.ToggleVal[d.slot][s] =
        !given ? 0.0 : d.parm != nullptr ? actualParmValue(signal, d.parm, d.value[s]) : d.value[s];
    AcqControl.toggleWait[d.slot][s] = given ? d.wait[s] : 0;
  }
  if (d.newSlot) ++AcqControl.toggleCount;
  AcqControl.levelCount = d.levels;
  ThrowOnStatus(updateToggleParms());
}

// The name a message gives a toggle: the parameter's mnemonic, or the word as the command gave it.
const char* toggleName(const char* name, const Definition& d) {
  return d.parm != nullptr ? d.parm->mnemonic : orEmpty(name);
}

PBufRecord* response(PyxUserInfo* list) {
  PBufRecord* record = PyxPBuf(list);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  return record;
}

// Every toggle in slot order: its name, then each level's value (and wait).
int16_t answerToggles(PyxUserInfo* list, bool withWaits, const char** reply) {
  PBufRecord* record = response(list);
  for (uint16_t i = 0; i < AcqControl.toggleCount; ++i) {
    const Parm* parm = AcqControl.toggleParm[i];
    PyxPBufSprintf(record, "%s,", parm != nullptr ? parm->mnemonic : "mass");
    const char* format =
        parm == nullptr ? MASS_FORMAT : parm->format != nullptr ? parm->format : "%lg";
    for (uint16_t s = 0; s < AcqControl.levelCount && s < LEVELS; ++s) {
      char text[VALUE_TEXT];
      std::snprintf(text, sizeof text, format, AcqControl.ToggleVal[i][s]);
      PyxPBufSprintf(record, "%s,", text);
      if (withWaits) PyxPBufSprintf(record, "%ld,", static_cast<long>(AcqControl.toggleWait[i][s]));
    }
  }
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

}  // namespace

// ---- the engine's opcode sets -----------------------------------------------------------------

int32_t updateToggleParms() {
  int32_t status = AEClearERSOPCList();
  if (status != 0) return status;
  const uint16_t signal = AcqCurrentEditSignal();
  for (uint16_t s = 0; s < AcqControl.levelCount && s < LEVELS; ++s) {
    OPCList list;
    opcListInit(&list);
    for (uint16_t i = 0; i < AcqControl.toggleCount; ++i) {
      Parm* parm = AcqControl.toggleParm[i];
      const double value = AcqControl.ToggleVal[i][s];
      const uint32_t wait = AcqControl.toggleWait[i][s];
      if (parm == nullptr) {
        const uint16_t dac =
            amuToDac(static_cast<float>(value), calibrationI16("masgs"), calibrationI16("masos"));
        const OPCWord high{MASS_DAC_HIGH, 0};
        const OPCWord low{MASS_DAC_LOW, 0};
        opcListAppendOPC(&list, &high, static_cast<uint32_t>(dac >> 8), 0, 0, 0);
        opcListAppendOPC(&list, &low, dac, wait, 0, 0);
        continue;
      }
      Parm* base = unaliasedParm(parm);
      // Only opcodes of the MS electronics go into a set; any other parameter adds nothing.
      if (base->type != PARM_HARD || base->hard.bus != BUS_MSE) continue;
      hardParmMSEAppendOPCs(&list, signal, base, unaliasedParmValue(parm, value), 1);
      if (wait != 0 && list.count > 0) list.waitUsec[list.count - 1] = wait;
    }
    status = AEAppendERSOPCSet(&list);
    if (status != 0) return status;
  }
  return AEUpdateERSOPCList();
}

void AcqToggleFirstLevels() {
  for (uint16_t i = 0; i < AcqControl.toggleCount; ++i) {
    Parm* parm = AcqControl.toggleParm[i];
    if (parm != nullptr) parmActValueSetSS(0, parm, AcqControl.ToggleVal[i][0], 1, 1);
  }
}

void AcqToggleOnValues() {
  for (uint16_t i = 0; i < AcqControl.toggleCount; ++i) {
    Parm* parm = AcqControl.toggleParm[i];
    if (parm != nullptr) parmActValueSetSS(0, parm, parmOnValueSS(0, parm), 0, 1);
  }
}

// ---- the commands -----------------------------------------------------------------------------

int16_t ms_acq_togl_clr(PyxUserInfo*) {
  AcqControl.toggleCount = 0;
  ThrowOnStatus(AEClearERSOPCList());
  return hap_OK;
}

int16_t ms_acq_togl_parm_nowt(PyxUserInfo*, const char* name, ScpiFop* fop) {
  const uint16_t signal = AcqCurrentEditSignal();
  Definition d;
  findSlot(name, &d);
  while (d.levels < LEVELS && cmdParm(fop, 1 + d.levels)->kind != SCPI_VK_DEFAULT) ++d.levels;
  if (d.levels < 2)
    errorRaise(ERR_DATA_OUT_OF_RANGE,
               "Attempt to define acquire parameter toggle without at least 2 values.");
  checkLevelCount(d.levels);
  for (uint16_t s = 0; s < d.levels; ++s) d.value[s] = levelValue(signal, name, d, cmdParm(fop, 1 + s));
  store(signal, d);
  return hap_OK;
}

int16_t ms_acq_togl_parm_wait(PyxUserInfo*, const char* name, ScpiFop* fop) {
  const uint16_t signal = AcqCurrentEditSignal();
  Definition d;
  findSlot(name, &d);
  uint16_t given = 0;
  while (given < 2 * LEVELS && cmdParm(fop, 1 + given)->kind != SCPI_VK_DEFAULT) ++given;
  if (given < 4)
    errorRaise(ERR_DATA_OUT_OF_RANGE,
               "Attempt to define acq parm toggle without at least 2 val/wait pairs.");
  if (given % 2 != 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE,
               "Attempt to define acq parm toggle without a wait for every val.");
  d.levels = given / 2;
  checkLevelCount(d.levels);
  for (uint16_t s = 0; s < d.levels; ++s) {
    d.value[s] = levelValue(signal, name, d, cmdParm(fop, 1 + 2 * s));
    d.wait[s] = levelWait(toggleName(name, d), cmdParm(fop, 2 + 2 * s));
  }
  store(signal, d);
  return hap_OK;
}

int16_t ms_acq_togl_parm_nowt_q(PyxUserInfo* list, const char** reply) {
  return answerToggles(list, false, reply);
}

int16_t ms_acq_togl_parm_wait_q(PyxUserInfo* list, const char** reply) {
  return answerToggles(list, true, reply);
}
