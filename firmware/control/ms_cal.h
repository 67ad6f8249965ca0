// Mass calibration and the abundance baseline: the dynamic mass-offset coefficients "malu0".."malu2"
// (upward scans) and "mald0".."mald2" (downward scans) with their defaults and the copies that
// carry them across a start that is not a power-on start, the baseline parameters "base0".."base3"
// and the record of the last baseline set, and the automatic baseline's switch and pending flag.
//
// Context: the calling task (the boot task, a parser task, the run-ready hook's task, the task
// switching the MS on). Setting values goes through the apply path and may send to the MS
// electronics; the baseline measurement runs a capture on the engine (it blocks and holds the mass
// axis meanwhile); autoRunRdy raises.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"
#include "firmware/services/tq_timer.h"

// At power-on hangs trackMalu on "malu0".."malu2" and trackMald on "mald0".."mald2"; then the
// model's calibration initialisation, full when powerOn. 0, or -1 for a model without one.
int initMsCal(uint8_t powerOn);
// The model's calibration initialisation (the mass-range configuration passes 1). 0, or -1 after
// posting -310 "MS calibration initialization called for unknown model = \"%s\"." (the product
// name).
int resetMsCal(uint8_t full);
// Full: "mald0".."mald2" to their defaults, each "malu" to the negated "mald" in single precision,
// "base0".."base3" to 0; otherwise the coefficients back to their tracked copies. All forced on
// values. The Heron form also pulses "masscal" (1, then 0) on a full initialisation while it is 0.
// 0.
int initQuillCal(uint8_t full);
int initHeronCal(uint8_t full);
// Note hooks: the value becomes the tracked copy of the coefficient, found by the record's place
// after "malu0" ("mald0"); a record outside the group of three is not tracked.
void trackMalu(uint16_t signal, Parm* parm, double value);
void trackMald(uint16_t signal, Parm* parm, double value);

// Measures the baseline: "emul" off (when its actual value is not 0) and "base0".."base3" at 0
// while a capture of 1200 points at 100 AMU runs (not committed to the data buffer); out[0] is the
// mean of its abundances limited to 0..200.0, out[1..3] 0. The parameters and "emul" get their
// values back in any case; a failing capture (posted where it failed, not raised) gives 0.
// Blocks.
void baseMeasure(float out[4]);
// baseMeasure, then "base0".."base3" set to its values (forced), which become the last baseline
// with the time now. Blocks.
void baseSet();
// The time and the four values of the last baseline set; the values are -1 until one is set.
void baseLastTime(TqTimerValue* out);
void baseLastVal(float out[4]);
// Nothing to set up. 0.
int initBase(uint8_t powerOn);

// Enables the automatic baseline and marks it pending (every start). 0.
int initAutoCal(uint8_t powerOn);
// The end of switching the MS on: when enabled and still pending, baseSet and no longer pending
// (once per start, unless a run-ready baseline came first). Blocks.
void autoMsOn();
// A run becoming ready: raises 1101 "Mass spec couldn't be turned on due to fault: %u" (the
// summary bit of the remote shutdown fault's word) while the remote cable's shutdown is indicated
// (KivRCIShutdownFault), before any baseline; otherwise, when enabled, baseSet and no longer
// pending (at every run-ready). Blocks.
void autoRunRdy();
// The automatic baseline's switch, until the next start.
void autoBaseSet(uint8_t enable);
uint8_t autoBaseGet();
// The automatic baseline is still to be measured.
uint8_t autoBasePending();
