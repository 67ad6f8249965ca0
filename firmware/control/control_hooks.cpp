// The upward hooks of the control core, and what each call does while its hook is missing.
#include "firmware/control/control_hooks.h"

#include <mutex>

#include "firmware/core/ms_config.h"
#include "firmware/services/hook_call.h"

namespace {

// A host lock held only to copy the table, never across a hook.
std::mutex hooksLock;
// Every entry starts as null through the member initialisers, so the calls below work before any
// owner has installed its hooks.
ControlHooks hooks;

// Null means "not given", so owners can install their parts one after another without wiping out
// each other's. It also means that an install cannot remove a hook; only ControlHooksReset does.
template <typename T>
void take(T& into, T from) {
  if (from != nullptr) into = from;
}

void takeFamily(ControlFamilyHooks& into, const ControlFamilyHooks& from) {
  take(into.initConfig, from.initConfig);
  take(into.resetConfig, from.resetConfig);
}

}  // namespace

// Each field is copied by name: a hook added to ControlHooks needs its own line here, or its
// installation is silently dropped. One lock spans all the copies, so a reader sees an install
// whole or not at all.
void ControlHooksInstall(const ControlHooks& installed) {
  std::lock_guard<std::mutex> lock(hooksLock);
  takeFamily(hooks.quill, installed.quill);
  takeFamily(hooks.heron, installed.heron);
  take(hooks.acqSignalActive, installed.acqSignalActive);
  take(hooks.currentlyAcquiring, installed.currentlyAcquiring);
  take(hooks.noteNewAcquireRecipe, installed.noteNewAcquireRecipe);
  take(hooks.currentEditSignal, installed.currentEditSignal);
  take(hooks.instRunStartsEnabled, installed.instRunStartsEnabled);
  take(hooks.startRunFromInstrument, installed.startRunFromInstrument);
  take(hooks.setNewOperatingLevel, installed.setNewOperatingLevel);
  take(hooks.operatingLevelSetpoint, installed.operatingLevelSetpoint);
  take(hooks.executeProgStr, installed.executeProgStr);
  take(hooks.kivSetShutdown, installed.kivSetShutdown);
  take(hooks.runInProgress, installed.runInProgress);
  take(hooks.setTotalExpectedDataWords, installed.setTotalExpectedDataWords);
  take(hooks.kivUpdatePolledEvents, installed.kivUpdatePolledEvents);
  take(hooks.kivReadReady, installed.kivReadReady);
  take(hooks.kivReadShutdown, installed.kivReadShutdown);
  take(hooks.stopRepeating, installed.stopRepeating);
}

// Returns a copy so that the lock is released before a hook runs. A hook may therefore call back
// into this interface, although the mutex is not recursive. A caller holding a copy can still run
// a hook after a reset.
ControlHooks ControlHooksGet() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return hooks;
}

void ControlHooksReset() {
  std::lock_guard<std::mutex> lock(hooksLock);
  hooks = ControlHooks{};
}

ControlFamilyHooks ControlFamilyOf(uint16_t modelCode) {
  const ControlHooks h = ControlHooksGet();
  if (modelCode == MS_MODEL_QUILL) return h.quill;
  if (modelCode == MS_MODEL_HERON) return h.heron;
  return ControlFamilyHooks{};
}

// The pattern of the calls below: take a fresh copy of the table, then run the hook from it or
// fall back to the given value.
uint8_t acqSignalActive(uint16_t signal) {
  return hookOr(ControlHooksGet().acqSignalActive, 0, signal);
}

uint8_t CurrentlyAcquiring() { return hookOr(ControlHooksGet().currentlyAcquiring, 0); }

int32_t NoteNewAcquireRecipe() { return hookOr(ControlHooksGet().noteNewAcquireRecipe, 0); }

uint16_t CurrentEditSignal() { return hookOr(ControlHooksGet().currentEditSignal, 0); }

uint8_t instRunStartsEnabled() { return hookOr(ControlHooksGet().instRunStartsEnabled, 0); }

void startRunFromInstrument(double retentionTime) {
  hookRun(ControlHooksGet().startRunFromInstrument, retentionTime);
}

void SetNewOperatingLevel(const char* level) {
  hookRun(ControlHooksGet().setNewOperatingLevel, level);
}

const char* OperatingLevelSetpoint() {
  const char* level = hookOr(ControlHooksGet().operatingLevelSetpoint, nullptr);
  // Covers both a missing hook and a hook that answers null, so callers always get a printable
  // string.
  return level != nullptr ? level : "<unknown>";
}

int32_t ExecuteProgStr(const char* line) {
  // The fallback is -1 because the result is an error code, and 0 would read as a line that ran.
  return hookOr(ControlHooksGet().executeProgStr, -1, line);
}

void kivSetShutdown(uint16_t reason, uint8_t set) {
  hookRun(ControlHooksGet().kivSetShutdown, reason, set);
}

uint8_t runInProgress() { return hookOr(ControlHooksGet().runInProgress, 0); }

void* SetTotalExpectedDataWords(const AcqRecipe* recipe, uint8_t commit) {
  return hookOr(ControlHooksGet().setTotalExpectedDataWords, nullptr, recipe, commit);
}

void kivUpdatePolledEvents() { hookRun(ControlHooksGet().kivUpdatePolledEvents); }

uint8_t kivReadReady() { return hookOr(ControlHooksGet().kivReadReady, 0); }

uint8_t kivReadShutdown() { return hookOr(ControlHooksGet().kivReadShutdown, 0); }

void StopRepeating() { hookRun(ControlHooksGet().stopRepeating); }
