// The Heron family's watchdogs of the inlet side, bodies of processes the monitor creates after
// its own: CSTO switches the calibrant delivery off when it has been left on and idle for "csto"
// seconds while the MS is not on (a model without "csto", or 0 or below, switches it off).
//
// Context: CSTO holds "CDS" around its whole check and switch, so that no calibrant request from a
// command comes in between (the "cds" hook knows the process by its name and does not take it
// again).
#pragma once

#include <cstdint>

void cstoEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
