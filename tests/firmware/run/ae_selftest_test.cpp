// The engine self-test harness in one process on the virtual clock: the engine model behind the
// host port, the real data buffer at its full size and the real data bus. The scan operation
// tests must pass on both families' mass ranges and both record revisions; the harness's edges
// (the point limit, the refusals, both messages of a failing run, a checker failure's traces,
// what the entry points put back) and the guard that keeps the test area from the host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/firmware/run/selftest_rig.h"

namespace {

// ---- the point limit ----------------------------------------------------------------------------

TEST_F(SelfTestRig, MaxPtsFollowsTheConfiguredRange) {
  struct Row {
    double maxMass;
    double step;
    uint32_t maxPts;
  };
  // The top masses of both families (819.15 / 0.05 truncates to 16382 in double precision) and
  // the figures the point limit was first given for.
  const Row rows[] = {{819.15, 0.05, 16391}, {3276.0, 0.05, 65529}, {838.4, 0.05, 16777},
                      {3328.0, 0.05, 66569}, {100.0, 0.1, 1009}};
  for (const Row& r : rows) {
    msConfig.maxMass = r.maxMass;
    msConfig.massStep = r.step;
    aeSetTestAreas(AETestAreas{});
    EXPECT_EQ(aeSelfTestMaxPts(), r.maxPts) << r.maxMass;
  }
}

TEST_F(SelfTestRig, SetupBuffersReservesWithoutCommitting) {
  start(819.15, 1);
  ASSERT_EQ(setupBuffers(), 0) << postedTexts();
  EXPECT_EQ(aeSelfTestMaxPts(), 16391u);
  // The area starts where the data buffer writes next and the DMA is armed there.
  EXPECT_EQ(aeSelfTestReceiveArea(), dataBufInfo->writePos);
  EXPECT_GE(aeSelfTestAreaWords(), 2u * (16391 + 20));
  EXPECT_EQ(wordsInBufQuery(), 0u);
  EXPECT_EQ(recsInBufQuery(), 0u);
}

TEST_F(SelfTestRig, SetupBuffersFailsWhenTheAreaDoesNotFit) {
  start(819.15, 1);
  // A top mass whose receive and target areas are larger than the whole buffer.
  msConfig.maxMass = 60000.0;
  EXPECT_EQ(setupBuffers(), -1);
  EXPECT_TRUE(postedWith("bytes of data buffer space for tests.")) << postedTexts();
}

// ---- the scan operation tests on both families and both revisions ----------------------------

class ScanFamilies : public SelfTestRig, public testing::WithParamInterface<Family> {};

TEST_P(ScanFamilies, ScanOperationTestsPass) {
  start(GetParam().maxMass, GetParam().revision);
  ASSERT_EQ(setupBuffers(), 0) << postedTexts();
  ASSERT_EQ(AENoteNewControlLevel(1), 0);
  ASSERT_EQ(AESetupFakeDataArray(TESTFakeAbundanceArrayFill), 0);
  TESTFakeAbundanceArrayFill(aeSelfTestFakeCopy(), 20, aeSelfTestMaxPts());
  EXPECT_EQ(testAEDPScanning(), 0) << postedTexts();
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  for (const char* name : {"ScnDwn", "ScnUp", "ScnDwn3Rd", "ScnDwn3Rp", "ScanHigh", "ScnDwnStep1",
                           "ScnUpStep1", "ScnDwnStep3", "ScnUpStep3", "ScnLong"})
    EXPECT_EQ(traced(std::string("   Testing ") + name + " . . ."), 1) << name;
  EXPECT_EQ(traced("Performing IC operations tests . . ."), 1);
  // Nothing of the test reached the host.
  EXPECT_EQ(recsInBufQuery(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, ScanFamilies, testing::ValuesIn(kFamilies), familyName);

// ---- performAERecipe's edges ---------------------------------------------------------------

class Harness : public SelfTestRig {
 protected:
  void SetUp() override {
    SelfTestRig::SetUp();
    if (HasFatalFailure()) return;
    start(819.15, 1);
    ASSERT_EQ(setupBuffers(), 0) << postedTexts();
    ASSERT_EQ(AENoteNewControlLevel(1), 0);
    ASSERT_EQ(AESetupFakeDataArray(TESTFakeAbundanceArrayFill), 0);
    TESTFakeAbundanceArrayFill(aeSelfTestFakeCopy(), 20, aeSelfTestMaxPts());
    defAcqParams(&recipe_);
    AcqRange& r = recipe_.signals[0].ranges[0];
    r.preStartMass = 10.2f;
    r.filterStartMass = 10.0f;
    r.startMass = 10.0f;
    r.endMass = 9.7f;
    r.filterEndMass = 9.7f;
    r.postEndMass = 9.5f;
    r.nextStartMass = 6.0f;
    ASSERT_EQ(fillInMaxNoPeaks(&recipe_), 0);
    SetTotalExpectedDataWords(&recipe_, 0);
    ASSERT_EQ(FillInAcquireTarget(&recipe_, 0, &target_, &targetWords_), 0);
    ASSERT_GT(targetWords_, 5u);
    posted().clear();
    markTrace();
  }
  AcqRecipe recipe_{};
  uint16_t* target_ = nullptr;
  uint32_t targetWords_ = 0;
};

TEST_F(Harness, MatchingRecordsPass) {
  EXPECT_EQ(performAERecipe(&recipe_, target_, targetWords_, "Edge"), 0) << postedTexts();
  EXPECT_TRUE(posted().empty()) << postedTexts();
}

TEST_F(Harness, TargetOfTwiceMaxPtsIsRefusedBeforeRunning) {
  const uint32_t limit = 2 * aeSelfTestMaxPts();
  const size_t framesBefore = engineFrames().size();
  struct Row {
    uint32_t words;
    int32_t result;
  };
  for (const Row& r : {Row{limit, -1}, Row{limit + 1, -1}}) {
    posted().clear();
    EXPECT_EQ(performAERecipe(&recipe_, target_, r.words, "Big"), r.result);
    EXPECT_TRUE(postedWith("performAERecipe/Big: recipe will produce > " + std::to_string(limit) +
                           " words."))
        << postedTexts();
    EXPECT_FALSE(postedWith("Error performing")) << postedTexts();
  }
  EXPECT_EQ(engineFrames().size(), framesBefore);
  // One word less runs (and fails its comparison: the target is not that long).
  posted().clear();
  EXPECT_NE(performAERecipe(&recipe_, target_, limit - 1, "Big"), 0);
  EXPECT_FALSE(postedWith("recipe will produce")) << postedTexts();
}

TEST_F(Harness, CheckerFailureTracesBothRecordsAndGivesMinusOne) {
  // One abundance of the target far off.
  auto* bytes = reinterpret_cast<uint8_t*>(target_);
  bytes[2 * 6] ^= 0x40;
  EXPECT_EQ(performAERecipe(&recipe_, target_, targetWords_, "Broken"), -1);
  EXPECT_TRUE(postedWith("Broken: Error verifying")) << postedTexts();
  EXPECT_TRUE(postedWith("Error performing acquisition engine test recipe = -1.")) << postedTexts();
  EXPECT_FALSE(postedWith("Error executing acquisition engine test recipe")) << postedTexts();
  EXPECT_EQ(traced("performAERecipe: vvvvvvvvvv Data record expected vvvvvvvvvv"), 1);
  EXPECT_EQ(traced("performAERecipe: vvvvvvvvvv Data record received vvvvvvvvvv"), 1);
  EXPECT_EQ(traced("traceBuffer: b="), 2);
}

TEST_F(Harness, FailingRunPostsBothMessagesWithTheSameStatus) {
  EngineNextAnswer refuse;
  refuse.statusSet = true;
  refuse.status = 7;
  engineInjectNext(refuse);
  const int32_t status = performAERecipe(&recipe_, target_, targetWords_, "NoData");
  ASSERT_NE(status, 0);
  const std::string s = std::to_string(status);
  EXPECT_TRUE(postedWith("Error executing acquisition engine test recipe = " + s + "."))
      << postedTexts();
  EXPECT_TRUE(postedWith("Error performing acquisition engine test recipe = " + s + "."))
      << postedTexts();
}

TEST_F(Harness, ExtractReadsHeaderlessAndScanRecords) {
  // The target record of the recipe: (words - 5) / 2 pairs from word 5.
  std::vector<float> masses(64), abunds(64);
  uint32_t count = 0;
  ASSERT_EQ(extractMassAbunVals(target_, targetWords_, masses.data(), abunds.data(), &count), 0);
  EXPECT_EQ(count, (targetWords_ - 5) / 2);
  EXPECT_NEAR(masses[0], 10.0f, 0.051f);
  EXPECT_GT(abunds[0], 0.0f);
  // No more than the caller's room.
  ASSERT_EQ(extractMassAbunVals(target_, targetWords_, nullptr, abunds.data(), &count, 2), 0);
  EXPECT_EQ(count, 2u);
  // Short records hold nothing; other types and formats other than 1 and 2 are refused.
  EXPECT_EQ(extractMassAbunVals(target_, 4, nullptr, abunds.data(), &count), 0);
  EXPECT_EQ(count, 0u);
  std::vector<uint16_t> profile(target_, target_ + targetWords_);
  reinterpret_cast<uint8_t*>(profile.data())[9] = 2;
  EXPECT_EQ(extractMassAbunVals(profile.data(), targetWords_, nullptr, abunds.data(), &count), -1);
  EXPECT_TRUE(postedWith("Attempt to check multi-signal data unsupported type: 2"));
  msConfig.dataFormat = 3;
  EXPECT_EQ(extractMassAbunVals(target_, targetWords_, nullptr, abunds.data(), &count), -1);
  msConfig.dataFormat = 1;
  EXPECT_TRUE(postedWith("Attempt to check multi-signal data unsupported data format: 3"));
}

// ---- the entry points ----------------------------------------------------------------------

TEST_F(SelfTestRig, EntryPointsAreInstalledAtStartUp) {
  const VexoEngineTests& tests = VexoEngineTestsInstalled();
  EXPECT_NE(tests.testAcquisitionEngine, nullptr);
  EXPECT_NE(tests.checkAcquisitionEngine, nullptr);
  EXPECT_NE(tests.AE_DIOTest, nullptr);
}

// (The full test passing and putting everything back: FullSuite in ae_selftest_dp_test.cpp.)

// The shell's self-test runs the full test in the task TEST, pass after pass.
TEST_F(SelfTestRig, ShellSelfTestRunsPassesInTaskTest) {
  start(819.15, 1);
  EXPECT_EQ(vexo_selftest(2), 0);
  EXPECT_TRUE(posted().empty()) << postedTexts();
  EXPECT_EQ(traced("Acquisition Engine Hardware Tests"), 2);
  EXPECT_EQ(traced("   Testing AE memory . . ."), 2);
  EXPECT_EQ(traced("   Testing ScnLong . . ."), 2);
}

TEST_F(SelfTestRig, ForcedFailurePutsLevelAndGeneratorsBack) {
  start(819.15, 1);
  ASSERT_EQ(AESetupFakeData(AE_FAKE_PFTBA, AE_RT_WEIGHT_CHROM1), 0);
  const uint16_t level = msControlLevel;
  const AEFakeAbunGenerator generator = AECurrentFakeAbunGenerator();
  const AERTWeightGenerator weighting = AECurrentRTWeightGenerator();
  ASSERT_NE(generator, nullptr);
  // The first scan's records never counted as received: its comparison fails.
  EngineHooks hooks;
  hooks.msDataBusLastBytesReceived = [] { return uint32_t{0}; };
  EngineHooksInstall(hooks);
  const int32_t status = testAcquisitionEngine();
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(postedWith("ScnDwn: Error verifying")) << postedTexts();
  EXPECT_EQ(traced("   Testing ScnDwn . . ."), 1);
  EXPECT_EQ(traced("   Testing ScnUp . . ."), 0);
  EXPECT_EQ(msControlLevel, level);
  EXPECT_EQ(AECurrentFakeAbunGenerator(), generator);
  EXPECT_EQ(AECurrentRTWeightGenerator(), weighting);
  // The same selection again sends nothing: the engine still holds the restored table.
  const uint32_t sends = engineSends(NEW_FAKE_ABUN_PARMS);
  EXPECT_EQ(AESetupFakeData(AE_FAKE_PFTBA, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(engineSends(NEW_FAKE_ABUN_PARMS), sends);
  // And the engine's table is PFTBA's again.
  std::vector<float> pftba(AE_FAKE_ABUN_ENTRIES, 0.0f);
  PFTBAFakeAbundanceArrayFill(pftba.data(), 20, AE_FAKE_ABUN_ENTRIES);
  for (uint32_t i : {1380u, 1381u, 4380u}) EXPECT_EQ(engineFakeEntry(i), pftba[i]) << i;
}

TEST_F(SelfTestRig, EntryPointsRefuseWhileAcquiringOrRunning) {
  start(819.15, 1);
  const uint32_t writePos = static_cast<uint32_t>(dataBufInfo->writePos - dataBufInfo->bufStart);
  struct Row {
    const char* name;
    int32_t (*entry)();
  };
  for (const Row& r : {Row{"full", testAcquisitionEngine}, Row{"check", checkAcquisitionEngine}}) {
    posted().clear();
    acquiringNow = 1;
    EXPECT_EQ(r.entry(), -1) << r.name;
    acquiringNow = 0;
    EXPECT_TRUE(postedWith("Acquisition engine tests not run while acquiring.")) << r.name;
    EXPECT_EQ(posted().size(), 1u) << postedTexts();
  }
  // Nothing was touched: no reservation, no send.
  EXPECT_EQ(static_cast<uint32_t>(dataBufInfo->writePos - dataBufInfo->bufStart), writePos);

  // A second entry while one runs: the full test started from inside the short check's first
  // run (both hold the one self-test slot; the check is the cheaper one to run around it).
  static int inner = 0;
  static uint32_t (*realLast)() = nullptr;
  inner = 0;
  realLast = MSDataBusLastBytesReceived;
  EngineHooks hooks;
  hooks.msDataBusLastBytesReceived = [] {
    if (inner == 0) inner = testAcquisitionEngine() == -1 ? 1 : 2;
    return realLast();
  };
  EngineHooksInstall(hooks);
  posted().clear();
  EXPECT_EQ(checkAcquisitionEngine(), 0) << postedTexts();
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(postedCount("Acquisition engine tests already running."), 1) << postedTexts();
}

TEST_F(SelfTestRig, UnreadRecordsStayAndNoDataAvailableEdge) {
  start(819.15, 1);
  // Two records committed before the test, not read.
  AcqRecipe recipe;
  defAcqParams(&recipe);
  ASSERT_EQ(fillInMaxNoPeaks(&recipe), 0);
  ASSERT_EQ(AESetupFakeDataArray(TESTFakeAbundanceArrayFill), 0);
  ASSERT_EQ(AENoteNewControlLevel(1), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(SetTotalExpectedDataWords(&recipe, 1), nullptr);
    ASSERT_EQ(AEExecuteRecipe(&recipe, 1), 0) << postedTexts();
  }
  ASSERT_EQ(AERestorePreviousFakeDataArray(), 0);
  ASSERT_EQ(recsInBufQuery(), 2u);
  std::vector<std::vector<uint8_t>> before;
  ASSERT_EQ(copyRecsFrom(dataBufInfo->readPos, 2, &before), 2u);
  dataAvailableEdges = 0;
  const uint32_t words = wordsInBufQuery();
  EXPECT_EQ(testAcquisitionEngine(), 0) << postedTexts();
  EXPECT_EQ(recsInBufQuery(), 2u);
  EXPECT_EQ(wordsInBufQuery(), words);
  std::vector<std::vector<uint8_t>> after;
  ASSERT_EQ(copyRecsFrom(dataBufInfo->readPos, 2, &after), 2u);
  EXPECT_EQ(after, before);
  EXPECT_EQ(dataAvailableEdges.load(), 0);
}

}  // namespace

// ---- the short check and the 3D scan-and-compare core ------------------------------------

namespace {

class Check : public SelfTestRig, public testing::WithParamInterface<Family> {};

TEST_P(Check, PassesAndPutsTheFiltersBack) {
  start(GetParam().maxMass, GetParam().revision);
  const uint16_t level = msControlLevel;
  EXPECT_EQ(checkAcquisitionEngine(), 0) << postedTexts();
  EXPECT_TRUE(posted().empty()) << postedTexts();
  EXPECT_EQ(msControlLevel, level);
  expectTimeFilterAndOffsetBack();
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(dataAvailableEdges.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, Check, testing::ValuesIn(kFamilies), familyName);

// A mutation of the model's time filter the short check catches stops it with its status and
// message (the later ones need the full 3D family's deeper filter).
struct MutationRow {
  const char* name;
  EngineMutation mutation;
  int32_t status;
  const char* message;
};

class CheckMutations : public SelfTestRig, public testing::WithParamInterface<MutationRow> {};

TEST_P(CheckMutations, StopTheCheck) {
  start(819.15, 1);
  engineMutate(GetParam().mutation, true);
  const int32_t status = checkAcquisitionEngine();
  engineMutate(GetParam().mutation, false);
  EXPECT_EQ(status, GetParam().status) << postedTexts();
  EXPECT_TRUE(postedWith(GetParam().message)) << postedTexts();
  // A failing pass traces its expectations and what came, scan by scan from scan 2.
  EXPECT_EQ(traced("T[ 2/0](6) ="), 1);
  EXPECT_EQ(traced("B[ 2/0]("), 1);
  uint16_t n = 32;  // room in, count out
  float coefs[32] = {};
  AEGetTimeFilterCoefs(0, &n, coefs);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(AECurrentAbunCorrOffset(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, CheckMutations,
    testing::Values(MutationRow{"NoQuietStart", EngineMutation::NoQuietStart, 11,
                                "Error verifying 3DF: scan=0/sig=0 got "}),
    [](const testing::TestParamInfo<MutationRow>& info) { return std::string(info.param.name); });

TEST_F(SelfTestRig, SystemSelfTestAnswersTheCheck) {
  start(819.15, 1);
  ASSERT_EQ(InitProcessInfo(0, 0), 0);
  EXPECT_EQ(SystemSelfTest(), 0) << postedTexts();
  engineMutate(EngineMutation::NoQuietStart, true);
  EXPECT_EQ(SystemSelfTest(), 11);
  engineMutate(EngineMutation::NoQuietStart, false);
  // Refused while acquiring: the check's -1.
  acquiringNow = 1;
  EXPECT_EQ(SystemSelfTest(), -1);
  acquiringNow = 0;
  TermProcessInfo(0);
}

// The core's own edges with a recipe of two blocks: the second one inactive keeps its position.
TEST_F(SelfTestRig, CoreSkipsAnInactiveBlockAndRunsASecondRecipe) {
  start(819.15, 1);
  ASSERT_EQ(setupBuffers(), 0);
  ASSERT_EQ(AENoteNewControlLevel(0), 0);
  ASSERT_EQ(AESetupFakeDataArray(TESTFakeAbundanceArrayFill), 0);
  TESTFakeAbundanceArrayFill(aeSelfTestFakeCopy(), 20, 400);
  AcqRecipe first;
  defAcqParams(&first);
  AcqRange& r = first.signals[0].ranges[0];
  r.step = -2;
  r.preStartMass = 18.0f;
  r.filterStartMass = r.startMass = 16.0f;
  r.endMass = r.filterEndMass = 15.5f;
  r.postEndMass = 15.0f;
  r.nextStartMass = 14.5f;
  r.dataFlagB = 1;
  AcqRecipe second = first;
  second.nSignals = 2;
  second.signals[1] = second.signals[0];
  second.signals[0].signal = static_cast<uint16_t>(-1);
  second.signals[1].signal = 1;
  const float coefs[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(testAEDP3DFilterSubLL(4, coefs, &first, &second), 0) << postedTexts();
  for (uint16_t block : {0, 1}) {
    uint16_t n = 32;
    float c[32] = {};
    AEGetTimeFilterCoefs(block, &n, c);
    EXPECT_EQ(n, 1) << block;
    EXPECT_EQ(c[0], 1.0f) << block;
  }
  // More coefficients than the offset table has scans for are refused.
  const float many[11] = {};
  EXPECT_EQ(testAEDP3DFilterSubLL(11, many, &first, nullptr), -1);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
}

}  // namespace

// ---- the alternative time-filter mode ------------------------------------------------------

namespace {

// An instrument with the alternative time-filter mode switched on: the tests run with it off
// and put it back, after a pass and after a failure alike.
class WithLtfro : public SelfTestRig {
 protected:
  void SetUp() override {
    SelfTestRig::SetUp();
    if (HasFatalFailure()) return;
    ltfro_ = Parm{};
    ltfro_.mnemonic = "ltfro";
    ltfro_.type = PARM_SOFT;
    ltfro_.min.value = 0.0;
    ltfro_.max.value = 10.0;
    ltfro_.resolution.value = 1.0;
    ltfro_.format = "%.0f";
    for (ParmSlot& s : ltfro_.slot) s.on = s.act = 3.0;
    msConfig.nParms = 1;
    msConfig.parms = &ltfro_;  // the engine reads the row directly
  }
  void TearDown() override {
    msConfig.nParms = 0;
    msConfig.parms = nullptr;
    SelfTestRig::TearDown();
  }
  Parm ltfro_{};
};

TEST_F(WithLtfro, OffDuringTheTestsAndBackAfterwards) {
  start(819.15, 1);
  // Seen off while the check runs: the engine's history mode is 1 for the check's recipe.
  static double seen = -1.0;
  static Parm* parm = nullptr;
  parm = &ltfro_;
  seen = -1.0;
  EngineHooks spy;
  spy.msDataBusLastBytesReceived = [] {
    if (seen < 0.0) seen = parmOnValue(parm);
    return MSDataBusLastBytesReceived();
  };
  EngineHooksInstall(spy);
  EXPECT_EQ(checkAcquisitionEngine(), 0) << postedTexts();
  EXPECT_EQ(seen, 0.0);
  EXPECT_EQ(parmOnValue(&ltfro_), 3.0);
  // A forced failure of the full test puts it back too.
  EngineHooks none;
  none.msDataBusLastBytesReceived = [] { return uint32_t{0}; };
  EngineHooksInstall(none);
  EXPECT_EQ(testAcquisitionEngine(), -1);
  EXPECT_EQ(parmOnValue(&ltfro_), 3.0);
}

}  // namespace
