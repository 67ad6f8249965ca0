/*
 * Picks an error code from the text of a refused request and turns a pressure into a scaled 16-bit
 * logarithm; neither function keeps state.
 */
#include "host/orlatek/iface_calc.h"

#include <cmath>
#include <cstring>

#include "host/orlatek/numeric.h"

int InstrumentErrorClassify(const char* text) {
  if (text == nullptr) return 8011;
  if (std::strstr(text, "1310,\"") != nullptr) return 8010;
  if (std::strstr(text, "1201,\"") != nullptr) return 8012;
  return 8011;
}

bool PressureReadbackValue(int index, double pressure, int16_t* value) {
  if (!(pressure > 0.0)) return false;  // also a NaN
  const double scale = index == 2 ? 10000.0 : 1000.0;
  // A pressure of 0.001 at index 2 gives -3 * 10000 = -30000.
  const double scaled = std::log10(pressure) * scale;
  int32_t rounded = DoubleRoundHalfAway(scaled);
  if (rounded > 32767) rounded = 32767;
  if (rounded < -32767) rounded = -32767;
  *value = static_cast<int16_t>(rounded);
  return true;
}
