// The engine's start-up steps that the start-up chain calls with the power-on flag: its
// variables (resources, blocks, stamps) and its bring-up with the memory report and the first
// configuration; and the estimate of one acquisition set that scales the firmware's waits.
//
// Context: the boot task.
#pragma once

#include <cstdint>

int initAcquisitionEngineVars(uint8_t powerOn);
// No result of its own: a failing step ends the rest and its status stays as the calling task's
// caught value. Returns 0 for the chain.
int initAcquisitionEngineIC(uint8_t powerOn);
// Microseconds of one acquisition set of the parameter block last sent (0.0 until one is sent).
double AELastEstimatedAcqUsec();
