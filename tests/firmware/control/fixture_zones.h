// The test model's zone and sensor tables, given to the fixture's builder by
// fixture::addExtraTables(fixture_zones::tables): zero-filled tracked allocations at power-on,
// refilled in place afterwards, table fields only.
//
// Zones (limits, default setpoint, tolerance, settle seconds):
//   srctemp  HARD MSE UWORD 16 bits [0x82] 0..400 /1, 150, tol 5, settle 60, automatic (off 0,
//            standby 100), measured by the ADC sensor "srctemp"
//   quad     HARD LON pdb.quadtemp 0..250 /1, 100, tol 2, settle 60, automatic (off 0, standby
//            50), measured by the LON sensor "quad"; ramps (8 points, holds up to 30 s, restored
//            to its setpoint after a stop)
//   quadx2   ALIAS of quad, scale 2, offset 10 (base = 2 v + 10), -5..120, tol 1
//   quadf    ALIAS of quad in degrees F: to-base (f - 32) / 1.8 and from-base c x 1.8 + 32
//            hooks, 32..482, tol 3.6
//   vapor    HARD LON pdb.vaportemp 0..300 /1, 0, tol 1, no sensor; ramps (4 points, holds up to
//            10 s, not restored)
//   dgas     HARD LON pdb.dgastemp 0..300 /1, 120, tol 2, settle 30, FRAGILE, automatic (off 0,
//            standby 60), no sensor
//   srctype  SOFT 0..10 /1, 0, control off
// Every zone but "srctype" starts with control on.
//
// Sensors (Heron ADC: write 0x22 = channel, read 0x22):
//    0 srctemp  ADC type 0, channel 1, 12 bits, 0..409.5
//    1 hv       ADC type 0, channel 2, 10 bits, shift -2 (bits inverted), 0..1023
//    2 iob      ADC type 2 over channels 3, 4, 5, 6 (replies 1, 3, 5, 7), 12 bits, 0..4095
//    3 press    ADC type 3 from reads of 0x46 and 0x47, 24 bits, 0..16777215, scale 0.001
//    4 ondem    ADC type 0, channel 7, 12 bits, 0..4095, read on demand
//    5 srctype  ADC type 0, channel 8, 12 bits, 0..4095, offset 3
//    6 srcf     ALIAS of srctemp, scale 1.8, offset 32
//    7 srcff    ALIAS of srcf, units hook v - 32, scale 0.5, offset 1 (an alias of an alias)
//    8 quad     LON pdb.quadtemp (carried in the converter's "_sensors")
//    9 msvalve  LON pdb.msvalve (carried in "_statary")
//   10 cg2      LON cg2.pressure (read alone)
//   11 ig2      LON ig2.pressure (read alone)
//   12 quadk    ALIAS of quad, offset 273.15
//   13 fsum     FUNCTION returning functionValue, offset 0.5, read on demand
//   14 fnull    FUNCTION without a function, offset 7
#pragma once

#include <cstdint>

namespace fixture_zones {

constexpr uint32_t REG_SRCTEMP = 0x82;
constexpr uint32_t REG_ADC = 0x22;
constexpr uint32_t REG_PRESS_HIGH = 0x46;
constexpr uint32_t REG_PRESS_LOW = 0x47;
constexpr uint32_t CH_SRCTEMP = 1;
constexpr uint32_t CH_HV = 2;
constexpr uint32_t CH_IOB = 3;  // to 6
constexpr uint32_t CH_ONDEM = 7;
constexpr uint32_t CH_SRCTYPE = 8;

// Zone indexes.
constexpr uint16_t Z_SRCTEMP = 0, Z_QUAD = 1, Z_QUADX2 = 2, Z_QUADF = 3, Z_VAPOR = 4, Z_DGAS = 5,
                   Z_SRCTYPE = 6, N_ZONES = 7;
// Sensor indexes.
constexpr uint16_t S_SRCTEMP = 0, S_HV = 1, S_IOB = 2, S_PRESS = 3, S_ONDEM = 4, S_SRCTYPE = 5,
                   S_SRCF = 6, S_SRCFF = 7, S_QUAD = 8, S_MSVALVE = 9, S_CG2 = 10, S_IG2 = 11,
                   S_QUADK = 12, S_FSUM = 13, S_FNULL = 14, N_SENSORS = 15;
// The opcodes every second's reading of the ADC sensors takes (on-demand ones not included).
constexpr uint16_t ADC_OPCODES = 2 + 2 + 8 + 2 + 2;

// What "fsum" computes, and how often it was asked.
extern double functionValue;
extern int functionCalls;

// For fixture::addExtraTables.
void tables(uint8_t powerOn);

}  // namespace fixture_zones
