// The upward hooks of the device buses and stores, and what each call does while its hook is
// missing.
#include "firmware/buses/bus_hooks.h"

#include <mutex>

namespace {

// A host lock held only to copy the table, never across a hook.
std::mutex hooksLock;
BusHooks hooks;

template <typename T>
void take(T& into, T from) {
  if (from != nullptr) into = from;
}

}  // namespace

void BusHooksInstall(const BusHooks& installed) {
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
}

BusHooks BusHooksGet() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return hooks;
}

void BusHooksReset() {
  std::lock_guard<std::mutex> lock(hooksLock);
  hooks = BusHooks{};
}

uint8_t BusMsIsQuill() {
  BusHooks h = BusHooksGet();
  return h.msIsQuill != nullptr ? h.msIsQuill() : 0;
}

uint16_t BusMsControlLevel() {
  BusHooks h = BusHooksGet();
  return h.msControlLevel != nullptr ? h.msControlLevel() : 2;
}

int32_t BusNoteNewControlLevel(uint16_t level) {
  BusHooks h = BusHooksGet();
  return h.noteNewControlLevel != nullptr ? h.noteNewControlLevel(level) : 0;
}

int32_t BusRegisterProcWNMSTOE(OsTaskId task) {
  BusHooks h = BusHooksGet();
  return h.registerProcWNMSTOE != nullptr ? h.registerProcWNMSTOE(task) : 0;
}

int BusParmOnValueGet(const char* name, double* value) {
  BusHooks h = BusHooksGet();
  return h.parmOnValueGet != nullptr ? h.parmOnValueGet(name, value) : -1;
}

int BusParmOnValueSet(const char* name, double value) {
  BusHooks h = BusHooksGet();
  return h.parmOnValueSet != nullptr ? h.parmOnValueSet(name, value) : -1;
}

int BusZoneSetpointGet(const char* zone, double* value) {
  BusHooks h = BusHooksGet();
  return h.zoneSetpointGet != nullptr ? h.zoneSetpointGet(zone, value) : -1;
}

int BusZoneSetpointSet(const char* zone, double value) {
  BusHooks h = BusHooksGet();
  return h.zoneSetpointSet != nullptr ? h.zoneSetpointSet(zone, value) : -1;
}

int BusZoneToleranceGet(const char* zone, double* value) {
  BusHooks h = BusHooksGet();
  return h.zoneToleranceGet != nullptr ? h.zoneToleranceGet(zone, value) : -1;
}

int BusZoneToleranceSet(const char* zone, double value) {
  BusHooks h = BusHooksGet();
  return h.zoneToleranceSet != nullptr ? h.zoneToleranceSet(zone, value) : -1;
}

bool BusParmZoneAccessInstalled() {
  BusHooks h = BusHooksGet();
  return h.parmOnValueGet != nullptr && h.parmOnValueSet != nullptr &&
         h.zoneSetpointGet != nullptr && h.zoneSetpointSet != nullptr &&
         h.zoneToleranceGet != nullptr && h.zoneToleranceSet != nullptr;
}
