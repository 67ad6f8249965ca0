// The LON converter and the network-variable records: the module state, the value-name lists,
// the node builders that walk the constant rows (keeping a variable's value and age across a
// rebuild that leaves its definition alone), group and alias resolution, the lookups, the
// converter's identification and the read, write and reset requests.
#include "firmware/buses/lon_converter.h"

#include <cctype>
#include <cstring>
#include <string>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_tables.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

// Static storage starts all zero, which the rest of the module relies on: zero lonNodeCount and
// null lonNodes make the lookups answer -1 or null before a build.
LonModuleState lonState;
LonNode* lonNodes = nullptr;
LonMnemonic* controlMnemonics = nullptr;
LonMnemonic* igstateMnemonics = nullptr;
LonMnemonic* onoffMnemonics = nullptr;
LonMnemonic* offxonMnemonics = nullptr;
LonMnemonic* offmedonMnemonics = nullptr;

namespace {

constexpr uint8_t CMD_IDENTIFY = 0;
constexpr uint8_t CMD_RESET = 9;
constexpr uint8_t CMD_WRITE = 10;
constexpr uint8_t CMD_READ = 12;
constexpr uint8_t SELECTOR_ID = 99;
constexpr uint8_t SELECTOR_RECOVERY = 73;
constexpr uint32_t RECOVERY_WAIT_USEC = 100000;
constexpr uint32_t PDB_RESET_WAIT_USEC = 10000000;
constexpr const char* CONVERTER_ID = "TARN TO LON CONV";
constexpr size_t LABEL_PREFIX = 15;  // "LON Info Item: "

// What a second power-on build reuses: allocations and resources survive the module's stop.
struct Kept {
  OsSemId liop = nullptr;
  OsSemId lpdb = nullptr;
  LonNode* nodes = nullptr;
  LonVar* variables[lontab::NODE_COUNT] = {};
  // Indexed by node and row, so a node may have at most 64 rows. Keeping the arrays outside the
  // records lets buildNode relink them after it has rewritten the record.
  LonGroupMember* members[lontab::NODE_COUNT][64] = {};  // by node and row
  LonMnemonic* lists[5] = {};
  LonMnemonic* cdsList = nullptr;
  LonMnemonic* ssvList = nullptr;
  LonMnemonic* msvList = nullptr;
};
Kept kept;

// Skips the 15 characters shared by the labels, so "LON Info Item: on/off mnemonics" becomes
// "on/off mnemonics" for the count messages. The label must be at least that long.
const char* labelTail(const char* label) { return label + LABEL_PREFIX; }

// Callers use the block without a null test, so they depend on errorRaise leaving for the caller's
// frame when memory runs out.
void* allocate(size_t bytes, const char* label) {
  void* block = tqMalloc(bytes, label);
  if (block == nullptr) errorRaise(ERR_SYSTEM, "Error allocating LON %s.", label + 16);
  return block;
}

void countCheck(int filled, int expected, const char* what) {
  if (filled != expected)
    errorRaise(ERR_SYSTEM, "Initialized %d of %d LON %s.", filled, expected, what);
}

// Fills a list from its constant entries (allocating it once) and returns the entries written,
// the end entry included.
template <size_t N>
int fillList(LonMnemonic** list, const lontab::Name (&names)[N], const char* label) {
  // A block that already exists is refilled in place, so its address stays the same for the
  // records that hold it.
  if (*list == nullptr) *list = static_cast<LonMnemonic*>(allocate(N * sizeof(LonMnemonic), label));
  int written = 0;
  for (size_t i = 0; i < N; ++i) {
    (*list)[i] = {names[i].name, names[i].value};
    ++written;
    // The break comes after the end entry is copied and counted: four names and their null entry
    // give 5, the form of the expected counts passed to countCheck.
    if (names[i].name == nullptr) break;
  }
  return written;
}

// Must run before buildNode, because listOf copies the current list pointers into the variable
// records.
void buildSharedLists() {
  static const char* const labels[5] = {
      "LON Info Item: control mode mnemonics", "LON Info Item: IG state mnemonics",
      "LON Info Item: on/off mnemonics", "LON Info Item: off/on mnemonics",
      "LON Info Item: off/med/on mnemonics"};
  countCheck(fillList(&kept.lists[0], lontab::CONTROL_NAMES, labels[0]), 5, labelTail(labels[0]));
  countCheck(fillList(&kept.lists[1], lontab::IGSTATE_NAMES, labels[1]), 7, labelTail(labels[1]));
  countCheck(fillList(&kept.lists[2], lontab::ONOFF_NAMES, labels[2]), 6, labelTail(labels[2]));
  countCheck(fillList(&kept.lists[3], lontab::OFFXON_NAMES, labels[3]), 6, labelTail(labels[3]));
  countCheck(fillList(&kept.lists[4], lontab::OFFMEDON_NAMES, labels[4]), 4,
             labelTail(labels[4]));
  controlMnemonics = kept.lists[0];
  igstateMnemonics = kept.lists[1];
  onoffMnemonics = kept.lists[2];
  offxonMnemonics = kept.lists[3];
  offmedonMnemonics = kept.lists[4];
}

// The pdb's own lists: allocated at the first build, refilled in place later.
void buildPdbLists(uint8_t first) {
  if (first || kept.cdsList == nullptr) {
    countCheck(fillList(&kept.cdsList, lontab::CDSSTATE_NAMES,
                        "LON Info Item: PDB CDS state mnemonics"), 7, "PDB CDS state mnemonics");
    countCheck(fillList(&kept.ssvList, lontab::SSVSTATE_NAMES,
                        "LON Info Item: PDB SSV state mnemonics"), 3, "PDB SSV state mnemonics");
    countCheck(fillList(&kept.msvList, lontab::MSVALVE_NAMES,
                        "LON Info Item: PDB MS valve mnemonics"), 3, "PDB MS valve mnemonics");
  } else {
    // Restores the name that the LFV cut below sets to null: a rebuild that goes from LFV 2 to LFV
    // 1 gets the full list back. The other two lists are not altered after their first fill.
    fillList(&kept.cdsList, lontab::CDSSTATE_NAMES, "");
  }
  // With LFV 2 or 3 the list ends after stby.
  if (lonState.LFV >= 2) kept.cdsList[4].name = nullptr;
}

// Turns the symbolic list of a row into a pointer at build time, so a changed LFV takes effect
// through a rebuild. TpcState yields the off/med/on list for LFV 1 and 2 and the off/on list for
// LFV 3.
LonMnemonic* listOf(lontab::List list) {
  switch (list) {
    case lontab::List::None: return nullptr;
    case lontab::List::Control: return controlMnemonics;
    case lontab::List::IgState: return igstateMnemonics;
    case lontab::List::OnOff: return onoffMnemonics;
    case lontab::List::OffXOn: return offxonMnemonics;
    case lontab::List::OffMedOn: return offmedonMnemonics;
    case lontab::List::TpcState: return lonState.LFV > 2 ? offxonMnemonics : offmedonMnemonics;
    case lontab::List::CdsState: return kept.cdsList;
    case lontab::List::SsvState: return kept.ssvList;
    case lontab::List::MsValve: return kept.msvList;
  }
  return nullptr;
}

// Stores the high byte first whatever the processor's own order: 300 becomes 1, 44.
void putU16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v >> 8);
  at[1] = static_cast<uint8_t>(v);
}

// Runs on rebuilds as well as on the first build, after the possible clearing of the value. A row
// with a default therefore gets it again each time, while a row with Default::None keeps what
// buildNode left there.
void writeDefault(LonVar* v, const lontab::Row& row) {
  switch (row.def) {
    case lontab::Default::None: break;
    case lontab::Default::IdPlaceholder: {
      static const char* const fields[6] = {"hwcod", "swcod", "manuf", "hw_sn", "oempn", "tag  "};
      // Six fields of ten bytes fill the 60 value bytes exactly. A two-character default text
      // gives "<", 2, a blank, 5 and ">", which is ten; a longer one is cut at the tenth
      // character. "tag  " carries two blanks to keep the width at five.
      for (int f = 0; f < 6; ++f) {
        const std::string text = std::string("<") + row.defaultText + " " + fields[f] + ">";
        std::memcpy(v->value + f * 10, text.data(), 10);
      }
      break;
    }
    // Pads with blanks up to storedSize and writes no terminating null; a text longer than
    // storedSize is cut. storedSize may not exceed LON_VALUE_BYTES.
    case lontab::Default::Text: {
      const size_t n = std::strlen(row.defaultText);
      for (uint16_t i = 0; i < v->storedSize; ++i)
        v->value[i] = i < n ? static_cast<uint8_t>(row.defaultText[i]) : ' ';
      break;
    }
    // The year takes two bytes, high byte first, and the five parts after it take one byte each,
    // seven bytes in all.
    case lontab::Default::DateTime:
      putU16(v->value, 1996);
      v->value[2] = 10;
      v->value[3] = 4;
      v->value[4] = 13;
      v->value[5] = 27;
      v->value[6] = 45;
      break;
    case lontab::Default::CdsState: v->value[0] = 3; break;
  }
}

// Writes one node's records from its rows (the common builder of every node).
void buildNode(uint8_t first, uint16_t index) {
  const lontab::Node& def = lontab::NODES[index];
  LonNode* node = &lonNodes[index];
  node->name = def.name;
  node->description = def.description;
  node->variableCount = def.count;
  if (first || kept.variables[index] == nullptr) {
    if (kept.variables[index] == nullptr)
      kept.variables[index] =
          static_cast<LonVar*>(allocate(def.count * sizeof(LonVar), def.label));
    // Zeroed records have a null name and node, so the comparison further down sees every row of a
    // first build as changed. On a rebuild the old records must survive to this point, since they
    // are what the new rows are compared with.
    std::memset(static_cast<void*>(kept.variables[index]), 0, def.count * sizeof(LonVar));
  }
  node->variables = kept.variables[index];
  // Has to come before the row loop: listOf hands out the pdb lists by pointer, and on the first
  // build they would still be null.
  if (std::strcmp(def.name, "pdb") == 0) buildPdbLists(first);
  const bool lfv23 = lonState.LFV >= 2;
  int filled = 0;
  for (uint16_t i = 0; i < def.count; ++i) {
    // LFV 2 and 3 share one set of definitions. A row may be replaced as a whole by its variant;
    // the selector and the maximum then have their own columns for these levels.
    const lontab::Row& row = lfv23 && def.rows[i].variant23 ? *def.rows[i].variant23 : def.rows[i];
    LonVar* v = &node->variables[i];
    // The old definition is saved before the assignments below overwrite it; it decides whether
    // value and age survive.
    const LonNode* wasNode = v->node;
    const char* wasName = v->name;
    const uint16_t wasDirection = v->direction, wasFormat = v->format, wasSize = v->storedSize;
    // A reference into kept, so an array allocated below is remembered for the next build. The
    // array keeps its first size, so the member count at a row position must not grow between
    // builds.
    LonGroupMember*& members = kept.members[index][i];
    v->node = node;
    v->name = row.name;
    v->direction = row.direction;
    v->format = row.format;
    v->storedSize = row.storedSize;
    v->wireSize = row.wireSize;
    v->selector = lfv23 ? row.selector23 : row.selector1;
    v->printFormat = row.printFormat;
    v->postTransferDelay = 0;
    v->kind = row.members != nullptr ? LON_GROUP : LON_INDIVIDUAL;
    v->minimum = row.minimum;
    v->maximum = lfv23 ? row.maximum23 : row.maximum;
    v->mnemonics = listOf(row.list);
    v->aliasNode = row.aliasNode;
    v->aliasVariable = row.aliasVariable;
    // The links to other records are cleared here and set again by resolveGroupsAndAliases once
    // all nodes exist. Until then neither an alias nor a group can be followed.
    v->aliasSource = nullptr;
    v->aliasOffset = row.aliasOffset;
    v->aliasShift = row.aliasShift;
    v->aliasMask = row.aliasMask;
    v->groupParent = nullptr;
    v->memberCount = 0;
    // Drops a group write still waiting from before the rebuild, in step with lonGroupSendsQueued
    // being cleared by initLONConverterVars.
    v->sendPending = 0;
    v->members = nullptr;
    if (row.members != nullptr) {
      if (members == nullptr)
        members = static_cast<LonGroupMember*>(allocate(row.memberCount * sizeof(LonGroupMember),
                                                        "LON Info Item: group var info"));
      int written = 0;
      for (uint16_t m = 0; m < row.memberCount; ++m) {
        members[m] = {row.members[m].node, row.members[m].variable, nullptr};
        ++written;
      }
      v->members = members;
      v->memberCount = row.memberCount;
      const std::string what = std::string(def.name) == "sb" ? "SB " : std::string(def.name) + " ";
      countCheck(written, row.memberCount, (what + row.name + " group var info").c_str());
    }
    // Only node, name, direction, format and stored size count as the definition. A new selector,
    // range, list or alias rule leaves the value and its age in place. The null test on the old
    // name protects the strcmp after it.
    const bool changed = wasNode != node || wasName == nullptr ||
                         std::strcmp(wasName, row.name) != 0 || wasDirection != row.direction ||
                         wasFormat != row.format || wasSize != row.storedSize;
    if (first || changed) {
      std::memset(v->value, 0, sizeof v->value);
      // An all-zero time goes with the cleared value, so the age of the old content is not carried
      // over to the new definition.
      v->lastTransfer = TqTimerValue{};
    }
    writeDefault(v, row);
    ++filled;
  }
  countCheck(filled, def.count, labelTail(def.label));
}

// Differs from the public lookups in that it does not return on an unknown name: it posts the text
// and unwinds. Call it only beneath a frame that catches the jump; the result then needs no null
// test.
LonVar* resolve(const char* nodeName, const char* varName, uint16_t direction) {
  const int16_t n = LONNodeIndex(nodeName);
  if (n < 0) {
    postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized LON node '%s'.", nodeName);
    LongJump(ERR_DATA_OUT_OF_RANGE);
  }
  const int16_t i = LONVarIndex(n, varName, direction);
  if (i < 0) {
    postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized LON %s variable '%s' for node '%s'.",
              direction == LON_INPUT ? "input" : "output", varName, nodeName);
    LongJump(ERR_DATA_OUT_OF_RANGE);
  }
  return &lonNodes[n].variables[i];
}

// Needs the records and defaults of all nodes in place, because a member or alias source may
// belong to a node built later and member values are copied here. An unknown name unwinds from the
// middle and leaves the remaining links unset.
void resolveGroupsAndAliases() {
  for (uint16_t n = 0; n < lonState.lonNodeCount; ++n) {
    LonNode& node = lonNodes[n];
    for (uint16_t i = 0; i < node.variableCount; ++i) {
      LonVar* v = &node.variables[i];
      if (v->kind == LON_GROUP) {
        uint16_t stored = 0, wire = 0;
        for (uint16_t m = 0; m < v->memberCount; ++m) {
          LonGroupMember& entry = v->members[m];
          // Members are looked up in the group's own direction, so an input group consists of
          // inputs and an output group of outputs.
          LonVar* member = resolve(entry.node, entry.variable, v->direction);
          entry.var = member;
          // Groups may not contain groups. The sizes of an inner group might not be summed yet
          // when the outer one is packed, as that would depend on table order.
          if (member->kind != LON_INDIVIDUAL)
            errorRaise(ERR_SYSTEM, "LON group var '%s' dependent on non-indiv var '%s:%s'.",
                       v->name, entry.node, entry.variable);
          // There is one parent per variable: if two groups list the same member, the group
          // resolved last is recorded.
          member->groupParent = v;
          // Packs the members without gaps in list order. Stored sizes 2, 1 and 4 land at offsets
          // 0, 2 and 3 and give a group size of 7, which replaces the size from the row. The sum
          // must stay within LON_VALUE_BYTES.
          std::memcpy(v->value + stored, member->value, member->storedSize);
          stored = static_cast<uint16_t>(stored + member->storedSize);
          wire = static_cast<uint16_t>(wire + member->wireSize);
        }
        v->storedSize = stored;
        v->wireSize = wire;
      } else if (v->aliasNode != nullptr) {
        // Links to the direct source alone. That source may itself be an alias, so users who need
        // the origin have to follow the chain.
        v->aliasSource = resolve(v->aliasNode, v->aliasVariable, v->direction);
      }
    }
  }
}

// Folds both sides, so neither name needs to be lower case. The loop stops at the shorter name's
// end, and the final comparison then rejects a mere prefix: "diag" against "diagx" compares 0 with
// 'x'.
bool sameLower(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// The revision text at `from` (7 characters) of the converter's identification.
std::string revisionText(const uint8_t* id, int from) {
  // The eighth byte stays zero and ends the text, since the seven bytes copied bring no terminator
  // of their own.
  char text[8] = {};
  std::memcpy(text, id + from, 7);
  return text;
}

// The bus part shared by read, write and reset: the bus lock, the on-line check, the request,
// and (still holding the bus) the recovery after a failure.
template <typename Request, typename Recovery>
int32_t converterRequest(const char* who, Request&& request, Recovery&& recovery) {
  // Without the lock nothing is sent and no recovery runs, as the bus belongs to someone else.
  if (LockCommandBus(0) != 0) return -1;
  int32_t status = 0;
  // Catches a jump out of the request, so that the unlock below is reached on every path once the
  // lock is held.
  const int32_t caught = CatchLongJump([&] {
    // The first request after a build or a failure has to identify the converter before it is
    // sent. A failed identification ends the call with its status.
    if (!lonState.lonConverterOnline) {
      status = checkConverterIO();
      if (status != 0) return;
      traceMsg("%s: TARN->LON converter on-line.", who);
      lonState.lonConverterOnline = 1;
    }
    status = request();
  });
  // A jump out of the request leaves status at 0, so the caught code must be taken over or the
  // failure would be reported as success.
  if (status == 0 && caught != 0) status = caught;
  // The recovery is caught separately and its own outcome is dropped: the caller gets the first
  // failure, and the bus is still released.
  if (status != 0) CatchLongJump([&] { recovery(); });
  UnlockCommandBus();
  return status;
}

// The trace appears on the change of state, not on each further failure. Clearing the flag sends
// the next request through checkConverterIO again.
void markOffline(const char* who) {
  if (lonState.lonConverterOnline) {
    traceMsg("%s: TARN->LON converter off-line.", who);
    lonState.lonConverterOnline = 0;
  }
}

bool tracedProcess() {
  if (InForeground()) return true;
  const std::string name = MyProcessName();
  return name == "OLVL" || name == "SNSM" || name == "CDSC";
}

}  // namespace

uint8_t lonByteOrZero(const uint8_t* bytes, uint16_t length, uint16_t index) {
  return bytes != nullptr && index < length ? bytes[index] : 0;
}

// Accepts the -1 of a failed lookup, so LONNodeIndex and LONVarIndex can be nested in its
// arguments without tests; an unknown name ends as null.
LonVar* lonVarAt(int16_t node, int16_t index) {
  if (lonNodes == nullptr || node < 0 || node >= lonState.lonNodeCount || index < 0 ||
      index >= lonNodes[node].variableCount)
    return nullptr;
  return &lonNodes[node].variables[index];
}

// The order matters: revision level first, since it selects rows and lists, then lists, nodes,
// remembered pointers and links. On a machine that is not a Heron no table is built, and the
// lookups keep answering -1.
void initLONConverterVars(uint8_t first) {
  lonState.lonGroupSendsQueued = 0;
  if (!BusMsIsHeron()) {
    if (first) {
      lonState.lonIoResource = nullptr;
      lonState.lonPdbResource = nullptr;
      lonState.lonConverterAddress = 0;
      lonState.LHV = 0;
      lonState.LFV = 0;
      controlMnemonics = igstateMnemonics = onoffMnemonics = offxonMnemonics =
          offmedonMnemonics = nullptr;
      lonState.lonNodeCount = 0;
      lonNodes = nullptr;
      lonState.pdbDateTimeSetAt = lonState.igOffSince = lonState.cdsCommandedAt = TqTimerValue{};
      lonState.pdbResetWait = TqTimerValue{};
      lonState.igLastState = 0;
      lonState.cdsCommandedValves = 0;
      lonState.lonIgNode = lonState.lonTpcNode = lonState.lonPdbNode = 0;
    }
    return;
  }
  if (first) {
    // Registered once and then reused by later power-on builds. A failed registration is posted
    // and the build goes on with a null resource.
    if (kept.liop == nullptr) kept.liop = RegisterResource("LIOP", 1, 1);
    if (kept.liop == nullptr) postError(ERR_SYSTEM, "Error registering LON IOPack resource.");
    if (kept.lpdb == nullptr) kept.lpdb = RegisterResource("LPDB", 1, 1);
    if (kept.lpdb == nullptr) postError(ERR_SYSTEM, "Error registering LON PDB resource.");
    lonState.lonIoResource = kept.liop;
    lonState.lonPdbResource = kept.lpdb;
    // The remembered pdb variables belong to the tables about to be rebuilt.
    lonState.pdbSsvStateIn = lonState.pdbSsvStateOut = lonState.pdbCdsvStateIn = nullptr;
    lonState.pdbCdsStateOut = lonState.pdbDiagOut = nullptr;
    lonState.lonConverterAddress = AdrOfBusID("TARN TO LON CONV0000000000000000");
    if (lonState.lonConverterAddress == 0) traceMsg("   No TARN->LON converter found.");
    // With both flags cleared, the identification read below first checks the converter and may
    // use its single attempt.
    lonState.lonConverterOnline = 0;
    lonState.lonIdentifyTried = 0;
    static const char* const texts[4] = {
        "Timeout writing to LON Neuron.", "Timeout reading from LON Neuron.",
        "Timeout waiting for LON Neuron to process command.", "LON Neuron receive count is off."};
    // Maps the converter's error codes 7 to 10 to texts 0 to 3 in order, so code 8 gets the text
    // about reading.
    if (lonState.lonConverterAddress != 0)
      for (uint8_t code = 7; code <= 10; ++code)
        RegisterCommandBusErrorString(lonState.lonConverterAddress, code, texts[code - 7]);
    // Must be zero before the read that follows, because getLONValue first waits out any pending
    // reset time.
    lonState.pdbResetWait = TqTimerValue{};
    uint8_t id[LON_VALUE_BYTES] = {};
    // The status is ignored on purpose of the fallback: if the buffer stays zero, as without a
    // converter, neither revision text matches and the levels become LHV 2 and LFV 3.
    getLONValue(SELECTOR_ID, nullptr, 0, LON_VALUE_BYTES, id);
    const std::string hw = revisionText(id, 3);
    lonState.LHV = hw == "1.00.00" ? 1 : 2;
    traceMsg("   iLONCV: Node 'sb' hw_rev = '%s'.  Assuming LHV=%d.", hw.c_str(), lonState.LHV);
    const std::string sw = revisionText(id, 13);
    // Bytes 13 to 19 hold the text: "1.00.00" gives 1, "1.01.00" gives 2, and anything else, an
    // unreadable answer included, gives 3.
    lonState.LFV = sw == "1.00.00" ? 1 : sw == "1.01.00" ? 2 : 3;
    traceMsg("   iLONCV: Node 'sb' sw_rev = '%s'.  Assuming LFV=%d.", sw.c_str(), lonState.LFV);
    buildSharedLists();
  } else {
    // A rebuild takes the level from the option instead of asking the converter, so the result is
    // 1 or 2. LHV keeps its power-on value.
    lonState.LFV = BusCompareOptionValue("lrev", "lr1") == 0 ? 1 : 2;
  }
  lonState.lonNodeCount = LON_NODE_COUNT;
  if (first || kept.nodes == nullptr) {
    if (kept.nodes == nullptr)
      kept.nodes = static_cast<LonNode*>(
          allocate(LON_NODE_COUNT * sizeof(LonNode), "LON Info Item: node info"));
    std::memset(static_cast<void*>(kept.nodes), 0, LON_NODE_COUNT * sizeof(LonNode));
  }
  lonNodes = kept.nodes;
  // Covers a rebuild that finds no shared lists; without them the rows would be linked to null
  // lists.
  if (controlMnemonics == nullptr) buildSharedLists();
  int built = 0;
  // The block holds LON_NODE_COUNT records while this loop runs over lontab::NODE_COUNT, so the
  // two constants have to be equal.
  for (uint16_t n = 0; n < lontab::NODE_COUNT; ++n) {
    buildNode(first, n);
    ++built;
  }
  countCheck(built, LON_NODE_COUNT, "node info");
  // setLONValue recognizes pdb commands through these pointers. A name that is not in the table
  // leaves its pointer null, which setLONValue tests for.
  const int16_t pdb = LONNodeIndex("pdb");
  lonState.pdbSsvStateIn = lonVarAt(pdb, LONVarIndex(pdb, "ssvstate", LON_INPUT));
  lonState.pdbSsvStateOut = lonVarAt(pdb, LONVarIndex(pdb, "ssvstate", LON_OUTPUT));
  lonState.pdbCdsvStateIn = lonVarAt(pdb, LONVarIndex(pdb, "cdsvstate", LON_INPUT));
  lonState.pdbCdsStateOut = lonVarAt(pdb, LONVarIndex(pdb, "cdsstate", LON_OUTPUT));
  lonState.pdbDiagOut = lonVarAt(pdb, LONVarIndex(pdb, "diag", LON_OUTPUT));
  // Time stamps and the commanded valves start at power-on; a rebuild leaves them running.
  if (first) {
    readTqTimer(&lonState.pdbDateTimeSetAt);
    readTqTimer(&lonState.igOffSince);
    lonState.igLastState = 0;
    lonState.cdsCommandedValves = 0;
    readTqTimer(&lonState.cdsCommandedAt);
  }
  resolveGroupsAndAliases();
  for (uint16_t n = 0; n < lonState.lonNodeCount; ++n) {
    LonNode& node = lonNodes[n];
    // -1 stands for a node without such a variable. The search ignores direction, and the last
    // match counts.
    node.statIndex = -1;
    node.statFakeIndex = -1;
    for (uint16_t i = 0; i < node.variableCount; ++i) {
      if (std::strcmp(node.variables[i].name, "_stat") == 0) node.statIndex = static_cast<int16_t>(i);
      if (std::strcmp(node.variables[i].name, "_statfake") == 0)
        node.statFakeIndex = static_cast<int16_t>(i);
    }
  }
  lonState.lonIgNode = LONNodeIndex("ig");
  lonState.lonTpcNode = LONNodeIndex("tpc");
  lonState.lonPdbNode = LONNodeIndex("pdb");
}

int initLONConverter(uint8_t) { return 0; }

int setupLONConverter(uint8_t powerOn) {
  if (!powerOn || !BusMsIsHeron()) return 0;
  traceMsg("   sLONCV: Resetting LON PDB node . . .");
  // The write has to precede setting pdbResetWait: setLONValue begins with lonWaitForPdb and would
  // otherwise sit out the wait before sending the reset.
  LONSetVarDesc("pdb", "diag", "99,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", 1);
  // Tests the outcome of the write above, since a failed transfer clears the flag. The deadline is
  // absolute, 10,000,000 µs or 10 s from now, and the next transfer waits for it.
  if (lonState.lonConverterOnline) {
    readTqTimer(&lonState.pdbResetWait);
    timeAdd(&lonState.pdbResetWait, PDB_RESET_WAIT_USEC);
  } else {
    traceMsg("   sLONCV: Voiding LON PDB reset wait, not online.");
  }
  return 0;
}

int testLONConverter() { return 0; }
uint16_t LONHardwareRev() { return lonState.LHV; }
uint16_t LONFirmwareRev() { return lonState.LFV; }
// An address alone is not enough: the answer is 0 until a request has passed the on-line check,
// and again after a failed one.
uint8_t LONConverterPresent() {
  return lonState.lonConverterAddress != 0 && lonState.lonConverterOnline ? 1 : 0;
}

int16_t LONNodeIndex(const char* name) {
  if (lonNodes == nullptr || name == nullptr) return -1;
  // The search receives just the array and its stride, so name has to remain the first field of
  // LonNode.
  return mnemonicIndex(name, lonNodes, sizeof(LonNode), static_cast<int16_t>(lonState.lonNodeCount));
}

// Direction is part of the key, because a node may have an input and an output of the same name. A
// node of -1 is accepted and gives -1.
int16_t LONVarIndex(int16_t node, const char* name, uint16_t direction) {
  if (lonNodes == nullptr || name == nullptr || node < 0 || node >= lonState.lonNodeCount)
    return -1;
  const LonNode& n = lonNodes[node];
  for (uint16_t i = 0; i < n.variableCount; ++i)
    if (n.variables[i].direction == direction && sameLower(n.variables[i].name, name))
      return static_cast<int16_t>(i);
  return -1;
}

// Finds the record with the same name and format in the opposite direction within the same node.
// Two records of one name but different formats are not mates.
LonVar* LONVarMate(LonVar* v) {
  if (v == nullptr) return nullptr;
  LonNode* node = v->node;
  for (uint16_t i = 0; i < node->variableCount; ++i) {
    LonVar* m = &node->variables[i];
    if (m->direction != v->direction && m->format == v->format &&
        std::strcmp(m->name, v->name) == 0)
      return m;
  }
  return nullptr;
}

uint8_t LONSourceIncludes(const char* srcNode, const char* srcVar, const char* node,
                          const char* var, uint16_t direction) {
  // Both names are looked up in the same direction. If X is an alias of Y and Y a member of group
  // G, asking for G and X moves from X to Y and finds G as parent: 1. An ordinary variable does
  // not include itself. Alias rows must not form a ring, or the walk would not end.
  LonVar* a = lonVarAt(LONNodeIndex(srcNode), LONVarIndex(LONNodeIndex(srcNode), srcVar, direction));
  LonVar* b = lonVarAt(LONNodeIndex(node), LONVarIndex(LONNodeIndex(node), var, direction));
  if (a == nullptr || b == nullptr) return 0;
  // Follows the alias chain; each step is a group (no), a member of A, or an alias of A.
  for (LonVar* x = b; x != nullptr; x = x->aliasSource) {
    if (x->kind == LON_GROUP) return 0;
    if (x->groupParent == a) return 1;
    if (x->aliasSource == nullptr) return 0;
    if (x->aliasSource == a) return 1;
  }
  return 0;
}

void lonWaitForPdb() {
  if (lonState.pdbResetWait.word[0] == 0 && lonState.pdbResetWait.word[1] == 0 &&
      lonState.pdbResetWait.word[2] == 0)
    return;
  traceMsg("WFPDBA: Waiting for PDB to be available after reset . . .");
  const TqTimerValue until = lonState.pdbResetWait;
  waitUntil(&until);
  // Cleared after the wait, not before, so a second task arriving meanwhile waits for the same
  // deadline instead of talking to a board still in reset.
  lonState.pdbResetWait = TqTimerValue{};
}

int32_t checkConverterIO() {
  // Below control level 2 the converter counts as present without being asked, so converterRequest
  // marks it on-line.
  if (BusMsControlLevel() < 2) return 0;
  // One attempt per power-on build: the flag is set before the query, so after a failure later
  // requests end at once with -1 instead of waiting for another timeout.
  if (lonState.lonIdentifyTried) return -1;
  lonState.lonIdentifyTried = 1;
  uint8_t reply[TARN_ID_BYTES] = {};
  uint16_t got = 0;
  const int32_t status = IssueBusQueryQuiet(lonState.lonConverterAddress, CMD_IDENTIFY, nullptr, 0,
                                            nullptr, 0, nullptr, 0, nullptr, 0, reply,
                                            TARN_ID_BYTES, &got, 0);
  if (status != 0) {
    if (InForeground()) postError(ERR_SYSTEM, "TARN->LON Converter not on line.");
    return -1;
  }
  // Compares the 16 characters of the name and leaves the revision part out. -2 means that
  // something answered at the address but under another name.
  return std::memcmp(reply, CONVERTER_ID, 16) == 0 ? 0 : -2;
}

int32_t getLONValue(uint8_t selector, const uint8_t* param, uint16_t paramLength,
                    uint8_t replyLength, uint8_t* reply) {
  lonWaitForPdb();
  const uint16_t level = BusMsControlLevel();
  // Success with the reply untouched: callers must fill the buffer beforehand if they are going to
  // use it.
  if (level == 0 || lonState.lonConverterAddress == 0) return 0;
  uint16_t got = 0;
  int32_t status = converterRequest("getLONValue", [&]() -> int32_t {
    // A local variable has nothing to fetch, so it reads as zeros without a read command. The lock
    // and the on-line check have still taken place.
    if (selector == 0) {
      std::memset(reply, 0, replyLength);
      got = replyLength;
      return 0;
    }
    uint8_t sel = selector;
    // The length goes out as two bytes, high byte first. replyLength has 8 bits, so the first is
    // 0: 60 is sent as 0, 60.
    uint8_t length[2] = {0, replyLength};
    return IssueBusQuery(lonState.lonConverterAddress, CMD_READ, &sel, 1, length, 2,
                         const_cast<uint8_t*>(param), param != nullptr ? paramLength : 0, nullptr,
                         0, reply, replyLength, &got, 0);
  }, [] {
    // The converter may still hold part of the failed answer: a one-byte read takes it back to
    // a known state while the bus is still ours.
    delayUsec(RECOVERY_WAIT_USEC);
    uint8_t sel = SELECTOR_RECOVERY;
    uint8_t length[2] = {0, 1};
    uint8_t scratch[1];
    uint16_t scratchGot = 0;
    IssueBusQueryQuiet(lonState.lonConverterAddress, CMD_READ, &sel, 1, length, 2, nullptr, 0,
                       nullptr, 0, scratch, 1, &scratchGot, 0);
  });
  if (status != 0) {
    postError(ERR_SYSTEM, "Error %d getting LON value.", static_cast<int>(status));
    markOffline("getLONValue");
  }
  // At level 1 the request goes out but its answer is replaced by zeros, over the number of bytes
  // received.
  if (level < 2) std::memset(reply, 0, got);
  if (InForeground())
    traceMsg("getLONValue:  c=%d, v[%d]=0x%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", selector, got,
             lonByteOrZero(reply, got, 0), lonByteOrZero(reply, got, 1),
             lonByteOrZero(reply, got, 2), lonByteOrZero(reply, got, 3),
             lonByteOrZero(reply, got, 4), lonByteOrZero(reply, got, 5),
             lonByteOrZero(reply, got, 6), lonByteOrZero(reply, got, 7));
  return status;
}

int32_t setLONValue(uint8_t selector, uint8_t length, const uint8_t* data) {
  lonWaitForPdb();
  const uint8_t first = lonByteOrZero(data, length, 0);
  // Noted before the level and address checks, so the commanded valves are also tracked without a
  // converter and for a write that fails. A first byte of 0, 1 or 2 records 3, 24 or 4, and any
  // other records 0. For diag with first byte 27 the second byte is taken as it is.
  if (lonState.pdbCdsStateOut != nullptr && selector == lonState.pdbCdsStateOut->selector) {
    lonState.cdsCommandedValves = first == 0 ? 3 : first == 1 ? 24 : first == 2 ? 4 : 0;
    readTqTimer(&lonState.cdsCommandedAt);
  } else if (lonState.pdbDiagOut != nullptr && selector == lonState.pdbDiagOut->selector &&
             first == 27) {
    lonState.cdsCommandedValves = lonByteOrZero(data, length, 1);
    readTqTimer(&lonState.cdsCommandedAt);
  }
  if (BusMsControlLevel() == 0) return 0;
  if (tracedProcess() || selector == 113 || (selector == 102 && first == 99)) {
    uint8_t b[10];
    for (uint16_t i = 0; i < 10; ++i) b[i] = lonByteOrZero(data, length, i);
    traceMsg("setLONValue: {c=%d, v[%d]=0x%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x}",
             selector, length, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9]);
  }
  if (lonState.lonConverterAddress == 0) return 0;
  const int32_t status = converterRequest("setLONValue", [&]() -> int32_t {
    // Local variables succeed without a write command, though only after the lock and the on-line
    // check.
    if (selector == 0) return 0;
    uint8_t sel = selector;
    return IssueBusCommand(lonState.lonConverterAddress, CMD_WRITE, &sel, 1,
                           const_cast<uint8_t*>(data), length, nullptr, 0, 0);
  }, [] {});
  // Posts no error text, unlike getLONValue, so the returned status is the caller's sole report of
  // the failure.
  if (status != 0) markOffline("setLONValue");
  return status;
}

int32_t resetLONConverter() {
  if (lonState.lonConverterAddress == 0 || BusMsControlLevel() == 0) return 0;
  const int32_t status = converterRequest("resetLONConverter", [&]() -> int32_t {
    return IssueBusCommand(lonState.lonConverterAddress, CMD_RESET, nullptr, 0, nullptr, 0,
                           nullptr, 0, 0);
  }, [] {});
  if (status != 0) markOffline("resetLONConverter");
  return status;
}

void lonConverterForget() {
  if (kept.liop != nullptr) UnRegisterResource(kept.liop);
  if (kept.lpdb != nullptr) UnRegisterResource(kept.lpdb);
  for (auto& node : kept.members)
    for (LonGroupMember* m : node)
      if (m != nullptr) tqFree(m);
  for (LonVar* v : kept.variables)
    if (v != nullptr) tqFree(v);
  if (kept.nodes != nullptr) tqFree(kept.nodes);
  for (LonMnemonic* l : kept.lists)
    if (l != nullptr) tqFree(l);
  for (LonMnemonic* l : {kept.cdsList, kept.ssvList, kept.msvList})
    if (l != nullptr) tqFree(l);
  // Resetting kept prevents a second release and makes the next power-on build allocate and
  // register anew. Record and list pointers held elsewhere are invalid from here on.
  kept = Kept{};
  lonState = LonModuleState{};
  lonNodes = nullptr;
  controlMnemonics = igstateMnemonics = onoffMnemonics = offxonMnemonics = offmedonMnemonics =
      nullptr;
}
