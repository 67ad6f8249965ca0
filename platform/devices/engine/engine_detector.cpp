// The detector model and its description keys' parsers, as engine_detector.h says.
#include "platform/devices/engine/engine_detector.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

constexpr double MASS_STEP = 0.05;       // u per mass DAC code on both families
// Register settings can push the computed width to zero or below. This floor keeps the division by
// the width in `expected` finite and positive.
constexpr double MIN_WIDTH = 0.01;       // u: a peak never narrows below this
// At 4 widths the peak has fallen to exp(-44), about 5e-20 of its height, so cutting it there
// loses nothing measurable.
constexpr double PEAK_REACH = 4.0;       // widths beyond which a peak adds nothing
// 4 ln 2 makes a width the full width at half maximum: half a width off centre, exp(-2.77 * 0.25)
// is 0.5.
constexpr double FOUR_LN2 = 2.772588722239781;
constexpr double NORMAL_FROM = 30.0;     // means above this draw from the normal approximation
constexpr double TWO_PI = 6.283185307179586;

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Empty items are kept, so a caller's field count catches a missing field: "a,,b" gives three
// items and "a," two. Empty text gives no items at all.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> out;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, at)) out.push_back(trim(item));
  if (!text.empty() && text.back() == at) out.push_back("");  // a trailing separator: an empty item
  return out;
}

// A finite decimal number, the whole text.
bool number(const std::string& text, double* out) {
  // Without this test empty text would pass as 0, because strtod stops at once on the terminating
  // zero.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  // strtod also takes hexadecimal floats, infinities and NaNs: only plain decimals here.
  for (char c : text)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return false;
  *out = v;
  return true;
}

// A whole number 0 to max, decimal or 0x hexadecimal.
bool whole(const std::string& text, uint64_t max, uint64_t* out) {
  // Requiring a digit first keeps out signs and leading blanks. strtoull would take "-1" and wrap
  // it to a huge value.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

// REG:CODING:OPTIMUM and the fields after it.
bool registerHead(const std::vector<std::string>& f, DetectorRegister* r) {
  // Checks only the three leading fields; each caller compares the full field count itself. A
  // failure may leave `r` partly filled, so callers return without using it.
  uint64_t reg = 0, bits = 0;
  if (f.size() < 3 || !whole(f[0], 0xFF, &reg)) return false;
  const std::string& coding = f[1];
  if (coding.size() < 2 || std::string("uons").find(coding[0]) == std::string::npos) return false;
  // The count must be 1 to 16 and may not begin with 0, so a hexadecimal spelling such as "u0x10"
  // is refused too.
  if (!whole(coding.substr(1), 16, &bits) || bits == 0 || coding[1] == '0') return false;
  r->reg = static_cast<uint32_t>(reg);
  r->coding = coding[0];
  r->bits = static_cast<uint32_t>(bits);
  return number(f[2], &r->optimum);
}

// The SplitMix64 generator: the state advances by a fixed odd constant and the output is a
// scrambled copy of it. Any seed works, 0 included, and equal seeds repeat the same sequence.
uint64_t splitmix(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// Turns a register word into a signed code. 'o', 'n' and 's' use one bit more than `bits`. With 11
// bits, 'o' maps 0 to -2048 and 2048 to 0, 'n' maps 0 to +2048 and 4095 to -2047, and 's' takes
// bit 11 as the sign, set meaning positive. Anything else is the plain low bits.
double DetectorRegister::code(uint32_t word) const {
  const uint64_t full = uint64_t{1} << bits;
  const uint64_t w = word;
  switch (coding) {
    case 'o': return static_cast<double>(static_cast<int64_t>(w & (2 * full - 1)) - static_cast<int64_t>(full));
    case 'n': return static_cast<double>(static_cast<int64_t>(full) - static_cast<int64_t>(w & (2 * full - 1)));
    case 's': {
      const double magnitude = static_cast<double>(w & (full - 1));
      return (w & full) ? magnitude : -magnitude;
    }
    default: return static_cast<double>(w & (full - 1));
  }
}

// Blank text is valid and gives an empty list. `out` is replaced only once every item has parsed,
// so a refused text leaves the earlier list as it was.
bool detectorParseIons(const std::string& text, std::vector<DetectorIon>* out) {
  std::vector<DetectorIon> ions;
  if (!trim(text).empty()) {
    for (const std::string& item : split(text, ',')) {
      const std::vector<std::string> f = split(item, ':');
      DetectorIon ion;
      if (f.size() != 2 || !number(f[0], &ion.mass) || !number(f[1], &ion.abundance) ||
          !(ion.mass > 0.0) || ion.abundance < 0.0)
        return false;
      ions.push_back(ion);
    }
  }
  *out = std::move(ions);
  return true;
}

bool detectorParseAxis(const std::string& text, double* gain, double* offset) {
  const std::vector<std::string> f = split(text, ',');
  double g = 0, o = 0;
  // A positive gain keeps the mass rising with the DAC code.
  if (f.size() != 2 || !number(f[0], &g) || !number(f[1], &o) || !(g > 0.0)) return false;
  *gain = g;
  *offset = o;
  return true;
}

bool detectorParseSeed(const std::string& text, uint64_t* out) {
  return whole(trim(text), UINT64_MAX, out);
}

// The first item is the base width; each further one has five fields, the last two being the width
// change per code and its extra per 1000 u.
bool detectorParseResolution(const std::string& text, double* width,
                             std::vector<DetectorRegister>* out) {
  const std::vector<std::string> items = split(text, ',');
  double w = 0;
  if (items.empty() || !number(items[0], &w) || !(w > 0.0)) return false;
  std::vector<DetectorRegister> regs;
  for (size_t i = 1; i < items.size(); ++i) {
    const std::vector<std::string> f = split(items[i], ':');
    DetectorRegister r;
    if (f.size() != 5 || !registerHead(f, &r) || !number(f[3], &r.widthPerCode) ||
        !number(f[4], &r.widthPerCodePerKu))
      return false;
    regs.push_back(r);
  }
  *width = w;
  *out = std::move(regs);
  return true;
}

bool detectorParseOptima(const std::string& text, std::vector<DetectorRegister>* out) {
  std::vector<DetectorRegister> regs;
  if (!trim(text).empty()) {
    for (const std::string& item : split(text, ',')) {
      const std::vector<std::string> f = split(item, ':');
      DetectorRegister r;
      // The half width must be above 0 because `transmission` divides by it.
      if (f.size() != 4 || !registerHead(f, &r) || !number(f[3], &r.halfWidth) ||
          !(r.halfWidth > 0.0))
        return false;
      regs.push_back(r);
    }
  }
  *out = std::move(regs);
  return true;
}

bool detectorParseLine(const std::string& text, DetectorLine* out) {
  DetectorLine line;
  if (!trim(text).empty()) {
    const std::vector<std::string> f = split(text, ':');
    // A line has no optimum, so a "0" stands in to satisfy `registerHead`; slope and offset follow
    // as the third and fourth fields.
    if (f.size() != 4 || !registerHead({f[0], f[1], "0"}, &line.reg) ||
        !number(f[2], &line.slope) || !number(f[3], &line.offset))
      return false;
    line.on = true;
  }
  *out = line;
  return true;
}

// ---- the model -----------------------------------------------------------------------------------

EngineDetector::EngineDetector(const DetectorConfig& config)
    : config_(config), state_(config.seed) {}

// With gain 1 and offset 0, code 2000 lies at 100 u.
double EngineDetector::massAt(double massDac) const {
  return config_.axisGain * MASS_STEP * massDac + config_.axisOffset;
}

// Each register shifts the width in proportion to its signed distance from the optimum, so one
// side narrows peaks and the other widens them. Ten codes above, at 0.01 per code plus 0.02 per
// 1000 u, a 0.7 u peak at mass 500 becomes 0.9 u.
double EngineDetector::widthAt(double mass, const DetectorRegisters& regs) const {
  double w = config_.width;
  for (const DetectorRegister& r : config_.resolution) {
    const double away = r.code(regs(r.reg)) - r.optimum;
    w += away * (r.widthPerCode + r.widthPerCodePerKu * mass / 1000.0);
  }
  return w > MIN_WIDTH ? w : MIN_WIDTH;
}

// Each register contributes a factor 1 / (1 + x * x): 1 at its optimum and one half at a half
// width away on either side. The factors multiply, so two registers each a half width off leave a
// quarter.
double EngineDetector::transmission(const DetectorRegisters& regs) const {
  double t = 1.0;
  for (const auto* list : {&config_.optics, &config_.voltage}) {
    for (const DetectorRegister& r : *list) {
      const double x = (r.code(regs(r.reg)) - r.optimum) / r.halfWidth;
      t /= 1.0 + x * x;
    }
  }
  return t;
}

double EngineDetector::expected(double massDac, const DetectorRegisters& regs,
                                bool calibrant) const {
  // In line mode the mass, the ions and the transmission play no part; only the register's code
  // counts.
  if (config_.line.on) {
    const DetectorLine& l = config_.line;
    const double v = l.slope * l.reg.code(regs(l.reg.reg)) + l.offset;
    return v > 0.0 ? v : 0.0;
  }
  const double m = massAt(massDac);
  double sum = 0.0;
  const auto add = [&](const std::vector<DetectorIon>& ions) {
    for (const DetectorIon& ion : ions) {
      // The width is taken at the ion's own mass, not at the axis position, so a peak keeps its
      // shape while it is scanned across.
      const double w = widthAt(ion.mass, regs);
      const double d = (m - ion.mass) / w;
      if (std::fabs(d) < PEAK_REACH) sum += ion.abundance * std::exp(-FOUR_LN2 * d * d);
    }
  };
  add(config_.background);
  if (calibrant) add(config_.calibrant);
  return sum * transmission(regs);
}

double EngineDetector::sample(double massDac, const DetectorRegisters& regs, bool calibrant) {
  // The line is exact: what a record shows is the register's value, not a draw around it.
  if (config_.line.on) return expected(massDac, regs, calibrant);
  return poisson(expected(massDac, regs, calibrant));
}

double EngineDetector::uniform() {
  // 53 random bits, never 0 (a logarithm of it is taken).
  return (static_cast<double>(splitmix(&state_) >> 11) + 0.5) / 9007199254740992.0;
}

// Exact below NORMAL_FROM (Knuth's product of uniforms), above it the normal approximation:
// at such means the two are alike and the product would take as many draws as the mean.
double EngineDetector::poisson(double mean) {
  // Written as a negation so that a NaN mean gives 0 as well. No random number is drawn on this
  // path.
  if (!(mean > 0.0)) return 0.0;
  if (mean < NORMAL_FROM) {
    // Counts how many further uniforms the product takes to fall to exp(-mean) or below. For mean
    // 1 the limit is 0.368: draws of 0.8, 0.6 and 0.5 give products 0.8, 0.48 and 0.24, hence a
    // count of 2.
    const double limit = std::exp(-mean);
    double p = uniform();
    double k = 0;
    while (p > limit) {
      p *= uniform();
      ++k;
    }
    return k;
  }
  // The Box-Muller transform: two uniforms give one standard normal value.
  const double z = std::sqrt(-2.0 * std::log(uniform())) * std::cos(TWO_PI * uniform());
  // Adding 0.5 before the floor rounds to a whole count: mean 100 with z = -1.23 gives 88. A far
  // negative z could still fall below zero near mean 30, hence the clamp.
  const double v = std::floor(mean + std::sqrt(mean) * z + 0.5);
  return v > 0.0 ? v : 0.0;
}
