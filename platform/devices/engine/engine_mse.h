// The MS electronics behind the engine: registers by their low 8 bits, with the read and write
// spaces apart. Identification (read 2), the log amplifier's EEPROM (0x30-0x3F), the Heron IOB
// (write 0xB0 = 5, then read 0xB0) and EXT (read 0x45) identifications, select-then-read ADC
// channels (Quill: select 0x20, read 0x21; Heron: select and read 0x22) and the status word come
// from the instrument's description; absent electronics read 0xFFFF. Status bits latch until the
// engine clears them; a latched bit that the engine watches and lets trip shuts the MS down once
// per clear (the engine then clears the description's shutdown registers). Register 3 drives the
// status light (Heron) or the status panel (Quill) and keeps the last code written. Not for use
// outside the engine model; the caller serialises access.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/devices/engine/engine.h"

class EngineMse {
 public:
  explicit EngineMse(const MseConfig& config) : config_(config) {}
  void write(uint32_t address, uint32_t data);
  uint32_t read(uint32_t address) const;
  // The status word the engine reads: every bit seen since the last clear.
  uint32_t status() const { return latched_; }
  // The electronics' own status bits now; they join the latch at once.
  void setStatusBits(uint32_t bits) {
    statusBits_ = bits;
    latched_ |= bits;
  }
  // CLEAR_MS_STATUS: the latch keeps only what is still present, and a shutdown may trip again.
  void clearStatus() {
    latched_ = statusBits_;
    shutDown_ = false;
  }
  // The engine's masks (NEW_STATUS_MASK_PARMS): bits watched, and watched bits that trip.
  void setFaultMasks(uint32_t watched, uint32_t tripping) {
    watched_ = watched;
    tripping_ = tripping;
  }
  // True once, when a latched bit is both watched and tripping: the MS is shut down now.
  bool shutdownDue() {
    if (shutDown_ || (latched_ & watched_ & tripping_) == 0) return false;
    shutDown_ = true;
    return true;
  }
  const std::vector<uint32_t>& shutdownClears() const { return config_.shutdownClears; }
  void setRead(uint32_t address, uint32_t value) { reads_[address & 0xFF] = value & 0xFFFF; }
  void setAdc(uint32_t channel, uint32_t value) { adc_[channel] = value & 0xFFFF; }
  uint32_t written(uint32_t address) const;
  bool wasWritten(uint32_t address) const { return writes_.count(address & 0xFF) != 0; }

  static constexpr uint32_t STATUS_MSE_IO_ERROR = 0x40000000;

 private:
  MseConfig config_;
  std::map<uint32_t, uint32_t> writes_;
  std::map<uint32_t, uint32_t> reads_;
  std::map<uint32_t, uint32_t> adc_;
  uint32_t statusBits_ = 0;
  uint32_t latched_ = 0;
  uint32_t watched_ = 0;
  uint32_t tripping_ = 0;
  bool shutDown_ = false;
};
