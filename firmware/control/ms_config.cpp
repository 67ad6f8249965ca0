// The configuration record, its defaults and the family tests.
#include "firmware/control/ms_config.h"

MsConfig msConfig;
uint16_t msControlLevel = 0;
uint32_t MSEIDWord = 0;
uint16_t msFakeData = 0;
uint16_t instrumentModel = 0;

bool msIsQuill() { return instrumentModel == MS_MODEL_QUILL; }
bool msIsHeron() { return instrumentModel == MS_MODEL_HERON; }

int initMsConfigVars(uint8_t powerOn) {
  if (powerOn) {
    msControlLevel = MS_CONTROL_NORMAL;
    msFakeData = 0;
    msConfig = MsConfig{};
  }
  return 0;
}
