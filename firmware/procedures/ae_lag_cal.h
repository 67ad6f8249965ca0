// The mass-axis lag calibration: profiles of one calibrant peak at twenty scan rates sweeping up
// and twenty sweeping down, the apex of each from its half-height points, the apex shifts turned
// into lags, normalised to the pass's extreme lag, and a second-order polynomial of lag against
// scan rate fitted per direction. The coefficients become the on values of "malu0".."malu2"
// (upward) and "mald0".."mald2" (downward) and go to the flash image when the fitted lag moves by
// 0.01 AMU or more at some table rate; the flash sector is reburnt once, after both passes.
//
// Context: the calling parser task, for as long as its forty acquisitions take. No lock of its
// own: the engine interface serialises the recipe runs, the data-bus task delivers each record
// into the space reserved for the pass (nothing is committed). Keeps no state between calls.
#pragma once

#include <cstdint>

struct AELagProfile;

constexpr uint16_t AE_LAG_RATES = 20;
// Lags within this distance of the pass's extreme become exactly 0 before the fit (AMU).
constexpr float AE_LAG_ZERO_BAND = 0.025f;
// A pass has changed when its fitted lag moves by this much at some table rate (AMU).
constexpr float AE_LAG_CHANGE = 0.01f;

// The calibration on the peak at calibrantMass (AMU). 0 when both passes completed, changed or
// not; else the first failure's status: -1 for the calibration's own failures (posted, except a
// record with a nonzero status, which is traced), -2 for a profile without a half-height point
// after its apex, a recipe run's status, or what the ready check raised. The status is also the
// calling task's caught value. Never unwinds to the caller.
int32_t AECalibrateMassAxisLag(float calibrantMass);

// The scan-rate table (AMU/s, AE_LAG_RATES entries, in the order used) of the family.
const float* aeLagRates(bool quill);

// The apex mass of a profile of count abundances spanning startMass to endMass (AMU): the
// midpoint of the interpolated half-height points on each side of the largest abundance (the
// first of equal largest ones). The point's mass is startMass + p / count x (endMass -
// startMass): the divisor is the count. A profile whose largest abundance is its first point, a
// count below 3, or no point at or below half height before the apex other than point 0 posts
// -222 "Error processing profile: half-height point before apex not acquired." and unwinds with
// -1; its largest at the last point, or none after the apex other than the last point, posts
// -222 "Error processing profile: half-height point after apex not acquired." and unwinds with
// -2. Unwinds only to the caller's error frame.
void getApexMass(const uint32_t abundances[], uint16_t count, float startMass, float endMass,
                 float* apexMass);

// A pass's lags in place: the extreme lag of the direction (the largest upward, the smallest
// downward) subtracted from every lag, then every lag below AE_LAG_ZERO_BAND in size made 0.
void aeLagNormalise(float lags[], uint16_t n, int direction);

// Traces the old and the new fitted lag at each table rate and tells whether the pass changed
// (a difference of AE_LAG_CHANGE or more at some rate).
bool aeLagPassChanged(const float oldCoefs[3], const float newCoefs[3], const float rates[],
                      uint16_t n, int direction);

// The checks of one pass's profile record, in order: empty (-310 "Error executing profile scan
// to calibrate mass axis lag."), a nonzero status (the two record trace lines, nothing posted),
// fewer than expected points (-310 "Only %d of %d profile points received calibrating mass axis
// lag." and the trace lines), no maximum (-310 "No maximum abundance found in profile
// calibrating mass axis lag."); each unwinds with -1. A record that holds fewer abundances than
// its point count fails as one with fewer points.
void aeLagCheckProfile(const AELagProfile& record, uint32_t expectedPoints);
