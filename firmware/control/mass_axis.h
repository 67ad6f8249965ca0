// Conversions between calibrated masses and mass-DAC values: DAC d is the mass
// (d x (1 + masgs / 65536) + masos) x msConfig.massStep.
#pragma once

#include <cstdint>

// max(mass / massStep - masos, 0) / (1 + masgs / 65536), rounded; 0xFFFF at or above 65535.
uint16_t amuToDac(float mass, int16_t masgs, int16_t masos);
// The DAC value taken as 0 to 65535.
float dacToAmu(int16_t dac, int16_t masgs, int16_t masos);
