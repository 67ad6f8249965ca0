// The engine's upward hooks and what each call does while its hook is missing.
#include "firmware/engine/engine_hooks.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<int32_t (*)()> restoreHook{nullptr};
std::atomic<bool (*)(const char*, uint16_t, double*)> parmOnValueHook{nullptr};
std::atomic<uint32_t (*)(const AcqRecipe*)> expectedBytesHook{nullptr};
std::atomic<const char* (*)(const Parm*)> mnemonicHook{nullptr};
std::atomic<uint32_t (*)(uint16_t, const Parm*, double, int)> dacBitsHook{nullptr};
std::atomic<double (*)(uint16_t, const Parm*, double)> dacUnitsHook{nullptr};
std::atomic<double (*)(uint16_t, const Parm*)> minHook{nullptr};
std::atomic<double (*)(uint16_t, const Parm*)> maxHook{nullptr};
}  // namespace

void EngineHooksInstall(const EngineHooks& hooks) {
  if (hooks.restoreShutdownClearedParms != nullptr) restoreHook = hooks.restoreShutdownClearedParms;
  if (hooks.parmOnValue != nullptr) parmOnValueHook = hooks.parmOnValue;
  if (hooks.totalExpectedDataBytes != nullptr) expectedBytesHook = hooks.totalExpectedDataBytes;
  if (hooks.parmMnemonic != nullptr) mnemonicHook = hooks.parmMnemonic;
  if (hooks.parmToDacBits != nullptr) dacBitsHook = hooks.parmToDacBits;
  if (hooks.parmToDacUnits != nullptr) dacUnitsHook = hooks.parmToDacUnits;
  if (hooks.parmMinValueSS != nullptr) minHook = hooks.parmMinValueSS;
  if (hooks.parmMaxValueSS != nullptr) maxHook = hooks.parmMaxValueSS;
}

void EngineHooksReset() {
  restoreHook = nullptr;
  parmOnValueHook = nullptr;
  expectedBytesHook = nullptr;
  mnemonicHook = nullptr;
  dacBitsHook = nullptr;
  dacUnitsHook = nullptr;
  minHook = nullptr;
  maxHook = nullptr;
}

int32_t EngineRestoreShutdownClearedParms() {
  auto hook = restoreHook.load();
  return hook != nullptr ? hook() : 0;
}

bool EngineParmOnValue(const char* name, uint16_t signal, double* value) {
  auto hook = parmOnValueHook.load();
  return hook != nullptr && hook(name, signal, value);
}

uint32_t EngineTotalExpectedDataBytes(const AcqRecipe* recipe) {
  auto hook = expectedBytesHook.load();
  return hook != nullptr ? hook(recipe) : 0;
}

const char* EngineParmMnemonic(const Parm* parm) {
  auto hook = mnemonicHook.load();
  return hook != nullptr ? hook(parm) : "";
}

uint32_t EngineParmToDacBits(uint16_t signal, const Parm* parm, double value, int polarity) {
  auto hook = dacBitsHook.load();
  return hook != nullptr ? hook(signal, parm, value, polarity) : 0;
}

double EngineParmToDacUnits(uint16_t signal, const Parm* parm, double value) {
  auto hook = dacUnitsHook.load();
  return hook != nullptr ? hook(signal, parm, value) : 0.0;
}

double EngineParmMinValueSS(uint16_t signal, const Parm* parm) {
  auto hook = minHook.load();
  return hook != nullptr ? hook(signal, parm) : -HUGE_VAL;
}

double EngineParmMaxValueSS(uint16_t signal, const Parm* parm) {
  auto hook = maxHook.load();
  return hook != nullptr ? hook(signal, parm) : HUGE_VAL;
}
