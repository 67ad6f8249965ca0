// Ramp tables of the zones that can ramp: points of (time, value) that a zone is to follow from the
// moment its table is started, and an offset added to every point's value. One table runs at a
// time: the engine state is shared by all zones.
//
// Context: the parser tasks share the engine state under the named resource "RTBL" (mutex,
// priority queue, waits of at most 10 s). Failures are posted (-310) and end the operation.
#pragma once

#include <cstdint>

#include "platform/kernel/sem.h"

struct RampPoint {
  double value;  // zone units
  double time;   // seconds from the start
  double rate;   // value per second towards the next point (0 for points of equal time)
};

struct RampTable {
  uint8_t active;  // started and not stopped
  double offset;   // added to every point's value
  uint16_t pointCount;
  uint16_t capacity;   // room for points
  RampPoint* points;   // sorted by time once updated
};

// At power-on "RTBL" is registered (failure posts -310 "Error registering ramp table resource.").
void rampTableInit(uint8_t powerOn);
// Inactive, offset 0, no points.
void rampTableStructInit(uint16_t zone, RampTable* table);
// Stops the table at its present value; the engine goes idle whichever table it ran.
void rampTableStop(uint16_t zone, RampTable* table);
// 1 and the value (offset added) at `seconds` after the start; 0 when no point has been reached.
int rampTableValue(uint16_t zone, RampTable* table, double seconds, float* value);

// "RTBL".
extern OsSemId rampTableResource;
// Tests only: the engine state back to its start and "RTBL" unregistered.
void termRampTable();
