// The time-burst filtering tests against the engine model on the virtual clock: the family
// passes on both families' mass ranges and both record revisions and puts the engine back; its
// burst model's edges (exactly the factor is no burst, the neighbouring jumps of scans 6 and 7,
// replacements in place, the end scans never judged); a mutated engine stops a variant with
// the status, message and traces of its failure; the coefficient counts it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/procedures/ae_selftest_tburst.h"
#include "tests/firmware/run/selftest_rig.h"

namespace {

const char* const kVariants[] = {"TBFilteringDwn", "TBFilteringUp", "TBFilteringDwn.15",
                                 "TBFilteringDwn.15Smp", "TBFilteringDwn.15Avg"};

class TBurstRig : public SelfTestRig {
 protected:
  void startWithFakeData(double maxMass, uint16_t revision) {
    start(maxMass, revision);
    prepareFamilies();
  }
  void TearDown() override {
    for (const auto& named : engineMutationNames()) engineMutate(named.second, false);
    SelfTestRig::TearDown();
  }
};

class TBurstFamilies : public TBurstRig, public testing::WithParamInterface<Family> {};

TEST_P(TBurstFamilies, PassAndPutTheEngineBack) {
  startWithFakeData(GetParam().maxMass, GetParam().revision);
  EXPECT_EQ(testAEDPTimeBurstFiltering(), 0) << postedTexts();
  EXPECT_TRUE(posted().empty()) << postedTexts();
  EXPECT_EQ(MyProcessExtraInfo() != nullptr ? MyProcessExtraInfo()->lastStatus : 0, 0);
  EXPECT_EQ(traced("Performing AE Time Burst filtering tests . . ."), 1);
  for (const char* name : kVariants)
    EXPECT_EQ(traced(std::string("   Testing ") + name + " . . ."), 1) << name;
  // The model's engine is 8 deep: seven triangular coefficients.
  EXPECT_EQ(traced("   Testing TBFilteringDwn3D (7 coefs) . . ."), 1);
  expectTimeFilterAndOffsetBack();
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  EXPECT_EQ(recsInBufQuery(), 0u) << "nothing of the test reached the host";
}

INSTANTIATE_TEST_SUITE_P(Families, TBurstFamilies, testing::ValuesIn(kFamilies), familyName);

// ---- the burst model's edges -------------------------------------------------------------------

struct RejectCase {
  const char* what;
  float factor;
  std::vector<std::vector<float>> shifted;  // scan 0, its copy in scan 1, ..., the extra slot
  std::vector<std::vector<float>> want;
};

const RejectCase kReject[] = {
    {"a burst takes its neighbours' mean", 2.0f,
     {{100}, {100}, {300}, {120}, {120}}, {{100}, {100}, {110}, {120}, {120}}},
    {"exactly the factor times a neighbour is no burst", 2.0f,
     {{100}, {100}, {200}, {100}, {100}}, {{100}, {100}, {200}, {100}, {100}}},
    // The offsets of scans 6 and 7 (60000 and 59000 above 100): a jump over two scans stays.
    {"neighbouring jumps stay", 2.0f,
     {{1000}, {1000}, {61000}, {60000}, {1000}, {1000}},
     {{1000}, {1000}, {61000}, {60000}, {1000}, {1000}}},
    {"the first and last inputs are never judged", 2.0f,
     {{10}, {900}, {10}, {900}}, {{10}, {900}, {10}, {900}}},
    // With factor 1 the replaced scan 2 (35) makes scan 3 (60) a burst.
    {"a replacement is the next judgement's neighbour", 1.0f,
     {{10}, {10}, {100}, {60}, {10}, {10}}, {{10}, {10}, {35}, {22.5f}, {10}, {10}}},
    {"per point", 2.0f,
     {{10, 10}, {10, 10}, {21, 20}, {10, 10}, {10, 10}},
     {{10, 10}, {10, 10}, {10, 20}, {10, 10}, {10, 10}}},
    {"a point a neighbour lacks is left alone", 2.0f,
     {{10}, {10}, {50, 50}, {10}, {10}}, {{10}, {10}, {10, 50}, {10}, {10}}},
};

TEST(TimeBurstModel, RejectsStrictBurstsInPlaceInScanOrder) {
  for (const RejectCase& c : kReject) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<float>> scans = c.shifted;
    aeTimeBurstReject(c.factor, scans);
    EXPECT_EQ(scans, c.want);
  }
}

// ---- failures -------------------------------------------------------------------------------

struct FailureRow {
  const char* name;
  EngineMutation mutation;
  int32_t status;
  const char* message;
};

class TBurstFailures : public TBurstRig, public testing::WithParamInterface<FailureRow> {};

TEST_P(TBurstFailures, StopTheVariantTraceAndRestore) {
  const FailureRow& row = GetParam();
  startWithFakeData(819.15, 1);
  engineMutate(row.mutation, true);
  const float one[1] = {1.0f};
  EXPECT_EQ(testAEDPTimeBurstFilterSub(1, 1, one, 16.0f, 15.5f, 0.1f, 1, 1), row.status)
      << postedTexts();
  EXPECT_TRUE(postedWith(row.message)) << postedTexts();
  // Expectations and what came, from the first scan past the quiet start to the last.
  EXPECT_EQ(traced("T[2](6) ="), 1);
  EXPECT_EQ(traced("B[2]("), 1);
  EXPECT_EQ(traced("T[4]("), 1);
  EXPECT_EQ(traced("T[5]("), 0);
  expectTimeFilterAndOffsetBack();
  engineMutate(row.mutation, false);
  // Run state 0 and the filter back: the next variant starts afresh and passes.
  EXPECT_EQ(testAEDPTimeBurstFilterSub(1, 1, one, 16.0f, 15.5f, 0.1f, 1, 1), 0) << postedTexts();
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, TBurstFailures,
    testing::Values(
        FailureRow{"BurstNoLag", EngineMutation::BurstNoLag, 12,
                   "Error verifying time burst filtering: scan "},
        FailureRow{"NoQuietStart", EngineMutation::NoQuietStart, 11,
                   "Error verifying time burst filtering: scan 1 received for ntc=1."}),
    [](const testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The full suite with the engine's bursts not one scan behind stops at the family's first
// variant and leaves the engine as it found it.
TEST_F(TBurstRig, TheFullSuiteStopsAtTheFirstVariantWithoutTheLag) {
  start(819.15, 1);
  engineMutate(EngineMutation::BurstNoLag, true);
  EXPECT_EQ(testAcquisitionEngine(), 12) << postedTexts();
  EXPECT_EQ(traced("   Testing TBFilteringDwn . . ."), 1);
  EXPECT_EQ(traced("   Testing TBFilteringUp . . ."), 0);
  EXPECT_TRUE(postedWith("Error verifying time burst filtering: scan ")) << postedTexts();
  expectTimeFilterAndOffsetBack();
}

TEST_F(TBurstRig, CoefficientCountsBeyondTheOffsetTableAreRefused) {
  startWithFakeData(819.15, 1);
  const float many[11] = {};
  for (const uint16_t n : {uint16_t{0}, uint16_t{11}}) {
    SCOPED_TRACE(n);
    posted().clear();
    EXPECT_EQ(testAEDPTimeBurstFilterSub(1, n, many, 16.0f, 15.5f, 0.1f, 1, 1), -1);
    EXPECT_TRUE(postedWith("Time burst filtering test with")) << postedTexts();
  }
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
}

}  // namespace
