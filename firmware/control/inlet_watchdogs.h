// The Heron family's watchdogs of the inlet side, bodies of processes the monitor creates after
// its own: CSTO switches the calibrant delivery off when it has been left on and idle for "csto"
// seconds while the MS is not on (a model without "csto", or 0 or below, switches it off); MSV
// starts a run when the liquid chromatograph's injection valve (the sensor "msvalve") goes from
// load (0) to inject while the instrument may start runs.
//
// Context: CSTO holds "CDS" around its whole check and switch, so that no calibrant request from a
// command comes in between (the "cds" hook knows the process by its name and does not take it
// again). MSV only reads the sensor's last value and calls run control.
#pragma once

#include <cstdint>

void cstoEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
// Returns only when the model has no sensor "msvalve", after posting -310 "MSV Error: No
// 'msvalve' sensor mnemonic defined." (the process then ends).
void msvEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
