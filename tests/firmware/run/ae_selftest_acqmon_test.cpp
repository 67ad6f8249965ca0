// The acquisition-monitor family of the engine self-test against the engine model: the family
// passes on both families' mass ranges and both record revisions, and its edges hold: the
// analog input's delay and the clamping of readings, a threshold equal to the value, a trigger
// ended by its predicted end, and the AND subset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/engine/ae_monitor.h"
#include "firmware/procedures/ae_selftest_acqmon.h"
#include "firmware/run/ms_data_points.h"
#include "tests/firmware/run/selftest_rig.h"

namespace {

constexpr double QUILL = 819.15, HERON = 3276.0;

struct Latest {
  uint32_t timeMs = 0, output = 0;
  uint32_t status[32] = {};
  float value[32] = {};
  uint32_t outputs[3] = {};
};

class AcqMonRig : public SelfTestRig {
 protected:
  void prepare(double maxMass, uint16_t revision) {
    start(maxMass, revision);
    prepareFamilies();
  }
  void TearDown() override {
    for (const auto& named : engineMutationNames()) engineMutate(named.second, false);
    AERestorePreviousFakeDataArray();
    SelfTestRig::TearDown();
  }
  static Latest latest() {
    Latest l;
    EXPECT_EQ(AEGetLastAcqMonValues(&l.timeMs, &l.output, l.status, l.value, l.outputs), 0);
    return l;
  }
  // One ion source at a fixed mass 16.0.
  static AcqMonParams ionGroup(float threshold, uint16_t rule, float slope) {
    AcqMonParams g;
    defAcqMonParams(&g);
    AcqMonSource& s = g.sources[0];
    s.threshold = threshold;
    s.triggerCombine = rule;
    s.slope = slope;
    s.analogTypeOrMask = 1;
    s.massCount = 1;
    s.masses[0] = 16.0f;
    return g;
  }
  int32_t runFixed(const AcqMonParams& g, const AcqMonScan* table, uint16_t n = 1) {
    static const float one[1] = {1.0f};
    static const float masses[4] = {16.0f, 18.0f, 20.0f, 22.0f};
    return testAEDPAcqMonRngs(&g, 1, one, n, masses, masses, table);
  }
  // The scan table with every baseline replaced.
  static std::vector<AcqMonScan> withBaselines(const std::vector<double>& base) {
    std::vector<AcqMonScan> t(aeAcqMonScanTable(), aeAcqMonScanTable() + AE_ACQ_MON_SCANS);
    for (size_t s = 0; s < t.size() && s < base.size(); ++s) t[s].base0 = base[s];
    return t;
  }
};

// ---- the family on both families and both revisions --------------------------------------------

struct FamilyRow {
  const char* name;
  double maxMass;
  uint16_t revision;
  const char* lastVariant;  // the Quill family stops after the second variant
};

class AcqMonFamilies : public AcqMonRig, public testing::WithParamInterface<FamilyRow> {};

TEST_P(AcqMonFamilies, PassWithNothingPostedOrBuffered) {
  const FamilyRow& row = GetParam();
  prepare(row.maxMass, row.revision);
  EXPECT_EQ(testAEDPAcqMonitoring(), 0) << postedTexts();
  EXPECT_TRUE(posted().empty()) << postedTexts();
  // The trace ring keeps the last 256 lines only: the variants' own lines are what is left of
  // the first ones. The last variant traced is the family's last; the Quill never starts the third.
  std::string lastVariant;
  for (const std::string& line : trace())
    if (line.find("   Testing ") != std::string::npos) lastVariant = line;
  EXPECT_NE(lastVariant.find(row.lastVariant), std::string::npos) << lastVariant;
  if (row.maxMass < 1000.0) {
    EXPECT_EQ(traced("   Testing AcqMonAINFlowThresh . . ."), 0);
  }
  // The last snapshot is the last variant's last scan: 7.0 s on the fake clock.
  EXPECT_EQ(latest().timeMs, 7000u);
  EXPECT_EQ(recsInBufQuery(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, AcqMonFamilies,
                         testing::Values(FamilyRow{"QuillR1", QUILL, 1, "AcqMon3Ion1RngMAXSlope"},
                                         FamilyRow{"QuillR2", QUILL, 2, "AcqMon3Ion1RngMAXSlope"},
                                         FamilyRow{"HeronR1", HERON, 1, "AcqMon4IonMAXTICAINDlyThresh"},
                                         FamilyRow{"HeronR2", HERON, 2, "AcqMon4IonMAXTICAINDlyThresh"}),
                         [](const testing::TestParamInfo<FamilyRow>& info) {
                           return std::string(info.param.name);
                         });

// ---- the harness's reader in revision 2 -------------------------------------------------------

// A no-header record built here byte by byte: 16.00 AMU (two mass bytes) with 16420 (three
// abundance bytes), 400.00 AMU (three mass bytes) with 5, one byte of padding.
TEST_F(AcqMonRig, ExtractReadsRevisionTwoRecords) {
  msDataPointsInstallHooks();  // the reader of run control, as the data bus installs it
  msConfig.dataFormat = 2;
  const uint8_t bytes[18] = {9, 0, 0, 0, 0, 0, 0, 0,  // 9 words, signal 0, type 0
                             0x40, 0x06, 0xA4, 0x80, 0x01,
                             0x40, 0x9C, 0x01, 0x05, 0x00};
  uint16_t record[9];
  std::memcpy(record, bytes, sizeof bytes);
  float masses[4] = {}, abunds[4] = {};
  uint32_t count = 0;
  ASSERT_EQ(extractMassAbunVals(record, 9, masses, abunds, &count), 0) << postedTexts();
  ASSERT_EQ(count, 2u);
  EXPECT_FLOAT_EQ(masses[0], 16.0f);
  EXPECT_FLOAT_EQ(abunds[0], 16420.0f);
  EXPECT_FLOAT_EQ(masses[1], 400.0f);
  EXPECT_FLOAT_EQ(abunds[1], 5.0f);
  // A record cut inside its last point gives the whole points only.
  ASSERT_EQ(extractMassAbunVals(record, 7, masses, abunds, &count), 0);
  EXPECT_EQ(count, 1u);
  msConfig.dataFormat = 1;
}

// ---- edges ---------------------------------------------------------------------------------------

// An analog input delayed: the sensor's minimum until a reading is old enough, then the newest
// reading at least the delay old (the test checks every scan; the rows name the last one, at
// 7.0 s). A reading beyond the sensor's range is clamped before it becomes counts.
TEST_F(AcqMonRig, AnalogDelayAndClamping) {
  prepare(HERON, 1);
  const AcqMonScan* base = aeAcqMonScanTable();
  struct Row {
    float delay;
    double lastFlow;  // the last scan's reading
    double want;      // the input after the last scan
  };
  const Row rows[] = {
      {1.5f, base[13].flow, base[10].flow},  // 5.5 s: three scans back
      {6.5f, base[13].flow, base[0].flow},   // 0.5 s exactly: the reading at the cut counts
      {7.0f, base[13].flow, -0.1},           // nothing that old: the sensor's minimum
      {0.0f, 9.0, 2.4},                      // above the range: the maximum
      {0.0f, -5.0, -0.1},                    // below: the minimum
  };
  for (const Row& row : rows) {
    std::vector<AcqMonScan> t(base, base + AE_ACQ_MON_SCANS);
    t[13].flow = row.lastFlow;
    AcqMonParams g;
    defAcqMonParams(&g);
    AcqMonSource& s = g.sources[0];
    s.kind = ACQ_MON_ANALOG;
    s.analogTypeOrMask = ACQ_MON_IOBFLOW;
    s.threshold = 0.5f;
    s.analogDelayOrWindow = row.delay;
    EXPECT_EQ(runFixed(g, t.data()), 0) << postedTexts();
    EXPECT_NEAR(latest().value[0], row.want, 0.01) << "delay " << row.delay;
  }
}

// A threshold of exactly the value the engine reports triggers.
TEST_F(AcqMonRig, ThresholdEqualToTheValueTriggers) {
  prepare(QUILL, 1);
  ASSERT_EQ(runFixed(ionGroup(0.0f, ACQ_MON_THRESHOLD, 0.0f), aeAcqMonScanTable()), 0)
      << postedTexts();
  const float value = latest().value[3];
  ASSERT_GT(value, 0.0f);
  ASSERT_EQ(runFixed(ionGroup(value, ACQ_MON_THRESHOLD, 0.0f), aeAcqMonScanTable()), 0)
      << postedTexts();
  const Latest l = latest();
  EXPECT_EQ(l.value[3], value);
  EXPECT_NE(l.status[3] & 2u, 0u) << "equal to the threshold: triggered";
  EXPECT_NE(l.output, 0u);
  ASSERT_EQ(runFixed(ionGroup(std::nextafter(value, 1e9f), ACQ_MON_THRESHOLD, 0.0f),
                     aeAcqMonScanTable()),
            0)
      << postedTexts();
  EXPECT_EQ(latest().status[3] & 2u, 0u) << "just above the value: not triggered";
}

// Threshold or slope: the slope starts at 3.5 s, its apex is 5.0 s, the predicted end 6.5 s; at
// 7.0 s the trigger is off though the value is still above the threshold.
TEST_F(AcqMonRig, PredictedEndEndsTheTrigger) {
  prepare(QUILL, 1);
  std::vector<double> flat(AE_ACQ_MON_SCANS, 0.0);
  ASSERT_EQ(runFixed(ionGroup(0.0f, ACQ_MON_THRESHOLD, 0.0f), withBaselines(flat).data()), 0);
  const double top = latest().value[3];
  ASSERT_GT(top, 250.0) << "the fake peak at 16 must be large enough to shape";
  const double shape[AE_ACQ_MON_SCANS] = {0, 0, 0, 0, 0, 0, 100, 200, 200, 150, 100, 80, 60, 40};
  std::vector<double> base(AE_ACQ_MON_SCANS);
  // The engine subtracts the baseline.
  for (uint32_t s = 0; s < AE_ACQ_MON_SCANS; ++s) base[s] = top - shape[s];
  EXPECT_EQ(runFixed(ionGroup(10.0f, ACQ_MON_OR, 10.0f), withBaselines(base).data()), 0)
      << postedTexts();
  const Latest l = latest();
  // The packed peak stands a few counts above the value sampled: the shape comes a little low.
  EXPECT_GT(l.value[3], 30.0f);
  EXPECT_LE(l.value[3], 40.0f);
  EXPECT_EQ(l.status[3] & 2u, 0u) << "past the predicted end";
  EXPECT_EQ(l.output, 0u);
}

// Two ion sources in subset 0: with AND the group is active only while both trigger; with OR
// while either does. At the last scan a baseline of 100 takes 100 off: 16 stays above its threshold,
// 18 falls below its own.
TEST_F(AcqMonRig, AndSubsetNeedsBothTriggers) {
  prepare(QUILL, 1);
  AcqMonParams g = ionGroup(0.0f, ACQ_MON_THRESHOLD, 0.0f);
  g.sourceCount = 2;
  g.sources[1] = g.sources[0];
  g.sources[1].masses[0] = 18.0f;
  std::vector<double> base(AE_ACQ_MON_SCANS, 0.0);
  ASSERT_EQ(runFixed(g, withBaselines(base).data(), 2), 0) << postedTexts();
  const Latest flat = latest();
  ASSERT_GT(flat.value[3], 600.0f);
  ASSERT_GT(flat.value[4], 600.0f);
  g.sources[0].threshold = flat.value[3] - 500.0f;
  g.sources[1].threshold = flat.value[4] - 50.0f;
  base[AE_ACQ_MON_SCANS - 1] = 100.0;
  for (const uint16_t op : {ACQ_MON_AND, ACQ_MON_OR}) {
    g.subsetCombine[0] = op;
    EXPECT_EQ(runFixed(g, withBaselines(base).data(), 2), 0) << postedTexts();
    const Latest l = latest();
    EXPECT_NE(l.status[3] & 2u, 0u);
    EXPECT_EQ(l.status[4] & 2u, 0u);
    EXPECT_EQ(l.output != 0, op == ACQ_MON_OR) << "op " << op;
  }
}

// The engine model's knobs stop the family at the first variant that sees what they break.
struct KnobRow {
  const char* knob;
  double maxMass;
  uint16_t revision;
  int32_t status;
  const char* posted;
  const char* variant;  // the last variant traced
};

class AcqMonKnobs : public AcqMonRig, public testing::WithParamInterface<KnobRow> {};

TEST_P(AcqMonKnobs, StopTheFamilyAtTheirVariant) {
  const KnobRow& row = GetParam();
  prepare(row.maxMass, row.revision);
  EngineMutation m{};
  ASSERT_TRUE(engineMutationByName(row.knob, &m));
  engineMutate(m, true);
  EXPECT_EQ(testAEDPAcqMonitoring(), row.status) << postedTexts();
  EXPECT_TRUE(postedWith(row.posted)) << postedTexts();
  const std::vector<std::string> lines = trace();
  std::string lastVariant;
  for (const std::string& line : lines)
    if (line.find("   Testing ") != std::string::npos) lastVariant = line;
  EXPECT_NE(lastVariant.find(row.variant), std::string::npos) << lastVariant;
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, AcqMonKnobs,
    testing::Values(
        KnobRow{"ain-delay-ignored", HERON, 1, 7, "Error verifying acq mon input: AIN[0]=",
                "AcqMon4IonMAXTICAINDlyThresh"},
        // The threshold-only first variant already sees it: its trigger ends at the slope's
        // predicted end, which the slope of two values puts elsewhere.
        KnobRow{"slope-two-points", QUILL, 1, 9, "Error verifying acq mon 3: t=",
                "AcqMon1IonThesh"},
        KnobRow{"slope-two-points", HERON, 2, 9, "Error verifying acq mon 3: t=",
                "AcqMon1IonThesh"},
        KnobRow{"ain-delay-ignored", HERON, 2, 7, "Error verifying acq mon input: AIN[0]=",
                "AcqMon4IonMAXTICAINDlyThresh"}),
    [](const testing::TestParamInfo<KnobRow>& info) {
      std::string name = std::string(info.param.knob) +
                         (info.param.maxMass > 1000.0 ? "_heron" : "_quill") + "_r" +
                         std::to_string(info.param.revision);
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

}  // namespace
