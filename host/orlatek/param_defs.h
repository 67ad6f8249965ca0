// The MS parameters' definitions, default values and ramp ranges as the instrument configuration
// gives them, and finding a parameter by its key.
#pragma once

#include <cstddef>

#include "host/orlatek/tune_layout.h"

// Fill indices 0 to 22 from the configuration `handle` (kelcfg): minimum and maximum (item 6),
// step (7), format code (8), available and rampable (10); default values (11); ramp start, stop
// and step (12, the stop given in thousandths).
void ParamDefsRead(int handle, ParamDef defs[kParamCount]);
void ParamDefaultsRead(int handle, double values[kParamCount]);
void ParamRampDefsRead(int handle, ParamRampDef ramps[kParamCount]);

// The first available parameter whose key contains `name` (case ignored): *index its index and
// *found 1, and buffer[0..size-1] its name. Not found: *index 23, *found 0, and the buffer holds
// the name upper-cased. Texts are cut to fit the buffer. 0.
int ParamFindByName(const char* name, char* buffer, size_t size, int* index, int* found);
