// Rows of the test model for the mass axis, the model detection and the core's parameter hooks,
// added to the fixture's table by fixture::addExtraRows(fixture_ms::rows). With them the
// fixture's "mass" is no longer a DAC of its own: it becomes the alias in AMU over "massdac",
// converted with the on values of "masgs" and "masos", as the families build it.
//
//   massdac  HARD  UWORD 0..65535 /1, 16 bits, sent at PON, settles 0.014 s + 1e-7 s per step
//                  [0xA4 then 0x24 (DAC), kept together]
//   mass     ALIAS of massdac 0..3276.75 /0.05, amuToDac / dacToAmu with masgs and masos
//   masgs masos  SOFT -2147483648..2147483647 /1 (mass-axis gain and offset)
//   cal      HARD  UWORD 0..1 /1, 1 bit [0x7B] (calibration valve)
//   mist     SOFT  0..1000 /0.1, default 20 (minimum inter-set time, ms)
//   capx ess1 capxl fsg ess2l  a lens link group (x LINK_SAME HARD 0..25.5 /0.1 default 3 [0x7C],
//                  s LINK_PASSIVE HARD 0..25.5 /0.1 default 4 [0x7D], both sent at PON, o LINK_X,
//                  g LINK_SLOPE default 1, b LINK_OFFSET: ess2l, the alias of ess2)
//   ess2     HARD  SWORD_2SCOMP -50..50 /0.1, 11 bits [0x7E]
//   quadpola quadpolp quadpoln osgn  SOFT 0..1 /1 (quadrupole polarity and its sources)
//   burst tburst maxcmfw maxctfw realtime  SOFT
//   iobao    SOFT  -10..90 /1; iobaomax SOFT 0..90 /1 default 60; iobaop SOFT 0..1
//   iobfcr   SOFT  -5..95 /1; iobfcrp SOFT 0..1; iobauxrp SOFT 0..1
//   quadfreq SOFT  0..2000 /1, default 1000 (its presence clears registers 0x90 and 0x91 at PON)
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

namespace fixture_ms {

constexpr uint32_t REG_MASS_HIGH = 0xA4;
constexpr uint32_t REG_MASS_LOW = 0x24;
constexpr uint32_t REG_CAL = 0x7B;
constexpr uint32_t REG_CAPX = 0x7C;
constexpr uint32_t REG_ESS1 = 0x7D;
constexpr uint32_t REG_ESS2 = 0x7E;

// The rows, for fixture::addExtraRows.
uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity);

}  // namespace fixture_ms
