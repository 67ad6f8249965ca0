// The measurement of one tune mass's peak in an open record into its PeakStats record
// (peak_stats.h): maximum and baseline, the widths at 50 % and 10 % of the height, the isotope one
// amu above, the valley between them, the precursor one amu below, the centroid fit and the
// abundance right at the tune mass. A profile record (the window's detection method 0) runs from
// low to high mass at the window's step; a scan record (methods 1 and 2) from high to low mass.
#pragma once

#include <cstdint>

#include "host/orlatek/peak_stats.h"
#include "host/orlatek/tune_layout.h"
#include "platform/host/vexodata/vexodata.h"

// The window's peak settings word: the detection method in the low and the centroid threshold
// percent in the high 16 bits.
int16_t WindowDetectionMethod(const TuneMassWindow& window);
int16_t WindowDetectionPercent(const TuneMassWindow& window);

// Point i of the record: its mass in hundredths of an amu and its abundance (a profile's or a
// scan's point as `profile` says); 0 when the point cannot be read.
int32_t PointMassGet(MSDAT_HANDLE record, long i, int profile);
uint32_t PointAbundanceGet(MSDAT_HANDLE record, long i, int profile);

// The analysis step of a profile: the window's step rounded to a whole number of the tune record's
// mass steps, never less than one mass step.
double ProfileAnalysisStep(const TuneMassWindow& window);

// Measures the peak of tune mass k (1 to 3; any other k changes nothing) in `record`: the header
// values, the maximum's index and the widths; with `widthsOnly` just the working width of the tune
// mass (50 % when its peak-width level is 0, else 10 %) and nothing after it; else also the
// isotope, the valley and the precursor.
void PeakAnalyze(const TuneMassWindow& window, MSDAT_HANDLE record, int k, int widthsOnly);

// The width of the peak of `stats` at abundance `level`, interpolated between the points on both
// sides (a profile's points `step` apart; a scan's at their masses). 0 when the level is below 2,
// the maximum lies on the first or last point, or the width comes out negative.
void PeakWidthAtLevel(int profile, uint32_t level, MSDAT_HANDLE record, const PeakStats& stats,
                      double step, double* width);

// The centroid fit of tune mass k's peak in the open scan record, with the window's peak settings
// word (`method`), the record's minimum as baseline and the maximum's index as apex: the centroid
// and its confidence, valid unless the fit fails.
void PeakCentroidStore(int32_t method, MSDAT_HANDLE record, int k);

// The abundance right at tune mass k: the largest of the profile's points within `halfWidth` amu
// of the mass (the first point at or above the window's start counts, the last point when none
// reaches it), less the minimum; the minimum when that is not larger than the minimum.
void TuneMassAbundanceGet(const TuneMassWindow& window, MSDAT_HANDLE record, int k,
                          double halfWidth);
