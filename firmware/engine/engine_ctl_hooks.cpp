// The engine's hooks into the control core and what each call does while its hook is missing.
#include "firmware/engine/engine_ctl_hooks.h"

#include <atomic>

namespace {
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
  auto hook = lockHook.load();
  return hook != nullptr ? hook(microseconds) : 0;
}

int EngineUnlockMSFaultStat() {
  auto hook = unlockHook.load();
  return hook != nullptr ? hook() : 0;
}

bool EngineMSFaultPresent() {
  auto hook = presentHook.load();
  return hook != nullptr && hook();
}

int EngineCheckMsFaults() {
  auto hook = checkHook.load();
  return hook != nullptr ? hook() : 0;
}

void EngineUpdateAcquireState(uint8_t acquiring) {
  auto hook = lightHook.load();
  if (hook != nullptr) hook(acquiring);
}

int16_t EngineSensorMnemonicIndex(const char* name) {
  auto hook = sensorIndexHook.load();
  return hook != nullptr ? hook(name) : -1;
}

uint32_t EngineSensorADCSteps(uint16_t index) {
  auto hook = sensorStepsHook.load();
  return hook != nullptr ? hook(index) : 0;
}

double EngineSensorMin(uint16_t index) {
  auto hook = sensorMinHook.load();
  return hook != nullptr ? hook(index) : 0.0;
}

double EngineSensorMax(uint16_t index) {
  auto hook = sensorMaxHook.load();
  return hook != nullptr ? hook(index) : 0.0;
}
