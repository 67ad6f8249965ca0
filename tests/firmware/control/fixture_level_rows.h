// Rows of the test model for the operating level and the watchdogs, added to the fixture's table
// by fixture::addExtraRows(fixture_level::rows) after fixture_ms::rows (the mass axis):
//
//   grp2   HARD  automatic group 2, off 0, standby 3 [0x80]
//   grp15  HARD  automatic group 15, off 0, standby 4 [0x8F]
//   mato msto esto  SOFT 0..100000 /1 s, default 0 (the mass-axis rest, MS and electrospray
//                   time-outs; 0 switches each off)
//
// useGroups() then makes groups 0, 1, 2 and 15 the model's automatic groups, with ready subset 1
// holding group 0, subset 2 groups 1 and 2, subset 4 groups 1 and 15, subset 8 group 15 and
// subset 16 group 1; the mass axis goes with group 0.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

namespace fixture_level {

constexpr uint32_t REG_GRP2 = 0x80;
constexpr uint32_t REG_GRP15 = 0x8F;
constexpr uint16_t AUTO_GROUP_MASK = 0x8007;

// The rows, for fixture::addExtraRows.
uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity);
// The group and subset masks above into msConfig (the model's constants leave them otherwise).
void useGroups();

}  // namespace fixture_level
