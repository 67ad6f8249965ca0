// What the buses, the stores and the engine interface reach of the control core through their
// hook tables. A raise inside a hook unwinds to the lower layer's caller, as a direct call would.
#include "firmware/control/lower_hooks.h"

#include <cstdint>

#include "firmware/buses/bus_hooks.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/engine_ctl_hooks.h"
#include "firmware/engine/engine_hooks.h"

namespace {

// ---- stores and LON ----

int16_t compareOption(const char* option, const char* value) {
  // The wrapper gives the comparison the signature of the hook table, narrowing its result to 16
  // bits.
  return static_cast<int16_t>(compareOptionValue(option, value));
}

int parmGet(const char* name, double* value) {
  Parm* p = parmMnemonicPtr(name);
  // An unknown name returns -1 and leaves *value as the caller had it.
  if (p == nullptr) return -1;
  *value = parmOnValueSS(0, p);
  return 0;
}

int parmSet(const char* name, double value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return -1;
  // Writes the on value for signal 0. The 0 returned below says only that the name was found and
  // the setter came back.
  parmOnValueSetSS(0, p, value, 1);
  return 0;
}

// Zone setpoints and tolerances by name, as the zone tracking keeps them (a setter may raise -222
// for a setpoint the zone refuses).
template <double (*Get)(uint16_t)>
int zoneGet(const char* name, double* value) {
  const int16_t z = zoneMnemonicIndex(name);
  // The sign is tested before the cast, since -1 as uint16_t would become zone 65535.
  if (z < 0) return -1;
  *value = Get(static_cast<uint16_t>(z));
  return 0;
}

// The setter is a template argument, so each instantiation is a plain function that fits a hook
// entry without carrying any state.
template <void (*Set)(uint16_t, double)>
int zoneSet(const char* name, double value) {
  const int16_t z = zoneMnemonicIndex(name);
  if (z < 0) return -1;
  Set(static_cast<uint16_t>(z), value);
  return 0;
}

// ---- the engine's parameter writes ----

void engineAppend(OPCList* list, uint16_t signal, const Parm* parm) {
  // The hook hands over a const record, but building opcodes needs a writable one: a MULTI
  // parameter's register image is updated on the way.
  Parm* p = const_cast<Parm*>(parm);
  hardParmMSEAppendOPCs(list, signal, p, parmOnValueSS(signal, p), 1);
}

// Changes the applied value and leaves the on value alone, unlike parmSet above. False means that
// the name is unknown and nothing was done.
bool engineApplyValue(const char* name, double value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return false;
  parmActValueSet(p, value, 0);
  return true;
}

// Only adds to the caller's list, for signal 0; sending it is left to the caller. With an unknown
// name the list stays as it was.
bool engineAppendValue(OPCList* list, const char* name, double value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return false;
  hardParmMSEAppendOPCs(list, 0, p, value, 1);
  return true;
}

}  // namespace

void msConfigInstallLowerHooks() {
  BusHooks hooks;
  hooks.msIsQuill = [] { return static_cast<uint8_t>(msIsQuill()); };
  hooks.msIsHeron = [] { return static_cast<uint8_t>(msIsHeron()); };
  // Reads the variable at each call, so the buses see a control level that changed after the hooks
  // were installed.
  hooks.msControlLevel = [] { return msControlLevel; };
  hooks.compareOptionValue = compareOption;
  BusHooksInstall(hooks);
}

void parmInstallLowerHooks() {
  BusHooks bus;
  bus.parmOnValueGet = parmGet;
  bus.parmOnValueSet = parmSet;
  // The zone entries take instantiations of the two templates above, which turn a name into a zone
  // index before calling the zone function.
  bus.zoneSetpointGet = zoneGet<zoneCurrentSetpoint>;
  bus.zoneSetpointSet = zoneSet<zoneSetSetpoint>;
  bus.zoneToleranceGet = zoneGet<zoneCurrentTolerance>;
  bus.zoneToleranceSet = zoneSet<zoneSetTolerance>;
  BusHooksInstall(bus);

  EngineHooks engine;
  engine.restoreShutdownClearedParms = restoreShutdownClearedParms;
  // engineAppend sends the parameter's own on value, while engineAppendValue below takes the value
  // from its caller.
  engine.appendParmOPCs = engineAppend;
  engine.parmApplyValue = engineApplyValue;
  engine.appendParmValueOPCs = engineAppendValue;
  EngineHooksInstall(engine);
}

void sensorInstallLowerHooks() {
  BusHooks bus;
  bus.noteStatarySensorsRead = noteStatarySensorsRead;
  BusHooksInstall(bus);
}

void engineInstallLowerHooks() {
  EngineControlHooks engine;
  engine.lockMsFaultStat = LockMSFaultStat;
  engine.unlockMsFaultStat = UnlockMSFaultStat;
  engine.msFaultPresent = [] {
    // Each call fills a local record with a new query, so no fault state is kept here between
    // calls; a summary other than 0 counts as a fault.
    msFault faults;
    internalFaultQuery(&faults, 0, 0, 0);
    return faults.summary != 0;
  };
  engine.checkMsFaults = checkMsFaults;
  engine.updateAcquireState = SPupdateAcquireState;
  engine.sensorMnemonicIndex = sensorMnemonicIndex;
  engine.sensorADCSteps = sensorADCSteps;
  engine.sensorMin = sensorMin;
  engine.sensorMax = sensorMax;
  EngineControlHooksInstall(engine);
}
