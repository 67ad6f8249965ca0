// The attached-instrument description: its table of keys, presets and allowed values, the file's
// parser and writer, the controller's set-up step and the attachment of the models it names.
#include "platform/devices/instrument/instrument.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/board/board.h"
#include "platform/devices/engine/engine.h"
#include "platform/devices/engine/engine_detector.h"
#include "platform/devices/front_panel/front_panel.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/lon/lon_network.h"
#include "platform/devices/remote_cable/remote_cable.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "platform/kernel/io.h"

namespace {

constexpr size_t PRESET_COUNT = 6;
const std::array<const char*, PRESET_COUNT> PRESETS = {"heron-1d", "heron-1c",  "heron-1b",
                                                       "heron-1a", "quill",     "quill-turbo"};

using Check = bool (*)(const std::string& value);

// Six words of the engine's memory report, each a decimal or 0x hexadecimal number, separated by
// commas.
bool memoryWords(const std::string& value) {
  std::stringstream list(value);
  std::string item;
  int count = 0;
  while (std::getline(list, item, ',')) {
    size_t first = item.find_first_not_of(' ');
    size_t last = item.find_last_not_of(' ');
    if (first == std::string::npos) return false;
    item = item.substr(first, last - first + 1);
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(item.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || item[0] == '-' || v > 0xFFFFFFFFull) return false;
    ++count;
  }
  return count == 6;
}

// Register numbers (0 to 0xFF, decimal or 0x hexadecimal) separated by commas; empty: none.
std::vector<uint32_t> registerList(const std::string& value, bool* ok) {
  std::vector<uint32_t> out;
  *ok = true;
  std::stringstream list(value);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t first = item.find_first_not_of(' ');
    if (first == std::string::npos) {
      *ok = false;
      break;
    }
    item = item.substr(first, item.find_last_not_of(' ') - first + 1);
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(item.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || item[0] == '-' || v > 0xFF) {
      *ok = false;
      break;
    }
    out.push_back(static_cast<uint32_t>(v));
  }
  return out;
}

// One number 0 to 0xFFF, decimal or 0x hexadecimal: a twelve-bit identification word.
bool twelveBits(const std::string& value, uint32_t* out) {
  if (value.empty() || value[0] == '-' || value[0] == '+' || value[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(value.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFF) return false;
  if (out) *out = static_cast<uint32_t>(v);
  return true;
}

bool twelveBitsText(const std::string& value) { return twelveBits(value, nullptr); }

bool registersText(const std::string& value) {
  bool ok = false;
  registerList(value, &ok);
  return ok;
}

// A frequency in Hz within the RF synthesiser's span, 0 to 20 MHz.
bool rfFrequency(const std::string& value, double* out) {
  if (value.empty() || value[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(value.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(v >= 0.0 && v <= 20000000.0)) return false;
  if (out) *out = v;
  return true;
}

bool rfFrequencyText(const std::string& value) { return rfFrequency(value, nullptr); }

bool idText(const std::string& value) {
  if (value.size() > TARN_MAX_ID) return false;
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

bool revisionText(const std::string& value) { return lonRevisionKnown(value); }

bool firmwareText(const std::string& value) { return lonFirmwareLevel(value) != 0; }

// Which LON nodes answer: a comma-separated list of cg, cg2, ig, ig2, tpc, pdb (empty: none).
std::vector<std::string> lonNodeList(const std::string& value) {
  std::vector<std::string> out;
  std::stringstream list(value);
  std::string item;
  while (std::getline(list, item, ',')) {
    const size_t first = item.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    out.push_back(item.substr(first, item.find_last_not_of(' ') - first + 1));
  }
  return out;
}

bool lonNodesText(const std::string& value) {
  for (const std::string& node : lonNodeList(value))
    if (node != "cg" && node != "cg2" && node != "ig" && node != "ig2" && node != "tpc" &&
        node != "pdb")
      return false;
  return true;
}

bool ionsText(const std::string& value) {
  std::vector<DetectorIon> ions;
  return detectorParseIons(value, &ions);
}

bool axisText(const std::string& value) {
  double gain = 0, offset = 0;
  return detectorParseAxis(value, &gain, &offset);
}

bool lineText(const std::string& value) {
  DetectorLine line;
  return detectorParseLine(value, &line);
}

bool seedText(const std::string& value) {
  uint64_t seed = 0;
  return detectorParseSeed(value, &seed);
}

bool resolutionText(const std::string& value) {
  double width = 0;
  std::vector<DetectorRegister> regs;
  return detectorParseResolution(value, &width, &regs);
}

bool mutationText(const std::string& value) {
  EngineMutation m;
  return value == "none" || engineMutationByName(value, &m);
}

bool lagText(const std::string& value) {
  double c[3];
  return engineLagParse(value, c);
}

bool optimaText(const std::string& value) {
  std::vector<DetectorRegister> regs;
  return detectorParseOptima(value, &regs);
}

struct KeyRow {
  std::string key;
  const char* allowed;  // values separated by '|', or null when `check` decides
  Check check;
  const char* explain;  // what a bad value is told
  std::array<std::string, PRESET_COUNT> values;
};

// Later subsystems add their rows here, each with its value in every preset.
const std::vector<KeyRow>& keyTable() {
  static const std::vector<KeyRow> rows = [] {
    std::vector<KeyRow> r = {
        {"preset", "heron-1d|heron-1c|heron-1b|heron-1a|quill|quill-turbo", nullptr,
         "a preset name",
         {"heron-1d", "heron-1c", "heron-1b", "heron-1a", "quill", "quill-turbo"}},
        {"family", "heron|quill", nullptr, "heron or quill",
         {"heron", "heron", "heron", "heron", "quill", "quill"}},
    };
    // The acquisition engine and the MS electronics behind it.
    const std::string offline = "0x20000,0x10000,0x100000,0x100000,0x100000,9";
    r.push_back({"engine", "present|absent", nullptr, "present or absent",
                 {"present", "present", "present", "present", "present", "present"}});
    r.push_back({"engine.memory", nullptr, memoryWords, "six numbers separated by commas",
                 {offline, offline, offline, offline, offline, offline}});
    // Test control: one mutation of the engine's data path in force (engine_control.h), so
    // that the firmware's self-tests can be seen to catch it.
    r.push_back({"engine.mutation", nullptr, mutationText,
                 "none or a mutation name (no-quiet-start, time-filter-late, ...)",
                 {"none", "none", "none", "none", "none", "none"}});
    // The mass axis's lag behind the commanded mass while sweeping up and down (engine_lag.h):
    // three coefficients, AMU against the scan rate in AMU/s.
    const std::string noLag = "0, 0, 0";
    r.push_back({"engine.lag.up", nullptr, lagText, "three numbers separated by commas",
                 {noLag, noLag, noLag, noLag, noLag, noLag}});
    r.push_back({"engine.lag.down", nullptr, lagText, "three numbers separated by commas",
                 {noLag, noLag, noLag, noLag, noLag, noLag}});
    r.push_back({"mse", "present|absent", nullptr, "present or absent",
                 {"present", "present", "present", "present", "present", "present"}});
    r.push_back({"mse.logamp", "calibrated|uncalibrated", nullptr, "calibrated or uncalibrated",
                 {"calibrated", "calibrated", "calibrated", "calibrated", "calibrated",
                  "calibrated"}});
    // Output registers the electronics clear when a tripping fault shuts the MS down; the model
    // families give theirs with their presets.
    // The Heron's are the value registers of its parameters that a shutdown clears: emul 0x16,
    // hedr 0x40, esv1_ 0x80, esi3 0x82 and the 0x89 word (octen, quadpola_, masscal, esfmdly).
    const std::string heronClears = "0x16,0x40,0x80,0x82,0x89";
    r.push_back({"mse.shutdown.clears", nullptr, registersText,
                 "register numbers 0 to 0xFF separated by commas",
                 {heronClears, heronClears, heronClears, heronClears, "", ""}});
    // The Quill's side-board identification word (a twelve-bit reading).
    r.push_back({"mse.sideboard", nullptr, twelveBitsText, "a number 0 to 0xFFF",
                 {"0x0B32", "0x0B32", "0x0B32", "0x0B32", "0x0B32", "0x0B32"}});
    // The Heron's RF drive: the frequency (Hz) of its lowest point ("quadfreq"'s default).
    r.push_back({"mse.rf.minimum", nullptr, rfFrequencyText, "a frequency 0 to 20000000 (Hz)",
                 {"1000000", "1000000", "1000000", "1000000", "1000000", "1000000"}});
    // The Heron's ion source.
    r.push_back({"source.type", "electrospray|apci", nullptr, "electrospray or apci",
                 {"electrospray", "electrospray", "electrospray", "electrospray", "electrospray",
                  "electrospray"}});
    r.push_back({"source.housing", "closed|open", nullptr, "closed or open",
                 {"closed", "closed", "closed", "closed", "closed", "closed"}});
    r.push_back({"source.needle", "in|out", nullptr, "in or out",
                 {"in", "in", "in", "in", "in", "in"}});
    r.push_back({"quill.pump", "diff|turbo", nullptr, "diff or turbo",
                 {"diff", "diff", "diff", "diff", "diff", "turbo"}});
    r.push_back({"heron.revision", "1a|1b|1c|1d", nullptr, "1a, 1b, 1c or 1d",
                 {"1d", "1c", "1b", "1a", "1d", "1d"}});
    // The detector's ion source: the calibrant (the strong ions of PFTBA, the base peak 9999
    // counts at the optimum) and a weak air and water background.
    const std::string pftba =
        "28:115,69:9999,70:113,100:481,114:205,119:677,131:4386,132:155,169:425,181:170,"
        "214:109,219:5587,220:225,264:1483,376:103,414:430,426:203,464:365,502:664,576:103,"
        "614:159";
    const std::string air = "14:4,16:3,17:12,18:50,28:40,32:10,40:2,44:4";
    r.push_back({"ions.calibrant", nullptr, ionsText, "mass:abundance pairs separated by commas",
                 {pftba, pftba, pftba, pftba, pftba, pftba}});
    r.push_back({"ions.background", nullptr, ionsText, "mass:abundance pairs separated by commas",
                 {air, air, air, air, air, air}});
    r.push_back({"quill.calibrant", "yes|no", nullptr, "yes or no",
                 {"yes", "yes", "yes", "yes", "yes", "yes"}});
    // The quadrupole's axis: gain and offset (u) over 0.05 u per mass DAC code; exact.
    r.push_back({"detector.axis", nullptr, axisText, "gain, offset (a gain above 0)",
                 {"1, 0", "1, 0", "1, 0", "1, 0", "1, 0", "1, 0"}});
    r.push_back({"detector.seed", nullptr, seedText, "a number 0 to 2^64-1",
                 {"1", "1", "1", "1", "1", "1"}});
    // The registers acting as resolution, lenses and repeller, and detector voltages, with the
    // codes their parameters' defaults give as optima. Heron: amug 0x25 and amuo 0x15; octo
    // 0x88, capex 0x83, iris 0x1C, ess1 0x86, esl1 0x84, and on 1A-1C ess2 0x87 and esl2 0x85
    // (its code of opposite sign), on 1D esrfv 0x87 and esl2dc 0x85; hedr 0x40 (7500 V of 9375
    // on 1A and 1C, 10000 V on 1B and 1D, opposite sign) and emul 0x16. Quill: amug 0x25, amuo
    // 0x15, mmw 0x14; rep 0x11, ifoc 0x10, ent 0x12, ento 0x13; emul 0x16.
    const std::string heronRes = "0.6, 0x25:n11:0:0:-0.001, 0x15:n11:0:-0.01:0";
    const std::string quillRes = "0.6, 0x25:u12:4095:0:-0.0002, 0x15:u8:255:-0.004:0, "
                                 "0x14:o7:0:-0.002:0";
    r.push_back({"detector.resolution", nullptr, resolutionText,
                 "width, then register:coding:optimum:per-code:per-code-per-1000u entries",
                 {heronRes, heronRes, heronRes, heronRes, quillRes, quillRes}});
    const std::string heronLenses = "0x88:o11:336:200, 0x83:o11:400:160, 0x1C:o11:800:160, "
                                    "0x86:o11:160:160, 0x84:o11:120:200";
    const std::string heronOptics = heronLenses + ", 0x87:o11:400:200, 0x85:o11:240:160";
    const std::string heron1dOptics = heronLenses + ", 0x87:u12:2048:100, 0x85:n11:0:200";
    const std::string quillOptics = "0x11:u8:0:20, 0x10:u8:0:30, 0x12:u8:0:30, 0x13:u8:0:30";
    r.push_back({"detector.optics", nullptr, optimaText,
                 "register:coding:optimum:half-width entries separated by commas",
                 {heron1dOptics, heronOptics, heronOptics, heronOptics, quillOptics, quillOptics}});
    const std::string heronVolts = "0x40:s12:-3277:1000, 0x16:u12:1638:300";
    const std::string heronVoltsBD = "0x40:s12:-4095:1000, 0x16:u12:1638:300";
    const std::string quillVolts = "0x16:u8:102:25";
    r.push_back({"detector.voltage", nullptr, optimaText,
                 "register:coding:optimum:half-width entries separated by commas",
                 {heronVoltsBD, heronVolts, heronVoltsBD, heronVolts, quillVolts, quillVolts}});
    // Test control: the input a line of one register in place of the ion source (off).
    r.push_back({"detector.linear", nullptr, lineText,
                 "register:coding:slope:offset, or empty (off)", {"", "", "", "", "", ""}});
    // Every Heron carries the LON converter at address 3; no other bus node comes with a preset.
    for (int n = 1; n <= 7; ++n) {
      const std::string node = "tarn." + std::to_string(n);
      const char* heron = n == 3 ? "lon-converter" : "none";
      r.push_back({node, "none|generic|lon-converter", nullptr, "none, generic or lon-converter",
                   {heron, heron, heron, heron, "none", "none"}});
      r.push_back({node + ".id", nullptr, idText, "at most 32 printable characters",
                   {"", "", "", "", "", ""}});
    }
    // The LON network behind the converter: its revisions and the nodes that answer.
    const std::string all = "cg,cg2,ig,ig2,tpc,pdb";
    r.push_back({"lon.hardware", nullptr, revisionText, "1.00.00, 1.01.00, 1.02.00 or 2.00.00",
                 {"2.00.00", "2.00.00", "2.00.00", "2.00.00", "2.00.00", "2.00.00"}});
    r.push_back({"lon.firmware", nullptr, firmwareText, "1.00.00, 1.01.00 or 1.02.00",
                 {"1.02.00", "1.02.00", "1.02.00", "1.02.00", "1.02.00", "1.02.00"}});
    r.push_back({"lon.nodes", nullptr, lonNodesText, "a comma-separated list of cg, cg2, ig, "
                 "ig2, tpc, pdb", {all, all, all, all, all, all}});
    // Vial A's calibrant flow valve as the board commands it, or held open by hand against the
    // board's command. A valve that does not follow its command is what the firmware's valve
    // test calls stuck: its fault keeps the MS from being switched on. The calibrant is opened
    // as an operator does it, through the calibrant delivery's sequence.
    r.push_back({"lon.calibrant", "board|open", nullptr, "board or open",
                 {"board", "board", "board", "board", "board", "board"}});
    // The remote-control interface chip on the controller board and its cable.
    r.push_back({"remote_cable", "present|absent", nullptr, "present or absent",
                 {"present", "present", "present", "present", "present", "present"}});
    // The front panel's display, buttons and beeper: only the Quill instruments have one.
    r.push_back({"front_panel", "present|absent", nullptr, "present or absent",
                 {"absent", "absent", "absent", "absent", "present", "present"}});
    return r;
  }();
  return rows;
}

const KeyRow* findKey(const std::string& key) {
  for (const KeyRow& row : keyTable())
    if (key == row.key) return &row;
  return nullptr;
}

bool allowed(const KeyRow& row, const std::string& value) {
  if (!row.allowed) return row.check(value);
  std::stringstream list(row.allowed);
  std::string item;
  while (std::getline(list, item, '|'))
    if (item == value) return true;
  return false;
}

size_t presetIndex(const std::string& preset) {
  for (size_t i = 0; i < PRESET_COUNT; ++i)
    if (preset == PRESETS[i]) return i;
  return PRESET_COUNT;
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Writes the file whole: a temporary file, flushed, renamed over the old one.
int writeFile(const std::string& path, const std::string& text, std::string* error) {
  const std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = temp + ": " + std::strerror(errno);
    return -1;
  }
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

std::string Instrument::value(const std::string& key) const {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

const std::vector<std::string>& instrumentPresets() {
  static const std::vector<std::string> names(PRESETS.begin(), PRESETS.end());
  return names;
}

bool instrumentPresetKnown(const std::string& preset) {
  return presetIndex(preset) < PRESET_COUNT;
}

Instrument instrumentForPreset(const std::string& preset) {
  Instrument out;
  const size_t p = presetIndex(preset);
  if (p == PRESET_COUNT) return out;
  for (const KeyRow& row : keyTable()) out.values[row.key] = row.values[p];
  return out;
}

int instrumentParse(const std::string& text, const std::string& fileName, Instrument* out,
                    std::string* error) {
  struct Line {
    int number;
    std::string key;
    std::string value;
  };
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      *error = where + "expected 'key = value'";
      return -1;
    }
    Line l{number, trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
    const KeyRow* row = findKey(l.key);
    if (!row) {
      *error = where + "unknown key '" + l.key + "'";
      return -1;
    }
    if (!allowed(*row, l.value)) {
      *error = where + "bad value '" + l.value + "' for " + l.key + " (" + row->explain + ")";
      return -1;
    }
    lines.push_back(std::move(l));
  }
  // The preset first, since every key the file leaves out takes its value from it.
  std::string preset = INSTRUMENT_DEFAULT_PRESET;
  for (const Line& l : lines)
    if (l.key == "preset") preset = l.value;
  *out = instrumentForPreset(preset);
  for (const Line& l : lines) out->values[l.key] = l.value;
  return 0;
}

std::string instrumentText(const Instrument& instrument) {
  std::string text =
      "# The instrument attached to this simulated controller (read at every start).\n"
      "# A key left out takes the value of the preset; --instrument PRESET rewrites the file.\n"
      "# tarn.N: the serial command bus node at address N (none, generic, lon-converter);\n"
      "# tarn.N.id: its identification, at most 32 characters (empty: the kind's own).\n"
      "# lon.hardware, lon.firmware: the LON converter's revision texts; lon.nodes: the LON\n"
      "# nodes that answer (cg, cg2, ig, ig2, tpc, pdb); lon.calibrant: vial A's calibrant valve\n"
      "# as the board commands it (board) or held open by hand (open).\n"
      "# engine, mse: present or absent; engine.memory: the engine's six memory report words;\n"
      "# engine.mutation: none, or one mutation of the engine's data path (test control:\n"
      "# reversed-mass-filter, no-dynamic-offset, scan-keeps-below-threshold,\n"
      "# lost-continuation-bit, no-quiet-start, time-filter-late, filter-by-signal-number,\n"
      "# lag-sign-flipped, burst-no-lag, type0-signal-bits, ain-delay-ignored, slope-two-points,\n"
      "# threshold-ignored); engine.lag.up, engine.lag.down: the mass axis's lag (AMU) behind\n"
      "# the commanded mass while sweeping, c0, c1, c2 of the scan rate (AMU/s);\n"
      "# mse.logamp: calibrated or uncalibrated; mse.shutdown.clears: the registers a tripping\n"
      "# fault clears; mse.sideboard: the Quill side-board word (0 to 0xFFF); quill.pump: diff\n"
      "# or turbo; mse.rf.minimum: the Heron's RF frequency of lowest RF drive (Hz);\n"
      "# heron.revision: 1a-1d; source.type (electrospray, apci), source.housing\n"
      "# (closed, open), source.needle (in, out): the Heron's ion source.\n"
      "# ions.calibrant, ions.background: mass:abundance pairs; quill.calibrant: yes or no;\n"
      "# detector.axis: gain, offset; detector.seed: the noise generator's seed;\n"
      "# detector.resolution: width, then reg:coding:optimum:per-code:per-code-per-1000u;\n"
      "# detector.optics, detector.voltage: reg:coding:optimum:half-width (coding uN, oN, nN,\n"
      "# sN: unsigned, offset, negated offset, sign and magnitude of N bits); detector.linear:\n"
      "# reg:coding:slope:offset makes the input that line of one register (test control).\n"
      "# remote_cable: the remote-control interface chip, present or absent.\n"
      "# front_panel: the display, buttons and beeper, present or absent (panel.sock beside\n"
      "# this file then lets a viewer such as fpview watch and press it).\n";
  for (const KeyRow& row : keyTable()) {
    text += row.key + " = " + instrument.value(row.key) + "\n";
  }
  return text;
}

int instrumentSetUp(const std::string& stateFolder, const std::string& preset, Instrument* out,
                    std::string* note, std::string* error) {
  if (!preset.empty() && !instrumentPresetKnown(preset)) {
    *error = "unknown instrument preset '" + preset + "'";
    return -1;
  }
  const std::string path = stateFolder + "/" + INSTRUMENT_FILE;
  std::ifstream in(path);
  if (!in.is_open()) {
    if (errno != ENOENT) {
      *error = path + ": " + std::strerror(errno);
      return -1;
    }
    *out = instrumentForPreset(preset.empty() ? INSTRUMENT_DEFAULT_PRESET : preset);
    return writeFile(path, instrumentText(*out), error);
  }
  std::stringstream content;
  content << in.rdbuf();
  if (instrumentParse(content.str(), path, out, error) != 0) return -1;
  const std::string had = out->value("preset");
  if (preset.empty() || preset == had) return 0;
  *out = instrumentForPreset(preset);
  if (writeFile(path, instrumentText(*out), error) != 0) return -1;
  *note = "instrument changed from " + had + " to " + preset + ": " + path + " rewritten";
  return 0;
}

EngineConfig instrumentEngineConfig(const Instrument& instrument) {
  EngineConfig c;
  const BoardConfig& board = boardConfig();
  c.boardVersion1 = board.version != 1 && board.model.find("Motorola ADS") != std::string::npos;
  c.mse.present = instrument.value("mse") != "absent";
  c.mse.heron = instrument.value("family") != "quill";
  c.mse.diffPump = instrument.value("quill.pump") != "turbo";
  const std::string revision = instrument.value("heron.revision");
  c.mse.heronRevision = revision.size() == 2 ? revision[1] : 'd';
  c.mse.logAmpCalibrated = instrument.value("mse.logamp") != "uncalibrated";
  bool registersOk = false;
  c.mse.shutdownClears = registerList(instrument.value("mse.shutdown.clears"), &registersOk);
  uint32_t sideboard = 0x0B32;
  twelveBits(instrument.value("mse.sideboard"), &sideboard);
  c.mse.sideboard = static_cast<uint16_t>(sideboard);
  rfFrequency(instrument.value("mse.rf.minimum"), &c.mse.rfMinimumHz);
  c.mse.sourceApci = instrument.value("source.type") == "apci";
  c.mse.sourceClosed = instrument.value("source.housing") != "open";
  c.mse.needleIn = instrument.value("source.needle") != "out";
  DetectorConfig& d = c.mse.detector;
  detectorParseIons(instrument.value("ions.calibrant"), &d.calibrant);
  detectorParseIons(instrument.value("ions.background"), &d.background);
  detectorParseAxis(instrument.value("detector.axis"), &d.axisGain, &d.axisOffset);
  detectorParseSeed(instrument.value("detector.seed"), &d.seed);
  detectorParseResolution(instrument.value("detector.resolution"), &d.width, &d.resolution);
  detectorParseOptima(instrument.value("detector.optics"), &d.optics);
  detectorParseOptima(instrument.value("detector.voltage"), &d.voltage);
  detectorParseLine(instrument.value("detector.linear"), &d.line);
  c.mse.quillCalibrant = instrument.value("quill.calibrant") != "no";
  // The Heron's calibrant comes through the delivery valves on the LON network's power board.
  if (c.mse.heron) c.mse.calibrantValveOpen = [] { return lonCalibrantFlowing(); };
  EngineMutation mutation;
  if (engineMutationByName(instrument.value("engine.mutation"), &mutation))
    c.mutations.push_back(mutation);
  engineLagParse(instrument.value("engine.lag.up"), c.lag.up);
  engineLagParse(instrument.value("engine.lag.down"), c.lag.down);
  std::stringstream list(instrument.value("engine.memory"));
  std::string item;
  for (int i = 0; i < 6 && std::getline(list, item, ','); ++i)
    c.memory[i] = static_cast<uint32_t>(std::strtoull(item.c_str(), nullptr, 0));
  return c;
}

int instrumentAttach(const Instrument& instrument, std::string* error) {
  engineDetach();
  if (instrument.value("engine") != "absent" &&
      engineAttach(instrumentEngineConfig(instrument)) != 0) {
    *error = "cannot attach the acquisition engine";
    return -1;
  }
  tarnBusClear();
  for (int n = 1; n <= 7; ++n) {
    const std::string key = "tarn." + std::to_string(n);
    const std::string kind = instrument.value(key);
    if (kind == "none" || kind.empty()) continue;
    const TarnNodeKind k = kind == "lon-converter" ? TarnNodeKind::LonConverter
                                                   : TarnNodeKind::Generic;
    if (tarnBusAddNode(static_cast<uint8_t>(n), k, instrument.value(key + ".id")) != 0) {
      *error = "cannot put a " + kind + " node at bus address " + std::to_string(n);
      return -1;
    }
  }
  LonNetworkConfig lon;
  lon.hardware = instrument.value("lon.hardware");
  lon.firmware = instrument.value("lon.firmware");
  lon.nodes = lonNodeList(instrument.value("lon.nodes"));
  lonNetworkConfigure(lon);
  if (instrument.value("lon.calibrant") == "open") lonCalibrantValveOpen(true);
  tarnBusAttach();
  // An absent chip leaves an empty slot behind chip select 6: its ports read 0.
  RemoteCableConfig cable;
  cable.present = instrument.value("remote_cable") != "absent";
  if (remoteCableAttach(cable) != 0) {
    *error = "cannot attach the remote-control interface chip";
    return -1;
  }
  // An absent panel leaves chip select 2 unmapped and the SPI channel with nothing on it.
  frontPanelDetach();
  if (instrument.value("front_panel") == "present") {
    FrontPanelConfig panel;
    const std::string state = osFsStateFolder();
    if (!state.empty()) panel.socketPath = state + "/" + FRONT_PANEL_SOCKET;
    std::string why;
    if (frontPanelAttach(panel, &why) != 0) {
      *error = "cannot attach the front panel: " + why;
      return -1;
    }
  }
  return 0;
}
