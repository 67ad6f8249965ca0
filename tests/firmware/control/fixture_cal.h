// Rows of the test model for the calibrant delivery and the mass calibration, added to the
// fixture's table by fixture::addExtraRows(fixture_cal::rows) (the "cds" option, cds1/cds2, is the
// fixture's own). Values in seconds unless said.
//
//   cds       HARD  LON without node or variable, 0..2 /1, names off 0, cala 1, calb 2; automatic
//                   group 1 (ready subsets 2, 4, 16), immediate, off and standby 0, sent at PON
//   msstream  HARD  LON without node or variable, 0..2 /1, default 1, names same 0, cds 1, lc 2,
//                   sent at PON
//   cdslos    SOFT  0..2 /1, names as "cds" (the vial last opened)
//   mssdae mssdau  SOFT  default 2 (the stream-select valve's settling after energising / release)
//   cdsdofrs 10, cdsdofp1 75, cdsdofp2 60, cdsdonps 30, cdsdoncd 30  SOFT (sequence delays)
//   csto      SOFT  default 120 (calibrant idle time-out)
//   malu0 malu1 malu2 mald0 mald1 mald2  SOFT -2147483648..2147483647, default 0, each group of
//                   three together in that order (the fixture's own lone "mald0" steps aside as
//                   "xmald0")
//   base0 .. base3  SOFT as the coefficients
//   emul      HARD  UWORD 0..3000 /0.75, 12 bits, enable bit 12 [0x16], default 1200
//   masscal   HARD  UWORD 0..1 /1, 1 bit [0x89]
//   abung     SOFT  0..2147483647, default 1
//   burst tburst  SOFT 0..32 /1, default 31 (unless the table has them already)
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

namespace fixture_cal {

constexpr uint32_t REG_EMUL = 0x16;
constexpr uint32_t REG_MASSCAL = 0x89;

// The rows, for fixture::addExtraRows: all of them; the calibrant delivery's ("cds" to "csto");
// the calibration's ("malu0" on).
uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity);
uint16_t cdsRows(Parm* parms, uint16_t count, uint16_t capacity);
uint16_t calRows(Parm* parms, uint16_t count, uint16_t capacity);

}  // namespace fixture_cal
