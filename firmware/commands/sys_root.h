// The SYS root: the instrument's operating level (the vacuum and heater state of the whole
// instrument, moved towards its setpoint once a second by the process OLVL), the status words
// that summarise the instrument for the front panel and the host, and the root's start-up. The
// date functions live in sys_dates.h, the maintenance counters beside them.
//
// Context: the setpoint is written by sessions' parser tasks (SYS:OLVL) and by the control core's
// fault handling (its SetNewOperatingLevel hook); the level, its start time and the zone state
// only by the OLVL process. The words are single values shared without a lock (the run token
// keeps each write whole); the handshake OLST orders a setpoint change before the next status
// read: it is taken when the setpoint changes and given back when the process ends a pass.
#pragma once

#include <cstdint>

// The operating levels: a vent sequence (1 to 4), a pump-down sequence (5 to 7), and for each
// pumped setpoint an equilibrating and a stabilizing wait on the heated zones ("up" reached from
// below the setpoint, "dn" from above it).
enum : uint16_t {
  OLVL_VENTED = 0,
  OLVL_VENT_LOVAC = 1,
  OLVL_VENT_COOLING = 2,
  OLVL_VENT_HIVAC = 3,
  OLVL_VENT_PREPARING = 4,
  OLVL_PUMPDOWN_PREPARING = 5,
  OLVL_PUMPDOWN_LOVAC = 6,
  OLVL_PUMPDOWN_HIVAC = 7,
  OLVL_OFF_EQUILI_UP = 8,
  OLVL_OFF_STABIL_UP = 9,
  OLVL_OFF = 10,
  OLVL_OFF_STABIL_DN = 11,
  OLVL_OFF_EQUILI_DN = 12,
  OLVL_STBY_EQUILI_UP = 13,
  OLVL_STBY_STABIL_UP = 14,
  OLVL_STBY = 15,
  OLVL_STBY_STABIL_DN = 16,
  OLVL_STBY_EQUILI_DN = 17,
  OLVL_ON_EQUILI_UP = 18,
  OLVL_ON_STABIL_UP = 19,
  OLVL_ON = 20,
};

// The root's start-up: at power-on creates OLVL and the handshake OLST (each failure raises -310)
// and chooses the starting level from the rough pump and the turbo power (a Quill instrument, or
// a Heron without its LON converter, starts pumping down towards "on"); installs the control
// core's SetNewOperatingLevel and OperatingLevelSetpoint hooks. Without powerOn: 0, nothing.
int initSysSubsys(uint8_t powerOn);
// Ends OLVL and frees OLST (the module's stop); a later start makes them anew.
void termSysSubsys();

// Sets the setpoint by name ("vented", "off", "stby", "on", any case; longer than 19 characters
// is cut). An unknown name posts -222 "Unrecognized operating level '%s'." and gives -1 with the
// setpoint unchanged. A changed setpoint notes the ready state and takes OLST (waiting at most the
// standard wait limit; a failed wait posts -310 and the setpoint stands); an unchanged one does
// nothing more. 0. Context: task; blocks up to the wait limit.
int32_t SysSetNewOperatingLevel(const char* name);
// "vented", "off", "stby" or "on" for the setpoint.
const char* SysOperatingLevelSetpoint();
// The level as the status words see it: busy while transitional, the level's status text, and
// while stabilizing the zones' seconds left until stable. Waits (at most the larger of 10 s and
// the standard wait limit) until OLVL has made a pass since the last setpoint change; a failed
// wait posts -310 and the status is read anyway. Context: task.
void getOperatingLevelStatus(uint8_t* busy, const char** text, double* seconds);
// Signals the ready happenings when the level reached or left its setpoint since they last
// reported, and tells the status light.
void noteOperatingLevelReadyState();
// The level's name ("<unknown>" for a number above 20).
const char* olname(uint16_t level);

// The current level and setpoint (tests and the status words).
uint16_t olvlCurrentLevel();
uint16_t olvlCurrentSetpoint();
