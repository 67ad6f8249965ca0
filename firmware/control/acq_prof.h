// The profile and capture fills of an acquisition recipe: one signal block for a profile (raw
// abundance profiles over up to 31 mass ranges, stepped in calibrated DAC steps, optionally
// widened to the uncalibrated span and sampled at scan speed), or for a capture (a series of
// abundance samples at one fixed mass), the one-signal recipes built from them and the complete
// acquisitions that run one.
//
// Context: the parser and repeat tasks of the PSCN and CAP commands and their time estimates, and
// the baseline measurement. A fill posts its own error and returns -1; a block it refused is
// partly written and must not be used.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

constexpr uint16_t ACQ_PROFILE_CODE = 2;
constexpr uint16_t ACQ_CAPTURE_CODE = 5;
// Points a record may carry in data format 1.
constexpr int32_t ACQ_PROFILE_POINT_LIMIT = 32758;
constexpr int32_t ACQ_CAPTURE_POINT_LIMIT = 32759;
// Capture delay modes: the delay given, or the time the axis needs to reach the mass.
constexpr uint16_t ACQ_DELAY_GIVEN = 0;
constexpr uint16_t ACQ_DELAY_TO_REACH = 1;

// A profile over lows[i]..highs[i] (AMU; the caller's arrays are not changed), step in AMU
// (negative: downward) turned into calibrated DAC steps per range (a range with equal ends, or a
// step below one DAC step, steps by one). spanCorrection widens a range at its far end by the
// whole steps the calibration took off its span (none when the calibration widened it);
// rateAsScan samples at the scan speeds. Refused: more than 31 ranges (-310), a range the axis
// cannot attain (1310), more points than a record holds (-222; in data format 1 more than 32758),
// a fixed sample period too short (-222).
int32_t profFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t masgs,
                                int16_t masos, uint16_t nRanges, const double lows[],
                                const double highs[], double step, uint16_t samples,
                                uint16_t nAverage, uint8_t dataFlag, uint8_t spanCorrection,
                                uint8_t rateAsScan);
// The header from the calibration parameters, one signal, signal 0 filled; the fill's status.
int32_t profFillInAcqParms(AcqRecipe* recipe, uint16_t nRanges, const double lows[],
                           const double highs[], double step, uint16_t samples, uint16_t nAverage,
                           uint8_t dataFlag, uint8_t spanCorrection, uint8_t rateAsScan);

// A capture of nPoints samples at the mass, period seconds apart, after the given delay (s) or,
// in mode 1, the time the axis needs to reach the mass. Refused: a mass the axis cannot attain
// (1310), more than 32759 points in data format 1 (-222).
int32_t capFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t masgs,
                               int16_t masos, float mass, uint16_t nPoints, float period,
                               uint16_t delayMode, float delay);
int32_t capFillInAcqParms(AcqRecipe* recipe, float mass, uint16_t nPoints, float period,
                          uint16_t delayMode, float delay);

// ---- complete acquisitions ----------------------------------------------------------------------
// A one-signal profile recipe set up with readiness checked, the axis moved to its first edge and
// the data committed, run iterations times as acqAcquireIterations counts them and ended
// (position unknown, the set-up's lock released) whatever the iterations did. Raises the fill's
// -1, the set-up's failure, else the first error of the iterations and the end. Blocks.
int32_t profAcq(uint16_t nRanges, const double lows[], const double highs[], double step,
                uint16_t samples, uint16_t nAverage, uint8_t dataFlag, uint8_t spanCorrection,
                uint8_t rateAsScan, int32_t iterations);
// One capture: the latched faults cleared, set up without a readiness check or a move, one
// execution, ended whatever it did; on the Quill family the next idle-axis time-out is then put
// off. Raises the fill's -1, the set-up's failure, the first error of the execution and the end,
// and the time-out's. Blocks.
int32_t capAcq(float mass, uint16_t nPoints, float period, uint16_t delayMode, float delay,
               uint8_t commitData);
