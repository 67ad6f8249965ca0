// Upward hooks of the acquisition engine interface into the control core above it: the MS fault
// word that recipe execution locks and reads, the front panel's acquiring state, and the sensor
// rows' ranges the acquisition monitor scales its analog inputs by. Control installs them when
// its configuration record starts; a hook not installed does the least its caller needs (see
// each field). Unlike EngineHooks, a reset of the engine's other hooks leaves these in place:
// they are control's own procedures, not stand-ins a test swaps.
//
// Context: installed by start-up code; run in the caller's task. A hook may raise (errorRaise).
#pragma once

#include <cstdint>

struct EngineControlHooks {
  // lockMsFaultStat / unlockMsFaultStat: take and give back "MSFS", the MS fault status resource
  // (waiting up to the µs given); 0 or the resource's failure. Not installed: nothing to hold, 0.
  int (*lockMsFaultStat)(uint32_t microseconds) = nullptr;
  int (*unlockMsFaultStat)() = nullptr;
  // msFaultPresent: the current fault word (without reading the engine) has its summary set.
  // Not installed: no fault, false.
  bool (*msFaultPresent)() = nullptr;
  // checkMsFaults: raises 1101 while a fault is present; else 0. Not installed: 0.
  int (*checkMsFaults)() = nullptr;
  // updateAcquireState: the front panel's acquiring light. Not installed: nothing.
  void (*updateAcquireState)(uint8_t acquiring) = nullptr;
  // The sensor rows: sensorMnemonicIndex the row of that name, -1 when absent (not installed:
  // -1); sensorADCSteps its converter's steps (not installed: 0); sensorMin / sensorMax its
  // range in sensor units (not installed: 0.0).
  int16_t (*sensorMnemonicIndex)(const char* name) = nullptr;
  uint32_t (*sensorADCSteps)(uint16_t index) = nullptr;
  double (*sensorMin)(uint16_t index) = nullptr;
  double (*sensorMax)(uint16_t index) = nullptr;
};

// Installs every non-null hook of the argument; the others stay as they were.
void EngineControlHooksInstall(const EngineControlHooks& hooks);

int EngineLockMSFaultStat(uint32_t microseconds);
int EngineUnlockMSFaultStat();
bool EngineMSFaultPresent();
int EngineCheckMsFaults();
void EngineUpdateAcquireState(uint8_t acquiring);
int16_t EngineSensorMnemonicIndex(const char* name);
uint32_t EngineSensorADCSteps(uint16_t index);
double EngineSensorMin(uint16_t index);
double EngineSensorMax(uint16_t index);
