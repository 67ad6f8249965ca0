// The mass axis: the masses the instrument can reach, moves of the axis through the parameters
// "mass" (AMU, an alias over the DAC) and "massdac" (the raw DAC value) under the mass-axis lock,
// the settling times of moves, and the axis position, which becomes unknown whenever anyone sends
// the mass-DAC opcodes 36 or 164 directly. The conversions between masses and DAC values are
// shared words (firmware/core/mass_conv.h).
//
// Context: any task. The moves block while the parameters are sent; the lock is the engine's
// mass-axis use count, held for the whole move (and released when the move unwinds). The two
// watchers run in whatever task sends the opcodes.
#pragma once

#include <cstdint>

#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_records.h"

// ---- attainable masses --------------------------------------------------------------------------
// (on value of "masos" + 3.0) / 20.0; an instrument without "masos" raises (-310, unknown name).
float axisLowestMassAttainable();
// msConfig.maxMass.
float axisHighestMassAttainable();
bool axisMassAttainable(float mass);
bool axisRangeAttainable(float low, float high);

// ---- moves (each under the mass-axis lock) -----------------------------------------------------
// Each returns the lock's failure without moving, else the status of the unlock. Parameter errors
// unwind to the caller's frame (the lock is released on the way).
// The on value of "mass", sent even while its group is off.
int32_t axisPosSet(float mass);
// The on value of "massdac", sent even while its group is off.
int32_t axisDacSet(uint16_t dac);
// axisPosSet(msConfig.restMass).
int32_t axisOn();
// The applied value of "massdac" to msConfig.axisOffDac taken as unsigned; on stays.
int32_t axisOff();

// ---- position ----------------------------------------------------------------------------------
// Unknown: *unknown 1 and 0.0. Else *unknown 0 and the applied value of "mass".
float axisPosGet(uint8_t* unknown);
// Marks the "massdac" value unknown (nothing before initAxisCtlVars found it).
void axisPosUnknown();

// ---- settling ----------------------------------------------------------------------------------
// Settling of "mass" for a change of to - from, µs.
uint32_t axisDelay(float from, float to);
// Settling of "mass" from its applied value to the mass, µs.
uint32_t axisDelayToReach(float mass);
// Sleeps the seconds "mass" still needs to settle, when there are any. Blocks (task only).
void axisStableWait();

// ---- hooks -------------------------------------------------------------------------------------
// Hangs the hook on the note chains of "masgs" and "masos" (two beads in one tracked block
// labelled "Mass Axis Handle Change Bead"). A failed allocation posts -310 and hangs nothing.
void axisHandleChange(ParmChangeFn hook);

// At power-on: finds "massdac" and "mass" (an unknown name raises), registers axisPosUnknown for
// every send of opcodes 36 and 164 whatever their data, and locks and unlocks the axis once so
// that its last use is now. 0.
int initAxisCtlVars(uint8_t powerOn);
