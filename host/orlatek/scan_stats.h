// What the last scan or SIM record measured: its point count and size, the total ion current, the
// base peak and, for each of the three tune masses, the peak found at the mass and one amu above it
// (the isotope), refined by a centroid fit in centroid mode. The spectrum display shows them; the
// scan's macro variables are set from them. They keep their values until the next scan with
// statistics. No Windows header: this also builds natively.
#pragma once

#include <cstdint>

constexpr int kScanStatsMasses = 3;

struct ScanStatistics {
  uint32_t points = 0;       // number of points (peaks) of the last record
  uint32_t recordBytes = 0;  // byte size of the last record as read (0: none)
  int32_t centroidMode = 0;  // 1 when centroid fits were attempted
  double totalIon = 0.0;
  double baseMass = 0.0;       // scan info item 1 / 100
  double baseAbundance = 0.0;  // scan info item 2
  double mass[kScanStatsMasses] = {};  // found at tune mass i
  double abundance[kScanStatsMasses] = {};
  double isotopeMass[kScanStatsMasses] = {};  // found at tune mass i + 1 amu
  double isotopeAbundance[kScanStatsMasses] = {};
  double centroid[kScanStatsMasses] = {};            // the found mass when no fit
  double confidence[kScanStatsMasses] = {};          // -1.0 when no fit
  double isotopeCentroid[kScanStatsMasses] = {};     // the found isotope mass when no fit
};
extern ScanStatistics ScanStats;
