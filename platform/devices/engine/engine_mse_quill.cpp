// The Quill electronics' addressed register file and the plant behind its sensor registers:
// source and quadrupole heaters approaching the setpoints of registers 0 and 1, the foreline
// pressure and (turbo pump) the turbo speed following the pump bit of the control register,
// the coil dip, heater supply, generator supplies, reference, heater status, controller firmware
// revision, mass-axis monitor and side-board identification. Each twelve-bit reading is split
// over two registers as the converter gives it: A = count >> 4, B = (count & 0xF) << 4.
// The vacuum's status bits come from the same plant: the pump off, not ready while a turbo is
// below full speed or a diffusion pump is still heating up, and (diffusion pump) the foreline
// above the pump's limit. The plant starts pumped down and ready. Like the electronics'
// temperature controller, the heaters are held off while the high vacuum is not ready, so a
// vented instrument's source and quadrupole cool down.
#include <algorithm>
#include <cmath>

#include "platform/devices/engine/engine_mse.h"

namespace {

constexpr uint32_t OP_SELECT = 0x20;
constexpr uint32_t OP_REGISTER = 0x21;  // write: the selected register; read: it back
constexpr uint32_t OP_CONTROL = 0x27;
constexpr uint32_t OP_MASS_DAC_LOW = 0x24;
constexpr uint32_t CONTROL_PUMP_OFF = 0x10;  // bit 4 set: the pump is off

constexpr uint32_t REG_SRC_SETPOINT = 0, REG_QUAD_SETPOINT = 1;
constexpr uint32_t REG_SRCTEMP = 0x18, REG_QUAD = 0x19, REG_HEATERVOL = 0x1E;
constexpr uint32_t REG_HEATERSTS = 0x20, REG_FIRMWARE = 0x21, REG_COILDIP = 0x22;
constexpr uint32_t REG_FORELINE = 0x24, REG_TURBO = 0x26, REG_SIDEBOARD = 0x28;
constexpr uint32_t REG_MASSAXIS = 0x2A, REG_GEN10 = 0x2C, REG_GENN10 = 0x2E, REG_GEN100 = 0x30;
constexpr uint32_t REG_REFERENCE = 0x32;

// The twelve-bit readings: the register carrying the high eight bits and the one carrying the
// low four (in its high nibble).
struct Pair {
  uint32_t a, b;
};
constexpr Pair PAIRS[] = {{REG_SRCTEMP, 0x1A}, {REG_QUAD, 0x1B},     {REG_HEATERVOL, 0x1F},
                          {REG_COILDIP, 0x23}, {REG_FORELINE, 0x25}, {REG_TURBO, 0x27},
                          {REG_SIDEBOARD, 0x29}, {REG_MASSAXIS, 0x2B}, {REG_GEN10, 0x2D},
                          {REG_GENN10, 0x2F},  {REG_GEN100, 0x31},   {REG_REFERENCE, 0x33}};

constexpr uint32_t FULL = 4095;
constexpr double AMBIENT = 25.0;          // °C: the heaters cannot go below it
constexpr double DEGREES_PER_SETPOINT = 2.0;
constexpr double COUNTS_PER_DEGREE = 8.0;  // 0 to 511.875 °C over twelve bits
constexpr double SOURCE_TAU = 60.0;        // s
constexpr double QUAD_TAU = 120.0;
constexpr double HEATER_BAND = 0.5;        // °C below the setpoint at which a heater drives
constexpr double FORELINE_PUMPED = 30.0;   // mTorr
constexpr double FORELINE_STOPPED = 1000.0;
constexpr double FORELINE_DOWN_TAU = 20.0;
constexpr double FORELINE_UP_TAU = 60.0;
constexpr double TURBO_FULL = 100.0 / 1.05;  // raw percent at full speed (the sensor's gain 1.05)
constexpr double TURBO_RATE = 1.0;           // raw percent per second, up and down
constexpr double FORELINE_LIMIT = 300.0;     // mTorr: above it a diffusion pump cannot work
constexpr double DIFF_HEAT_TAU = 60.0;       // s: the diffusion pump's heater warming it up
constexpr double DIFF_COOL_TAU = 300.0;      // s: the pump cooling with its heater off
constexpr double DIFF_READY_HEAT = 0.95;     // of its working heat: the pump works from here
constexpr uint32_t COILDIP_COUNT = 1024;     // 1250 mV
constexpr uint32_t HEATERVOL_COUNT = 2423;   // 24.0 V RMS
constexpr uint32_t GENERATOR_COUNT = 819;    // 10 V, -10 V and 100 V of their 50 and 500 V scales
constexpr uint32_t REFERENCE_COUNT = 2500;
constexpr uint32_t FIRMWARE_REVISION = 0x16;
constexpr uint32_t HEATER_SOURCE = 0x1, HEATER_QUAD = 0x2;

const Pair* pairOf(uint32_t reg) {
  for (const Pair& p : PAIRS)
    if (p.a == reg || p.b == reg) return &p;
  return nullptr;
}

uint32_t countOf(double value) {
  if (!(value > 0.0)) return 0;
  return value >= FULL ? FULL : static_cast<uint32_t>(std::lround(value));
}

double temperatureTarget(uint8_t setpoint) {
  return std::max(AMBIENT, setpoint * DEGREES_PER_SETPOINT);
}

// The gauge's count for a pressure: the inverse of p = -10.9 - 25 v + 195.16 v^2 over
// v = count / 2 / 4096 * 10, on the rising branch.
uint32_t forelineCount(double mTorr) {
  const double a = 195.16, b = -25.0, c = -10.9 - mTorr;
  const double v = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
  return countOf(v * 8192.0 / 10.0);
}

}  // namespace

void EngineMse::quillStart(uint64_t nowUs) {
  srcTemp_ = {{AMBIENT, AMBIENT, SOURCE_TAU, nowUs}, AMBIENT, 0};
  quadTemp_ = {{AMBIENT, AMBIENT, QUAD_TAU, nowUs}, AMBIENT, 0};
  foreline_ = {FORELINE_PUMPED, FORELINE_PUMPED, FORELINE_DOWN_TAU, nowUs};
  const double turbo = config_.diffPump ? 0.0 : TURBO_FULL;
  turbo_ = {turbo, turbo, TURBO_RATE, nowUs};
  diffHeat_ = {1.0, 1.0, DIFF_HEAT_TAU, nowUs};
  pumpOn_ = true;  // a cleared control register leaves the pump on
}

uint32_t EngineMse::plantStatus(uint64_t nowUs) const {
  if (config_.heron || !config_.present) return 0;
  uint32_t bits = 0;
  if (!pumpOn_) bits |= STATUS_PUMP_OFF | STATUS_PUMP_NOT_READY;
  if (config_.diffPump) {
    if (diffHeat_.value(nowUs) < DIFF_READY_HEAT) bits |= STATUS_PUMP_NOT_READY;
    if (foreline_.value(nowUs) > FORELINE_LIMIT) bits |= STATUS_FORELINE_HIGH;
  } else if (turbo_.value(nowUs) < TURBO_FULL) {
    bits |= STATUS_PUMP_NOT_READY;
  }
  return bits;
}

void EngineMse::quillWrite(uint32_t a, uint32_t data, uint64_t nowUs) {
  if (a == OP_SELECT) {
    select_ = static_cast<uint8_t>(data);
  } else if (a == OP_REGISTER) {
    regFile_[select_] = static_cast<uint8_t>(data);
    if (select_ == REG_SRC_SETPOINT) srcTemp_.setpoint(temperatureTarget(regFile_[select_]), nowUs);
    if (select_ == REG_QUAD_SETPOINT) quadTemp_.setpoint(temperatureTarget(regFile_[select_]), nowUs);
  } else if (a == OP_CONTROL) {
    const bool on = (data & CONTROL_PUMP_OFF) == 0;
    if (on == pumpOn_) return;
    sampleStatus(nowUs);
    // The heaters stay off until the pump is ready again: from the pump's state now, the
    // moment a diffusion pump reaches its working heat or a turbo its full speed.
    uint64_t readyUs = MseHeater::HELD;
    if (on) {
      double seconds = 0.0;
      if (config_.diffPump) {
        const double heat = diffHeat_.value(nowUs);
        if (heat < DIFF_READY_HEAT)
          seconds = DIFF_HEAT_TAU * std::log((1.0 - heat) / (1.0 - DIFF_READY_HEAT));
      } else {
        seconds = std::max(0.0, (TURBO_FULL - turbo_.value(nowUs)) / TURBO_RATE);
      }
      readyUs = nowUs + static_cast<uint64_t>(std::ceil(seconds * 1e6));
    }
    srcTemp_.holdOff(AMBIENT, readyUs, nowUs);
    quadTemp_.holdOff(AMBIENT, readyUs, nowUs);
    pumpOn_ = on;
    foreline_.retarget(on ? FORELINE_PUMPED : FORELINE_STOPPED,
                       on ? FORELINE_DOWN_TAU : FORELINE_UP_TAU, nowUs);
    if (config_.diffPump)
      diffHeat_.retarget(on ? 1.0 : 0.0, on ? DIFF_HEAT_TAU : DIFF_COOL_TAU, nowUs);
    else
      turbo_.retarget(on ? TURBO_FULL : 0.0, nowUs);
    sampleStatus(nowUs);
  }
}

uint32_t EngineMse::quillRead(uint32_t a, uint64_t nowUs) {
  return a == OP_REGISTER ? quillRegister(select_, nowUs) : 0;
}

// The plant's count of a reading, named by its A register (or 0x20, 0x21 for the 8-bit ones).
uint32_t EngineMse::quillCount(uint32_t reg, uint64_t nowUs) const {
  switch (reg) {
    case REG_SRCTEMP: return countOf(srcTemp_.value(nowUs) * COUNTS_PER_DEGREE);
    case REG_QUAD: return countOf(quadTemp_.value(nowUs) * COUNTS_PER_DEGREE);
    case REG_HEATERVOL: return HEATERVOL_COUNT;
    case REG_HEATERSTS: {
      uint32_t s = 0;
      if (srcTemp_.value(nowUs) < regFile_[REG_SRC_SETPOINT] * DEGREES_PER_SETPOINT - HEATER_BAND)
        s |= HEATER_SOURCE;
      if (quadTemp_.value(nowUs) < regFile_[REG_QUAD_SETPOINT] * DEGREES_PER_SETPOINT - HEATER_BAND)
        s |= HEATER_QUAD;
      return s;
    }
    case REG_FIRMWARE: return FIRMWARE_REVISION;
    case REG_COILDIP: return COILDIP_COUNT;
    case REG_FORELINE: return forelineCount(foreline_.value(nowUs));
    case REG_TURBO: return countOf(turbo_.value(nowUs) / 100.0 * FULL);
    case REG_SIDEBOARD: return config_.sideboard & FULL;
    case REG_MASSAXIS: return ((written(OP_MASS_DAC_LOW) >> 2) & 0x3FFF) >> 2;  // 14-bit DAC
    case REG_GEN10:
    case REG_GENN10:
    case REG_GEN100: return GENERATOR_COUNT;
    case REG_REFERENCE: return REFERENCE_COUNT;
    default: return 0;
  }
}

uint32_t EngineMse::quillRegister(uint32_t reg, uint64_t nowUs) {
  if (auto it = adc_.find(reg); it != adc_.end()) return it->second;
  if (reg == REG_HEATERSTS || reg == REG_FIRMWARE) {
    auto it = counts_.find(reg);
    return (it != counts_.end() ? it->second : quillCount(reg, nowUs)) & 0xFF;
  }
  const Pair* p = pairOf(reg);
  if (!p) return regFile_[reg];
  auto it = counts_.find(p->a);
  const uint32_t count = (it != counts_.end() ? it->second : quillCount(p->a, nowUs)) & FULL;
  if (reg == p->a) return count >> 4;
  if (busy_) {
    // The first read of each two finds the conversion still running.
    busyHalf_[reg] = !busyHalf_[reg];
    if (busyHalf_[reg]) return 0x00FF;
  }
  return (count & 0xF) << 4;
}

void EngineMse::setCount(uint32_t reg, int32_t count) {
  const Pair* p = pairOf(reg);
  const uint32_t key = p ? p->a : reg;
  if (!p && reg != REG_HEATERSTS && reg != REG_FIRMWARE) return;
  if (count < 0) counts_.erase(key);
  else counts_[key] = static_cast<uint32_t>(count);
}
