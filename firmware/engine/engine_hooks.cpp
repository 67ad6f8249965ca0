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
std::atomic<const Parm* (*)(uint16_t)> walkHook{nullptr};
std::atomic<bool (*)(const Parm*, uint32_t)> differHook{nullptr};
std::atomic<void (*)(OPCList*, uint16_t, const Parm*)> appendHook{nullptr};
std::atomic<uint32_t (*)(const Parm*)> maxDelayHook{nullptr};
std::atomic<uint32_t (*)(const Parm*, uint16_t, uint16_t)> changeDelayHook{nullptr};
std::atomic<bool (*)(const char*, const char*)> optionHook{nullptr};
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
  if (hooks.signalSpecificMseParm != nullptr) walkHook = hooks.signalSpecificMseParm;
  if (hooks.parmOnValuesDifferBySignal != nullptr) differHook = hooks.parmOnValuesDifferBySignal;
  if (hooks.appendParmOPCs != nullptr) appendHook = hooks.appendParmOPCs;
  if (hooks.parmMaxDelay != nullptr) maxDelayHook = hooks.parmMaxDelay;
  if (hooks.parmSignalChangeDelay != nullptr) changeDelayHook = hooks.parmSignalChangeDelay;
  if (hooks.optionIs != nullptr) optionHook = hooks.optionIs;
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
  walkHook = nullptr;
  differHook = nullptr;
  appendHook = nullptr;
  maxDelayHook = nullptr;
  changeDelayHook = nullptr;
  optionHook = nullptr;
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

const Parm* EngineSignalSpecificMseParm(uint16_t k) {
  auto hook = walkHook.load();
  return hook != nullptr ? hook(k) : nullptr;
}

bool EngineParmOnValuesDifferBySignal(const Parm* parm, uint32_t signalMask) {
  auto hook = differHook.load();
  return hook != nullptr && hook(parm, signalMask);
}

void EngineAppendParmOPCs(OPCList* list, uint16_t signal, const Parm* parm) {
  auto hook = appendHook.load();
  if (hook != nullptr) hook(list, signal, parm);
}

uint32_t EngineParmMaxDelay(const Parm* parm) {
  auto hook = maxDelayHook.load();
  return hook != nullptr ? hook(parm) : 0;
}

uint32_t EngineParmSignalChangeDelay(const Parm* parm, uint16_t from, uint16_t to) {
  auto hook = changeDelayHook.load();
  return hook != nullptr ? hook(parm, from, to) : 0;
}

bool EngineOptionIs(const char* name, const char* value) {
  auto hook = optionHook.load();
  return hook != nullptr && hook(name, value);
}
