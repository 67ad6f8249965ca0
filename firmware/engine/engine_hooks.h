// Upward hooks of the acquisition engine interface: calls into parts of the control core that are
// built after the engine. The owner installs its function when it starts; a hook not installed
// does the least its caller needs (see each field).
//
// Context: installed by start-up code; run in the caller's task. A hook may raise (errorRaise).
#pragma once

#include <cstdint>

struct AcqRecipe;
struct Parm;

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
  // The model's parameters as the lens ramps need them; none can be named while these are not
  // installed. parmMnemonic: its name (not installed: ""). parmToDacBits: the DAC bits of a value
  // for the signal with the polarity (not installed: 0). parmToDacUnits: the value in DAC units
  // (not installed: 0.0). parmMinValueSS / parmMaxValueSS: its limits for the signal (not
  // installed: no limit).
  const char* (*parmMnemonic)(const Parm* parm) = nullptr;
  uint32_t (*parmToDacBits)(uint16_t signal, const Parm* parm, double value, int polarity) = nullptr;
  double (*parmToDacUnits)(uint16_t signal, const Parm* parm, double value) = nullptr;
  double (*parmMinValueSS)(uint16_t signal, const Parm* parm) = nullptr;
  double (*parmMaxValueSS)(uint16_t signal, const Parm* parm) = nullptr;
};

// Installs every non-null hook of the argument; the others stay as they were.
void EngineHooksInstall(const EngineHooks& hooks);
// Removes every hook (tests, and a module stop).
void EngineHooksReset();

int32_t EngineRestoreShutdownClearedParms();
bool EngineParmOnValue(const char* name, uint16_t signal, double* value);
uint32_t EngineTotalExpectedDataBytes(const AcqRecipe* recipe);
const char* EngineParmMnemonic(const Parm* parm);
uint32_t EngineParmToDacBits(uint16_t signal, const Parm* parm, double value, int polarity);
double EngineParmToDacUnits(uint16_t signal, const Parm* parm, double value);
double EngineParmMinValueSS(uint16_t signal, const Parm* parm);
double EngineParmMaxValueSS(uint16_t signal, const Parm* parm);
