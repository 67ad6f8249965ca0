// The six LON nodes and the plant behind them: pressures that follow the rough pump, ion gauges
// that follow their state outputs, turbo pumps that ramp to speed with their warnings meanwhile,
// the power distribution board's zones, duty cycles, fans, clock, valves and status word, the
// nodes' event logs and control modes. Values are computed when read from the time since their
// last change, so a long plant history costs nothing on the virtual clock.
#include "platform/devices/lon/lon_plant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>

namespace {

constexpr uint64_t SECOND = 1000000;
constexpr double PUMPED_PRESSURE = 0.03;  // mbar, rough vacuum with the pump on
constexpr double VENTED_PRESSURE = 1013.0;
// Time constant of an exponential: after 20 s about 37 % of the gap to the target is left, after
// 60 s about 5 %.
constexpr double PUMP_DOWN_TAU = 20.0;  // s
constexpr double VENT_TAU = 90.0;
constexpr double ZONE_TAU = 30.0;
constexpr double FULL_SPEED = 200.0;  // half percent
// About 3.33 units per second, so a start from standstill to full speed takes 60 s and half speed
// takes 30 s.
constexpr double SPEED_RATE = FULL_SPEED / 60.0;  // half percent per second
constexpr uint64_t VALVE_SWITCH = 2 * SECOND;      // every valve settles well within 5 s
constexpr uint64_t PDB_RESTART = 3 * SECOND;       // below the firmware's 10 s wait
// Events kept per node. A node's eventId picks one by its index, 0 being the newest.
constexpr int EVENTS = 16;
// One index serves for a zone everywhere: ZONE_NAMES, DUTY_NAMES, zoneOut and zoneIn must keep the
// same order.
constexpr int ZONES = 5;
const char* const ZONE_NAMES[ZONES] = {"quadtemp", "dgastemp", "vaportemp", "dgaspres", "nebpres"};
const char* const DUTY_NAMES[ZONES] = {"qtmpduty", "dtmpduty", "vtmpduty", "dprsduty", "nprsduty"};
const char* const NODE_NAMES[] = {"sb", "cg", "cg2", "ig", "ig2", "tpc", "pdb"};

// An exponential approach from a value to a target that started at a time.
struct Approach {
  double from = 0, to = 0, tau = 1;
  uint64_t at = 0;
  // A closed formula of the elapsed time, so the result does not depend on how often it is read. A
  // zone going from 0 to 100 with tau 30 reads about 63 after 30 s.
  double value(uint64_t now) const {
    // A time before the start counts as no time passed; the unsigned subtraction would otherwise
    // wrap to a huge value.
    const double dt = now > at ? static_cast<double>(now - at) / SECOND : 0.0;
    return to + (from - to) * std::exp(-dt / tau);
  }
  void retarget(double target, double newTau, uint64_t now) {
    // Must come first: value() still needs the old target, tau and start time. Starting from the
    // present value keeps the curve free of jumps when the target changes midway.
    from = value(now);
    to = target;
    tau = newTau;
    at = now;
  }
};

// A linear ramp toward a target at a fixed rate.
struct Ramp {
  double from = 0, to = 0;
  uint64_t at = 0;
  double value(uint64_t now) const {
    const double dt = now > at ? static_cast<double>(now - at) / SECOND : 0.0;
    // Stops at the target in both directions. From 0 to 200 it gives 100 after 30 s and stays at
    // 200 from 60 s on.
    return from < to ? std::min(to, from + SPEED_RATE * dt) : std::max(to, from - SPEED_RATE * dt);
  }
  void retarget(double target, uint64_t now) {
    // As in Approach, the present value has to be taken before the target and the start time
    // change.
    from = value(now);
    to = target;
    at = now;
  }
};

struct Node {
  bool answers = true;
  uint8_t mode = 0;
  // Index into `events` that the next "_event" read returns. It is not moved when a new event
  // shifts the list.
  uint8_t eventId = 0;
  std::deque<std::vector<uint8_t>> events;  // newest first
  std::array<uint32_t, 4> lastSeen{};       // state, status, warnings, shutdowns
  // False until the first observation, which sets lastSeen as the baseline without logging an
  // event.
  bool seen = false;
  // Bits set by plantFaultBits and ORed over what the plant computes. The status bits go into the
  // pdb's word alone.
  uint16_t faultStatus = 0, faultWarnings = 0;
  uint32_t faultShutdowns = 0;
  std::map<std::string, std::vector<uint8_t>> kept;       // outputs kept as written
  std::map<std::string, std::vector<uint8_t>> overrides;  // inputs forced by tests
};

struct Plant {
  std::string hardware, firmware;
  int level = 3;
  std::map<std::string, Node> nodes;
  bool roughOn = true;
  Approach pressure;
  uint8_t igState = 4, ig2State = 4;
  uint8_t tpcValue = 1;
  bool turbosOn = true;
  Ramp speed;
  std::array<uint16_t, ZONES> zoneOut{};
  std::array<Approach, ZONES> zoneIn{};
  uint8_t mainpower = 1;
  bool ssvEnergised = false;
  // Where the stream-select valve's last move began. If it equals the commanded position, the
  // valve counts as standing still.
  uint8_t ssvFromPosition = 2;  // 1 cds, 2 lc
  uint64_t ssvAt = 0;
  // The pattern commanded last, and the one still sensed until VALVE_SWITCH has passed since
  // valvesAt.
  uint8_t valves = 0, valvesBefore = 0;
  uint64_t valvesAt = 0;
  bool frozen = false;
  uint8_t frozenSsv = 2;     // positions held while frozen
  uint8_t frozenValves = 0;
  bool calibrantHeld = false;  // vial A's flow valve held open by hand
  bool msValve = false;
  uint8_t cdsstate = 3;
  std::vector<uint8_t> diag = std::vector<uint8_t>(16, 0);
  // Until this time the pdb does not answer; 0 means there was no restart.
  uint64_t restartUntil = 0;
  // The pdb clock is this base plus the kernel time passed since clockAt, so the two must be set
  // together.
  int64_t clockBase = 0;  // seconds since 1970 at clockAt
  uint64_t clockAt = 0;
  std::vector<uint8_t> mfgid;
};

Plant plant;

// Values go out with the high byte first, here and in put32.
void put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}
// Sends the float's bit pattern, high byte first: 1.0 goes out as 3F 80 00 00.
void putFloat(std::vector<uint8_t>* out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put32(out, bits);
}
// High byte first: {1, 44} is 300. The caller must make sure that b holds at + 2 bytes.
uint32_t get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] << 8 | b[at + 1]);
}

int64_t dateSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC, and clockBytes converts back with gmtime_r, so the host's time
  // zone does not shift the pdb's clock.
  return static_cast<int64_t>(timegm(&t));
}

// The pdb clock's date and time now, 7 bytes.
std::vector<uint8_t> clockBytes(uint64_t now) {
  const int64_t seconds =
      plant.clockBase + static_cast<int64_t>((now - std::min(now, plant.clockAt)) / SECOND);
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::vector<uint8_t> out;
  put16(&out, static_cast<uint32_t>(tm.tm_year + 1900));
  for (int v : {tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec})
    out.push_back(static_cast<uint8_t>(v));
  return out;
}

double cgPressure(uint64_t now) { return plant.pressure.value(now); }

double speedNow(uint64_t now) { return plant.speed.value(now); }

// Turbo warnings while a pump runs below its full speed: the quarter it has reached.
uint16_t speedWarnings(uint64_t now) {
  if (!plant.turbosOn) return 0;
  const double s = speedNow(now);
  // Compares with the ramp's target and not with FULL_SPEED, so pumps set to half speed stop
  // warning at 100, and pumps slowing down to a lower target give no warning.
  if (s >= plant.speed.to) return 0;
  // A speed of 120 gives 120 * 4 / 200 = 2.4, so quarter 2, which sets bits 14 and 9: 0x4200.
  const int quarter = std::min(3, static_cast<int>(s * 4 / FULL_SPEED));
  return static_cast<uint16_t>(1u << (12 + quarter) | 1u << (7 + quarter));
}

// Gives 1 or 2 for a valve at rest and 0 while it travels. Frozen valves give the held position,
// whatever has been commanded since.
uint8_t ssvPosition(uint64_t now) {
  if (plant.frozen) return plant.frozenSsv;
  const uint8_t target = plant.ssvEnergised ? 1 : 2;
  if (target == plant.ssvFromPosition) return plant.ssvFromPosition;
  return now - plant.ssvAt >= VALVE_SWITCH ? target : 0;
}

// Unlike the stream-select valve, these have no in-between value: after a change from pattern 3 to
// 24 they read 3 for 2 s and then 24. The hand-held valve is ORed in last, so it shows open even
// when the valves are frozen.
uint8_t valvesSensed(uint64_t now) {
  constexpr uint8_t VIAL_A_FLOW = 0x02;
  const uint8_t held = plant.calibrantHeld ? VIAL_A_FLOW : 0;
  if (plant.frozen) return plant.frozenValves | held;
  return (now - plant.valvesAt >= VALVE_SWITCH ? plant.valves : plant.valvesBefore) | held;
}

// Bit 0 is the rough pump, bit 1 the stream-select valve not energised, bits 2 and 3 its position,
// bits 4 to 8 the valves, bit 9 the MS valve. After a reset this gives 1 + 2 + (2 << 2) = 0x000B;
// with valve pattern 3 it becomes 0x003B.
uint16_t pdbStatus(uint64_t now) {
  uint16_t s = plant.roughOn ? 1 : 0;
  if (!plant.ssvEnergised) s |= 0x0002;
  s = static_cast<uint16_t>(s | (ssvPosition(now) & 3) << 2);
  s = static_cast<uint16_t>(s | (valvesSensed(now) & 0x1F) << 4);
  if (plant.msValve) s |= 0x0200;
  return static_cast<uint16_t>(s | plant.nodes["pdb"].faultStatus);
}

// State, status, warnings and shutdowns of a node now.
std::array<uint32_t, 4> statusOf(const std::string& name, uint64_t now) {
  Node& n = plant.nodes[name];
  // State 4 stands for the nodes that have no state of their own here: cg, cg2 and pdb.
  uint32_t state = 4, status = 0, warnings = 0;
  if (name == "ig") state = plant.igState;
  if (name == "ig2") state = plant.ig2State;
  if (name == "tpc") {
    state = plant.turbosOn ? 4 : 0;
    warnings = speedWarnings(now);
  }
  if (name == "pdb") status = pdbStatus(now);
  // plantObserve compares these four values, so whatever is to raise an event has to show up in
  // one of them. Pressures and zone readings do not.
  return {state, status, warnings | n.faultWarnings, n.faultShutdowns};
}

// The pdb gives 8 bytes: status, warnings and 32 bits of shutdowns. The others give 5: state,
// warnings and the low 16 bits of the shutdowns. The selector map's "_stat" widths rely on these
// sizes.
std::vector<uint8_t> statBytes(const std::string& name, uint64_t now) {
  const std::array<uint32_t, 4> s = statusOf(name, now);
  std::vector<uint8_t> out;
  if (name == "pdb") {
    put16(&out, s[1]);
    put16(&out, s[2]);
    put32(&out, s[3]);
  } else {
    out.push_back(static_cast<uint8_t>(s[0]));
    put16(&out, s[2]);
    put16(&out, s[3]);
  }
  return out;
}

// The sizes must match the selector map and the empty event in plantRead: 12 + 7 = 19 bytes for
// tpc, 8 + 7 = 15 for pdb, 5 + 7 = 12 for the others.
std::vector<uint8_t> eventBytes(const std::string& name, uint64_t now) {
  std::vector<uint8_t> out;
  const std::array<uint32_t, 4> s = statusOf(name, now);
  if (name == "tpc") {
    put16(&out, s[2]);
    const double sp = speedNow(now);
    out.push_back(static_cast<uint8_t>(sp));
    out.push_back(static_cast<uint8_t>(sp));
    const uint32_t power = plant.turbosOn ? (s[2] != 0 ? 1200 : 180) : 0;
    put16(&out, power);
    put16(&out, power);
    putFloat(&out, static_cast<float>(cgPressure(now)));
  } else {
    out = statBytes(name, now);
  }
  // The stamp is the time of the observation, not of the change itself, which is why the test
  // knobs observe right after they act.
  const std::vector<uint8_t> date = clockBytes(now);
  out.insert(out.end(), date.begin(), date.end());
  return out;
}

std::vector<uint8_t> idBytes(const std::string& name) {
  auto field = [](std::string text) {
    // Pads with spaces or cuts to 10 characters; six such fields make the 60 bytes of "_id".
    text.resize(10, ' ');
    return text;
  };
  const bool sb = name == "sb";
  std::string s = field(std::string("HW ") + (sb ? plant.hardware : "1.00.00")) +
                  field(std::string("SW ") + (sb ? plant.firmware : "1.00.00")) +
                  field("SIMULATED") + field("SN-" + name) + field("OEM-" + name) + field(name);
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> bytesOfU16(uint32_t v) {
  std::vector<uint8_t> out;
  // Values above 65535 are held at that limit instead of wrapping round to small ones.
  put16(&out, std::min<uint32_t>(v, 0xFFFF));
  return out;
}

// Puts the outputs back to their start values, while the clock, the event log, the fault bits and
// the turbo pumps keep theirs. The silence after it is set by the caller through restartUntil.
void restartPdb(uint64_t now) {
  plant.roughOn = true;
  plant.pressure.retarget(PUMPED_PRESSURE, PUMP_DOWN_TAU, now);
  plant.zoneOut.fill(0);
  for (int z = 0; z < ZONES; ++z) plant.zoneIn[z].retarget(0, ZONE_TAU, now);
  plant.mainpower = 1;
  plant.cdsstate = 3;
  // Read before ssvEnergised is cleared, since ssvPosition depends on it. A valve caught moving
  // counts as already at 2, its rest position; one at 1 needs the full switch time to return.
  plant.ssvFromPosition = ssvPosition(now) == 0 ? 2 : ssvPosition(now);
  plant.ssvEnergised = false;
  plant.ssvAt = now;
  plant.valvesBefore = valvesSensed(now);
  plant.valves = 0;
  plant.valvesAt = now;
}

void commandValves(uint8_t pattern, uint64_t now) {
  // Read before the pattern changes, so that the old positions stay visible during the move. A new
  // command in mid-move keeps the earlier positions and starts the 2 s again.
  plant.valvesBefore = valvesSensed(now);
  plant.valves = pattern;
  plant.valvesAt = now;
}

void commandSsv(bool energised, uint64_t now) {
  // Repeating the present command must not restart the travel time.
  if (energised == plant.ssvEnergised) return;
  const uint8_t at = ssvPosition(now);
  // For a valve still travelling, the start of the new move is the end it was heading away from.
  // Energised at 0 s and released at 1 s, it gets 2 as its start, which is also its new target, so
  // it reads 2 at once.
  plant.ssvFromPosition = at == 0 ? (plant.ssvEnergised ? 2 : 1) : at;
  plant.ssvEnergised = energised;
  plant.ssvAt = now;
}

}  // namespace

// One lock for both the converter and the plant. The plant functions do not take it themselves;
// their callers must hold it.
std::mutex& lonLock() {
  static std::mutex* m = new std::mutex;  // never destroyed: the bus may call while main ends
  return *m;
}

void plantReset(uint64_t now, const std::string& hardware, const std::string& firmware,
                int level) {
  // Drops everything, including overrides, fault bits and event logs.
  plant = Plant{};
  plant.hardware = hardware;
  plant.firmware = firmware;
  plant.level = level;
  // Creates every node up front. The plant functions look a name up here and treat one that is not
  // found as unknown.
  for (const char* n : NODE_NAMES) plant.nodes[n] = Node{};
  // Start and target are equal, so the pressure, the speed and the zones are steady from the first
  // read.
  plant.pressure = {PUMPED_PRESSURE, PUMPED_PRESSURE, PUMP_DOWN_TAU, now};
  plant.speed = {FULL_SPEED, FULL_SPEED, now};
  for (int z = 0; z < ZONES; ++z) plant.zoneIn[z] = {0, 0, ZONE_TAU, now};
  plant.ssvAt = plant.valvesAt = now;
  plant.clockBase = dateSeconds(1996, 10, 4, 13, 27, 45);
  plant.clockAt = now;
  const std::string m = "SN00000001QD0001PN00000119960101";
  plant.mfgid.assign(m.begin(), m.end());
}

bool plantNodeAnswers(const std::string& node, uint64_t now) {
  auto it = plant.nodes.find(node);
  if (it == plant.nodes.end() || !it->second.answers) return false;
  // After a restart the pdb stays silent until restartUntil and answers from that very moment on.
  return node != "pdb" || now >= plant.restartUntil;
}

void plantSetAnswers(const std::string& node, bool answers) {
  auto it = plant.nodes.find(node);
  if (it != plant.nodes.end()) it->second.answers = answers;
}

bool plantRead(const std::string& node, const std::string& var, uint64_t now,
               std::vector<uint8_t>* out) {
  auto nit = plant.nodes.find(node);
  if (nit == plant.nodes.end()) return false;
  Node& n = nit->second;
  auto over = n.overrides.find(var);
  // Overrides come before everything, so they also work for variables that have no plant value,
  // such as "ssvstate".
  if (over != n.overrides.end()) {
    *out = over->second;
    return true;
  }
  out->clear();
  if (var == "_id") {
    *out = idBytes(node);
  } else if (var == "_stat") {
    *out = statBytes(node, now);
  } else if (var == "_event") {
    // Brings the log up to date first, so that index 0 is the latest change even if nothing has
    // read the node since.
    plantObserve(now);
    const size_t size = node == "tpc" ? 19 : node == "pdb" ? 15 : 12;
    // An index past the logged events reads as zeros of the node's event size.
    if (n.eventId < n.events.size()) *out = n.events[n.eventId];
    else out->assign(size, 0);
  } else if (node == "sb" && var == "_unusedsa") {
    out->assign(5, 0);
  } else if (node == "sb" && var == "_mfgid") {
    *out = plant.mfgid;
  } else if ((node == "cg" || node == "cg2") && var == "pressure") {
    putFloat(out, static_cast<float>(cgPressure(now) * (node == "cg2" ? 1.1 : 1.0)));
  } else if ((node == "ig" || node == "ig2") && var == "pressure") {
    const uint8_t state = node == "ig" ? plant.igState : plant.ig2State;
    // With the rough pressure at 0.03 this gives 1.8e-6 in any state but 0. An ion gauge that is
    // off reads exactly 0.
    putFloat(out, state != 0 ? static_cast<float>(cgPressure(now) * 6e-5) : 0.0f);
  } else if (node == "tpc" && (var == "turbo1sp" || var == "turbo2sp")) {
    out->push_back(static_cast<uint8_t>(speedNow(now)));
  } else if (node == "tpc" && (var == "turbo1pw" || var == "turbo2pw")) {
    put16(out, !plant.turbosOn ? 0 : speedWarnings(now) != 0 ? 1200 : 180);
  } else if (node == "tpc" && (var == "turbo1srv" || var == "turbo2srv")) {
    put16(out, static_cast<uint32_t>(speedNow(now)));
    put16(out, plant.turbosOn ? 180 : 0);
    put16(out, 35);
    // Fills the record to the 12 bytes that the selector map expects: three values above and three
    // zeros.
    for (int i = 0; i < 3; ++i) put16(out, 0);
  } else if (node == "pdb") {
    for (int z = 0; z < ZONES; ++z) {
      if (var == ZONE_NAMES[z]) {
        *out = bytesOfU16(static_cast<uint32_t>(std::lround(plant.zoneIn[z].value(now))));
        return true;
      }
      if (var == DUTY_NAMES[z]) {
        // The controller's drive follows the error between setpoint and reading.
        const double target = plant.zoneIn[z].to;
        // 20 units of duty per unit of error, held within 0 to 1000: setpoint 300 and reading 290
        // give 200, and an error of 50 or more gives full drive. A zone above its setpoint gets 0.
        const double error = target - plant.zoneIn[z].value(now);
        *out = bytesOfU16(static_cast<uint32_t>(std::clamp(error * 20.0, 0.0, 1000.0)));
        return true;
      }
    }
    if (var == "elecfansp") out->push_back(180);
    else if (var == "trbofansp") out->push_back(plant.turbosOn ? 200 : 60);
    else if (var == "psupfansp") out->push_back(190);
    else if (var == "p110level") out->push_back(plant.mainpower != 0 ? 117 : 0);
    else if (var == "rfpatemp") out->push_back(plant.mainpower != 0 ? 41 : 25);
    else if (var == "pwrlnfreq") out->push_back(60);
    else if (var == "mainpower") out->push_back(plant.mainpower);
    else if (var == "datetime") *out = clockBytes(now);
    else if (var == "roughpump") out->push_back(plant.roughOn ? 1 : 0);
    else if (var == "diag") *out = plant.diag;
    else return false;
  } else {
    return false;
  }
  return true;
}

bool plantWrite(const std::string& node, const std::string& var, const std::vector<uint8_t>& b,
                uint64_t now) {
  auto nit = plant.nodes.find(node);
  // Empty data is refused here because the branches below read b[0]. Variables of more bytes rely
  // on the caller for their length; the converter checks it against the selector map.
  if (nit == plant.nodes.end() || b.empty()) return false;
  Node& n = nit->second;
  // Logs the state before the write. What the write itself changes becomes an event at the next
  // observation.
  plantObserve(now);
  if (var == "_eventid") {
    n.eventId = b[0];
  } else if (var == "_mode") {
    n.mode = b[0];
  } else if (node == "sb" && var == "_mfgid") {
    plant.mfgid = b;
  } else if (node == "sb" && var == "_unusedza") {
  } else if ((node == "ig" || node == "ig2") && var == "state") {
    (node == "ig" ? plant.igState : plant.ig2State) = b[0];
  } else if (node == "tpc" && var == "state") {
    plant.tpcValue = b[0];
    plant.turbosOn = b[0] != 0;
    // With the older selector map "med" runs the pumps at half speed.
    const bool half = plant.level <= 2 && b[0] == 1;
    // Level 1 or 2 with value 1 ramps to 100; any other value except 0 ramps to 200. The ramp
    // starts from the present speed.
    plant.speed.retarget(plant.turbosOn ? (half ? FULL_SPEED / 2 : FULL_SPEED) : 0, now);
  } else if (node == "pdb") {
    bool zone = false;
    for (int z = 0; z < ZONES; ++z)
      if (var == ZONE_NAMES[z]) {
        plant.zoneOut[z] = static_cast<uint16_t>(get16(b, 0));
        // Setpoints and readings share their units: degrees, and the pressures' tenths.
        plant.zoneIn[z].retarget(plant.zoneOut[z], ZONE_TAU, now);
        zone = true;
      }
    if (zone) {
    } else if (var == "mainpower") {
      plant.mainpower = b[0];
    } else if (var == "datetime") {
      plant.clockBase = dateSeconds(static_cast<int>(get16(b, 0)), b[2], b[3], b[4], b[5], b[6]);
      plant.clockAt = now;
    } else if (var == "roughpump") {
      // Shares the knob's function, so writing the state the pump is already in does not restart
      // the pressure curve.
      plantRoughPump(b[0] != 0, now);
    } else if (var == "cdsstate") {
      plant.cdsstate = b[0];
      // Valve patterns by cdsstate value: 0 (cala) opens bits 0 and 1, 1 (calb) bits 3 and 4, 2
      // (purge) bit 2, 3 (stby) none.
      static const uint8_t patterns[4] = {3, 24, 4, 0};
      // The level 1 map has no selector for ssvstate, so there the values from 4 up drive the
      // stream-select valve: 5 energises it, the others release it. Later levels ignore these
      // values here.
      if (b[0] < 4) commandValves(patterns[b[0]], now);
      else if (plant.level == 1) commandSsv(b[0] == 5, now);
    } else if (var == "ssvstate") {
      commandSsv(b[0] != 0, now);
    } else if (var == "diag") {
      plant.diag = b;
      // Diag 27 sets the valve pattern directly from its second byte; the status word shows the
      // low five bits of it.
      if (b[0] == 27 && b.size() > 1) commandValves(b[1], now);
      if (b[0] == 99) {
        restartPdb(now);
        // Stops the answers for 3 s. The valve moves and pressure curves started by restartPdb run
        // on meanwhile.
        plant.restartUntil = now + PDB_RESTART;
      }
    }
  }
  n.kept[var] = b;
  return true;
}

std::string plantValueName(const std::string& node, const std::string& var,
                           const std::vector<uint8_t>& b) {
  static const char* const cdsStates[] = {"cala", "calb", "purge", "stby", "unenerg", "energ"};
  static const char* const ssvStates[] = {"unenerg", "energ"};
  // An empty result tells logWrite to show the bytes as numbers instead; a value beyond the
  // tables, such as cdsstate 6, gives the same.
  if (node != "pdb" || b.size() != 1) return "";
  if (var == "cdsstate" && b[0] < std::size(cdsStates)) return cdsStates[b[0]];
  if (var == "ssvstate" && b[0] < std::size(ssvStates)) return ssvStates[b[0]];
  return "";
}

// Compares each node with what was last seen and logs one event for a difference. Changes between
// two observations merge into one event, and a change that has gone back by then leaves none, so
// callers observe both before and after a change that must be recorded.
void plantObserve(uint64_t now) {
  for (auto& [name, n] : plant.nodes) {
    if (name == "sb") continue;
    const std::array<uint32_t, 4> s = statusOf(name, now);
    if (n.seen && s == n.lastSeen) continue;
    const bool first = !n.seen;
    n.seen = true;
    n.lastSeen = s;
    // The first look at a node after a reset only sets the baseline; a healthy start is not an
    // event.
    if (first) continue;
    n.events.push_front(eventBytes(name, now));
    // The oldest event goes once there are more than 16.
    if (n.events.size() > EVENTS) n.events.pop_back();
  }
}

bool plantFaultBits(const std::string& node, uint16_t status, uint16_t warnings,
                    uint32_t shutdowns) {
  auto it = plant.nodes.find(node);
  if (it == plant.nodes.end()) return false;
  // Replaces the earlier bits rather than adding to them, so a call with zeros clears the faults.
  it->second.faultStatus = status;
  it->second.faultWarnings = warnings;
  it->second.faultShutdowns = shutdowns;
  return true;
}

void plantIonGaugeState(uint8_t state, uint64_t) { plant.igState = state; }

void plantRoughPump(bool on, uint64_t now) {
  // Without this return, a repeated command would start the curve again, and a repeated "off"
  // while venting would be no different from a fresh one.
  if (on == plant.roughOn) return;
  plant.roughOn = on;
  plant.pressure.retarget(on ? PUMPED_PRESSURE : VENTED_PRESSURE, on ? PUMP_DOWN_TAU : VENT_TAU,
                          now);
}

void plantTurbos(bool on, uint64_t now) {
  plant.turbosOn = on;
  // By hand the pumps run to full speed at every level; the half speed applies to the "state"
  // write alone.
  plant.speed.retarget(on ? FULL_SPEED : 0, now);
}

void plantValvesFrozen(bool frozen, uint64_t now) {
  if (frozen == plant.frozen) return;
  if (frozen) {
    // The valves stay where they are (a valve caught moving stays where it came from).
    const uint8_t at = ssvPosition(now);
    // Has to be worked out before `frozen` is set, because ssvPosition and valvesSensed then
    // return the held values.
    plant.frozenSsv = at == 0 ? plant.ssvFromPosition : at;
    plant.frozenValves = valvesSensed(now);
    plant.frozen = true;
    return;
  }
  plant.frozen = false;
  // On release the valves set off from where they were held to what was commanded last, also if
  // that was during the freeze. Frozen at 3 and commanded to 24, they read 3 until 2 s after the
  // release and then 24.
  plant.ssvFromPosition = plant.frozenSsv;
  plant.ssvAt = now;
  plant.valvesBefore = plant.frozenValves;
  plant.valvesAt = now;
}
void plantMsValve(bool inject) { plant.msValve = inject; }

bool plantOverride(const std::string& node, const std::string& var,
                   const std::vector<uint8_t>& bytes) {
  auto it = plant.nodes.find(node);
  if (it == plant.nodes.end()) return false;
  // Neither the variable's name nor the length is checked; the converter fits the bytes to the
  // selector's width.
  if (bytes.empty()) it->second.overrides.erase(var);
  else it->second.overrides[var] = bytes;
  return true;
}

uint16_t plantPdbStatus(uint64_t now) { return pdbStatus(now); }
uint8_t plantValvesSensed(uint64_t now) { return valvesSensed(now); }

// Takes effect at once in both directions, without the switch time, because valvesSensed ORs it
// over the commanded pattern.
void plantCalibrantHeld(bool open) { plant.calibrantHeld = open; }
bool plantPdbRestarting(uint64_t now) { return now < plant.restartUntil; }
