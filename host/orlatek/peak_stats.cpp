// The peak records of the tune masses and their macro variables (see peak_stats.h).
#include "host/orlatek/peak_stats.h"

#include <string>

#include "platform/host/zarn/zarn.h"

// Holds the peak records and publishes them as numbered macro variables. The records are walked
// from tune mass 1 upwards; each is laid out as a table of names and values, which are assigned
// one at a time until one fails.
PeakStats PeakStatsOf[kPeakStatsMasses + 1];

namespace {

int scalarSet(const char* stem, int k, double value) {
  // The number follows the stem directly: "pw10" of tune mass 2 becomes "pw102".
  const std::string name = stem + std::to_string(k);
  return cp_SetScalar(name.c_str(), value);
}

}  // namespace

int ProfileVariablesSet(int n) {
  int status = 0;
  // An n below 1 assigns nothing and returns 0.
  for (int k = 1; k <= n && k <= kPeakStatsMasses && status == 0; ++k) {
    const PeakStats& stats = PeakStatsOf[k];
    const bool fitted = stats.centroidValid != 0;
    const struct {
      const char* name;
      double value;
    } values[] = {
        {"peakwidth", stats.width50},
        {"pw10", stats.width10},
        {"peakmax", static_cast<double>(stats.maximum)},
        {"peakmin", static_cast<double>(stats.minimum)},
        {"basepeak", stats.baseMass},
        {"isoabund", stats.isotopeAbundance},
        {"isomass", stats.isotopeMass},
        {"valley", stats.valleyAbundance},
        {"precursor", stats.precursorAbundance},
        {"peakm_z", fitted ? stats.centroid : -1.0},
        {"confidm_z", fitted ? stats.centroidConfidence : -1.0},
    };
    for (const auto& value : values) {
      status = scalarSet(value.name, k, value.value);
      // Variables assigned before the failure keep their new values.
      if (status != 0) break;
    }
  }
  return status;
}
