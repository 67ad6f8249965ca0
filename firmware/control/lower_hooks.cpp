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
#include "firmware/control/parm_delay.h"
#include "firmware/control/parm_utils.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/engine_ctl_hooks.h"
#include "firmware/engine/engine_hooks.h"

namespace {

// ---- stores and LON ----

int16_t compareOption(const char* option, const char* value) {
  return static_cast<int16_t>(compareOptionValue(option, value));
}

int parmGet(const char* name, double* value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return -1;
  *value = parmOnValueSS(0, p);
  return 0;
}

int parmSet(const char* name, double value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return -1;
  parmOnValueSetSS(0, p, value, 1);
  return 0;
}

// Zone setpoints and tolerances by name, as the zone tracking keeps them (a setter may raise -222
// for a setpoint the zone refuses).
template <double (*Get)(uint16_t)>
int zoneGet(const char* name, double* value) {
  const int16_t z = zoneMnemonicIndex(name);
  if (z < 0) return -1;
  *value = Get(static_cast<uint16_t>(z));
  return 0;
}

template <void (*Set)(uint16_t, double)>
int zoneSet(const char* name, double value) {
  const int16_t z = zoneMnemonicIndex(name);
  if (z < 0) return -1;
  Set(static_cast<uint16_t>(z), value);
  return 0;
}

// ---- the engine's parameter services ----

bool engineParmOnValue(const char* name, uint16_t signal, double* value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return false;
  *value = parmOnValueSS(signal, p);
  return true;
}

const char* engineMnemonic(const Parm* parm) { return parm->mnemonic; }

uint32_t engineDacBits(uint16_t signal, const Parm* parm, double value, int polarity) {
  return hardParmMSEParmToDacBits(signal, const_cast<Parm*>(parm), value,
                                  static_cast<int16_t>(polarity), 1);
}

double engineDacUnits(uint16_t signal, const Parm* parm, double value) {
  return hardParmMSEParmToDacUnits(signal, const_cast<Parm*>(parm), value);
}

double engineMin(uint16_t signal, const Parm* parm) {
  return parmMinValueSS(signal, const_cast<Parm*>(parm));
}

double engineMax(uint16_t signal, const Parm* parm) {
  return parmMaxValueSS(signal, const_cast<Parm*>(parm));
}

const Parm* engineSignalSpecificMse(uint16_t k) {
  for (uint16_t i = 0; i < msConfig.nParms; ++i) {
    const Parm* p = &msConfig.parms[i];
    if (p->signalSpecific && p->type == PARM_HARD && p->hard.bus == BUS_MSE && k-- == 0) return p;
  }
  return nullptr;
}

bool engineDiffer(const Parm* parm, uint32_t signalMask) {
  return parmOnValuesDifferBySignal(signalMask, const_cast<Parm*>(parm)) != 0;
}

void engineAppend(OPCList* list, uint16_t signal, const Parm* parm) {
  Parm* p = const_cast<Parm*>(parm);
  hardParmMSEAppendOPCs(list, signal, p, parmOnValueSS(signal, p), 1);
}

bool engineApplyValue(const char* name, double value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return false;
  parmActValueSet(p, value, 0);
  return true;
}

bool engineAppendValue(OPCList* list, const char* name, double value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return false;
  hardParmMSEAppendOPCs(list, 0, p, value, 1);
  return true;
}

uint32_t engineMaxDelay(const Parm* parm) { return parmMaxDelay(const_cast<Parm*>(parm)); }

uint32_t engineChangeDelay(const Parm* parm, uint16_t from, uint16_t to) {
  Parm* p = const_cast<Parm*>(parm);
  const double change =
      signedParmValue(to, p, parmOnValueSS(to, p)) - signedParmValue(from, p, parmOnValueSS(from, p));
  return parmDelay(to, p, change);
}

// An option the model lacks, or a value it does not name, is not the option's value.
bool engineOptionIs(const char* name, const char* value) {
  const int16_t option = optionMnemonicIndex(name);
  if (option < 0) return false;
  const int16_t index = optionValueMnemonicIndex(static_cast<uint16_t>(option), value);
  return index >= 0 && optionValue(static_cast<uint16_t>(option)) == index;
}

}  // namespace

void msConfigInstallLowerHooks() {
  BusHooks hooks;
  hooks.msIsQuill = [] { return static_cast<uint8_t>(msIsQuill()); };
  hooks.msIsHeron = [] { return static_cast<uint8_t>(msIsHeron()); };
  hooks.msControlLevel = [] { return msControlLevel; };
  hooks.compareOptionValue = compareOption;
  BusHooksInstall(hooks);
}

void parmInstallLowerHooks() {
  BusHooks bus;
  bus.parmOnValueGet = parmGet;
  bus.parmOnValueSet = parmSet;
  bus.zoneSetpointGet = zoneGet<zoneCurrentSetpoint>;
  bus.zoneSetpointSet = zoneSet<zoneSetSetpoint>;
  bus.zoneToleranceGet = zoneGet<zoneCurrentTolerance>;
  bus.zoneToleranceSet = zoneSet<zoneSetTolerance>;
  BusHooksInstall(bus);

  EngineHooks engine;
  engine.restoreShutdownClearedParms = restoreShutdownClearedParms;
  engine.parmOnValue = engineParmOnValue;
  engine.parmMnemonic = engineMnemonic;
  engine.parmToDacBits = engineDacBits;
  engine.parmToDacUnits = engineDacUnits;
  engine.parmMinValueSS = engineMin;
  engine.parmMaxValueSS = engineMax;
  engine.signalSpecificMseParm = engineSignalSpecificMse;
  engine.parmOnValuesDifferBySignal = engineDiffer;
  engine.appendParmOPCs = engineAppend;
  engine.parmMaxDelay = engineMaxDelay;
  engine.parmSignalChangeDelay = engineChangeDelay;
  engine.optionIs = engineOptionIs;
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
