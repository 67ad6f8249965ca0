// The seven LON node tables as data: every network variable of the converter (sb), the two Pirani
// gauges, the two ion gauges, the turbo pump controllers and the power distribution board, with
// its direction, format, sizes, the selector pair (LFV 1 / LFV 2-3), print format, range, value
// names, alias and group members and its default. The node builders walk these rows; the counts,
// group sums, member and alias names and the value-name lists are checked when this compiles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lontab {

// A node may list one name twice, once for each direction, as pdb does with diag. Lookups
// therefore need the direction as well as the name.
constexpr uint16_t IN = 0;
constexpr uint16_t OUT = 1;

// Value-name lists; TpcState and CdsState change with the revision level.
enum class List : uint8_t {
  // TpcState has no name array of its own below, so its names have to be chosen by code that knows
  // the revision level.
  None, Control, IgState, OnOff, OffXOn, OffMedOn, TpcState, CdsState, SsvState, MsValve
};
// Defaults written at every build.
enum class Default : uint8_t { None, IdPlaceholder, Text, DateTime, CdsState };

// Names a variable without its direction, which is taken from the group. The same quadtemp entry
// thus means the input in _sensors and the output in _zones.
struct Member {
  const char* node;
  const char* variable;
};

// One network variable as a constant. The methods below return a changed copy, so a row is built
// as a chain starting from var(). That function fills the fields by position: a field added or
// moved here has to be matched there.
struct Row {
  const char* name;
  uint16_t direction;
  // A row with an alias needs a format of 4 or below; aliasesResolve checks this.
  uint16_t format;
  uint16_t storedSize;  // 0 for a group: the members' sum
  // May be smaller than the stored size: _stat of a plain node is stored in 6 bytes and travels as
  // 5.
  uint16_t wireSize;
  uint16_t selector1;   // with LFV 1
  uint16_t selector23;  // with LFV 2 or 3
  const char* printFormat;
  double minimum;
  double maximum;
  double maximum23;     // the maximum with LFV 2 or 3
  List list;
  const char* aliasNode;
  const char* aliasVariable;
  // Offset, shift and mask select bits of the source variable. The pdb aliases use offset 0, where
  // wordsOf finds the status word.
  int16_t aliasOffset;
  int16_t aliasShift;
  uint32_t aliasMask;
  const Member* members;  // non-null: a group variable
  uint16_t memberCount;
  Default def;
  const char* defaultText;  // Default::Text, and the node prefix of Default::IdPlaceholder
  // findRow switches to the variant before it compares, so the variant must carry the name and
  // direction itself.
  const Row* variant23;     // non-null: the row used instead with LFV 2 or 3

  // Replaces the single selector that var() stored for both cases. A row made with 68 and sel(68,
  // 0) keeps 68 for LFV 1 and has 0 for LFV 2 or 3.
  constexpr Row sel(uint16_t a, uint16_t b) const {
    Row r = *this;
    r.selector1 = a;
    r.selector23 = b;
    return r;
  }
  constexpr Row names(List l) const {
    Row r = *this;
    r.list = l;
    return r;
  }
  // Also overwrites maximum23, so max23 has to come after range in a chain.
  constexpr Row range(double lo, double hi) const {
    Row r = *this;
    r.minimum = lo;
    r.maximum = hi;
    r.maximum23 = hi;
    return r;
  }
  // Used by cdsstate, whose limit drops from 5 to 3 because its name list then ends at stby, value
  // 3.
  constexpr Row max23(double hi) const {
    Row r = *this;
    r.maximum23 = hi;
    return r;
  }
  constexpr Row alias(const char* node, const char* var, int16_t offset, int16_t shift,
                      uint32_t mask) const {
    Row r = *this;
    r.aliasNode = node;
    r.aliasVariable = var;
    r.aliasOffset = offset;
    r.aliasShift = shift;
    r.aliasMask = mask;
    return r;
  }
  // Keeps a pointer to the member array, which must therefore have static storage. Both sizes are
  // set to 0 whatever var() was given, and groupSizes works out the real sums from the members.
  template <size_t N>
  constexpr Row group(const Member (&m)[N]) const {
    Row r = *this;
    r.members = m;
    r.memberCount = N;
    r.storedSize = 0;
    r.wireSize = 0;
    return r;
  }
  // The texts used below fill their variables exactly, for example 6 characters for the 6 bytes of
  // quadnum. There is no room for a terminator, so the value cannot be treated as a C string.
  constexpr Row text(const char* t) const {
    Row r = *this;
    r.def = Default::Text;
    r.defaultText = t;
    return r;
  }
  // Called without a text, it also clears one set earlier in the chain.
  constexpr Row byDefault(Default d, const char* t = nullptr) const {
    Row r = *this;
    r.def = d;
    r.defaultText = t;
    return r;
  }
  // Stores an address, so the variant has to be an object with static storage, such as
  // PDB_ROUGHPUMP_IN_23, and not a temporary row.
  constexpr Row at23(const Row* v) const {
    Row r = *this;
    r.variant23 = v;
    return r;
  }
};

// Gives both selectors the same value and both maxima the value of hi; sel and max23 pull them
// apart. Rows that name no range, such as pressure, carry 0 for both limits.
constexpr Row var(const char* name, uint16_t dir, uint16_t fmt, uint16_t stored, uint16_t wire,
                  uint16_t selector, const char* print, double lo = 0, double hi = 0) {
  return Row{name, dir,     fmt,          stored,  wire,    selector, selector, print,
             lo,   hi,      hi,           List::None, nullptr, nullptr, 0,  0,
             0,    nullptr, 0,            Default::None, nullptr, nullptr};
}

// ---- the six common variables -----------------------------------------------------------------

constexpr const char* ID_PRINT = "%s,%s,%s,%s,%s,%s";
constexpr const char* NODE_EVENT_PRINT = "%02d-%3s-%04d %02d:%02d:%02d  %s/%d/%d";
constexpr const char* TPC_EVENT_PRINT =
    "%02d-%3s-%04d %02d:%02d:%02d  %d %.1f%%/%.1fW %.1f%%/%.1fW %.2f mBar";
constexpr const char* PDB_EVENT_PRINT = "%02d-%3s-%04d %02d:%02d:%02d  %d/%d/%ld";
constexpr const char* DATE_PRINT = "%02d-%3s-%04d %02d:%02d:%02d";

// Selectors of _id, _stat, _eventid (a/b), _event (a/b), _mode.
struct CommonSelectors {
  // The id, stat and mode selectors serve all LFV values, while the two event variables have a
  // pair. Initializers are positional, so the order of the members matters.
  uint16_t id, stat, eventid1, eventid23, event1, event23, mode;
};

// Node kinds of the status and event formats: 0 node (10/13), 1 tpc (10/14), 2 pdb (11/15).
constexpr Row idRow(const char* prefix, uint16_t selector) {
  // The 60 bytes are the six 10-byte fields that LONGetID cuts apart, matching the six %s of
  // ID_PRINT.
  return var("_id", IN, 12, 60, 60, selector, ID_PRINT).byDefault(Default::IdPlaceholder, prefix);
}
// The name is a parameter so that _stat and _statfake share format and sizes; traceLONFaults
// refuses a pair whose formats differ. Kinds 0 and 1 share format 10, whose state byte prints as a
// name. The pdb kind prints three numbers, the last a 32-bit word.
constexpr Row statRow(int kind, uint16_t selector, const char* name = "_stat") {
  return kind == 2 ? var(name, IN, 11, 8, 8, selector, "%d/%d/%ld")
                   : var(name, IN, 10, 6, 5, selector, "%s/%d/%d");
}
// A kind other than 0 or 1 falls through to the pdb layout. The selector given to var() is
// replaced at once by sel(a, b).
constexpr Row eventRow(int kind, uint16_t a, uint16_t b) {
  return kind == 0   ? var("_event", IN, 13, 13, 12, a, NODE_EVENT_PRINT, 0, 15).sel(a, b)
         : kind == 1 ? var("_event", IN, 14, 19, 19, a, TPC_EVENT_PRINT, 0, 15).sel(a, b)
                     : var("_event", IN, 15, 15, 15, a, PDB_EVENT_PRINT, 0, 15).sel(a, b);
}
// Puts the six common rows at indices 0 to 5 of a table, so a node's own rows start at 6. The size
// checks on SB_ROWS rely on that. The simulated status has selector 0.
#define LON_COMMON_ROWS(prefix, kind, s)                                      \
  idRow(prefix, (s).id), statRow(kind, (s).stat), statRow(kind, 0, "_statfake"), \
      var("_eventid", OUT, 0, 1, 1, 0, "%u", 0, 15).sel((s).eventid1, (s).eventid23), \
      eventRow(kind, (s).event1, (s).event23),                                 \
      var("_mode", OUT, 0, 1, 1, (s).mode, "%u", 0, 3).names(List::Control)

// ---- group members ----------------------------------------------------------------------------

constexpr Member STATARY_MEMBERS[] = {
    {"cg", "_stat"}, {"ig", "_stat"}, {"tpc", "_stat"}, {"pdb", "_stat"}};
// Sums to 45 bytes: two pressures of 4, two speeds of 1 and two powers of 2 make 14, ten pdb words
// add 20, six pdb bytes add 6 and _unusedsa fills 5.
constexpr Member SENSORS_MEMBERS[] = {
    {"cg", "pressure"},   {"ig", "pressure"},   {"tpc", "turbo1sp"},  {"tpc", "turbo2sp"},
    {"tpc", "turbo1pw"},  {"tpc", "turbo2pw"},  {"pdb", "quadtemp"},  {"pdb", "dgastemp"},
    {"pdb", "vaportemp"}, {"pdb", "dgaspres"},  {"pdb", "nebpres"},   {"pdb", "qtmpduty"},
    {"pdb", "dtmpduty"},  {"pdb", "vtmpduty"},  {"pdb", "dprsduty"},  {"pdb", "nprsduty"},
    {"pdb", "elecfansp"}, {"pdb", "trbofansp"}, {"pdb", "psupfansp"}, {"pdb", "p110level"},
    {"pdb", "rfpatemp"},  {"pdb", "pwrlnfreq"}, {"sb", "_unusedsa"}};
// Looked up as outputs: five words of 2 bytes and the 6 bytes of _unusedza give 16.
constexpr Member ZONES_MEMBERS[] = {{"pdb", "quadtemp"}, {"pdb", "dgastemp"},
                                    {"pdb", "vaportemp"}, {"pdb", "dgaspres"},
                                    {"pdb", "nebpres"},   {"sb", "_unusedza"}};
// Serves both _mfgid rows, so the four variables must exist in both directions. Each direction
// adds up to 10 + 6 + 8 + 8 = 32 bytes.
constexpr Member MFGID_MEMBERS[] = {
    {"sb", "serialnum"}, {"sb", "quadnum"}, {"sb", "prodnum"}, {"sb", "mfgdate"}};

// ---- the nodes --------------------------------------------------------------------------------

constexpr Row SB_ROWS[] = {
    LON_COMMON_ROWS("sb", 0, (CommonSelectors{99, 0, 0, 0, 0, 0, 0})),
    var("_statary", IN, 7, 0, 0, 0, "%d,").sel(0, 111).group(STATARY_MEMBERS),
    var("_sensors", IN, 7, 0, 0, 0, "%d,").sel(0, 112).group(SENSORS_MEMBERS),
    var("_unusedsa", IN, 7, 5, 5, 0, "%d,", 0, 255),
    var("_zones", OUT, 7, 0, 0, 0, "%d,").sel(0, 113).group(ZONES_MEMBERS),
    var("_unusedza", OUT, 7, 6, 6, 0, "%d,", 0, 255),
    var("_mfgid", OUT, 7, 0, 0, 0, "%d,").sel(0, 104).group(MFGID_MEMBERS),
    var("serialnum", OUT, 7, 10, 10, 0, "%c", 0, 255).text("<serial_n>"),
    var("quadnum", OUT, 7, 6, 6, 0, "%c", 0, 255).text("<quad>"),
    var("prodnum", OUT, 7, 8, 8, 0, "%c", 0, 255).text("<prod_n>"),
    var("mfgdate", OUT, 7, 8, 8, 0, "%c", 0, 255).text("<m_date>"),
    var("_mfgid", IN, 7, 0, 0, 0, "%d,").sel(0, 105).group(MFGID_MEMBERS),
    var("serialnum", IN, 7, 10, 10, 0, "%c", 0, 255).text("<serial_n>"),
    var("quadnum", IN, 7, 6, 6, 0, "%c", 0, 255).text("<quad>"),
    var("prodnum", IN, 7, 8, 8, 0, "%c", 0, 255).text("<prod_n>"),
    var("mfgdate", IN, 7, 8, 8, 0, "%c", 0, 255).text("<m_date>"),
};

constexpr Row CG_ROWS[] = {
    LON_COMMON_ROWS("cg", 0, (CommonSelectors{19, 10, 0, 17, 0, 18, 11})),
    var("pressure", IN, 5, 4, 4, 1, "%g"),
};

// The second gauge has 0 for all its common selectors. Its pressure has a selector with LFV 2 or 3
// alone, and its _id prefix is the same as for cg.
constexpr Row CG2_ROWS[] = {
    LON_COMMON_ROWS("cg", 0, (CommonSelectors{0, 0, 0, 0, 0, 0, 0})),
    var("pressure", IN, 5, 4, 4, 0, "%g").sel(0, 108),
};

constexpr Row IG_ROWS[] = {
    LON_COMMON_ROWS("ig", 0, (CommonSelectors{39, 30, 0, 37, 0, 38, 31})),
    var("state", OUT, 0, 1, 1, 22, "%u", 0, 6).names(List::IgState),
    var("pressure", IN, 5, 4, 4, 21, "%g"),
    var("updthresh", OUT, 5, 4, 4, 0, "%g", 0, 1000000).sel(0, 23),
};

// As with cg2, the common rows have selector 0 and the node's own rows have selectors for LFV 2 or
// 3 alone. There is no updthresh here.
constexpr Row IG2_ROWS[] = {
    LON_COMMON_ROWS("ig", 0, (CommonSelectors{0, 0, 0, 0, 0, 0, 0})),
    var("state", OUT, 0, 1, 1, 0, "%u", 0, 6).sel(0, 110).names(List::IgState),
    var("pressure", IN, 5, 4, 4, 0, "%g").sel(0, 109),
};

// Uses kind 1, which differs from a plain node in the event format alone. The speed and power
// inputs are also members of _sensors, so changing their sizes changes that group's sum.
constexpr Row TPC_ROWS[] = {
    LON_COMMON_ROWS("tp", 1, (CommonSelectors{49, 40, 0, 57, 0, 58, 51})),
    var("state", OUT, 0, 1, 1, 41, "%u", 0, 2).names(List::TpcState),
    var("ponstate", OUT, 0, 1, 1, 0, "%u", 0, 2).sel(0, 107).names(List::OffXOn),
    var("ponstate", IN, 0, 1, 1, 0, "%u", 0, 2).names(List::OffXOn),
    var("bpthresh", OUT, 5, 4, 4, 42, "%g", 0, 1000000),
    var("t1reset", OUT, 0, 1, 1, 43, "%u", 0, 2).names(List::OffXOn),
    var("t2reset", OUT, 0, 1, 1, 44, "%u", 0, 2).names(List::OffXOn),
    var("flshcntr", OUT, 0, 1, 1, 45, "%u", 0, 2).names(List::OffXOn),
    var("updatesrv", OUT, 0, 1, 1, 0, "%u", 0, 2).sel(0, 46).names(List::OffXOn),
    var("turbo1srv", IN, 8, 12, 12, 47, "%d,"),
    var("turbo2srv", IN, 8, 12, 12, 48, "%d,"),
    var("turbo1sp", IN, 0, 1, 1, 54, "%u", 0, 255),
    var("turbo2sp", IN, 0, 1, 1, 55, "%u", 0, 255),
    var("turbo1pw", IN, 2, 2, 2, 52, "%u", 0, 65535),
    var("turbo2pw", IN, 2, 2, 2, 53, "%u", 0, 65535),
    var("t2state", OUT, 0, 1, 1, 50, "%u", 0, 4).names(List::OnOff),
};

// With LFV 2 or 3 the rough pump input is bit 0 of the pdb status word.
constexpr Row PDB_ROUGHPUMP_IN_23 =
    var("roughpump", IN, 2, 2, 2, 0, "%u", 0, 5).names(List::OffXOn).alias("pdb", "_stat", 0, 0, 1);

// The flow rows repeat the selectors of the pressure rows, 71/64 and 72/65, giving two names for
// one selector. The aliases split the status word without overlap: bit 0 roughpump, bits 1-3
// ssvstate, bits 4-8 cdsvstate, bit 9 msvalve. A status of 0x0235 thus holds 1, 2, 3 and 1.
constexpr Row PDB_ROWS[] = {
    LON_COMMON_ROWS("pd", 2, (CommonSelectors{89, 0, 0, 87, 0, 88, 0})),
    var("quadtemp", OUT, 2, 2, 2, 68, "%u", 0, 65535).sel(68, 0),
    var("quadtemp", IN, 2, 2, 2, 61, "%u", 0, 65535).sel(61, 0),
    var("dgastemp", OUT, 2, 2, 2, 69, "%u", 0, 65535).sel(69, 0),
    var("dgastemp", IN, 2, 2, 2, 62, "%u", 0, 65535).sel(62, 0),
    var("vaportemp", OUT, 2, 2, 2, 70, "%u", 0, 65535).sel(70, 0),
    var("vaportemp", IN, 2, 2, 2, 63, "%u", 0, 65535).sel(63, 0),
    var("dgaspres", OUT, 2, 2, 2, 71, "%u", 0, 65535).sel(71, 0),
    var("dgaspres", IN, 2, 2, 2, 64, "%u", 0, 65535).sel(64, 0),
    var("nebpres", OUT, 2, 2, 2, 72, "%u", 0, 65535).sel(72, 0),
    var("nebpres", IN, 2, 2, 2, 65, "%u", 0, 65535).sel(65, 0),
    var("dgasflow", OUT, 2, 2, 2, 71, "%u", 0, 65535).sel(71, 0),
    var("dgasflow", IN, 2, 2, 2, 64, "%u", 0, 65535).sel(64, 0),
    var("nebflow", OUT, 2, 2, 2, 72, "%u", 0, 65535).sel(72, 0),
    var("nebflow", IN, 2, 2, 2, 65, "%u", 0, 65535).sel(65, 0),
    var("qtmpduty", IN, 2, 2, 2, 0, "%u", 0, 65535),
    var("dtmpduty", IN, 2, 2, 2, 0, "%u", 0, 65535),
    var("vtmpduty", IN, 2, 2, 2, 0, "%u", 0, 65535),
    var("dprsduty", IN, 2, 2, 2, 0, "%u", 0, 65535),
    var("nprsduty", IN, 2, 2, 2, 0, "%u", 0, 65535),
    var("elecfansp", IN, 0, 1, 1, 0, "%u", 0, 255),
    var("trbofansp", IN, 0, 1, 1, 0, "%u", 0, 255),
    var("psupfansp", IN, 0, 1, 1, 0, "%u", 0, 255),
    var("p110level", IN, 0, 1, 1, 0, "%u", 0, 255),
    var("rfpatemp", IN, 0, 1, 1, 0, "%u", 0, 255),
    var("pwrlnfreq", IN, 0, 1, 1, 0, "%u", 0, 255),
    var("mainpower", OUT, 0, 1, 1, 77, "%u", 0, 5).names(List::OffXOn),
    var("mainpower", IN, 0, 1, 1, 74, "%u", 0, 5).sel(74, 0).names(List::OffXOn),
    var("datetime", OUT, 9, 7, 7, 0, DATE_PRINT).sel(0, 78).byDefault(Default::DateTime),
    var("datetime", IN, 9, 7, 7, 0, DATE_PRINT).sel(0, 66),
    var("roughpump", OUT, 0, 1, 1, 76, "%u", 0, 5).names(List::OffXOn),
    var("roughpump", IN, 0, 1, 1, 73, "%u", 0, 5).names(List::OffXOn).at23(&PDB_ROUGHPUMP_IN_23),
    var("cdsstate", OUT, 0, 1, 1, 79, "%u", 0, 5).max23(3).names(List::CdsState)
        .byDefault(Default::CdsState),
    var("cdsvstate", IN, 2, 2, 2, 0, "%u").alias("pdb", "_stat", 0, 4, 31),
    var("ssvstate", OUT, 0, 1, 1, 0, "%u", 0, 1).sel(0, 80).names(List::SsvState),
    var("ssvstate", IN, 2, 2, 2, 0, "%u").alias("pdb", "_stat", 0, 1, 7),
    var("msvalve", IN, 2, 2, 2, 0, "%u").names(List::MsValve).alias("pdb", "_stat", 0, 9, 1),
    var("diag", OUT, 7, 16, 16, 0, "%d,").sel(0, 102),
    var("diag", IN, 7, 16, 16, 0, "%d,").sel(0, 103),
};
#undef LON_COMMON_ROWS

// The count is stored beside the row pointer because a pointer does not carry the length of its
// table.
struct Node {
  const char* name;
  const char* description;
  const Row* rows;
  uint16_t count;
  const char* label;  // the allocation label of its variable records
};

// If the built nodes keep this order, pdb has to stay last: with LFV 1, LONGetNewStatus stops at
// pdb and would not refresh a node placed after it.
constexpr Node NODES[] = {
    {"sb", "TARN->LON Converter", SB_ROWS, std::size(SB_ROWS),
     "LON Info Item: SB node variable info"},
    {"cg", "Convectron (Pirani) Guage", CG_ROWS, std::size(CG_ROWS),
     "LON Info Item: CG variable info"},
    {"cg2", "Convectron (Pirani) Guage (S2)", CG2_ROWS, std::size(CG2_ROWS),
     "LON Info Item: CG2 variable info"},
    {"ig", "Ion Guage", IG_ROWS, std::size(IG_ROWS), "LON Info Item: IG variable info"},
    {"ig2", "Ion Guage (S3)", IG2_ROWS, std::size(IG2_ROWS), "LON Info Item: IG2 variable info"},
    {"tpc", "Turbo Pump Controllers", TPC_ROWS, std::size(TPC_ROWS),
     "LON Info Item: TPC variable info"},
    {"pdb", "Power Distribution Board", PDB_ROWS, std::size(PDB_ROWS),
     "LON Info Item: PDB variable info"},
};
constexpr uint16_t NODE_COUNT = std::size(NODES);

// ---- value-name lists -------------------------------------------------------------------------

struct Name {
  const char* name;  // null ends a list
  uint16_t value;
};
// The empty braces make a null name, the end mark that searches stop at.
constexpr Name CONTROL_NAMES[] = {{"norm", 0}, {"stest", 1}, {"etest", 2}, {"diag", 3}, {}};
// Value 3 has two names. A forward search by value, like the one in LONGetMode, finds degas; both
// names still lead to 3.
constexpr Name IGSTATE_NAMES[] = {{"off", 0},   {"low", 1},  {"med", 2}, {"degas", 3},
                                  {"high", 3},  {"on", 4},   {}};
constexpr Name ONOFF_NAMES[] = {{"off", 0}, {"low", 1}, {"med", 2}, {"high", 3}, {"on", 4}, {}};
// Values 1 to 4 all read as on, while a forward search by name gives 1 for on.
constexpr Name OFFXON_NAMES[] = {{"off", 0}, {"on", 1}, {"on", 2}, {"on", 3}, {"on", 4}, {}};
constexpr Name OFFMEDON_NAMES[] = {{"off", 0}, {"med", 1}, {"on", 2}, {}};
// The fifth entry is cleared with LFV 2 or 3, which ends the list after stby.
constexpr Name CDSSTATE_NAMES[] = {{"cala", 0},    {"calb", 1},  {"purge", 2}, {"stby", 3},
                                   {"unenerg", 4}, {"energ", 5}, {}};
constexpr Name SSVSTATE_NAMES[] = {{"unenerg", 0}, {"energ", 1}, {}};
constexpr Name MSVALVE_NAMES[] = {{"load", 0}, {"inject", 1}, {}};

// Entries up to and with the end entry.
template <size_t N>
constexpr size_t entriesWritten(const Name (&list)[N]) {
  // Returns 0 when no end entry is found. The checks at the end expect larger counts, so a list
  // without its end does not compile.
  for (size_t i = 0; i < N; ++i)
    if (list[i].name == nullptr) return i + 1;
  return 0;
}

// ---- checks made when this compiles -----------------------------------------------------------

constexpr bool same(const char* a, const char* b) {
  // Null equals null and nothing else, which keeps a null pointer out of the loop below.
  if (a == nullptr || b == nullptr) return a == b;
  // Runs until both strings have ended, so a prefix is no match: for "cg" and "cg2" the third step
  // compares 0 with '2' and returns false before either pointer passes its end.
  for (; *a != 0 || *b != 0; ++a, ++b)
    if (*a != *b) return false;
  return true;
}

// The row of a node's variable with that direction (the LFV 2-3 variant when asked), or null.
constexpr const Row* findRow(const char* node, const char* name, uint16_t direction,
                             bool lfv23 = true) {
  for (const Node& n : NODES) {
    if (!same(n.name, node)) continue;
    for (uint16_t i = 0; i < n.count; ++i) {
      const Row* r = &n.rows[i];
      // The switch comes before the comparison, so the caller gets the variant itself. As lfv23
      // defaults to true, the checks below see roughpump as the 2-byte alias.
      if (lfv23 && r->variant23 != nullptr) r = r->variant23;
      if (same(r->name, name) && r->direction == direction) return r;
    }
  }
  return nullptr;
}

struct Sizes {
  int stored;
  int wire;
};
// A group's sums over its members (looked up with the group's direction); -1 when a member is
// missing or is itself a group.
constexpr Sizes groupSizes(const Row& group) {
  Sizes s{0, 0};
  for (uint16_t i = 0; i < group.memberCount; ++i) {
    const Row* m = findRow(group.members[i].node, group.members[i].variable, group.direction);
    // A group row has stored size 0, so a nested group would quietly make the sum too small; it is
    // refused instead.
    if (m == nullptr || m->members != nullptr) return {-1, -1};
    s.stored += m->storedSize;
    s.wire += m->wireSize;
  }
  return s;
}

constexpr bool aliasesResolve() {
  // Looks at a row and its variant alike, since the rough pump alias exists in the variant alone.
  // Null variants and rows without an alias are passed over.
  for (const Node& n : NODES)
    for (uint16_t i = 0; i < n.count; ++i)
      for (const Row* r : {&n.rows[i], n.rows[i].variant23}) {
        if (r == nullptr || r->aliasNode == nullptr) continue;
        // The source is looked up with the direction of the alias, so an input can be an alias of
        // an input only.
        if (r->format > 4 || findRow(r->aliasNode, r->aliasVariable, r->direction) == nullptr)
          return false;
      }
  return true;
}

constexpr bool sizesFit() {
  for (const Node& n : NODES)
    for (uint16_t i = 0; i < n.count; ++i) {
      const Row& r = n.rows[i];
      // Groups are measured by their member sums, as their own size is 0. A sum of -1, from a
      // missing or nested member, fails the test below. The largest value allowed, 60, is the size
      // of _id.
      const int stored = r.members != nullptr ? groupSizes(r).stored : r.storedSize;
      if (stored < 0 || stored > 60) return false;
    }
  return true;
}

static_assert(NODE_COUNT == 7);
static_assert(std::size(PDB_ROWS) <= 64, "the builder keeps member arrays for 64 rows a node");
// The counts include the six common rows: cg has 6 + 1 = 7. Adding or removing a row means
// changing its number here.
static_assert(std::size(SB_ROWS) == 21 && std::size(CG_ROWS) == 7 && std::size(CG2_ROWS) == 7 &&
              std::size(IG_ROWS) == 9 && std::size(IG2_ROWS) == 8 && std::size(TPC_ROWS) == 21 &&
              std::size(PDB_ROWS) == 44);
// Indices are positions in SB_ROWS: 6 _statary, 7 _sensors, 9 _zones, 11 and 16 the two _mfgid
// rows. A row inserted before them shifts the numbers. For _statary three nodes and pdb give 6 + 6
// + 6 + 8 = 26 stored and 5 + 5 + 5 + 8 = 23 on the wire.
static_assert(groupSizes(SB_ROWS[6]).stored == 26 && groupSizes(SB_ROWS[6]).wire == 23);
static_assert(groupSizes(SB_ROWS[7]).stored == 45 && groupSizes(SB_ROWS[7]).wire == 45);
static_assert(groupSizes(SB_ROWS[9]).stored == 16 && groupSizes(SB_ROWS[9]).wire == 16);
static_assert(groupSizes(SB_ROWS[11]).stored == 32 && groupSizes(SB_ROWS[11]).wire == 32);
static_assert(groupSizes(SB_ROWS[16]).stored == 32 && groupSizes(SB_ROWS[16]).wire == 32);
static_assert(std::size(SENSORS_MEMBERS) == 23);
static_assert(aliasesResolve(), "an alias names a missing source or has a format above 4");
static_assert(sizesFit(), "a value does not fit the 60-byte store");
// The counts include the end entry, so the four control modes give 5.
static_assert(entriesWritten(CONTROL_NAMES) == 5 && entriesWritten(IGSTATE_NAMES) == 7 &&
              entriesWritten(ONOFF_NAMES) == 6 && entriesWritten(OFFXON_NAMES) == 6 &&
              entriesWritten(OFFMEDON_NAMES) == 4);
static_assert(entriesWritten(CDSSTATE_NAMES) == 7 && entriesWritten(SSVSTATE_NAMES) == 3 &&
              entriesWritten(MSVALVE_NAMES) == 3);

}  // namespace lontab
