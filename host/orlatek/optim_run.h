// One run of the simplex tune optimiser on the instrument: the optimisation record loaded, the
// scan of the target masses set up, every vertex measured by downloading its parameter values and
// scanning (or, in test mode, by the built-in test function), the search of optim_simplex.h run,
// and the best vertex's values left in the live tune record. Runs in the command processor's
// thread and blocks it for the whole search; the user's stop is seen between iterations.
#pragma once

#include "host/orlatek/optim_record.h"
#include "host/orlatek/tune_layout.h"

// The whole run: 0 or the first failing status (a load failure, 8550 "Bad initial points.", an
// instrument or scan failure). On a failure the live tune record gets back the parameter values
// of before the run; otherwise it holds the best vertex's values (no download is made for them).
// "Warning: Optimization did not converge." is shown when the iteration limit or a stop ended
// the search first. The record is released in every case.
int OptimRun(int targetsFromVariables, int startFromCurrent, int writeDefaults);

// The scan of the run: the shared buffer ensured, the mass spectrometer switched on with its full
// download, `block` made a copy of the tune record's scan parameters over the targets' masses
// (5 amu either side, within the instrument's mass range, the whole range when that leaves none)
// and set up on the instrument (1034, 1107). 0 or the first failing status.
int OptimScanSetup(const OptimRecord& record, ScanParams& block);

// The run's settings as trace lines (coefficients, axes, targets); only while tracing.
void OptimSettingsTrace(const OptimRecord& record);
