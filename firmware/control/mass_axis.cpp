// Mass-to-DAC conversions (single precision where the values are stored, double in between).
#include "firmware/control/mass_axis.h"

#include "firmware/control/ms_config.h"

uint16_t amuToDac(float mass, int16_t masgs, int16_t masos) {
  double x = static_cast<double>(mass) / msConfig.massStep - masos;
  if (x < 0.0) x = 0.0;
  const double y = x / (1.0 + masgs / 65536.0);
  if (y < 65535.0) return static_cast<uint16_t>(y + 0.5);
  return 0xFFFF;
}

float dacToAmu(int16_t dac, int16_t masgs, int16_t masos) {
  const double d = static_cast<uint16_t>(dac);
  return static_cast<float>((d * (1.0 + masgs / 65536.0) + masos) * msConfig.massStep);
}
