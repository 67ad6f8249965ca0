// Upward hooks of the acquisition engine interface: calls into parts of the control core that are
// built after the engine. The owner installs its function when it starts; a hook not installed
// does the least its caller needs (see each field).
//
// Context: installed by start-up code; run in the caller's task. A hook may raise (errorRaise).
#pragma once

#include <cstdint>

struct AcqRecipe;

struct EngineHooks {
  // restoreShutdownClearedParms: re-sends the hardware parameters an MS shutdown cleared; 0 or a
  // status. Not installed: no parameter exists to re-send, 0.
  int32_t (*restoreShutdownClearedParms)() = nullptr;
  // parmOnValue: the on value of the model's parameter of that name for the signal; false when
  // the model has no such parameter. Not installed: the model has no parameters, false.
  bool (*parmOnValue)(const char* name, uint16_t signal, double* value) = nullptr;
  // totalExpectedDataBytes: the DMA byte length the data bus arms for one execution of the
  // recipe. Not installed: 0.
  uint32_t (*totalExpectedDataBytes)(const AcqRecipe* recipe) = nullptr;
};

// Installs every non-null hook of the argument; the others stay as they were.
void EngineHooksInstall(const EngineHooks& hooks);
// Removes every hook (tests, and a module stop).
void EngineHooksReset();

int32_t EngineRestoreShutdownClearedParms();
bool EngineParmOnValue(const char* name, uint16_t signal, double* value);
uint32_t EngineTotalExpectedDataBytes(const AcqRecipe* recipe);
