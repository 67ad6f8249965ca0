// The MS electronics behind the engine: registers by their low 8 bits, with the read and write
// spaces apart. Identification (read 2), the log amplifier's EEPROM (0x30-0x3F), the Heron IOB
// (write 0xB0 = 5, then read 0xB0) and EXT (read 0x45) identifications, select-then-read ADC
// channels (Quill: select 0x20, read 0x21; Heron: select and read 0x22) and the status word come
// from the instrument's description; absent electronics read 0xFFFF. Not for use outside the
// engine model; the caller serialises access.
#pragma once

#include <cstdint>
#include <map>

#include "platform/devices/engine/engine.h"

class EngineMse {
 public:
  explicit EngineMse(const MseConfig& config) : config_(config) {}
  void write(uint32_t address, uint32_t data);
  uint32_t read(uint32_t address) const;
  uint32_t status() const { return statusBits_; }
  void setStatusBits(uint32_t bits) { statusBits_ = bits; }
  void setRead(uint32_t address, uint32_t value) { reads_[address & 0xFF] = value & 0xFFFF; }
  void setAdc(uint32_t channel, uint32_t value) { adc_[channel] = value & 0xFFFF; }
  uint32_t written(uint32_t address) const;

  static constexpr uint32_t STATUS_MSE_IO_ERROR = 0x40000000;

 private:
  MseConfig config_;
  std::map<uint32_t, uint32_t> writes_;
  std::map<uint32_t, uint32_t> reads_;
  std::map<uint32_t, uint32_t> adc_;
  uint32_t statusBits_ = 0;
};
