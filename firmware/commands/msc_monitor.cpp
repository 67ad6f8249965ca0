// MSC:MON? (run time, parameter values, sensor readings and the acquisition monitor's latest
// inputs and outputs in one query, each by a prefixed name), MSC:SENS:READ? (sensors by name),
// and MSC:SENS:PAUS / MSC:SENS:CONT, which idle and wake the sensor readers; the SENS root's forms
// are the same handlers. Every name is checked before anything is read, so a bad name answers
// nothing.
//
// Context: the parser task of a session. A sensor query may wait for the sensor's first value.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_root.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/msc_root.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/run/run_clock.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

constexpr int MON_NAMES = 80;
constexpr int SENS_NAMES = 15;
// One printed value.
constexpr size_t VALUE_TEXT = 80;
// What a parameter being ramped answers instead of its monitored value.
constexpr const char* RAMPED_VALUE = "-1.1e38";

// The acquisition monitor's record: 32 inputs and 3 output words.
constexpr int MON_INPUTS = 32;
constexpr int MON_OUTPUTS = 3;
// Sub-kinds of a monitor input: analog input, ion monitor, total-ion monitor.
constexpr uint16_t INPUT_AIN = 1;
constexpr uint16_t INPUT_ION = 2;
constexpr uint16_t INPUT_TIC = 3;
// An input's state as the query shows it: the input number (bits 16-23) and bits 0-1.
constexpr uint32_t STATE_BITS = 0x00FF0003u;

enum MonKind : uint16_t {
  MON_RUNTIME = 0,
  MON_ACTUAL = 1,
  MON_MONITORED = 2,
  MON_SENSOR = 3,
  MON_INPUT_RUNTIME = 4,
  MON_INPUT_VALUE = 5,
  MON_INPUT_STATE = 6,
  MON_OUTPUT = 7,
};

struct MonItem {
  uint16_t kind;
  uint16_t sub;   // the signal (kinds 1, 2) or the input's sub-kind (5, 6)
  int16_t index;  // sensor, input or output index
  Parm* parm;
};

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

[[noreturn]] void unknownName(const char* name) {
  errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized monitor name: \"%s\"", name);
}

// A parameter item: "X_" + parameter (the edit signal), or "X" + digit + "_" + parameter.
bool parmItem(const char* name, char letter, uint16_t kind, MonItem* item) {
  if (name[0] != letter) return false;
  const char* mnemonic = nullptr;
  uint16_t signal = 0;
  if (name[1] == '_') {
    mnemonic = name + 2;
    signal = CurrentEditSignal();
  } else if (std::strlen(name) > 2 && name[1] >= '0' && name[1] <= '9' && name[2] == '_') {
    signal = static_cast<uint16_t>(name[1] - '0');
    // The parameters keep one slot per signal; a digit past the instrument's signals names none.
    if (signal > msConfig.maxSignals || signal >= MS_SIGNAL_SLOTS) unknownName(name);
    mnemonic = name + 3;
  } else {
    return false;
  }
  Parm* parm = parmMnemonicPtr(mnemonic);
  if (parm == nullptr) unknownName(name);
  *item = MonItem{kind, signal, 0, parm};
  return true;
}

// The text after "MI_" or "MS_": "ION" n (1-16), "TIC" n (1-4), "AIN" n (1-3), or a named board
// input.
bool inputItem(const char* name, const char* input, uint16_t kind, MonItem* item) {
  struct Numbered {
    const char* prefix;
    uint16_t sub;
    long last;
  };
  static const Numbered numbered[] = {
      {"ION", INPUT_ION, 16}, {"TIC", INPUT_TIC, 4}, {"AIN", INPUT_AIN, 3}};
  for (const Numbered& n : numbered) {
    if (!startsWith(input, n.prefix)) continue;
    const long number = std::strtol(input + std::strlen(n.prefix), nullptr, 10);
    if (number < 1 || number > n.last) unknownName(name);
    *item = MonItem{kind, n.sub, static_cast<int16_t>(number - 1), nullptr};
    return true;
  }
  static const char* const boards[] = {"IOBFLOW", "IOBAUX", "IOBDAD"};
  for (int i = 0; i < 3; ++i) {
    if (std::strcmp(input, boards[i]) != 0) continue;
    *item = MonItem{kind, INPUT_AIN, static_cast<int16_t>(-(i + 1)), nullptr};
    return true;
  }
  return false;
}

MonItem classify(const char* name) {
  MonItem item{};
  if (std::strcmp(name, "RUNTIME") == 0) return MonItem{MON_RUNTIME, 0, 0, nullptr};
  if (parmItem(name, 'A', MON_ACTUAL, &item)) return item;
  if (parmItem(name, 'D', MON_MONITORED, &item)) return item;
  if (startsWith(name, "S_")) {
    const int16_t sensor = sensorMnemonicIndex(name + 2);
    if (sensor < 0) unknownName(name);
    return MonItem{MON_SENSOR, 0, sensor, nullptr};
  }
  if (std::strcmp(name, "MI_RUNTIME") == 0) return MonItem{MON_INPUT_RUNTIME, 0, 0, nullptr};
  if (startsWith(name, "MI_") && inputItem(name, name + 3, MON_INPUT_VALUE, &item)) return item;
  if (startsWith(name, "MS_") && inputItem(name, name + 3, MON_INPUT_STATE, &item)) return item;
  if (std::strcmp(name, "MO_IOBAO") == 0) return MonItem{MON_OUTPUT, 0, 3, nullptr};
  if (std::strcmp(name, "MO_IOBFCR") == 0) return MonItem{MON_OUTPUT, 0, 1, nullptr};
  unknownName(name);
}

// The acquisition monitor's latest values, read once per query.
struct MonValues {
  uint32_t runTimeMs = 0;
  uint32_t triggered = 0;
  uint32_t inputStatus[MON_INPUTS] = {};
  float inputValue[MON_INPUTS] = {};
  uint32_t outputValue[MON_OUTPUTS] = {};

  // The input's slot in the record, -1 when none holds it. A named board input is the first
  // analog input that carries its number.
  int slotOf(const MonItem& item) const {
    if (item.sub == INPUT_AIN && item.index < 0) {
      const uint32_t number = static_cast<uint32_t>(-item.index);
      for (int i = 0; i < MON_INPUTS; ++i) {
        const uint32_t word = inputStatus[i];
        if ((word >> 28) == INPUT_AIN && ((word >> 16) & 0xFFu) == number) return i;
      }
      return -1;
    }
    const int16_t slot = acqMonTypeIdxToInputIdx(item.sub, static_cast<uint16_t>(item.index));
    return slot >= 0 && slot < MON_INPUTS ? slot : -1;
  }
};

void printParm(const Parm* parm, double value, char* text) {
  std::snprintf(text, VALUE_TEXT, parm->format != nullptr ? parm->format : "%lg", value);
}

// The sensor's value in its own format. Without real MS electronics a sensor named like a zone
// shows the zone's setpoint: nothing else would move it.
void printSensor(uint16_t index, char* text) {
  const Sensor& sensor = msConfig.sensors[index];
  double value = 0.0;
  const int16_t zone = msControlLevel <= MS_CONTROL_IGNORE ? zoneMnemonicIndex(sensor.name) : -1;
  if (zone >= 0) {
    value = zoneCurrentSetpoint(static_cast<uint16_t>(zone));
  } else {
    value = getLastSensorValue(index);
  }
  std::snprintf(text, VALUE_TEXT, sensor.format != nullptr ? sensor.format : "%lg", value);
}

std::string itemText(const MonItem& item, const MonValues& mon) {
  char text[VALUE_TEXT] = {};
  switch (item.kind) {
    case MON_RUNTIME: std::snprintf(text, sizeof text, "%.6lf", readRunClock()); break;
    case MON_ACTUAL: printParm(item.parm, parmActValueSS(item.sub, item.parm), text); break;
    case MON_MONITORED:
      if (lensBeingRamped(item.sub, item.parm)) return RAMPED_VALUE;
      printParm(item.parm, parmMonitorValueSS(item.sub, item.parm), text);
      break;
    case MON_SENSOR: printSensor(static_cast<uint16_t>(item.index), text); break;
    case MON_INPUT_RUNTIME:
      std::snprintf(text, sizeof text, "%.6lf", static_cast<double>(mon.runTimeMs) / 1000.0);
      break;
    case MON_INPUT_VALUE: {
      const int slot = mon.slotOf(item);
      const double value = slot >= 0 ? static_cast<double>(mon.inputValue[slot]) : 0.0;
      std::snprintf(text, sizeof text, "%lg", value);
      break;
    }
    // Words are printed whole: in six significant digits an input numbered 16 or more would
    // lose its state bits, and an output word its low digits.
    case MON_INPUT_STATE: {
      const int slot = mon.slotOf(item);
      const uint32_t state = slot >= 0 ? mon.inputStatus[slot] & STATE_BITS : 0u;
      std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(state));
      break;
    }
    case MON_OUTPUT:
      std::snprintf(text, sizeof text, "%lu",
                    static_cast<unsigned long>(mon.outputValue[item.index - 1]));
      break;
    default: break;
  }
  return text;
}

// The texts joined with commas as the reply.
int16_t answer(PyxUserInfo* list, const std::vector<std::string>& texts, const char** reply) {
  PBufRecord* record = PyxPBuf(list);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  for (const std::string& t : texts) PyxPBufSprintf(record, "%s,", t.c_str());
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

uint16_t knownSensor(const char* name) {
  const int16_t index = sensorMnemonicIndex(name);
  if (index < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized sensor name: \"%s\"",
               name != nullptr ? name : "");
  return static_cast<uint16_t>(index);
}

}  // namespace

int16_t ms_msc_mon_q(PyxUserInfo* list, ScpiFop* fop, const char** reply) {
  std::vector<MonItem> items;
  bool monitorRead = false;
  for (int i = 0; i < MON_NAMES; ++i) {
    const ScpiValue* v = cmdParm(fop, i);
    if (v->kind == SCPI_VK_DEFAULT) break;
    const char* name = cmdText(v);
    items.push_back(classify(name != nullptr ? name : ""));
    monitorRead = monitorRead || items.back().kind >= MON_INPUT_RUNTIME;
  }
  MonValues mon;
  // A failed lock is posted by the engine interface; the values then read as 0.
  if (monitorRead) {
    AEGetLastAcqMonValues(&mon.runTimeMs, &mon.triggered, mon.inputStatus, mon.inputValue,
                          mon.outputValue);
  }
  std::vector<std::string> texts;
  for (const MonItem& item : items) texts.push_back(itemText(item, mon));
  return answer(list, texts, reply);
}

int16_t ms_msc_sens_read_q(PyxUserInfo* list, const char* first, ScpiFop* fop,
                           const char** reply) {
  std::vector<uint16_t> sensors{knownSensor(first)};
  for (int i = 1; i < SENS_NAMES; ++i) {
    const ScpiValue* v = cmdParm(fop, i);
    if (v->kind == SCPI_VK_DEFAULT) break;
    sensors.push_back(knownSensor(cmdText(v)));
  }
  std::vector<std::string> texts;
  for (uint16_t index : sensors) {
    char text[VALUE_TEXT] = {};
    printSensor(index, text);
    texts.push_back(text);
  }
  return answer(list, texts, reply);
}

int16_t ms_msc_sens_paus(PyxUserInfo*) {
  pauseSensorEngine();
  return hap_OK;
}

int16_t ms_msc_sens_cont(PyxUserInfo*) {
  resumeSensorEngine();
  return hap_OK;
}
