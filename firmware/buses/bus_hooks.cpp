// The upward hooks of the device buses and stores, and what each call does while its hook is
// missing.
#include "firmware/buses/bus_hooks.h"

#include <mutex>

#include "firmware/services/hook_call.h"

namespace {

// A host lock held only to copy the table, never across a hook.
std::mutex hooksLock;
// Every access in this file goes through hooksLock. Each hook starts null, which the Bus calls
// below treat as not installed.
BusHooks hooks;

template <typename T>
void take(T& into, T from) {
  // Skipping null lets several owners install their own hooks in separate calls without wiping
  // each other's. It also means a single hook cannot be taken out by installing null;
  // BusHooksReset clears them all.
  if (from != nullptr) into = from;
}

}  // namespace

void BusHooksInstall(const BusHooks& installed) {
  // One lock covers the whole merge, so a concurrent BusHooksGet sees none or all of this install.
  // A hook added to BusHooks needs its own take line here, or it is dropped silently.
  std::lock_guard<std::mutex> lock(hooksLock);
  take(hooks.msIsQuill, installed.msIsQuill);
  take(hooks.msControlLevel, installed.msControlLevel);
  take(hooks.noteNewControlLevel, installed.noteNewControlLevel);
  take(hooks.registerProcWNMSTOE, installed.registerProcWNMSTOE);
  take(hooks.parmOnValueGet, installed.parmOnValueGet);
  take(hooks.parmOnValueSet, installed.parmOnValueSet);
  take(hooks.zoneSetpointGet, installed.zoneSetpointGet);
  take(hooks.zoneSetpointSet, installed.zoneSetpointSet);
  take(hooks.zoneToleranceGet, installed.zoneToleranceGet);
  take(hooks.zoneToleranceSet, installed.zoneToleranceSet);
  take(hooks.msIsHeron, installed.msIsHeron);
  take(hooks.compareOptionValue, installed.compareOptionValue);
  take(hooks.noteStatarySensorsRead, installed.noteStatarySensorsRead);
}

BusHooks BusHooksGet() {
  // The copy is made under the lock and the lock is gone on return, so a hook runs unlocked and
  // may itself call back into this table without deadlocking.
  std::lock_guard<std::mutex> lock(hooksLock);
  return hooks;
}

void BusHooksReset() {
  std::lock_guard<std::mutex> lock(hooksLock);
  hooks = BusHooks{};
}

uint8_t BusMsIsQuill() { return hookOr(BusHooksGet().msIsQuill, 0); }

uint16_t BusMsControlLevel() { return hookOr(BusHooksGet().msControlLevel, 2); }

int32_t BusNoteNewControlLevel(uint16_t level) {
  return hookOr(BusHooksGet().noteNewControlLevel, 0, level);
}

int32_t BusRegisterProcWNMSTOE(OsTaskId task) {
  return hookOr(BusHooksGet().registerProcWNMSTOE, 0, task);
}

int BusParmOnValueGet(const char* name, double* value) {
  // The fallback -1 is the same answer as for an unknown name, so callers need no separate test
  // for a missing hook.
  return hookOr(BusHooksGet().parmOnValueGet, -1, name, value);
}

int BusParmOnValueSet(const char* name, double value) {
  return hookOr(BusHooksGet().parmOnValueSet, -1, name, value);
}

int BusZoneSetpointGet(const char* zone, double* value) {
  return hookOr(BusHooksGet().zoneSetpointGet, -1, zone, value);
}

int BusZoneSetpointSet(const char* zone, double value) {
  return hookOr(BusHooksGet().zoneSetpointSet, -1, zone, value);
}

int BusZoneToleranceGet(const char* zone, double* value) {
  return hookOr(BusHooksGet().zoneToleranceGet, -1, zone, value);
}

int BusZoneToleranceSet(const char* zone, double value) {
  return hookOr(BusHooksGet().zoneToleranceSet, -1, zone, value);
}

bool BusParmZoneAccessInstalled() {
  // All six tests look at one copy; separate BusHooksGet calls could mix the table before and
  // after an install.
  BusHooks h = BusHooksGet();
  return h.parmOnValueGet != nullptr && h.parmOnValueSet != nullptr &&
         h.zoneSetpointGet != nullptr && h.zoneSetpointSet != nullptr &&
         h.zoneToleranceGet != nullptr && h.zoneToleranceSet != nullptr;
}

uint8_t BusMsIsHeron() { return hookOr(BusHooksGet().msIsHeron, 0); }

int16_t BusCompareOptionValue(const char* option, const char* value) {
  return hookOr(BusHooksGet().compareOptionValue, -1, option, value);
}

void BusNoteStatarySensorsRead() { hookRun(BusHooksGet().noteStatarySensorsRead); }
