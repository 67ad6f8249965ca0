// The DIAG root: a service engineer's levers. Trace the opcodes sent to the MS electronics that
// match a filter, move the mass axis to a mass, and pause or resume the keep-alive that the MSTO
// task sends to the acquisition engine's MS time-out. The root keeps no records of its own.
#pragma once

#include <cstdint>

// Nothing to set up; 0.
int initDiagSubsys(uint8_t powerOn);
