// The MS electronics behind the engine, what both families share: identification word, EEPROM,
// the knobs' overrides, the write log and the dispatch to the family's own registers
// (engine_mse_quill.cpp, engine_mse_heron.cpp), as engine_mse.h says.
#include "platform/devices/engine/engine_mse.h"

#include <algorithm>
#include <cmath>

namespace {
// Models the electronics as 16-bit words behind 8-bit register addresses. A write is stored and
// passed to the family's handler, and detectorInput samples the detector through those same stored
// words, so register writes shape the signal. Temperatures and ramps are not stepped: each curve
// keeps a start value and time and computes its value when asked. Changing a target therefore
// first captures the present value, which keeps the curve continuous.
constexpr uint32_t REG_ID = 0x02;
constexpr uint32_t REG_EEPROM = 0x30;
constexpr uint32_t OP_QUILL_SELECT = 0x20;
constexpr uint32_t OP_HERON_SELECT = 0x22;
constexpr uint32_t OP_IOB_SELECT = 0xB0;
constexpr uint32_t OP_NOOP = 0xFF;
constexpr uint32_t OP_QUILL_CONTROL = 0x27;
constexpr uint32_t QUILL_CAL = 0x4;  // the calibrant valve's bit of the control register
constexpr size_t LOG_LIMIT = 65536;
constexpr double US_PER_S = 1e6;

double secondsSince(uint64_t atUs, uint64_t nowUs) {
  // A time before the start counts as 0 seconds; the unsigned difference would wrap to a huge one.
  return nowUs > atUs ? static_cast<double>(nowUs - atUs) / US_PER_S : 0.0;
}
}  // namespace

double MseApproach::value(uint64_t nowUs) const {
  // From 20 towards 100 with tau 10 s, the value after 10 s is 100 - 80 x 0.368, about 70.6.
  return to + (from - to) * std::exp(-secondsSince(atUs, nowUs) / tau);
}

void MseApproach::retarget(double target, double newTau, uint64_t nowUs) {
  // This must come first, since value still needs the old target, tau and start time.
  from = value(nowUs);
  to = target;
  tau = newTau;
  atUs = nowUs;
}

double MseHeater::value(uint64_t nowUs) const {
  if (!pending(nowUs)) return curve.value(nowUs);
  // Being const, this works out the drive from the enable time without storing it; settle makes
  // the same curve permanent.
  const MseApproach driving{curve.value(enableUs), target, curve.tau, enableUs};
  return driving.value(nowUs);
}

void MseHeater::settle(uint64_t nowUs) {
  if (!pending(nowUs)) return;
  curve = {curve.value(enableUs), target, curve.tau, enableUs};
  enableUs = 0;
}

void MseHeater::setpoint(double temperature, uint64_t nowUs) {
  // Settling must precede the new target, or the heating since the enable time would be recomputed
  // as if it had always aimed there.
  settle(nowUs);
  target = temperature;
  // During a hold-off only the target is stored, and heating towards it begins at the enable time.
  if (enableUs == 0) curve.retarget(target, curve.tau, nowUs);
}

void MseHeater::holdOff(double ambient, uint64_t untilUs, uint64_t nowUs) {
  settle(nowUs);
  if (untilUs <= nowUs) {
    enableUs = 0;
    curve.retarget(target, curve.tau, nowUs);
    return;
  }
  // Until the enable time the heater drifts to ambient; target is kept for the drive that follows.
  curve.retarget(ambient, curve.tau, nowUs);
  enableUs = untilUs;
}

double MseRamp::value(uint64_t nowUs) const {
  const double moved = rate * secondsSince(atUs, nowUs);
  // The clamp stops the ramp at its target: from 0 to 10 at 2 per second gives 6 after 3 s and 10
  // after 8 s.
  return from < to ? std::min(to, from + moved) : std::max(to, from - moved);
}

void MseRamp::retarget(double target, uint64_t nowUs) {
  from = value(nowUs);
  to = target;
  atUs = nowUs;
}

EngineMse::EngineMse(const MseConfig& config, uint64_t nowUs)
    : config_(config), detector_(config.detector) {
  if (!config_.heron) quillStart(nowUs);
}

void EngineMse::logWrite(uint32_t a, uint32_t data, uint64_t nowUs) {
  // Select and no-op writes stay out of the log; for Quill's 0x21 the entry carries the current
  // select instead.
  if (a == OP_NOOP || (config_.heron && (a == OP_HERON_SELECT || a == OP_IOB_SELECT)) ||
      (!config_.heron && a == OP_QUILL_SELECT))
    return;
  const int32_t reg = !config_.heron && a == 0x21 ? static_cast<int32_t>(select_) : -1;
  log_.push_back(EngineMseWrite{nowUs, a, data & 0xFFFF, reg});
  if (log_.size() > LOG_LIMIT) log_.pop_front();
}

void EngineMse::write(uint32_t address, uint32_t data, uint64_t nowUs) {
  const uint32_t a = address & 0xFF;
  const uint32_t before = written(a);
  logWrite(a, data, nowUs);  // before the write: a register-file entry names the select it used
  writes_[a] = data & 0xFFFF;
  if (config_.heron) heronWrite(a, before, data & 0xFFFF);
  else quillWrite(a, data & 0xFFFF, nowUs);
}

void EngineMse::drive(uint32_t address, uint32_t data, uint64_t nowUs) {
  const uint32_t a = address & 0xFF;
  // Same path as write but without a log entry. The old word is fetched before it is overwritten
  // because heronWrite takes both.
  const uint32_t before = written(a);
  writes_[a] = data & 0xFFFF;
  if (config_.heron) heronWrite(a, before, data & 0xFFFF);
  else quillWrite(a, data & 0xFFFF, nowUs);
}

bool EngineMse::calibrantFlowing() const {
  if (!config_.heron) return config_.quillCalibrant && (written(OP_QUILL_CONTROL) & QUILL_CAL) != 0;
  return config_.calibrantValveOpen && config_.calibrantValveOpen();
}

double EngineMse::detectorInput(double massDac, uint64_t) {
  if (!config_.present) return 0.0;
  return detector_.sample(massDac, [this](uint32_t reg) { return written(reg); },
                          calibrantFlowing());
}

uint32_t EngineMse::written(uint32_t address) const {
  auto it = writes_.find(address & 0xFF);
  return it == writes_.end() ? 0 : it->second;
}

uint32_t EngineMse::read(uint32_t address, uint64_t nowUs) {
  if (!config_.present) return NONE;
  const uint32_t a = address & 0xFF;
  // Overrides are looked up first, so they can replace any register, the identification word and
  // EEPROM included.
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
    // Byte 3, for example, reads 0x40 + 21 = 0x55, unless the calibrated flag puts the mark in
    // bytes 2 to 5.
    return (0x40 + 7 * i) & 0xFF;  // the amplifier's own serial and gain bytes
  }
  if (!config_.heron) return quillRead(a, nowUs);
  uint32_t value = 0;
  return heronRead(a, &value) ? value : 0;
}
