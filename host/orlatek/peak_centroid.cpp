// The centroid fit of one peak (see peak_centroid.h).
#include "host/orlatek/peak_centroid.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "host/orlatek/numeric.h"
#include "host/orlatek/poly_fit.h"
#include "host/orlatek/tune_state.h"

namespace {

constexpr int kFitFailed = -1;
constexpr long kLevelMinimum = 2;

bool pointRead(MSDAT_HANDLE record, long index, MsdatPoint* point) {
  return msdat_GetScanData(record, index, 1, point) == MSDAT_OK;
}

// The first point of largest abundance, or -1 when a point cannot be read.
long apexFind(MSDAT_HANDLE record, long points) {
  long apex = 0;
  uint32_t largest = 0;
  for (long i = 0; i < points; ++i) {
    MsdatPoint point{};
    if (!pointRead(record, i, &point)) return -1;
    if (i == 0 || point.abundance > largest) {
      largest = point.abundance;
      apex = i;
    }
  }
  return apex;
}

// Walking away from the apex by `step`: the last index of the unbroken run of points whose
// abundances lie within level..top (`apex` when the first neighbour already fails). A point
// that cannot be read ends the walk.
long walk(MSDAT_HANDLE record, long apex, long step, long points, long level, uint32_t top) {
  long kept = apex;
  for (long i = apex + step; i >= 0 && i < points; i += step) {
    MsdatPoint point{};
    if (!pointRead(record, i, &point)) break;
    if (static_cast<long long>(point.abundance) < level || point.abundance > top) break;
    kept = i;
  }
  return kept;
}

}  // namespace

int PeakCentroidFit(const PeakSettings& settings, MSDAT_HANDLE record, int baseline, int apex,
                    double* centroid, double* confidence) {
  const double keptCentroid = *centroid;
  const double keptConfidence = *confidence;
  long points = 0;
  if (msdat_GetScanInfo(record, 0, &points) != MSDAT_OK || points <= 0) return kFitFailed;
  long top = apex;
  if (top == -1) top = apexFind(record, points);
  if (top < 0 || top >= points) return kFitFailed;
  MsdatPoint peak{};
  if (!pointRead(record, top, &peak)) return kFitFailed;

  const long base = baseline < 0 ? 0 : baseline;
  const long level =
      base + DoubleRoundHalfAway((static_cast<double>(peak.abundance) - static_cast<double>(base)) *
                                 settings.percent / 100.0);
  // A level below 2 or an apex on the record's first or last point leaves a peak of one point.
  if (level < kLevelMinimum || top < 1 || top > points - 2) return kFitFailed;
  const long first = walk(record, top, -1, points, level, peak.abundance);
  const long last = walk(record, top, +1, points, level, peak.abundance);
  const long count = last - first + 1;
  if (count < 3 || count > kCentroidPointsMax) return kFitFailed;

  std::vector<double> x;
  std::vector<double> y;
  try {
    x.resize(static_cast<size_t>(count));
    y.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return kFitFailed;
  }
  for (long i = 0; i < count; ++i) {
    MsdatPoint point{};
    if (!pointRead(record, first + i, &point)) return kFitFailed;
    x[static_cast<size_t>(i)] = point.mass / 100.0;
    y[static_cast<size_t>(i)] = std::log(std::max(static_cast<double>(point.abundance), 1.0));
  }
  int result = ParabolaVertexFit(x.data(), y.data(), static_cast<int>(count), centroid, confidence);
  if (*centroid < LiveTune.minimumMass || *centroid > LiveTune.maximumMass) result = kFitFailed;
  if (result != 0) {
    // A failed fit may have left a half-width behind: both outputs go back as they came.
    *centroid = keptCentroid;
    *confidence = keptConfidence;
  }
  return result;
}
