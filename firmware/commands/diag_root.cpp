// The DIAG root's handlers. An opcode filter word is (opcode << 16) | data: the opcode in bits 16
// to 23, the data in bits 0 to 15, as the engine's filter keeps them apart.
#include "firmware/commands/diag_root.h"

#include "firmware/commands/command_handlers.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/watchdogs.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"

namespace {

// The lower bound lets a filter word be given as a negative 16-bit number. -32768 has the bits
// 0xFFFF8000, which split into opcode 0xFF and data 0x8000; the upper bound is 0xFFFFFF.
constexpr int32_t OPCODE_WORD_MIN = -32768;
constexpr int32_t OPCODE_WORD_MAX = 16777215;

// Bits 24 to 31 are dropped, so a negative word still gives an opcode of at most 0xFF: 0x123456
// splits into 0x12 and 0x3456, and -1 into 0xFF and 0xFFFF.
void splitOpcodeWord(int32_t word, uint32_t pair[2]) {
  const auto bits = static_cast<uint32_t>(word);
  pair[0] = (bits >> 16) & 0xFFu;
  pair[1] = bits & 0xFFFFu;
}

// The result lies between 0 and 0xFFFFFF, so a filter set with a negative word reads back
// positive: -1 is answered as 16777215.
int32_t joinOpcodeWord(const uint32_t pair[2]) {
  return static_cast<int32_t>((pair[0] & 0xFFu) << 16 | (pair[1] & 0xFFFFu));
}

}  // namespace

int initDiagSubsys(uint8_t) { return 0; }

int16_t ms_diag_opct(int32_t value, int32_t mask) {
  CheckIntRange(value, OPCODE_WORD_MIN, OPCODE_WORD_MAX, "OPCODE");
  CheckIntRange(mask, OPCODE_WORD_MIN, OPCODE_WORD_MAX, "OPMASK");
  uint32_t valuePair[2];
  uint32_t maskPair[2];
  splitOpcodeWord(value, valuePair);
  splitOpcodeWord(mask, maskPair);
  ThrowOnStatus(AENoteMSOpcodeToTrace(valuePair, maskPair));
  return hap_OK;
}

int16_t ms_diag_opct_q(int32_t* value, int32_t* mask) {
  uint32_t valuePair[2];
  uint32_t maskPair[2];
  ThrowOnStatus(AEGetMSOpcodeBeingTraced(valuePair, maskPair));
  *value = joinOpcodeWord(valuePair);
  *mask = joinOpcodeWord(maskPair);
  return hap_OK;
}

int16_t ms_diag_stm(float mass) {
  CheckFloatRange(mass, static_cast<float>(msConfig.minMass), static_cast<float>(msConfig.maxMass),
                  "mass");
  ThrowOnStatus(axisPosSet(mass));
  // Reached only when axisPosSet reported no failure, because ThrowOnStatus ends the command
  // otherwise.
  PreventNextMassAxisTimeout();
  return hap_OK;
}

int16_t ms_diag_hwtt_paus() {
  pauseMstoEngine();
  return hap_OK;
}

int16_t ms_diag_hwtt_cont() {
  resumeMstoEngine();
  return hap_OK;
}

int16_t ms_diag_esio_q(int32_t* value) {
  *value = 0;
  return hap_OK;
}

int16_t ms_diag_msio_q(int32_t* value) {
  *value = 0;
  return hap_OK;
}
