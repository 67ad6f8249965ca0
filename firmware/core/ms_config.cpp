// The configuration record, its defaults and the family tests.
#include "firmware/core/ms_config.h"

#include <cstring>


// Defines the globals that other code shares; both family tests compare the stored model code, so
// they are false until setInstrumentModel stores a matching one.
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
  // The size is taken from the destination because eeprom is only a pointer here; the caller must
  // supply 16 readable bytes.
  std::memcpy(instrumentEEPROM, eeprom, sizeof instrumentEEPROM);
}

bool msIsQuill() { return instrumentModel == MS_MODEL_QUILL; }
bool msIsHeron() { return instrumentModel == MS_MODEL_HERON; }
