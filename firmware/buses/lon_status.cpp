// LON node status and services: identification, status words, the status refresh and its traces,
// simulated status bits, bit and device tests, valve positions, events, modes and the pdb
// diagnostic exchange.
#include "firmware/buses/lon_status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/buses/bus_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"
#include "platform/kernel/io.h"

namespace {

// Five seconds in microseconds. LONIonGaugeOff compares with a strict greater-than, so a gauge
// that has read off for exactly this long does not count yet.
constexpr uint32_t ION_GAUGE_OFF_USEC = 5000000;
constexpr uint32_t DIAG_ANSWER_USEC = 500000;
// Equals the 16-byte stored size of both diag rows of the pdb table. The copies in
// LONPDBDiagWriteRead take this length without another check, so the two must change together.
constexpr int DIAG_BYTES = 16;

// The words last traced for a node, with the warnings already masked. A reading of all zeros
// leaves the entry as it is, so a fault that goes away and comes back with the same words is not
// traced a second time.
LonTracedWords traced[LON_NODE_COUNT];

// Values are kept high byte first: the bytes 0x12, 0x34 read as 0x1234.
uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t getU32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to a signed int, and 0x80 shifted by
  // 24 would not fit in one.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
// Merges into the stored word instead of replacing it, so that bits from several LONFakeStatusAdd
// calls add up.
void orU16(uint8_t* p, uint16_t v) {
  const uint16_t w = static_cast<uint16_t>(getU16(p) | v);
  p[0] = static_cast<uint8_t>(w >> 8);
  p[1] = static_cast<uint8_t>(w);
}
void orU32(uint8_t* p, uint32_t v) {
  const uint32_t w = getU32(p) | v;
  // The shift runs 24, 16, 8, 0, which puts the high byte first as getU32 expects.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
}

// The null test has to come first, as callers index lonNodes right after this. traceLONFaults also
// indexes traced on the strength of this test, so lonNodeCount must stay within LON_NODE_COUNT.
bool nodeValid(int16_t node) { return lonNodes != nullptr && node >= 0 && node < lonState.lonNodeCount; }

// The words of a status value in the layout of its format.
LonTracedWords wordsOf(uint16_t format, const uint8_t* v) {
  // Pdb layout: status in bytes 0-1, warnings in 2-3 and a 32-bit shutdown word in 4-7.
  if (format == LON_PDB_STATUS) return {getU16(v), getU16(v + 2), getU32(v + 4)};
  // Node layout: byte 0 is the on/off state and there is no status word, so status comes back as
  // 0. Warnings are in bytes 2-3 and shutdowns are 16 bits in 4-5.
  return {0, getU16(v + 2), getU16(v + 4)};
}

// The node's _stat and _statfake records, posting the texts of a missing one.
bool statPair(int16_t node, LonVar** stat, LonVar** fake, const char* fakeText) {
  // The index is used unchecked, so callers run nodeValid first.
  LonNode& n = lonNodes[node];
  if (n.statIndex < 0) {
    postError(ERR_SYSTEM, "Status read ('_stat') not defined for LON node '%s'.", n.name);
    return false;
  }
  if (n.statFakeIndex < 0) {
    // fakeText serves as the format string and must hold exactly one %s, for the node name.
    postError(ERR_SYSTEM, fakeText, n.name);
    return false;
  }
  *stat = &n.variables[n.statIndex];
  *fake = &n.variables[n.statFakeIndex];
  return true;
}

// The state byte of the kept status of a node; 0 on every error and for the pdb format.
uint8_t keptState(int16_t node) {
  if (!nodeValid(node)) {
    postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized LON node index %d.", node);
    return 0;
  }
  LonVar* stat = nullptr;
  LonVar* fake = nullptr;
  if (!statPair(node, &stat, &fake, "Status read ('_statfake') not defined for LON node '%s'."))
    return 0;
  if (stat->format != LON_NODE_STATUS && stat->format != LON_PDB_STATUS) {
    postError(ERR_SYSTEM, "State read requested for unsupported type (%d).", stat->format);
    return 0;
  }
  // Nothing is transferred here; the byte is as old as the last refresh of _stat. As 0 also means
  // off, an error makes LONTurboPumpsOff answer 1 and LONIonGaugeDegas answer 0.
  return stat->format == LON_NODE_STATUS ? stat->value[0] : 0;
}

}  // namespace

void lonTracedWordsClear() {
  for (LonTracedWords& t : traced) t = {};
}

LonTracedWords lonTracedWords(int16_t node) {
  // Tested against the array size and not lonNodeCount, so it can be called before the nodes
  // exist. An index out of range gives all zeros.
  return node >= 0 && node < LON_NODE_COUNT ? traced[node] : LonTracedWords{};
}

// Output pointers may be null; the others need room for 11 bytes. When the lookup or the transfer
// fails the buffers are left untouched.
int32_t LONGetID(const char* node, char* manufacturer, char* hwSerial, char* oemPart, char* tag,
                 char* hwCode, char* swCode) {
  LonVar* v = lonLookup(node, "_id", LON_INPUT);
  if (v == nullptr) return -1;
  const int32_t status = updateLONVarBitsAndAge(v, nullptr, 0, 1, nullptr);
  if (status != 0) return status;
  struct Field {
    char* out;
    int at;
  } fields[] = {{manufacturer, 20}, {hwSerial, 30}, {oemPart, 40}, {tag, 50}, {hwCode, 0},
                {swCode, 10}};
  // The 60-byte value holds six fields of 10 bytes. The two code fields come first, at 0 and 10,
  // although the parameters name them last.
  for (const Field& f : fields) {
    if (f.out == nullptr) continue;
    std::memcpy(f.out, v->value + f.at, 10);
    // A field may fill all 10 bytes, so the terminator is added here and not expected in the
    // value.
    f.out[10] = 0;
  }
  return 0;
}

int32_t LONGetStat(const char* node, char* state, uint16_t* status, uint16_t* warnings,
                   uint32_t* shutdowns) {
  // Outputs are cleared before anything can fail, so a caller that ignores the result sees an
  // empty state and zero words, not stale data.
  if (state != nullptr) state[0] = 0;
  if (status != nullptr) *status = 0;
  if (warnings != nullptr) *warnings = 0;
  if (shutdowns != nullptr) *shutdowns = 0;
  LonVar* v = lonLookup(node, "_stat", LON_INPUT);
  if (v == nullptr) return -1;
  const int32_t result = updateLONVarBitsAndAge(v, nullptr, 0, 1, nullptr);
  if (result != 0) return result;
  if (v->format != LON_NODE_STATUS && v->format != LON_PDB_STATUS) {
    postError(ERR_SYSTEM, "Status read ('_stat') LON node '%s' is the wrong type (%d).", node,
              v->format);
    // Tells a wrong format from a missing variable, which gives -1.
    return -3;
  }
  const LonTracedWords w = wordsOf(v->format, v->value);
  if (state != nullptr) {
    // The pdb format has no state byte, so that node is reported as on whenever it answers.
    const char* name = "on";
    if (v->format == LON_NODE_STATUS) {
      name = "<unknown>";
      // Ends at five entries or at a null name, whichever comes first. Without a list, or without
      // a match, the text stays <unknown>.
      for (int i = 0; onoffMnemonics != nullptr && i < 5 && onoffMnemonics[i].name != nullptr; ++i)
        if (onoffMnemonics[i].value == v->value[0]) {
          name = onoffMnemonics[i].name;
          break;
        }
    }
    // The copy has no length limit: the caller's buffer must hold the longest name in the list and
    // at least the 10 bytes of <unknown>.
    std::strcpy(state, name);
  }
  if (status != nullptr) *status = w.status;
  if (warnings != nullptr) *warnings = static_cast<uint16_t>(w.warnings);
  if (shutdowns != nullptr) *shutdowns = w.shutdowns;
  return 0;
}

int32_t LONGetNewStatus() {
  // No bus in use or no nodes built counts as success, with nothing read.
  if (lonState.LFV == 0 || lonNodes == nullptr) return 0;
  if (lonState.LFV == 1) {
    for (int16_t n = 0; n < lonState.lonNodeCount; ++n) {
      // The walk ends at pdb, which is neither read nor traced with LFV 1. Its _stat row also has
      // selector 0.
      if (std::strcmp(lonNodes[n].name, "pdb") == 0) break;
      char state[16];
      uint16_t status, warnings;
      uint32_t shutdowns;
      // The returned words are dropped. The call is made to refresh the kept _stat value, which
      // traceLONFaults reads next. The first failure ends the pass, leaving later nodes with their
      // old values.
      const int32_t result = LONGetStat(lonNodes[n].name, state, &status, &warnings, &shutdowns);
      if (result != 0) return result;
      traceLONFaults(n);
    }
    return 0;
  }
  // With the other LFV values one transfer of the sb group brings the status of four nodes, in
  // place of one transfer for each.
  LonVar* statary = lonLookup("sb", "_statary", LON_INPUT);
  if (statary == nullptr) return -1;
  const int32_t result = updateLONVarBitsAndAge(statary, nullptr, 0, 1, nullptr);
  if (result != 0) return result;
  BusNoteStatarySensorsRead();
  // The same four nodes as STATARY_MEMBERS. A name that is not among the built nodes is skipped.
  for (const char* name : {"cg", "ig", "tpc", "pdb"}) {
    const int16_t n = LONNodeIndex(name);
    if (n >= 0) traceLONFaults(n);
  }
  return 0;
}

// Combines the kept and simulated words of a node and writes a trace when they differ from those
// traced last. It makes no transfer, so the caller refreshes _stat first, as LONGetNewStatus does.
void traceLONFaults(int16_t node) {
  if (!nodeValid(node)) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal LON node index %d.", node);
    return;
  }
  LonVar* stat = nullptr;
  LonVar* fake = nullptr;
  if (!statPair(node, &stat, &fake, "Status fake ('_statfake') not defined for LON node '%s'."))
    return;
  const LonNode& n = lonNodes[node];
  if (stat->format != fake->format) {
    postError(ERR_SYSTEM, "Status read type (%d) and fake (%d) for '%s' are different.",
              stat->format, fake->format, n.name);
    return;
  }
  if (stat->format != LON_NODE_STATUS && stat->format != LON_PDB_STATUS) {
    postError(ERR_SYSTEM, "Status read ('_stat') is unsupported type (%d).", stat->format);
    return;
  }
  const LonTracedWords real = wordsOf(stat->format, stat->value);
  const LonTracedWords sim = wordsOf(fake->format, fake->value);
  const uint16_t status = static_cast<uint16_t>(real.status | sim.status);
  const uint16_t warnings = static_cast<uint16_t>(real.warnings | sim.warnings);
  const uint32_t shutdowns = real.shutdowns | sim.shutdowns;
  // For tpc just the low six warning bits decide whether to trace: 0x0041 counts as 0x0001, and
  // 0x0040 alone counts as no warning.
  const uint16_t mask = std::strcmp(n.name, "tpc") == 0 ? 0x003F : 0xFFFF;
  const uint16_t masked = static_cast<uint16_t>(warnings & mask);
  if (status == 0 && masked == 0 && shutdowns == 0) return;
  LonTracedWords& t = traced[node];
  if (t.status == status && t.warnings == masked && t.shutdowns == shutdowns) return;
  // The line shows the unmasked warnings while the table keeps the masked ones. A change in the
  // higher tpc bits alone therefore gives no new line.
  traceMsg("LON Fault: node='%s' stat=0x%04x warn=0x%04x shut=0x%08x", n.name, status, warnings,
           static_cast<unsigned>(shutdowns));
  t = {status, masked, shutdowns};
}

void LONFakeStatusClr() {
  for (uint16_t n = 0; lonNodes != nullptr && n < lonState.lonNodeCount; ++n) {
    LonNode& node = lonNodes[n];
    // A node without _statfake ends the whole loop, so the nodes after it keep their simulated
    // bits.
    if (node.statFakeIndex < 0) {
      postError(ERR_SYSTEM, "Attempt to clear non-existant LON '%s:_statfake' variable.",
                node.name);
      return;
    }
    LonVar& fake = node.variables[node.statFakeIndex];
    std::memset(fake.value, 0, fake.storedSize);
  }
}

void LONFakeStatusAdd(const char* node, uint16_t status, uint16_t warnings, uint32_t shutdowns) {
  const int16_t n = LONNodeIndex(node);
  if (n < 0) {
    postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized LON node '%s'.", node);
    return;
  }
  LonNode& nd = lonNodes[n];
  if (nd.statFakeIndex < 0) {
    postError(ERR_SYSTEM, "Attempt to add to non-existant LON '%s:_statfake' variable.", node);
    return;
  }
  LonVar& fake = nd.variables[nd.statFakeIndex];
  // This format has no status word, so the status argument has no effect, and shutdowns are cut to
  // 16 bits: 0x00010002 adds 0x0002. The state byte is not changed.
  if (fake.format == LON_NODE_STATUS) {
    orU16(fake.value + 2, warnings);
    orU16(fake.value + 4, static_cast<uint16_t>(shutdowns));
  } else if (fake.format == LON_PDB_STATUS) {
    orU16(fake.value, status);
    orU16(fake.value + 2, warnings);
    orU32(fake.value + 4, shutdowns);
  } else {
    postError(ERR_SYSTEM, "Fake status ('%s:_fakestat') is unsupported type (%d).", node,
              fake.format);
  }
}

uint8_t LONStatusBitsSet(int16_t node, uint32_t statusMask, uint32_t warningMask,
                         uint32_t shutdownMask) {
  if (!nodeValid(node)) {
    postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized LON node index %d.", node);
    return 1;
  }
  LonVar* stat = nullptr;
  LonVar* fake = nullptr;
  if (!statPair(node, &stat, &fake, "Status read ('_statfake') not defined for LON node '%s'."))
    return 1;
  if (stat->format != LON_NODE_STATUS && stat->format != LON_PDB_STATUS) {
    postError(ERR_SYSTEM, "Status read requested for unsupported type (%d).", stat->format);
    return 1;
  }
  // The fake words are read with the real variable's layout.
  const LonTracedWords real = wordsOf(stat->format, stat->value);
  const LonTracedWords sim = wordsOf(stat->format, fake->value);
  // A zero mask leaves its word out of the test. Status and warnings are 16 bits wide, so mask
  // bits above 15 can match in the shutdown word alone.
  return ((real.status | sim.status) & statusMask) != 0 ||
                 ((real.warnings | sim.warnings) & warningMask) != 0 ||
                 ((real.shutdowns | sim.shutdowns) & shutdownMask) != 0
             ? 1
             : 0;
}

// Keeps its own history between calls and so has to be polled. With state 4 on one call and 0 on
// the next, that second call starts the clock and returns 0; a call six seconds later, still at 0,
// returns 1.
uint8_t LONIonGaugeOff() {
  if (BusMsControlLevel() < 2) return 0;
  const uint8_t state = keptState(lonState.lonIgNode);
  uint8_t off = 0;
  if (state == 0) {
    // Stamped on the change to 0 alone. Stamping on every call would restart the five seconds each
    // time.
    if (lonState.igLastState != 0) readTqTimer(&lonState.igOffSince);
    off = timeSince(&lonState.igOffSince) > ION_GAUGE_OFF_USEC ? 1 : 0;
  }
  // Stored after the test above, which needs the state of the previous call.
  lonState.igLastState = state;
  return off;
}

uint8_t LONIonGaugeDegas() {
  if (BusMsControlLevel() < 2) return 0;
  // State 3 is the value IGSTATE_NAMES lists as degas.
  return keptState(lonState.lonIgNode) == 3 ? 1 : 0;
}

uint8_t LONTurboPumpsOff() {
  if (BusMsControlLevel() < 2) return 0;
  return keptState(lonState.lonTpcNode) == 0 ? 1 : 0;
}

uint8_t LONRoughPumpOff() {
  if (BusMsControlLevel() < 2) return 0;
  // Bit 0 is the status bit that PDB_ROUGHPUMP_IN_23 also reads. As LONStatusBitsSet returns 1 on
  // an error, an error here means not off.
  return LONStatusBitsSet(lonState.lonPdbNode, 0x0001, 0, 0) == 0 ? 1 : 0;
}

int32_t LONGetSSVInfo(uint8_t fresh, uint16_t* commanded, uint32_t* usecSinceCommand,
                      uint16_t* sensed, uint32_t* ageUsec) {
  double value = 0.0;
  const int32_t status = LONGetVarValueSub(lonState.pdbSsvStateIn, fresh, &value, ageUsec);
  if (status != 0) return status;
  // Keeps three bits, the width of the ssvstate alias mask. Bit 0 is the command, inverted: 0
  // gives commanded position 1.
  const uint16_t v = static_cast<uint16_t>(value) & 7;
  const uint16_t c = (v & 1) == 0 ? 1 : 0;
  if (commanded != nullptr) *commanded = c;
  if (usecSinceCommand != nullptr)
    *usecSinceCommand =
        lonState.pdbSsvStateOut != nullptr ? timeSince(&lonState.pdbSsvStateOut->lastTransfer) : 0;
  if (sensed != nullptr) {
    // Bits 1-2 pick the sensed position: value 5 gives index 2 and position 0, value 2 gives index
    // 1 and position 1. Below LFV 2, or at a control level other than 2, sensed repeats the
    // commanded position.
    static const uint16_t positions[4] = {2, 1, 0, 3};
    *sensed = BusMsControlLevel() == 2 && lonState.LFV >= 2 ? positions[(v >> 1) & 3] : c;
  }
  return 0;
}

int32_t LONGetCDSVInfo(uint8_t fresh, uint16_t* commanded, uint32_t* usecSinceCommand,
                       uint16_t* sensed, uint32_t* ageUsec) {
  // The command comes from memory, so it and its age are filled in even when the read below fails.
  // LONGetSSVInfo, in contrast, derives its command from the value read.
  const uint16_t c = lonState.cdsCommandedValves;
  if (commanded != nullptr) *commanded = c;
  if (usecSinceCommand != nullptr) *usecSinceCommand = timeSince(&lonState.cdsCommandedAt);
  double value = 0.0;
  const int32_t status = LONGetVarValueSub(lonState.pdbCdsvStateIn, fresh, &value, ageUsec);
  if (status != 0) return status;
  if (sensed != nullptr)
    *sensed = BusMsControlLevel() == 2 && lonState.LFV >= 2 ? static_cast<uint16_t>(value) : c;
  return 0;
}

int32_t LONGetEvent(const char* node, int8_t event, uint16_t length, char* text) {
  if (text != nullptr) text[0] = 0;
  // The cast to unsigned keeps a negative event from going out as a negative number: -1 becomes
  // 255.
  const int32_t status =
      LONSetVarValue(node, "_eventid", static_cast<double>(static_cast<uint8_t>(event)), 1);
  if (status != 0) return status;
  // The node needs time to put the selected entry into _event before it is read.
  delay(0.5);
  return LONGetVarDesc(node, "_event", 1, length, text);
}

int32_t LONSetMode(const char* node, const char* mode) {
  return LONSetVarDesc(node, "_mode", mode, 1);
}

int32_t LONGetMode(const char* node, char* text) {
  if (text != nullptr) text[0] = 0;
  LonVar* v = lonLookup(node, "_mode", LON_OUTPUT);
  if (v == nullptr) return -1;
  const char* name = "<unknown>";
  for (int i = 0; v->mnemonics != nullptr && v->mnemonics[i].name != nullptr; ++i)
    if (v->mnemonics[i].value == v->value[0]) {
      name = v->mnemonics[i].name;
      break;
    }
  if (text != nullptr) {
    // strncpy adds no terminator to a name of 10 characters or more, hence the next line. The
    // caller provides 11 bytes.
    std::strncpy(text, name, 10);
    text[10] = 0;
  }
  return 0;
}

// data is both request and reply, 16 bytes each way, and must not be null. On failure it still
// holds the bytes that were sent.
int32_t LONPDBDiagWriteRead(uint8_t* data) {
  LonVar* out = lonLookup("pdb", "diag", LON_OUTPUT);
  if (out == nullptr) return -1;
  LonVar* in = lonLookup("pdb", "diag", LON_INPUT);
  if (in == nullptr) return -1;
  uint8_t sent[DIAG_BYTES];
  std::memcpy(sent, data, DIAG_BYTES);
  // The lock covers the write, the wait and the read, so that another exchange under the same lock
  // cannot replace the answer in between.
  if (lonState.lonPdbResource == nullptr ||
      LockResource(lonState.lonPdbResource, 1, ServicesRecommendedTimeout()) != 0) {
    postError(ERR_SYSTEM, "Error locking PDB resource.");
    return -1;
  }
  int32_t status = 0;
  // A long jump out of the transfers is caught here; otherwise it would pass over UnlockResource
  // and leave the resource locked.
  const int32_t caught = CatchLongJump([&] {
    status = lonWriteBits(out, sent, 1, false);
    if (status != 0) return;
    delayUsec(DIAG_ANSWER_USEC);
    status = updateLONVarBitsAndAge(in, nullptr, 0, 1, nullptr);
  });
  UnlockResource(lonState.lonPdbResource);
  // A status returned by the transfers takes precedence. The caught code matters when a jump left
  // status at 0.
  if (status == 0) status = caught;
  if (status == 0) std::memcpy(data, in->value, DIAG_BYTES);
  return status;
}

int LONPDBDiagWriteReadCmd(const char* bytes) {
  uint8_t data[DIAG_BYTES] = {};
  const std::string text = bytes != nullptr ? bytes : "";
  size_t from = 0;
  for (int i = 0; i < DIAG_BYTES; ++i) {
    const size_t comma = text.find(',', from);
    const std::string field = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // Catches empty input and a list that stops after a comma, such as "1,2,". An empty field
    // between two commas is let through and becomes 0.
    if (field.empty() && (comma == std::string::npos && from >= text.size())) {
      osPrintf("LONPDBDiagWriteRead: expected %d comma-separated numbers.\n", DIAG_BYTES);
      return -1;
    }
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so 010 is 8. The low byte is kept:
    // 256 becomes 0 and -1 becomes 255.
    data[i] = static_cast<uint8_t>(std::strtol(field.c_str(), nullptr, 0));
    // The last field has to be the sixteenth. If a comma follows the sixteenth, the loop just ends
    // and the rest of the text is ignored.
    if (comma == std::string::npos) {
      if (i != DIAG_BYTES - 1) {
        osPrintf("LONPDBDiagWriteRead: expected %d comma-separated numbers.\n", DIAG_BYTES);
        return -1;
      }
      break;
    }
    from = comma + 1;
  }
  const int32_t status = LONPDBDiagWriteRead(data);
  if (status != 0) return status;
  std::string line;
  for (int i = 0; i < DIAG_BYTES; ++i) {
    if (i != 0) line += ',';
    line += std::to_string(data[i]);
  }
  osPrintf("%s\n", line.c_str());
  return 0;
}
