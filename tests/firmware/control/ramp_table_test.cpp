// Ramp tables on the virtual clock, followed by RAMP and seen in the LON model's write log: a first
// point in the future, the last value plus the offset applied once, points out of order, equal
// times, holds handed over with the following ramp, the stop by any rampable zone's setpoint, the
// offset re-applied on a finished table, empty tables, clearing, the lock the engine waits for,
// and the failures' texts.
#include "firmware/control/ramp_table.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "tests/firmware/control/zones_rig.h"

namespace {

using namespace fixture_zones;

class RampTableTest : public ZonesRig {
 protected:
  void SetUp() override {
    ZonesRig::SetUp();
    if (HasFatalFailure()) return;
    quad_ = zoneRampTable(Z_QUAD);
    vapor_ = zoneRampTable(Z_VAPOR);
    ASSERT_NE(quad_, nullptr);
    ASSERT_NE(vapor_, nullptr);
  }
  // Fills the table with (time, value) points and updates it.
  static void define(uint16_t zone, RampTable* t,
                     std::initializer_list<std::pair<double, float>> p) {
    for (const auto& [time, value] : p) ASSERT_EQ(rampTableEntryAdd(zone, t, time, value), 0);
    rampTableUpdate(zone, t);
  }
  void start(uint16_t zone, RampTable* t) {
    markEvents();
    markTrace();
    started_ = nowSeconds();
    rampTableStart(zone, t);
  }
  // The quad zone's values written since the start, with their seconds after it.
  std::vector<std::pair<double, int>> quadWrites() const {
    std::vector<std::pair<double, int>> out;
    for (const LonWriteEntry& w : lonWriteLog())
      if (w.node == "pdb" && w.variable == "quadtemp" && w.bytes.size() == 2)
        out.emplace_back(w.timeUs / 1e6 - started_, w.bytes[0] << 8 | w.bytes[1]);
    return out;
  }
  void sleepUntil(double secondsAfterStart) {
    sleepSeconds(started_ + secondsAfterStart - nowSeconds());
  }

  RampTable* quad_ = nullptr;
  RampTable* vapor_ = nullptr;
  double started_ = 0.0;
};

TEST_F(RampTableTest, AFirstPointAtThirtySecondsLeavesTheZoneAloneUntilThen) {
  define(Z_QUAD, quad_, {{30.0, 50.0f}, {60.0, 80.0f}});
  start(Z_QUAD, quad_);
  sleepUntil(29.5);
  EXPECT_TRUE(quadWrites().empty());
  EXPECT_EQ(traced("rampTableSub: Starting"), 0);
  sleepUntil(30.5);
  EXPECT_EQ(traced("rampTableSub: Starting smpl ramp (80.00 - 80.00)."), 1);
  EXPECT_TRUE(quadWrites().empty()) << "a segment is the zone's own ramp, which it has not";
  sleepUntil(61.0);
  const auto w = quadWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NEAR(w[0].first, 60.0, 0.15);
  EXPECT_EQ(w[0].second, 80);
}

TEST_F(RampTableTest, TheLastValuePlusTheOffsetIsAppliedOnceAndTheEngineStaysIdle) {
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {10.0, 20.0f}});
  rampTableOfsSet(Z_QUAD, quad_, 5.0f);  // not active yet: stored only
  EXPECT_TRUE(lonWriteLog().empty());
  start(Z_QUAD, quad_);
  sleepUntil(100.0);
  const auto w = quadWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NEAR(w[0].first, 10.0, 0.15);
  EXPECT_EQ(w[0].second, 25);
  EXPECT_FLOAT_EQ(zoneValueTrack[Z_QUAD].currentValue, 25.0f);
  float v = 0;
  ASSERT_EQ(rampTableValue(Z_QUAD, quad_, 4.0, &v), 1);
  EXPECT_FLOAT_EQ(v, 19.0f);  // 10 + 4 x 1 per second + 5
}

TEST_F(RampTableTest, PointsDefinedOutOfOrderAreFollowedInTimeOrder) {
  define(Z_QUAD, quad_, {{60.0, 80.0f}, {0.0, 10.0f}, {30.0, 50.0f}});
  const double times[] = {quad_->points[0].time, quad_->points[1].time, quad_->points[2].time};
  EXPECT_EQ(times[0], 0.0);
  EXPECT_EQ(times[1], 30.0);
  EXPECT_EQ(times[2], 60.0);
  EXPECT_NEAR(quad_->points[0].rate, 40.0 / 30.0, 1e-12);
  EXPECT_NEAR(quad_->points[1].rate, 1.0, 1e-12);
  start(Z_QUAD, quad_);
  sleepUntil(61.0);
  const auto w = quadWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NEAR(w[0].first, 60.0, 0.15);
  EXPECT_EQ(w[0].second, 80);
}

TEST_F(RampTableTest, InterpolationWithTheOffsetAndPointsOfEqualTime) {
  define(Z_VAPOR, vapor_, {{0.0, 10.0f}, {10.0, 20.0f}, {10.0, 40.0f}, {20.0, 40.0f}});
  rampTableOfsSet(Z_VAPOR, vapor_, 2.0f);
  // The step of no length has rate 0 and no interpolation runs over it.
  EXPECT_EQ(vapor_->points[1].rate, 0.0);
  EXPECT_TRUE(std::isfinite(vapor_->points[1].rate));
  EXPECT_EQ(vapor_->points[1].value, 20.0) << "equal times keep their order";
  struct Case {
    double t;
    int result;
    float value;
  } cases[] = {{-1.0, 0, 0.0f},  {0.0, 1, 12.0f},  {5.0, 1, 17.0f},  {9.99f, 1, 21.99f},
               {10.0, 1, 42.0f}, {15.0, 1, 42.0f}, {20.0, 1, 42.0f}, {500.0, 1, 42.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    float v = 0.0f;
    EXPECT_EQ(rampTableValue(Z_VAPOR, vapor_, c.t, &v), c.result);
    EXPECT_NEAR(v, c.value, 1e-4);
  }
  RampTable* empty = quad_;
  float v = 0.0f;
  EXPECT_EQ(rampTableValue(Z_QUAD, empty, 10.0, &v), 0);
  EXPECT_EQ(comparePoints(&vapor_->points[3], &vapor_->points[0]), 1);
  EXPECT_EQ(comparePoints(&vapor_->points[1], &vapor_->points[2]), 0);
  EXPECT_EQ(rampTableOfsCheck(Z_VAPOR, vapor_, -1e9), 0);
  EXPECT_EQ(rampTableRateCheck(Z_VAPOR, vapor_, 1e9), 0);
}

TEST_F(RampTableTest, AShortHoldIsHandedOverWithTheRampAfterIt) {
  // quad holds 10 for 5 s (at most 30 s holds go together), ramps to 40 by 20 s, holds to 30 s.
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {5.0, 10.0f}, {20.0, 40.0f}, {30.0, 40.0f}});
  rampTableOfsSet(Z_QUAD, quad_, 2.0f);
  start(Z_QUAD, quad_);
  sleepUntil(1.0);
  EXPECT_EQ(traced("rampTableSub: Starting full ramp (12.00 - 42.00)."), 1);
  sleepUntil(21.0);
  EXPECT_EQ(traced("rampTableSub: Starting smpl ramp (42.00 - 42.00)."), 1);
  EXPECT_EQ(traced("rampTableSub: Starting"), 2);
  sleepUntil(31.0);
  const auto w = quadWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].second, 42);
  // A hold longer than the zone's limit is handed over alone.
  rampTableStop(Z_QUAD, quad_);
  quad_->pointCount = 0;
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {40.0, 10.0f}, {50.0, 40.0f}});
  start(Z_QUAD, quad_);
  sleepUntil(1.0);
  EXPECT_EQ(traced("rampTableSub: Starting smpl ramp (12.00 - 12.00)."), 1);
  EXPECT_EQ(traced("full ramp"), 0);
}

TEST_F(RampTableTest, ASetpointOfAnyRampableZoneStopsTheRunningTable) {
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {60.0, 70.0f}});
  start(Z_QUAD, quad_);
  sleepUntil(20.0);
  zoneValueTrack[Z_VAPOR].controlOn = 0;  // stored only: no LON write
  zoneSetSetpoint(Z_VAPOR, 5.0);
  EXPECT_EQ(quad_->active, 1) << "the other zone's table only loses the engine";
  sleepUntil(90.0);
  EXPECT_TRUE(quadWrites().empty());
  // Its own setpoint stops it at its present value, then drives to the setpoint.
  start(Z_QUAD, quad_);
  sleepUntil(30.0);
  zoneSetSetpoint(Z_QUAD, 100.0);
  const auto w = quadWrites();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(w[0].second, 40, 1);
  EXPECT_EQ(w[1].second, 100);
  EXPECT_EQ(quad_->active, 0);
}

TEST_F(RampTableTest, AnOffsetOnAFinishedTableAppliesTheLastValueAgain) {
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {10.0, 20.0f}});
  start(Z_QUAD, quad_);
  sleepUntil(15.0);
  rampTableOfsSet(Z_QUAD, quad_, 7.0f);
  sleepUntil(16.0);
  std::vector<int> values;
  for (const auto& w : quadWrites()) values.push_back(w.second);
  // The finished value, the present value with the new offset, and the engine's run again.
  EXPECT_EQ(values, (std::vector<int>{20, 27, 27}));
  sleepUntil(60.0);
  EXPECT_EQ(quadWrites().size(), 3u) << "idle again";
}

TEST_F(RampTableTest, ATableWithoutPointsLeavesTheEngineIdle) {
  start(Z_QUAD, quad_);
  EXPECT_EQ(quad_->active, 1);
  EXPECT_NE(rampTask, 0);
  EXPECT_EQ(ProcessName(rampTask), "RAMP");
  EXPECT_EQ(CurrentPriority(rampTask), 255);
  sleepUntil(30.0);
  EXPECT_TRUE(lonWriteLog().empty());
  // A second start creates no second process.
  const OsTaskId first = rampTask;
  start(Z_VAPOR, vapor_);
  EXPECT_EQ(rampTask, first);
  // Points added to the running table start it from its first.
  define(Z_VAPOR, vapor_, {{0.0, 3.0f}});
  sleepUntil(1.0);
  EXPECT_FALSE(lonWriteLog().empty());
}

TEST_F(RampTableTest, UpdatingAnotherTableLeavesTheRunningOneGoing) {
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {20.0, 30.0f}});
  start(Z_QUAD, quad_);
  sleepUntil(5.0);
  define(Z_VAPOR, vapor_, {{0.0, 1.0f}});
  sleepUntil(21.0);
  const auto w = quadWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].second, 30);
}

TEST_F(RampTableTest, ClearingAppliesThePresentValueAndEndsTheRun) {
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {100.0, 110.0f}});
  start(Z_QUAD, quad_);
  sleepUntil(25.0);
  rampTableClear(Z_QUAD, quad_);
  EXPECT_EQ(quad_->pointCount, 0);
  EXPECT_EQ(quad_->active, 1) << "cleared, not stopped";
  sleepUntil(200.0);
  const auto w = quadWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NEAR(w[0].second, 35, 1);
  // An inactive table is only emptied.
  define(Z_VAPOR, vapor_, {{0.0, 1.0f}});
  markEvents();
  rampTableClear(Z_VAPOR, vapor_);
  EXPECT_EQ(vapor_->pointCount, 0);
  EXPECT_TRUE(lonWriteLog().empty());
  // Points beyond the table's room are refused.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rampTableEntryAdd(Z_VAPOR, vapor_, i, 1.0f), 0);
  EXPECT_EQ(rampTableEntryAdd(Z_VAPOR, vapor_, 9.0, 1.0f), -1);
  EXPECT_EQ(vapor_->pointCount, 4);
}

TEST_F(RampTableTest, TheEngineSkipsItsStepWhileTheTableIsLocked) {
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {1.0, 20.0f}});
  start(Z_QUAD, quad_);
  ASSERT_NE(rampTableResource, nullptr);
  ASSERT_EQ(LockResource(rampTableResource, 1, 0), 0);
  sleepUntil(12.0);  // the engine's first wait of 10 s ran out, its second runs
  EXPECT_TRUE(isPosted("Error locking Ramp Table resource."));
  EXPECT_TRUE(quadWrites().empty());
  UnlockResource(rampTableResource);
  sleepUntil(12.5);
  ASSERT_EQ(quadWrites().size(), 1u);
  EXPECT_NEAR(quadWrites()[0].first, 12.0, 0.05);
  EXPECT_EQ(quadWrites()[0].second, 20);
}

TEST_F(RampTableTest, FailuresArePostedWithTheirValues) {
  define(Z_QUAD, quad_, {{0.0, 10.0f}, {1.0, 20.0f}});
  start(Z_QUAD, quad_);
  msConfig.zones[Z_QUAD].parm.type = PARM_SOFT;  // driving it now raises
  sleepUntil(1.5);
  EXPECT_TRUE(isPosted("Execution error ramping zones = -1"));
  rampTableOfsSet(Z_QUAD, quad_, 1.0f);
  EXPECT_TRUE(isPosted("Execution error adjusting ramp table offset = -1"));
  rampTableClear(Z_QUAD, quad_);
  EXPECT_TRUE(isPosted("Execution error clearing ramp table = -1"));
  quad_->pointCount = 2;
  rampTableStop(Z_QUAD, quad_);
  EXPECT_TRUE(isPosted("Execution error stopping zone ramping = -1"));
  const size_t errors = postedCopy().size();
  sleepUntil(5.0);
  EXPECT_EQ(postedCopy().size(), errors) << "stopped: the engine is idle";
}

}  // namespace
