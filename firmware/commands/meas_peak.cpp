// The peak measurement's record decoding and peak evaluation, as meas_peak.h says. The records
// are decoded field by field from a copy, so nothing is ever converted in place in the ring.
#include "firmware/commands/meas_peak.h"

#include <algorithm>
#include <cmath>

#include "firmware/run/ms_data_rec.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

// Revision 1: big-endian 16-bit words, byte offsets of the profile's fields.
constexpr size_t R1_TYPE = 8;
constexpr size_t R1_NO_POINTS = 12;
constexpr size_t R1_LO_MASS = 14;
constexpr size_t R1_HI_MASS = 16;
constexpr size_t R1_MAX_MASS = 22;
constexpr size_t R1_MAX_ABUND = 24;
constexpr size_t R1_MIN_ABUND = 30;
constexpr size_t R1_POINTS = 34;

// Revision 2: little-endian.
constexpr size_t R2_TYPE = 6;
constexpr size_t R2_NO_POINTS = 28;
constexpr size_t R2_LO_MASS = 32;
constexpr size_t R2_HI_MASS = 36;
constexpr size_t R2_MAX_MASS = 44;
constexpr size_t R2_MAX_ABUND = 48;
constexpr size_t R2_MIN_ABUND = 56;
constexpr size_t R2_POINTS = 60;

}  // namespace

bool measDecodeProfile(const uint8_t* bytes, size_t size, uint16_t revision, MeasProfile* out) {
  *out = MeasProfile{};
  if (bytes == nullptr) return false;
  const bool rev1 = revision == 1;
  const size_t head = rev1 ? R1_POINTS : R2_POINTS;
  if (size < head) return false;
  if (rev1) {
    if ((msRecGetBE16(bytes, R1_TYPE) & 0xF) != MSDT_PROFILE) return false;
    out->noPoints = msRecGetBE16(bytes, R1_NO_POINTS);
    out->loMass = msRecGetBE16(bytes, R1_LO_MASS);
    out->hiMass = msRecGetBE16(bytes, R1_HI_MASS);
    out->maxAbundMass = msRecGetBE16(bytes, R1_MAX_MASS);
    out->maxAbund = msRecGetBE32(bytes, R1_MAX_ABUND);
    out->minAbund = msRecGetBE32(bytes, R1_MIN_ABUND);
  } else {
    if (msRecGetLE16(bytes, R2_TYPE) != MSDT_PROFILE) return false;
    out->noPoints = msRecGetLE32(bytes, R2_NO_POINTS);
    out->loMass = msRecGetLE32(bytes, R2_LO_MASS);
    out->hiMass = msRecGetLE32(bytes, R2_HI_MASS);
    out->maxAbundMass = msRecGetLE32(bytes, R2_MAX_MASS);
    out->maxAbund = msRecGetLE32(bytes, R2_MAX_ABUND);
    out->minAbund = msRecGetLE32(bytes, R2_MIN_ABUND);
  }
  // A count the record's bytes cannot hold must not send the reads past them.
  if (out->noPoints > (size - head) / 4) return false;
  out->abundances.resize(out->noPoints);
  for (uint32_t i = 0; i < out->noPoints; ++i) {
    const size_t at = head + 4 * static_cast<size_t>(i);
    out->abundances[i] = rev1 ? msRecGetBE32(bytes, at) : msRecGetLE32(bytes, at);
  }
  return true;
}

MeasPeak measEvaluateProfile(const MeasProfile& p, uint16_t revision) {
  const double unit = revision == 1 ? 20.0 : 100.0;
  const uint32_t n = static_cast<uint32_t>(p.abundances.size());
  MeasPeak peak{p.maxAbundMass / unit, p.maxAbund, p.minAbund, 0.0};
  if (n < 2) return peak;
  const std::vector<uint32_t>& a = p.abundances;
  const double spacing =
      (static_cast<double>(p.hiMass) - static_cast<double>(p.loMass)) / (n - 1);
  // A maximum mass outside the profile (or a profile without spacing) must not index past the
  // abundances.
  double at = spacing != 0.0
                  ? (static_cast<double>(p.maxAbundMass) - static_cast<double>(p.loMass)) / spacing
                  : 0.0;
  if (!(at >= 0.0)) at = 0.0;
  if (at > n - 1) at = n - 1;
  const auto iMax = static_cast<uint32_t>(at);

  const uint32_t half = p.minAbund + ((p.maxAbund - p.minAbund) >> 1);
  uint32_t i = iMax;
  while (a[i] >= half && i > 0) --i;
  uint32_t j = iMax;
  while (a[j] >= half && j < n - 1) ++j;

  // The fraction of a step between an edge and its inner neighbour where half height is
  // crossed; an edge with no inner neighbour (the apex itself below half at the profile's end)
  // has none.
  const auto fraction = [&](uint32_t edge, uint32_t inner) {
    const double d = static_cast<double>(a[inner]) - static_cast<double>(a[edge]);
    return d > 1e-10 ? (static_cast<double>(half) - static_cast<double>(a[edge])) / d : 0.0;
  };
  const double fL = i + 1 < n ? fraction(i, i + 1) : 0.0;
  const double fR = j >= 1 ? fraction(j, j - 1) : 0.0;
  peak.width = ((static_cast<double>(j) - static_cast<double>(i)) - (fL + fR)) * spacing / unit;
  return peak;
}

void measEvaluateRecords(const std::vector<std::vector<uint8_t>>& records, uint16_t n,
                         uint16_t revision, MeasPeak peaks[]) {
  for (uint16_t i = 0; i < n; ++i) {
    MeasProfile profile;
    if (i >= records.size() ||
        !measDecodeProfile(records[i].data(), records[i].size(), revision, &profile)) {
      errorRaise(ERR_SYSTEM, "Peak measurement profile #%d not found in data buffer.", i + 1);
    }
    if (profile.noPoints < 2) {
      errorRaise(ERR_SYSTEM, "Peak measurement profile #%d has %d points.", i + 1,
                 static_cast<int>(profile.noPoints));
    }
    peaks[i] = measEvaluateProfile(profile, revision);
  }
}
