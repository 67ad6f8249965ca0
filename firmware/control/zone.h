// Heated zones: the run-time state of the zone table's rows (control on or off, the value last
// driven, setpoint, tolerance, and when the zone came within tolerance), the values and the alias
// conversions between a zone and its base, and driving zones through the parameter apply path.
//
// Where values live: an alias chain is followed to the first zone that is not an ALIAS (the
// resolved zone). Setpoint, tolerance and control are kept on the resolved zone's entry in its
// units; driving a zone records the value on the entry of the zone driven and of every base along
// its chain, each in its own units.
//
// Context: any task; the tracking list has no lock of its own (the run token keeps each update
// whole between the blocking sends). Errors raise (-310) to the caller's frame, except the
// refusals of non-linear aliases, which are posted and end the operation (a query then gives 0).
#pragma once

#include <cstdint>

#include "firmware/services/tq_timer.h"

struct ZoneValueTrack {
  uint8_t controlOn;
  float currentValue;  // the value the zone was last driven to, in its own units
  float setpoint;
  float tolerance;
  TqTimerValue inToleranceSince;  // all zero: not yet within tolerance since the last change
  TqTimerValue readyAt;           // all zero: not set
};

// One entry per zone in table order; null when the table has no zones or the list could not be
// allocated (the zones then count as none).
extern ZoneValueTrack* zoneValueTrack;

// The zones the tracking list covers; every index at or above it raises -310 "Zone index %d out of
// range %d:%d".
uint16_t zoneCount();

// ---- lookups ------------------------------------------------------------------------------------

int16_t zoneMnemonicIndex(const char* name);  // -1 when none
// Raises -310 "Unrecognized mass spectrometer zone: %s" when none.
uint16_t getZoneMnemonicIndex(const char* name);
uint16_t unaliasedZone(uint16_t index);

// ---- values (double, converted along the alias chain) ------------------------------------------

uint8_t zoneCurrentControl(uint16_t index);
double zoneCurrentValue(uint16_t index);
double zoneCurrentSetpoint(uint16_t index);
// The row's standby and off values when it is AUTOMATIC, else 0.
double zoneStandbyValue(uint16_t index);
double zoneOffValue(uint16_t index);
// Converted without the offsets (a difference); a zone with a from-base hook posts -310 "Attempt to
// query %s of non-linearly aliased zone." and gives 0.
double zoneCurrentTolerance(uint16_t index);

// Drives the zone now: HARD through the apply path as its actual value, ALIAS by its base, SOFT
// and AGGREGATE refused (-310 "Soft zones (%s) not supported.", "Aggregate zones (%s) not
// supported."). A value that differs from the entry's driven value restarts its readiness.
void zoneSetValue(uint16_t index, double value);

// ---- start-up -----------------------------------------------------------------------------------

// At power-on allocates the tracking list ("MS Zone Value Tracking List"); a failed allocation
// posts -310 "Error allocating zone value tracking list." (the zones then count as none) and the
// result is -1. Every call resets each entry to its start-up state. 0 otherwise.
int initZoneVars(uint8_t powerOn);
