// Rows of the test model for the acquisition recipes, added to the fixture's table by
// fixture::addExtraRows(fixture_acq::rows) after fixture_ms::rows (which brings "masgs", "masos",
// "burst" and "tburst"):
//   abung          SOFT  0..1000 /0.001, default 1, signal-specific (abundance gain)
//   base0..base3   SOFT  -1000..1000 /0.001 (baselines)
//   malu0..malu2   SOFT  -10..10 /0.000001 (dynamic mass offset upward: constant, per AMU/s,
//                  per (AMU/s)^2); mald1 mald2 likewise downward, after the fixture's own mald0
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

namespace fixture_acq {

// The rows, for fixture::addExtraRows.
uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity);

}  // namespace fixture_acq
