// The upward hooks of the control core, and what each call does while its hook is missing.
#include "firmware/control/control_hooks.h"

#include <mutex>

#include "firmware/core/ms_config.h"

namespace {

// A host lock held only to copy the table, never across a hook.
std::mutex hooksLock;
ControlHooks hooks;

template <typename T>
void take(T& into, T from) {
  if (from != nullptr) into = from;
}

void takeFamily(ControlFamilyHooks& into, const ControlFamilyHooks& from) {
  take(into.initConfig, from.initConfig);
  take(into.resetConfig, from.resetConfig);
}

}  // namespace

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

uint8_t acqSignalActive(uint16_t signal) {
  const ControlHooks h = ControlHooksGet();
  return h.acqSignalActive != nullptr ? h.acqSignalActive(signal) : 0;
}

uint8_t CurrentlyAcquiring() {
  const ControlHooks h = ControlHooksGet();
  return h.currentlyAcquiring != nullptr ? h.currentlyAcquiring() : 0;
}

int32_t NoteNewAcquireRecipe() {
  const ControlHooks h = ControlHooksGet();
  return h.noteNewAcquireRecipe != nullptr ? h.noteNewAcquireRecipe() : 0;
}

uint16_t CurrentEditSignal() {
  const ControlHooks h = ControlHooksGet();
  return h.currentEditSignal != nullptr ? h.currentEditSignal() : 0;
}

uint8_t instRunStartsEnabled() {
  const ControlHooks h = ControlHooksGet();
  return h.instRunStartsEnabled != nullptr ? h.instRunStartsEnabled() : 0;
}

void startRunFromInstrument(double retentionTime) {
  const ControlHooks h = ControlHooksGet();
  if (h.startRunFromInstrument != nullptr) h.startRunFromInstrument(retentionTime);
}

void SetNewOperatingLevel(const char* level) {
  const ControlHooks h = ControlHooksGet();
  if (h.setNewOperatingLevel != nullptr) h.setNewOperatingLevel(level);
}

const char* OperatingLevelSetpoint() {
  const ControlHooks h = ControlHooksGet();
  const char* level = h.operatingLevelSetpoint != nullptr ? h.operatingLevelSetpoint() : nullptr;
  return level != nullptr ? level : "<unknown>";
}

int32_t ExecuteProgStr(const char* line) {
  const ControlHooks h = ControlHooksGet();
  return h.executeProgStr != nullptr ? h.executeProgStr(line) : -1;
}

void kivSetShutdown(uint16_t reason, uint8_t set) {
  const ControlHooks h = ControlHooksGet();
  if (h.kivSetShutdown != nullptr) h.kivSetShutdown(reason, set);
}

uint8_t runInProgress() {
  const ControlHooks h = ControlHooksGet();
  return h.runInProgress != nullptr ? h.runInProgress() : 0;
}

void* SetTotalExpectedDataWords(const AcqRecipe* recipe, uint8_t commit) {
  const ControlHooks h = ControlHooksGet();
  return h.setTotalExpectedDataWords != nullptr ? h.setTotalExpectedDataWords(recipe, commit)
                                                : nullptr;
}

void kivUpdatePolledEvents() {
  const ControlHooks h = ControlHooksGet();
  if (h.kivUpdatePolledEvents != nullptr) h.kivUpdatePolledEvents();
}

uint8_t kivReadReady() {
  const ControlHooks h = ControlHooksGet();
  return h.kivReadReady != nullptr ? h.kivReadReady() : 0;
}

uint8_t kivReadShutdown() {
  const ControlHooks h = ControlHooksGet();
  return h.kivReadShutdown != nullptr ? h.kivReadShutdown() : 0;
}

void StopRepeating() {
  const ControlHooks h = ControlHooksGet();
  if (h.stopRepeating != nullptr) h.stopRepeating();
}
