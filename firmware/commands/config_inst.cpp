// CONFIG instrument, option, hardware-parameter and flash settings: the three control time-outs
// (INST:MATO, MSTO, ESTO), the mass axis's settling delay (INST:MADLY), the product name
// (INST:MODL), options and the ion source (OPTS:DESC, SRC:ES), which rebuild the model's tables,
// a hardware parameter's DAC and sign settings (PARM:DAC, PARM:SIGN), the flash parameter store
// (FLASH:CLR, FLASH:NBRN, ZONE:PERM) and the three settings kept for old hosts that do nothing
// (FREQ, STEP, MASS:EXT).
#include <cstdio>
#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/config_settings.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_init.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/zq_heron.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"

namespace {

constexpr double USEC_PER_SECOND = 1000000.0;

const char* const DAC_TYPE_NAMES[] = {"UWORD",      "ULONG",       "SWORD_2SCOMP", "SWORD_SIGN",
                                      "SWORD_OFFS", "SWORD_NOFFS", "UWORD_TCDP2B"};
constexpr uint16_t DAC_TYPE_COUNT = sizeof DAC_TYPE_NAMES / sizeof DAC_TYPE_NAMES[0];
static_assert(DAC_TYPE_COUNT == DAC_UWORD_TCDP2B + 1);

const char* const SIGN_LINK_NAMES[] = {"INDEPENDENT", "SAME", "OPPOSITE"};
constexpr uint16_t SIGN_LINK_COUNT = sizeof SIGN_LINK_NAMES / sizeof SIGN_LINK_NAMES[0];
static_assert(SIGN_LINK_COUNT == SIGN_OPP + 1);

// The Quill's stored zone parameters, each kept in the flash entry of its own name.
const char* const QUILL_ZONE_PARMS[] = {"tcsto", "tcspc", "tcsic", "tcsdc", "tcqto", "tcqpc",
                                        "tcqic", "tcqdc", "tcpcsv", "tcdcsv", "tcdsv"};

// The index of the word in the table, compared exactly; -1 when it is none of them.
int lookup(const char* word, const char* const table[], uint16_t count) {
  if (word == nullptr) return -1;
  for (uint16_t i = 0; i < count; ++i) {
    if (std::strcmp(word, table[i]) == 0) return i;
  }
  return -1;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The text built in the session's response buffer, closed for the reply.
const char* closeReply(PyxUserInfo* list, const char* text) {
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  PyxPBufSprintf(response, "%s", text);
  return PyxPBufClosedResponse(response);
}

// A parameter named by the host that must be a HARD parameter.
Parm* hardParm(const char* name) {
  Parm* parm = parmMnemonicPtr(name);
  if (parm == nullptr)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized parameter name: \"%s\"", orEmpty(name));
  if (parm->type != PARM_HARD) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Parameter '%s' is not a hard parameter.", parm->mnemonic);
  }
  return parm;
}

// ... and one on the MS electronics.
Parm* hardMseParm(const char* name) {
  Parm* parm = hardParm(name);
  if (parm->hard.bus != BUS_MSE) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Parameter '%s' is not a hard MSE parameter.",
               parm->mnemonic);
  }
  return parm;
}

// A control time-out of the calling task's edit signal.
void setTimeout(const char* name, float value) {
  Parm* parm = parmGetPtr(name);
  const uint16_t signal = CurrentEditSignal();
  parmRangeCheckWQSS(nullptr, signal, parm, value, RangeRefusal::RaiseNamingLimits);
  configEndOnFailure(parmOnValueSetSS(signal, parm, value, 1));
}

const char* timeoutText(PyxUserInfo* list, const char* name) {
  char text[64];
  const float value = static_cast<float>(parmOnValueSS(CurrentEditSignal(), parmGetPtr(name)));
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return closeReply(list, text);
}

// The mass axis's settling: the fixed part and the part per AMU, µs.
void massDelays(Parm* mass, uint32_t* offset, uint32_t* gain) {
  *offset = parmDelay(0, mass, 0.0);
  const uint32_t total = parmDelay(0, mass, 1.0);
  *gain = total > *offset ? total - *offset : 0;
}

}  // namespace

const char* configDacTypeName(uint16_t type) {
  return type < DAC_TYPE_COUNT ? DAC_TYPE_NAMES[type] : "<unknown>";
}

const char* configSignLinkName(uint16_t kind) {
  return kind < SIGN_LINK_COUNT ? SIGN_LINK_NAMES[kind] : "<unknown>";
}

// ---- time-outs, mass-axis delay, model name ----------------------------------------------------

int16_t ms_config_inst_mato(PyxUserInfo*, float value) {
  setTimeout("mato", value);
  return hap_OK;
}
int16_t ms_config_inst_mato_q(PyxUserInfo* list, const char** reply) {
  *reply = timeoutText(list, "mato");
  return hap_OK;
}
int16_t ms_config_inst_msto(PyxUserInfo*, float value) {
  setTimeout("msto", value);
  return hap_OK;
}
int16_t ms_config_inst_msto_q(PyxUserInfo* list, const char** reply) {
  *reply = timeoutText(list, "msto");
  return hap_OK;
}
int16_t ms_config_inst_esto(PyxUserInfo*, float value) {
  setTimeout("esto", value);
  return hap_OK;
}
int16_t ms_config_inst_esto_q(PyxUserInfo* list, const char** reply) {
  *reply = timeoutText(list, "esto");
  return hap_OK;
}

int16_t ms_config_inst_madly(PyxUserInfo*, uint32_t offsetKind, int32_t offset,
                             uint32_t gainKind, int32_t gain) {
  Parm* mass = parmGetPtr("mass");
  const bool offsetGiven = offsetKind != SCPI_VK_DEFAULT;
  const bool gainGiven = gainKind != SCPI_VK_DEFAULT;
  if (offsetGiven && offset < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Mass axis delay offset value must be positive.");
  if (gainGiven && gain < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Mass axis delay gain value must be positive.");
  uint32_t currentOffset = 0, currentGain = 0;
  massDelays(mass, &currentOffset, &currentGain);
  const double o = offsetGiven ? offset : currentOffset;
  const double g = gainGiven ? gain : currentGain;
  configEndOnFailure(parmDelaySet(mass, o / USEC_PER_SECOND, g / USEC_PER_SECOND));
  return hap_OK;
}

int16_t ms_config_inst_madly_q(PyxUserInfo*, int32_t* offset, int32_t* gain) {
  uint32_t o = 0, g = 0;
  massDelays(parmGetPtr("mass"), &o, &g);
  *offset = static_cast<int32_t>(o);
  *gain = static_cast<int32_t>(g);
  return hap_OK;
}

int16_t ms_config_inst_modl(PyxUserInfo*, const char*) { return hap_OK; }

int16_t ms_config_inst_modl_q(PyxUserInfo*, const char** reply) {
  *reply = ProductName;
  return hap_OK;
}

// ---- options and the ion source ----------------------------------------------------------------

int16_t ms_config_opts_desc(PyxUserInfo*, int32_t number, const char* word) {
  CheckIntRange(number, 1, msConfig.nOptions, "option number");
  resetMsConfigurationPrep();
  const uint16_t option = static_cast<uint16_t>(number - 1);
  const int16_t value = optionValueMnemonicIndex(option, word);
  if (value < 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown %s option: '%s'.", msConfig.options[option].name,
               orEmpty(word));
  }
  if (static_cast<uint16_t>(value) == msConfig.options[option].value) return hap_OK;
  msConfig.options[option].value = static_cast<uint16_t>(value);
  resetMsConfiguration();
  return hap_OK;
}

int16_t ms_config_src_es(PyxUserInfo*, uint8_t electrospray) {
  resetMsConfigurationPrep();
  sourceIsAPCI = electrospray ? 0 : 1;
  resetMsConfiguration();
  return hap_OK;
}

int16_t ms_config_src_es_q(PyxUserInfo*, uint8_t* reply) {
  *reply = sourceIsAPCI ? 0 : 1;
  return hap_OK;
}

// ---- hardware parameters -----------------------------------------------------------------------

int16_t ms_config_parm_sign(PyxUserInfo*, const char* name, const char* word) {
  Parm* parm = hardParm(name);
  const int kind = lookup(word, SIGN_LINK_NAMES, SIGN_LINK_COUNT);
  if (kind < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized parameter sign type: \"%s\"", orEmpty(word));
  parm->hard.signLink.kind = static_cast<uint16_t>(kind);
  // The value goes out again under the new sign.
  configEndOnFailure(parmOnValueSetSS(0, parm, parmOnValueSS(0, parm), 0));
  return hap_OK;
}

int16_t ms_config_parm_sign_q(PyxUserInfo*, const char* name, const char** reply) {
  *reply = configSignLinkName(hardParm(name)->hard.signLink.kind);
  return hap_OK;
}

int16_t ms_config_parm_dac(PyxUserInfo*, const char* name, uint32_t typeKind, const char* type,
                           uint32_t offsetKind, int32_t offset, uint32_t bitsKind, int32_t bits,
                           uint32_t onBitKind, int32_t onBit, uint32_t opcodeKind,
                           int32_t opcode) {
  Parm* parm = hardMseParm(name);
  ParmMse& m = parm->hard.mse;
  const bool typeGiven = typeKind != SCPI_VK_DEFAULT;
  // The block as it will be: checked whole before anything changes.
  ParmMse next = m;
  if (typeGiven) {
    const int found = lookup(type, DAC_TYPE_NAMES, DAC_TYPE_COUNT);
    if (found < 0)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown DAC type '%s' specified.", orEmpty(type));
    next.dacType = static_cast<uint16_t>(found);
  }
  if (offsetKind != SCPI_VK_DEFAULT) next.dacOffset = offset;
  if (bitsKind != SCPI_VK_DEFAULT) next.dacBits = static_cast<uint16_t>(bits);
  if (onBitKind != SCPI_VK_DEFAULT) next.enableBit = static_cast<int16_t>(onBit);
  if (opcodeKind != SCPI_VK_DEFAULT) {
    if (next.opcTemplate.count > 1) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown DAC type '%s' specified.",
                 typeGiven ? orEmpty(type) : "");
    }
    const auto word = static_cast<uint32_t>(opcode);
    next.opcTemplate.opc[0].opcode = word >> 16;
    next.opcTemplate.opc[0].data = word & 0xFFFFu;
    // A template without entries gets the one the opcode describes.
    if (next.opcTemplate.count == 0) next.opcTemplate.count = 1;
  }
  next.modelFlag = 0;
  resetMsConfigurationPrep();
  m = next;
  resetMsConfiguration();
  // The model's refill writes its design settings back into the block: the command's block is
  // stored again, or the command would have changed nothing.
  parm->hard.mse = next;
  configEndOnFailure(parmOnValueSetSS(0, parm, parmOnValueSS(0, parm), 0));
  return hap_OK;
}

int16_t ms_config_parm_dac_q(PyxUserInfo* list, const char* name, const char** reply) {
  const ParmMse& m = hardMseParm(name)->hard.mse;
  char text[96];
  int n = std::snprintf(text, sizeof text, "%s,%d,%d,%d,", configDacTypeName(m.dacType),
                        static_cast<int>(m.dacOffset), m.dacBits, m.enableBit);
  if (m.opcTemplate.count == 1) {
    const uint32_t word = (m.opcTemplate.opc[0].opcode << 16) | (m.opcTemplate.opc[0].data & 0xFFFFu);
    std::snprintf(text + n, sizeof text - n, "0x%08x", word);
  } else {
    std::snprintf(text + n, sizeof text - n, "<multi>");
  }
  *reply = closeReply(list, text);
  return hap_OK;
}

// ---- the flash parameter store -----------------------------------------------------------------

int16_t ms_config_flash_clr(PyxUserInfo*, const char* what) {
  if (what != nullptr && std::strcmp(what, "PARM") == 0) {
    configEndOnFailure(clearFlashMemory());
  } else if (what != nullptr && std::strcmp(what, "CODE") == 0) {
    configEndOnFailure(clearFlashCodeImage());
  } else {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized flash ROM clear request: '%s'.", orEmpty(what));
  }
  return hap_OK;
}

int16_t ms_config_flash_nbrn_q(PyxUserInfo*, int32_t* reply) {
  uint32_t burns = 0;
  configEndOnFailure(getFlashValue("numburns", sizeof burns, &burns));
  *reply = static_cast<int32_t>(burns);
  return hap_OK;
}

int16_t ms_config_zone_perm(PyxUserInfo*) {
  if (!msIsQuill()) return hap_OK;
  for (const char* name : QUILL_ZONE_PARMS) {
    if (parmMnemonicPtr(name) != nullptr) configEndOnFailure(updateFlashParmValue(name));
  }
  configEndOnFailure(reburnFlashMemory());
  return hap_OK;
}

// ---- settings that do nothing ------------------------------------------------------------------

int16_t ms_config_freq(PyxUserInfo*, uint8_t) { return hap_OK; }
int16_t ms_config_freq_q(PyxUserInfo*, uint8_t* reply) {
  *reply = 0;
  return hap_OK;
}
int16_t ms_config_step(PyxUserInfo*, uint8_t) { return hap_OK; }
int16_t ms_config_step_q(PyxUserInfo*, uint8_t* reply) {
  *reply = 0;
  return hap_OK;
}
int16_t ms_config_mass_ext(PyxUserInfo*, uint8_t) { return hap_OK; }
int16_t ms_config_mass_ext_q(PyxUserInfo*, uint8_t* reply) {
  *reply = 0;
  return hap_OK;
}
