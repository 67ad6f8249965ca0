// The key table: every key of the configuration file with its value for each host type 0 to 4,
// made from the two instrument families' columns below (types 0 to 3 are Quills, type 4 is
// played by a Heron). Firmware names, limits and ramp flags follow the controllers' own tables.
#include "platform/host/kelcfg/kelcfg_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <vector>

#include "platform/host/kelcfg/kelcfg.h"

namespace {

// ---- the families' columns ----------------------------------------------------------------

struct ParamRow {
  // The place in KelcfgConfig::param that the row fills, not the row's position. Numbers may be
  // skipped: the Quill has no row 10, so its eleventh row fills index 11.
  int index;
  const char* name;
  const char* label;
  const char* key;
  const char* firmware;
  bool rampable, dynRamp;
  double min, max, step;
  int format;
  double deflt;
  // The file check wants start <= stop, both within min and max, and a step above 0, also for
  // parameters that cannot be ramped.
  double rampStart, rampStop, rampStep;
};

constexpr int POLARITY = -2;
constexpr int ON_OFF = -1;
// Written as -32768, not 32768, because the format passes the Int16 range check of parseValue and
// is then cast to short. In a short this value has bit 15 set and the other bits clear.
constexpr int TWO_CHOICES = -32768;  // bit 15 of the int16 format code

// The Quill's parameters (host types 0 to 3).
const ParamRow QUILL_PARAMS[] = {
    {0, "AMU Gain", "AmuGain", "AMUGAIN", "amug", true, true, 0, 4095, 1, 0, 4095, 2000, 4095, 50},
    {1, "AMU Offset", "AmuOffs", "AMUOFFSET", "amuo", true, true, 0, 255, 1, 0, 255, 0, 255, 5},
    {2, "Emission Current", "Emis Cur", "EMISSION", "ecur", true, true, 0, 300, 1, 1, 50, 10, 300,
     10},
    {3, "Repeller", "Repeller", "REPELLER", "rep", true, true, -0.2, 42.7, 0.1, 1, -0.2, 0, 42, 1},
    {4, "Ion Focus", "IonFocus", "IONFOCUS", "ifoc", true, true, 0, 242, 1, 0, 0, 0, 242, 2},
    {5, "Entrance Lens", "EntLens", "ENTLENS", "ent", true, true, 0, 127.5, 0.5, 1, 0, 0, 127.5,
     2.5},
    {6, "Entrance Offset", "EntOffs", "ENTOFFSET", "ento", true, true, 0, 64, 0.25, 2, 0, 0, 64, 1},
    {7, "Electron Multiplier", "EMVolts", "EMVOLTS", "emul", false, false, 0, 3000, 1, 0, 1200, 800,
     3000, 50},
    {8, "DC Polarity", "DC Pol", "DCPOL", "dcp", false, false, 0, 1, 1, POLARITY, 0, 0, 1, 1},
    {9, "Filament", "Filament", "FILAMENT", "fsel", false, false, 1, 2, 1, TWO_CHOICES, 1, 1, 2, 1},
    {11, "Mass Width", "Wid219", "MASSWIDTH", "mmw", true, true, -0.15, 0.15, 0.001, 3, 0, -0.15,
     0.15, 0.01},
    {12, "Lens 1", "Lens1", "LENS1", "lens1", false, false, 0, 255, 1, 0, 0, 0, 255, 5},
    {13, "HED", "HED", "HED", "heden", false, false, 0, 1, 1, ON_OFF, 0, 0, 1, 1},
    {14, "Electron Energy", "Elec Egy", "ELECENERGY", "eegy", true, true, 5, 241.5, 0.1, 1, 70, 10,
     100, 5},
    {15, "Ion Polarity", "Ion Pol", "IONPOL", "ipol", false, false, 0, 1, 1, POLARITY, 0, 0, 1, 1},
};

// The Heron's parameters (host type 4).
const ParamRow HERON_PARAMS[] = {
    {0, "AMU Gain", "AmuGain", "AMUGAIN", "amug", true, true, -2047, 2047, 1, 0, 0, -500, 500, 10},
    {1, "AMU Offset", "AmuOffs", "AMUOFFSET", "amuo", true, true, -2047, 2047, 1, 0, 0, -500, 500,
     10},
    {2, "Ion Current", "IonCur", "IONCURRENT", "esi3", true, false, 0, 40, 0.1, 1, 0, 0, 40, 1},
    {3, "Capillary Exit", "CapExit", "CAPEXIT", "capex", true, true, -512, 511.75, 0.25, 2, 100, 0,
     300, 5},
    {4, "Lens 1", "Lens1", "LENS1", "esl1", true, true, -51.2, 51.175, 0.025, 3, 3, -20, 20, 1},
    {5, "Skimmer 1", "Skim1", "SKIMMER1", "ess1", true, true, -512, 511.75, 0.25, 2, 40, 0, 100, 2},
    {7, "Electron Multiplier", "EMVolts", "EMVOLTS", "emul", true, true, 0, 3000, 1, 0, 1200, 800,
     3000, 50},
    {8, "DC Polarity", "DC Pol", "DCPOL", "quadpol", false, false, 0, 1, 1, POLARITY, 1, 0, 1, 1},
    {9, "Capillary Voltage", "CapVolt", "CAPILLARY", "esv1", true, true, -6000, 6000, 1, 0, 0,
     -6000, 6000, 100},
    {13, "Octopole Enable", "OctEnab", "OCTENABLE", "octen", false, false, 0, 1, 1, ON_OFF, 1, 0, 1,
     1},
    {14, "Octopole RF", "OctRF", "OCTRF", "octpk", true, true, 0, 511.875, 0.125, 3, 0, 0, 500, 10},
    {15, "Ion Polarity", "Ion Pol", "IONPOL", "osgn", false, false, 0, 1, 1, POLARITY, 0, 0, 1, 1},
    {16, "Quad DC", "QuadOffs", "QUADDC", "quaddc", true, true, -40.96, 40.94, 0.02, 2, 0, -20, 20,
     0.5},
    {17, "Octopole DC", "Oct DC", "OCTDC", "octo", true, true, -51.2, 51.175, 0.025, 3, 8.4, -20, 20,
     0.5},
    {18, "HED Voltage", "HED", "HEDVOLTS", "hedr", true, true, 0, 9375, 1, 1, 7500, 5000, 9375, 100},
    {19, "Iris", "Iris", "IRIS", "iris", true, true, -512, 511.75, 0.25, 2, 200, 0, 400, 5},
    {20, "Quad Frequency", "QuadFreq", "QUADFREQ", "quadfreq", false, false, 500000, 1500000, 1, 0,
     1000000, 900000, 1100000, 1000},
};

// A heated zone or a plain readback. `firmware` is needed to set the zone and `sensor` to read it;
// the file check refuses a zone that claims either ability without its name.
struct ZoneRow {
  int index;
  const char* name;
  const char* firmware;
  const char* sensor;
  bool settable, readback;
  // setLimit may lie below max: DryGas goes to 400, but its setpoint stops at 350. Rows that are
  // only read still carry step 1, since the file check refuses a step of 0.
  int min, max, step, setLimit, deflt;
};

// The Quill's zones: the source and quadrupole heaters and the foreline pressure. Without zone
// control (types 0 and 1) the heaters are only read.
const ZoneRow QUILL_ZONES[] = {
    {0, "Source", "srctemp", "srctemp", true, true, 0, 300, 2, 300, 230},
    {1, "Quad", "quad", "quad", true, true, 0, 200, 2, 200, 150},
    {2, "ForePres", "", "forpres", false, true, 0, 0, 1, 0, 0},
};
// The Heron's heated zones and its pressure readbacks.
const ZoneRow HERON_ZONES[] = {
    {0, "Quad", "quad", "quad", true, true, 0, 150, 1, 150, 100},
    {1, "DryGas", "dgas", "dgas", true, true, 0, 400, 1, 350, 300},
    {2, "ForePres", "", "forepres", false, true, 0, 0, 1, 0, 0},
    {3, "Vapor", "vapor", "vapor", true, true, 0, 500, 1, 500, 325},
    {4, "HiVac", "", "s3pres", false, true, 0, 0, 1, 0, 0},
    {5, "NebPres", "", "nebpres", false, true, 0, 0, 1, 0, 0},
    {6, "DiffTemp", "", "", false, false, 0, 0, 1, 0, 0},
};

// The texts of the fault word's bits: the Quill's words 0 to 15, the Heron's word summaries.
const char* const QUILL_FAULTS[16] = {
    "Party Fault",
    "HED Fault",
    "RFPA Difficulty",
    "No Emission Current",
    "Fan Difficulty",
    "HIVAC Pump Fault",
    "Excess Foreline Pressure",
    "HIVAC Pump Not Ready",
    "HIVAC Pump Off",
    "EMUL Supply Difficulty",
    "Lens Supply fault",
    "Temperature Control fault",
    "Temperature Controller Disabled",
    "MS Internal Communication Difficulty",
    "Kiv Remote Shutdown",
    "LOGAMP ADC Error",
};
// The position in the array is the bit number. Both fault tables need 16 entries, because
// typeColumn reads entries 0 to 15 of whichever it picks.
const char* const HERON_FAULTS[16] = {
    "MS Fault",
    "Ion Source Supply Fault",
    "Lens Supply Fault",
    "Detector Fault",
    "Gas Pressure Control Fault",
    "Calibrant Delivery Fault",
    "Vacuum Gauge Fault",
    "Turbo Pump Fault",
    "Vacuum Not Ready",
    "Heated Zone Fault",
    "Calibration Needed",
    "Power Distribution Fault",
    "Quad RF Drive Fault",
    "Gauge Communication Fault",
    "Kiv Remote Shutdown",
    "Spray Chamber Fault",
};

bool isQuill(int type) { return type != 4; }

// Builds the built-in configuration of one host type. Generic values go in first and the family's
// rows are laid over them, so the order of the loops matters. makeKeys turns the result into the
// text columns of the key table.
KelcfgConfig typeColumn(int type) {
  KelcfgConfig c;
  c.hostType = type;
  const bool quill = isQuill(type);
  // Types 0 and 1 have the diffusion pump; 2, 3 and 4 have the turbo pump.
  c.diffPump = type <= 1;
  c.modelName = quill ? "Q500" : "Q700";
  c.ei = true;
  c.ci = !quill;
  c.massMin = 1.6;
  c.massMax = quill ? 800.0 : 1050.0;
  c.massStep = 0.05;
  c.gainMin = -2000.0;
  c.gainMax = 2000.0;
  c.offsetMin = -2000.0;
  c.offsetMax = 2000.0;
  c.gainScale = 1.0;
  c.offsetScale = 1.0;
  // Seconds. One mass point costs the number of samples times sampleTime, plus pointTime once;
  // answerInfo works out the scan rate from these.
  c.sampleTime = quill ? 10e-6 : 5e-6;
  c.pointTime = quill ? 100e-6 : 50e-6;
  // State 2 (red): the faults that trip; state 1 (yellow): not ready, and what only warns.
  c.faultMask2 = quill ? 0x7F7Fu : 0x12FEu;
  // A family's two masks share no bit, so a fault belongs to one state at most. For the Quill,
  // 0x8080 picks bits 7 and 15, and 0x7F7F holds the other fourteen of the low 16.
  c.faultMask1 = quill ? 0x8080u : 0x6D01u;
  const char* const* texts = quill ? QUILL_FAULTS : HERON_FAULTS;
  for (int b = 0; b < 64; ++b) {
    if (b < 16) {
      c.faultText[b] = texts[b];
    } else {
      c.faultText[b] = "Undefined fault bit ";
      c.faultText[b] += std::to_string(b);
    }
  }
  // Gives each of the 23 indices a distinct name, label and key, so an index without a row in the
  // family's table still answers with a text, such as "Parameter 10".
  for (int i = 0; i < KELCFG_PARAMS; ++i) {
    KelcfgParam& p = c.param[i];
    p.name = "Parameter ";
    p.name += std::to_string(i);
    p.label = "Parm";
    p.label += std::to_string(i);
    p.key = "PARM";
    p.key += std::to_string(i);
    // The rows carry no identifier, so this one stands for listed parameters too: index 7 gets
    // 108. Only a Param<i>.Id line in the file changes it.
    p.id = 101 + i;
  }
  const ParamRow* rows = quill ? QUILL_PARAMS : HERON_PARAMS;
  const size_t count = quill ? std::size(QUILL_PARAMS) : std::size(HERON_PARAMS);
  for (size_t r = 0; r < count; ++r) {
    const ParamRow& row = rows[r];
    KelcfgParam& p = c.param[row.index];
    p.name = row.name;
    p.label = row.label;
    p.key = row.key;
    p.firmware = row.firmware;
    p.available = true;
    p.rampable = row.rampable;
    p.dynRamp = row.dynRamp;
    p.min = row.min;
    p.max = row.max;
    p.step = row.step;
    p.format = row.format;
    p.deflt = row.deflt;
    p.rampStart = row.rampStart;
    p.rampStop = row.rampStop;
    p.rampStep = row.rampStep;
  }
  // Indices without a row, such as 7 and 8 on the Heron, are left with an empty name.
  for (int z = 0; z < KELCFG_ZONES; ++z) c.zone[z].name = "";
  const ZoneRow* zones = quill ? QUILL_ZONES : HERON_ZONES;
  const size_t zoneCount = quill ? std::size(QUILL_ZONES) : std::size(HERON_ZONES);
  for (size_t r = 0; r < zoneCount; ++r) {
    const ZoneRow& row = zones[r];
    KelcfgZone& z = c.zone[row.index];
    z.name = row.name;
    z.firmware = row.firmware;
    z.sensor = row.sensor;
    // Types 0 and 1 use the same Quill rows but lose the right to set their heaters. The readback
    // flag is untouched, so the temperatures can still be read.
    z.settable = row.settable && (!quill || type >= 2);
    z.readback = row.readback;
    z.min = row.min;
    z.max = row.max;
    z.step = row.step;
    z.setLimit = row.setLimit;
    z.deflt = row.deflt;
  }
  // Type 2's transfer line: named, but no Quill firmware has a heater for it.
  if (type == 2) c.zone[3].name = "XFER";
  // Just valve 0 is filled in here; the other valves keep the values KelcfgConfig starts them
  // with.
  c.valve[0].present = true;
  c.valve[0].firmware = quill ? "cal" : "cds";
  return c;
}

// ---- the key table ------------------------------------------------------------------------

enum class Kind { Type, Pump, Bool, Int, Int16, Double, Text, Hex };

// One key of the configuration file. The same row serves both ways: `field` finds the place in any
// configuration, formatValue reads it out as text and parseValue writes text into it. `values`
// holds the default text for each host type, in the form the file uses.
struct KeyRow {
  std::string name;
  Kind kind;
  // The longest text accepted, in characters without the terminator. Kinds other than Text leave
  // it 0 and do not look at it.
  size_t maxLength;   // Text
  // The field of a configuration.
  void* (*field)(KelcfgConfig& c, int n);
  // Handed to `field` as the parameter, zone, valve or fault number; 0 for keys that have no
  // number.
  int n;
  std::string values[5];
};

// Writes a field as text that parseValue reads back. `at` is untyped, so the kind must match the
// field: int for Type, Int and Int16, bool for Pump and Bool, and double, std::string or uint64_t
// for the rest. A wrong kind in makeKeys would compile and read the wrong bytes.
std::string formatValue(Kind kind, const void* at) {
  char buffer[64];
  switch (kind) {
    case Kind::Type:
    case Kind::Int:
    case Kind::Int16:
      return std::to_string(*static_cast<const int*>(at));
    case Kind::Pump:
      return *static_cast<const bool*>(at) ? "diff" : "turbo";
    case Kind::Bool:
      return *static_cast<const bool*>(at) ? "1" : "0";
    case Kind::Double:
      // Fifteen digits keep short decimals short: 0.1 comes out as "0.1", where 17 digits would
      // give 0.10000000000000001. The Quill's sample time comes out as "1e-05", which strtod reads
      // back.
      std::snprintf(buffer, sizeof buffer, "%.15g", *static_cast<const double*>(at));
      return buffer;
    case Kind::Text:
      return *static_cast<const std::string*>(at);
    case Kind::Hex:
      std::snprintf(buffer, sizeof buffer, "0x%llX",
                    static_cast<unsigned long long>(*static_cast<const uint64_t*>(at)));
      return buffer;
  }
  return "";
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  // An empty or blank line has no first character to keep, and substr from npos would throw. The
  // carriage return is in the set because files are read as raw bytes and split at the line feed
  // only.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Stores a value's text into the field; false when it is not a value of the kind.
bool parseValue(const KeyRow& k, const std::string& text, void* at) {
  // Each case tests the text completely before it stores, so a refused value leaves the field as
  // it was. As in formatValue, `at` must point to the type that belongs to the kind.
  const char* s = text.c_str();
  char* end = nullptr;
  switch (k.kind) {
    case Kind::Type:
    case Kind::Int:
    case Kind::Int16: {
      // strtol turns an empty text into 0 with `end` on the terminator, which the next test would
      // accept as a number.
      if (text.empty()) return false;
      // strtol sets errno on overflow but does not clear it on success, so an old error would make
      // a good number fail.
      errno = 0;
      const long v = std::strtol(s, &end, 10);
      if (*end != '\0' || errno != 0) return false;
      // The host type is later used as an index into KeyRow::values, which has five entries.
      if (k.kind == Kind::Type && (v < 0 || v > 4)) return false;
      // These fields are ints, but several are handed out as short. The range makes that cast
      // exact, and its lower end lets the two-choices format code through.
      if (k.kind == Kind::Int16 && (v < -32768 || v > 32767)) return false;
      if (k.kind == Kind::Int && (v < -2147483647L || v > 2147483647L)) return false;
      *static_cast<int*>(at) = static_cast<int>(v);
      return true;
    }
    case Kind::Pump:
      if (text != "diff" && text != "turbo") return false;
      *static_cast<bool*>(at) = text == "diff";
      return true;
    case Kind::Bool:
      if (text != "0" && text != "1") return false;
      *static_cast<bool*>(at) = text == "1";
      return true;
    case Kind::Double: {
      if (text.empty()) return false;
      const double v = std::strtod(s, &end);
      // strtod also accepts "inf" and "nan" and turns 1e999 into infinity. Refusing them here lets
      // the later checks compare ordinary numbers.
      if (*end != '\0' || !std::isfinite(v)) return false;
      *static_cast<double*>(at) = v;
      return true;
    }
    case Kind::Text:
      // A text that is too long is refused, not cut. An empty one is accepted: that is how a file
      // says that something has no firmware name.
      if (text.size() > k.maxLength) return false;
      *static_cast<std::string*>(at) = text;
      return true;
    case Kind::Hex: {
      // Wants the prefix and at least one digit. "0x" alone is refused, while "0x0", the form
      // formatValue gives to zero, is accepted.
      if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
      if (text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) return false;
      // The prefix and 16 digits make 18 characters, the most that 64 bits can hold, so strtoull
      // cannot overflow. The digit check above leaves it no sign or stray letter to meet.
      if (text.size() > 18) return false;
      *static_cast<uint64_t*>(at) = std::strtoull(s + 2, &end, 16);
      return true;
    }
  }
  return false;
}

// Makes a lambda that captures nothing, because only such a lambda converts to the plain function
// pointer in KeyRow. That is why a loop's number travels in KeyRow::n and the expressions use `n`,
// not the loop variable.
#define FIELD(expr) [](KelcfgConfig& c, int n) -> void* { (void)n; return &(expr); }

// Lists the keys first and fills in their five default texts at the end. The order of the add
// calls is the order of the lines kelcfg_Text writes. A new field needs an add call here, or a
// file can neither set it nor take its default from typeColumn.
std::vector<KeyRow> makeKeys() {
  std::vector<KeyRow> keys;
  auto add = [&](const std::string& name, Kind kind, void* (*field)(KelcfgConfig&, int),
                 int n = 0, size_t maxLength = 0) {
    keys.push_back(KeyRow{name, kind, maxLength, field, n, {}});
  };
  add("HostType", Kind::Type, FIELD(c.hostType));
  add("Pump", Kind::Pump, FIELD(c.diffPump));
  add("ModelName", Kind::Text, FIELD(c.modelName), 0, 6);
  add("EI", Kind::Bool, FIELD(c.ei));
  add("CI", Kind::Bool, FIELD(c.ci));
  add("MassMin", Kind::Double, FIELD(c.massMin));
  add("MassMax", Kind::Double, FIELD(c.massMax));
  add("MassStep", Kind::Double, FIELD(c.massStep));
  add("GainMin", Kind::Double, FIELD(c.gainMin));
  add("GainMax", Kind::Double, FIELD(c.gainMax));
  add("OffsetMin", Kind::Double, FIELD(c.offsetMin));
  add("OffsetMax", Kind::Double, FIELD(c.offsetMax));
  add("GainScale", Kind::Double, FIELD(c.gainScale));
  add("OffsetScale", Kind::Double, FIELD(c.offsetScale));
  add("SampleTime", Kind::Double, FIELD(c.sampleTime));
  add("PointTime", Kind::Double, FIELD(c.pointTime));
  add("FaultMask1", Kind::Hex, FIELD(c.faultMask1));
  add("FaultMask2", Kind::Hex, FIELD(c.faultMask2));
  for (int b = 0; b < 64; ++b)
    add("Fault" + std::to_string(b), Kind::Text, FIELD(c.faultText[n]), b, 79);
  for (int i = 0; i < KELCFG_PARAMS; ++i) {
    // Gives names such as "Param7.Max". The file must spell them exactly so, in the same case.
    const std::string p = "Param" + std::to_string(i) + ".";
    add(p + "Name", Kind::Text, FIELD(c.param[n].name), i, 20);
    add(p + "Label", Kind::Text, FIELD(c.param[n].label), i, 9);
    add(p + "Key", Kind::Text, FIELD(c.param[n].key), i, 20);
    add(p + "Firmware", Kind::Text, FIELD(c.param[n].firmware), i, 20);
    add(p + "Id", Kind::Int16, FIELD(c.param[n].id), i);
    add(p + "Available", Kind::Bool, FIELD(c.param[n].available), i);
    add(p + "Rampable", Kind::Bool, FIELD(c.param[n].rampable), i);
    add(p + "DynRamp", Kind::Bool, FIELD(c.param[n].dynRamp), i);
    add(p + "Min", Kind::Double, FIELD(c.param[n].min), i);
    add(p + "Max", Kind::Double, FIELD(c.param[n].max), i);
    add(p + "Step", Kind::Double, FIELD(c.param[n].step), i);
    add(p + "Format", Kind::Int16, FIELD(c.param[n].format), i);
    add(p + "Default", Kind::Double, FIELD(c.param[n].deflt), i);
    add(p + "RampStart", Kind::Double, FIELD(c.param[n].rampStart), i);
    add(p + "RampStop", Kind::Double, FIELD(c.param[n].rampStop), i);
    add(p + "RampStep", Kind::Double, FIELD(c.param[n].rampStep), i);
  }
  for (int z = 0; z < KELCFG_ZONES; ++z) {
    const std::string p = "Zone" + std::to_string(z) + ".";
    add(p + "Name", Kind::Text, FIELD(c.zone[n].name), z, 15);
    add(p + "Firmware", Kind::Text, FIELD(c.zone[n].firmware), z, 20);
    add(p + "Sensor", Kind::Text, FIELD(c.zone[n].sensor), z, 20);
    add(p + "Settable", Kind::Bool, FIELD(c.zone[n].settable), z);
    add(p + "Readback", Kind::Bool, FIELD(c.zone[n].readback), z);
    add(p + "Min", Kind::Int16, FIELD(c.zone[n].min), z);
    add(p + "Max", Kind::Int16, FIELD(c.zone[n].max), z);
    add(p + "Step", Kind::Int16, FIELD(c.zone[n].step), z);
    add(p + "SetLimit", Kind::Int16, FIELD(c.zone[n].setLimit), z);
    add(p + "Default", Kind::Int16, FIELD(c.zone[n].deflt), z);
  }
  for (int v = 0; v < KELCFG_VALVES; ++v) {
    const std::string p = "Valve" + std::to_string(v) + ".";
    add(p + "Present", Kind::Bool, FIELD(c.valve[n].present), v);
    add(p + "Firmware", Kind::Text, FIELD(c.valve[n].firmware), v, 20);
  }
  for (int type = 0; type <= 4; ++type) {
    // One full configuration per type, read through the same `field` functions that the parser
    // writes through. MassMax becomes "800" for types 0 to 3 and "1050" for type 4.
    KelcfgConfig column = typeColumn(type);
    for (KeyRow& k : keys) k.values[type] = formatValue(k.kind, k.field(column, k.n));
  }
  return keys;
}

#undef FIELD

const std::vector<KeyRow>& keyTable() {
  // Built at the first call and constant from then on, so callers may keep pointers to its rows,
  // as findKey does. C++ makes this first construction safe between threads.
  static const std::vector<KeyRow> keys = makeKeys();
  return keys;
}

// Exact, case-sensitive search; null for a name that is not a key. The index is built once from
// keyTable and points into its vector.
const KeyRow* findKey(const std::string& name) {
  static const std::map<std::string, const KeyRow*> byName = [] {
    std::map<std::string, const KeyRow*> m;
    for (const KeyRow& k : keyTable()) m[k.name] = &k;
    return m;
  }();
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

// A "key = value" line, trimmed. kelcfg_Parse keeps these because it goes through them twice;
// `number` counts from 1 and ends up in the error text.
struct Line {
  int number;
  std::string key, value;
};

std::string where(const std::string& fileName, int line) {
  std::string s = fileName;
  s += ":";
  s += std::to_string(line);
  s += ": ";
  return s;
}

// The values that must agree with each other; the failing check names the last line of the keys
// it looked at (those the file left out count as line 0).
bool consistent(const KelcfgConfig& c, const std::map<std::string, int>& lines,
                const std::string& fileName, std::string* error) {
  auto lineOf = [&](std::initializer_list<std::string> names) {
    int last = 0;
    for (const std::string& n : names) {
      const auto it = lines.find(n);
      if (it != lines.end() && it->second > last) last = it->second;
    }
    return last;
  };
  auto fail = [&](int line, const std::string& what) {
    *error = where(fileName, line) + what;
    return false;
  };
  // The comparisons are negated so that a value that is not a number would fail too. A minimum of
  // 0 passes; a minimum equal to the maximum does not.
  if (!(c.massStep > 0.0) || !(c.massMin >= 0.0) || !(c.massMin < c.massMax))
    return fail(lineOf({"MassMin", "MassMax", "MassStep"}), "the mass range is not sound");
  // A negative scale is accepted, but 0 is not: it would turn each host value into the same
  // firmware value.
  if (!(c.gainMin < c.gainMax) || !(c.offsetMin < c.offsetMax) || !(c.gainScale != 0.0) ||
      !(c.offsetScale != 0.0)) {
    return fail(lineOf({"GainMin", "GainMax", "OffsetMin", "OffsetMax", "GainScale",
                        "OffsetScale"}),
                "the mass gain or offset limits are not sound");
  }
  // Zero is allowed for both times; answerInfo then reports a rate of 0.0.
  if (c.sampleTime < 0.0 || c.pointTime < 0.0)
    return fail(lineOf({"SampleTime", "PointTime"}), "a scan time is negative");
  for (int i = 0; i < KELCFG_PARAMS; ++i) {
    const KelcfgParam& p = c.param[i];
    const std::string k = "Param" + std::to_string(i) + ".";
    // Applies to parameters that are not available too. Minimum and maximum may be equal, which
    // leaves the default one possible value.
    if (!(p.step > 0.0) || !(p.min <= p.max) || p.deflt < p.min || p.deflt > p.max) {
      return fail(lineOf({k + "Min", k + "Max", k + "Step", k + "Default"}),
                  "parameter " + std::to_string(i) + ": limits, step or default not sound");
    }
    // The last test is there because answerMSParms returns the ramp stop times 1000 as an int. The
    // Heron's Quad Frequency stops at 1100000, which gives 1100000000 and fits; above 2147483.647
    // it would not.
    if (!(p.rampStep > 0.0) || !(p.rampStart <= p.rampStop) || p.rampStart < p.min ||
        p.rampStop > p.max || std::fabs(p.rampStop) * 1000.0 > 2147483647.0) {
      return fail(lineOf({k + "Min", k + "Max", k + "RampStart", k + "RampStop", k + "RampStep"}),
                  "parameter " + std::to_string(i) + ": ramp range not sound");
    }
    if (p.available && p.firmware.empty())
      return fail(lineOf({k + "Available", k + "Firmware"}),
                  "parameter " + std::to_string(i) + ": available without a firmware name");
  }
  for (int z = 0; z < KELCFG_ZONES; ++z) {
    const KelcfgZone& zone = c.zone[z];
    const std::string k = "Zone" + std::to_string(z) + ".";
    // A negative step is legal and is marked with bit 15 when handed out. The default setpoint is
    // checked only where it can be set: DryGas passes with 300 between 0 and 350.
    if (zone.step == 0 || zone.min > zone.max || zone.setLimit > zone.max ||
        (zone.settable && (zone.deflt < zone.min || zone.deflt > zone.setLimit))) {
      return fail(lineOf({k + "Min", k + "Max", k + "Step", k + "SetLimit", k + "Default",
                          k + "Settable"}),
                  "zone " + std::to_string(z) + ": limits, step or setpoint not sound");
    }
    // A zone that is only read, like ForePres, needs a sensor but no firmware name. DiffTemp does
    // neither and may leave both empty.
    if ((zone.settable && zone.firmware.empty()) || (zone.readback && zone.sensor.empty())) {
      return fail(lineOf({k + "Settable", k + "Readback", k + "Firmware", k + "Sensor"}),
                  "zone " + std::to_string(z) + ": no firmware name for what it does");
    }
  }
  for (int v = 0; v < KELCFG_VALVES; ++v) {
    const std::string k = "Valve" + std::to_string(v) + ".";
    if (c.valve[v].present && c.valve[v].firmware.empty())
      return fail(lineOf({k + "Present", k + "Firmware"}),
                  "valve " + std::to_string(v) + ": present without a firmware name");
  }
  return true;
}

void copyText(const std::string& text, void* out1, void* out2) {
  // A null buffer or a size of 0 or less writes nothing, not even a terminator. `out2` is only
  // read: the caller does not learn that a text was cut.
  if (out1 == nullptr) return;
  int size = 21;
  if (out2 != nullptr) size = *static_cast<int*>(out2);
  if (size <= 0) return;
  char* buffer = static_cast<char*>(out1);
  // Leaves one byte for the terminator. "Party Fault" with size 6 becomes "Party"; with no size
  // given, "Temperature Controller Disabled" is cut to "Temperature Controll".
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The width written is that of the value passed, not of the caller's variable, which is hidden
// behind void*. Hence the casts to short, unsigned char and unsigned long long at the calls:
// without them the wrong number of bytes would be stored.
template <typename T>
void put(void* out, T value) {
  if (out != nullptr) *static_cast<T*>(out) = value;
}

int answerInfo(const KelcfgConfig& c, int item, int index, void* out1, void* out2) {
  switch (item) {
    case 2:
      return c.hostType;
    case 3: {
      double rate = 0.0;
      if (out1 != nullptr) {
        const KelcfgScanQuery& q = *static_cast<const KelcfgScanQuery*>(out1);
        // Here `out1` is input. A query that fails these tests leaves the rate at 0.0, and the
        // call still returns 0.
        if (q.step > 0.0 && q.massRange >= 0.0 && q.samplesCode > 0) {
          // Both ends of the range are measured, hence the + 1.0. The small addend mends quotients
          // just below a whole number: 0.3 / 0.1 gives 2.9999999999999996, which would lose a
          // point without it; with it the result is 4 points.
          const double points = std::floor(q.massRange / q.step + 1e-9) + 1.0;
          // On a Quill, a range of 100 in steps of 0.1 has 1001 points. With 4 samples each takes
          // 4 x 10 + 100 = 140 microseconds, so a scan takes 0.14014 s and the rate is about 7.1.
          const double seconds = points * (q.samplesCode * c.sampleTime + c.pointTime);
          if (seconds > 0.0) rate = 1.0 / seconds;
        }
      }
      put(out2, rate);
      return 0;
    }
    case 4:
      if (index == 1) put(out1, static_cast<unsigned long long>(c.faultMask2));
      else if (index == 2) put(out1, static_cast<unsigned long long>(c.faultMask1));
      else return KELCFG_BAD_INDEX;
      return 0;
    case 5: {
      // The base is 5242880, so index 5242887 asks for the text of bit 7. A plain bit number gives
      // a negative result and is refused.
      const int bit = index - 5 * (1 << 20);
      if (bit < 0 || bit > 63) return KELCFG_BAD_INDEX;
      copyText(c.faultText[bit], out1, out2);
      return 0;
    }
    default:
      return KELCFG_BAD_ITEM;
  }
}

int answerMSInfo(const KelcfgConfig& c, int item, int index, void* out1, void* out2) {
  switch (item) {
    case 0:
      copyText(c.modelName, out1, out2);
      return 0;
    case 2:
      if (index == 0) return c.ei ? 1 : 0;
      if (index == 1) return c.ci ? 1 : 0;
      // This item returns a value, so a bad index is -1; item 4 returns a status and answers
      // KELCFG_BAD_INDEX instead.
      return -1;
    case 4:
      if (index != 0 && index != 1) return KELCFG_BAD_INDEX;
      copyText(index == 0 ? "EI" : "CI", out1, out2);
      return 0;
    case 8:
      put(out1, c.massMin);
      put(out2, c.massMax);
      return 0;
    case 9:
      put(out1, c.massStep);
      return 0;
    case 11:
      // The built-in Quill gives 1 and the Heron 3.
      return (c.ei ? 1 : 0) | (c.ci ? 2 : 0);
    case 13:
      if (index == 1) {
        put(out1, c.gainMin);
        put(out2, c.gainMax);
      } else if (index == 0) {
        put(out1, c.offsetMin);
        put(out2, c.offsetMax);
      } else {
        return KELCFG_BAD_INDEX;
      }
      return 0;
    case 14:
      return c.diffPump ? 1 : 0;
    case 20:
      put(out1, c.gainScale);
      put(out2, c.offsetScale);
      return 0;
    default:
      return KELCFG_BAD_ITEM;
  }
}

// The downloadable parameters in index order.
std::vector<int> downloadable(const KelcfgConfig& c) {
  // Made anew at each call, so the count of item 0 and the list of item 1 follow the same
  // configuration. With parameters 0, 1 and 3 available, item 0 answers 3, and item 1 at position
  // 2 answers 3, the parameter's index.
  std::vector<int> list;
  for (int i = 0; i < KELCFG_PARAMS; ++i)
    if (c.param[i].available) list.push_back(i);
  return list;
}

// Tells the items whose result is a value from those that return a status. A bad handle or index
// must give -1 for the former, since a code such as 7503 could pass for a value. Keep it in step
// with the answer functions when an item is added; an item not named here counts as a status.
bool valueItem(KelcfgCall call, int item) {
  switch (call) {
    case KelcfgCall::Info:
      return item == 2;
    case KelcfgCall::MSInfo:
      return item == 2 || item == 11 || item == 14;
    case KelcfgCall::MSParms:
      return item == 0 || item == 1 || item == 2 || item == 10 || item == 12;
    case KelcfgCall::Zones:
      return item == 6 || item == 10 || item == 11;
    case KelcfgCall::Valves:
      return item == 6;
  }
  return false;
}

int answerMSParms(const KelcfgConfig& c, int item, int index, void* out1, void* out2) {
  // Items 0 and 1 come before the range check because their index is unused or is a position in
  // the list, not a parameter index.
  if (item == 0) return static_cast<int>(downloadable(c).size());
  if (item == 1) {
    const std::vector<int> list = downloadable(c);
    if (index < 0 || index >= static_cast<int>(list.size())) return -1;
    return list[static_cast<size_t>(index)];
  }
  // The index is tested before the item, so an unknown item with a bad index answers
  // KELCFG_BAD_INDEX.
  if (index < 0 || index >= KELCFG_PARAMS) return valueItem(KelcfgCall::MSParms, item) ? -1
                                                                                  : KELCFG_BAD_INDEX;
  const KelcfgParam& p = c.param[index];
  switch (item) {
    case 2:
      return p.id;
    case 3:
      copyText(p.name, out1, out2);
      return 0;
    case 4:
      copyText(p.label, out1, out2);
      return 0;
    case 6:
      put(out1, p.min);
      put(out2, p.max);
      return 0;
    case 7:
      put(out1, p.step);
      return 0;
    case 8:
      put(out1, static_cast<short>(p.format));
      return 0;
    case 9:
      copyText(p.key, out1, out2);
      return 0;
    case 10:
      put(out1, static_cast<unsigned char>(p.available ? 1 : 0));
      // The Repeller, rampable both ways, gives 65537; the Heron's Ion Current, without the
      // dynamic ramp, gives 1.
      return (p.rampable ? 1 : 0) | (p.dynRamp ? 1 << 16 : 0);
    case 11:
      put(out1, p.deflt);
      return 0;
    case 12:
      put(out1, p.rampStep);
      put(out2, p.rampStart);
      // Rounded because a product such as a decimal times 1000 can fall just below the whole
      // number, and a plain cast would cut it down. A stop of 0.15 gives 150.
      return static_cast<int>(std::lround(p.rampStop * 1000.0));
    case 20:
      copyText(p.firmware, out1, out2);
      return 0;
    default:
      return KELCFG_BAD_ITEM;
  }
}

int answerZones(const KelcfgConfig& c, int item, int index, void* out1, void* out2) {
  if (index < 0 || index >= KELCFG_ZONES)
    return valueItem(KelcfgCall::Zones, item) ? -1 : KELCFG_BAD_INDEX;
  const KelcfgZone& z = c.zone[index];
  switch (item) {
    case 4:
      copyText(z.name, out1, out2);
      return 0;
    case 6:
      // The built-in Source zone gives 65537 on types 2 and 3, but 1 on types 0 and 1, where it
      // can only be read.
      return (z.settable ? 1 << 16 : 0) | (z.readback ? 1 : 0);
    case 7:
      put(out1, static_cast<short>(z.min));
      put(out2, static_cast<short>(z.max));
      return 0;
    case 8: {
      // A negative step is kept as its magnitude with bit 15 set.
      const int magnitude = z.step < 0 ? -z.step : z.step;
      // A step of -2 becomes 0x8002, not the two's complement 0xFFFE, so the reader must mask off
      // bit 15 to get the size.
      const int word = z.step < 0 ? (magnitude | 0x8000) : magnitude;
      put(out1, static_cast<short>(static_cast<uint16_t>(word)));
      return 0;
    }
    case 10:
      return z.setLimit;
    case 11:
      return z.deflt;
    case 20:
      copyText(z.firmware, out1, out2);
      return 0;
    case 21:
      copyText(z.sensor, out1, out2);
      return 0;
    default:
      return KELCFG_BAD_ITEM;
  }
}

int answerValves(const KelcfgConfig& c, int item, int index, void* out1, void* out2) {
  if (index < 0 || index >= KELCFG_VALVES)
    return valueItem(KelcfgCall::Valves, item) ? -1 : KELCFG_BAD_INDEX;
  switch (item) {
    case 6:
      return c.valve[index].present ? 1 : 0;
    case 20:
      copyText(c.valve[index].firmware, out1, out2);
      return 0;
    default:
      return KELCFG_BAD_ITEM;
  }
}

}  // namespace

// Fills the configuration from the key table's text, the same way kelcfg_Parse does before it
// applies a file. A host type outside 0 to 4 counts as 3.
KelcfgConfig kelcfg_Defaults(int hostType, bool diffPump) {
  KelcfgConfig c;
  for (const KeyRow& k : keyTable()) {
    // The result of parseValue is not looked at, so texts in the family tables must fit the
    // lengths given in makeKeys, such as 9 characters for a label. A longer one would not reach
    // the field.
    parseValue(k, k.values[hostType < 0 || hostType > 4 ? 3 : hostType], k.field(c, k.n));
  }
  // Must follow the loop, which has just set the pump from the type's own column.
  c.diffPump = diffPump;
  return c;
}

// Splits the text into lines, settles the host type, loads that type's defaults, applies the lines
// and checks the whole. Returns 0, or -1 with `error` set at the first problem. `out` is written
// only on success.
int kelcfg_Parse(const std::string& text, const std::string& fileName, KelcfgConfig* out,
                 std::string* error) {
  std::vector<Line> lines;
  size_t start = 0;
  int number = 0;
  // With <= the last line is handled even without a line feed, and `start` then ends one past the
  // size, which stops the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    ++number;
    start = end + 1;
    // Section headings are skipped like remarks, so they do not group keys. A semicolon counts as
    // a remark only at the start of a line; after a value it is part of the value.
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = where(fileName, number) + "no '=' in \"" + line + "\"";
      return -1;
    }
    lines.push_back(Line{number, trim(line.substr(0, equals)), trim(line.substr(equals + 1))});
  }
  // The host type first: every key the file leaves out takes its value.
  int type = 3;
  // HostType may stand anywhere in the file. If it is repeated the last one wins, as in the second
  // pass, so the defaults and c.hostType agree.
  for (const Line& l : lines) {
    if (l.key != "HostType") continue;
    if (!parseValue(*findKey("HostType"), l.value, &type)) {
      *error = where(fileName, l.number) + "bad value \"" + l.value + "\" of HostType";
      return -1;
    }
  }
  KelcfgConfig c;
  for (const KeyRow& k : keyTable()) parseValue(k, k.values[type], k.field(c, k.n));
  std::map<std::string, int> seen;
  for (const Line& l : lines) {
    const KeyRow* k = findKey(l.key);
    if (k == nullptr) {
      *error = where(fileName, l.number) + "unknown key \"" + l.key + "\"";
      return -1;
    }
    if (!parseValue(*k, l.value, k->field(c, k->n))) {
      *error = where(fileName, l.number) + "bad value \"" + l.value + "\" of " + l.key;
      return -1;
    }
    // A repeated key overwrites the earlier value and the earlier line number, so a failed check
    // points at the line that took effect.
    seen[l.key] = l.number;
  }
  // Checked once all lines are in, so the order of the keys does not matter: MassMin may be raised
  // above the default maximum before a later line raises MassMax.
  if (!consistent(c, seen, fileName, error)) return -1;
  *out = c;
  return 0;
}

// Writes a complete configuration file that kelcfg_Parse can read: a remark, then each key in
// table order. Empty values leave nothing after the equals sign, which reads back as an empty
// text.
std::string kelcfg_Text(int hostType, bool diffPump) {
  const int type = hostType < 0 || hostType > 4 ? 3 : hostType;
  std::string text = "; The instrument configuration of host type ";
  text += std::to_string(type);
  text += ".\n";
  for (const KeyRow& k : keyTable()) {
    text += k.name;
    text += " = ";
    // The pump comes from the argument, not from the type's column, as in kelcfg_Defaults.
    text += k.name == "Pump" ? (diffPump ? "diff" : "turbo") : k.values[type];
    text += "\n";
  }
  return text;
}

// Lets the handle side choose between -1 and KELCFG_BAD_HANDLE when it has no configuration to
// ask.
bool kelcfg_ItemIsValue(KelcfgCall call, int item) { return valueItem(call, item); }

int kelcfg_Answer(const KelcfgConfig& c, KelcfgCall call, int item, int index, void* out1,
                  void* out2) {
  // The configuration is const here: item calls read it and write only through the caller's
  // pointers.
  switch (call) {
    case KelcfgCall::Info:
      return answerInfo(c, item, index, out1, out2);
    case KelcfgCall::MSInfo:
      return answerMSInfo(c, item, index, out1, out2);
    case KelcfgCall::MSParms:
      return answerMSParms(c, item, index, out1, out2);
    case KelcfgCall::Zones:
      return answerZones(c, item, index, out1, out2);
    case KelcfgCall::Valves:
      return answerValves(c, item, index, out1, out2);
  }
  return KELCFG_BAD_ITEM;
}
