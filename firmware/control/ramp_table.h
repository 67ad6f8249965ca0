// Ramp tables of the zones that can ramp: points of (time, value) that a zone is to follow from the
// moment its table is started, an offset added to every point's value, and the process RAMP that
// follows the running table. One table runs at a time: the engine state is shared by all zones and
// starting a table takes it over. A running table drives its zone when its last point has passed,
// and when it is stopped, cleared or given a new offset; segments in between are handed to the
// zone's own ramping (zoneRampStart), which no zone has.
//
// Context: RAMP and the parser tasks share the engine state under the named resource "RTBL"
// (mutex, priority queue, waits of at most 10 s). Offsets, sorting and rates are set outside the
// lock; the engine is paused first while a running table is sorted. Failures are posted (-310) and
// end the operation.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"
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

// At power-on: the process counts as not created unless it still runs, and "RTBL" is registered
// (failure posts -310 "Error registering ramp table resource.").
void rampTableInit(uint8_t powerOn);
// Inactive, offset 0, no points.
void rampTableStructInit(uint16_t zone, RampTable* table);
// Appends a point; a full table takes nothing and answers -1. 0.
int rampTableEntryAdd(uint16_t zone, RampTable* table, double time, float value);
// Sorts the points by time (equal times keep their order), computes the rates, and makes a table
// the engine is running take the new points from its first.
void rampTableUpdate(uint16_t zone, RampTable* table);
// Starts the table now (creating RAMP at the first start); a table without points leaves the
// engine idle.
void rampTableStart(uint16_t zone, RampTable* table);
// Stops the table at its present value; the engine goes idle whichever table it ran.
void rampTableStop(uint16_t zone, RampTable* table);
// Applies the present value, ends the engine's run of an active table and empties the table.
void rampTableClear(uint16_t zone, RampTable* table);
// Sets the offset and applies the present value with it; a running table restarts from its first
// point, so a finished one applies its last value with the new offset again.
void rampTableOfsSet(uint16_t zone, RampTable* table, float offset);
// 1 and the value (offset added) at `seconds` after the start; 0 when no point has been reached.
int rampTableValue(uint16_t zone, RampTable* table, double seconds, float* value);
// Every offset and rate is accepted: 0.
int rampTableOfsCheck(uint16_t zone, RampTable* table, double offset);
int rampTableRateCheck(uint16_t zone, RampTable* table, double rate);
// Sort order: 1 when a's time is later than b's.
int comparePoints(const RampPoint* a, const RampPoint* b);
// One step of the engine (the caller holds "RTBL").
void rampTableSub();

// The process RAMP (0 before the first start), and "RTBL".
extern OsTaskId rampTask;
extern OsSemId rampTableResource;
// Ends RAMP; the module leaves it running when it stops, tests end it here.
void termRampTable();
