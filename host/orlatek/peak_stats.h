// What the last analysis of each tune mass's peak measured (one record per tune mass 1 to 3):
// the record's points, its maximum and baseline, the widths at 50 % and 10 % of the height, the
// isotope one amu above, the valley between them, the precursor one amu below, the centroid and
// the abundance right at the tune mass. The peak analysis writes them; the tune steps, the tune
// editor and the Tune Graph read them. No Windows header: this also builds natively.
#pragma once

#include <cstdint>

struct PeakStats {
  uint32_t points = 0;             // points of the analysed record
  uint32_t maximumIndex = 0;       // the point of maximum abundance
  uint32_t maximum = 0;            // maximum abundance
  uint32_t minimum = 0;            // minimum abundance (the baseline)
  double baseMass = 0.0;           // the record's base-peak mass, amu
  double width50 = 0.0;            // peak width at 50 % of the height, amu
  double width10 = 0.0;            // peak width at 10 % of the height, amu
  double isotopeAbundance = 0.0;
  double isotopeMass = 0.0;
  double valleyAbundance = 0.0;
  double valleyMass = 0.0;
  double precursorAbundance = 0.0;
  int32_t centroidValid = 0;       // 1 after a successful centroid fit
  double centroid = 0.0;           // centroid m/z
  double centroidConfidence = 0.0;
  double tuneMassAbundance = 0.0;
};

// Indexed by the tune mass k, 1 to 3 (entry 0 is not used). Each keeps the last analysis of its
// tune mass until the next one overwrites it.
constexpr int kPeakStatsMasses = 3;
extern PeakStats PeakStatsOf[kPeakStatsMasses + 1];

// 1 when k names a record of PeakStatsOf.
inline bool PeakStatsIndexValid(int k) { return k >= 1 && k <= kPeakStatsMasses; }

// The macro variables of tune masses 1 to n (n above 3 counts as 3), the name followed by k:
// "peakwidth" (50 % width), "pw10" (10 % width), "peakmax", "peakmin", "basepeak", "isoabund",
// "isomass", "valley" (valley abundance), "precursor", "peakm_z" and "confidm_z" (centroid m/z
// and confidence, -1.0 when no fit is valid). The first failing assignment is returned.
int ProfileVariablesSet(int n);
