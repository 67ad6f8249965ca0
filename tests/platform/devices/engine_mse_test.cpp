// The MS-electronics model on its own, driven as the engine drives it (writes and reads by
// register, with kernel time passed in): the Quill register file, its plant over minutes, the
// twelve-bit pairs with a busy converter, the write log; the Heron source type, IOB inputs and
// identifications, channels and mass-axis recalibration. Readings are decoded here by the
// firmware's own formulas, written out independently of the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/devices/engine/engine_mse.h"

namespace {

constexpr uint64_t S = 1000000;  // µs

MseConfig quill(bool diffPump = true) {
  MseConfig c;
  c.heron = false;
  c.diffPump = diffPump;
  return c;
}

MseConfig heron(char revision) {
  MseConfig c;
  c.heron = true;
  c.heronRevision = revision;
  return c;
}

// A Quill twelve-bit reading as the firmware takes it: select A, read, select B, read, twice;
// the count from replies 1 and 3, or 5 and 7 when reply 3 ends in 0xFF.
uint32_t quillCount(EngineMse& m, uint32_t a, uint32_t b, uint64_t t) {
  uint32_t r[8];
  for (int pass = 0; pass < 2; ++pass) {
    m.write(0x20, a, t);
    r[4 * pass + 0] = 0;
    r[4 * pass + 1] = m.read(0x821, t);
    m.write(0x20, b, t);
    r[4 * pass + 2] = 0;
    r[4 * pass + 3] = m.read(0x821, t);
  }
  if ((r[3] & 0xFF) != 0xFF) return ((r[1] & 0xFF) << 4) | ((r[3] >> 4) & 0xF);
  return ((r[5] & 0xFF) << 4) | ((r[7] >> 4) & 0xF);
}

// An 8-bit register: select, read, low byte.
uint32_t quillByte(EngineMse& m, uint32_t reg, uint64_t t) {
  m.write(0x20, reg, t);
  return m.read(0x821, t) & 0xFF;
}

double raw(uint32_t count, double max) { return count * max / 4095.0; }

// The firmware's conversions of the Quill sensors.
double milliTorr(double x) {
  const double v = x / 2.0 / 4096.0 * 10.0;
  const double p = (-10.9 - 25.0 * v) + 195.16 * v * v;
  return p < 0 ? 0.0 : p;
}
double rmsVolts(double x) { return x <= 10.0 ? 0.0 : x * 0.009494842 + 0.989949494; }

void setRegister(EngineMse& m, uint32_t reg, uint32_t value, uint64_t t) {
  m.write(0x20, reg, t);
  m.write(0x21, value, t);
}

// ---- Quill ----------------------------------------------------------------------------------

TEST(EngineMseQuill, TemperaturesApproachTheirSetpointsOverMinutes) {
  EngineMse m(quill(), 0);
  const auto src = [&](uint64_t t) { return raw(quillCount(m, 0x18, 0x1A, t), 511.875); };
  const auto quad = [&](uint64_t t) { return raw(quillCount(m, 0x19, 0x1B, t), 511.875); };
  EXPECT_DOUBLE_EQ(src(0), 25.0) << "cold: ambient";
  setRegister(m, 0, 100, 10 * S);  // 200 °C
  setRegister(m, 1, 50, 10 * S);   // 100 °C
  EXPECT_EQ(quillByte(m, 0x20, 10 * S), 0x3u) << "both heaters drive";
  // One time constant (60 s source, 120 s quad): 63 % of the way.
  EXPECT_NEAR(src(70 * S), 25.0 + 175.0 * (1 - std::exp(-1.0)), 0.125);
  EXPECT_NEAR(quad(70 * S), 25.0 + 75.0 * (1 - std::exp(-0.5)), 0.125);
  EXPECT_NEAR(src(1000 * S), 200.0, 0.125);
  EXPECT_NEAR(quad(2000 * S), 100.0, 0.125);
  EXPECT_EQ(quillByte(m, 0x20, 2000 * S), 0x0u) << "settled: neither drives";
  // A setpoint of 0 lets the source cool back to ambient, from where it was.
  setRegister(m, 0, 0, 2000 * S);
  EXPECT_NEAR(src(2060 * S), 25.0 + 175.0 * std::exp(-1.0), 0.125);
  EXPECT_NEAR(src(4000 * S), 25.0, 0.125);
  // The register file reads its setpoints back.
  m.write(0x20, 1, 4000 * S);
  EXPECT_EQ(m.read(0x821, 4000 * S), 50u);
}

TEST(EngineMseQuill, CountsSplitOverTheirPairAndABusyConverterTakesTheSecondPair) {
  for (const bool busy : {false, true}) {
    for (const uint32_t count : {0u, 1u, 0x7FFu, 0xB32u, 4095u}) {
      EngineMse m(quill(), 0);
      m.setCount(0x1A, static_cast<int32_t>(count));  // named by its B register
      m.setBusy(busy);
      m.write(0x20, 0x18, 0);
      EXPECT_EQ(m.read(0x821, 0), count >> 4) << count;
      m.write(0x20, 0x1A, 0);
      const uint32_t firstB = m.read(0x821, 0);
      const uint32_t secondB = m.read(0x821, 0);
      EXPECT_EQ(firstB, busy ? 0x00FFu : (count & 0xF) << 4) << count;
      EXPECT_EQ(secondB, (count & 0xF) << 4) << count;
      EXPECT_EQ(quillCount(m, 0x18, 0x1A, 0), count) << count << (busy ? " busy" : "");
    }
  }
  EngineMse m(quill(), 0);
  m.setCount(0x18, 4095);
  EXPECT_DOUBLE_EQ(raw(quillCount(m, 0x18, 0x1A, 0), 511.875), 511.875);
  m.setCount(0x18, -1);
  EXPECT_EQ(quillCount(m, 0x18, 0x1A, 0), 200u) << "the plant again: 25 °C";
  m.setCount(0x21, 0x42);
  EXPECT_EQ(quillByte(m, 0x21, 0), 0x42u);
  m.setAdc(0x19, 0x12);  // a raw override of one register wins over its pair's count
  m.write(0x20, 0x19, 0);
  EXPECT_EQ(m.read(0x821, 0), 0x12u);
}

TEST(EngineMseQuill, PlantReadingsThroughTheFirmwareConversions) {
  EngineMse diff(quill(true), 0);
  EXPECT_EQ(diff.read(0x802, 0), 0xC001u);
  EXPECT_NEAR(milliTorr(quillCount(diff, 0x24, 0x25, 0)), 30.0, 0.5) << "pumped down";
  EXPECT_NEAR(rmsVolts(quillCount(diff, 0x1E, 0x1F, 0)), 24.0, 0.01);
  EXPECT_NEAR(quillCount(diff, 0x22, 0x23, 0) / 4096.0 * 5000.0, 1250.0, 1e-9) << "coil dip mV";
  EXPECT_NEAR(raw(quillCount(diff, 0x2C, 0x2D, 0), 50), 10.0, 0.02);
  EXPECT_NEAR(raw(quillCount(diff, 0x2E, 0x2F, 0), 50), 10.0, 0.02);
  EXPECT_NEAR(raw(quillCount(diff, 0x30, 0x31, 0), 500), 100.0, 0.2);
  EXPECT_EQ(quillCount(diff, 0x32, 0x33, 0), 2500u) << "reference";
  EXPECT_EQ(quillByte(diff, 0x21, 0), 0x16u) << "controller firmware revision";
  EXPECT_EQ(quillCount(diff, 0x28, 0x29, 0), 0xB32u) << "side-board";
  EXPECT_EQ(quillCount(diff, 0x26, 0x27, 0), 0u) << "no turbo on a diffusion pump";
  diff.write(0x24, 8000 << 2, 0);  // mass DAC 8000 of 16383
  EXPECT_EQ(quillCount(diff, 0x2A, 0x2B, 0), 2000u);
  // The pump off (control bit 4): the foreline rises; on again: it pumps back down.
  diff.write(0x27, 0x10, 0);
  EXPECT_NEAR(milliTorr(quillCount(diff, 0x24, 0x25, 60 * S)), 30 + 970 * (1 - std::exp(-1.0)), 3);
  EXPECT_NEAR(milliTorr(quillCount(diff, 0x24, 0x25, 900 * S)), 1000.0, 3);
  diff.write(0x27, 0x00, 900 * S);
  EXPECT_NEAR(milliTorr(quillCount(diff, 0x24, 0x25, 1200 * S)), 30.0, 0.5);

  MseConfig c = quill(false);
  c.sideboard = 0xE65;
  EngineMse turbo(c, 0);
  EXPECT_EQ(turbo.read(0x802, 0), 0x8001u);
  EXPECT_EQ(quillCount(turbo, 0x28, 0x29, 0), 0xE65u);
  const auto percent = [&](uint64_t t) {  // the sensor's gain 1.05, clipped at 100
    return std::min(100.0, raw(quillCount(turbo, 0x26, 0x27, t), 100) * 1.05);
  };
  EXPECT_NEAR(percent(0), 100.0, 0.05) << "at full speed";
  turbo.write(0x27, 0x10, 10 * S);
  EXPECT_NEAR(percent(40 * S), 100.0 - 30 * 1.05, 0.1) << "runs down 1 raw % per second";
  EXPECT_EQ(percent(200 * S), 0.0);
  turbo.write(0x27, 0x00, 200 * S);
  EXPECT_NEAR(percent(220 * S), 20 * 1.05, 0.1);
  EXPECT_NEAR(percent(400 * S), 100.0, 0.05);
  turbo.setSideboard(0xB31);
  EXPECT_EQ(quillCount(turbo, 0x28, 0x29, 400 * S), 0xB31u);
}

// The vacuum's status bits as the firmware's fault table names them.
constexpr uint32_t NOT_READY = 0x20, FORELINE = 0x80, PUMP_OFF = 0x100;
constexpr uint32_t VACUUM_BITS = NOT_READY | FORELINE | PUMP_OFF;

void pump(EngineMse& m, bool on, uint64_t t) { m.write(0x27, on ? 0x00 : 0x10, t); }

TEST(EngineMseQuillVacuum, StartsPumpedDownAndReadyAndStaysSo) {
  for (const bool diffPump : {true, false}) {
    EngineMse m(quill(diffPump), 0);
    for (const uint64_t t : {uint64_t{0}, 60 * S, 3600 * S}) {
      EXPECT_EQ(m.statusBits(t), 0u) << diffPump << " at " << t / S << " s";
      EXPECT_EQ(m.status(t), 0u) << diffPump << " at " << t / S << " s";
    }
    pump(m, true, 10 * S);  // the pump bit written as it is changes nothing
    EXPECT_EQ(m.status(20 * S), 0u) << diffPump;
  }
}

TEST(EngineMseQuillVacuum, PumpBitGivesPumpOffAndNotReadyAtOnce) {
  for (const bool diffPump : {true, false}) {
    EngineMse m(quill(diffPump), 0);
    pump(m, false, 10 * S);
    EXPECT_EQ(m.statusBits(10 * S) & (PUMP_OFF | NOT_READY), PUMP_OFF | NOT_READY) << diffPump;
    EXPECT_EQ(m.statusBits(10 * S) & FORELINE, 0u) << "the foreline has not risen yet";
    m.write(0x27, 0x14, 12 * S);  // the cal bit beside it: still off
    EXPECT_NE(m.statusBits(12 * S) & PUMP_OFF, 0u) << diffPump;
    pump(m, true, 12 * S);
    EXPECT_EQ(m.statusBits(12 * S) & PUMP_OFF, 0u) << diffPump;
    EXPECT_NE(m.status(12 * S) & PUMP_OFF, 0u) << "latched until the engine clears it";
    m.clearStatus(12 * S);
    EXPECT_EQ(m.status(12 * S) & PUMP_OFF, 0u) << diffPump;
  }
}

TEST(EngineMseQuillVacuum, TurboIsNotReadyUntilBackAtFullSpeed) {
  // Off at 10 s, on again at `onAt`: the turbo ran down 1 raw % a second and runs up as fast,
  // so it is back at full speed as long after the restart as it ran down.
  const struct {
    double onAt, readyAt;
  } cases[] = {{40, 70}, {11, 12}, {300, 300 + 100 / 1.05}};
  for (const auto& c : cases) {
    EngineMse m(quill(false), 0);
    pump(m, false, 10 * S);
    const uint64_t on = static_cast<uint64_t>(c.onAt * S);
    EXPECT_EQ(m.statusBits(on - 1), PUMP_OFF | NOT_READY) << c.onAt;
    pump(m, true, on);
    const auto at = [](double s) { return static_cast<uint64_t>(s * S); };
    EXPECT_EQ(m.statusBits(on), NOT_READY) << c.onAt;
    EXPECT_EQ(m.statusBits(at(c.readyAt - 0.1)), NOT_READY) << c.onAt;
    EXPECT_EQ(m.statusBits(at(c.readyAt + 0.1)), 0u) << c.onAt;
    EXPECT_EQ(m.status(at(c.readyAt + 0.1)), PUMP_OFF | NOT_READY) << "seen since the clear";
    m.clearStatus(at(c.readyAt + 0.1));
    EXPECT_EQ(m.status(at(c.readyAt + 0.2)), 0u) << c.onAt;
  }
}

TEST(EngineMseQuillVacuum, DiffusionPumpWarmsUpWithItsTimeConstant) {
  // The pump cools with its heater off (300 s) and warms up again (60 s) to 95 % of its heat:
  // ready 60 ln((1 - h) / 0.05) s after the restart, h = exp(-off / 300) the heat it kept.
  const auto readyAfter = [](double off) {
    const double kept = std::exp(-off / 300.0);
    return std::max(0.0, 60.0 * std::log((1.0 - kept) / 0.05));
  };
  const struct {
    double off, expected;  // s off, s to ready written out
  } cases[] = {{3000, 179.7}, {600, 171.0}, {30, 38.6}};
  for (const auto& c : cases) {
    EXPECT_NEAR(readyAfter(c.off), c.expected, 0.05) << c.off;
    EngineMse m(quill(true), 0);
    pump(m, false, 0);
    const uint64_t on = static_cast<uint64_t>(c.off * S);
    pump(m, true, on);
    const double ready = readyAfter(c.off);
    const uint64_t before = on + static_cast<uint64_t>((ready - 0.2) * S);
    const uint64_t after = on + static_cast<uint64_t>((ready + 0.2) * S);
    EXPECT_NE(m.statusBits(before) & NOT_READY, 0u) << c.off;
    EXPECT_EQ(m.statusBits(after), 0u) << c.off;
  }
  // A pump off only briefly has kept enough heat to be ready at once.
  EngineMse m(quill(true), 0);
  pump(m, false, 0);
  pump(m, true, 10 * S);
  EXPECT_EQ(m.statusBits(10 * S), 0u);
  EXPECT_EQ(m.status(10 * S), PUMP_OFF | NOT_READY);
}

TEST(EngineMseQuillVacuum, ForelineAboveItsLimitOnlyWithADiffusionPump) {
  // Off: the foreline rises from 30 toward 1000 mTorr (60 s) past 300 mTorr at 60 ln(970/700) s;
  // on again after 900 s it falls (20 s) below it at 20 ln(970/270) s. The gauge, read through
  // the firmware's conversion, agrees with the bit on both sides.
  const double up = 60.0 * std::log(970.0 / 700.0), down = 20.0 * std::log(970.0 / 270.0);
  const struct {
    double t;
    bool high;
  } diffCases[] = {{up - 0.3, false}, {up + 0.3, true},     {900, true},
                   {900 + down - 0.3, true}, {900 + down + 0.3, false}};
  EngineMse diff(quill(true), 0);
  pump(diff, false, 0);
  bool restarted = false;
  for (const auto& c : diffCases) {
    const uint64_t t = static_cast<uint64_t>(c.t * S);
    if (c.t >= 900 && !restarted) {
      EXPECT_NE(diff.statusBits(t) & FORELINE, 0u);
      pump(diff, true, t);
      restarted = true;
    }
    EXPECT_EQ((diff.statusBits(t) & FORELINE) != 0, c.high) << c.t;
    EXPECT_EQ(milliTorr(quillCount(diff, 0x24, 0x25, t)) > 300.0, c.high) << c.t;
  }
  EngineMse turbo(quill(false), 0);
  pump(turbo, false, 0);
  EXPECT_GT(milliTorr(quillCount(turbo, 0x24, 0x25, 900 * S)), 990.0);
  EXPECT_EQ(turbo.status(900 * S) & FORELINE, 0u) << "a turbo's foreline is not watched";
}

TEST(EngineMseQuillVacuum, BitsThatCameAndWentBetweenLooksStayLatched) {
  // Nobody looks while the pump is off, the foreline is high and the pump warms up again.
  EngineMse m(quill(true), 0);
  pump(m, false, 0);
  pump(m, true, 600 * S);
  EXPECT_EQ(m.statusBits(2000 * S), 0u);
  EXPECT_EQ(m.status(2000 * S), VACUUM_BITS);
  m.clearStatus(2000 * S);
  EXPECT_EQ(m.status(2000 * S), 0u);
  // A watched, tripping bit of the plant shuts the MS down once per clear.
  m.setFaultMasks(PUMP_OFF, PUMP_OFF);
  EXPECT_FALSE(m.shutdownDue(2000 * S));
  pump(m, false, 2001 * S);
  EXPECT_TRUE(m.shutdownDue(2001 * S));
  EXPECT_FALSE(m.shutdownDue(2002 * S));
  m.clearStatus(2003 * S);
  EXPECT_TRUE(m.shutdownDue(2003 * S)) << "still off";
  // The knob's bits join the plant's and stay apart from them.
  m.setStatusBits(0x40);
  EXPECT_EQ(m.statusBits(2004 * S), 0x40u | PUMP_OFF | NOT_READY);
  pump(m, true, 2004 * S);
  m.setStatusBits(0);
  EXPECT_EQ(m.statusBits(3000 * S), 0u);
}

TEST(EngineMseQuillVacuum, HeatersAreHeldOffUntilTheVacuumIsReadyAgain) {
  // Source at 200 °C. The pump goes off at 1000 s: the heater lets go and the source cools
  // toward ambient (60 s); a setpoint written meanwhile waits. On again at 1300 s, the heater
  // drives again once the pump is ready: a turbo after as long as it ran down (95.2 s of
  // 300 s), a diffusion pump after 60 ln((1 - h) / 0.05) s with h = exp(-300 / 300) its heat.
  const struct {
    bool diffPump;
    double readyAfter;
  } cases[] = {{false, 100 / 1.05}, {true, 60.0 * std::log((1 - std::exp(-1.0)) / 0.05)}};
  for (const auto& c : cases) {
    EngineMse m(quill(c.diffPump), 0);
    const auto src = [&](double s) {
      return raw(quillCount(m, 0x18, 0x1A, static_cast<uint64_t>(s * S)), 511.875);
    };
    setRegister(m, 0, 100, 0);
    EXPECT_NEAR(src(1000), 200.0, 0.125) << c.diffPump;
    pump(m, false, 1000 * S);
    EXPECT_NEAR(src(1060), 25.0 + 175.0 * std::exp(-1.0), 0.125) << c.diffPump;
    setRegister(m, 0, 110, 1100 * S);  // 220 °C, not driven while the pump is off
    const double off = 25.0 + 175.0 * std::exp(-5.0);
    EXPECT_NEAR(src(1300), off, 0.125) << c.diffPump;
    pump(m, true, 1300 * S);
    const double ready = 1300 + c.readyAfter;
    const double atReady = 25.0 + (off - 25.0) * std::exp(-c.readyAfter / 60.0);
    EXPECT_NEAR(src(ready - 0.5), atReady, 0.25) << c.diffPump << ": still held off";
    EXPECT_NEAR(src(ready + 60), 220.0 + (atReady - 220.0) * std::exp(-1.0), 0.25) << c.diffPump;
    EXPECT_NEAR(src(ready + 1000), 220.0, 0.125) << c.diffPump;
  }
  // A pump off only briefly is ready at once and the heater takes up its setpoint again.
  EngineMse m(quill(false), 0);
  setRegister(m, 0, 100, 0);
  pump(m, false, 1000 * S);
  pump(m, true, 1000 * S + 1);
  EXPECT_NEAR(raw(quillCount(m, 0x18, 0x1A, 1000 * S + 1 + S * 100 / 1.05 + 2000 * S), 511.875),
              200.0, 0.125);
}

TEST(EngineMseQuill, WritesAreLoggedWithTheirRegisterButSelectsAreNot) {
  EngineMse m(quill(), 0);
  setRegister(m, 13, 0x7F, 1 * S);  // tcsto
  m.write(0x27, 0x11, 2 * S);       // filament on, pump off
  m.write(0x16, 102, 3 * S);        // emul
  m.write(0xA4, 0x7D, 4 * S);
  m.write(0x24, 0x1F40, 4 * S);
  m.write(0x20, 13, 5 * S);
  EXPECT_EQ(m.read(0x821, 5 * S), 0x7Fu) << "the register file reads back";
  const std::deque<EngineMseWrite>& log = m.writeLog();
  ASSERT_EQ(log.size(), 5u);
  const struct {
    uint64_t t;
    uint32_t opcode, data;
    int32_t reg;
  } expected[] = {{1 * S, 0x21, 0x7F, 13}, {2 * S, 0x27, 0x11, -1}, {3 * S, 0x16, 102, -1},
                  {4 * S, 0xA4, 0x7D, -1}, {4 * S, 0x24, 0x1F40, -1}};
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].timeUs, expected[i].t) << i;
    EXPECT_EQ(log[i].opcode, expected[i].opcode) << i;
    EXPECT_EQ(log[i].data, expected[i].data) << i;
    EXPECT_EQ(log[i].reg, expected[i].reg) << i;
  }
}

TEST(EngineMseQuill, AbsentElectronicsReadAllOnes) {
  MseConfig c = quill();
  c.present = false;
  EngineMse m(c, 0);
  m.write(0x20, 0x18, 0);
  EXPECT_EQ(m.read(0x821, 0), 0xFFFFu);
  EXPECT_EQ(m.read(0x802, 0), 0xFFFFu);
}

// ---- Heron ----------------------------------------------------------------------------------

TEST(EngineMseHeron, SourceTypeBitsFollowTheSourceState) {
  const struct {
    bool apci, closed, needleIn;
    uint32_t id;
  } cases[] = {{false, true, true, 3}, {false, true, false, 2}, {false, false, true, 1},
               {false, false, false, 0}, {true, true, true, 7},  {true, true, false, 6},
               {true, false, true, 5},  {true, false, false, 4}};
  EngineMse m(heron('d'), 0);
  EXPECT_EQ(m.read(0x801, 0), 0x0300u) << "closed electrospray by default";
  for (const auto& c : cases) {
    m.setSource(c.apci, c.closed, c.needleIn);
    const uint32_t word = m.read(0x801, 0);
    EXPECT_EQ(word, c.id << 8) << c.apci << c.closed << c.needleIn;
    EXPECT_EQ((word >> 8) & 7, c.id) << "the sensor's shift 8 and three bits";
  }
}

TEST(EngineMseHeron, IobInputsRoundTripThroughTheFirmwareConversion) {
  const struct {
    uint32_t input;
    uint32_t gain;
    double volts;
    double expected;  // the input's voltage, or the end of the range at this gain
  } cases[] = {
      {0, 0, 0.0, 0.0},     {0, 0, 1.2, 1.2},     {0, 0, 2.3, 2.3},   {1, 1, 0.5, 0.5},
      {2, 3, 0.2, 0.2},     {2, 3, 1.0, 0.2125},  {0, 7, -0.09, -0.09}, {1, 0, -0.5, -0.1},
      {0, 0, 3.0, 2.4},
  };
  for (const auto& c : cases) {
    EngineMse m(heron('d'), 0);
    const uint32_t high = 0xA9 + 2 * c.input;
    m.write(high, c.gain, 0);
    ASSERT_TRUE(m.setIobInput(c.input, c.volts));
    const uint32_t r0 = m.read(0x800 | high, 0), r1 = m.read(0x800 | (high + 1), 0);
    const uint32_t code = ((r0 & 0xFFFF) << 8) | (r1 & 0xFF);
    const double reading = code * 2.5 / 16777215.0 - 0.1;
    const double volts = (reading + 0.1) / std::pow(2.0, c.gain) - 0.1;
    EXPECT_NEAR(volts, c.expected, 1e-7) << "input " << c.input << " gain " << c.gain;
  }
  EngineMse m(heron('d'), 0);
  EXPECT_FALSE(m.setIobInput(3, 1.0));
}

TEST(EngineMseHeron, IobIdentificationsAndExtWordByRevision) {
  const struct {
    char revision;
    uint32_t ext, iob, bytes;
  } cases[] = {{'a', 7, 0xFFFF, 0xFFFF}, {'b', 6, 0x1B05, 0x0203}, {'c', 5, 0x1B05, 0x0203},
               {'d', 3, 0x1B05, 0x0203}};
  for (const auto& c : cases) {
    EngineMse m(heron(c.revision), 0);
    EXPECT_EQ(m.read(0x802, 0), 0xE008u);
    EXPECT_EQ(m.read(0x845, 0), c.ext) << c.revision;
    EXPECT_EQ(m.read(0x8B0, 0), 0xFFFFu) << "not selected yet";
    m.write(0xB0, 5, 0);
    m.write(0xFF, 0xFFFF, 0);
    EXPECT_EQ(m.read(0x8B0, 0), c.iob) << c.revision;
    const uint32_t bytes = m.read(0x8B1, 0);
    EXPECT_EQ(bytes, c.bytes) << c.revision;
    if (c.revision != 'a') {
      EXPECT_EQ((bytes >> 8) & 0xFF, 2u) << "iobida";
      EXPECT_EQ(bytes & 0xFF, 3u) << "iobidp";
    } else {
      EXPECT_EQ(m.read(0x8A9, 0), 0xFFFFu) << "no IOB, no inputs";
    }
    EXPECT_TRUE(m.writeLog().empty()) << "selects and the no-op are not logged";
  }
}

TEST(EngineMseHeron, MasscalEdgeRecalibratesTheMassAxisUnlessItFails) {
  for (const bool fails : {false, true}) {
    EngineMse m(heron('d'), 0);
    m.setStatusBits(0x100);
    m.setMassAxisUncal(true);
    EXPECT_EQ(m.statusBits(0), 0x108u);
    m.setMassCalFails(fails);
    m.write(0x89, 0x1, 0);  // octen alone: no edge
    EXPECT_EQ(m.statusBits(0) & 0x8, 0x8u);
    m.write(0x89, 0x5, 0);  // masscal 0 -> 1
    EXPECT_EQ(m.statusBits(0), fails ? 0x108u : 0x100u) << fails;
    EXPECT_EQ(m.status(0) & 0x8, 0x8u) << "latched until the engine clears it";
    m.clearStatus(0);
    EXPECT_EQ(m.status(0) & 0x8, fails ? 0x8u : 0u) << fails;
  }
  // Only a rising edge counts: masscal already 1 stays calibrated-as-is.
  EngineMse m(heron('d'), 0);
  m.write(0x89, 0x4, 0);
  m.setMassAxisUncal(true);
  m.write(0x89, 0x4, 0);
  EXPECT_EQ(m.statusBits(0), 0x8u);
  m.write(0x89, 0x0, 0);
  m.write(0x89, 0x4, 0);
  EXPECT_EQ(m.statusBits(0), 0x0u);
  ASSERT_EQ(m.writeLog().size(), 4u);
  EXPECT_EQ(m.writeLog().back().opcode, 0x89u);
}

TEST(EngineMseHeron, ChannelsFollowTheSuppliesAndTheSource) {
  // channel 9 (capilvol, x1000 V) from esv1_: sign and magnitude, 4000 V on either coding.
  const struct {
    char revision;
    uint32_t esv1;
    double fullScale;
  } caps[] = {{'a', 0x1000 | 1638, 10.0}, {'d', 2731, 6.0}};
  for (const auto& c : caps) {
    EngineMse m(heron(c.revision), 0);
    m.write(0x80, c.esv1, 0);
    m.write(0x22, 9, 0);
    EXPECT_NEAR(m.read(0x822, 0) / 255.0 * c.fullScale * 1000.0, 4000.0, c.fullScale * 1000 / 255)
        << c.revision;
  }
  EngineMse m(heron('b'), 0);
  m.write(0x82, 0x1000 | 1024, 0);  // esi3 10 µA on 1B
  m.write(0x22, 8, 0);
  EXPECT_EQ(m.read(0x822, 0), 0u) << "no corona with electrospray";
  m.setSource(true, true, true);
  EXPECT_NEAR(m.read(0x822, 0) / 255.0 * 40.0, 10.0, 40.0 / 255);
  m.setSource(true, true, false);
  EXPECT_EQ(m.read(0x822, 0), 0u) << "needle out";
  m.write(0x24, 65535, 0);
  m.write(0x22, 10, 0);
  EXPECT_EQ(m.read(0x822, 0), 255u) << "RF drive at the top of the mass axis";
  m.setAdc(10, 17);
  EXPECT_EQ(m.read(0x822, 0), 17u) << "an injected reading wins";
  m.write(0x22, 3, 0);
  EXPECT_EQ(m.read(0x822, 0), 0u) << "channels outside 8-15 read 0";
}

}  // namespace
