// The peak analysis of the tune masses (see peak_analysis.h).
#include "host/orlatek/peak_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/orlatek/numeric.h"
#include "host/orlatek/peak_centroid.h"
#include "host/orlatek/tune_state.h"

namespace {

constexpr int kProfileInfoPoints = 0;
constexpr int kProfileInfoMaximumMass = 5;
constexpr int kProfileInfoMaximum = 6;
constexpr int kProfileInfoMinimum = 8;
constexpr int kScanInfoPoints = 0;
constexpr int kScanInfoBaseMass = 1;
constexpr int kScanInfoMaximum = 2;
constexpr long kIsotopeNear = 80;  // hundredths of an amu
constexpr long kIsotopeFar = 100;
constexpr long kPrecursorFar = 120;
// The amu distances serve profiles, where they are divided by the step to give a number of points.
// The whole-number ones above are compared directly with scan masses in hundredths.
constexpr double kIsotopeNearAmu = 0.8;
constexpr double kIsotopeFarAmu = 1.2;
constexpr double kPrecursorNearAmu = 0.8;
constexpr double kPrecursorNearBaseAmu = 1.0;  // for a base peak strictly between 65 and 74
constexpr double kPrecursorFarAmu = 1.2;
constexpr double kFractionSmallest = 1e-10;

// The record's info calls fill signed longs; a negative one becomes 0 instead of wrapping to a
// huge unsigned value.
uint32_t unsignedOf(long value) { return value > 0 ? static_cast<uint32_t>(value) : 0; }

// trunc(x + 0.5), held within the int32 range.
long nearest(double x) { return DoubleToInt32Sat(std::trunc(x + 0.5)); }

bool profileOf(const TuneMassWindow& window) { return WindowDetectionMethod(window) == 0; }

// The record's points, read once.
struct Points {
  std::vector<long> mass;  // hundredths of an amu
  std::vector<uint32_t> abundance;
  long count() const { return static_cast<long>(abundance.size()); }
};

// Both vectors get the same length, so one index serves both. A point that cannot be read stays in
// place as 0, which keeps the indices in step with the record.
Points pointsRead(MSDAT_HANDLE record, long count, int profile) {
  Points points;
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  points.mass.resize(n);
  points.abundance.resize(n);
  for (size_t i = 0; i < n; ++i) {
    points.mass[i] = PointMassGet(record, static_cast<long>(i), profile);
    points.abundance[i] = PointAbundanceGet(record, static_cast<long>(i), profile);
  }
  return points;
}

long pointCountOf(MSDAT_HANDLE record, int profile) {
  long count = 0;
  if (profile != 0) {
    msdat_GetProfileInfo(record, kProfileInfoPoints, &count);
  } else {
    msdat_GetScanInfo(record, kScanInfoPoints, &count);
  }
  return count > 0 ? count : 0;
}

// In a profile the mass rises with the index, so the isotope is sought above the apex. With step
// 0.1 and the apex at point 50, the window is points 58 to 62. There must be at least one point,
// and the apex index must already be in `stats`.
void isotopeProfile(const Points& p, PeakStats& stats, double step, long* end) {
  const long last = p.count() - 1;
  const long top = stats.maximumIndex;
  // Held at the last point, so an apex near the end gets a shortened window, down to the last
  // point alone.
  const long lo = std::min(top + nearest(kIsotopeNearAmu / step), last);
  const long hi = std::min(top + nearest(kIsotopeFarAmu / step), last);
  // The search starts from the far edge and the loop covers the rest. As only a higher abundance
  // replaces it, the far edge wins a tie.
  uint32_t best = p.abundance[hi];
  long e = hi;
  for (long i = lo; i < hi; ++i) {
    if (p.abundance[i] > best) {
      best = p.abundance[i];
      e = i;
    }
  }
  stats.isotopeAbundance = best;
  stats.isotopeMass = p.mass[e] / 100.0;
  *end = e;
}

// Scan points are walked as falling in mass, so the heavier isotope lies at lower indices than the
// apex. For an apex at 6900 the first loop stops at a mass of 6980 or more, and the second goes on
// while the next mass is at most 7000.
void isotopeScan(const Points& p, PeakStats& stats, long* end) {
  const long m0 = p.mass[stats.maximumIndex];
  long i = stats.maximumIndex;
  while (i > 0 && p.mass[i] < m0 + kIsotopeNear) --i;
  // When no point is heavy enough the walk has ended at point 0, which is then taken whatever its
  // mass.
  uint32_t best = p.abundance[i];
  long e = i;
  // Looks at the next point's mass before stepping, so a point beyond the far edge is never
  // counted.
  while (i > 0 && p.mass[i - 1] <= m0 + kIsotopeFar) {
    --i;
    if (p.abundance[i] > best) {
      best = p.abundance[i];
      e = i;
    }
  }
  stats.isotopeAbundance = best;
  stats.isotopeMass = p.mass[e] / 100.0;
  *end = e;
}

// Finds the lowest point between the apex and the isotope point `e`, so it must run after the
// isotope search. It starts from e's own abundance; when `e` is the apex no loop runs and the
// valley is that point.
void valley(const Points& p, PeakStats& stats, long e, int profile) {
  uint32_t best = p.abundance[e];
  long v = e;
  const long top = stats.maximumIndex;
  if (profile != 0) {
    for (long i = top; i < e; ++i) {
      if (p.abundance[i] < best) {
        best = p.abundance[i];
        v = i;
      }
    }
  } else {
    for (long i = top; i > e; --i) {
      if (p.abundance[i] < best) {
        best = p.abundance[i];
        v = i;
      }
    }
  }
  stats.valleyAbundance = best;
  stats.valleyMass = p.mass[v] / 100.0;
}

// Looks on the light side of the apex, the mirror of the isotope search: lower indices in a
// profile, higher ones in a scan. Only the abundance is kept. stats.baseMass and
// stats.maximumIndex must be set before.
void precursor(const Points& p, PeakStats& stats, double step, int profile) {
  const double near = stats.baseMass > 65.0 && stats.baseMass < 74.0 ? kPrecursorNearBaseAmu
                                                                     : kPrecursorNearAmu;
  const long top = stats.maximumIndex;
  uint32_t best = 0;
  if (profile != 0) {
    // A maximum closer to the first point than the window reaches takes the window from point 0.
    const long lo = std::max(top - nearest(kPrecursorFarAmu / step), 0L);
    const long hi = std::max(top - nearest(near / step), 0L);
    best = p.abundance[hi];
    for (long i = lo; i < hi; ++i) best = std::max(best, p.abundance[i]);
  } else {
    const long last = p.count() - 1;
    const long m0 = p.mass[top];
    // For an apex at 6900 and a base mass of 69.0, `near` is 1.0 and the window runs from 6800
    // down to 6780; with the usual 0.8 it would start at 6820.
    const long nearMass = m0 - DoubleRoundHalfAway(near * 100.0);
    long i = top;
    while (i < last && p.mass[i] > nearMass) ++i;
    best = p.abundance[i];
    while (i < last && p.mass[i + 1] >= m0 - kPrecursorFar) {
      ++i;
      best = std::max(best, p.abundance[i]);
    }
  }
  stats.precursorAbundance = best;
}

// Walks from the apex to the first point below `level` on each side, then places each crossing by
// linear interpolation between that point and its inner neighbour. A width of 0.0 also stands for
// one that could not be measured.
double widthOf(int profile, uint32_t level, const Points& p, const PeakStats& stats,
               double step) {
  const long count = p.count();
  const long top = stats.maximumIndex;
  // The apex needs a neighbour on both sides. This also turns away an empty record, whose count of
  // 0 makes count - 2 negative.
  if (level < 2 || top < 1 || top > count - 2) return 0.0;
  long n = top - 1;
  while (n > 0 && p.abundance[n] >= level) --n;
  long c = top + 1;
  while (c < count - 1 && p.abundance[c] >= level) ++c;
  const double l = level;
  const double an = p.abundance[n];
  const double an1 = p.abundance[n + 1];
  const double ac = p.abundance[c];
  const double ac1 = p.abundance[c - 1];
  // The fraction of the way from the outer point to the inner one at which the level is crossed:
  // outer 20, inner 60 and level 50 give 0.75. A flat or falling pair gives 0.0, which avoids a
  // division by zero.
  const double g = an1 - an > kFractionSmallest ? (l - an) / (an1 - an) : 0.0;
  const double m = ac1 - ac > kFractionSmallest ? (l - ac) / (ac1 - ac) : 0.0;
  double width = 0.0;
  if (profile != 0) {
    // With n = 10, c = 20, fractions 0.75 and 0.5 and step 0.1, the width is (10 - 1.25) x 0.1 =
    // 0.875.
    width = (static_cast<double>(c - n) - (m + g)) * step;
  } else {
    const double mn = p.mass[n] / 100.0;
    const double mn1 = p.mass[n + 1] / 100.0;
    const double mc = p.mass[c] / 100.0;
    const double mc1 = p.mass[c - 1] / 100.0;
    // Scan points need not be evenly spaced, so each fraction is applied to the mass gap of its
    // own pair. The `n` side is the heavier one, hence mn - mc.
    width = (mn - mc) - ((mc1 - mc) * m + g * (mn - mn1));
  }
  return width < 0.0 ? 0.0 : width;
}

}  // namespace

int16_t WindowDetectionMethod(const TuneMassWindow& window) {
  return static_cast<int16_t>(static_cast<uint32_t>(window.profileDetection) & 0xFFFFu);
}

int16_t WindowDetectionPercent(const TuneMassWindow& window) {
  // The word holds the method in its low half and the percent in its high half: 0x00320000 is
  // method 0 with 50 percent. Shifting it as unsigned keeps a sign bit from spreading.
  return static_cast<int16_t>(static_cast<uint32_t>(window.profileDetection) >> 16);
}

int32_t PointMassGet(MSDAT_HANDLE record, long i, int profile) {
  MsdatPoint point{};
  const int status = profile != 0 ? msdat_GetProfileData(record, i, 1, &point)
                                  : msdat_GetScanData(record, i, 1, &point);
  // A failed read gives 0, which a caller cannot tell from a stored 0.
  return status == MSDAT_OK ? static_cast<int32_t>(point.mass) : 0;
}

uint32_t PointAbundanceGet(MSDAT_HANDLE record, long i, int profile) {
  MsdatPoint point{};
  const int status = profile != 0 ? msdat_GetProfileData(record, i, 1, &point)
                                  : msdat_GetScanData(record, i, 1, &point);
  return status == MSDAT_OK ? point.abundance : 0;
}

double ProfileAnalysisStep(const TuneMassWindow& window) {
  const double massStep = LiveTune.massStep;
  if (!(massStep > 0.0)) return window.step;
  // Rounds the window's step to whole mass steps, but to no less than one. With a mass step of
  // 0.1, 0.27 becomes 0.3, and 0.02 would round to 0 and becomes 0.1.
  const double steps = std::trunc((window.step + massStep / 2.0) / massStep);
  return std::max(massStep * steps, massStep);
}

// Fills the statistics in the order the helpers depend on: extremes and base mass, apex index,
// widths, isotope, valley, precursor. `k` indexes PeakStatsOf directly but counts from 1 in
// tuneMasses.
void PeakAnalyze(const TuneMassWindow& window, MSDAT_HANDLE record, int k, int widthsOnly) {
  if (!PeakStatsIndexValid(k)) return;
  PeakStats& stats = PeakStatsOf[k];
  const int profile = profileOf(window) ? 1 : 0;
  const double step = profile != 0 ? ProfileAnalysisStep(window) : 0.0;

  const long count = pointCountOf(record, profile);
  const Points p = pointsRead(record, count, profile);
  long maximum = 0;
  long minimum = 0;
  long baseMass = 0;
  if (profile != 0) {
    msdat_GetProfileInfo(record, kProfileInfoMaximum, &maximum);
    msdat_GetProfileInfo(record, kProfileInfoMinimum, &minimum);
    msdat_GetProfileInfo(record, kProfileInfoMaximumMass, &baseMass);
  } else {
    msdat_GetScanInfo(record, kScanInfoMaximum, &maximum);
    msdat_GetScanInfo(record, kScanInfoBaseMass, &baseMass);
    // The record keeps no minimum of a scan: the smallest of its abundances.
    if (count > 0) minimum = *std::min_element(p.abundance.begin(), p.abundance.end());
  }
  stats.points = unsignedOf(count);
  stats.maximum = unsignedOf(maximum);
  stats.minimum = unsignedOf(minimum);
  stats.baseMass = baseMass / 100.0;

  long top = 0;
  // The apex is found from the points themselves, and the first of several equal maxima is taken.
  // With no points it stays 0.
  for (long i = 1; i < count; ++i) {
    if (p.abundance[i] > p.abundance[top]) top = i;
  }
  stats.maximumIndex = static_cast<uint32_t>(top);

  // Guards the unsigned subtraction, which would wrap if the minimum were above the maximum. For
  // 100 and 1100 the span is 1000 and the levels are 600 and 200.
  const uint32_t span = stats.maximum > stats.minimum ? stats.maximum - stats.minimum : 0;
  const uint32_t level50 = stats.minimum + span / 2;
  const uint32_t level10 = stats.minimum + span / 10;
  // Refreshes only the width this mass's peakWidthLevel selects. The other width and the isotope,
  // valley and precursor values keep what an earlier full analysis stored.
  if (widthsOnly != 0) {
    if (LiveTune.tuneMassBlock.tuneMasses[k - 1].peakWidthLevel == 0) {
      stats.width50 = widthOf(profile, level50, p, stats, step);
    } else {
      stats.width10 = widthOf(profile, level10, p, stats, step);
    }
    return;
  }
  stats.width50 = widthOf(profile, level50, p, stats, step);
  stats.width10 = widthOf(profile, level10, p, stats, step);
  // The widths are already 0.0 for an empty record, but the searches below read points without
  // checking that there are any.
  if (count == 0) return;

  long e = 0;
  if (profile != 0) {
    isotopeProfile(p, stats, step, &e);
  } else {
    isotopeScan(p, stats, &e);
  }
  valley(p, stats, e, profile);
  precursor(p, stats, step, profile);
}

// `stats` must come from an analysis of this same record, because its apex index is used on the
// points read here.
void PeakWidthAtLevel(int profile, uint32_t level, MSDAT_HANDLE record, const PeakStats& stats,
                      double step, double* width) {
  const Points p = pointsRead(record, pointCountOf(record, profile), profile);
  *width = widthOf(profile, level, p, stats, step);
}

// Takes the baseline and apex from the stored statistics, so PeakAnalyze has to run for `k` first.
// The valid flag is cleared before the fit, so a failed one does not leave an old centroid marked
// as valid.
void PeakCentroidStore(int32_t method, MSDAT_HANDLE record, int k) {
  if (!PeakStatsIndexValid(k)) return;
  PeakStats& stats = PeakStatsOf[k];
  stats.centroidValid = 0;
  // A temporary window carries the packed word, so the two accessors above can split it into
  // method and percent.
  TuneMassWindow settingsWord;
  settingsWord.profileDetection = method;
  const PeakSettings settings{WindowDetectionMethod(settingsWord),
                              WindowDetectionPercent(settingsWord)};
  // The statistics are unsigned; values above INT32_MAX are held there so that they do not turn
  // negative as int.
  const int baseline = static_cast<int>(std::min<uint32_t>(stats.minimum, INT32_MAX));
  const int apex = static_cast<int>(std::min<uint32_t>(stats.maximumIndex, INT32_MAX));
  if (PeakCentroidFit(settings, record, baseline, apex, &stats.centroid,
                      &stats.centroidConfidence) != -1) {
    stats.centroidValid = 1;
  }
}

void TuneMassAbundanceGet(const TuneMassWindow& window, MSDAT_HANDLE record, int k,
                          double halfWidth) {
  if (!PeakStatsIndexValid(k)) return;
  PeakStats& stats = PeakStatsOf[k];
  const int profile = profileOf(window) ? 1 : 0;
  const long count = pointCountOf(record, profile);
  if (count == 0) return;
  // Masses are compared in whole hundredths: 69.0 with a half width of 0.5 gives 6850 to 6950.
  const long target = DoubleRoundHalfAway(100.0 * LiveTune.tuneMassBlock.tuneMasses[k - 1].mass);
  const long half = DoubleRoundHalfAway(100.0 * halfWidth);
  long i = 0;
  while (i < count - 1 && PointMassGet(record, i, profile) < target - half) ++i;
  // The point the first loop stopped at is taken without a check against the upper edge, so there
  // is a result even when no point lies in the window.
  uint32_t best = PointAbundanceGet(record, i, profile);
  while (i < count - 1 && PointMassGet(record, i + 1, profile) <= target + half) {
    ++i;
    best = std::max(best, PointAbundanceGet(record, i, profile));
  }
  // Signed 64-bit, because the best abundance can be below the stored minimum and the unsigned
  // difference would wrap. With a minimum of 100, a best of 1100 stores 1000, while a best of 150
  // leaves 50 and stores 100 instead.
  const long long v = static_cast<long long>(best) - stats.minimum;
  stats.tuneMassAbundance = v > static_cast<long long>(stats.minimum)
                                ? static_cast<double>(v)
                                : static_cast<double>(stats.minimum);
}
