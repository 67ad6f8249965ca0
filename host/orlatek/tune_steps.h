// The measuring and adjusting steps of automatic tuning: the electron-multiplier step, the
// abundance step between two targets, the mass-axis calibration from two tune masses, the
// peak-width adjustment by AMU gain and offset, and the threshold step. Each works on the live
// tune record; changed values reach the instrument with the next parameter download, which the
// next step performs first. Statuses are string-table numbers or library statuses.
#pragma once

#include "host/orlatek/tune_layout.h"

struct PeakSettings;

// Statuses of the steps.
constexpr int kStatusWidthsNotConstant = 8267;   // "Cannot achieve constant peak widths."
constexpr int kStatusPeaksTooNarrow = 8288;      // gain and offset at their minimum
constexpr int kStatusHighPeakTooWide = 8290;     // gain at its maximum
constexpr int kStatusPeaksTooLarge = 8291;       // offset at its maximum
constexpr int kStatusNotEnoughSignal = 8292;
constexpr int kStatusImproperMasses = 8294;
constexpr int kStatusMultiplierAtZero = 8295;
constexpr int kStatusMassesTooClose = 8297;      // tune masses less than 10 amu apart
constexpr int kStatusCalibrationNarrow = 8303;   // a warning: the new values stay

// Parameter 7 (electron multiplier volts) lowered or raised by its ramp step: 1 when moved, 0
// when the new value would leave its limits (then it is unchanged).
int EmVoltageStepDown();
int EmVoltageStepUp();

// Copies the block's peak detection method and percent into every tune-mass window (method in
// the low 16 bits); with a method other than 0 each window's point count becomes the peak
// detection count.
void ProfileWindowPeakSet();

// One step of the electron-multiplier adjustment: measures the tune masses, then lowers or
// raises the multiplier one ramp step or ends with `done`. `lowered` and `raised` are kept by
// the caller across the steps of one adjustment (both start at 0).
int AbundanceStep(double upper, double lower, int* done, int* lowered, int* raised, double* mass,
                  double* abundance);

// Ten scans around the window S (shifted up a mass step from the sixth), the mean base-peak mass
// or, with settings, the mean centroid.
int MassAxisPeakMeasure(ScanParams& s, const PeakSettings* settings, double* mass, int* reset);
// Calibrates the mass gain and offset from tune masses a and b: 0, 8303 (a warning: the values
// stay) or a failure (gain and offset restored).
int MassAxisCalibrate(int a, int b);

// Repeated peak-width steps between tune mass 1 and tune mass k; option <= 0 measures once, a
// positive option allows that many iterations (then 8267).
int PeakWidthsAdjust(int k, int option);
int PeakWidthsStep(int a, int b, double* widthHigh, double* widthLow, int* stop, int* changed,
                   int mode);

// One round of the threshold search between tune masses a and b.
int ThresholdStep(int a, int b, int repeller, int resetAxis, int* done);
