// The Heron electronics' own registers: the ADC channels (selected with 0x22, read back with
// 0x22), the IOB identification and the EXT identification by revision.
#include "platform/devices/engine/engine_mse.h"

namespace {

constexpr uint32_t OP_CHANNEL = 0x22;
constexpr uint32_t REG_EXT_ID = 0x45;
constexpr uint32_t REG_IOB = 0xB0;
constexpr uint32_t IOB_SELECT = 5;
constexpr uint32_t IOB_ID = 0x1B05;

}  // namespace

void EngineMse::heronWrite(uint32_t, uint32_t, uint32_t) {}

bool EngineMse::heronRead(uint32_t a, uint32_t* value) {
  if (a == OP_CHANNEL) {
    auto it = adc_.find(written(OP_CHANNEL));
    *value = it != adc_.end() ? it->second : 0;
    return true;
  }
  if (a == REG_EXT_ID) {
    switch (config_.heronRevision) {
      case 'a': *value = 7; break;
      case 'b': *value = 6; break;
      case 'c': *value = 5; break;
      default: *value = 3; break;
    }
    return true;
  }
  if (a == REG_IOB) {
    if (config_.heronRevision == 'a') *value = NONE;  // 1A has no IOB board
    else *value = written(REG_IOB) == IOB_SELECT ? IOB_ID : NONE;
    return true;
  }
  return false;
}
