// The engine's upward hooks and what each call does while its hook is missing.
#include "firmware/engine/engine_hooks.h"

#include <atomic>

namespace {
std::atomic<int32_t (*)()> restoreHook{nullptr};
}  // namespace

void EngineHooksInstall(const EngineHooks& hooks) {
  if (hooks.restoreShutdownClearedParms != nullptr) restoreHook = hooks.restoreShutdownClearedParms;
}

void EngineHooksReset() { restoreHook = nullptr; }

int32_t EngineRestoreShutdownClearedParms() {
  auto hook = restoreHook.load();
  return hook != nullptr ? hook() : 0;
}
