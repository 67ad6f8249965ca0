// The engine model's mass-axis lag on its own: the acquisition sequencer fed its blocks directly,
// one profile range of a linear fake table (entry i = 100 x i), so a sample taken d codes behind
// the commanded code reads exactly 100 x (code - d). What is checked: the rate from the range's
// words, the lag polynomial per direction, the position behind the code in the sweep's direction
// (ahead of it with the lag-sign-flipped mutation), no lag for a fixed mass or with the lag at 0,
// the detector reached at the fractional position, and the description keys.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/engine/engine.h"
#include "platform/devices/engine/engine_acquire.h"
#include "platform/devices/engine/engine_lag.h"
#include "platform/devices/instrument/instrument.h"
#include "tests/platform/devices/engine_acq_rig.h"

namespace {

using namespace engine_acq_rig;

struct Range {
  float usecPerTic = 10.0f;
  int32_t tics = 1;
  int32_t step = 2;
  int32_t low = 1000, high = 1040;  // data edges; the outer edges 10 codes beyond
};

// One profile signal of one range.
std::vector<uint32_t> parmsWords(const Range& g) {
  std::vector<uint32_t> w(HEAD + SIGNAL, 0);
  w[2] = 65536;
  w[505] = 1;
  uint32_t* s = &w[HEAD];
  s[1] = 2;  // profile
  s[5] = bits(1.0f);
  s[11] = 1;
  uint32_t* r = s + 12;
  r[0] = bits(g.usecPerTic);
  r[1] = 1;
  r[4] = 1;
  r[5] = static_cast<uint32_t>(g.tics);
  r[6] = static_cast<uint32_t>(g.step);
  const int32_t pad = g.step == 0 ? 0 : 10;  // a fixed mass samples its outer start only
  const int32_t edges[6] = {g.low - pad, g.low, g.low, g.high, g.high, g.high + pad};
  for (int e = 0; e < 6; ++e) r[7 + e] = static_cast<uint32_t>(edges[e]);
  r[21] = bits(1e12f);
  return w;
}

class LagRig : public EngineAcqRig {
 protected:
  void SetUp() override { build(8, 4096); }

  // The profile's abundances in rising mass (the record's order).
  std::vector<double> profile(const Range& g) {
    acq->parms(parmsWords(g));
    now += 1000000;
    EXPECT_TRUE(acq->start(false, now));
    acq->run(now + 900000);
    acq->packageOut();
    if (packages.empty()) return {};
    const std::vector<uint8_t>& p = packages.back();
    const size_t points = static_cast<size_t>(p[12]) << 8 | p[13];
    std::vector<double> out;
    for (size_t k = 0; k < points; ++k) out.push_back(be32(p, 34 + 4 * k));
    return out;
  }

};

TEST(EngineLag, RateAndLagFromTheRangesWords) {
  EngineLag lag;
  lag.up[0] = 0.01, lag.up[1] = 1e-4, lag.up[2] = 2e-8;
  lag.down[0] = -0.02, lag.down[1] = 3e-4, lag.down[2] = 0.0;
  struct Row {
    float usecPerTic;
    int32_t tics, step;
    double rate;
  } rows[] = {
      {10.0f, 1, 2, 10000.0},   // 1e6 / 10 x 2 x 0.05
      {10.0f, 4, 2, 2500.0},    // a point of four tics takes four times as long
      {20.0f, 1, -2, 5000.0},   // the rate is positive downward too
      {16.0f, -5, 1, 625.0},    // tics taken by their size
      {10.0f, 1, 0, 0.0},       // a fixed mass does not sweep
      {0.0f, 1, 2, 0.0},        // no sample time: no rate
  };
  for (const Row& r : rows) {
    EngineAcqRange range;
    range.usecPerTic = r.usecPerTic;
    range.tics = r.tics;
    range.step = r.step;
    SCOPED_TRACE(std::to_string(r.usecPerTic) + " " + std::to_string(r.tics) + " " +
                 std::to_string(r.step));
    EXPECT_NEAR(engineLagRate(range, 0.05), r.rate, 1e-9);
    const double* c = r.step > 0 ? lag.up : lag.down;
    const double want = r.step == 0 ? 0.0 : c[0] + c[1] * r.rate + c[2] * r.rate * r.rate;
    EXPECT_NEAR(engineLagAmu(lag, range, 0.05), want, 1e-12);
  }
  // Behind the code in the sweep's direction; ahead of it with the mutation.
  EXPECT_DOUBLE_EQ(engineLagPosition(1000, 0.1, 2, 0.05, false), 998.0);
  EXPECT_DOUBLE_EQ(engineLagPosition(1000, 0.1, -2, 0.05, false), 1002.0);
  EXPECT_DOUBLE_EQ(engineLagPosition(1000, 0.1, 2, 0.05, true), 1002.0);
  EXPECT_DOUBLE_EQ(engineLagPosition(1000, 0.1, 0, 0.05, false), 1000.0);
  // Between table entries: linear; outside the table: 0.
  const std::vector<float> table = {0.0f, 10.0f, 30.0f};
  EXPECT_DOUBLE_EQ(engineLagTableAt(table, 1.25), 15.0);
  EXPECT_DOUBLE_EQ(engineLagTableAt(table, 2.0), 30.0);
  EXPECT_DOUBLE_EQ(engineLagTableAt(table, 2.5), 15.0);
  EXPECT_DOUBLE_EQ(engineLagTableAt(table, -0.5), 0.0);
}

TEST_F(LagRig, ASweepSamplesBehindTheCommandedCode) {
  // 10 µs a tic, step 2 of 0.05 AMU: 10000 AMU/s; the lags (AMU) below are their polynomials'
  // values there.
  struct Row {
    const char* what;
    int32_t step;
    double up[3], down[3];
    bool flipped;
    double behindCodes;  // the sample's distance behind the code in the sweep's direction
  } rows[] = {
      {"no lag", 2, {0, 0, 0}, {0, 0, 0}, false, 0.0},
      {"upward", 2, {0.01, 2e-6, 1e-10}, {5, 5, 5}, false, (0.01 + 0.02 + 0.01) / 0.05},
      {"downward", -2, {5, 5, 5}, {0.003, 1e-6, 0}, false, (0.003 + 0.01) / 0.05},
      {"upward, flipped", 2, {0.01, 2e-6, 1e-10}, {5, 5, 5}, true, -(0.04 / 0.05)},
      {"downward, flipped", -2, {5, 5, 5}, {0.003, 1e-6, 0}, true, -(0.013 / 0.05)},
      {"fixed mass", 0, {0.5, 0, 0}, {0.5, 0, 0}, false, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EngineLag lag;
    for (int k = 0; k < 3; ++k) lag.up[k] = row.up[k], lag.down[k] = row.down[k];
    acq->lag(lag);
    acq->mutate(EngineMutation::LagSignFlipped, row.flipped);
    Range g;
    g.step = row.step;
    if (row.step == 0) g.high = g.low;
    const std::vector<double> got = profile(g);
    ASSERT_FALSE(got.empty());
    const int32_t stride = row.step == 0 ? 1 : 2;
    // Rising mass: the data codes low, low + 2, ...; the axis is behind in the sweep's direction.
    const double direction = row.step >= 0 ? 1.0 : -1.0;
    for (size_t k = 0; k < got.size(); ++k) {
      const double code = g.low + static_cast<double>(k) * stride;
      const double at = code - direction * row.behindCodes;
      EXPECT_NEAR(got[k], std::trunc(static_cast<float>(100.0 * at)), 1.0) << "point " << k;
    }
  }
}

TEST_F(LagRig, TheDetectorIsReadAtTheAxissPosition) {
  level = 2;  // outside fake mode: the detector
  EngineLag lag;
  lag.down[0] = 0.0125;  // a quarter code
  acq->lag(lag);
  Range g;
  g.step = -2;
  profile(g);
  ASSERT_FALSE(positions.empty());
  // The first sample: the highest code of the filter window, a quarter code behind (above it).
  // (The engine's mass step is single precision: 0.05f.)
  EXPECT_NEAR(positions.front(), g.high + 0.25, 1e-6);
  for (double p : positions) EXPECT_NEAR(p - std::floor(p), 0.25, 1e-6) << p;
}

TEST(EngineLag, DescriptionKeys) {
  double c[3];
  EXPECT_TRUE(engineLagParse("0.01, 1.2e-4, -6e-9", c));
  EXPECT_DOUBLE_EQ(c[2], -6e-9);
  for (const char* bad : {"", "1, 2", "1, 2, 3, 4", "1,,3", "1, 2, x", "1, 2, 3,", "nan, 0, 0"})
    EXPECT_FALSE(engineLagParse(bad, c)) << bad;
  Instrument instrument;
  std::string error;
  ASSERT_EQ(instrumentParse("preset = quill\nengine.lag.up = 0.5, 0, 1e-9\n", "instrument",
                            &instrument, &error),
            0)
      << error;
  const EngineConfig config = instrumentEngineConfig(instrument);
  EXPECT_DOUBLE_EQ(config.lag.up[0], 0.5);
  EXPECT_DOUBLE_EQ(config.lag.up[2], 1e-9);
  EXPECT_FALSE(config.lag.down[0] != 0.0 || config.lag.down[1] != 0.0) << "down: the default";
  EXPECT_NE(instrumentParse("engine.lag.down = 1, 2\n", "instrument", &instrument, &error), 0);
  EXPECT_NE(error.find("engine.lag.down"), std::string::npos) << error;
  EngineMutation m;
  ASSERT_TRUE(engineMutationByName("lag-sign-flipped", &m));
  EXPECT_EQ(m, EngineMutation::LagSignFlipped);
}

}  // namespace
