// The MS-electronics model on its own, driven as the engine drives it (writes and reads by
// register, with kernel time passed in): the Quill register file, its plant over minutes, the
// twelve-bit pairs with a busy converter, the write log. Readings are decoded here by the
// firmware's own formulas, written out independently of the model.
#include <gtest/gtest.h>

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

}  // namespace
