// The configuration record, its defaults, the family tests and the hand-over to the family.
#include "firmware/control/ms_config.h"

#include <cstring>

#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/services/error_post.h"

// Holds the shared configuration words and fills them in steps. The model code must be stored by
// setInstrumentModel before initMsConfig runs, because the family hooks are chosen by it.
// initMsConfigVars has to come before initMsConfig as well, since it overwrites the whole record
// and would wipe what the family put there. Without power-on both steps leave the record as it
// stands.
MsConfig msConfig;
char ManufacturerName[MANUFACTURER_NAME_SIZE] = "TORVANE TECHNOLOGIES";
const char* ProductName = "44XX_";
const char* SerialNumber = "0";
uint16_t msControlLevel = 0;
uint32_t MSEIDWord = 0;
uint16_t msFakeData = 0;
uint16_t instrumentModel = 0;
uint8_t instrumentEEPROM[16] = {};

void setInstrumentModel(uint16_t model, const uint8_t eeprom[16]) {
  instrumentModel = model;
  std::memcpy(instrumentEEPROM, eeprom, sizeof instrumentEEPROM);
}

bool msIsQuill() { return instrumentModel == MS_MODEL_QUILL; }
bool msIsHeron() { return instrumentModel == MS_MODEL_HERON; }

int initMsConfigVars(uint8_t powerOn) {
  if (powerOn) {
    msControlLevel = MS_CONTROL_NORMAL;
    msFakeData = 0;
    msConfig = MsConfig{};
    msConfigInstallLowerHooks();
  }
  return 0;
}

int initMsConfig(uint8_t powerOn) {
  if (!powerOn) return 0;
  const ControlFamilyHooks family = ControlFamilyOf(instrumentModel);
  // A code without a family has no hook to call, so the record keeps its defaults.
  if (family.initConfig == nullptr) {
    postError(-310, "Unknown instrument model %d.", static_cast<int>(instrumentModel));
    return -1;
  }
  family.initConfig(powerOn, instrumentEEPROM);
  // Taken after the family has run, since the record is at its defaults until then.
  ProductName = msConfig.productName;
  return 0;
}

int resetMsConfig() {
  const ControlFamilyHooks family = ControlFamilyOf(instrumentModel);
  if (family.resetConfig == nullptr) {
    postError(-310, "Error resetting configuration: unknown mode.");
    return -1;
  }
  family.resetConfig();
  return 0;
}
