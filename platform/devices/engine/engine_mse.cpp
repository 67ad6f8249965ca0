// The MS electronics behind the engine: identification words, EEPROM, ADC channels and the rest
// of the register file, as engine_mse.h says.
#include "platform/devices/engine/engine_mse.h"

namespace {
constexpr uint32_t REG_ID = 0x02;
constexpr uint32_t REG_EEPROM = 0x30;
constexpr uint32_t REG_QUILL_ADC_SELECT = 0x20;
constexpr uint32_t REG_QUILL_ADC_READ = 0x21;
constexpr uint32_t REG_HERON_ADC = 0x22;
constexpr uint32_t REG_EXT_ID = 0x45;
constexpr uint32_t REG_IOB = 0xB0;
constexpr uint32_t IOB_SELECT = 5;
constexpr uint32_t IOB_ID = 0x1B05;
constexpr uint32_t NONE = 0xFFFF;
}  // namespace

void EngineMse::write(uint32_t address, uint32_t data) { writes_[address & 0xFF] = data & 0xFFFF; }

uint32_t EngineMse::written(uint32_t address) const {
  auto it = writes_.find(address & 0xFF);
  return it == writes_.end() ? 0 : it->second;
}

uint32_t EngineMse::read(uint32_t address) const {
  if (!config_.present) return NONE;
  const uint32_t a = address & 0xFF;
  if (auto it = reads_.find(a); it != reads_.end()) return it->second;
  if (a == REG_ID) {
    if (!config_.heron) return config_.diffPump ? 0xC001 : 0x8001;
    return 0xE008;  // revision PR2 electronics; the Heron revision shows in the IOB and EXT words
  }
  if (a >= REG_EEPROM && a < REG_EEPROM + 16) {
    const uint32_t i = a - REG_EEPROM;
    if (config_.logAmpCalibrated && i >= 2 && i <= 5) {
      static const uint8_t mark[4] = {1, 'C', 'A', 'L'};
      return mark[i - 2];
    }
    return (0x40 + 7 * i) & 0xFF;  // the amplifier's own serial and gain bytes
  }
  if (config_.heron && a == REG_IOB) {
    if (config_.heronRevision == 'a') return NONE;  // 1A has no IOB board
    return written(REG_IOB) == IOB_SELECT ? IOB_ID : NONE;
  }
  if (config_.heron && a == REG_EXT_ID) {
    switch (config_.heronRevision) {
      case 'a': return 7;
      case 'b': return 6;
      case 'c': return 5;
      default: return 3;
    }
  }
  const uint32_t select = config_.heron ? REG_HERON_ADC : REG_QUILL_ADC_SELECT;
  const uint32_t reading = config_.heron ? REG_HERON_ADC : REG_QUILL_ADC_READ;
  if (a == reading) {
    auto it = adc_.find(written(select));
    return it == adc_.end() ? 0 : it->second;
  }
  return 0;
}
