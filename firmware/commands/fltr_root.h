// The FLTR root: the digital filters the acquisition engine applies to acquired data, a mass
// filter across the points of a scan and a time filter across successive scans, each given as
// explicit coefficients or as a filter type with parameters that the engine interface designs
// coefficients from. A setting goes to every signal the instrument has (at most the engine's four
// filter definitions); the queries report signal 0. Each filter can be locked, after which its
// set commands change nothing and still succeed.
//
// Context: the parser task of a session. The shared record is read and written only under the
// parameter-set lock "FLTR", which is held across the engine updates so that a lock and the
// settings of two sessions never interleave.
#pragma once

#include <cstdint>

struct FltrParms {
  uint8_t massLock;  // FLTR:MASS:CALC and FLTR:MASS:COEF are ignored
  uint8_t timeLock;  // the same for the time filter
};

// The shared record (null before the power-on initialisation).
extern FltrParms* fltrParms;

// powerOn: allocates the record (-310 "Error allocating FLTR subsystem parameters.", -1),
// registers the lock "FLTR", clears both locks and registers the session record "FLTR" (one
// zeroed u16 that no command reads). Otherwise nothing. 0, or the failing status.
int initFltrSubsys(uint8_t powerOn);
