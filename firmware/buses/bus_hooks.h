// Upward hooks of the device buses and nonvolatile stores. The stores sit below the control core
// and must not include it, yet they ask for the model family, keep permanent values of parameters
// and zones by name, lower the control level while the flash store loads, and register their
// update task with the MS time-out bookkeeping. The owners install these hooks when they start; a
// hook that is not installed does the least its caller needs (see each field).
//
// Context: hooks are installed by start-up code of a task and run in the thread of their caller
// (a task: the stores' callers, the boot task and BBRU). A hook may raise (errorRaise); callers
// hold no lock across one that they would not release on an unwind.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

struct BusHooks {
  // ---- stores ----
  // msIsQuill: the instrument belongs to the Quill family. Not installed: no model is known, and
  // the stores use the tables of every other model.
  uint8_t (*msIsQuill)() = nullptr;
  // msControlLevel (2 real MS electronics, 1 simulated, 0 engine check). Not installed: 2.
  uint16_t (*msControlLevel)() = nullptr;
  // AENoteNewControlLevel: sets the level; 0 or a status. Not installed: nothing, 0.
  int32_t (*noteNewControlLevel)(uint16_t level) = nullptr;
  // RegisterProcWNMSTOE: a process whose activity does not count for the MS time-out. Not
  // installed: nothing, 0.
  int32_t (*registerProcWNMSTOE)(OsTaskId task) = nullptr;
  // The signal-0 on-value of the parameter of that name: get 0 with the value, set applies it
  // (parmOnValueSetSS with apply 1); both -1 when there is no such parameter. Not installed: no
  // parameter exists.
  int (*parmOnValueGet)(const char* name, double* value) = nullptr;
  int (*parmOnValueSet)(const char* name, double value) = nullptr;
  // Setpoint and tolerance of the zone of that name, as the parameter calls. Not installed: no
  // zone exists.
  int (*zoneSetpointGet)(const char* zone, double* value) = nullptr;
  int (*zoneSetpointSet)(const char* zone, double value) = nullptr;
  int (*zoneToleranceGet)(const char* zone, double* value) = nullptr;
  int (*zoneToleranceSet)(const char* zone, double value) = nullptr;
};

// Installs every non-null hook of the argument; the others stay as they were.
void BusHooksInstall(const BusHooks& hooks);
// A copy of the hooks now installed.
BusHooks BusHooksGet();
// Removes every hook (tests, and a module stop).
void BusHooksReset();

// The calls the stores make, each doing the least while its hook is missing.
uint8_t BusMsIsQuill();
uint16_t BusMsControlLevel();
int32_t BusNoteNewControlLevel(uint16_t level);
int32_t BusRegisterProcWNMSTOE(OsTaskId task);
int BusParmOnValueGet(const char* name, double* value);
int BusParmOnValueSet(const char* name, double value);
int BusZoneSetpointGet(const char* zone, double* value);
int BusZoneSetpointSet(const char* zone, double value);
int BusZoneToleranceGet(const char* zone, double* value);
int BusZoneToleranceSet(const char* zone, double value);
// True when every parameter and zone hook is installed, so that a stored value of a parameter or
// zone can be read and applied.
bool BusParmZoneAccessInstalled();
