// Mass-axis conversions: single precision where the values are stored, double in between.
#include "firmware/core/mass_conv.h"

#include <cstdlib>

#include "firmware/core/ms_config.h"

uint16_t amuToDac(float mass, int16_t masgs, int16_t masos) {
  double x = static_cast<double>(mass) / msConfig.massStep - masos;
  if (x < 0.0) x = 0.0;
  const double y = x / (1.0 + masgs / 65536.0);
  if (y < 65535.0) return static_cast<uint16_t>(y + 0.5);
  return 0xFFFF;
}

uint16_t amuToRoundedDac(float mass, int16_t masgs, int16_t masos, int16_t step,
                         int16_t direction) {
  const uint32_t dac = amuToDac(mass, masgs, masos);
  if (step == 0) return static_cast<uint16_t>(dac);
  const uint32_t size = static_cast<uint32_t>(std::abs(static_cast<int32_t>(step)));
  const uint32_t below = dac - dac % size;
  if (below == dac) return static_cast<uint16_t>(dac);
  // Rounding up past the top of the DAC would wrap to the bottom of the axis.
  if (direction > 0 && below + size <= 0xFFFF) return static_cast<uint16_t>(below + size);
  return static_cast<uint16_t>(below);
}

float dacToAmu(int16_t dac, int16_t masgs, int16_t masos) {
  const double d = static_cast<uint16_t>(dac);
  return static_cast<float>((d * (1.0 + masgs / 65536.0) + masos) * msConfig.massStep);
}
