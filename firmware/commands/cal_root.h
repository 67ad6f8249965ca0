// The CAL root: the abundance baseline (the automatic setting, a measurement, a stored
// measurement and the last stored one with its age), the RF frequency calibration of the
// quadrupole, the entry to the mass-axis lag calibration, and the refused coefficient sets of
// abundance normalisation and mass correction. The baseline work belongs to the control core
// (ms_cal.h), the lag calibration to the engine interface (ae_lag_cal.h); the RF calibration is
// here.
//
// Context: the parser task of the calling session. The RF calibration holds no lock of its own:
// the mass axis, the parameters and the engine exchange take theirs.
#pragma once

#include <cstdint>

constexpr int CAL_RF_PASSES = 3;
// A pass's points: 2 x floor(window / step) + 1, at most this many.
constexpr int CAL_RF_MAX_POINTS = 200;

// Each session's record "CAL": where the RF calibration searches.
struct CalSessionSettings {
  double rfCentreFrequency;            // Hz: the first pass's centre; the last frequency found
  double rfPassMass[CAL_RF_PASSES];    // AMU; 0 ends the passes
  double rfPassWindow[CAL_RF_PASSES];  // Hz: the search covers the centre +- the window
  double rfPassStep[CAL_RF_PASSES];    // Hz
};
static_assert(sizeof(CalSessionSettings) == 80);

// Power-on: registers the record "CAL" with the defaults (1 MHz; passes at 100 and 2000 AMU,
// windows 10000 and 1000 Hz, steps 500 and 50 Hz; the third pass 0, 500 Hz, 25 Hz). Later: the
// calling session's record back to the defaults (a task without it changes nothing). 0 or the
// registration's status.
int initCalSubsys(uint8_t powerOn);

// Searches, pass after pass, for the "quadfreq" value of least RF drive ("rfdrive") with the mass
// axis at each pass's mass, around centre (Hz) for the first pass and around the previous pass's
// finding after that; n passes (1 to 3). The actual value of "quadfreq" gets its on value back
// and the axis rests at msConfig.restMass afterwards, also after a failure. 0 with *result the
// last pass's "quadfreq" value and *newCentre its frequency (Hz); otherwise the failure's status
// (posted): -1 to -4 the set-up (no "quadfreq", not on the MS electronics, no "rfdrive", not an
// MS-electronics ADC), -5 a pass of more than 200 points, -6 a failed exchange, -7 a shutting
// MS fault, -8 a flat response, -9 / -10 the least drive at the first / last point, or the
// status of a failing mass-axis move.
int32_t calibrateMassRF(int n, double centre, const double masses[], const double windows[],
                        const double steps[], double* result, double* newCentre);

// The point of a pass where the least drive lies: midway (truncated) between the first and the
// last of equal least readings. count above 0.
int calRfLeastPoint(const double readings[], int count);
