// The 2D (mass-axis) and 3D (time) filtering families of the engine self-test on the engine
// model (the full suite with them: ae_selftest_dp_test.cpp): the time-filter coefficients follow the engine's depth up to nine; the configured
// mass filter is back after the family whether it passed or failed; the mutations of the
// model's filters stop the suite at the sub-test that proves that filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/firmware/run/selftest_rig.h"

namespace {

// The engine's time-filter depth through its memory report (the sixth word is depth + 1).
void setEngineDepth(uint32_t depth) {
  const uint32_t words[6] = {0x20000, 0x10000, 0x100000, 0x100000, 0x100000, depth + 1};
  engineReportWords(words);
  ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
  ASSERT_EQ(AE3DFilterDepth(), depth);
}

class FilterRig : public SelfTestRig {
 protected:
  // What the suite sets up before its families run, for running one family alone.
  void prepare() {
    prepareFamilies();
  }
};

// ---- the time-filter coefficients ----------------------------------------------------------

TEST_F(FilterRig, CoefficientsAreTriangularFromTheEngineDepthUpToNine) {
  start(819.15, 1);
  struct Row {
    uint32_t depth;
    std::vector<float> weights;  // before normalising
  };
  const Row rows[] = {
      {1, {}},                                   // no coefficient left
      {2, {1}},
      {3, {1, 2}},                               // even: the last weight 2
      {5, {1, 2, 3, 2}},
      {6, {1, 2, 3, 2, 1}},
      {8, {1, 2, 3, 4, 3, 2, 1}},                // the model's depth
      {9, {1, 2, 3, 4, 5, 4, 3, 2}},
      {10, {1, 2, 3, 4, 5, 4, 3, 2, 1}},
      {16, {1, 2, 3, 4, 5, 4, 3, 2, 1}},         // a deeper engine still gets nine
  };
  for (const Row& r : rows) {
    setEngineDepth(r.depth);
    float coefs[AE_TEST_MAX_COEFS + 1];
    std::fill(std::begin(coefs), std::end(coefs), -1.0f);
    const uint16_t n = aeTest3DCoefs(coefs);
    ASSERT_EQ(n, r.weights.size()) << "depth " << r.depth;
    float sum = 0.0f;
    for (float w : r.weights) sum += w;
    for (uint16_t i = 0; i < n; ++i) EXPECT_EQ(coefs[i], r.weights[i] / sum) << r.depth << "/" << i;
    // Nothing written past the count.
    for (uint16_t i = n; i <= AE_TEST_MAX_COEFS; ++i) EXPECT_EQ(coefs[i], -1.0f) << r.depth;
  }
}

// A shallower and a deeper engine than the model's: the family runs with what the depth allows
// (nine at most, as many scans as the offsets cover) and passes.
TEST_F(FilterRig, FamilyFollowsTheEngineDepth) {
  start(819.15, 1);
  struct Row {
    uint32_t depth;
    const char* announced;
  };
  for (const Row& r : {Row{3, "   Testing 3DFilteringDwnDSim (2 coefs) . . ."},
                       Row{14, "   Testing 3DFilteringDwnDSim (9 coefs) . . ."}}) {
    setEngineDepth(r.depth);
    prepare();
    followAnnouncements();
    EXPECT_EQ(testAEDP3DFiltering(), 0) << r.depth << ": " << postedTexts();
    collectAnnouncements();
    EXPECT_EQ(announced(r.announced), 1) << r.depth;
    expectTimeFilterAndOffsetBack();
    EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  }
}

// An engine without time-filter history leaves no coefficient: the family fails at its first
// variant with the core's refusal, and runs nothing.
TEST_F(FilterRig, FamilyRefusesAnEngineWithoutDepth) {
  start(819.15, 1);
  setEngineDepth(1);
  prepare();
  const size_t frames = engineFrames().size();
  EXPECT_EQ(testAEDP3DFiltering(), -1);
  EXPECT_TRUE(postedWith("3D filtering test with 0 coefs")) << postedTexts();
  EXPECT_EQ(traced("   Testing 3DFilteringUp"), 0);
  EXPECT_EQ(engineFrames().size(), frames);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
}

// The point limit follows the configured range even after a test area was set up for another:
// a limit kept from the first set-up would let a later test's refusal depend on the order.
TEST_F(FilterRig, MaxPtsFollowsTheRangeAfterASetUp) {
  start(819.15, 1);
  ASSERT_EQ(setupBuffers(), 0) << postedTexts();
  EXPECT_EQ(aeSelfTestMaxPts(), 16391u);
  msConfig.maxMass = 3276.0;
  EXPECT_EQ(aeSelfTestMaxPts(), 65529u);
  msConfig.maxMass = 100.0;
  EXPECT_EQ(aeSelfTestMaxPts(), 2009u);
}

// ---- the 2D family's edges -------------------------------------------------------------------

// The last row reports down to mass 0 with no margin below it; the test filter is gone after the
// family and the configured one (here explicit and not the start-up one) is back.
TEST_F(FilterRig, TwoDFamilyReachesMassZeroAndPutsTheFilterBack) {
  start(819.15, 1);
  const float own[3] = {0.25f, 0.5f, 0.25f};
  ASSERT_EQ(AEUpdateMassFilter(0, FILTER_COEF, 3, own), 0);
  const MassFilterState configured = massFilterOf(0);
  prepare();
  EXPECT_EQ(testAEDP2DFiltering(), 0) << postedTexts();
  EXPECT_EQ(massFilterOf(0), configured);
  // The receive area still holds 2DF19PtMass0's record: 0.8 down to 0.0 AMU.
  std::vector<float> masses(64), abunds(64);
  uint32_t count = 0;
  const uint16_t* record = aeSelfTestReceiveArea();
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  const uint32_t words = static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];  // revision 1
  ASSERT_EQ(extractMassAbunVals(record, words, masses.data(), abunds.data(), &count, 64), 0);
  ASSERT_EQ(count, 9u);
  EXPECT_FLOAT_EQ(masses[0], 0.8f);
  EXPECT_FLOAT_EQ(masses[count - 1], 0.0f);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
}

// The model applying the mass filter in reverse order is caught only by the asymmetric test
// filter; the family fails there and still puts the configured filter back.
TEST_F(FilterRig, ReversedMassFilterFailsAtTheTestFilterAndRestores) {
  start(3276.0, 2);
  const MassFilterState configured = massFilterOf(0);
  prepare();
  followAnnouncements();
  engineMutate(EngineMutation::ReversedMassFilter, true);
  const int32_t status = testAEDP2DFiltering();
  engineMutate(EngineMutation::ReversedMassFilter, false);
  collectAnnouncements();
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(postedWith("2DF19PtLowEdge: Error verifying")) << postedTexts();
  EXPECT_EQ(lastSubTest(), "   Testing 2DF19PtLowEdge . . .");
  EXPECT_EQ(massFilterOf(0), configured);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
}

// ---- where the model's filter mutations stop the full suite -----------------------------------

struct StopRow {
  const char* name;
  EngineMutation mutation;
  double maxMass;
  uint16_t revision;
  const char* subTest;  // the last sub-test announced
  int32_t status;
  const char* posted;
};

class SuiteStops : public FilterRig, public testing::WithParamInterface<StopRow> {};

TEST_P(SuiteStops, AtTheSubTestThatProvesTheFilter) {
  const StopRow& row = GetParam();
  start(row.maxMass, row.revision);
  const MassFilterState configured = massFilterOf(0);
  followAnnouncements();
  engineMutate(row.mutation, true);
  const int32_t status = testAcquisitionEngine();
  engineMutate(row.mutation, false);
  collectAnnouncements();
  EXPECT_EQ(status, row.status) << postedTexts();
  EXPECT_TRUE(postedWith(row.posted)) << postedTexts();
  EXPECT_EQ(lastSubTest(), row.subTest);
  EXPECT_EQ(massFilterOf(0), configured);
  expectTimeFilterAndOffsetBack();
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, SuiteStops,
    testing::Values(
        StopRow{"ReversedMassFilterQuillR1", EngineMutation::ReversedMassFilter, 819.15, 1,
                "   Testing 2DF19PtLowEdge . . .", -1, "2DF19PtLowEdge: Error verifying"},
        StopRow{"TimeFilterLateHeronR1", EngineMutation::TimeFilterLate, 3276.0, 1,
                "   Testing 3DFilteringDwn (7 coefs) . . .", 12,
                "Error verifying 3D filtering: scan="},
        StopRow{"TimeFilterLateQuillR2", EngineMutation::TimeFilterLate, 819.15, 2,
                "   Testing 3DFilteringDwn (7 coefs) . . .", 12,
                "Error verifying 3D filtering: scan="},
        StopRow{"NoQuietStartQuillR1", EngineMutation::NoQuietStart, 819.15, 1,
                "   Testing 3DFilteringDwn (7 coefs) . . .", 11,
                "Error verifying 3DF: scan=0/sig=0 got "},
        StopRow{"NoQuietStartHeronR2", EngineMutation::NoQuietStart, 3276.0, 2,
                "   Testing 3DFilteringDwn (7 coefs) . . .", 11,
                "Error verifying 3DF: scan=0/sig=0 got "}),
    [](const testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

// The family's status is left as the task's last status too.
TEST_F(FilterRig, FamilyLeavesItsStatusAsTheTasksLastStatus) {
  start(819.15, 1);
  ASSERT_EQ(InitProcessInfo(0, 0), 0);
  prepare();
  engineMutate(EngineMutation::TimeFilterLate, true);
  EXPECT_EQ(testAEDP3DFiltering(), 12);
  engineMutate(EngineMutation::TimeFilterLate, false);
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, 12);
  EXPECT_EQ(testAEDP3DFiltering(), 0) << postedTexts();
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, 0);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  TermProcessInfo(0);
}

}  // namespace

// ---- the points of a record in either revision -----------------------------------------------

namespace {

class RecordPoints : public FilterRig, public testing::WithParamInterface<Family> {};

// The default scan's record as the engine delivered it, read in the configured revision: the
// masses 10.0 down to 9.7 AMU and abundances that are the TEST data at those masses' DAC codes;
// no more pairs stored than the caller has room for.
TEST_P(RecordPoints, ReadInTheConfiguredRevision) {
  start(GetParam().maxMass, GetParam().revision);
  prepare();
  AcqRecipe recipe;
  defAcqParams(&recipe);
  AcqRange& r = recipe.signals[0].ranges[0];
  r.preStartMass = 10.2f;
  r.filterStartMass = r.startMass = 10.0f;
  r.endMass = r.filterEndMass = 9.7f;
  r.postEndMass = 9.5f;
  r.nextStartMass = 6.0f;
  ASSERT_EQ(fillInMaxNoPeaks(&recipe), 0);
  uint16_t* received = nullptr;
  uint32_t words = 0;
  ASSERT_EQ(getTestScanData(&recipe, &received, &words, 1), 0) << postedTexts();
  ASSERT_GT(words, 4u);
  std::vector<float> masses(16, -1.0f), abunds(16, -1.0f);
  uint32_t count = 0;
  ASSERT_EQ(extractMassAbunVals(received, words, masses.data(), abunds.data(), &count, 16), 0)
      << postedTexts();
  ASSERT_EQ(count, 4u);
  const float* fake = aeSelfTestFakeCopy();
  for (uint32_t p = 0; p < count; ++p) {
    const float mass = 10.0f - 0.1f * static_cast<float>(p);
    EXPECT_NEAR(masses[p], mass, 0.011f) << p;
    const float want = fake[static_cast<uint32_t>(std::lround(mass * 20.0f))];
    ASSERT_GT(want, 0.0f);
    // The engine's log-domain sampling moves a value by a few percent; a misread item is off
    // by far more.
    EXPECT_NEAR(abunds[p], want, 0.04f * want) << p;
  }
  EXPECT_EQ(masses[4], -1.0f);
  // Room for two: two stored, the third slot untouched.
  std::vector<float> two(3, -1.0f);
  ASSERT_EQ(extractMassAbunVals(received, words, nullptr, two.data(), &count, 2), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(two[1], abunds[1]);
  EXPECT_EQ(two[2], -1.0f);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
}

INSTANTIATE_TEST_SUITE_P(Revisions, RecordPoints,
                         testing::Values(Family{"R1", 819.15, 1}, Family{"R2", 819.15, 2}),
                         [](const testing::TestParamInfo<Family>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
