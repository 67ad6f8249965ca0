// Heated zones: the run-time state of the zone table's rows (control on or off, the value last
// driven, setpoint, tolerance, and when the zone came within tolerance), driving zones through the
// parameter apply path, the alias conversions between a zone and its base, each zone's and the
// system's readiness, the setpoint / standby / off levels, the fragile-zone shutdown after a fault
// and the stop of every zone ramp.
//
// Where values live: an alias chain is followed to the first zone that is not an ALIAS (the
// resolved zone). Setpoint, tolerance and control are kept on the resolved zone's entry in its
// units; driving a zone records the value on the entry of the zone driven and of every base along
// its chain, each in its own units, and an entry's driven value and timers serve that zone's own
// readiness.
//
// Context: parser tasks (ZONE commands), RAMP, the operating-level task and the fault handler call
// in here; the tracking list and the system values have no lock of their own (the run token keeps
// each update whole between the blocking sends). Errors raise (-310, -222) to the caller's frame,
// except the refusals of non-linear aliases, which are posted and end the operation (a query then
// gives 0).
#pragma once

#include <cstdint>

#include "firmware/services/tq_timer.h"

struct RampTable;

struct ZoneValueTrack {
  uint8_t controlOn;
  float currentValue;  // the value the zone was last driven to, in its own units
  float setpoint;
  float tolerance;
  TqTimerValue inToleranceSince;  // all zero: not yet within tolerance since the last change
  TqTimerValue readyAt;           // all zero: not set
  RampTable* rampTable;           // null when the zone cannot ramp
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
RampTable* zoneRampTable(uint16_t index);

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
// A value the row refuses raises -222 "%lf is an invalid value for %s zone" and changes nothing;
// otherwise the zone's ramp is stopped, the setpoint stored on the resolved zone, and the zone
// driven to it when its control is on.
void zoneSetSetpoint(uint16_t index, double value);
// Stored on the resolved zone; a link with a to-base hook posts -310 "Attempt to set %s of
// non-linearly aliased zone." and stores nothing. Not range-checked.
void zoneSetTolerance(uint16_t index, double value);
// A changed state first drives the zone to its setpoint (on) or 0 (off).
void zoneSetControl(uint16_t index, uint8_t on);
// Drives to the setpoint (on) or 0 (off) and leaves the control state alone.
void zoneUpdateState(uint16_t index, uint8_t on);

// ---- readiness ----------------------------------------------------------------------------------

// The zone's own driven value (not converted), the measured value (its sensor's last value, or the
// driven value without a sensor), status 0 within tolerance (or control off), 1 below and -1 above
// it, and the seconds of settling still to go.
void zoneGetCurrentStatus(uint16_t index, double* current, double* measured, int16_t* status,
                          double* remaining);
// Every zone re-evaluated; the status light is told whether zones are still settling.
void zoneUpdateSystemStatus();
// The same, with whether some controlled zone is out of tolerance and, when none is, the seconds
// until the last settle time ends (0 when it has).
void zoneGetCurrentSystemStatus(uint8_t* notReady, double* remaining);

// ---- levels, ramps, fragile zones ---------------------------------------------------------------

constexpr uint16_t ZONE_LEVEL_SETPOINT = 0;
constexpr uint16_t ZONE_LEVEL_STANDBY = 1;
constexpr uint16_t ZONE_LEVEL_OFF = 2;

// The level last applied by zoneSetOperationLevel; 0 again after any change of a zone's control,
// setpoint or value.
uint16_t zoneCurrentSystemState();
// Levels 0, 1, 2: with the LON writes batched, every HARD AUTOMATIC zone with control on is driven
// to its setpoint, standby or off value (traced). An error in the loop ends it and is kept as the
// task's caughtValue, not passed on; the batch is flushed in any case and a failed group send
// raises its status. Any other level does nothing.
void zoneSetOperationLevel(uint16_t level);
// Stops the ramp of every zone that can ramp, driving those that restore after a stop back to the
// setpoint (control on) or to 0.
void zoneStopRamps();
// 1 when a FRAGILE zone's own entry has control on.
uint8_t zoneShutdownNeeded();
// Drives every FRAGILE zone whose control is on to 0 and switches its control off.
void zoneShutdown();
// The hook by which the ramp engine hands a ramp segment to a zone that ramps by itself; no zone
// does, so it has no effect.
void zoneRampStart(uint16_t index, double rate, double holdSeconds, double unused, double from,
                   double to);

// ---- start-up -----------------------------------------------------------------------------------

// At power-on allocates the tracking list ("MS Zone Value Tracking List") and each rampable
// zone's ramp table ("MS Zone '%s' Ramp Info"); a failed allocation posts -310 "Error allocating
// zone value tracking list." (the zones then count as none) or "Error allocating zone ramp table."
// (that zone cannot ramp) and the result is -1. Every call resets each entry to its start-up state
// and each ramp table, then the ramp tables' start-up runs. 0 otherwise.
int initZoneVars(uint8_t powerOn);
// Nothing to do. 0.
int initZone(uint8_t powerOn);
