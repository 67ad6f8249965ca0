// The mass axis's lag behind the commanded code while a range sweeps, as engine_lag.h says.
#include "platform/devices/engine/engine_lag.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

// Turns a sweep's scan rate into the fractional table position where the lagging axis really is.
// engineLagParse supplies the coefficients, engineLagRate feeds engineLagAmu, whose result
// engineLagPosition converts from AMU to DAC codes, and engineLagTableAt reads between entries
// there. The rate and the position need the same massStep, or the AMU and code scales disagree.
bool EngineLag::any() const {
  for (int k = 0; k < 3; ++k)
    if (up[k] != 0.0 || down[k] != 0.0) return true;
  return false;
}

bool engineLagParse(const std::string& text, double out[3]) {
  std::stringstream list(text);
  std::string item;
  double c[3] = {};
  int n = 0;
  while (std::getline(list, item, ',')) {
    const size_t first = item.find_first_not_of(" \t");
    if (first == std::string::npos || n >= 3) return false;
    item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
    // The character check shuts out forms strtod would accept, such as hexadecimal, "inf" and
    // "nan".
    for (char ch : item)
      if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '+' ||
            ch == 'e' || ch == 'E'))
        return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(item.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    c[n++] = v;
  }
  // getline yields no item after a final comma, so "1,2,3," would otherwise pass with three
  // values. The output is written only after this check, so a failed parse leaves it as it was.
  if (n != 3 || (!text.empty() && text.back() == ',')) return false;
  for (int k = 0; k < 3; ++k) out[k] = c[k];
  return true;
}

double engineLagRate(const EngineAcqRange& r, double massStep) {
  const double step = std::fabs(static_cast<double>(r.step));
  const double tics = std::fabs(static_cast<double>(r.tics));
  const double usec = r.usecPerTic;
  if (step == 0.0 || tics == 0.0 || !(usec > 0.0)) return 0.0;
  // With 100 µs per tic, step 2, mass step 0.05 and 4 tics: 10000 x 2 x 0.05 / 4 = 250 AMU/s.
  return 1000000.0 / usec * step * massStep / tics;
}

double engineLagAmu(const EngineLag& lag, const EngineAcqRange& r, double massStep) {
  if (r.step == 0) return 0.0;
  const double rate = engineLagRate(r, massStep);
  const double* c = r.step > 0 ? lag.up : lag.down;
  return (c[2] * rate + c[1]) * rate + c[0];
}

double engineLagPosition(int32_t code, double lagAmu, int32_t step, double massStep,
                         bool signFlipped) {
  if (step == 0 || !(massStep > 0.0)) return code;
  const double direction = step > 0 ? 1.0 : -1.0;
  const double behind = lagAmu / massStep;
  // A lag of 0.1 AMU at 0.05 AMU per code is 2 codes: code 1000 is read at 998 sweeping up and at
  // 1002 sweeping down.
  return static_cast<double>(code) + (signFlipped ? behind : -behind) * direction;
}

double engineLagTableAt(const std::vector<float>& table, double position) {
  const double base = std::floor(position);
  const double fraction = position - base;
  const auto at = [&](double index) {
    // The negated test also catches NaN, which must not reach the cast to size_t.
    if (!(index >= 0.0) || index >= static_cast<double>(table.size())) return 0.0;
    return static_cast<double>(table[static_cast<size_t>(index)]);
  };
  const double low = at(base);
  if (fraction == 0.0) return low;
  return low + (at(base + 1.0) - low) * fraction;
}
