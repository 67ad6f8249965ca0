// The centroid of one peak of an open scan record: the points around the apex that reach a level
// between the baseline and the apex's abundance are fitted with a parabola through the logarithm
// of their abundances, whose vertex is the centroid. The scan statistics, FINDMASS, the mass-axis
// calibration and the peak analysis share it.
#pragma once

#include <cstdint>

#include "platform/host/vexodata/vexodata.h"

// The peak detection settings of the tune record (the method is not used by the fit; the percent
// sets the level).
struct PeakSettings {
  int16_t method;
  int16_t percent;
};

// Peaks of more points than this are not fitted.
constexpr long kCentroidPointsMax = 8191;

// The peak at `apex` (a point index; -1: the first point of largest abundance) of the scan record
// `record`: level = baseline (negative: 0) + (apex abundance - baseline) x percent / 100, rounded;
// the run of points on both sides of the apex whose abundances lie between the level and the
// apex's is fitted. 0 with *centroid (amu) and *confidence (the vertex's 95 % half-width, or -1.0)
// set; -1 with both as they came in when the level is below 2, the apex is the first or last
// point, the run holds fewer than 3 or more than 8191 points, the fit fails, the centroid lies
// outside the live mass range, or the record cannot be read.
int PeakCentroidFit(const PeakSettings& settings, MSDAT_HANDLE record, int baseline, int apex,
                    double* centroid, double* confidence);
