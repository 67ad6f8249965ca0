// The mass axis's lag while it sweeps: the quadrupole's actual mass trails the commanded DAC code
// by an amount that grows with the scan rate, with one polynomial for upward and one for downward
// sweeps (three coefficients each, AMU against AMU/s; the description keys "engine.lag.up" and
// "engine.lag.down", 0 by default). A range's rate comes from its own words: 10^6 / µs per tic x
// |step| x mass step / |tics|. A range that does not sweep (step 0) has no lag.
//
// Where the axis lags, a sample is taken at a position between codes: the fake table is read
// there by linear interpolation between its neighbouring entries, the detector at the mass of
// that position.
//
// Pure functions: no engine state, no clock. Not for use outside the engine model (and its tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/engine/engine_control.h"

struct EngineLag {
  double up[3] = {};
  double down[3] = {};
  bool any() const;
};

// "c0, c1, c2" (three finite decimals separated by commas): true with the coefficients.
bool engineLagParse(const std::string& text, double out[3]);

// The range's scan rate in AMU/s; 0 when it does not sweep or has no sample time.
double engineLagRate(const EngineAcqRange& r, double massStep);
// How far the axis trails the commanded mass in the range, in AMU (0 when it does not sweep).
double engineLagAmu(const EngineLag& lag, const EngineAcqRange& r, double massStep);
// The position of the axis, in DAC codes with fractions, while the code is commanded: behind the
// code in the sweep's direction (ahead of it when signFlipped, the mutation).
double engineLagPosition(int32_t code, double lagAmu, int32_t step, double massStep,
                         bool signFlipped);
// The table at a position between entries: linear between entry floor(p) and the next; entries
// outside the table count as 0.
double engineLagTableAt(const std::vector<float>& table, double position);
