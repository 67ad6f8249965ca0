// Mass-axis conversions between calibrated masses and mass-DAC values: DAC d is the mass
// (d x (1 + masgs / 65536) + masos) x msConfig.massStep. Pure functions of the calibration pair and
// the record's mass step, shared by control's axis moves and the engine's recipes and ramps.
//
// Context: any task; no lock.
#pragma once

#include <cstdint>

// max(mass / massStep - masos, 0) / (1 + masgs / 65536), rounded; 0xFFFF at or above 65535.
uint16_t amuToDac(float mass, int16_t masgs, int16_t masos);
// The amuToDac value made a multiple of |step| when step is not 0: up for direction > 0, else
// down. A value that cannot go up within 16 bits goes down instead.
uint16_t amuToRoundedDac(float mass, int16_t masgs, int16_t masos, int16_t step,
                         int16_t direction);
// The DAC value taken as 0 to 65535.
float dacToAmu(int16_t dac, int16_t masgs, int16_t masos);
