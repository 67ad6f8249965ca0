// Each mutation of the engine model breaks one computation of its data path; the self-test must
// notice it: the full suite (or the short check) stops at the named sub-test with the row's
// status, and the failure's message names the sub-test. A knob that no test catches would mean
// the tests do not prove that computation.
#include <gtest/gtest.h>

#include <string>

#include "tests/firmware/run/selftest_rig.h"

namespace {

enum class Entry { Suite, Check };

struct KnobRow {
  const char* knob;      // the name the description key "engine.mutation" takes
  Entry entry;           // the full suite or the short check
  double maxMass;        // the family's mass range (Quill 819.15, Heron 3276.0)
  uint16_t revision;     // the record revision
  const char* posted;    // text the failure's message holds (it names the sub-test)
  int32_t status;        // the entry point's result
};

const KnobRow kKnobs[] = {
    {"no-quiet-start", Entry::Check, 819.15, 1, "Error verifying 3DF: scan=0/sig=0 got", 11},
    {"burst-no-lag", Entry::Suite, 819.15, 1,
     "Error verifying time burst filtering: scan 2, point 3 =", 12},
    {"reversed-mass-filter", Entry::Suite, 819.15, 1, "2DF19PtLowEdge: Error verifying", -1},
    {"time-filter-late", Entry::Suite, 3276.0, 1, "Error verifying 3D filtering: scan=", 12},
    {"no-quiet-start", Entry::Suite, 819.15, 2, "Error verifying 3DF: scan=0/sig=0 got", 11},
    {"lost-continuation-bit", Entry::Suite, 3276.0, 2, "ScnDwn: Error verifying", -1},
    {"filter-by-signal-number", Entry::Suite, 3276.0, 1,
     "Error verifying 3DF: scan=0/sig=0 got 4 pts instead of 0.", 11},
    {"type0-signal-bits", Entry::Suite, 3276.0, 1,
     "NoHeaderScanScan: Error verifying. Received dataType (4096) != target dataType (0).", -1},
    {"ain-delay-ignored", Entry::Suite, 3276.0, 1, "Error verifying acq mon input: AIN[0]=", 7},
    {"slope-two-points", Entry::Suite, 819.15, 1, "Error verifying acq mon 3: t=", 9},
    {"no-dynamic-offset", Entry::Suite, 819.15, 1, "MassAxisLagDn: Error verifying", -1},
    {"no-dynamic-offset", Entry::Suite, 3276.0, 2, "MassAxisLagDn: Error verifying", -1},
    // Records without header keep their below-threshold points (as 0), so the scan records'
    // knob (scan-keeps-below-threshold) leaves the thresholding tests alone; these catch the
    // threshold itself.
    {"threshold-ignored", Entry::Suite, 819.15, 1, "Threshold: Error verifying", -1},
    {"threshold-ignored", Entry::Suite, 3276.0, 2, "Threshold: Error verifying", -1},
};

class Knobs : public SelfTestRig, public testing::WithParamInterface<KnobRow> {
 protected:
  void TearDown() override {
    for (const auto& named : engineMutationNames()) engineMutate(named.second, false);
    SelfTestRig::TearDown();
  }
};

TEST_P(Knobs, StopTheSelfTestAtTheirSubTest) {
  const KnobRow& row = GetParam();
  start(row.maxMass, row.revision);
  EngineMutation mutation{};
  ASSERT_TRUE(engineMutationByName(row.knob, &mutation)) << row.knob;
  engineMutate(mutation, true);
  const int32_t status =
      row.entry == Entry::Suite ? testAcquisitionEngine() : checkAcquisitionEngine();
  EXPECT_EQ(status, row.status) << postedTexts();
  EXPECT_TRUE(postedWith(row.posted)) << postedTexts();
}

INSTANTIATE_TEST_SUITE_P(Mutations, Knobs, testing::ValuesIn(kKnobs),
                         [](const testing::TestParamInfo<KnobRow>& info) {
                           std::string name = std::string(info.param.knob) +
                                              (info.param.entry == Entry::Suite ? "_suite" : "_check") +
                                              (info.param.maxMass > 1000.0 ? "_heron" : "_quill") +
                                              "_r" + std::to_string(info.param.revision);
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
