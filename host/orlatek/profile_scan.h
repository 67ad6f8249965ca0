// The acquisition of one tune mass's peak: the mass window around the tune mass taken either as a
// profile (the instrument samples the window at a fine mass step; detection method 0) or as a
// scan over the window (methods 1 and 2), read into the shared data-record buffer and measured
// into the tune mass's PeakStats record (peak_analysis.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "host/orlatek/tune_layout.h"

constexpr int kStatusTooFewPoints = 8034;   // "Too few data points."
constexpr int kStatusTooManyPoints = 8058;  // "Too many data points."
constexpr int kStatusDevelopment = 8470;    // "Development error."

// The block of request 1105: 62 bytes, little-endian and packed; int16 1 at 0, the low mass at 2,
// the high mass at 26, the step at 50, samples at 58, averages at 60, every other byte 0.
constexpr size_t kProfileSetupBlockSize = 62;
void ProfileSetupBlockEncode(const TuneMassWindow& window, uint8_t image[kProfileSetupBlockSize]);

// Acquires and analyses tune mass k (1 to 3; any other k: 8470) with window `window`. The centroid
// of k is marked not valid first. Method 0: profile set-up, start (with `reset`) and read; methods
// 1 and 2: a scan of the window (of that scan type, threshold 0, with reset, no statistics; its
// points logged as "profdata" k and "profdatapts" k with data logging on), analysed and
// centroid-fitted. `widthsOnly` limits the analysis to the working width. 0 or the first failing
// status; a failed acquisition leaves the record's other values as they were.
int ProfileAcquire(TuneMassWindow& window, int k, int reset, int widthsOnly);
// The profile set-up (1105) from the window; a refused request is refined with its detail word.
int ProfileSetupWrite(const TuneMassWindow& window);
// With `reset` the acquisition reset (1034, its failure returned); then the profile start
// (1057), a refusal refined with its detail word.
int ProfileStart(int reset);
// Reads the profile into the window's buffer (the shared buffer when it names none) at the current
// record size (8003 when nothing came); 8034 for fewer than two points, 8058 for more than the
// window's point count; else PeakAnalyze, the tune-mass abundance within 0.3 amu and, with data
// logging on, the points as "profdata" k and "profdatapts" k, whose status is returned.
int ProfileDataRead(TuneMassWindow& window, int k, int widthsOnly);
