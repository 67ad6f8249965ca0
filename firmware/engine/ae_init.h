// The engine's four start-up steps that the start-up chain calls with the power-on flag: its
// variables (resources, blocks, tables, stamps), its bring-up (boot, memory report, port and
// memory tests, first configuration, run state, ramps), its data processing (memory map,
// filters, corrections, weights) and its first use (data-path test, parameter blocks); each
// ends with the test module's own step. And the estimate of one acquisition set that scales the
// firmware's waits.
//
// Context: the boot task.
#pragma once

#include <cstdint>

// Power-on: resources, blocks, fake and weight tables, monitor state and "AMON"; then, whatever
// the flag, the test module's variables, whose result is returned.
int initAcquisitionEngineVars(uint8_t powerOn);
// No result of its own: a failing step ends the rest and its status stays as the calling task's
// caught value. Returns 0 for the chain.
int initAcquisitionEngineIC(uint8_t powerOn);
// Steps end at the first failure (posted); then the test module's step, whose result is
// returned.
int initAcquisitionEngineDP(uint8_t powerOn);
// Power-on only (0 otherwise): every step runs, failures are only posted; the test module's
// step's result is returned.
int initAcquisitionEngineUse(uint8_t powerOn);
// Microseconds of one acquisition set of the parameter block last sent (0.0 until one is sent).
double AELastEstimatedAcqUsec();
