// The Heron electronics' own registers: the ADC channels 8-15 (selected with 0x22, read back with
// 0x22) computed from the capillary and corona supplies and the mass DAC as last written, the
// source type, the IOB's identifications and its three analog inputs (24 bits over two reads,
// through the gains written to 0xA9, 0xAB and 0xAD), the EXT identification by revision, and the
// mass-axis calibration that a masscal 0->1 edge (bit 2 of 0x89) restores. The RF frequency is
// a 32-bit word shifted into 0x90 a byte at a time (high byte first) and taken over by a write of
// 0x91; the RF drive (channel 10) is lowest at the description's frequency and rises in a V on
// both sides of it.
#include <algorithm>
#include <cmath>

#include "platform/devices/engine/engine_mse.h"

namespace {

constexpr uint32_t REG_SOURCE = 0x01;
constexpr uint32_t OP_CHANNEL = 0x22;
constexpr uint32_t REG_EXT_ID = 0x45;
constexpr uint32_t REG_IOB = 0xB0;
constexpr uint32_t REG_IOB_BYTES = 0xB1;
constexpr uint32_t REG_IOB_FLOW = 0xA9;  // high reads 0xA9, 0xAB, 0xAD; low reads one above
constexpr uint32_t OP_CAPILLARY = 0x80;  // esv1_: sign and magnitude, 12 bits
constexpr uint32_t OP_CORONA = 0x82;     // esi3: the same coding
constexpr uint32_t OP_MASS_DAC = 0x24;
constexpr uint32_t OP_BITS89 = 0x89;
constexpr uint32_t OP_RF_SHIFT = 0x90;  // one byte of the frequency word, high byte first
constexpr uint32_t OP_RF_LOAD = 0x91;   // the shifted word becomes the frequency
constexpr uint32_t CH_RF_DRIVE = 10;
constexpr double RF_SPAN_HZ = 20000000.0;  // the synthesiser's span over the 32-bit word
constexpr double RF_HZ_PER_COUNT = 4.0;    // the drive's slope on either side of its minimum
constexpr uint32_t MASSCAL = 0x4;
constexpr uint32_t IOB_SELECT = 5;
constexpr uint32_t IOB_ID = 0x1B05;
constexpr uint32_t IOB_ID_BYTES = 0x0203;  // assembly 2, board 3
constexpr uint32_t SOURCE_APCI = 4, SOURCE_CLOSED = 2, SOURCE_NEEDLE_IN = 1;
constexpr double IOB_SPAN = 2.5;            // volts over the 24 bits, from -0.1 V
constexpr double IOB_OFFSET = 0.1;
constexpr uint32_t IOB_FULL = 0xFFFFFF;

// A sign-and-magnitude DAC word's magnitude in counts (bit 12 set: positive).
uint32_t magnitudeOf(uint32_t word) { return word & 0xFFF; }
bool positive(uint32_t word) { return (word & 0x1000) != 0; }

uint32_t count8(double raw, double fullScale) {
  const double code = raw / fullScale * 255.0;
  if (!(code > 0.0)) return 0;
  return code >= 255.0 ? 255 : static_cast<uint32_t>(std::lround(code));
}

}  // namespace

void EngineMse::heronWrite(uint32_t a, uint32_t before, uint32_t data) {
  if (a == OP_RF_SHIFT) rfShift_ = rfShift_ << 8 | (data & 0xFF);
  if (a == OP_RF_LOAD) rfWord_ = rfShift_;
  if (a == OP_BITS89 && !(before & MASSCAL) && (data & MASSCAL) && !massCalFails_)
    statusBits_ &= ~STATUS_MASS_AXIS_UNCAL;  // recalibrated; the latch keeps it until a clear
}

// Channels 8-15 as 8-bit counts over each channel's full scale (revisions 1B and 1D have wider
// scales for some). Capillary volts from esv1_, corona current from esi3 while an APCI source
// is closed with its needle in, RF drive from the RF frequency, RF power from the mass DAC.
uint32_t EngineMse::heronChannel(uint32_t channel) const {
  const bool bd = revisionBD();
  const uint32_t cap = written(OP_CAPILLARY), cor = written(OP_CORONA);
  const double capVolts = magnitudeOf(cap) * (bd ? 1.46484375 : 2.44140625);
  const double coronaRes = bd ? 0.009765625 : positive(cor) ? 0.0024414062 : 0.024414062;
  const bool apciReady = config_.sourceApci && config_.sourceClosed && config_.needleIn;
  const double coronaMicroAmps = apciReady ? magnitudeOf(cor) * coronaRes : 0.0;
  const double massFraction = written(OP_MASS_DAC) / 65535.0;
  const double forwardWatts = 5.0 + 60.0 * massFraction;
  switch (channel) {
    case 8: return count8(coronaMicroAmps, bd ? 40.0 : 12.75);
    case 9: return count8(capVolts / 1000.0, bd ? 6.0 : 10.0);
    case CH_RF_DRIVE: {
      const double hz = static_cast<double>(rfWord_) * RF_SPAN_HZ / 4294967295.0;
      const double code = std::fabs(hz - config_.rfMinimumHz) / RF_HZ_PER_COUNT;
      return code >= 255.0 ? 255 : static_cast<uint32_t>(std::lround(code));
    }
    case 11: return count8(capVolts / 10000.0, 2.0);
    case 12: return count8(capVolts / 2000.0, bd ? 40.96 : 10.0);
    case 13: {
      const double volts = coronaMicroAmps > 0 ? 2000.0 + 500.0 * coronaMicroAmps : 0.0;
      return count8(volts / (bd ? 550.0 : 1000.0), 10.0);
    }
    case 14: return count8(forwardWatts, 100.0);
    case 15: return count8(0.02 * forwardWatts, 100.0);
    default: return 0;
  }
}

// The 24-bit code of an IOB input: the firmware's conversion (code over -0.1..2.4 V, then
// (v + 0.1) / 2^gain - 0.1) gives the input's voltage back.
uint32_t EngineMse::iobCode(uint32_t input) const {
  const uint32_t gain = written(REG_IOB_FLOW + 2 * input) & 7;
  const double code = (iobVolts_[input] + IOB_OFFSET) * (1u << gain) / IOB_SPAN * IOB_FULL;
  if (!(code > 0.0)) return 0;  // also a NaN input
  return code >= IOB_FULL ? IOB_FULL : static_cast<uint32_t>(std::lround(code));
}

bool EngineMse::heronRead(uint32_t a, uint32_t* value) {
  if (a == REG_SOURCE) {
    const uint32_t id = (config_.sourceApci ? SOURCE_APCI : 0) |
                        (config_.sourceClosed ? SOURCE_CLOSED : 0) |
                        (config_.needleIn ? SOURCE_NEEDLE_IN : 0);
    *value = id << 8;
    return true;
  }
  if (a == OP_CHANNEL) {
    const uint32_t channel = written(OP_CHANNEL);
    auto it = adc_.find(channel);
    *value = it != adc_.end() ? it->second : heronChannel(channel);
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
  const bool iob =
      a == REG_IOB || a == REG_IOB_BYTES || (a >= REG_IOB_FLOW && a <= REG_IOB_FLOW + 5);
  if (!iob) return false;
  if (!iobPresent()) {  // 1A has no IOB board
    *value = NONE;
  } else if (a == REG_IOB) {
    *value = written(REG_IOB) == IOB_SELECT ? IOB_ID : NONE;
  } else if (a == REG_IOB_BYTES) {
    *value = IOB_ID_BYTES;
  } else {
    const uint32_t input = (a - REG_IOB_FLOW) / 2;
    if ((a - REG_IOB_FLOW) % 2 == 0) {  // the high read converts; the low read takes the rest
      iobLatched_[input] = iobCode(input);
      *value = iobLatched_[input] >> 8;
    } else {
      *value = iobLatched_[input] & 0xFF;
    }
  }
  return true;
}

bool EngineMse::setIobInput(uint32_t input, double volts) {
  if (input >= iobVolts_.size()) return false;
  iobVolts_[input] = volts;
  return true;
}
