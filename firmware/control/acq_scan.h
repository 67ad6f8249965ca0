// The scan and selected-ion (SIM) fills of an acquisition recipe: one signal block for a mass
// scan over up to 31 ranges, or for up to 30 ions each visited at its mass or swept over a small
// dither window, the one-signal recipes built from them and the complete acquisitions that run
// one. The profile fill (acq_prof.h) is the scan fill's variant.
//
// Context: the parser and repeat tasks of the SCN and SIM commands and their time estimates. A
// fill posts its own error and returns -1; a block it refused is partly written and must not be
// used.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

constexpr uint16_t ACQ_SCAN_CODE = 1;
constexpr uint16_t ACQ_RAW_CODE = 7;
constexpr uint16_t ACQ_SIM_CODE = 3;
constexpr uint16_t ACQ_MAX_SIM_IONS = 30;
// Points a record may carry in data format 1.
constexpr int32_t ACQ_SCAN_POINT_LIMIT = 32762;

struct SimIon {
  float mass;   // AMU
  float dwell;  // s
};

// A scan: ranges lows[i] < highs[i] (AMU), the step in AMU (negative: downward; one that rounds
// to no DAC step steps by one), thresholds per range, raw (no peak detection) or peak type 1 or 2,
// dataFlag into both data flags, record code 1 or 7. Refused: more than 31 ranges (-310), a range
// the axis cannot attain (1310), an unknown peak type (-222), more points than a record holds
// (-222; in data format 1 more than 32762 unless code 7), a fixed sample period too short for a
// range (-222).
int32_t scanFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t masgs,
                                int16_t masos, uint16_t nRanges, const double lows[],
                                const double highs[], double step, uint16_t nAverage,
                                uint16_t samples, const uint32_t thresholds[], uint8_t raw,
                                uint8_t dataFlag, uint16_t peakType, uint16_t code);
// The header from the calibration parameters, one signal, signal 0 filled; the fill's status.
int32_t scanFillInAcqParms(AcqRecipe* recipe, uint16_t nRanges, const double lows[],
                           const double highs[], double step, uint16_t nAverage,
                           uint16_t samples, const uint32_t thresholds[], uint8_t raw,
                           uint8_t dataFlag, uint16_t peakType, uint16_t code);

// Selected ions: each ion a range at its mass (dither 0) or swept down over dither / 2 mass steps
// either side, its dwell turned into samples or passes; only the first 30 ions are filled while
// nRanges counts them all. Refused: a mass the axis cannot attain (1310), dithered windows that
// overlap or touch (1310), more than 32762 ions in data format 1 (-222), a fixed sample period
// too short (-222).
int32_t simFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t masgs,
                               int16_t masos, uint16_t nIons, const SimIon ions[],
                               uint16_t dither);
int32_t simFillInAcqParms(AcqRecipe* recipe, uint16_t nIons, const SimIon ions[],
                          uint16_t dither);

// ---- complete acquisitions ----------------------------------------------------------------------
// A one-signal scan recipe (scanFillInAcqParms) set up with the axis moved to its first edge
// (acqAcquireSetup with verifyReady and commitData), run iterations times as
// acqAcquireIterations counts them, and ended (position unknown, the set-up's lock released)
// whatever the iterations did. Raises (to the caller's frame) the fill's -1, the set-up's
// failure, and else the first error of the iterations and the end. Blocks.
int32_t scanAcq(uint16_t nRanges, const double lows[], const double highs[], double step,
                uint16_t nAverage, uint16_t samples, const uint32_t thresholds[], uint8_t raw,
                uint8_t dataFlag, uint16_t peakType, uint16_t code, int32_t iterations,
                uint8_t commitData, uint8_t verifyReady);
// A one-signal SIM recipe run as scanAcq runs a scan, always checking readiness, moving the axis
// and committing the data; while a lens ramp runs it waits 2 s before the iterations. No ions: a
// 0.1 s sleep and 0. Raises the fill's and the set-up's failures; returns the first error of the
// iterations and the end, else 0. Blocks.
int32_t simAcq(uint16_t nIons, const SimIon ions[], uint16_t dither, int32_t iterations);

// ---- shared with the profile fill ---------------------------------------------------------------
// The ranges a scan-like block may take: at most ACQ_MAX_RANGES (a block holds no more; -310
// "Attempt to define more than %d acq. ranges in one signal." posted) and each attainable (1310
// "Mass range not attainable by instrument" posted for the first that is not). 0, or -1 posted.
int32_t acqCheckRanges(uint16_t nRanges, const double lows[], const double highs[]);
// The signal fields of a scan-like block: signal, code, gain, baselines (none when withBaselines
// is 0), time burst, flyback from the last range's low mass to the first range's high mass,
// reserved 0, the range count.
void acqScanSignalFields(AcqSignalInfo* block, uint16_t signal, uint16_t code, uint16_t nRanges,
                         const double lows[], const double highs[], uint8_t withBaselines);
// The settle times and edge masses of one range stepping k DAC steps (k < 0: downward) over
// low..high, whose previous range (in acquisition order) spans prevLow..prevHigh; hw is the mass
// filter's half width in AMU.
void acqScanRangeEdges(AcqRange* range, double low, double high, double prevLow, double prevHigh,
                       int16_t k, float hw, int16_t masgs, int16_t masos);
// The mass filter's half width in AMU at k DAC steps per point for a signal of either numbering:
// the engine keeps one filter per signal block (0 to 3) and FLTR writes the same filter into
// each, while a multi-signal start numbers its signals 1 to 4, so signal 4 reads the last block
// instead of the words past the engine's parameters.
float acqFilterHalfWidth(uint16_t signal, int16_t k);
// Each range's next start is the following range's pre-start mass, the last range's the first's.
void acqLinkNextStarts(AcqSignalInfo* block, uint16_t nRanges);
// The points of a range stepping |k| DAC steps between its start and end masses.
int32_t acqRangePoints(const AcqRange* range, int16_t k, int16_t masgs, int16_t masos);
// A count of DAC steps, steps truncated and held in 16 bits: at least 1 (a step that rounds to
// none, and NaN, steps by one), at most 32767.
int16_t acqDacStepCount(double steps);
