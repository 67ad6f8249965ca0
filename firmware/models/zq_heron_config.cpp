// The Heron family's configuration: the two entry points the control core calls for model code 6
// and the order in which they build the tables, the detection of the electronics revision from
// the MS electronics' identification words and the simulation setting, the five options with
// their revision gates, the maker name, the configuration constants, the value-name lists the
// parameter rows point to, and the shared register images of opcodes 0x27, 0x89 and 0xAF.
//
// Context: initHeronConfig runs in the boot task before any other task reads the tables;
// resetHeronConfig in the task applying a configuration change. The option builder and the
// constants work on msConfig's tables (the core's option lookups read those).
#include <cstdio>
#include <cstring>

#include "firmware/buses/lon_converter.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_detect.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_heron.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/trace.h"

// ---- value-name lists and register images ------------------------------------------------------

const ParmValueMnemonic heronSwitchMnemonics[] = {{"on", 1}, {"off", 0}, {nullptr, 0}};
const ParmValueMnemonic heronYesNoMnemonics[] = {{"no", 0}, {"yes", 1}, {nullptr, 0}};
const ParmValueMnemonic heronPolarityMnemonics[] = {{"pos", 0}, {"neg", 1}, {nullptr, 0}};
const ParmValueMnemonic heronGaugeMnemonics[] = {{"off", 0},  {"low", 1}, {"med", 2},
                                                 {"high", 3}, {"on", 4},  {nullptr, 0}};
const ParmValueMnemonic heronCalValveMnemonics[] = {
    {"off", 0}, {"cala", 1}, {"calb", 2}, {nullptr, 0}};
const ParmValueMnemonic heronStreamMnemonics[] = {{"same", 0}, {"cds", 1}, {"lc", 2}, {nullptr, 0}};
const ParmValueMnemonic heronActiveLevelMnemonics[] = {
    {"activelo", 0}, {"activehi", 1}, {nullptr, 0}};

uint32_t heronBits27 = 0;
uint32_t heronBits89 = 0;
uint32_t heronBitsAF = 0;

namespace {

// ---- options --------------------------------------------------------------------------------------

constexpr uint16_t HERON_OPTIONS = 5;
constexpr uint16_t OPT_EREV = 0;
constexpr uint16_t OPT_LREV = 1;
constexpr uint16_t OPT_FSET = 2;

const char* const erevNames[] = {"lp1", "lp2", "pp1", "pr1", "pr2", "s1b1", "s1c1", "s1d1"};
const char* const lrevNames[] = {"lr1", "lr2"};
const char* const fsetNames[] = {"fs1", "fs2", "fs3"};
const char* const cdsNames[] = {"cds1", "cds2"};
const char* const appNames[] = {"norm", "ce"};

constexpr ModelTableText optionText{
    "Configuration Options List", "Error allocating config options structure.",
    "Problem with MS option config tables (%d inited, %d allocated)!", -1};
constexpr const char* NAMES_FAILURE = "Error allocating config option mnemonics.";

// ---- identification -------------------------------------------------------------------------------

constexpr uint32_t NO_WORD = 0xFFFF;
constexpr uint32_t OPC_ID_SELECT = 0xFF;  // write 0xFFFF: an identification is read next
constexpr uint32_t OPC_IOB = 0xB0;        // IOB: select with data 5, then read
constexpr uint32_t IOB_SELECT_DATA = 5;
constexpr uint32_t IOB_SETTLE_USEC = 3000000;
constexpr uint32_t OPC_EXT_READ = 0x845;

constexpr size_t MAKER_NAME_LENGTH = 20;
static_assert(MANUFACTURER_NAME_SIZE > MAKER_NAME_LENGTH);

// The reply of the list's last opcode, or NO_WORD when the send failed.
uint32_t sendForWord(OPCList* list) {
  if (AESendOPCSet(list) != 0) return NO_WORD;
  return list->reply[list->count - 1] & 0xFFFF;
}

uint32_t readIobWord() {
  OPCList list;
  opcListInit(&list);
  const OPCWord iob{OPC_IOB, 0};
  const OPCWord select{OPC_ID_SELECT, 0};
  const OPCWord read{OPC_READ | OPC_IOB, 0};
  opcListAppendOPC(&list, &iob, IOB_SELECT_DATA, IOB_SETTLE_USEC, 0, 0);
  opcListAppendOPC(&list, &select, 0xFFFF, 0, 0, 0);
  opcListAppendOPC(&list, &read, 0, 0, 0, 0);
  return sendForWord(&list);
}

uint32_t readExtWord() {
  OPCList list;
  opcListInit(&list);
  const OPCWord select{OPC_ID_SELECT, 0};
  const OPCWord read{OPC_EXT_READ, 0};
  opcListAppendOPC(&list, &select, 0xFFFF, 0, 0, 0);
  opcListAppendOPC(&list, &read, 0, 0, 0, 0);
  return sendForWord(&list);
}

void setOption(uint16_t option, const char* value) {
  msConfig.options[option].value = getOptionValueMnemonicIndex(option, value);
}

// The revision: first from the identification word's low byte, then from the simulation setting
// or the IOB and EXT words.
void detectRevision() {
  const uint32_t low = MSEIDWord & 0xFF;
  setOption(OPT_EREV, low == 1 || low == 2 ? "lp2" : low == 3 ? "pp1" : low == 4 ? "pr1" : "pr2");
  if (compareOptionValue("erev", "pr2") < 0)
    postError(ERR_SYSTEM, "Electronics revisions before PR2 not supported.");

  const uint32_t iob = readIobWord();
  traceMsg("   Mass Spectrometer IOB ID word = 0x%04x", static_cast<unsigned>(iob));
  switch (SimulateModel) {
    case 6:
      traceMsg("   Faking   Mass Spec. model: Heron 1");
      return;
    case 7:
      traceMsg("   Faking   Mass Spec. model: Heron 1B");
      setOption(OPT_EREV, "s1b1");
      return;
    case 8:
      traceMsg("   Faking   Mass Spec. model: Heron 1C");
      setOption(OPT_EREV, "s1c1");
      return;
    case 9:
      traceMsg("   Faking   Mass Spec. model: Heron 1D");
      setOption(OPT_EREV, "s1d1");
      return;
    default:
      break;
  }
  const uint32_t ext = readExtWord();
  traceMsg("   Mass Spectrometer EXT ID word = 0x%04x", static_cast<unsigned>(ext));
  switch (ext & 0x7) {
    case 7:
      if (iob == NO_WORD) {
        traceMsg("   Assuming Mass Spec. model: Heron 1A");
      } else {
        setOption(OPT_EREV, "s1b1");
        traceMsg("   Assuming Mass Spec. model: Heron 1B");
      }
      return;
    case 6:
      traceMsg("   Assuming Mass Spec. model: Heron 1B");
      setOption(OPT_EREV, "s1b1");
      return;
    case 5:
      traceMsg("   Assuming Mass Spec. model: Heron 1C");
      setOption(OPT_EREV, "s1c1");
      return;
    case 3:
      traceMsg("   Assuming Mass Spec. model: Heron 1D");
      setOption(OPT_EREV, "s1d1");
      return;
    default:
      traceMsg("   Unkownd ExtID, Assuming Mass Spec. model: Heron 1D");
      setOption(OPT_EREV, "s1d1");
      return;
  }
}

// The current revision's name; "" while the option table has not been built.
const char* erevName() {
  if (msConfig.nOptions <= OPT_EREV || msConfig.options == nullptr ||
      msConfig.options[OPT_EREV].valueMnemonics == nullptr)
    return "";
  return optionValueMnemonic(OPT_EREV, msConfig.options[OPT_EREV].value);
}

// Without options no builder may run: each reads the revision, which has no names to compare.
bool optionsBuilt() { return erevName()[0] != '\0'; }

void clearTableCounts() {
  msConfig.nZones = 0;
  msConfig.nSensors = 0;
  msConfig.nFaults = 0;
  msConfig.nParms = 0;
}

}  // namespace

// ---- the entry points ----------------------------------------------------------------------------

int32_t initHeronConfig(uint8_t powerOn, const uint8_t eeprom[16]) {
  int32_t first = 0;
  modelStep(initHeronConfigS(powerOn), &first);
  modelStep(initHeronConfigF(powerOn), &first);
  if (!powerOn) return 0;
  heronBits27 = 0;
  heronBits89 = 0;
  heronBitsAF = 0;
  modelStep(initHeronMnemonics(1), &first);
  const int32_t options =
      modelStep(initHeronOptions(1, &msConfig.nOptions, &msConfig.options), &first);
  modelStep(initHeronCfgSub(1, eeprom, &msConfig), &first);
  if (options != 0 || !optionsBuilt()) {
    clearTableCounts();
    return first != 0 ? first : -1;
  }
  modelStep(initHeronZones(1, &msConfig.nZones, &msConfig.zones), &first);
  modelStep(initHeronSensors(1, &msConfig.nSensors, &msConfig.sensors), &first);
  modelStep(initHeronFaults(1, &msConfig.nFaults, &msConfig.faults), &first);
  modelStep(initHeronParms(1, &msConfig.nParms, &msConfig.parms), &first);
  return first;
}

int32_t resetHeronConfig() {
  int32_t first = 0;
  modelStep(initHeronCfgSub(0, nullptr, &msConfig), &first);
  if (optionsBuilt()) {
    modelStep(initHeronZones(0, &msConfig.nZones, &msConfig.zones), &first);
    modelStep(initHeronSensors(0, &msConfig.nSensors, &msConfig.sensors), &first);
    modelStep(initHeronFaults(0, &msConfig.nFaults, &msConfig.faults), &first);
    modelStep(initHeronParms(0, &msConfig.nParms, &msConfig.parms), &first);
  } else {
    modelStep(-1, &first);
  }
  modelStep(resetHeronConfigS(), &first);
  modelStep(resetHeronConfigF(), &first);
  return first;
}

void heronInstallFamily() {
  ControlHooks hooks;
  hooks.heron.initConfig = initHeronConfig;
  hooks.heron.resetConfig = resetHeronConfig;
  ControlHooksInstall(hooks);
}

// ---- the builders --------------------------------------------------------------------------------

// The lists are constant data; nothing is left to fill.
int32_t initHeronMnemonics(uint8_t /*create*/) { return 0; }

int32_t initHeronOptions(uint8_t create, uint16_t* count, Option** rows) {
  void* raw = *rows;
  if (modelAllocTable(create, count, &raw, HERON_OPTIONS, sizeof(Option), optionText) != 0)
    return -1;
  *rows = static_cast<Option*>(raw);
  Option* o = *rows;
  // A row without its names would be read by every comparison of the revision: the table then
  // counts no rows at all.
  auto fill = [&](Option& row, const char* name, std::span<const char* const> names,
                  const char* label, const char* failure) {
    if (modelFillOption(create, row, name, names, label, failure) == 0) return true;
    *count = 0;
    return false;
  };
  uint16_t written = 0;

  if (!fill(o[0], "erev", erevNames, "Configuration EREV Option Mnemonics", NAMES_FAILURE))
    return -1;
  ++written;
  detectRevision();

  if (!fill(o[1], "lrev", lrevNames, "Configuration LREV Option Mnemonics", NAMES_FAILURE))
    return -1;
  ++written;
  setOption(OPT_LREV, LONFirmwareRev() > 1 ? "lr2" : "lr1");
  if (compareOptionValue("lrev", "lr2") < 0)
    postError(ERR_SYSTEM, "LON Firmware revisions before LR2 not supported.");

  if (!fill(o[2], "fset", fsetNames, "Configuration FSET Option Mnemonics", NAMES_FAILURE))
    return -1;
  ++written;
  setOption(OPT_FSET, compareOptionValue("lrev", "lr1") == 0 ? "fs1" : "fs3");
  if (compareOptionValue("fset", "fs3") < 0)
    postError(ERR_SYSTEM, "Fault sets before FS3 not supported.");

  if (!fill(o[3], "cds", cdsNames, "Configuration CDS Option Mnemonics", NAMES_FAILURE))
    return -1;
  ++written;
  setOption(3, "cds2");

  if (!fill(o[4], "app", appNames, "Configuration App Option Mnemonics",
            "Error allocating app option mnemonics."))
    return -1;
  ++written;
  setOption(4, "norm");

  if (modelCountCheck(written, *count, optionText) != 0) return -1;

  std::snprintf(ManufacturerName, MANUFACTURER_NAME_SIZE, "%s",
                compareOptionValue("erev", "s1b1") <= 0 ? "BRISSOM-QUENNEL"
                                                         : "TORVANE TECHNOLOGIES");
  return 0;
}

int32_t initHeronCfgSub(uint8_t create, const uint8_t eeprom[16], MsConfig* config) {
  if (!create) return 0;
  config->minMass = 3.0;
  config->maxMass = 3276.0;
  config->restMass = 50.5;
  config->axisOffDac = 0;
  config->massStep = 0.05;
  config->massFormat = "%.2lf";
  config->dataFormat = 1;
  config->maxSignals = 4;
  const char* erev = erevName();
  if (std::strcmp(erev, "s1b1") == 0) {
    config->productName = "Q800B";
  } else if (std::strcmp(erev, "s1c1") == 0) {
    config->productName = "Q800C";
    config->maxMass = 1500.0;
  } else if (std::strcmp(erev, "s1d1") == 0) {
    config->productName = "Q800D";
  } else {
    config->productName = "Q800A";
  }
  config->autoGroupMask = 30;
  const uint16_t subsets[5] = {14, 14, 0, 16, 14};
  std::memcpy(config->rsGroupMask, subsets, sizeof subsets);
  config->axisGroupMask = 14;
  config->logAmpVersion = eeprom[2] == 1 ? 1 : 0;
  std::memcpy(config->logAmpEEPROM, eeprom, sizeof config->logAmpEEPROM);
  if (config->logAmpVersion == 1) {
    config->abunK1 = 370.0f;
    config->abunK2 = 1.0f / 265.0f;
  } else {
    config->abunK1 = 100.0f;
    config->abunK2 = 1.0f / 256.0f;
  }
  config->maxRecoverTries = 5;
  config->oldUsecPerTic = 25.0f;
  config->simConst = 2;
  config->offSettleSec = 7.0f;
  config->spareByte = 1;
  config->spareWord = 7;
  return 0;
}
