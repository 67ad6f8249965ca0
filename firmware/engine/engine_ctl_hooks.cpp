// The engine's hooks into the control core and what each call does while its hook is missing.
#include "firmware/engine/engine_ctl_hooks.h"

#include <atomic>

#include "firmware/services/hook_call.h"

namespace {
// Keeps one atomic slot for each call that goes up into the control core, and a wrapper around
// each slot. A wrapper loads its slot once and passes the pointer to hookOr or hookRun along with
// the result that stands in for a null hook, so callers need no check of their own. Installation
// fills the slots, and there is no removal here.
std::atomic<int (*)(uint32_t)> lockHook{nullptr};
std::atomic<int (*)()> unlockHook{nullptr};
std::atomic<bool (*)()> presentHook{nullptr};
std::atomic<int (*)()> checkHook{nullptr};
std::atomic<void (*)(uint8_t)> lightHook{nullptr};
std::atomic<int16_t (*)(const char*)> sensorIndexHook{nullptr};
std::atomic<uint32_t (*)(uint16_t)> sensorStepsHook{nullptr};
std::atomic<double (*)(uint16_t)> sensorMinHook{nullptr};
std::atomic<double (*)(uint16_t)> sensorMaxHook{nullptr};

template <typename T>
void take(std::atomic<T>& into, T from) {
  // Skipping null lets a caller install a few hooks without wiping the rest; it also means that
  // passing null cannot clear a slot.
  if (from != nullptr) into = from;
}
}  // namespace

void EngineControlHooksInstall(const EngineControlHooks& hooks) {
  take(lockHook, hooks.lockMsFaultStat);
  take(unlockHook, hooks.unlockMsFaultStat);
  take(presentHook, hooks.msFaultPresent);
  take(checkHook, hooks.checkMsFaults);
  take(lightHook, hooks.updateAcquireState);
  take(sensorIndexHook, hooks.sensorMnemonicIndex);
  take(sensorStepsHook, hooks.sensorADCSteps);
  take(sensorMinHook, hooks.sensorMin);
  take(sensorMaxHook, hooks.sensorMax);
}

int EngineLockMSFaultStat(uint32_t microseconds) {
  return hookOr(lockHook.load(), 0, microseconds);
}

int EngineUnlockMSFaultStat() { return hookOr(unlockHook.load(), 0); }

bool EngineMSFaultPresent() { return hookOr(presentHook.load(), false); }

int EngineCheckMsFaults() { return hookOr(checkHook.load(), 0); }

void EngineUpdateAcquireState(uint8_t acquiring) { hookRun(lightHook.load(), acquiring); }

int16_t EngineSensorMnemonicIndex(const char* name) {
  return hookOr(sensorIndexHook.load(), -1, name);
}

uint32_t EngineSensorADCSteps(uint16_t index) { return hookOr(sensorStepsHook.load(), 0, index); }

double EngineSensorMin(uint16_t index) { return hookOr(sensorMinHook.load(), 0.0, index); }

double EngineSensorMax(uint16_t index) { return hookOr(sensorMaxHook.load(), 0.0, index); }
