// The model families' table-building scheme: allocation under a label, the design fields of each
// record written from its row, the count check, and the cross-references between rows.
#include "firmware/models/model_build.h"

#include <cstring>

#include "firmware/buses/lon_converter.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

// Builds the model tables in steps: allocate the rows, write each record from its design row,
// check the number written, then resolve the names that tie rows together. The fill functions
// leave cross-references null or zero, because the row they name may not be written yet; the
// modelLink functions therefore run only once the whole table is filled. Without create,
// modelAllocTable keeps the existing table and returns -1 if there is none. The functions that can
// fail post the error and return a negative or table-specific status, which modelStep can gather
// into the first failure.
int32_t modelAllocTable(uint8_t create, uint16_t* count, void** table, uint16_t rows,
                        size_t rowSize, const ModelTableText& text) {
  if (!create) return *table == nullptr ? -1 : 0;
  *count = rows;
  *table = tqMalloc(static_cast<size_t>(rows) * rowSize, text.label);
  if (*table != nullptr) return 0;
  // A count without rows would send every reader of the table past a null pointer.
  *count = 0;
  postError(ERR_SYSTEM, "%s", text.allocFailure);
  return -1;
}

// The result on a mismatch comes from the table's own text record, so each table can report its
// own status.
int32_t modelCountCheck(uint16_t written, uint16_t count, const ModelTableText& text) {
  if (written == count) return 0;
  // countFailure is itself the format string and must take two ints, written before count;
  // allocFailure, by contrast, is printed as plain text.
  postError(ERR_SYSTEM, text.countFailure, static_cast<int>(written), static_cast<int>(count));
  return text.countResult;
}

namespace {

void fillOpcList(OPCList& list, const OpcRows& rows) {
  // The list is initialised before the appends, so each fill starts from the list's initial state.
  opcListInit(&list);
  for (uint16_t i = 0; i < rows.count; ++i) {
    const OPCWord word{rows.e[i].opcode, rows.e[i].data};
    opcListAppendOPC(&list, &word, 0, rows.e[i].wait, rows.e[i].keep, 0);
  }
}

void fillHard(ParmHard& h, const ParmRow& r) {
  h.hardKind = r.hardKind;
  h.highVoltage = r.highVoltage;
  h.shutdownClears = r.shutdownClears;
  h.sentAtPon = r.sentAtPon;
  h.fixedDelay = r.fixedDelay;
  h.stepDelay = r.stepDelay;
  // Set later by modelLinkParms, and only for the sole named member of an aggregate.
  h.wrapper = nullptr;
  // Only the polarity's name is known at this point; the null pointer is filled in by
  // modelLinkParms. The row's sign hook goes to the first link, and the ramp link never has one.
  h.signLink = ParmSignLink{r.signKind, r.signName, nullptr, r.signHook};
  h.rampSignLink = ParmSignLink{r.sign2Kind, r.sign2Name, nullptr, nullptr};
  h.automatic = r.automatic;
  h.immediate = r.immediate;
  h.ignoreAtStart = r.ignoreAtStart;
  h.group = r.group;
  h.offValue = r.offValue;
  h.standbyValue = r.standbyValue;
  h.bus = r.bus;
  // Only the part that belongs to the row's bus is written; every bus other than LON takes the mse
  // path below.
  if (r.bus == BUS_LON) {
    h.lon.lonNode = r.lonNode;
    h.lon.lonVariable = r.lonVariable;
    h.lon.lonScale = r.lonScale;
    h.lon.lonOffset = r.lonOffset;
    h.lon.lonConvert = r.lonConvert;
    return;
  }
  ParmMse& m = h.mse;
  m.modelFlag = r.modelFlag;
  m.dacOpcIndex = r.dacOpcIndex;
  fillOpcList(m.opcTemplate, r.opcTemplate);
  m.opcHook = r.opcHook;
  m.dacType = r.dacType;
  m.dacOffset = r.dacOffset;
  m.dacBits = r.dacBits;
  m.enableBit = r.enableBit;
  m.multi = r.multi;
  m.multiShift = r.multiShift;
  m.multiWord = r.multiWord;
}

}  // namespace

void modelFillParm(Parm& p, const ParmRow& r) {
  p.mnemonic = r.mnemonic;
  p.type = r.type;
  p.min = r.min;
  p.max = r.max;
  p.resolution = r.resolution;
  p.defaultValue = r.defaultValue;
  p.format = r.format;
  p.valueMnemonics = r.valueMnemonics;
  p.signalSpecific = (r.flagBits & PF_S) != 0;
  p.fragile = (r.flagBits & PF_F) != 0;
  p.dynRamp = (r.flagBits & PF_D) != 0;
  p.simRamp = (r.flagBits & PF_R) != 0;
  p.acqToggle = (r.flagBits & PF_A) != 0;
  p.actNotesLevel = r.actNotesLevel;
  p.link = ParmLink{r.linkKind, nullptr, nullptr, nullptr, nullptr, nullptr};
  // A row without a link keeps null names even if its linkNames are filled in.
  if (r.linkKind != LINK_NONE)
    p.link = ParmLink{r.linkKind,   r.linkNames.x, r.linkNames.s,
                      r.linkNames.o, r.linkNames.g, r.linkNames.b};
  switch (r.type) {
    case PARM_HARD:
      fillHard(p.hard, r);
      break;
    case PARM_ALIAS:
      p.alias.baseName = r.baseName;
      // Stays null until modelLinkParms or, for a zone's parameter, modelLinkZones finds baseName.
      p.alias.base = nullptr;
      p.alias.scale = r.scale;
      p.alias.offset = r.offset;
      p.alias.unitsConvert = r.toBase;
      p.alias.fromBase = r.fromBase;
      break;
    case PARM_AGGREGATE:
      p.aggregate.expand = r.expand;
      // A count of 0 is meaningful: it tells modelLinkParms to gather the members itself. Writing
      // it again on each fill also makes a later gathering start from an empty list.
      p.aggregate.memberCount = r.memberNameCount;
      // The table points at the row's own store instead of copying it, so the store must outlive
      // the table and cannot be shared between aggregates.
      p.aggregate.members = r.memberStore;
      for (uint16_t i = 0; i < r.memberNameCount; ++i)
        r.memberStore[i] = ParmMember{r.memberNames[i], nullptr};
      break;
    default:
      break;
  }
}

// A zone embeds a whole Parm, so it can itself be an alias; modelLinkZones resolves that against
// the other zones.
void modelFillZone(Zone& z, const ZoneRow& r) {
  modelFillParm(z.parm, r.parm);
  z.initialControl = r.initialControl;
  z.sensorName = r.sensorName;
  z.defaultTolerance = r.tolerance;
  z.settleSeconds = r.settleSeconds;
  z.rampCapacity = r.rampCapacity;
  z.maxRampRate = r.maxRampRate;
  z.maxHoldSeconds = r.maxHoldSeconds;
  z.restoreAfterStop = r.restoreAfterStop;
}

void modelFillSensor(Sensor& s, const SensorRow& r) {
  s.name = r.name;
  s.kind = r.kind;
  s.readOnDemand = r.readOnDemand;
  s.scale = r.scale;
  s.offset = r.offset;
  s.unitsHook = r.unitsHook;
  s.format = r.format;
  switch (r.kind) {
    case SENSOR_ADC:
      s.adc.adcMin = r.adcMin;
      s.adc.adcMax = r.adcMax;
      s.adc.replyIndex = r.replyIndex;
      fillOpcList(s.adc.readList, r.read);
      s.adc.adcType = r.adcType;
      s.adc.adcBits = r.adcBits;
      s.adc.adcShift = r.adcShift;
      break;
    case SENSOR_ALIAS:
      s.target = 0;  // resolved by name once every row is written
      break;
    case SENSOR_FUNCTION:
      s.compute = r.compute;
      break;
    case SENSOR_LON:
      s.lon.lonNode = r.lonNode;
      s.lon.lonVariable = r.lonVariable;
      break;
    default:
      break;
  }
}

void modelFillFault(FaultDesc& f, const FaultRow& r) {
  // Ready subsets 2, 4, 8, 16 and 1 are the configuration's five masks, in that order.
  static constexpr uint16_t subsets[5] = {2, 4, 8, 16, 1};
  uint16_t groups = 0;
  // Subset bits add up: groupSubsets 18 is 2 + 16, so the result is rsGroupMask[0] |
  // rsGroupMask[3], while 1 selects rsGroupMask[4]. The masks are read now, so msConfig must be
  // set before faults are filled.
  for (int i = 0; i < 5; ++i)
    if ((r.groupSubsets & subsets[i]) != 0) groups |= msConfig.rsGroupMask[i];
  f.name = r.name;
  f.source = r.source;
  // The word sits in the upper half and the bit in the lower: word 2 with bit 5 gives 0x00020005.
  // The bit value must fit in 16 bits or it would run into the word.
  f.faultId = (static_cast<uint32_t>(r.word) << 16) | r.bit;
  f.displayType = r.displayType;
  f.tripsShutdown = r.tripsShutdown;
  f.groupsOff = groups;
  f.xmitShutdown = r.xmitShutdown;
  f.gotoStandby = r.gotoStandby;
  f.parmMasked = r.parmMasked;
  f.recoverable = r.recoverable;
  f.onFault = r.onFault;
  f.onClear = r.onClear;
  switch (r.source) {
    case FAULT_SOURCE_ENGINE:
      f.ae.aeMask = r.aeMask;
      break;
    case FAULT_SOURCE_LON: {
      const int16_t node = LONNodeIndex(r.lonNode);
      f.lon.node = r.lonNode;
      // The field is unsigned, so a negative lookup result is stored as 0; the row's own node
      // value stays in f.lon.node.
      f.lon.nodeIndex = node < 0 ? 0 : static_cast<uint16_t>(node);
      f.lon.statusMask = r.statusMask;
      f.lon.warningMask = r.warningMask;
      f.lon.shutdownMask = r.shutdownMask;
      f.lon.alsoGeneral = r.alsoGeneral;
      break;
    }
    // Every source other than the engine and LON is treated as a test function.
    default:
      f.test.test = r.test;
      f.test.alsoGeneral = r.alsoGeneral;
      break;
  }
}

namespace {

// Returns a pointer into the table itself, or null when the name is not found. The count passes
// through int16_t, so a table must not exceed 32767 rows.
Parm* findParm(Parm* parms, uint16_t count, const char* name) {
  const int16_t i = mnemonicIndex(name, parms, sizeof(Parm), static_cast<int16_t>(count));
  return i < 0 ? nullptr : &parms[i];
}

// (max - min) over the DAC's codes: 2^bits - 1 steps for the unsigned codings (formed in 32 bits,
// so 32 bits give 4294967295), 2^(bits+1) for the signed ones; 0 for the others.
double dacResolution(const Parm& p) {
  // Reads the mse part without checking, so the caller must already know that the row is HARD and
  // on the MSE bus.
  const ParmMse& m = p.hard.mse;
  const double span = p.max.value - p.min.value;
  switch (m.dacType) {
    case DAC_UWORD:
    case DAC_ULONG: {
      // A 32-bit shift by 32 is undefined, hence the separate case. 12 bits give 4095 steps, so a
      // span of 8190 has a resolution of 2.
      const uint32_t steps =
          m.dacBits >= 32 ? 0xFFFFFFFFu : (static_cast<uint32_t>(1) << m.dacBits) - 1;
      // Zero bits give zero steps; 0.0 is returned instead of dividing by them.
      return steps == 0 ? 0.0 : span / static_cast<double>(steps);
    }
    case DAC_SWORD_2SCOMP:
    case DAC_SWORD_SIGN_MAG:
    case DAC_SWORD_OFFSET:
    case DAC_SWORD_NOFFSET:
      // 11 bits give 2^12 = 4096 steps, so a span of 8192 has a resolution of 2. From 31 bits on,
      // the shift would reach 32, so those return 0.0.
      return m.dacBits >= 31 ? 0.0 : span / static_cast<double>(static_cast<uint32_t>(1) << (m.dacBits + 1));
    default:
      return 0.0;
  }
}

}  // namespace

// Works in separate passes whose order matters: aliases, sign links, DAC resolutions, aggregate
// resolutions, wrappers, members. The first bad name ends the run, leaving later rows unlinked, so
// a negative result means the table is not ready for use.
int32_t modelLinkParms(Parm* parms, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    Parm& p = parms[i];
    if (p.type != PARM_ALIAS) continue;
    Parm* base = findParm(parms, count, p.alias.baseName);
    // The base may stand anywhere in the table, before or after its alias, but a row cannot be its
    // own base.
    if (base == nullptr || base == &p) {
      postError(ERR_SYSTEM, "Parameter '%s' alias of '%s' is illegal.", p.mnemonic,
                p.alias.baseName != nullptr ? p.alias.baseName : "");
      return -3;
    }
    p.alias.base = base;
  }
  for (uint16_t i = 0; i < count; ++i) {
    Parm& p = parms[i];
    if (p.type != PARM_HARD) continue;
    for (ParmSignLink* link : {&p.hard.signLink, &p.hard.rampSignLink}) {
      // A link independent of sign has no polarity row to look up, so its name is not examined.
      if (link->kind == SIGN_INDEP) continue;
      Parm* polarity = findParm(parms, count, link->polarityName);
      if (polarity == nullptr || polarity == &p) {
        postError(ERR_SYSTEM, "Parameter '%s' sign of '%s' is illegal.", p.mnemonic,
                  link->polarityName != nullptr ? link->polarityName : "");
        return -3;
      }
      link->polarity = polarity;
    }
  }
  for (uint16_t i = 0; i < count; ++i) {
    Parm& p = parms[i];
    // A value of 0.0 without a hook means the row gave no resolution; one stated in the row is
    // never overwritten.
    if (p.type == PARM_HARD && p.hard.bus == BUS_MSE && p.resolution.hook == nullptr &&
        p.resolution.value == 0.0)
      p.resolution.value = dacResolution(p);
  }
  for (uint16_t i = 0; i < count; ++i) {
    Parm& p = parms[i];
    if (p.type != PARM_AGGREGATE || p.resolution.hook != nullptr || p.resolution.value != 0.0)
      continue;
    char member[20];
    execSprintf(member, 19, "%s_", p.mnemonic);
    // An aggregate without a resolution of its own takes that of the parameter named like it plus
    // an underscore: "AB" looks up "AB_". This follows the DAC pass so that a member's computed
    // resolution is already there. The lookup goes through parmGetPtr, not through the array
    // passed in.
    p.resolution.value = parmResolutionSS(0, parmGetPtr(member));
  }
  // Clears wrappers from an earlier linking, so that only the pass below decides them.
  for (uint16_t i = 0; i < count; ++i)
    if (parms[i].type == PARM_HARD) parms[i].hard.wrapper = nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    Parm& p = parms[i];
    if (p.type != PARM_AGGREGATE) continue;
    ParmAggregate& g = p.aggregate;
    if (g.memberCount == 0) {
      // Gathered: every HARD row whose first sign link names the aggregate, in table order. The
      // rows were checked to fit the store when the table was compiled.
      for (uint16_t k = 0; k < count; ++k) {
        // Only the first sign link counts; a row that names the aggregate in its ramp link alone
        // is not gathered.
        Parm& h = parms[k];
        if (h.type == PARM_HARD && h.hard.signLink.kind != SIGN_INDEP &&
            h.hard.signLink.polarityName != nullptr &&
            std::strcmp(h.hard.signLink.polarityName, p.mnemonic) == 0)
          g.members[g.memberCount++] = ParmMember{h.mnemonic, &h};
      }
      // Gathered members already have their pointers, so the name lookup is skipped; they get no
      // wrapper, even when there is just one.
      continue;
    }
    for (uint16_t k = 0; k < g.memberCount; ++k) {
      Parm* member = findParm(parms, count, g.members[k].name);
      if (member == nullptr) {
        postError(ERR_SYSTEM, "Aggregate parm '%s' points to non-existant child '%s'.", p.mnemonic,
                  g.members[k].name != nullptr ? g.members[k].name : "");
        return -4;
      }
      g.members[k].parm = member;
      // With two or more members there is no single owner, so the wrapper stays null. If several
      // one-member aggregates name the same row, the last in table order wins.
      if (member->type == PARM_HARD && g.memberCount == 1) member->hard.wrapper = &p;
    }
  }
  return 0;
}

int32_t modelLinkZones(Zone* zones, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    Parm& p = zones[i].parm;
    if (p.type != PARM_ALIAS) continue;
    // Zone aliases are looked up among the zones only, never among the parameters.
    const int16_t k = mnemonicIndex(p.alias.baseName, zones, sizeof(Zone), static_cast<int16_t>(count));
    if (k < 0 || k == i) {
      postError(ERR_SYSTEM, "Zone '%s' alias of '%s' is illegal.", p.mnemonic,
                p.alias.baseName != nullptr ? p.alias.baseName : "");
      return -3;
    }
    // Points into another element of the same array, so the zone table must not be moved after
    // linking.
    p.alias.base = &zones[k].parm;
  }
  return 0;
}

// Row i must describe sensor i: the target's name is kept only in the row, while the name search
// runs over the finished sensors.
int32_t modelLinkSensors(Sensor* sensors, uint16_t count, std::span<const SensorRow> rows) {
  for (uint16_t i = 0; i < count && i < rows.size(); ++i) {
    if (sensors[i].kind != SENSOR_ALIAS) continue;
    const char* target = rows[i].targetName;
    const int16_t k = mnemonicIndex(target, sensors, sizeof(Sensor), static_cast<int16_t>(count));
    if (k < 0 || k == i) {
      postError(ERR_SYSTEM, "Sensor '%s' alias of '%s' is illegal.", sensors[i].name,
                target != nullptr ? target : "");
      return -3;
    }
    // Stored as an index, unlike the pointers used for parameters and zones.
    sensors[i].target = static_cast<uint16_t>(k);
  }
  return 0;
}

int32_t modelFillOption(uint8_t create, Option& option, const char* name,
                        std::span<const char* const> names, const char* label,
                        const char* allocFailure) {
  if (create) {
    option.valueMnemonics =
        static_cast<const char**>(tqMalloc(names.size() * sizeof(const char*), label));
    if (option.valueMnemonics == nullptr) {
      postError(ERR_SYSTEM, "%s", allocFailure);
      return -1;
    }
  }
  // Without create, the array from an earlier call is refilled in place and must have room for all
  // the names. On either failure the option's name and nValues stay as they were.
  if (option.valueMnemonics == nullptr) return -1;
  option.name = name;
  option.nValues = static_cast<uint16_t>(names.size());
  // Only the pointers are copied, so the strings must outlive the option.
  for (size_t i = 0; i < names.size(); ++i) option.valueMnemonics[i] = names[i];
  return 0;
}

// Results 0, -3, -1 in turn leave *first at -3 and lastStatus at -1: the first failure is kept,
// while lastStatus follows every step, including a later 0. *first must start at 0.
int32_t modelStep(int32_t result, int32_t* first) {
  if (ProcessExtraInfo* info = MyProcessExtraInfo(); info != nullptr) info->lastStatus = result;
  if (*first == 0) *first = result;
  return result;
}
