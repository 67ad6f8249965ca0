// The instrument's configuration record msConfig with its start-up defaults, the model code with
// the two family tests, the engine control level and the MS electronics' identification word.
// The model tables fill the record and its tables; until they run, every count is 0 and the
// defaults stand. Shared by control and the engine interface; the start-up steps that fill it
// through the model families are control's (firmware/control/ms_config_init.h).
//
// Context: written at start-up in the boot task (and by the configuration commands later); read
// from any task.
#pragma once

#include <cstddef>
#include <cstdint>

struct Option;
struct Parm;
struct Zone;
struct Sensor;
struct FaultDesc;

struct MsConfig {
  const char* productName = "44XX_";
  double maxMass = 100.0;
  double minMass = 10.0;
  double restMass = 10.0;
  int16_t axisOffDac = 0;
  double massStep = 0.05;
  const char* massFormat = "%.2lf";
  uint16_t dataFormat = 1;
  uint16_t maxSignals = 1;
  uint16_t logAmpVersion = 0;
  uint8_t logAmpEEPROM[16] = {};
  float abunK1 = 100.0f;
  float abunK2 = 0.00390625f;
  float oldUsecPerTic = 100.0f;
  uint16_t simConst = 0;
  uint16_t maxRecoverTries = 3;
  uint16_t autoGroupMask = 0;
  uint16_t rsGroupMask[5] = {};
  uint16_t axisGroupMask = 0;
  float offSettleSec = 7.0f;
  uint8_t spareByte = 0;   // written by the Heron tables, read by nothing
  uint16_t spareWord = 0;  // likewise
  uint32_t remoteShutdownFaultId = 32;
  uint16_t nOptions = 0;
  Option* options = nullptr;
  uint16_t nParms = 0;
  Parm* parms = nullptr;
  uint16_t nZones = 0;
  Zone* zones = nullptr;
  uint16_t nSensors = 0;
  Sensor* sensors = nullptr;
  uint16_t nFaults = 0;
  FaultDesc* faults = nullptr;
};

extern MsConfig msConfig;

// Identity texts *IDN? answers; the model configuration and the configuration commands replace
// the defaults. The maker name is a buffer the Heron option builder writes (20 characters and the
// terminator).
constexpr size_t MANUFACTURER_NAME_SIZE = 21;
extern char ManufacturerName[MANUFACTURER_NAME_SIZE];
extern const char* ProductName;
extern const char* SerialNumber;

// Engine control levels.
constexpr uint16_t MS_CONTROL_AVOID = 0;   // the electronics are not touched
constexpr uint16_t MS_CONTROL_IGNORE = 1;  // the electronics are simulated
constexpr uint16_t MS_CONTROL_NORMAL = 2;  // real electronics
// The control level the engine last accepted (AENoteNewControlLevel writes it).
extern uint16_t msControlLevel;
// Identification word of the MS electronics found at start-up (a 16-bit value).
extern uint32_t MSEIDWord;
// Id of the fake data used in simulated acquisitions.
extern uint16_t msFakeData;

// Model codes.
constexpr uint16_t MS_MODEL_QUILL = 3;
constexpr uint16_t MS_MODEL_HERON = 6;
// The model code; set once by the model detection (setInstrumentModel), 0 ("unknown") before it.
extern uint16_t instrumentModel;
// The 16 bytes of the log amplifier's EEPROM that the detection read, handed to the family.
extern uint8_t instrumentEEPROM[16];
// What the model detection found: the model code and the amplifier's EEPROM bytes.
void setInstrumentModel(uint16_t model, const uint8_t eeprom[16]);

bool msIsQuill();
bool msIsHeron();
