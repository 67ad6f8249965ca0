// The mass-axis lag calibration's own computations: the apex of a profile (ties, edges,
// interpolation, the divisor), the normalisation and zeroing of a pass's lags, the 0.01 AMU
// rule with its traces, the checks of a profile record in their order (the record rows of the
// failure table), and the profile record read in either revision. The calibration's runs
// against the engine model: the controller's cal_lag_lan_test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "firmware/procedures/ae_lag_cal.h"
#include "firmware/procedures/ae_lag_profile.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

const char* const kBefore = "Error processing profile: half-height point before apex not acquired.";
const char* const kAfter = "Error processing profile: half-height point after apex not acquired.";

class LagCalTest : public EngineTest {
 protected:
  // The apex, or the caught status.
  static int32_t apexOf(const std::vector<uint32_t>& a, float start, float end, float* apex) {
    return CatchLongJump([&] {
      getApexMass(a.data(), static_cast<uint16_t>(a.size()), start, end, apex);
    });
  }
};

TEST_F(LagCalTest, ApexFromTheInterpolatedHalfHeightPoints) {
  struct Row {
    const char* what;
    std::vector<uint32_t> a;
    float start, end;
    double apex;
  } rows[] = {
      // Half height on points 2 and 4: p = 3, at 3 / 7 of the span.
      {"on points", {0, 10, 50, 100, 50, 10, 0}, 0.0f, 7.0f, 3.0},
      // The divisor is the count (7), not the count less one: 10 + 3 / 7 x 6, not 13.
      {"divisor", {0, 10, 50, 100, 50, 10, 0}, 10.0f, 16.0f, 10.0 + 3.0 / 7.0 * 6.0},
      // xL = 1 + 30 / 40, xR = 4 - 10 / 60.
      {"interpolated", {0, 20, 60, 100, 40, 0, 0}, 0.0f, 7.0f, (1.75 + (4.0 - 1.0 / 6.0)) / 2.0},
      // Two equal largest: the first is the apex (the second would give about 3.86).
      {"ties", {0, 10, 100, 40, 100, 10, 0}, 0.0f, 7.0f,
       ((1.0 + 40.0 / 90.0) + (3.0 - 10.0 / 60.0)) / 2.0},
      // Compared as unsigned: a value with the top bit set is the largest.
      {"unsigned", {0, 0x10000000u, 0x90000000u, 0x10000000u, 0}, 0.0f, 5.0f, 2.0},
  };
  for (const Row& r : rows) {
    float apex = -1.0f;
    ASSERT_EQ(apexOf(r.a, r.start, r.end, &apex), 0) << r.what << postedTexts();
    EXPECT_NEAR(apex, r.apex, 1e-5) << r.what;
  }
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(LagCalTest, MissingHalfHeightPointsFailWithTheirSide) {
  struct Row {
    const char* what;
    std::vector<uint32_t> a;
    int32_t status;
    const char* text;
  } rows[] = {
      {"largest first", {100, 40, 10, 0}, -1, kBefore},
      {"largest last", {0, 10, 40, 100}, -2, kAfter},
      {"crossing only at point 0", {0, 60, 100, 40, 0}, -1, kBefore},
      {"crossing only at the last point", {0, 40, 100, 60, 0}, -2, kAfter},
      {"two points", {5, 10}, -1, kBefore},
      {"no point", {}, -1, kBefore},
      {"flat", {7, 7, 7, 7}, -1, kBefore},
  };
  for (const Row& r : rows) {
    posted().clear();
    float apex = -1.0f;
    EXPECT_EQ(apexOf(r.a, 0.0f, 10.0f, &apex), r.status) << r.what;
    EXPECT_TRUE(entryPosted(postedCopy(), -222, r.text)) << r.what << ": " << postedTexts();
    EXPECT_EQ(apex, -1.0f) << r.what << ": nothing stored";
  }
}

TEST_F(LagCalTest, LagsNormaliseToTheExtremeAndSmallOnesBecomeZero) {
  struct Row {
    const char* what;
    int direction;
    std::vector<float> in, out;
  } rows[] = {
      // Upward: the largest subtracted, all 0 or below.
      {"up", +1, {-0.01f, -0.02f, -0.05f, -0.3f}, {0.0f, 0.0f, -0.04f, -0.29f}},
      // Downward: the smallest subtracted, all 0 or above.
      {"down", -1, {0.1f, 0.11f, 0.3f}, {0.0f, 0.0f, 0.2f}},
      // Exactly the band stays; just under it goes.
      {"band edge", -1, {0.0f, 0.025f, 0.0249f}, {0.0f, 0.025f, 0.0f}},
      {"equal lags", +1, std::vector<float>(20, 0.37f), std::vector<float>(20, 0.0f)},
  };
  for (const Row& r : rows) {
    std::vector<float> lags = r.in;
    aeLagNormalise(lags.data(), static_cast<uint16_t>(lags.size()), r.direction);
    for (size_t i = 0; i < lags.size(); ++i) EXPECT_NEAR(lags[i], r.out[i], 1e-6) << r.what << " " << i;
    for (float v : lags) {
      if (r.direction > 0) {
        EXPECT_LE(v, 0.0f) << r.what;
      } else {
        EXPECT_GE(v, 0.0f) << r.what;
      }
      if (v != 0.0f) {
        EXPECT_GE(std::fabs(v), AE_LAG_ZERO_BAND) << r.what;
      }
    }
  }
}

TEST_F(LagCalTest, APassChangesWhenTheFittedLagMovesByAHundredthAtSomeRate) {
  const float* rates = aeLagRates(false);  // Heron: up to 4000 AMU/s
  struct Row {
    const char* what;
    float old[3], now[3];
    uint16_t n;
    bool changed;
  } rows[] = {
      {"the same", {0.1f, 1e-4f, 0.0f}, {0.1f, 1e-4f, 0.0f}, 20, false},
      {"a hundredth everywhere", {0, 0, 0}, {0.01f, 0, 0}, 20, true},
      {"just under", {0, 0, 0}, {0.0099f, 0, 0}, 20, false},
      // 0.011 AMU at 4000 AMU/s only; 0.0089 at 3600.
      {"only at the last rate", {0, 0, 0}, {0, 0, 0.011f / 16e6f}, 20, true},
      {"without the last rate", {0, 0, 0}, {0, 0, 0.011f / 16e6f}, 19, false},
      // Twenty equal lags fit to zeros: changed only when the old polynomial is 0.01 away.
      {"zeros against small old", {0.005f, 0, 0}, {0, 0, 0}, 20, false},
      {"zeros against old", {-0.02f, 0, 0}, {0, 0, 0}, 20, true},
  };
  for (const Row& r : rows) {
    markTrace();
    EXPECT_EQ(aeLagPassChanged(r.old, r.now, rates, r.n, -1), r.changed) << r.what;
    EXPECT_EQ(traced("AECMAL: Lag for "), r.n) << r.what;
    EXPECT_EQ(traced("AECMAL: Lag for   -50 AMU/S"), 1) << r.what << ": downward rates negative";
  }
  markTrace();
  const float old[3] = {0, 0, 0}, now[3] = {0.5f, 0, 0};
  aeLagPassChanged(old, now, rates, 1, +1);
  EXPECT_EQ(traced("AECMAL: Lag for    50 AMU/S  0.00000 -->  0.50000  [ 0.50000]"), 1);
  EXPECT_FLOAT_EQ(aeLagRates(true)[19], 6250.0f);
  EXPECT_FLOAT_EQ(aeLagRates(false)[19], 4000.0f);
}

TEST_F(LagCalTest, RecordChecksInTheirOrder) {
  AELagProfile good;
  good.noWords = 217;
  good.noPoints = good.pointsHeld = 100;
  good.maxAbundMass = 1380;
  struct Row {
    const char* what;
    AELagProfile record;
    int32_t status;
    const char* posted;  // null: nothing
    bool traced;
  };
  std::vector<Row> rows;
  rows.push_back({"good", good, 0, nullptr, false});
  AELagProfile r = good;
  r.noWords = 0;
  r.status = 0x20;  // an empty record fails as empty first
  rows.push_back({"empty", r, -1, "Error executing profile scan to calibrate mass axis lag.", false});
  r = good;
  r.status = 0x20;
  r.pointsHeld = 3;
  rows.push_back({"status", r, -1, nullptr, true});
  r = good;
  r.noPoints = r.pointsHeld = 99;
  r.maxAbundMass = 0;
  rows.push_back({"one point short", r, -1,
                  "Only 99 of 100 profile points received calibrating mass axis lag.", true});
  r = good;
  r.pointsHeld = 99;  // the record claims 100 but holds 99
  rows.push_back({"points claimed, not held", r, -1,
                  "Only 99 of 100 profile points received calibrating mass axis lag.", true});
  r = good;
  r.maxAbundMass = 0;
  rows.push_back({"no maximum", r, -1,
                  "No maximum abundance found in profile calibrating mass axis lag.", false});
  for (const Row& row : rows) {
    posted().clear();
    markTrace();
    EXPECT_EQ(CatchLongJump([&] { aeLagCheckProfile(row.record, 100); }), row.status) << row.what;
    if (row.posted != nullptr) {
      EXPECT_TRUE(isPosted(row.posted)) << row.what << postedTexts();
    } else {
      EXPECT_TRUE(postedCopy().empty()) << row.what << postedTexts();
    }
    EXPECT_EQ(traced("AECMAL: status=0x"), row.traced ? 1 : 0) << row.what;
    EXPECT_EQ(traced("AECMAL: maxAMass/MaxA="), row.traced ? 1 : 0) << row.what;
  }
}

// Bytes of a profile record of three points in either revision.
std::vector<uint8_t> profileBytes(uint16_t revision, uint32_t claimedPoints) {
  std::vector<uint8_t> b;
  const auto put16 = [&](size_t at, uint32_t v) {
    if (revision == 1) b[at] = static_cast<uint8_t>(v >> 8), b[at + 1] = static_cast<uint8_t>(v);
    else b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    if (revision == 1) put16(at, v >> 16), put16(at + 2, v & 0xFFFF);
    else put16(at, v & 0xFFFF), put16(at + 2, v >> 16);
  };
  const uint32_t values[3] = {5, 0x12345678, 7};
  if (revision == 1) {
    b.assign(34 + 12, 0);
    put16(0, static_cast<uint32_t>(b.size() / 2));
    put16(10, 0x0004);
    put16(12, claimedPoints);
    put16(14, 1280);  // 64.0 AMU in twentieths
    put16(16, 1480);
    put16(18, 1);
    put16(20, 4);
    put16(22, 1380);
    put32(24, 0x12345678);
    put16(28, 1282);
    put32(30, 5);
    for (int k = 0; k < 3; ++k) put32(34 + 4 * k, values[k]);
  } else {
    b.assign(60 + 12, 0);
    put32(0, static_cast<uint32_t>(b.size() / 2));
    put16(16, 0x0004);
    put32(28, claimedPoints);
    put32(32, 6400);  // 64.0 AMU in hundredths
    put32(36, 7400);
    put16(40, 1);
    put16(42, 4);
    put32(44, 6900);
    put32(48, 0x12345678);
    put32(52, 6410);
    put32(56, 5);
    for (int k = 0; k < 3; ++k) put32(60 + 4 * k, values[k]);
  }
  return b;
}

TEST_F(LagCalTest, ProfileRecordsReadInTheirRevision) {
  for (uint16_t revision : {1, 2}) {
    SCOPED_TRACE(revision);
    const std::vector<uint8_t> b = profileBytes(revision, 3);
    AELagProfile p;
    ASSERT_EQ(aeLagReadProfile(b.data(), static_cast<uint32_t>(b.size() / 2), revision, &p), 0);
    EXPECT_EQ(p.noWords, b.size() / 2);
    EXPECT_EQ(p.status, 4);
    EXPECT_EQ(p.noPoints, 3u);
    EXPECT_EQ(p.pointsHeld, 3u);
    EXPECT_DOUBLE_EQ(p.loMassAmu, 64.0);
    EXPECT_DOUBLE_EQ(p.hiMassAmu, 74.0);
    EXPECT_EQ(p.noAverages, 4);
    EXPECT_EQ(p.maxAbund, 0x12345678u);
    EXPECT_EQ(p.minAbund, 5u);
    EXPECT_EQ(aeLagProfileAbundance(p, 0), 5u);
    EXPECT_EQ(aeLagProfileAbundance(p, 1), 0x12345678u);
    EXPECT_EQ(aeLagProfileAbundance(p, 2), 7u);
    EXPECT_EQ(aeLagProfileAbundance(p, 3), 0u) << "past the points";
    // A record claiming more points than it holds reads only what it holds; so does a room
    // smaller than the record.
    const std::vector<uint8_t> claims = profileBytes(revision, 50);
    ASSERT_EQ(aeLagReadProfile(claims.data(), static_cast<uint32_t>(claims.size() / 2), revision, &p), 0);
    EXPECT_EQ(p.noPoints, 50u);
    EXPECT_EQ(p.pointsHeld, 3u);
    ASSERT_EQ(aeLagReadProfile(b.data(), static_cast<uint32_t>(b.size() / 2) - 2, revision, &p), 0);
    EXPECT_EQ(p.pointsHeld, 2u);
    ASSERT_EQ(aeLagReadProfile(b.data(), 4, revision, &p), 0);
    EXPECT_EQ(p.noWords, 0u) << "no room for the head: empty";
  }
  // Read with the other revision's layout, the masses come out wrong: the reason to follow the
  // configured revision.
  const std::vector<uint8_t> r2 = profileBytes(2, 3);
  AELagProfile p;
  ASSERT_EQ(aeLagReadProfile(r2.data(), static_cast<uint32_t>(r2.size() / 2), 1, &p), 0);
  EXPECT_NE(p.loMassAmu, 64.0);
  EXPECT_EQ(aeLagReadProfile(r2.data(), 36, 3, &p), -1);
}

}  // namespace
