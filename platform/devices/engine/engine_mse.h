// The MS electronics behind the engine: registers by their low 8 bits, with the read and write
// spaces apart. Common to both families: identification (read 2), the log amplifier's EEPROM
// (reads 0x30-0x3F), the status word, register 3 (status light or panel) and the log of output
// writes; absent electronics read 0xFFFF. Status bits latch until the engine clears them; a
// latched bit that the engine watches and lets trip shuts the MS down once per clear (the engine
// then clears the description's shutdown registers).
//
// Quill (engine_mse_quill.cpp): an addressed register file (write 0x20 selects, write 0x21
// writes the selected register, read 0x21 reads it): zone setpoints in registers 0 and 1 (2 °C
// per count), tc registers 2-15, and sensor registers 0x18-0x33 whose twelve-bit readings come
// as pairs A = count >> 4, B = (count & 0xF) << 4, computed from a plant on the caller's clock.
// The plant's vacuum also gives status bits of its own: 8 the pump off (the control register's
// pump bit), 5 not ready (a pump off, a turbo below full speed or a diffusion pump still warming
// up) and, with a diffusion pump, 7 the foreline above its limit. They join the knob's bits.
// Heron (engine_mse_heron.cpp): ADC channels (write 0x22 selects, read 0x22 reads; 8-15 from the
// plant, 10 the RF drive from the frequency word of 0x90/0x91), the source type (read 1, bits 8-10), the IOB (write 0xB0 = 5 then read 0xB0 for its
// identification, read 0xB1 its id bytes, reads 0xA9-0xAE its three 24-bit analog inputs), the
// EXT identification (read 0x45), and the mass-axis recalibration on the masscal bit of 0x89.
//
// Nothing blocks and there is no thread: each reading is computed when it is read from the time
// since the plant last changed, so minutes of the virtual clock cost nothing. Not for use outside
// the engine model (and its tests); the caller serialises access and passes kernel time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/devices/engine/engine.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/devices/engine/engine_detector.h"

// A first-order approach of a value to its target from a moment on (seconds of time constant).
struct MseApproach {
  double from = 0, to = 0, tau = 1;
  uint64_t atUs = 0;
  double value(uint64_t nowUs) const;
  void retarget(double target, double newTau, uint64_t nowUs);
};

// A linear ramp toward a target at a rate in units per second.
struct MseRamp {
  double from = 0, to = 0, rate = 1;
  uint64_t atUs = 0;
  double value(uint64_t nowUs) const;
  void retarget(double target, uint64_t nowUs);
};

// A heater behind the vacuum interlock of the electronics' temperature controller: while the
// high vacuum is not ready it is held off and the zone cools toward ambient; from the moment the
// vacuum is ready (enableUs) it drives toward its setpoint again.
struct MseHeater {
  static constexpr uint64_t HELD = UINT64_MAX;  // held off until the interlock is released
  MseApproach curve;      // in force up to enableUs
  double target = 0;      // the setpoint's temperature
  uint64_t enableUs = 0;  // 0: driving; HELD; else held off until then
  double value(uint64_t nowUs) const;
  void setpoint(double temperature, uint64_t nowUs);
  // Held off from now, cooling toward `ambient`, until `untilUs` (HELD: until released again).
  void holdOff(double ambient, uint64_t untilUs, uint64_t nowUs);

 private:
  bool pending(uint64_t nowUs) const { return enableUs != 0 && enableUs != HELD && nowUs >= enableUs; }
  void settle(uint64_t nowUs);
};

class EngineMse {
 public:
  EngineMse(const MseConfig& config, uint64_t nowUs);
  void write(uint32_t address, uint32_t data, uint64_t nowUs);
  uint32_t read(uint32_t address, uint64_t nowUs);
  // A write the engine makes while it scans (the mass DAC and its lens ramps at every DAC code):
  // it acts as write() does but is not logged, so a scan does not flood the write log.
  void drive(uint32_t address, uint32_t data, uint64_t nowUs);
  // The detector's input, as a linear abundance, with the mass DAC at a position: what the
  // engine samples at control level 2 outside fake mode (engine_detector.h), with the
  // registers as last written and the calibrant flowing while its valve is open (Heron: the
  // description's valve hook; Quill: the cal bit, bit 2 of 0x27, with a calibrant attached).
  double detectorInput(double massDac, uint64_t nowUs);
  bool calibrantFlowing() const;
  // The status word the engine reads: every bit seen since the last clear.
  uint32_t status(uint64_t nowUs) {
    sampleStatus(nowUs);
    return latched_;
  }
  // The knob: status bits the electronics show besides the plant's; they join the latch at once.
  void setStatusBits(uint32_t bits) {
    statusBits_ = bits;
    latched_ |= bits;
  }
  // The status bits present now: the knob's and the plant's.
  uint32_t statusBits(uint64_t nowUs) const { return statusBits_ | plantStatus(nowUs); }
  // CLEAR_MS_STATUS: the latch keeps only what is still present, and a shutdown may trip again.
  void clearStatus(uint64_t nowUs) {
    latched_ = statusBits(nowUs);
    shutDown_ = false;
  }
  // The engine's masks (NEW_STATUS_MASK_PARMS): bits watched, and watched bits that trip.
  void setFaultMasks(uint32_t watched, uint32_t tripping) {
    watched_ = watched;
    tripping_ = tripping;
  }
  // True once, when a latched bit is both watched and tripping: the MS is shut down now.
  bool shutdownDue(uint64_t nowUs) {
    sampleStatus(nowUs);
    if (shutDown_ || (latched_ & watched_ & tripping_) == 0) return false;
    shutDown_ = true;
    return true;
  }
  const std::vector<uint32_t>& shutdownClears() const { return config_.shutdownClears; }
  uint32_t written(uint32_t address) const;
  bool wasWritten(uint32_t address) const { return writes_.count(address & 0xFF) != 0; }
  const std::deque<EngineMseWrite>& writeLog() const { return log_; }

  // ---- knobs (engine_control.h tells what each does) ----
  void setRead(uint32_t address, uint32_t value) { reads_[address & 0xFF] = value & 0xFFFF; }
  void setAdc(uint32_t channel, uint32_t value) { adc_[channel] = value & 0xFFFF; }
  void setCount(uint32_t reg, int32_t count);
  void setBusy(bool busy) {
    busy_ = busy;
    busyHalf_.fill(false);
  }
  void setSideboard(uint16_t word) { config_.sideboard = word; }
  void setSource(bool apci, bool closed, bool needleIn) {
    config_.sourceApci = apci;
    config_.sourceClosed = closed;
    config_.needleIn = needleIn;
  }
  bool setIobInput(uint32_t input, double volts);
  void setMassAxisUncal(bool uncal) {
    const uint32_t others = statusBits_ & ~STATUS_MASS_AXIS_UNCAL;
    setStatusBits(uncal ? others | STATUS_MASS_AXIS_UNCAL : others);
  }
  void setMassCalFails(bool fails) { massCalFails_ = fails; }
  void setDetectorLine(const DetectorLine& line) { detector_.setLine(line); }

  static constexpr uint32_t STATUS_MSE_IO_ERROR = 0x40000000;
  // Quill: the vacuum's status bits.
  static constexpr uint32_t STATUS_PUMP_NOT_READY = 0x20;  // bit 5
  static constexpr uint32_t STATUS_FORELINE_HIGH = 0x80;   // bit 7 (diffusion pump)
  static constexpr uint32_t STATUS_PUMP_OFF = 0x100;       // bit 8
  static constexpr uint32_t STATUS_MASS_AXIS_UNCAL = 0x8;  // Heron: "Mass axis elec. uncal."
  static constexpr uint32_t NONE = 0xFFFF;                 // what absent hardware reads

 private:
  // Quill: the register file and the plant behind the sensor registers.
  void quillStart(uint64_t nowUs);
  uint32_t quillRead(uint32_t a, uint64_t nowUs);
  void quillWrite(uint32_t a, uint32_t data, uint64_t nowUs);
  uint32_t quillRegister(uint32_t reg, uint64_t nowUs);
  uint32_t quillCount(uint32_t reg, uint64_t nowUs) const;
  // The plant's status bits now (none on the Heron or without electronics).
  uint32_t plantStatus(uint64_t nowUs) const;
  // The plant's bits now join the latch. Between two changes of the pump bit each of them
  // changes at most once, so a sample on both sides of every change and at every look at the
  // status latches every bit that was present in between.
  void sampleStatus(uint64_t nowUs) { latched_ |= plantStatus(nowUs); }
  // Heron: the ADC channels, source, IOB and mass-axis calibration.
  bool heronRead(uint32_t a, uint32_t* value);
  void heronWrite(uint32_t a, uint32_t before, uint32_t data);
  uint32_t heronChannel(uint32_t channel) const;
  uint32_t iobCode(uint32_t input) const;
  bool iobPresent() const { return config_.heronRevision != 'a'; }
  bool revisionBD() const { return config_.heronRevision == 'b' || config_.heronRevision == 'd'; }

  void logWrite(uint32_t a, uint32_t data, uint64_t nowUs);

  MseConfig config_;
  std::map<uint32_t, uint32_t> writes_;
  std::map<uint32_t, uint32_t> reads_;
  std::map<uint32_t, uint32_t> adc_;
  std::deque<EngineMseWrite> log_;
  uint32_t statusBits_ = 0;
  uint32_t latched_ = 0;
  uint32_t watched_ = 0;
  uint32_t tripping_ = 0;
  bool shutDown_ = false;

  // Quill
  std::array<uint8_t, 256> regFile_{};
  uint8_t select_ = 0;
  std::map<uint32_t, uint32_t> counts_;  // knob: a pair's count by its A register
  bool busy_ = false;
  std::array<bool, 256> busyHalf_{};     // per B register: the next read is the busy one
  MseHeater srcTemp_, quadTemp_;         // °C
  MseApproach foreline_;                 // mTorr
  MseRamp turbo_;                        // raw percent
  MseApproach diffHeat_;                 // diffusion pump: 0 cold to 1 at its working heat
  bool pumpOn_ = true;

  EngineDetector detector_;

  // Heron
  std::array<double, 3> iobVolts_ = {0.5, 0.25, 1.0};  // flow, aux, DAD
  std::array<uint32_t, 3> iobLatched_{};               // each input's code at its high read
  bool massCalFails_ = false;
  uint32_t rfShift_ = 0;  // bytes shifted into 0x90
  uint32_t rfWord_ = 0;   // the RF frequency word taken over by 0x91
};
