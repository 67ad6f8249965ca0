// The acquisition sequence and the complete acquisitions against the engine model on the virtual
// clock, records delivered into the data-bus stand-in: a set-up while acquiring only redefining,
// the iteration counts and timed runs, the preposition clamped to the attainable masses, and the
// mass axis given back and left unknown on every way out.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/control/acq_rig.h"
#include "tests/firmware/engine/data_bus_double.h"

namespace {

// What the command layer answers for CurrentlyAcquiring.
uint8_t& acquiring() {
  static uint8_t flag = 0;
  return flag;
}

class AcqExecTest : public AcqRig {
 protected:
  void SetUp() override {
    AcqRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    acquiring() = 0;
    ControlHooks hooks;
    hooks.currentlyAcquiring = [] { return acquiring(); };
    ControlHooksInstall(hooks);
    dataBusStart(256 * 1024);
    LastAcquireBufferAdr = nullptr;
    setOn("massdac", 2000);
    makeReady();
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    AEContinuousFlag = 0;
    acquiring() = 0;
    dataBusStop();
    termFaultCtl();
    AcqRig::TearDown();
  }

  // The MS switched on as far as the readiness check looks: a calibrated amplifier of a
  // supported version and a ready subset.
  static void makeReady() {
    msConfig.logAmpVersion = 1;
    msConfig.rsGroupMask[0] = 1;
    msConfig.autoGroupMask = 1;
    noteNewAcqLevel(ACQ_LEVEL_ON, 0);
  }

  // A one-range upward scan of 50 to 60 AMU in 0.1 AMU steps, from the parameters' calibration.
  static AcqRecipe scanRecipe() {
    AcqRecipe recipe{};
    const double lows[] = {50.0}, highs[] = {60.0};
    const uint32_t thresholds[] = {0};
    EXPECT_EQ(scanFillInAcqParms(&recipe, 1, lows, highs, 0.1, 1, 1, thresholds, 1, 0, 1,
                                 ACQ_SCAN_CODE),
              0)
        << postedTexts();
    return recipe;
  }

  static uint8_t axisUnknown() {
    uint8_t unknown = 9;
    axisPosGet(&unknown);
    return unknown;
  }

  // Acquisition starts the engine took since the mark, and their times.
  void markStarts() { startsMark_ = framesOf(ACQUIRE_SET).size(); }
  std::vector<uint64_t> startsSinceMark() const {
    std::vector<uint64_t> at;
    const std::vector<EngineFrame> all = framesOf(ACQUIRE_SET);
    for (size_t i = startsMark_; i < all.size(); ++i) at.push_back(all[i].timeUs);
    return at;
  }
  size_t definitions() const { return framesOf(NEW_ACQ_PARMS).size(); }

  // Records the data bus received since its last clear.
  static uint32_t records() {
    uint32_t n = 0;
    for (const DataBusPackage& p : dataBusPackages()) n += p.records;
    return n;
  }

  size_t startsMark_ = 0;
};

TEST_F(AcqExecTest, SetupWhileAcquiringOnlyRedefinesTheRecipe) {
  const AcqRecipe recipe = scanRecipe();
  // The running acquisition holds its own axis lock count.
  ASSERT_EQ(LockMassAxis(0), 0);
  const double before = P("mass")->slot[0].on;
  acquiring() = 1;
  initAcqCtlVars(1);  // not ready: a redefinition does not check
  const size_t defined = definitions();
  markEvents();
  EXPECT_EQ(acqAcquireSetup(&recipe, 1, 1, 1), 0) << postedTexts();
  EXPECT_EQ(definitions(), defined + 1);
  EXPECT_EQ(LastAcquireBufferAdr, nullptr) << "no data area armed";
  EXPECT_EQ(aeMassAxisLockCount(), 1u) << "no lock taken";
  EXPECT_EQ(P("mass")->slot[0].on, before) << "the axis was moved";
  EXPECT_EQ(exchangesSinceMark(), 0u) << "opcodes sent";
  EXPECT_EQ(axisUnknown(), 0);

  // A whole acquisition defined while a continuous one runs: its executions do nothing, and it
  // must not give away the running acquisition's lock.
  AEContinuousFlag = 1;
  markStarts();
  AcqRecipe other = recipe;
  other.signals[0].flybackDelay += 100;  // a change, or the engine interface sends nothing
  EXPECT_EQ(acqAcquire(&other, 1, 1, 3, 1), 0) << postedTexts();
  EXPECT_EQ(definitions(), defined + 2);
  EXPECT_TRUE(startsSinceMark().empty());
  EXPECT_EQ(aeMassAxisLockCount(), 1u);
  EXPECT_EQ(CatchLongJump([] {
              const double lows[] = {50.0}, highs[] = {61.0};
              const uint32_t thresholds[] = {0};
              scanAcq(1, lows, highs, 0.1, 1, 1, thresholds, 1, 0, 1, ACQ_SCAN_CODE, 2, 1, 1);
            }),
            0)
      << postedTexts();
  EXPECT_EQ(aeMassAxisLockCount(), 1u);
  EXPECT_EQ(definitions(), defined + 3);
  AEContinuousFlag = 0;
  EXPECT_EQ(UnlockMassAxis(), 0);
}

TEST_F(AcqExecTest, IterationsRunTheLastRecipeAsCounted) {
  const AcqRecipe recipe = scanRecipe();
  ASSERT_EQ(acqAcquireSetup(&recipe, 0, 0, 1), 0) << postedTexts();
  ASSERT_EQ(aeMassAxisLockCount(), 1u);
  // Rows: n; the executions expected (-1: as many as start within the time); the least time.
  struct Row {
    int32_t n;
    int starts;
    uint64_t atLeastUs;
  } rows[] = {
      {0, 0, 0},
      {1, 1, 0},
      {3, 3, 0},
      {-1, 1, 0},  // one microsecond: still once
      {-2000000, -1, 2000000},
  };
  for (const Row& r : rows) {
    dataBusClearPackages();
    markStarts();
    const uint64_t begin = osMicrosecondsGet();
    EXPECT_EQ(acqAcquireIterations(r.n), 0) << r.n << "\n" << postedTexts();
    const uint64_t took = osMicrosecondsGet() - begin;
    const std::vector<uint64_t> starts = startsSinceMark();
    if (r.starts >= 0) {
      EXPECT_EQ(starts.size(), static_cast<size_t>(r.starts)) << r.n;
    } else {
      ASSERT_GE(starts.size(), 2u) << r.n;
      // The last execution was begun within the time: its start reached the engine less than
      // one execution's period after it.
      EXPECT_LT(starts.back() - begin, r.atLeastUs + (starts[1] - starts[0])) << r.n;
      EXPECT_LT(starts[starts.size() - 2] - begin, r.atLeastUs) << r.n;
    }
    EXPECT_GE(took, r.atLeastUs) << r.n;
    EXPECT_EQ(records(), starts.size()) << r.n << ": one scan record per execution";
    if (r.n == 0) {
      EXPECT_EQ(took, 0u);
    }
  }
  EXPECT_EQ(aeMassAxisLockCount(), 1u) << "iterations leave the lock to the caller";
  EXPECT_EQ(acqAcquireTerm(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AcqExecTest, PrepositionGoesToTheFirstEdgeWithinTheAttainableMasses) {
  const float lowest = axisLowestMassAttainable();
  const float highest = axisHighestMassAttainable();
  ASSERT_LT(lowest, highest);
  // Rows: the first range's pre-start mass; where the axis goes.
  struct Row {
    float preStart, expected;
  } rows[] = {
      {lowest - 5.0f, lowest},
      {-1.0f, lowest},
      {lowest + 10.0f, lowest + 10.0f},
      {highest + 100.0f, highest},
  };
  for (const Row& r : rows) {
    AcqRecipe recipe = scanRecipe();
    recipe.signals[0].ranges[0].preStartMass = r.preStart;
    markEvents();
    ASSERT_EQ(acqAcquireSetup(&recipe, 0, 1, 1), 0) << r.preStart << "\n" << postedTexts();
    EXPECT_FLOAT_EQ(static_cast<float>(P("mass")->slot[0].on), r.expected) << r.preStart;
    EXPECT_GT(exchangesSinceMark(), 0u) << r.preStart << ": the move was not sent";
    EXPECT_EQ(aeMassAxisLockCount(), 1u);
    EXPECT_EQ(acqAcquireTerm(), 0);
    EXPECT_EQ(axisUnknown(), 1);
  }
  // Without preposition, or without a range to go to, nothing moves.
  for (uint16_t ranges : {1, 0}) {
    AcqRecipe recipe = scanRecipe();
    recipe.signals[0].nRanges = ranges;
    recipe.signals[0].ranges[0].preStartMass = lowest + 20.0f;
    const double before = P("mass")->slot[0].on;
    ASSERT_EQ(acqAcquireSetup(&recipe, 0, ranges == 0 ? 1 : 0, 1), 0) << postedTexts();
    EXPECT_EQ(P("mass")->slot[0].on, before) << ranges;
    EXPECT_EQ(acqAcquireTerm(), 0);
  }
}

// One way into or out of the sequence: what it returns or raises, and whether it ran the
// recipe at all.
struct PathRow {
  const char* name;
  void (*prepare)();
  int32_t (*run)();
  int32_t status;    // ANY_FAILURE: some non-zero status
  bool axisTouched;  // the set-up took the axis (so the end must mark it unknown)
};
constexpr int32_t ANY_FAILURE = INT32_MIN;

void noDataArea() {
  ControlHooksReset();
  ControlHooks hooks;
  hooks.currentlyAcquiring = [] { return acquiring(); };
  ControlHooksInstall(hooks);
}
void refuseNextBlock() {
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 5;
  engineInjectNext(refused);
}
void nothing() {}
void notReady() { initAcqCtlVars(1); }

AcqRecipe pathRecipe() {
  AcqRecipe recipe{};
  const double lows[] = {50.0}, highs[] = {60.0};
  const uint32_t thresholds[] = {0};
  scanFillInAcqParms(&recipe, 1, lows, highs, 0.1, 1, 1, thresholds, 1, 0, 1, ACQ_SCAN_CODE);
  return recipe;
}
int32_t acquireTwice() {
  const AcqRecipe recipe = pathRecipe();
  return acqAcquire(&recipe, 0, 1, 2, 1);
}
// Two ranges of different DAC steps: the engine interface refuses the definition.
int32_t acquireMixedSteps() {
  AcqRecipe recipe = pathRecipe();
  recipe.signals[0].nRanges = 2;
  recipe.signals[0].ranges[1] = recipe.signals[0].ranges[0];
  recipe.signals[0].ranges[1].step = static_cast<int16_t>(recipe.signals[0].ranges[0].step + 1);
  return acqAcquire(&recipe, 0, 1, 2, 1);
}
int32_t scanTwice() {
  return CatchLongJump([] {
    const double lows[] = {50.0, 70.0}, highs[] = {60.0, 75.0};
    const uint32_t thresholds[] = {0, 0};
    scanAcq(2, lows, highs, -0.1, 1, 1, thresholds, 1, 0, 1, ACQ_SCAN_CODE, 2, 1, 0);
  });
}
int32_t scanUnattainable() {
  return CatchLongJump([] {
    const double lows[] = {50.0}, highs[] = {60000.0};
    const uint32_t thresholds[] = {0};
    scanAcq(1, lows, highs, 0.1, 1, 1, thresholds, 1, 0, 1, ACQ_SCAN_CODE, 2, 1, 0);
  });
}
int32_t scanNotReady() {
  return CatchLongJump([] {
    const double lows[] = {50.0}, highs[] = {60.0};
    const uint32_t thresholds[] = {0};
    scanAcq(1, lows, highs, 0.1, 1, 1, thresholds, 1, 0, 1, ACQ_SCAN_CODE, 2, 1, 1);
  });
}
int32_t scanNoIterations() {
  return CatchLongJump([] {
    const double lows[] = {50.0}, highs[] = {60.0};
    const uint32_t thresholds[] = {0};
    scanAcq(1, lows, highs, 0.1, 1, 1, thresholds, 1, 0, 1, ACQ_SCAN_CODE, 0, 1, 0);
  });
}
int32_t simOnce() {
  const SimIon ions[] = {{69.0f, 0.01f}, {131.0f, 0.01f}};
  int32_t returned = 99;
  const int32_t caught = CatchLongJump([&] { returned = simAcq(2, ions, 0, 1); });
  return caught != 0 ? caught : returned;
}
int32_t profileOnce() {
  return CatchLongJump([] {
    const double lows[] = {68.0}, highs[] = {71.0};
    profAcq(1, lows, highs, 0.05, 1, 1, 1, 0, 0, 1);
  });
}
int32_t captureOnce() {
  return CatchLongJump([] { capAcq(69.0f, 100, 0.0002f, ACQ_DELAY_GIVEN, 0.01f, 1); });
}
int32_t captureUnattainable() {
  return CatchLongJump([] { capAcq(-20.0f, 100, 0.0002f, ACQ_DELAY_GIVEN, 0.01f, 1); });
}

TEST_F(AcqExecTest, EveryWayOutGivesTheAxisBack) {
  const PathRow rows[] = {
      {"acquire", nothing, acquireTwice, 0, true},
      {"acquire without data area", noDataArea, acquireTwice, -1, false},
      {"acquire of a recipe refused", nothing, acquireMixedSteps, -1, true},
      {"acquire with the move refused", refuseNextBlock, acquireTwice, ANY_FAILURE, true},
      {"scan down over two ranges", nothing, scanTwice, 0, true},
      {"scan without iterations", nothing, scanNoIterations, 0, true},
      {"scan of an unattainable range", nothing, scanUnattainable, -1, false},
      {"scan with the MS not ready", notReady, scanNotReady, -1, false},
      {"scan with the move refused", refuseNextBlock, scanTwice, ANY_FAILURE, true},
      {"sim", nothing, simOnce, 0, true},
      {"profile", nothing, profileOnce, 0, true},
      {"capture", nothing, captureOnce, 0, true},
      {"capture of an unattainable mass", nothing, captureUnattainable, -1, false},
  };
  for (const PathRow& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(aeMassAxisLockCount(), 0u);
    clearLatchedFaults();
    makeReady();
    ASSERT_EQ(axisPosSet(100.0f), 0);
    ASSERT_EQ(axisUnknown(), 0);
    r.prepare();
    const int32_t status = r.run();
    if (r.status == ANY_FAILURE) {
      EXPECT_NE(status, 0) << postedTexts();
    } else {
      EXPECT_EQ(status, r.status) << postedTexts();
    }
    EXPECT_EQ(aeMassAxisLockCount(), 0u);
    EXPECT_EQ(axisUnknown(), r.axisTouched ? 1 : 0);
    EXPECT_FALSE(AECurrentlyAcquiring());
    if (r.prepare == notReady) {
      EXPECT_TRUE(entryPosted(postedCopy(), 1201, "Mass spec not ready for acquisition"))
          << postedTexts();
      makeReady();
    }
    if (r.prepare == noDataArea) {
      ControlHooksReset();
      dataBusStop();
      dataBusStart(256 * 1024);
      ControlHooks hooks;
      hooks.currentlyAcquiring = [] { return acquiring(); };
      ControlHooksInstall(hooks);
    }
    posted().clear();
  }
}

TEST_F(AcqExecTest, CompleteAcquisitionsDeliverTheirRecords) {
  // Rows: the acquisition, its records: one per execution of the one signal.
  struct Row {
    const char* name;
    int32_t (*run)();
    uint32_t records;
  } rows[] = {
      {"scan, two ranges twice", scanTwice, 2},
      {"sim once", simOnce, 1},
      {"profile once", profileOnce, 1},
      {"capture once", captureOnce, 1},
  };
  for (const Row& r : rows) {
    dataBusClearPackages();
    EXPECT_EQ(r.run(), 0) << r.name << "\n" << postedTexts();
    EXPECT_EQ(records(), r.records) << r.name;
    EXPECT_NE(LastAcquireBufferAdr, nullptr) << r.name;
  }
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AcqExecTest, SetupWithoutDataAreaTouchesNothing) {
  noDataArea();
  const AcqRecipe recipe = scanRecipe();
  const size_t defined = definitions();
  markEvents();
  EXPECT_EQ(acqAcquireSetup(&recipe, 1, 1, 1), -1);
  EXPECT_EQ(LastAcquireBufferAdr, nullptr);
  EXPECT_EQ(definitions(), defined);
  EXPECT_EQ(exchangesSinceMark(), 0u);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
}

TEST_F(AcqExecTest, SimWithoutIonsOnlySleepsAndARampingSimWaitsBeforeRunning) {
  const size_t defined = definitions();
  uint64_t before = osMicrosecondsGet();
  EXPECT_EQ(simAcq(0, nullptr, 0, 5), 0);
  EXPECT_GE(osMicrosecondsGet() - before + 1000000 / osClkRateGet(), 100000u);
  EXPECT_EQ(definitions(), defined);

  // Timed from the definition, the set-up's last step before the wait for the axis (the
  // readiness check before it may wait for the plant). A new mass each time, or the engine
  // interface sends no unchanged recipe.
  for (uint8_t ramping : {0, 1}) {
    const SimIon ions[] = {{ramping ? 70.0f : 69.0f, 0.001f}};
    notLensRamping = ramping ? 0 : 1;
    markStarts();
    const size_t definedBefore = definitions();
    int32_t status = 99;
    ASSERT_EQ(CatchLongJump([&] { status = simAcq(1, ions, 0, 1); }), 0) << postedTexts();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(definitions(), definedBefore + 1);
    const uint64_t definedAt = framesOf(NEW_ACQ_PARMS).back().timeUs;
    const std::vector<uint64_t> starts = startsSinceMark();
    ASSERT_EQ(starts.size(), 1u);
    const uint64_t tick = 1000000 / osClkRateGet();  // sleeps end on the kernel's ticks
    if (ramping) {
      EXPECT_GE(starts[0] - definedAt + tick, 2000000u);
    } else {
      EXPECT_LT(starts[0] - definedAt, 2000000u);
    }
  }
  notLensRamping = 1;
}

TEST_F(AcqExecTest, CaptureOnTheHeronLeavesTheIdleAxisTimeoutRunning) {
  // The Heron-like rig: the axis counts as used once the capture ends. The latched faults are
  // cleared before the set-up defines the capture.
  const size_t clears = framesOf(CLEAR_MS_STATUS).size();
  ASSERT_EQ(captureOnce(), 0) << postedTexts();
  const std::vector<EngineFrame> cleared = framesOf(CLEAR_MS_STATUS);
  ASSERT_GT(cleared.size(), clears);
  EXPECT_LT(cleared[clears].timeUs, framesOf(NEW_ACQ_PARMS).back().timeUs);
  delayUsec(1000000);
  EXPECT_GT(SecSinceMassAxisUsed(), 0.5);
}

class AcqExecQuillTest : public AcqExecTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
  void SetUp() override {
    AcqExecTest::SetUp();
    if (HasFatalFailure()) return;
    // The board carries no Quill LON nodes, so the Quill rows' fault readings cannot succeed.
    msConfig.nFaults = 0;
    msConfig.faults = nullptr;
  }
};

TEST_F(AcqExecQuillTest, CaptureOnTheQuillPutsOffTheNextIdleAxisTimeout) {
  ASSERT_EQ(captureOnce(), 0) << postedTexts();
  delayUsec(1000000);
  EXPECT_EQ(SecSinceMassAxisUsed(), 0.0) << "the idle axis would time out after a capture";
}

}  // namespace

namespace {

TEST_F(AcqExecTest, AFailedReleaseAfterGoodIterationsIsReturned) {
  // Another task holds the axis-use stamp's resource past the release's wait limit.
  static bool holding = false;
  holding = false;
  const OsTaskId other = osTaskSpawn(
      "tHold", 50, 0, 0x4000,
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
         intptr_t, intptr_t) {
        if (LockResource(aeLastMassUseResource, 1, 0) != 0) return;
        holding = true;
        YieldCPU(600000000);
        UnlockResource(aeLastMassUseResource);
        holding = false;
      },
      0);
  ASSERT_NE(other, 0);
  YieldCPU(100000);
  ASSERT_TRUE(holding);
  const AcqRecipe recipe = scanRecipe();
  markStarts();
  EXPECT_EQ(acqAcquire(&recipe, 0, 0, 1, 1), -1);
  EXPECT_EQ(startsSinceMark().size(), 1u) << "the iteration ran";
  EXPECT_TRUE(isPosted("Error locking Last Mass Axis Use resource.")) << postedTexts();
  EXPECT_EQ(axisUnknown(), 1) << "marked before the release was tried";
  YieldCPU(700000000);
  ASSERT_FALSE(holding);
  EXPECT_EQ(aeMassAxisLockCount(), 1u) << "the failed release kept the count";
  EXPECT_EQ(acqAcquireTerm(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
}

}  // namespace
