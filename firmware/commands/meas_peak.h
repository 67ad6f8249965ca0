// The peak measurement's evaluation of profile records: one buffered profile record (revision 1
// or 2) decoded into plain values, and the highest point's mass, the abundance extremes and the
// full width at half height computed from them. Works on copies only: the records stay in the
// data buffer exactly as the host will read them.
//
// Context: the parser task of the measuring session; no locks, no blocking.
// measEvaluateRecords raises -310 for a missing or unusable record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A profile record's fields in the record's own mass unit (1/20 AMU in revision 1, 1/100 AMU in
// revision 2) and its abundances in the order they were acquired.
struct MeasProfile {
  uint32_t noPoints = 0;
  uint32_t loMass = 0;
  uint32_t hiMass = 0;
  uint32_t maxAbundMass = 0;
  uint32_t maxAbund = 0;
  uint32_t minAbund = 0;
  std::vector<uint32_t> abundances;
};

// One measured peak as the reply reports it.
struct MeasPeak {
  double mass;        // AMU, the highest point's
  uint32_t maxAbund;
  uint32_t minAbund;
  double width;       // AMU, full width at half height
};

// Decodes one buffered record of the revision (1 big-endian, anything else revision 2). False
// when it is no profile record or it is shorter than its head and point count say.
bool measDecodeProfile(const uint8_t* bytes, size_t size, uint16_t revision, MeasProfile* out);

// The peak of a profile of at least 2 points. The engine delivers profiles rising in mass
// whichever way it swept, so abundance 0 belongs to the low mass. The apex's index is clamped to
// the profile, and an edge without a neighbour inside it takes no fraction.
MeasPeak measEvaluateProfile(const MeasProfile& profile, uint16_t revision);

// The peaks of the first n copied records, record i for mass i: a missing or non-profile record
// raises -310 "Peak measurement profile #%d not found in data buffer.", one of fewer than 2 points
// -310 "Peak measurement profile #%d has %d points." (profiles counted from 1).
void measEvaluateRecords(const std::vector<std::vector<uint8_t>>& records, uint16_t n,
                         uint16_t revision, MeasPeak peaks[]);
