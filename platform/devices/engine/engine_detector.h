// The detector behind the MS electronics: a small ion source of the model's own (the calibrant's
// ions while the calibrant flows, a weak air and water background always), a quadrupole axis that
// maps the mass DAC to the mass it transmits (gain and offset, exact by default: 0.05 u per
// code), peaks whose width follows the resolution registers, a height with a smooth optimum over
// the lens, repeller and detector-voltage registers, and counting noise from a seeded generator.
// What the engine samples at control level 2 outside fake mode.
//
// The description keys that configure it share one syntax, parsed here (and checked by the
// instrument description's table):
//   ions:       MASS:ABUNDANCE pairs separated by commas (empty: none); the abundance is the
//               peak's height at the optimum, in counts
//   axis:       GAIN, OFFSET: the mass transmitted at DAC code d is GAIN x 0.05 x d + OFFSET u
//   seed:       a number 0 to 2^64-1, decimal or 0x hexadecimal
//   resolution: WIDTH[, REG:CODING:OPTIMUM:PERCODE:PERCODEPERKU ...]: the peak width (u, full
//               width at half height) with every register at its optimum, and each register's
//               change of width per code away from it: PERCODE u, plus PERCODEPERKU u per
//               1000 u of mass (a gain register widens heavy peaks more)
//   optima:     REG:CODING:OPTIMUM:HALFWIDTH entries separated by commas (empty: none): the
//               height falls to half HALFWIDTH codes from the optimum, as 1 / (1 + x^2)
//   linear:     REG:CODING:SLOPE:OFFSET, or empty (off): a test control that makes the input
//               SLOPE x the register's signed code + OFFSET counts (0 below 0) at every mass,
//               without noise, in place of the ion source, so a record shows what a register
//               was set to when it was taken
// REG is a register number 0 to 0xFF; CODING reads the signed code out of the word last written
// to it: uN (the low N bits), oN (offset: the low N+1 bits less 2^N), nN (negated offset: 2^N
// less the low N+1 bits), sN (sign and magnitude: N bits, bit N set when positive), N 1 to 16.
//
// Context: the engine model's thread, under its lock; nothing blocks. Not for use outside the
// engine model, the description and their tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DetectorIon {
  double mass = 0;
  double abundance = 0;
};

struct DetectorRegister {
  uint32_t reg = 0;
  char coding = 'u';   // u, o, n, s
  uint32_t bits = 8;
  double optimum = 0;  // in the coding's signed code
  double halfWidth = 1;             // optima: codes from the optimum to half height
  double widthPerCode = 0;          // resolution: u of width per code from the optimum
  double widthPerCodePerKu = 0;     // resolution: more u per code per 1000 u of mass
  // The register's signed code in a written word.
  double code(uint32_t word) const;
};

// The input as a line of one register (the key "linear").
struct DetectorLine {
  bool on = false;
  DetectorRegister reg;
  double slope = 1.0;
  double offset = 0.0;
};

// With no ions the detector gives nothing: the description's presets carry the source.
struct DetectorConfig {
  std::vector<DetectorIon> calibrant;
  std::vector<DetectorIon> background;
  double axisGain = 1.0, axisOffset = 0.0;
  uint64_t seed = 1;
  double width = 0.6;
  std::vector<DetectorRegister> resolution;
  std::vector<DetectorRegister> optics;   // lenses and repeller
  std::vector<DetectorRegister> voltage;  // the detector's voltages
  DetectorLine line;
};

// Key parsers: true, with the value, when the text follows the key's syntax.
bool detectorParseIons(const std::string& text, std::vector<DetectorIon>* out);
bool detectorParseAxis(const std::string& text, double* gain, double* offset);
bool detectorParseSeed(const std::string& text, uint64_t* out);
bool detectorParseResolution(const std::string& text, double* width,
                             std::vector<DetectorRegister>* out);
bool detectorParseOptima(const std::string& text, std::vector<DetectorRegister>* out);
bool detectorParseLine(const std::string& text, DetectorLine* out);

// The last word written to an MS-electronics register (0 when never written).
using DetectorRegisters = std::function<uint32_t(uint32_t reg)>;

class EngineDetector {
 public:
  explicit EngineDetector(const DetectorConfig& config);
  // The mass the axis transmits at a DAC code.
  double massAt(double massDac) const;
  // The peak width (u) at a mass with the registers as they are.
  double widthAt(double mass, const DetectorRegisters& regs) const;
  // The fraction of the optimum's height the optics and detector voltages give now (0 to 1].
  double transmission(const DetectorRegisters& regs) const;
  // The mean count at a DAC code: the background's ions, and the calibrant's while it flows.
  double expected(double massDac, const DetectorRegisters& regs, bool calibrant) const;
  // One sample: the mean with counting noise, the next draw of the seeded generator.
  double sample(double massDac, const DetectorRegisters& regs, bool calibrant);
  // The test control's line in place of the ion source (off: the source again).
  void setLine(const DetectorLine& line) { config_.line = line; }

 private:
  double uniform();  // (0, 1)
  double poisson(double mean);

  DetectorConfig config_;
  uint64_t state_;
};
