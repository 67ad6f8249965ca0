// The mass axis: conversions between calibrated masses and mass-DAC values (DAC d is the mass
// (d x (1 + masgs / 65536) + masos) x msConfig.massStep), the masses the instrument can reach,
// moves of the axis through the parameters "mass" (AMU, an alias over the DAC) and "massdac" (the
// raw DAC value) under the mass-axis lock, the settling times of moves, and the axis position,
// which becomes unknown whenever anyone sends the mass-DAC opcodes 36 or 164 directly.
//
// Context: any task. The moves block while the parameters are sent; the lock is the engine's
// mass-axis use count, held for the whole move (and released when the move unwinds). The two
// watchers run in whatever task sends the opcodes.
#pragma once

#include <cstdint>

#include "firmware/control/ms_records.h"

// ---- conversions --------------------------------------------------------------------------------
// max(mass / massStep - masos, 0) / (1 + masgs / 65536), rounded; 0xFFFF at or above 65535.
uint16_t amuToDac(float mass, int16_t masgs, int16_t masos);
// The amuToDac value made a multiple of |step| when step is not 0: up for direction > 0, else
// down. A value that cannot go up within 16 bits goes down instead.
uint16_t amuToRoundedDac(float mass, int16_t masgs, int16_t masos, int16_t step,
                         int16_t direction);
// The DAC value taken as 0 to 65535.
float dacToAmu(int16_t dac, int16_t masgs, int16_t masos);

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
