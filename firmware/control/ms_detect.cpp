// Model detection: the identification word, the forced and faked words, the log amplifier's
// EEPROM, and the product number or the word deciding the model.
#include "firmware/control/ms_detect.h"

#include <cstring>
#include <string>

#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/services/trace.h"

int SimulateModel = 3;
int AssumeSimulation = 0;
char ProductNumber[PRODUCT_NUMBER_SIZE] = "44XX_";

namespace {

constexpr uint32_t OPC_ID_SELECT = 0xFF;    // write 0xFFFF: the identification is read next
constexpr uint32_t OPC_ID_READ = 0x802;     // read register 2
constexpr uint32_t OPC_EEPROM_READ = 0x830;  // reads of registers 0x30 to 0x3F
constexpr uint32_t NO_WORD = 0xFFFF;
constexpr uint32_t FAKE_QUILL_WORD = 0xC001;
constexpr uint32_t FAKE_HERON_WORD = 0xE008;
constexpr const char* NOT_SET = "44XX_";
constexpr size_t NOT_SET_LENGTH = 5;
// A product number's model part ("Q500", "Q800") and its one suffix letter.
constexpr size_t MODEL_PREFIX_LENGTH = 4;
constexpr size_t PRODUCT_KEPT_LENGTH = 5;

uint32_t readIdWord() {
  OPCList list;
  opcListInit(&list);
  const OPCWord select{OPC_ID_SELECT, 0};
  const OPCWord read{OPC_ID_READ, 0};
  opcListAppendOPC(&list, &select, 0xFFFF, 0, 0, 0);
  opcListAppendOPC(&list, &read, 0, 0, 0, 0);
  if (AESendOPCSet(&list) != 0) return NO_WORD;
  return list.reply[1] & 0xFFFF;
}

void readEeprom(uint8_t eeprom[16]) {
  OPCList list;
  opcListInit(&list);
  for (uint32_t i = 0; i < 16; ++i) {
    const OPCWord read{OPC_EEPROM_READ + i, 0};
    opcListAppendOPC(&list, &read, 0, 0, i == 0 ? 0 : 1, 0);
  }
  if (AESendOPCSet(&list) != 0) return;
  for (uint16_t i = 0; i < 16; ++i) eeprom[i] = static_cast<uint8_t>(list.reply[i] & 0xFF);
  // A simulated amplifier reads as calibrated.
  if (msControlLevel != MS_CONTROL_NORMAL) {
    eeprom[2] = 1;
    eeprom[3] = 'C';
    eeprom[4] = 'A';
    eeprom[5] = 'L';
  }
  std::string bytes;
  for (uint16_t i = 0; i < 16; ++i) {
    if (i != 0) bytes += ",";
    bytes += std::to_string(eeprom[i]);
  }
  traceMsg("   Log Amp EEP[0-15] = %s", bytes.c_str());
}

// The model a product number names (cutting it after its suffix letter), 0 for "not set" and
// -1 for an unknown number.
int modelOfProductNumber() {
  ProductNumber[PRODUCT_NUMBER_SIZE - 1] = '\0';  // the shell keeps it terminated; be sure
  int model = -1;
  if (std::strncmp(ProductNumber, "Q500", MODEL_PREFIX_LENGTH) == 0) model = MS_MODEL_QUILL;
  else if (std::strncmp(ProductNumber, "Q800", MODEL_PREFIX_LENGTH) == 0) model = MS_MODEL_HERON;
  else if (std::strncmp(ProductNumber, NOT_SET, NOT_SET_LENGTH) == 0) return 0;
  if (model > 0 && std::strlen(ProductNumber) > PRODUCT_KEPT_LENGTH)
    ProductNumber[PRODUCT_KEPT_LENGTH] = '\0';
  return model;
}

}  // namespace

void establishInstrumentModel(uint16_t* model, uint8_t eeprom[16]) {
  uint32_t word = readIdWord();
  traceMsg("   Mass Spectrometer MSE ID word = 0x%04x", static_cast<unsigned>(word));
  if (AssumeSimulation != 0) {
    word = NO_WORD;
    traceMsg("   Forcing Mass Spec MSE ID word = 0x%04x", static_cast<unsigned>(word));
  }
  if (word == 0 || word == NO_WORD) {
    word = SimulateModel == MS_MODEL_QUILL ? FAKE_QUILL_WORD : FAKE_HERON_WORD;
    msControlLevel = MS_CONTROL_IGNORE;
    traceMsg("   Faking Mass Spec. MSE ID word = 0x%04x", static_cast<unsigned>(word));
  }
  MSEIDWord = word;
  readEeprom(eeprom);

  const int named = modelOfProductNumber();
  if (named > 0) {
    *model = static_cast<uint16_t>(named);
    traceMsg("   ProductNumber set before boot indicates %s.", ProductNumber);
    return;
  }
  if (named == 0) traceMsg("   ProductNumber not set before boot, autoconfiguring.");
  else traceMsg("   ProductNumber set before boot unknown (%s), autoconfiguring.", ProductNumber);
  if (word != NO_WORD && (word >> 8) == 0xE0) {
    *model = MS_MODEL_HERON;
  } else if (word != NO_WORD && (word & 0x8000) != 0) {
    *model = MS_MODEL_QUILL;
  } else {
    traceMsg("   Assuming model is Q500N . . .");
    *model = MS_MODEL_QUILL;
  }
}

int initMsConfigVars2(uint8_t) {
  uint16_t model = instrumentModel;
  uint8_t eeprom[16];
  std::memcpy(eeprom, instrumentEEPROM, sizeof eeprom);
  establishInstrumentModel(&model, eeprom);
  setInstrumentModel(model, eeprom);
  return 0;
}
