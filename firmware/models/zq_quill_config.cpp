// The Quill family's entry points, its configuration constants, its three value-name lists, the
// control register image its one-bit parameters share and its option table ("pump").
//
// Context: initQuillConfig runs once in the boot task before anything else reads msConfig's
// tables; resetQuillConfig in the task applying a configuration change (the core keeps other
// tasks off the tables meanwhile).
#include <cstring>
#include <span>

#include "firmware/core/parm_utils.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_quill.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

// Each list ends with a row without a name.
constexpr ParmValueMnemonic quillValveMnemonics[] = {
    {"close", 0.0}, {"open", 1.0}, {"shut", 0.0}, {nullptr, 0.0}};
constexpr ParmValueMnemonic quillSwitchMnemonics[] = {{"on", 1.0}, {"off", 0.0}, {nullptr, 0.0}};
constexpr ParmValueMnemonic quillPolarityMnemonics[] = {
    {"pos", 0.0}, {"neg", 1.0}, {nullptr, 0.0}};

uint32_t quillControlBits = 0;

namespace {

// The pump option's values, in the order of its index.
constexpr const char* pumpNames[] = {"diff_pump", "turbo_pump"};
// The identification word's bit of a diffusion-pumped instrument.
constexpr uint32_t MSEID_DIFF_PUMP = 0x4000;

constexpr ModelTableText optionText{
    "Configuration Options List", "Error allocating config option structure.",
    "Problem with MS option config tables (%d inited, %d allocated)!", -1};
constexpr uint16_t OPTION_ROWS = 1;

// What simulated electronics report as the log amplifier's EEPROM bytes 2 to 5: a version 1
// amplifier ("CAL").
constexpr uint8_t simulatedLogAmp[4] = {1, 'C', 'A', 'L'};

}  // namespace

int32_t initQuillMnemonics(uint8_t) {
  // The lists are constant data; nothing to build.
  return 0;
}

int32_t initQuillCfgSub(uint8_t create, const uint8_t eeprom[16], MsConfig* config) {
  if (!create) return 0;
  MsConfig& c = *config;
  c.productName = "Q500N";
  c.autoGroupMask = 3;
  // Ready subsets 2, 4, 8, 16 and 1, in that order.
  constexpr uint16_t readyMasks[5] = {2, 3, 0, 1, 3};
  std::memcpy(c.rsGroupMask, readyMasks, sizeof c.rsGroupMask);
  c.axisGroupMask = 2;
  // 16383 x 0.05: the top code of the 14-bit mass DAC.
  c.maxMass = 819.15;
  c.minMass = 1.6;
  c.restMass = 23.0;
  c.axisOffDac = 0;
  c.massStep = 0.05;
  c.massFormat = "%.2lf";
  c.dataFormat = 1;
  c.maxSignals = 1;
  std::memcpy(c.logAmpEEPROM, eeprom, sizeof c.logAmpEEPROM);
  if (msControlLevel <= MS_CONTROL_IGNORE)
    std::memcpy(&c.logAmpEEPROM[2], simulatedLogAmp, sizeof simulatedLogAmp);
  c.logAmpVersion = c.logAmpEEPROM[2] == 1 ? 1 : 0;
  if (c.logAmpVersion == 1) {
    c.abunK1 = 370.0f;
    c.abunK2 = 0.00377358f;
  } else {
    c.abunK1 = 100.0f;
    c.abunK2 = 0.00390625f;
  }
  c.maxRecoverTries = 3;
  c.oldUsecPerTic = 165.0f;
  c.simConst = 0;
  c.offSettleSec = 5.0f;
  c.spareByte = 0;
  c.spareWord = 0;
  return 0;
}

int32_t initQuillOptions(uint8_t create, uint16_t* count, Option** rows) {
  void* raw = *rows;
  if (modelAllocTable(create, count, &raw, OPTION_ROWS, sizeof(Option), optionText) != 0)
    return -1;
  *rows = static_cast<Option*>(raw);
  uint16_t written = 0;
  Option& pump = (*rows)[written++];
  if (modelFillOption(create, pump, "pump", std::span<const char* const>(pumpNames),
                      "Configuration Pump Option Mnemonics",
                      "Error allocating config option mnemonics.") != 0)
    return -1;
  // The core's lookup reads msConfig's option table, which this is.
  pump.value = getOptionValueMnemonicIndex(
      0, (MSEIDWord & MSEID_DIFF_PUMP) != 0 ? "diff_pump" : "turbo_pump");
  return modelCountCheck(written, *count, optionText);
}

int32_t initQuillConfig(uint8_t powerOn, const uint8_t eeprom[16]) {
  if (!powerOn) return 0;
  if ((MSEIDWord & 0xFF) == 0)
    postError(ERR_SYSTEM, "Q500 LP1 electronics not supported.  Assuming latest.");
  quillControlBits = 0;
  int32_t first = 0;
  modelStep(initQuillMnemonics(1), &first);
  modelStep(initQuillOptions(1, &msConfig.nOptions, &msConfig.options), &first);
  modelStep(initQuillCfgSub(1, eeprom, &msConfig), &first);
  modelStep(initQuillZones(1, &msConfig.nZones, &msConfig.zones), &first);
  modelStep(initQuillSensors(1, &msConfig.nSensors, &msConfig.sensors), &first);
  modelStep(initQuillFaults(1, &msConfig.nFaults, &msConfig.faults), &first);
  modelStep(initQuillParms(1, &msConfig.nParms, &msConfig.parms), &first);
  return first;
}

int32_t resetQuillConfig() {
  int32_t first = 0;
  modelStep(initQuillCfgSub(0, msConfig.logAmpEEPROM, &msConfig), &first);
  modelStep(initQuillZones(0, &msConfig.nZones, &msConfig.zones), &first);
  modelStep(initQuillSensors(0, &msConfig.nSensors, &msConfig.sensors), &first);
  modelStep(initQuillFaults(0, &msConfig.nFaults, &msConfig.faults), &first);
  modelStep(initQuillParms(0, &msConfig.nParms, &msConfig.parms), &first);
  return first;
}
