// The engine model's time bursts: the stage on its own (one scan behind, strictly above the
// factor times both neighbours, replacements in place, the first scan never judged, the no-lag
// mutation), and in the sequencer's data path ahead of the time filter (the quiet start of
// max(count, 2) sets, the filter over the staged scans, bursts only while the filter is on, the
// clear at a run start). Expectations are worked out here from the fake table and the offsets,
// as a burst model of its own over whole scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/engine/engine_acquire.h"
#include "platform/devices/engine/engine_bursts.h"
#include "platform/devices/engine/engine_records.h"
#include "tests/platform/devices/engine_acq_rig.h"

namespace {

using namespace engine_acq_rig;

// ---- the stage on its own ---------------------------------------------------------------------

struct StageCase {
  const char* what;
  float factor;
  std::vector<std::vector<float>> scans;  // taken in order
  std::vector<std::vector<float>> given;  // given back for scans 1.. (scan 0 gives nothing)
};

const StageCase kStage[] = {
    {"a burst takes its neighbours' mean", 2.0f,
     {{10, 10}, {30, 10}, {12, 10}}, {{10, 10}, {11, 10}}},
    {"exactly the factor times a neighbour is no burst", 2.0f,
     {{10}, {20}, {10}, {10}}, {{10}, {20}, {10}}},
    {"above one neighbour only is no burst", 2.0f, {{10}, {30}, {20}}, {{10}, {30}}},
    // Two high neighbours judged against each other: neither is a burst.
    {"a jump over two scans stays", 2.0f,
     {{10}, {70}, {60}, {10}, {10}}, {{10}, {70}, {60}, {10}}},
    {"the first scan is never judged", 2.0f, {{90}, {10}, {10}}, {{90}, {10}}},
    // The replaced scan 1 (35) is scan 2's preceding neighbour: 60 > 35 and > 10.
    {"a replacement is the next judgement's neighbour", 1.0f,
     {{10}, {100}, {60}, {10}, {10}}, {{10}, {35}, {22.5f}, {10}}},
    {"a point a neighbour lacks is not judged", 2.0f, {{10}, {50, 50}, {10, 10}}, {{10}, {10, 50}}},
};

TEST(EngineTimeBursts, GiveTheScanBeforeWithItsBurstsReplaced) {
  for (const StageCase& c : kStage) {
    SCOPED_TRACE(c.what);
    EngineBursts state;
    for (size_t s = 0; s < c.scans.size(); ++s) {
      SCOPED_TRACE(s);
      std::vector<float> values = c.scans[s];
      const bool given = engineTimeBursts(state, c.factor, false, values);
      if (s == 0) {
        EXPECT_FALSE(given);
        EXPECT_EQ(values, std::vector<float>(c.scans[0].size(), 0.0f)) << "zeros in its place";
        continue;
      }
      EXPECT_TRUE(given);
      EXPECT_EQ(values, c.given[s - 1]);
    }
  }
}

TEST(EngineTimeBursts, QuietScansAndTheNoLagMutation) {
  EXPECT_EQ(engineBurstQuietScans(0), 2u);
  EXPECT_EQ(engineBurstQuietScans(1), 2u);
  EXPECT_EQ(engineBurstQuietScans(2), 2u);
  EXPECT_EQ(engineBurstQuietScans(9), 9u);
  EngineBursts state;
  for (const float v : {10.0f, 30.0f, 12.0f}) {
    std::vector<float> values{v};
    EXPECT_TRUE(engineTimeBursts(state, 2.0f, true, values));
    EXPECT_EQ(values, std::vector<float>{v}) << "the scan taken, nothing judged";
  }
}

// ---- in the sequencer's data path -------------------------------------------------------------

// The abundances of a package's one record, which has no header.
std::vector<double> onlyRecord(const std::vector<uint8_t>& package) {
  const std::vector<Record> recs = records(package);
  if (recs.size() == 1 && recs[0].type == 0) return recs[0].values;
  ADD_FAILURE() << "not one record without header";
  return {};
}

// The firmware's offset table, as the engine's abundance correction words (value + word).
const std::vector<float> JUMPS = {0,     50000, 100,   0,   70000, 1000, 60000,
                                  59000, 10,    2000,  20,  30000, 2000, 100};

class BurstRig : public EngineAcqRig {
 protected:
  void SetUp() override { build(10, 200); }

  // One signal without header records, its burst factor 2.
  static Sig burstSig() {
    Sig g;
    g.timeBurst = 2.0f;
    return g;
  }

  // One set under the correction word: the points of its one record.
  std::vector<double> scan(float offset) {
    acq->corrections({0, bits(offset)});
    now += 1000000;
    EXPECT_TRUE(acq->start(false, now));
    acq->run(now + 500000);
    acq->packageOut();
    if (packages.empty()) return {-1.0};
    return onlyRecord(packages.back());
  }

  // The unfiltered points of data codes 100-105 under each offset.
  static std::vector<std::vector<float>> inputs(const std::vector<float>& offsets) {
    std::vector<std::vector<float>> in;
    for (const float o : offsets) {
      std::vector<float> v;
      for (uint32_t c = 100; c <= 105; ++c) v.push_back(static_cast<float>(fake(c) + o));
      in.push_back(v);
    }
    return in;
  }

  // Scan s as the engine must give it: the inputs one scan late with their bursts replaced in
  // increasing order of scans, then the time filter over them in single precision.
  static std::vector<float> expected(std::vector<std::vector<float>> in, float factor,
                                     const std::vector<float>& coefs, size_t s) {
    std::vector<std::vector<float>> late(in.size() + 1);
    late[0] = in[0];
    for (size_t k = 1; k <= in.size(); ++k) late[k] = in[k - 1];
    for (size_t k = 2; k < in.size(); ++k)
      for (size_t p = 0; p < late[k].size(); ++p) {
        const double x = late[k][p], l = late[k - 1][p], r = late[k + 1][p];
        if (x > factor * l && x > factor * r) late[k][p] = static_cast<float>((l + r) / 2.0);
      }
    std::vector<float> out(late[s].size(), 0.0f);
    for (size_t p = 0; p < out.size(); ++p)
      for (size_t k = 0; k < coefs.size(); ++k) out[p] += coefs[k] * late[s - k][p];
    return out;
  }

  // What a record carries of a value: whole counts, packed.
  static double carried(float v) {
    const uint16_t packed = enginePackedAbundance(engineAbundanceU32(v));
    return (packed & 0x3FFF) * std::pow(8.0, packed >> 14);
  }

  static void expectValues(const std::vector<double>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t p = 0; p < want.size(); ++p) EXPECT_EQ(got[p], carried(want[p])) << "point " << p;
  }
};

TEST_F(BurstRig, TheFilterRunsOneScanBehindOverTheBurstRejectedScans) {
  const std::vector<float> triangle = {0.0625f, 0.125f, 0.1875f, 0.25f, 0.1875f, 0.125f, 0.0625f};
  for (const std::vector<float>& coefs :
       {std::vector<float>{1.0f}, std::vector<float>{0.5f, 0.5f}, triangle}) {
    SCOPED_TRACE(coefs.size());
    Sig sig = burstSig();
    sig.timeCoefs = coefs;
    acq->parms(parmsWords({sig}));
    acq->runState(true);
    const size_t scans = coefs.size() + 4, quiet = std::max<size_t>(coefs.size(), 2);
    const std::vector<float> offsets(JUMPS.begin(), JUMPS.begin() + static_cast<long>(scans));
    for (size_t s = 0; s < scans; ++s) {
      SCOPED_TRACE(s);
      const std::vector<double> got = scan(offsets[s]);
      if (s < quiet) EXPECT_TRUE(got.empty()) << "quiet";
      else expectValues(got, expected(inputs(offsets), sig.timeBurst, coefs, s));
    }
  }
}

// Scans 1 and 4 are bursts, 6 and 7 a jump that stays; scan s gives input s - 1.
TEST_F(BurstRig, OneCoefficientGivesTheRejectedInputOfTheScanBefore) {
  Sig sig = burstSig();
  acq->parms(parmsWords({sig}));
  acq->runState(true);
  std::vector<std::vector<double>> got;
  for (size_t s = 0; s < 10; ++s) got.push_back(scan(JUMPS[s]));
  EXPECT_TRUE(got[0].empty());
  EXPECT_TRUE(got[1].empty()) << "input 0 is given unjudged, still quiet";
  const auto at = [](uint32_t code, float offset) { return carried(fake(code) + offset); };
  EXPECT_EQ(got[2][0], at(100, (JUMPS[0] + JUMPS[2]) / 2)) << "input 1 was a burst";
  EXPECT_EQ(got[3][0], at(100, JUMPS[2]));
  EXPECT_EQ(got[5][0], at(100, (JUMPS[3] + JUMPS[5]) / 2)) << "input 4 was a burst";
  EXPECT_EQ(got[7][0], at(100, JUMPS[6])) << "input 6 stays beside input 7";
  EXPECT_EQ(got[8][0], at(100, JUMPS[7])) << "input 7 stays beside input 6";
}

// Point 0 (10000) lands exactly on twice its neighbours (20000), point 1 does not; a count more
// makes point 0 a burst.
TEST_F(BurstRig, ExactlyTheFactorTimesANeighbourIsNoBurst) {
  for (const float jump : {10000.0f, 10001.0f}) {
    SCOPED_TRACE(jump);
    Sig sig = burstSig();
    acq->parms(parmsWords({sig}));
    acq->runState(true);
    scan(0);
    scan(jump);
    const std::vector<double> got = scan(0);  // input 1, judged
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], jump == 10000.0f ? 20000.0 : carried(10000.0f));
    EXPECT_EQ(got[1], carried(20100.0f + jump - 10000.0f));
  }
}

// Bursts stage only when the time filter is on for the range; a burst factor of 0 stages none.
TEST_F(BurstRig, NoBurstsWithoutTheFilterOrTheFactor) {
  struct Row {
    const char* what;
    float timeBurst;
    uint32_t history;
    uint32_t timeFilterOn;
  } rows[] = {
      {"factor 0", 0.0f, 1, 1},
      {"history 0", 2.0f, 0, 1},
      {"range flag off", 2.0f, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sig sig = burstSig();
    sig.timeBurst = row.timeBurst;
    sig.history = row.history;
    sig.timeFilterOn = row.timeFilterOn;
    acq->parms(parmsWords({sig}));
    acq->runState(true);
    for (size_t s = 0; s < 3; ++s) expectValues(scan(JUMPS[s]), inputs({JUMPS[s]})[0]);
  }
}

TEST_F(BurstRig, ARunStartClearsTheStagedScans) {
  Sig sig = burstSig();
  acq->parms(parmsWords({sig}));
  acq->runState(true);
  for (size_t s = 0; s < 4; ++s) scan(JUMPS[s]);
  acq->runState(true);
  EXPECT_TRUE(scan(500).empty());
  EXPECT_TRUE(scan(700).empty());
  expectValues(scan(900), inputs({700})[0]);
}

TEST_F(BurstRig, TheNoLagMutationGivesTheScanTaken) {
  Sig sig = burstSig();
  acq->parms(parmsWords({sig}));
  acq->runState(true);
  acq->mutate(EngineMutation::BurstNoLag, true);
  EXPECT_TRUE(scan(JUMPS[0]).empty());
  EXPECT_TRUE(scan(JUMPS[1]).empty());
  for (size_t s = 2; s < 6; ++s) expectValues(scan(JUMPS[s]), inputs({JUMPS[s]})[0]);
  acq->mutate(EngineMutation::BurstNoLag, false);
  acq->runState(true);
  for (size_t s = 0; s < 3; ++s) scan(JUMPS[s]);
  expectValues(scan(0), expected(inputs({JUMPS[0], JUMPS[1], JUMPS[2], 0}), 2.0f, {1.0f}, 3));
}

}  // namespace
