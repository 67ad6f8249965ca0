// The configuration record's start-up steps: the defaults, the hand-over to the family and the
// configuration reset.
#include "firmware/control/ms_config_init.h"

#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

// Takes the configuration record from its defaults to the values of the model family, which is
// picked by instrumentModel and so must be known before the hand-over. The defaults step comes
// first because it overwrites the whole record. A missing family hook is posted and answered with
// -1 instead of being called.
int initMsConfigVars(uint8_t powerOn) {
  if (powerOn) {
    msControlLevel = MS_CONTROL_NORMAL;
    msFakeData = 0;
    msConfig = MsConfig{};
    msConfigInstallLowerHooks();
    engineInstallLowerHooks();
  }
  return 0;
}

int initMsConfig(uint8_t powerOn) {
  if (!powerOn) return 0;
  const ControlFamilyHooks family = ControlFamilyOf(instrumentModel);
  if (family.initConfig == nullptr) {
    postError(ERR_SYSTEM, "Unknown instrument model %d.", static_cast<int>(instrumentModel));
    return -1;
  }
  family.initConfig(powerOn, instrumentEEPROM);
  // The name is valid for publishing once the family has filled the record.
  ProductName = msConfig.productName;
  return 0;
}

int resetMsConfig() {
  const ControlFamilyHooks family = ControlFamilyOf(instrumentModel);
  if (family.resetConfig == nullptr) {
    postError(ERR_SYSTEM, "Error resetting configuration: unknown mode.");
    return -1;
  }
  family.resetConfig();
  return 0;
}
