// The model families' tables as data: constexpr design rows for parameters, zones, sensors and
// faults, from which the builders (model_build.h) fill the control core's records. A design row
// holds only what the instrument's description fixes; the records' run-time fields are the
// core's. Rows are written as a constructor for the row's kind followed by chained setters, e.g.
//   hard("amug", HARD_SIMPLE, 0, 4095, 0, 4095, "%.0lf").opc({{0x25}}).dac(DAC_UWORD, 12).pon()
// and a table is a constexpr array of them, checked at compile time by the functions at the end
// (unique lower-case names; every alias base, sign link, member and link-group name naming a row).
//
// Context: compile-time data; the rows are read by the builders in the boot task and in the task
// that applies a configuration change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "firmware/core/ms_records.h"

// ---- opcode templates and read lists -----------------------------------------------------------

struct OpcRow {
  uint32_t opcode = 0;
  uint32_t data = 0;
  uint32_t wait = 0;  // microseconds after the opcode
  uint8_t keep = 0;   // kept with the previous opcode
};

constexpr uint16_t MODEL_OPC_ROWS = 8;

struct OpcRows {
  uint16_t count = 0;
  OpcRow e[MODEL_OPC_ROWS] = {};
};

constexpr OpcRows opcRows(std::initializer_list<OpcRow> entries) {
  OpcRows r{};
  for (const OpcRow& e : entries) {
    if (r.count == MODEL_OPC_ROWS) throw "too many opcodes in a model row";
    r.e[r.count++] = e;
  }
  return r;
}

// ---- parameters --------------------------------------------------------------------------------

// Row flags.
constexpr uint8_t PF_S = 0x01;  // signal specific
constexpr uint8_t PF_F = 0x02;  // fragile
constexpr uint8_t PF_D = 0x04;  // dynamic ramp
constexpr uint8_t PF_R = 0x08;  // ramped in SIM
constexpr uint8_t PF_A = 0x10;  // acquire toggle

constexpr uint16_t MODEL_MEMBER_NAMES = 4;

struct LinkNames {
  const char* x;
  const char* s;
  const char* o;
  const char* g;
  const char* b;
};

struct ParmRow {
  // every row
  const char* mnemonic = nullptr;
  uint8_t type = PARM_SOFT;
  ParmLimit min{0.0, nullptr};
  ParmLimit max{0.0, nullptr};
  ParmLimit resolution{0.0, nullptr};
  double defaultValue = 0.0;
  const char* format = nullptr;
  const ParmValueMnemonic* valueMnemonics = nullptr;
  uint8_t flagBits = 0;
  uint8_t actNotesLevel = 0;
  uint16_t linkKind = LINK_NONE;
  LinkNames linkNames{};
  // HARD
  uint16_t hardKind = HARD_SIMPLE;
  uint8_t highVoltage = 0;
  uint8_t shutdownClears = 0;
  uint8_t sentAtPon = 0;
  double fixedDelay = 0.0;
  double stepDelay = 0.0;
  uint16_t signKind = SIGN_INDEP;
  const char* signName = nullptr;
  ParmSignHook signHook = nullptr;
  bool signHookGiven = false;
  uint16_t sign2Kind = SIGN_INDEP;
  const char* sign2Name = nullptr;
  uint8_t automatic = 0;
  uint8_t immediate = 0;
  uint8_t ignoreAtStart = 0;
  uint16_t group = 0;
  float offValue = 0.0f;
  float standbyValue = 0.0f;
  uint16_t bus = BUS_MSE;
  // HARD on the MS electronics
  uint8_t modelFlag = 0;
  uint16_t dacOpcIndex = 0;
  OpcRows opcTemplate{};
  ParmOpcHook opcHook = nullptr;
  uint16_t dacType = DAC_UWORD;
  int32_t dacOffset = 0;
  uint16_t dacBits = 0;
  int16_t enableBit = ENABLE_BIT_NONE;
  uint8_t multi = 0;
  int16_t multiShift = 0;
  uint32_t* multiWord = nullptr;
  // HARD on the LON network
  const char* lonNode = nullptr;
  const char* lonVariable = nullptr;
  double lonScale = 1.0;
  double lonOffset = 0.0;
  ParmValueHook lonConvert = nullptr;
  // ALIAS
  const char* baseName = nullptr;
  double scale = 1.0;
  double offset = 0.0;
  ParmValueHook toBase = nullptr;
  ParmValueHook fromBase = nullptr;
  // AGGREGATE: named members, or none to gather every HARD row whose first sign link names the
  // aggregate; their records go to the family's store.
  ParmExpandHook expand = nullptr;
  uint16_t memberNameCount = 0;
  const char* memberNames[MODEL_MEMBER_NAMES] = {};
  ParmMember* memberStore = nullptr;
  uint16_t memberCapacity = 0;

  // ---- setters, each returning the changed row ----
  constexpr ParmRow values(const ParmValueMnemonic* list) const {
    ParmRow r = *this;
    r.valueMnemonics = list;
    return r;
  }
  constexpr ParmRow flags(uint8_t bits) const {
    ParmRow r = *this;
    r.flagBits = bits;
    return r;
  }
  // The row's place (LINK_SAME .. LINK_OFFSET) in its link group, and the group's five names.
  constexpr ParmRow link(uint16_t kind, LinkNames names) const {
    ParmRow r = *this;
    r.linkKind = kind;
    r.linkNames = names;
    return r;
  }
  constexpr ParmRow minHook(ParmLimitHook h) const {
    ParmRow r = *this;
    r.min = ParmLimit{0.0, h};
    return r;
  }
  constexpr ParmRow maxHook(ParmLimitHook h) const {
    ParmRow r = *this;
    r.max = ParmLimit{0.0, h};
    return r;
  }
  constexpr ParmRow resolutionHook(ParmLimitHook h) const {
    ParmRow r = *this;
    r.resolution = ParmLimit{0.0, h};
    return r;
  }
  constexpr ParmRow hv() const {
    ParmRow r = *this;
    r.highVoltage = 1;
    return r;
  }
  constexpr ParmRow clr() const {
    ParmRow r = *this;
    r.shutdownClears = 1;
    return r;
  }
  // A forced change through the command tree notes the ready level again first.
  constexpr ParmRow notesLevel() const {
    ParmRow r = *this;
    r.actNotesLevel = 1;
    return r;
  }
  constexpr ParmRow pon() const {
    ParmRow r = *this;
    r.sentAtPon = 1;
    return r;
  }
  constexpr ParmRow delay(double fixed, double perStep) const {
    ParmRow r = *this;
    r.fixedDelay = fixed;
    r.stepDelay = perStep;
    return r;
  }
  constexpr ParmRow sign(uint16_t kind, const char* polarity) const {
    ParmRow r = *this;
    r.signKind = kind;
    r.signName = polarity;
    r.signHook = nullptr;
    r.signHookGiven = false;
    return r;
  }
  // The hook kind's form. That a hook was given is recorded rather than found by comparing the
  // hook with null: with the null-pointer sanitizer on, the address of a function defined in
  // another file is no constant expression, so the compile-time checks could not use it.
  constexpr ParmRow sign(uint16_t kind, const char* polarity, ParmSignHook hook) const {
    ParmRow r = sign(kind, polarity);
    r.signHook = hook;
    r.signHookGiven = true;
    return r;
  }
  constexpr ParmRow sign2(uint16_t kind, const char* polarity) const {
    ParmRow r = *this;
    r.sign2Kind = kind;
    r.sign2Name = polarity;
    return r;
  }
  constexpr ParmRow autoGroup(uint16_t groupNo, float off, float standby) const {
    ParmRow r = *this;
    r.automatic = 1;
    r.group = groupNo;
    r.offValue = off;
    r.standbyValue = standby;
    return r;
  }
  constexpr ParmRow imm() const {
    ParmRow r = *this;
    r.immediate = 1;
    return r;
  }
  constexpr ParmRow ignore() const {
    ParmRow r = *this;
    r.ignoreAtStart = 1;
    return r;
  }
  constexpr ParmRow groupOnly(uint16_t groupNo) const {
    ParmRow r = *this;
    r.group = groupNo;
    return r;
  }
  // The opcode template and the index of the entry that carries the value.
  constexpr ParmRow opc(std::initializer_list<OpcRow> entries, uint16_t valueIndex = 0) const {
    ParmRow r = *this;
    r.opcTemplate = opcRows(entries);
    r.dacOpcIndex = valueIndex;
    return r;
  }
  constexpr ParmRow opcHookSet(ParmOpcHook h) const {
    ParmRow r = *this;
    r.opcHook = h;
    return r;
  }
  constexpr ParmRow dac(uint16_t typeCode, uint16_t bits) const {
    ParmRow r = *this;
    r.dacType = typeCode;
    r.dacBits = bits;
    return r;
  }
  constexpr ParmRow enable(int16_t bit) const {
    ParmRow r = *this;
    r.enableBit = bit;
    return r;
  }
  constexpr ParmRow mseFlag(uint8_t f) const {
    ParmRow r = *this;
    r.modelFlag = f;
    return r;
  }
  // A field of a shared register: its image and the field's bit (negative: inverted).
  constexpr ParmRow shared(uint32_t* word, int16_t shift) const {
    ParmRow r = *this;
    r.multi = 1;
    r.multiWord = word;
    r.multiShift = shift;
    return r;
  }
  constexpr ParmRow lon(const char* node, const char* variable, double lonScaleBy = 1.0,
                        double lonOffsetBy = 0.0) const {
    ParmRow r = *this;
    r.bus = BUS_LON;
    r.lonNode = node;
    r.lonVariable = variable;
    r.lonScale = lonScaleBy;
    r.lonOffset = lonOffsetBy;
    return r;
  }
};

constexpr ParmRow parmHead(const char* m, uint8_t type, double min, double max, double res,
                           double deflt, const char* fmt) {
  ParmRow r{};
  r.mnemonic = m;
  r.type = type;
  r.min = ParmLimit{min, nullptr};
  r.max = ParmLimit{max, nullptr};
  r.resolution = ParmLimit{res, nullptr};
  r.defaultValue = deflt;
  r.format = fmt;
  return r;
}
constexpr ParmRow soft(const char* m, double min, double max, double res, double deflt,
                       const char* fmt) {
  return parmHead(m, PARM_SOFT, min, max, res, deflt, fmt);
}
// A HARD row on the MS electronics (lon() moves it to the LON network).
constexpr ParmRow hard(const char* m, uint16_t kind, double min, double max, double res,
                       double deflt, const char* fmt) {
  ParmRow r = parmHead(m, PARM_HARD, min, max, res, deflt, fmt);
  r.hardKind = kind;
  return r;
}
constexpr ParmRow alias(const char* m, double min, double max, double res, double deflt,
                        const char* fmt, const char* base, double scale, double offset,
                        ParmValueHook toBase, ParmValueHook fromBase) {
  ParmRow r = parmHead(m, PARM_ALIAS, min, max, res, deflt, fmt);
  r.baseName = base;
  r.scale = scale;
  r.offset = offset;
  r.toBase = toBase;
  r.fromBase = fromBase;
  return r;
}
// An aggregate with named members (none: gathered by sign link) kept in the family's store.
constexpr ParmRow aggregate(const char* m, double min, double max, double res, double deflt,
                            const char* fmt, ParmExpandHook expand, ParmMember* store,
                            uint16_t capacity, std::initializer_list<const char*> members = {}) {
  ParmRow r = parmHead(m, PARM_AGGREGATE, min, max, res, deflt, fmt);
  r.expand = expand;
  r.memberStore = store;
  r.memberCapacity = capacity;
  for (const char* n : members) {
    if (r.memberNameCount == MODEL_MEMBER_NAMES) throw "too many aggregate members";
    r.memberNames[r.memberNameCount++] = n;
  }
  return r;
}

// ---- zones, sensors, faults, options -----------------------------------------------------------

struct ZoneRow {
  ParmRow parm{};
  uint8_t initialControl = 0;
  const char* sensorName = nullptr;
  double tolerance = 0.0;
  double settleSeconds = 0.0;
  uint16_t rampCapacity = 0;
  double maxRampRate = 0.0;
  double maxHoldSeconds = 0.0;
  uint8_t restoreAfterStop = 0;
};

struct SensorRow {
  const char* name = nullptr;
  uint8_t kind = SENSOR_ADC;
  uint8_t readOnDemand = 0;
  double scale = 1.0;
  double offset = 0.0;
  ParmValueHook unitsHook = nullptr;
  const char* format = nullptr;
  // ADC
  double adcMin = 0.0;
  double adcMax = 0.0;
  uint16_t replyIndex = 0;
  OpcRows read{};
  uint16_t adcType = 0;
  uint16_t adcBits = 0;
  int16_t adcShift = 0;
  // ALIAS: the sensor shown, by name
  const char* targetName = nullptr;
  // FUNCTION
  SensorComputeFn compute = nullptr;
  // LON
  const char* lonNode = nullptr;
  const char* lonVariable = nullptr;
};

// Ready subsets whose groups a fault turns off (the configuration's rsGroupMask words, read when
// the table is built): FG_S1 is ready subset 1, FG_S16 ready subset 16.
constexpr uint16_t FG_NONE = 0;
constexpr uint16_t FG_S1 = 1;
constexpr uint16_t FG_S16 = 16;

struct FaultRow {
  const char* name = nullptr;
  uint8_t source = FAULT_SOURCE_ENGINE;
  uint16_t word = 0;
  uint16_t bit = 0;
  uint8_t displayType = FAULT_DISPLAY_RED;
  uint8_t tripsShutdown = 0;
  uint16_t groupSubsets = FG_S1;
  uint8_t xmitShutdown = 0;
  uint8_t gotoStandby = 0;
  uint8_t parmMasked = 0;
  uint8_t recoverable = 0;
  FaultActionFn onFault = nullptr;
  FaultClearFn onClear = nullptr;
  uint32_t aeMask = 0;                // source 0
  const char* lonNode = nullptr;      // source 1
  uint32_t statusMask = 0;
  uint32_t warningMask = 0;
  uint32_t shutdownMask = 0;
  FaultTestFn test = nullptr;         // source 2
  uint8_t alsoGeneral = 0;            // sources 1 and 2
};

// ---- compile-time checks -----------------------------------------------------------------------

constexpr bool modelLowerName(const char* s) {
  if (s == nullptr || *s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s >= 'A' && *s <= 'Z') return false;
  return true;
}

constexpr bool modelSameName(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::string_view(a) == std::string_view(b);
}

template <typename Row, typename NameOf>
constexpr int modelFind(std::span<const Row> rows, const char* name, NameOf nameOf) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (modelSameName(nameOf(rows[i]), name)) return static_cast<int>(i);
  return -1;
}

template <typename Row, typename NameOf>
constexpr bool modelNamesUnique(std::span<const Row> rows, NameOf nameOf) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!modelLowerName(nameOf(rows[i]))) return false;
    for (size_t k = i + 1; k < rows.size(); ++k)
      if (modelSameName(nameOf(rows[i]), nameOf(rows[k]))) return false;
  }
  return true;
}

// Unique lower-case mnemonics; every alias base, sign-link polarity, named member and link-group
// name names another row (a base or polarity never the row itself); a gathered aggregate's store
// holds every HARD row whose first sign link names it; named members fit their store.
constexpr bool modelParmRowsSound(std::span<const ParmRow> rows) {
  auto name = [](const ParmRow& r) { return r.mnemonic; };
  if (!modelNamesUnique(rows, name)) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ParmRow& r = rows[i];
    auto other = [&](const char* n) {
      const int k = modelFind(rows, n, name);
      return k >= 0 && static_cast<size_t>(k) != i;
    };
    if (r.type == PARM_ALIAS && !other(r.baseName)) return false;
    if (r.type == PARM_HARD) {
      if (r.signKind != SIGN_INDEP && !other(r.signName)) return false;
      if (r.sign2Kind != SIGN_INDEP && !other(r.sign2Name)) return false;
      if (r.signKind == SIGN_BY_HOOK && !r.signHookGiven) return false;
    }
    if (r.linkKind != LINK_NONE) {
      const LinkNames& l = r.linkNames;
      for (const char* n : {l.x, l.s, l.o, l.g, l.b})
        if (modelFind(rows, n, name) < 0) return false;
      const char* own[] = {l.x, l.s, l.o, l.g, l.b};
      if (r.linkKind > LINK_OFFSET || !modelSameName(own[r.linkKind - 1], r.mnemonic)) return false;
    }
    if (r.type == PARM_AGGREGATE) {
      if (r.memberStore == nullptr) return false;
      uint16_t n = r.memberNameCount;
      if (n == 0)
        for (const ParmRow& h : rows)
          if (h.type == PARM_HARD && h.signKind != SIGN_INDEP && modelSameName(h.signName, r.mnemonic))
            ++n;
      for (uint16_t k = 0; k < r.memberNameCount; ++k)
        if (modelFind(rows, r.memberNames[k], name) < 0) return false;
      if (n == 0 || n > r.memberCapacity) return false;
    }
  }
  return true;
}

// Unique lower-case names; every alias names another sensor.
constexpr bool modelSensorRowsSound(std::span<const SensorRow> rows) {
  auto name = [](const SensorRow& r) { return r.name; };
  if (!modelNamesUnique(rows, name)) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind != SENSOR_ALIAS) continue;
    const int k = modelFind(rows, rows[i].targetName, name);
    if (k < 0 || static_cast<size_t>(k) == i) return false;
  }
  return true;
}

// Unique lower-case names; an alias zone names another zone; every measuring sensor is a row of
// the sensor table.
constexpr bool modelZoneRowsSound(std::span<const ZoneRow> rows, std::span<const SensorRow> sensors) {
  auto name = [](const ZoneRow& r) { return r.parm.mnemonic; };
  auto sensorName = [](const SensorRow& r) { return r.name; };
  if (!modelNamesUnique(rows, name)) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].parm.type == PARM_ALIAS) {
      const int k = modelFind(rows, rows[i].parm.baseName, name);
      if (k < 0 || static_cast<size_t>(k) == i) return false;
    }
    if (rows[i].sensorName != nullptr && modelFind(sensors, rows[i].sensorName, sensorName) < 0)
      return false;
  }
  return true;
}

// Fault ids unique; words below 16 and bits below 32.
constexpr bool modelFaultRowsSound(std::span<const FaultRow> rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].word >= MS_FAULT_WORDS || rows[i].bit >= 32) return false;
    for (size_t k = i + 1; k < rows.size(); ++k)
      if (rows[i].word == rows[k].word && rows[i].bit == rows[k].bit) return false;
  }
  return true;
}
