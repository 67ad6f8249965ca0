// The control core's test model: its constants, option table and parameter table, built into
// zero-filled tracked allocations at power-on and refilled in place afterwards, as the model
// families do. Only the fields a model's tables write are written; the run-time fields of a row
// (slots, flags, hook chains) are left to the core.
#include "tests/firmware/control/fixture_model.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/parm_change.h"
#include "firmware/core/parm_list.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/control/fixture_faults.h"

namespace fixture {

// Fills msConfig with a complete small model through initConfig, which install() registers for two
// model codes. Power-on allocates the option and parameter tables; later calls rewrite the same
// memory, so pointers to rows stay valid. buildParms writes the built-in rows, lets the registered
// callbacks add or change rows, and only then turns names into pointers. Callbacks must be
// registered after install(), which drops them, and before the initConfig call that should use
// them. The row fillers write defaults first, so a caller sets its differing fields afterwards.
void fillHead(Parm& p, const char* name, uint8_t type, double min, double max, double resolution,
              double deflt, const char* format) {
  p.mnemonic = name;
  p.type = type;
  p.min = ParmLimit{min, nullptr};
  p.max = ParmLimit{max, nullptr};
  p.resolution = ParmLimit{resolution, nullptr};
  p.defaultValue = deflt;
  p.format = format;
  p.valueMnemonics = nullptr;
  p.signalSpecific = 0;
  p.fragile = 0;
  p.dynRamp = 0;
  p.simRamp = 0;
  p.acqToggle = 0;
  p.link = ParmLink{LINK_NONE, nullptr, nullptr, nullptr, nullptr, nullptr};
}

// Resets the bus-independent HARD fields, so it must run before a caller sets a group, delay or
// sign link, or those settings are lost. The reference returned points into p itself.
ParmHard& fillHard(Parm& p, uint16_t bus) {
  ParmHard& h = p.hard;
  h.hardKind = HARD_SIMPLE;
  h.highVoltage = 0;
  h.shutdownClears = 0;
  h.sentAtPon = 0;
  h.fixedDelay = 0.0;
  h.stepDelay = 0.0;
  h.wrapper = nullptr;
  h.signLink = ParmSignLink{SIGN_INDEP, nullptr, nullptr, nullptr};
  h.rampSignLink = ParmSignLink{SIGN_INDEP, nullptr, nullptr, nullptr};
  h.automatic = 0;
  h.immediate = 0;
  h.ignoreAtStart = 0;
  h.group = 256;
  h.offValue = 0.0f;
  h.standbyValue = 0.0f;
  h.bus = bus;
  return h;
}

uint32_t multiImage = 0;
int initCalls = 0;
int resetCalls = 0;
int expandCalls = 0;

namespace {

// Exactly the number of rows buildParms writes itself. A new built-in row needs this raised, or
// head() aborts on it even though the allocation has more room.
constexpr uint16_t N_PARMS = 34;
// Room for the rows that test suites add (addExtraRows).
constexpr uint16_t PARM_CAPACITY = 96;
constexpr int MAX_EXTRA_ROWS = 4;
constexpr uint16_t N_OPTIONS = 3;

Option* options = nullptr;
Parm* parms = nullptr;
// Set by initConfig before buildConstants reads it to choose between the two sets of constants.
uint16_t model = 0;
ExtraRows extraRows[MAX_EXTRA_ROWS] = {};
ExtraTables extraTables[MAX_EXTRA_ROWS] = {};

const char* pumpNames[] = {"diff_pump", "turbo_pump"};
const char* cdsNames[] = {"cds1", "cds2"};
const char* lrevNames[] = {"lr1", "lr2"};
// Value names of a parameter end with a null name, whereas an option carries its count in nValues.
const ParmValueMnemonic modeNames[] = {{"off", 0.0}, {"on", 1.0}, {nullptr, 0.0}};
const ParmValueMnemonic polNames[] = {{"pos", 0.0}, {"neg", 1.0}, {nullptr, 0.0}};
ParmMember aggMembers[2];

// Scans the whole allocation, not just the rows in use, and relies on the zero fill to leave a
// null mnemonic in unused rows. The first match wins if a name occurs twice, and an unknown name
// gives null.
Parm* find(const char* name) {
  for (uint16_t i = 0; i < PARM_CAPACITY; ++i)
    if (parms[i].mnemonic != nullptr && std::strcmp(parms[i].mnemonic, name) == 0) return &parms[i];
  return nullptr;
}

// ---- the model's hooks ----

double limMax(ParmList* list, uint16_t signal, Parm* parm) {
  // A value waiting in the list takes precedence over the applied one: with 20 queued the limit is
  // 30, and with nothing queued and 5 applied it is 15.
  const ParmListEntry* e = parmListLatest(list, parm);
  const uint16_t slot = parm->signalSpecific ? signal : 0;
  return (e != nullptr ? e->value : parm->slot[slot].act) + 10.0;
}

// The product is already a double, so nothing is truncated: value 25 with sign -1 gives -12.5.
double halfSigned(ParmList*, uint16_t, double value, int32_t sign) { return sign * value / 2.0; }
double times3(double v) { return v * 3.0; }
double by3(double v) { return v / 3.0; }

// Passes the same value, signal and enable on to each member through the pointers resolved at the
// end of buildParms. The counter goes up once per expansion, not once per member.
int32_t expandAgg(ParmList* list, uint16_t signal, Parm* aggregate, double value, uint8_t enable) {
  ++expandCalls;
  for (uint16_t i = 0; i < aggregate->aggregate.memberCount; ++i)
    parmValueQueueSS(list, signal, aggregate->aggregate.members[i].parm, value, enable);
  return 0;
}

// ---- row builders: the table fields only ----

Parm& head(uint16_t& n, const char* name, uint8_t type, double min, double max, double resolution,
           double deflt, const char* format) {
  if (n >= N_PARMS) std::abort();  // the table outgrew its allocation
  Parm& p = parms[n++];
  fillHead(p, name, type, min, max, resolution, deflt, format);
  return p;
}

void hard(Parm& p, uint16_t bus) { fillHard(p, bus); }

// An MSE row whose template is the given opcodes (waits in the second list), the DAC value going
// into opcode dacIndex.
Parm& mse(uint16_t& n, const char* name, double min, double max, double resolution, double deflt,
          uint16_t dacType, uint16_t bits, std::initializer_list<OPCWord> opcodes,
          uint16_t dacIndex = 0, std::initializer_list<uint32_t> waits = {}) {
  Parm& p = head(n, name, PARM_HARD, min, max, resolution, deflt, "%.3lf");
  hard(p, BUS_MSE);
  ParmMse& m = p.hard.mse;
  m.modelFlag = 1;
  m.dacOpcIndex = dacIndex;
  // Initialised on every build because the row is rewritten in place and the opcodes below are
  // appended, not assigned.
  opcListInit(&m.opcTemplate);
  for (const OPCWord& o : opcodes) opcListAppendOPC(&m.opcTemplate, &o, 0, 0, 0, 0);
  uint16_t i = 0;
  // Waits pair with opcodes by position; a list shorter than the opcodes leaves the remaining
  // waits as they were after the appends.
  for (uint32_t w : waits) m.opcTemplate.waitUsec[i++] = w;
  m.opcHook = nullptr;
  m.dacType = dacType;
  m.dacOffset = 0;
  m.dacBits = bits;
  m.enableBit = ENABLE_BIT_NONE;
  m.multi = 0;
  m.multiShift = 0;
  m.multiWord = nullptr;
  return p;
}

// Stores only the base's name. The pointer stays null until buildParms resolves it, so an alias
// may refer to a row that comes later or that a suite adds.
Parm& alias(uint16_t& n, const char* name, const char* base, double scale, double offset,
            ParmValueHook unitsConvert = nullptr, ParmValueHook fromBase = nullptr) {
  Parm& p = head(n, name, PARM_ALIAS, -1000.0, 1000.0, 0.001, 0.0, "%.3lf");
  p.alias.baseName = base;
  p.alias.base = nullptr;
  p.alias.scale = scale;
  p.alias.offset = offset;
  p.alias.unitsConvert = unitsConvert;
  p.alias.fromBase = fromBase;
  return p;
}

// Call after fillHard (mse does it), which would otherwise put automatic back to 0 and the group
// to 256.
void automatic(Parm& p, uint16_t group, float off, float standby) {
  p.hard.automatic = 1;
  p.hard.group = group;
  p.hard.offValue = off;
  p.hard.standbyValue = standby;
}

// Each member of the group carries the same five names, its own included; only the kind tells
// which role the row plays.
void link(Parm& p, uint16_t kind) {
  p.link = ParmLink{kind, "lkx", "lks", "lko", "lkg", "lkb"};
}

void buildOptions() {
  options[0].name = "pump";
  options[0].value = 1;
  options[0].nValues = 2;
  options[0].valueMnemonics = pumpNames;
  options[1].name = "cds";
  options[1].value = 1;
  options[1].nValues = 2;
  options[1].valueMnemonics = cdsNames;
  // The LON network's start-up reads the converter firmware's revision on the Heron family.
  options[2].name = "lrev";
  options[2].value = 1;
  options[2].nValues = 2;
  options[2].valueMnemonics = lrevNames;
}

void buildConstants(const uint8_t* eeprom) {
  uint8_t bytes[16];
  std::memcpy(bytes, eeprom, sizeof bytes);  // a refill passes the record's own copy
  // Any code other than Heron's gets the Quill-like values.
  const bool heron = model == MS_MODEL_HERON;
  msConfig.productName = heron ? "FX800" : "FX500";
  msConfig.maxMass = heron ? 1000.0 : 800.0;
  msConfig.minMass = 1.5;
  msConfig.restMass = 10.0;
  msConfig.axisOffDac = 0;
  msConfig.massStep = 0.05;
  msConfig.massFormat = "%.2lf";
  msConfig.dataFormat = 1;
  msConfig.maxSignals = heron ? 4 : 1;
  // Copied from the local array because on a refill eeprom points at this very field, and memcpy
  // between overlapping areas is undefined.
  std::memcpy(msConfig.logAmpEEPROM, bytes, sizeof bytes);
  msConfig.logAmpVersion = bytes[2] == 1 ? 1 : 0;
  msConfig.abunK1 = 100.0f;
  msConfig.abunK2 = 0.00390625f;
  msConfig.oldUsecPerTic = 100.0f;
  msConfig.simConst = 0;
  msConfig.maxRecoverTries = 3;
  msConfig.autoGroupMask = AUTO_GROUP_MASK;
  const uint16_t subsets[5] = {0x0002, 0x0002, 0x0000, 0x0002, 0x0001};  // subsets 2, 4, 8, 16, 1
  std::memcpy(msConfig.rsGroupMask, subsets, sizeof subsets);
  msConfig.axisGroupMask = 0x0001;
  msConfig.offSettleSec = heron ? 10.0f : 7.0f;
  msConfig.spareByte = heron ? 1 : 0;
  msConfig.spareWord = heron ? 7 : 0;
}

// Counting restarts at zero on each build, so a refill puts every built-in row back at the same
// index.
void buildParms() {
  uint16_t n = 0;
  head(n, "mald0", PARM_SOFT, -10.0, 10.0, 0.001, 1.5, "%.3lf");
  head(n, "mode", PARM_SOFT, 0.0, 1.0, 1.0, 0.0, "%.0lf").valueMnemonics = modeNames;
  head(n, "lim", PARM_SOFT, 0.0, 1000.0, 1.0, 0.0, "%.0lf").max.hook = limMax;
  // 3276.75 / 0.05 is 65535 steps, exactly the range of 16 bits.
  mse(n, "mass", 0.0, 3276.75, 0.05, 10.0, DAC_UWORD, 16, {{REG_MASS, 0}});
  mse(n, "lens1", 0.0, 50.0, 0.1, 0.0, DAC_UWORD, 8, {{REG_LENS1, 0}});
  mse(n, "ulong", 0.0, 4294967295.0, 1.0, 0.0, DAC_ULONG, 32, {{REG_ULONG, 0x100}});
  mse(n, "s2c", -100.0, 100.0, 1.0, 0.0, DAC_SWORD_2SCOMP, 11, {{REG_S2C, 0}});
  mse(n, "ssm", -100.0, 100.0, 1.0, 0.0, DAC_SWORD_SIGN_MAG, 11, {{REG_SSM, 0}});
  mse(n, "soff", -100.0, 100.0, 1.0, 0.0, DAC_SWORD_OFFSET, 11, {{REG_SOFF, 0}});
  mse(n, "snoff", -100.0, 100.0, 1.0, 0.0, DAC_SWORD_NOFFSET, 11, {{REG_SNOFF, 0}});
  mse(n, "tcdp", 0.0, 6553.5, 0.1, 0.0, DAC_UWORD_TCDP2B, 16,
      {{REG_TCDP_SELECT, 1}, {REG_TCDP_DATA, 0}, {REG_TCDP_SELECT, 2}, {REG_TCDP_DATA, 0}});
  // DAC index 1 sends the value to the middle opcode, between the control writes of 1 and 0; the
  // wait of 10 belongs to the first write.
  mse(n, "tri", 0.0, 255.0, 1.0, 0.0, DAC_UWORD, 8,
      {{REG_TRI_CONTROL, 1}, {REG_TRI_DATA, 0}, {REG_TRI_CONTROL, 0}}, 1, {10, 0, 0});
  Parm& multa = mse(n, "multa", 0.0, 15.0, 1.0, 0.0, DAC_UWORD, 4, {{REG_MULTI, 0}});
  multa.hard.mse.multi = 1;
  multa.hard.mse.multiShift = 0;
  multa.hard.mse.enableBit = 12;
  multa.hard.mse.multiWord = &multiImage;
  // Shares multiImage with multa without overlapping it: multa has bits 0 to 3 and enable bit 12,
  // multb the four bits from 4 up and enable bit 13.
  Parm& multb = mse(n, "multb", 0.0, 15.0, 1.0, 0.0, DAC_UWORD, 4, {{REG_MULTI, 0}});
  multb.hard.mse.multi = 1;
  multb.hard.mse.multiShift = -4;
  multb.hard.mse.enableBit = -13;
  multb.hard.mse.multiWord = &multiImage;
  head(n, "pol", PARM_SOFT, 0.0, 1.0, 1.0, 0.0, "%.0lf").valueMnemonics = polNames;
  Parm& opp = mse(n, "opp", 0.0, 100.0, 1.0, 0.0, DAC_SWORD_2SCOMP, 11, {{REG_OPP, 0}});
  opp.hard.signLink = ParmSignLink{SIGN_OPP, "pol", nullptr, nullptr};
  Parm& hook = mse(n, "hook", 0.0, 100.0, 1.0, 0.0, DAC_SWORD_2SCOMP, 11, {{REG_HOOK, 0}});
  hook.hard.signLink = ParmSignLink{SIGN_BY_HOOK, "pol", nullptr, halfSigned};
  Parm& dly = mse(n, "dly", 0.0, 100.0, 1.0, 0.0, DAC_UWORD, 8, {{REG_DLY, 0}});
  // A change of 10 steps settles in 0.01 + 10 x 0.001 = 0.02 s.
  dly.hard.fixedDelay = 0.01;
  dly.hard.stepDelay = 0.001;
  alias(n, "al1", "dly", 2.0, 5.0);
  alias(n, "al2", "al1", 0.5, 1.0);
  alias(n, "alc", "dly", 1.0, 0.0, times3, by3);
  Parm& grp0 = mse(n, "grp0", 0.0, 100.0, 1.0, 10.0, DAC_UWORD, 8, {{REG_GRP0, 0}});
  automatic(grp0, 0, 0.0f, 5.0f);
  grp0.hard.shutdownClears = 1;
  Parm& grp1 = mse(n, "grp1", 0.0, 100.0, 1.0, 20.0, DAC_UWORD, 8, {{REG_GRP1, 0}});
  automatic(grp1, 1, 1.0f, 2.0f);
  grp1.hard.sentAtPon = 1;
  Parm& imm = mse(n, "imm", 0.0, 100.0, 1.0, 30.0, DAC_UWORD, 8, {{REG_IMM, 0}});
  automatic(imm, 1, 0.0f, 0.0f);
  imm.hard.immediate = 1;
  Parm& ign = mse(n, "ign", 0.0, 100.0, 1.0, 40.0, DAC_UWORD, 8, {{REG_IGN, 0}});
  automatic(ign, 1, 0.0f, 0.0f);
  ign.hard.ignoreAtStart = 1;
  Parm& agg = head(n, "agg", PARM_AGGREGATE, 0.0, 50.0, 0.1, 0.0, "%.1lf");
  agg.aggregate.expand = expandAgg;
  agg.aggregate.memberCount = 2;
  agg.aggregate.members = aggMembers;
  // Rewriting the members also clears their pointers, which the loop at the end fills in again.
  aggMembers[0] = ParmMember{"grp0", nullptr};
  aggMembers[1] = ParmMember{"lens1", nullptr};
  Parm& bpth = head(n, "bpth", PARM_HARD, 0.0, 1000.0, 0.1, 0.0, "%.1lf");
  hard(bpth, BUS_LON);
  // With scale 10 and offset 5, a value of 20 goes out as 205.
  bpth.hard.lon = ParmLon{"tpc", "bpthresh", 10.0, 5.0, nullptr};
  link(head(n, "lkx", PARM_SOFT, 0.0, 1000.0, 0.001, 0.0, "%.3lf"), LINK_SAME);
  Parm& lks = mse(n, "lks", 0.0, 1000.0, 0.5, 0.0, DAC_UWORD, 16, {{REG_LKS, 0}});
  link(lks, LINK_PASSIVE);
  link(head(n, "lko", PARM_SOFT, 0.0, 1000.0, 0.001, 0.0, "%.3lf"), LINK_X);
  link(head(n, "lkg", PARM_SOFT, -100.0, 100.0, 0.001, 2.0, "%.3lf"), LINK_SLOPE);
  link(head(n, "lkb", PARM_SOFT, -100.0, 100.0, 0.001, 1.0, "%.3lf"), LINK_OFFSET);
  mse(n, "sig", 0.0, 100.0, 1.0, 0.0, DAC_UWORD, 8, {{REG_SIG, 0}}).signalSpecific = 1;
  mse(n, "frag", 0.0, 100.0, 1.0, 0.0, DAC_UWORD, 8, {{REG_FRAG, 0}}).fragile = 1;
  // Callbacks run in the order they were registered, each starting from the count the previous one
  // returned. They share the 62 rows left of the 96. Since no name is resolved yet, they may also
  // rename a built-in row.
  for (ExtraRows rows : extraRows)
    if (rows != nullptr) n = rows(parms, n, PARM_CAPACITY);

  // Names resolved once the table is complete.
  for (uint16_t i = 0; i < n; ++i) {
    Parm& p = parms[i];
    if (p.type == PARM_ALIAS) p.alias.base = find(p.alias.baseName);
    // Rows of kind SIGN_INDEP have a null polarity name, which find() would hand to strcmp, so
    // they must be skipped.
    if (p.type == PARM_HARD && p.hard.signLink.kind != SIGN_INDEP)
      p.hard.signLink.polarity = find(p.hard.signLink.polarityName);
    if (p.type == PARM_AGGREGATE)
      for (uint16_t m = 0; m < p.aggregate.memberCount; ++m)
        p.aggregate.members[m].parm = find(p.aggregate.members[m].name);
  }
  msConfig.nParms = n;
}

}  // namespace

int32_t initConfig(uint16_t code, uint8_t powerOn, const uint8_t eeprom[16]) {
  ++initCalls;
  model = code;
  if (powerOn) {
    options = static_cast<Option*>(tqMalloc(N_OPTIONS * sizeof(Option), "Fixture Options"));
    parms = static_cast<Parm*>(tqMalloc(PARM_CAPACITY * sizeof(Parm), "Fixture Parms"));
    // Cleared at power-on only; a refill keeps the image of the shared register.
    multiImage = 0;
  }
  // Also taken when a refill comes before any power-on. msConfig has not been touched at this
  // point, but the call has been counted.
  if (options == nullptr || parms == nullptr) return -1;
  buildOptions();
  msConfig.nOptions = N_OPTIONS;
  msConfig.options = options;
  buildConstants(eeprom);
  // Emptied on every build, so a suite's table callback must set its zones and sensors again on a
  // refill, not only when it allocates them.
  msConfig.nZones = 0;
  msConfig.zones = nullptr;
  msConfig.nSensors = 0;
  msConfig.sensors = nullptr;
  buildFaults(powerOn);
  msConfig.remoteShutdownFaultId = 32;
  buildParms();
  msConfig.parms = parms;
  // Run last, so these callbacks find the parameter table finished and its names resolved.
  for (ExtraTables tables : extraTables)
    if (tables != nullptr) tables(powerOn);
  return 0;
}

// Registering the same function twice has no effect. Slots fill from the front, so the first null
// one ends the list; a fifth different function aborts.
void addExtraRows(ExtraRows rows) {
  for (ExtraRows& slot : extraRows) {
    if (slot == rows) return;
    if (slot == nullptr) {
      slot = rows;
      return;
    }
  }
  std::abort();  // more suites' rows than the fixture makes room for
}

// Works like addExtraRows on a list of its own, so tables and rows do not compete for slots.
void addExtraTables(ExtraTables tables) {
  for (ExtraTables& slot : extraTables) {
    if (slot == tables) return;
    if (slot == nullptr) {
      slot = tables;
      return;
    }
  }
  std::abort();  // more suites' tables than the fixture makes room for
}

// Leaves the tables and multiImage alone; those change at the next power-on build.
void install() {
  for (ExtraRows& slot : extraRows) slot = nullptr;
  for (ExtraTables& slot : extraTables) slot = nullptr;
  initCalls = 0;
  resetCalls = 0;
  expandCalls = 0;
  ControlHooks hooks;
  hooks.quill.initConfig = [](uint8_t powerOn, const uint8_t eeprom[16]) {
    return initConfig(MS_MODEL_QUILL, powerOn, eeprom);
  };
  // A reset counts in both counters, since it goes through initConfig: one power-on and one reset
  // leave initCalls at 2 and resetCalls at 1.
  hooks.quill.resetConfig = [] {
    ++resetCalls;
    return initConfig(MS_MODEL_QUILL, 0, msConfig.logAmpEEPROM);
  };
  hooks.heron.initConfig = [](uint8_t powerOn, const uint8_t eeprom[16]) {
    return initConfig(MS_MODEL_HERON, powerOn, eeprom);
  };
  hooks.heron.resetConfig = [] {
    ++resetCalls;
    return initConfig(MS_MODEL_HERON, 0, msConfig.logAmpEEPROM);
  };
  ControlHooksInstall(hooks);
}

}  // namespace fixture
