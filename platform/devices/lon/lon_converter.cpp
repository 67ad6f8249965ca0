// The converter's side of the LON network: its selector map for each firmware level (its own
// table, written from the network's point of view), the read, write and reset commands with their
// answer codes, the transfer-failure knob, and the log of variable writes.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/board/board_units.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/lon/lon_network.h"
#include "platform/devices/lon/lon_plant.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint8_t CODE_WRITE_TIMEOUT = 7;
constexpr uint8_t CODE_READ_TIMEOUT = 8;
constexpr uint8_t CODE_COUNT_OFF = 10;
constexpr uint8_t RECOVERY_SELECTOR = 73;
// When the log is full, logWrite drops the oldest tenth (2000 entries) in one go, so a full log
// does not shift the whole vector on every further write.
constexpr size_t LOG_LIMIT = 20000;

struct Part {
  const char* node;
  const char* variable;
  // Width on the wire for this selector. A read cuts or pads the plant's value to it, and a write
  // takes this many bytes from the payload.
  uint8_t bytes;
};

// One selector: which device variables it carries, in order, and in which direction. Selectors
// per level: level 1 first, then levels 2 and 3 (0: not served at that level).
struct Selector {
  uint8_t level1;
  uint8_t level23;
  bool write;
  // The order here is the byte order of the transfer; the sum of the parts' widths is the one
  // length the converter accepts.
  std::vector<Part> parts;
};

// Built once and never changed afterwards, so the pointers that find() hands out stay valid. An
// entry with 0 in a level's column is skipped there, and the zone selectors 68 to 72 of level 1
// give way to the single array write 113.
const std::vector<Selector>& selectorMap() {
  static const std::vector<Selector> map = {
      // The converter itself and the gauges, pumps and board: identification and status.
      {99, 99, false, {{"sb", "_id", 60}}},
      {19, 19, false, {{"cg", "_id", 60}}},
      {39, 39, false, {{"ig", "_id", 60}}},
      {49, 49, false, {{"tpc", "_id", 60}}},
      {89, 89, false, {{"pdb", "_id", 60}}},
      {10, 10, false, {{"cg", "_stat", 5}}},
      {30, 30, false, {{"ig", "_stat", 5}}},
      {40, 40, false, {{"tpc", "_stat", 5}}},
      {0, 17, true, {{"cg", "_eventid", 1}}},
      {0, 37, true, {{"ig", "_eventid", 1}}},
      {0, 57, true, {{"tpc", "_eventid", 1}}},
      {0, 87, true, {{"pdb", "_eventid", 1}}},
      {0, 18, false, {{"cg", "_event", 12}}},
      {0, 38, false, {{"ig", "_event", 12}}},
      {0, 58, false, {{"tpc", "_event", 19}}},
      {0, 88, false, {{"pdb", "_event", 15}}},
      {11, 11, true, {{"cg", "_mode", 1}}},
      {31, 31, true, {{"ig", "_mode", 1}}},
      {51, 51, true, {{"tpc", "_mode", 1}}},
      // Gauges.
      {1, 1, false, {{"cg", "pressure", 4}}},
      {0, 108, false, {{"cg2", "pressure", 4}}},
      {22, 22, true, {{"ig", "state", 1}}},
      {21, 21, false, {{"ig", "pressure", 4}}},
      {0, 23, true, {{"ig", "updthresh", 4}}},
      {0, 110, true, {{"ig2", "state", 1}}},
      {0, 109, false, {{"ig2", "pressure", 4}}},
      // Turbo pump controllers.
      {41, 41, true, {{"tpc", "state", 1}}},
      {0, 107, true, {{"tpc", "ponstate", 1}}},
      {42, 42, true, {{"tpc", "bpthresh", 4}}},
      {43, 43, true, {{"tpc", "t1reset", 1}}},
      {44, 44, true, {{"tpc", "t2reset", 1}}},
      {45, 45, true, {{"tpc", "flshcntr", 1}}},
      {0, 46, true, {{"tpc", "updatesrv", 1}}},
      {47, 47, false, {{"tpc", "turbo1srv", 12}}},
      {48, 48, false, {{"tpc", "turbo2srv", 12}}},
      {54, 54, false, {{"tpc", "turbo1sp", 1}}},
      {55, 55, false, {{"tpc", "turbo2sp", 1}}},
      {52, 52, false, {{"tpc", "turbo1pw", 2}}},
      {53, 53, false, {{"tpc", "turbo2pw", 2}}},
      {50, 50, true, {{"tpc", "t2state", 1}}},
      // Power distribution board: zones one by one on level 1.
      {68, 0, true, {{"pdb", "quadtemp", 2}}},
      {69, 0, true, {{"pdb", "dgastemp", 2}}},
      {70, 0, true, {{"pdb", "vaportemp", 2}}},
      {71, 0, true, {{"pdb", "dgaspres", 2}}},
      {72, 0, true, {{"pdb", "nebpres", 2}}},
      {61, 0, false, {{"pdb", "quadtemp", 2}}},
      {62, 0, false, {{"pdb", "dgastemp", 2}}},
      {63, 0, false, {{"pdb", "vaportemp", 2}}},
      {64, 0, false, {{"pdb", "dgaspres", 2}}},
      {65, 0, false, {{"pdb", "nebpres", 2}}},
      {77, 77, true, {{"pdb", "mainpower", 1}}},
      {74, 0, false, {{"pdb", "mainpower", 1}}},
      {0, 78, true, {{"pdb", "datetime", 7}}},
      {0, 66, false, {{"pdb", "datetime", 7}}},
      {76, 76, true, {{"pdb", "roughpump", 1}}},
      {73, 73, false, {{"pdb", "roughpump", 1}}},
      {79, 79, true, {{"pdb", "cdsstate", 1}}},
      {0, 80, true, {{"pdb", "ssvstate", 1}}},
      {0, 102, true, {{"pdb", "diag", 16}}},
      {0, 103, false, {{"pdb", "diag", 16}}},
      // Arrays of the later levels.
      {0, 111, false, {{"cg", "_stat", 5}, {"ig", "_stat", 5}, {"tpc", "_stat", 5},
                       {"pdb", "_stat", 8}}},
      {0, 112, false, {{"cg", "pressure", 4},   {"ig", "pressure", 4},   {"tpc", "turbo1sp", 1},
                       {"tpc", "turbo2sp", 1},  {"tpc", "turbo1pw", 2},  {"tpc", "turbo2pw", 2},
                       {"pdb", "quadtemp", 2},  {"pdb", "dgastemp", 2},  {"pdb", "vaportemp", 2},
                       {"pdb", "dgaspres", 2},  {"pdb", "nebpres", 2},   {"pdb", "qtmpduty", 2},
                       {"pdb", "dtmpduty", 2},  {"pdb", "vtmpduty", 2},  {"pdb", "dprsduty", 2},
                       {"pdb", "nprsduty", 2},  {"pdb", "elecfansp", 1}, {"pdb", "trbofansp", 1},
                       {"pdb", "psupfansp", 1}, {"pdb", "p110level", 1}, {"pdb", "rfpatemp", 1},
                       {"pdb", "pwrlnfreq", 1}, {"sb", "_unusedsa", 5}}},
      {0, 113, true, {{"pdb", "quadtemp", 2}, {"pdb", "dgastemp", 2}, {"pdb", "vaportemp", 2},
                      {"pdb", "dgaspres", 2}, {"pdb", "nebpres", 2}, {"sb", "_unusedza", 6}}},
      {0, 104, true, {{"sb", "_mfgid", 32}}},
      {0, 105, false, {{"sb", "_mfgid", 32}}},
  };
  return map;
}

// State of the converter alone; the nodes' state lives in the plant. Both are guarded by lonLock
// and are reset together by configure().
struct Converter {
  bool configured = false;
  LonNetworkConfig config;
  int level = 3;
  // Injected failures: the code answered while failCount is above 0. Each transfer uses one up.
  uint8_t failCode = 0;
  uint32_t failCount = 0;
  uint32_t resets = 0;
  std::vector<LonWriteEntry> log;
};

void configure(const LonNetworkConfig& config);

// A network nobody configured is the default one, set up at its first use.
Converter& converter() {
  static Converter* c = new Converter;
  if (!c->configured) {
    // Must be set before the call below: configure() itself calls converter(), which would
    // otherwise recurse without end.
    c->configured = true;
    configure(LonNetworkConfig{});
  }
  return *c;
}

// Holding lonLock.
void configure(const LonNetworkConfig& config) {
  Converter& c = converter();
  // Clears the write log, the pending failures and the reset count in one step. It also clears
  // `configured`, so the next line has to set it again or the next converter() call would
  // configure the defaults over this set-up.
  c = Converter{};
  c.configured = true;
  c.config = config;
  // An unknown revision gives level 0, which is raised to 1: "2.00.00" as firmware is served with
  // the level 1 selectors.
  c.level = std::max(1, lonFirmwareLevel(config.firmware));
  // Has to come before the loop below, because the reset creates every node anew as answering.
  // "sb" is left out of the loop, as it is the converter itself.
  plantReset(osMicrosecondsGet(), config.hardware, config.firmware, c.level);
  for (const char* node : {"cg", "cg2", "ig", "ig2", "tpc", "pdb"})
    plantSetAnswers(node, std::find(config.nodes.begin(), config.nodes.end(), node) !=
                              config.nodes.end());
}

// Finds the entry for a selector in one direction at the current level, or nullptr. Levels 2 and 3
// share a column. For example, a write to 68 is found at level 1, but at level 3 its column holds
// 0 and the write is answered with 7.
const Selector* find(uint8_t selector, bool write) {
  const int level = converter().level;
  for (const Selector& s : selectorMap()) {
    const uint8_t at = level == 1 ? s.level1 : s.level23;
    // The test for 0 keeps a request for selector 0 from matching the entries that are not served
    // at this level.
    if (at != 0 && at == selector && s.write == write) return &s;
  }
  return nullptr;
}

// One silent node fails the whole selector: with ig silent, the array read 111 answers 8 although
// cg, tpc and pdb would answer. Parts on "sb" are not asked, since the converter holds them
// itself.
bool nodesAnswer(const Selector& s, uint64_t now) {
  for (const Part& p : s.parts)
    if (std::string(p.node) != "sb" && !plantNodeAnswers(p.node, now)) return false;
  return true;
}

// Consumes one injected failure; its code, or 0.
uint8_t injectedFailure() {
  // Runs before the selector is looked up, so a transfer to a selector that is not served uses up
  // a failure too.
  Converter& c = converter();
  if (c.failCount == 0) return 0;
  --c.failCount;
  return c.failCode;
}

// Two or more bytes that are all printable become text; anything else becomes decimal numbers with
// commas. So {1, 44} gives "1,44", {0x31, 0x32} gives "12", and a single byte 0x41 stays a number,
// "65".
std::string textOf(const std::vector<uint8_t>& bytes) {
  const bool printable = bytes.size() > 1 && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) {
                           return b >= 0x20 && b < 0x7F;
                         });
  if (printable) return std::string(bytes.begin(), bytes.end());
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out;
}

void logWrite(const std::string& node, const std::string& variable,
              const std::vector<uint8_t>& bytes, uint64_t now) {
  Converter& c = converter();
  LonWriteEntry e;
  // Taken from the board's own counter, so that a test can order LON writes among the board's
  // other events.
  e.sequence = boardEventSequenceNext();
  e.timeUs = now;
  e.node = node;
  e.variable = variable;
  e.bytes = bytes;
  // A valve state reads as the board names it, so that a log shows the valve moves.
  e.text = plantValueName(node, variable, bytes);
  if (e.text.empty()) e.text = textOf(bytes);
  if (c.log.size() >= LOG_LIMIT) c.log.erase(c.log.begin(), c.log.begin() + LOG_LIMIT / 10);
  c.log.push_back(std::move(e));
}

}  // namespace

// Matches the whole text exactly; a shortened form such as "1.02" is unknown and gives 0.
int lonFirmwareLevel(const std::string& firmware) {
  return firmware == "1.00.00" ? 1 : firmware == "1.01.00" ? 2 : firmware == "1.02.00" ? 3 : 0;
}

// Accepts one text more than lonFirmwareLevel: "2.00.00", the default hardware revision, is known
// but has no selector level.
bool lonRevisionKnown(const std::string& revision) {
  return revision == "1.00.00" || revision == "1.01.00" || revision == "1.02.00" ||
         revision == "2.00.00";
}

void lonNetworkConfigure(const LonNetworkConfig& config) {
  // The lock is a plain std::mutex and not recursive. Code that holds it must call configure() and
  // the plant functions, not the public lon functions, which would lock again and hang.
  std::lock_guard<std::mutex> g(lonLock());
  configure(config);
}

LonAnswer lonConverterRead(uint8_t selector, uint16_t length, const std::vector<uint8_t>&) {
  std::lock_guard<std::mutex> g(lonLock());
  const uint64_t now = osMicrosecondsGet();
  LonAnswer answer;
  // The order of the checks decides the answer: an injected failure first, then a selector not
  // served or a silent node (8), then the length (10). A wrong length to a silent node therefore
  // answers 8.
  if (const uint8_t code = injectedFailure()) {
    answer.code = code;
    return answer;
  }
  const Selector* s = find(selector, false);
  if (selector == RECOVERY_SELECTOR) {
    // The recovery read always answers one byte, whatever the level.
    static const Selector recovery{73, 73, false, {{"pdb", "roughpump", 1}}};
    // The entry is static because s points to it after this block ends. Setting the length to 1
    // makes the caller's length irrelevant, but the pdb must still answer, so during its restart
    // this read gives 8 as well.
    s = &recovery;
    length = 1;
  }
  if (s == nullptr || !nodesAnswer(*s, now)) {
    answer.code = CODE_READ_TIMEOUT;
    return answer;
  }
  // The caller must ask for the exact sum of the parts, for example 5 + 5 + 5 + 8 = 23 bytes for
  // selector 111 and 45 for selector 112.
  size_t total = 0;
  for (const Part& p : s->parts) total += p.bytes;
  if (length != total) {
    answer.code = CODE_COUNT_OFF;
    return answer;
  }
  // Logs what changed in the plant up to now, so that plain reads also bring the nodes' event logs
  // up to date.
  plantObserve(now);
  for (const Part& p : s->parts) {
    std::vector<uint8_t> bytes;
    // A variable the plant cannot read comes out as zeros, and an override of another size is cut
    // or filled with zeros. Each part thus keeps its width, and the parts after it keep their
    // offsets.
    if (!plantRead(p.node, p.variable, now, &bytes)) bytes.clear();
    bytes.resize(p.bytes, 0);
    answer.data.insert(answer.data.end(), bytes.begin(), bytes.end());
  }
  return answer;
}

uint8_t lonConverterWrite(uint8_t selector, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(lonLock());
  const uint64_t now = osMicrosecondsGet();
  // A transfer refused here or by the checks below reaches neither the plant nor the write log.
  if (const uint8_t code = injectedFailure()) return code;
  const Selector* s = find(selector, true);
  if (s == nullptr || !nodesAnswer(*s, now)) return CODE_WRITE_TIMEOUT;
  size_t total = 0;
  for (const Part& p : s->parts) total += p.bytes;
  if (bytes.size() != total) return CODE_COUNT_OFF;
  // Splits the payload by the parts' widths. For selector 113, bytes 0 and 1 are quadtemp, 8 and 9
  // nebpres, and 10 to 15 _unusedza; the log gets one entry for each part, six in all, with the
  // same time.
  size_t at = 0;
  for (const Part& p : s->parts) {
    const std::vector<uint8_t> part(bytes.begin() + static_cast<long>(at),
                                    bytes.begin() + static_cast<long>(at + p.bytes));
    at += p.bytes;
    plantWrite(p.node, p.variable, part, now);
    logWrite(p.node, p.variable, part, now);
  }
  return 0;
}

void lonConverterReset() {
  std::lock_guard<std::mutex> g(lonLock());
  // The reset is counted and nothing else: the plant, the log and the pending failures stay as
  // they are.
  ++converter().resets;
}

// ---- test control ---------------------------------------------------------------------------

int lonNodeFaultBits(const std::string& node, uint16_t status, uint16_t warnings,
                     uint32_t shutdowns) {
  std::lock_guard<std::mutex> g(lonLock());
  // Called for its side effect: it sets up a default network if there is none yet, so that the
  // plant has its nodes before the knob acts on them. The other knobs do the same.
  converter();
  // Observing before the change gives earlier, unrecorded changes an event of their own; the
  // second observation then records just this one.
  plantObserve(osMicrosecondsGet());
  const bool known = plantFaultBits(node, status, warnings, shutdowns);
  plantObserve(osMicrosecondsGet());  // the change is an event now
  return known ? 0 : -1;
}

int lonNodeSilent(const std::string& node, bool silent) {
  std::lock_guard<std::mutex> g(lonLock());
  // "sb" is refused because nodesAnswer() does not ask it, so silencing it would have no effect.
  if (node == "sb") return -1;
  converter();
  plantSetAnswers(node, !silent);
  return 0;
}

void lonIonGaugeState(uint8_t state) {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  plantObserve(osMicrosecondsGet());
  plantIonGaugeState(state, osMicrosecondsGet());
  plantObserve(osMicrosecondsGet());  // the change is an event now
}

void lonRoughPump(bool on) {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  plantObserve(osMicrosecondsGet());
  plantRoughPump(on, osMicrosecondsGet());
  plantObserve(osMicrosecondsGet());  // the change is an event now
}

void lonTurbos(bool on) {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  plantObserve(osMicrosecondsGet());
  plantTurbos(on, osMicrosecondsGet());
  plantObserve(osMicrosecondsGet());  // the change is an event now
}

void lonValvesFrozen(bool frozen) {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  // Nothing is observed here; a change of the status word that comes from freezing or releasing
  // becomes an event at the next plantObserve.
  plantValvesFrozen(frozen, osMicrosecondsGet());
}

void lonCalibrantValveOpen(bool open) {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  plantObserve(osMicrosecondsGet());
  plantCalibrantHeld(open);
  plantObserve(osMicrosecondsGet());  // the status word's change is an event now
}

void lonMsValve(bool inject) {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  plantMsValve(inject);
}

void lonTransferFailures(uint8_t code, uint32_t count) {
  std::lock_guard<std::mutex> g(lonLock());
  // Replaces what is left of an earlier call; a count of 0 ends the failures.
  converter().failCode = code;
  converter().failCount = count;
}

int lonInputOverride(const std::string& node, const std::string& variable,
                     const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  // An override changes what a read returns, not the plant: events and lonPdbStatusWord go on
  // using the computed values.
  return plantOverride(node, variable, bytes) ? 0 : -1;
}

std::vector<LonWriteEntry> lonWriteLog() {
  std::lock_guard<std::mutex> g(lonLock());
  // Returns a copy, so the caller can walk through it without the lock while the bus goes on
  // writing.
  return converter().log;
}

void lonWriteLogClear() {
  std::lock_guard<std::mutex> g(lonLock());
  converter().log.clear();
}

uint16_t lonPdbStatusWord() {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  // Asks the plant directly, so it gives the word even while the pdb is silent or restarting.
  return plantPdbStatus(osMicrosecondsGet());
}

bool lonCalibrantFlowing() {
  constexpr uint8_t VIAL_A_FLOW = 0x02, VIAL_B_FLOW = 0x10;
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  // Two seconds after cdsstate 0 the pattern is 3, which has bit 0x02, so calibrant flows. Pattern
  // 24 of cdsstate 1 has 0x10 and flows too; pattern 4 of cdsstate 2 has neither.
  return (plantValvesSensed(osMicrosecondsGet()) & (VIAL_A_FLOW | VIAL_B_FLOW)) != 0;
}

bool lonPdbRestarting() {
  std::lock_guard<std::mutex> g(lonLock());
  converter();
  return plantPdbRestarting(osMicrosecondsGet());
}

std::vector<uint8_t> lonServedSelectors(bool reads) {
  std::lock_guard<std::mutex> g(lonLock());
  std::vector<uint8_t> out;
  const int level = converter().level;
  for (const Selector& s : selectorMap()) {
    const uint8_t at = level == 1 ? s.level1 : s.level23;
    // `write` differs from `reads` exactly for the wanted direction. The result is in map order,
    // not sorted.
    if (at != 0 && s.write != reads) out.push_back(at);
  }
  return out;
}

uint32_t lonConverterResets() {
  std::lock_guard<std::mutex> g(lonLock());
  return converter().resets;
}
