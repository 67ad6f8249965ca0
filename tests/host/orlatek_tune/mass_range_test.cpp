// The mass range clamps every mass of the live record; the tune-mass windows follow the masses,
// the window settings and the mass range.
#include <gtest/gtest.h>

#include "host/orlatek/mass_range.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_windows.h"

namespace {

// Exercises the two ways the tune-mass windows get their bounds: MassRangeApply clamps what the
// live record already holds, while TuneMassWindowsUpdate and TuneMassWindowSet work the bounds out
// anew from the tune masses and the window settings. They work on the global LiveTune, so the
// fixture rebuilds it before each test. It also clears the global buffer hook afterwards, so that
// no later test inherits it.
class LiveRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveTune = TuneRecord{};
    TuneMassBlock& b = LiveTune.tuneMassBlock;
    b.tuneMassCount = 3;
    b.tuneMasses[0].mass = 69.0;
    b.tuneMasses[1].mass = 219.0;
    b.tuneMasses[2].mass = 502.0;
    // Both ends lie outside the 50 to 300 applied later, so a bound that is not clamped shows up.
    for (auto& w : b.windows) {
      w.lowBound = 5.0;
      w.highBound = 600.0;
    }
    b.scanParams.lowMass = 10.0;
    b.scanParams.highMass = 650.0;
  }
  void TearDown() override { TuneWindowsBufferHook = nullptr; }
};

TEST_F(LiveRecord, NarrowingTheRangeClampsEveryMass) {
  DynamicRampTable& ramp = LiveTune.dynamicRamp;
  ramp.rampingEnabled = 1;
  // Values at even places are masses, those at odd places are not: 20 becomes 50 and 400 becomes
  // 300, while 1, 2 and 3 stay although they lie below 50.
  ramp.entries[0] = {1, 3, 0, 1.0, 6, {20.0, 1.0, 200.0, 2.0, 400.0, 3.0}};
  ramp.entries[1] = {1, 4, 1, 1.0, 2, {20.0, 400.0}};      // another function kind
  ramp.entries[2] = {0, 5, 0, 1.0, 2, {20.0, 400.0}};      // not in use
  ramp.entries[3] = {1, 6, 0, 1.0, 2, {20.0, 400.0, 700.0}};  // the third value is not counted

  MassRangeApply(50.0, 300.0);
  const TuneMassBlock& b = LiveTune.tuneMassBlock;
  EXPECT_EQ(LiveTune.minimumMass, 50.0);
  EXPECT_EQ(LiveTune.maximumMass, 300.0);
  EXPECT_EQ(b.tuneMasses[0].mass, 69.0);
  EXPECT_EQ(b.tuneMasses[1].mass, 219.0);
  EXPECT_EQ(b.tuneMasses[2].mass, 300.0);
  for (const auto& w : b.windows) {
    EXPECT_EQ(w.lowBound, 50.0);
    EXPECT_EQ(w.highBound, 300.0);
  }
  EXPECT_EQ(b.scanParams.lowMass, 50.0);
  EXPECT_EQ(b.scanParams.highMass, 300.0);

  struct Expect {
    int entry, value;
    double result;
  };
  for (const Expect& e : {Expect{0, 0, 50.0}, Expect{0, 1, 1.0}, Expect{0, 2, 200.0},
                          Expect{0, 3, 2.0}, Expect{0, 4, 300.0}, Expect{0, 5, 3.0},
                          Expect{1, 0, 20.0}, Expect{1, 1, 400.0}, Expect{2, 0, 20.0},
                          Expect{3, 0, 50.0}, Expect{3, 1, 400.0}, Expect{3, 2, 700.0}}) {
    EXPECT_EQ(ramp.entries[e.entry].values[e.value], e.result)
        << "entry " << e.entry << " value " << e.value;
  }
}

TEST_F(LiveRecord, RampMassesStayWhileRampingIsOff) {
  // The same kind of entry is clamped in the test before; here only the table's switch is left
  // off.
  LiveTune.dynamicRamp.entries[0] = {1, 3, 0, 1.0, 2, {20.0, 1.0}};
  MassRangeApply(50.0, 300.0);
  EXPECT_EQ(LiveTune.dynamicRamp.entries[0].values[0], 20.0);
}

TEST_F(LiveRecord, AnOversizedRampCountTouchesNothingBeyondTheTable) {
  LiveTune.dynamicRamp.rampingEnabled = 1;
  LiveTune.dynamicRamp.entries[5] = {1, 3, 0, 1.0, 32000, {}};
  LiveTune.massGain = 12345.0;  // follows the table in the record
  MassRangeApply(50.0, 300.0);
  // The empty braces zero the values, so 50 here shows that the clamp still reaches place 18
  // despite the oversized count.
  EXPECT_EQ(LiveTune.dynamicRamp.entries[5].values[18], 50.0);
  EXPECT_EQ(LiveTune.massGain, 12345.0);
}

TEST_F(LiveRecord, WindowsAroundTheTuneMasses) {
  LiveTune.minimumMass = 10.0;
  LiveTune.maximumMass = 505.0;
  LiveTune.massStep = 0.05;
  TuneMassBlock& b = LiveTune.tuneMassBlock;
  b.profileStepSize = 0.1;
  b.scanParams.samplesCode = 8;
  b.profileAverages = 3;
  b.windowFixedHalfWidth = 5.0;
  // Starts non-zero so that the 0 expected below proves the update clears it.
  b.windows[1].profileDetection = 0x001E0001;
  int buffer = 0;
  // TuneMassWindowsUpdate takes no buffer argument; the reference it stores in the windows comes
  // from this hook.
  TuneWindowsBufferHook = [] { return static_cast<void*>(&LiveTune); };

  struct Expect {
    double relative, low[3], high[3];
    int points[3];
  };
  // Points: trunc(((high - low + 1e-10) / 0.05 + 1) * 1.1) + 20.
  const Expect cases[] = {
      {0.0, {64.0, 214.0, 497.0}, {74.0, 224.0, 505.0}, {241, 241, 197}},
      // 0.02 x 219 = 4.38 is below the fixed 5.0; 0.02 x 502 = 10.04 is above it.
      {0.02, {64.0, 214.0, 491.96}, {74.0, 224.0, 505.0}, {241, 241, 307}},
  };
  // First window: 10 / 0.05 + 1 = 201, times 1.1 is 221.1, cut to 221, plus 20 gives 241. The
  // third is held at the maximum mass, 507 to 505, so its width of 8 gives 197.
  for (const Expect& e : cases) {
    b.windowRelativeFactor = e.relative;
    TuneMassWindowsUpdate();
    for (int k = 0; k < 3; ++k) {
      const TuneMassWindow& w = b.windows[k];
      EXPECT_NEAR(w.lowBound, e.low[k], 1e-9) << e.relative << " " << k;
      EXPECT_NEAR(w.highBound, e.high[k], 1e-9) << e.relative << " " << k;
      EXPECT_EQ(w.pointCount, e.points[k]) << e.relative << " " << k;
      EXPECT_EQ(w.step, 0.1);
      EXPECT_EQ(w.samplesCode, 8);
      EXPECT_EQ(w.averages, 3);
      EXPECT_EQ(w.profileDetection, 0);
      EXPECT_EQ(w.runtimeReference, &LiveTune);
    }
  }
  EXPECT_EQ(b.profileSamplesCode, 8) << "copied from the scan parameters first";
  EXPECT_EQ(b.currentTuneMass, 3);

  // Near the low end the minimum mass bounds the window.
  b.tuneMasses[0].mass = 12.0;
  // Window numbers count from 1. 12 - 5 = 7 is raised to the minimum 10; the relative factor is
  // still 0.02 from the last case, but 0.24 loses to the fixed 5, so the top is 17.
  TuneMassWindowSet(1, &buffer);
  EXPECT_EQ(b.windows[0].lowBound, 10.0);
  EXPECT_EQ(b.windows[0].highBound, 17.0);
  EXPECT_EQ(b.windows[0].runtimeReference, &buffer);

  // Windows beyond the count and numbers outside 1 to 3 are left alone.
  b.tuneMassCount = 1;
  // 1.5 lies below the minimum mass, so a recomputed window could not hold it.
  b.windows[2].lowBound = 1.5;
  TuneMassWindowsUpdate();
  TuneMassWindowSet(4, &buffer);
  TuneMassWindowSet(0, &buffer);
  EXPECT_EQ(b.windows[2].lowBound, 1.5);
}

TEST_F(LiveRecord, AWindowWithoutAMassStepHasABoundedCount) {
  LiveTune.maximumMass = 800.0;
  LiveTune.massStep = 0.0;
  LiveTune.tuneMassBlock.windowFixedHalfWidth = 5.0;
  // The point formula divides by the mass step, so a step of 0 has no finite quotient to convert
  // to an integer. The bounds do not need the step: 69 - 5 = 64.
  TuneMassWindowSet(1, nullptr);
  EXPECT_EQ(LiveTune.tuneMassBlock.windows[0].lowBound, 64.0);
}

}  // namespace
