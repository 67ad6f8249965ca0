// The (mass, abundance) points of one delivered record without header, scan or selected-ion
// record, read in its revision: revision 1 big-endian words (masses in 1/20 AMU, packed
// abundances), revision 2 little-endian with variable-length points (masses in 1/100 AMU).
// The engine self-tests compare records per signal through it.
//
// Context: any task; no state. Nothing is read past the record's given length, and nothing is
// written past the caller's room.
#pragma once

#include <cstdint>

// 0 with *count points stored (masses only when given; at most room); -1 for another record
// type (its type in *type), nothing stored.
int32_t aeReadRecordPoints(uint16_t revision, const uint16_t* record, uint32_t words,
                           float* masses, float* abunds, uint32_t room, uint32_t* count,
                           uint32_t* type);
