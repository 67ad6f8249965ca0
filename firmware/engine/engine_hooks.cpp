// The engine's upward hooks and what each call does while its hook is missing.
#include "firmware/engine/engine_hooks.h"

#include <atomic>

namespace {
std::atomic<int32_t (*)()> restoreHook{nullptr};
std::atomic<bool (*)(const char*, uint16_t, double*)> parmOnValueHook{nullptr};
std::atomic<uint32_t (*)(const AcqRecipe*)> expectedBytesHook{nullptr};
}  // namespace

void EngineHooksInstall(const EngineHooks& hooks) {
  if (hooks.restoreShutdownClearedParms != nullptr) restoreHook = hooks.restoreShutdownClearedParms;
  if (hooks.parmOnValue != nullptr) parmOnValueHook = hooks.parmOnValue;
  if (hooks.totalExpectedDataBytes != nullptr) expectedBytesHook = hooks.totalExpectedDataBytes;
}

void EngineHooksReset() {
  restoreHook = nullptr;
  parmOnValueHook = nullptr;
  expectedBytesHook = nullptr;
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
