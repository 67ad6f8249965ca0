// The steps every recipe shares, against the engine model: clipped masses at both ends of the
// DAC and of the attainable masses, the sample periods (fixed, stationary, from the speed
// tables), the original speeds between and beyond the table's sample counts, every speed row,
// the parameter values of the fills, the header, the start-up state and the end of an
// acquisition with its mass-axis lock.
#include <cmath>
#include <string>
#include <vector>

#include "firmware/control/acq_rtns.h"
#include "firmware/control/mass_axis.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/services/resources.h"
#include "tests/firmware/control/acq_rig.h"

namespace {

class AcqRtnsTest : public AcqRig {};

class AcqRtnsQuillTest : public AcqRig {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

// One range stepping k DAC steps with the samples given, as the fills leave it for the periods.
AcqSignalInfo blockOf(uint16_t code, std::vector<std::pair<int16_t, int32_t>> stepsAndSamples) {
  AcqSignalInfo s{};
  s.code = code;
  s.nRanges = static_cast<uint16_t>(stepsAndSamples.size());
  for (size_t i = 0; i < stepsAndSamples.size(); ++i) {
    s.ranges[i].step = stepsAndSamples[i].first;
    s.ranges[i].samples = stepsAndSamples[i].second;
    s.ranges[i].usecPerTic = -1.0f;  // unset
  }
  return s;
}

TEST_F(AcqRtnsTest, ClippedMassKeepsToTheDacAndTheWidenedAttainableMasses) {
  // Heron-like model: maxMass 1000, mass step 0.05. Rows: the calibration the recipe carries,
  // the offset parameter (lowest attainable (masos + 3) / 20), maxMass, step in DAC steps, mass.
  struct Row {
    const char* what;
    int16_t masgs, masos;
    double masosParm, maxMass;
    float step, mass, clipped;
  } rows[] = {
      {"inside", 0, 0, 0, 1000, 2, 500.0f, 500.0f},
      {"DAC low end binds", 0, 17, 17, 1000, 3, 0.5f, 0.85f},           // attainable - 1.5 is -0.5
      {"at the DAC low end", 0, 17, 17, 1000, 3, 0.85f, 0.85f},
      {"DAC 0 with no offset", 0, 0, 0, 1000, 1, -2.0f, 0.0f},
      {"attainable low end binds", 0, 0, 100, 1000, 1, 4.0f, 4.65f},   // 5.15 - 0.5 above DAC 0
      {"within the low margin", 0, 0, 100, 1000, 1, 4.7f, 4.7f},
      {"attainable high end binds", 0, 0, 0, 1000, 2, 1001.5f, 1001.0f},  // 1000 + 20 x 0.05
      {"within the high margin", 0, 0, 0, 1000, 2, 1000.9f, 1000.9f},
      {"no step, no margin", 0, 0, 0, 1000, 0, 1000.01f, 1000.0f},
      {"downward step counts its size", 0, 0, 0, 1000, -3, 1002.0f, 1001.5f},
      {"DAC high end binds", -32768, 0, 0, 3000, 1, 2000.0f, 1638.375f},  // 65535 x 0.5 x 0.05
      {"below the DAC high end", -32768, 0, 0, 3000, 1, 1638.0f, 1638.0f},
      {"DAC high end with gain and offset", 655, 100, 0, 4000, 1, 4000.0f, 3314.49951f},
  };
  for (const Row& r : rows) {
    setOn("masos", r.masosParm);
    msConfig.maxMass = r.maxMass;
    EXPECT_EQ(ClippedMass(r.mass, r.step, r.masgs, r.masos), r.clipped) << r.what;
  }
}

TEST_F(AcqRtnsTest, FixedPeriodIsUsedFromTheMinimumUpAndRefusedBelowIt) {
  // The engine's least period for these ranges is 16 µs.
  AcqSignalInfo probe = blockOf(1, {{2, 1}});
  ASSERT_EQ(AEAcqRangeMinUsecPerTic(&probe, 0), 16.0f);
  struct Row {
    float fixed;
    int32_t status;
    float period;  // of both ranges
  } rows[] = {
      {16.0f, 0, 16.0f},     // equal to the minimum: accepted
      {250.5f, 0, 250.5f},
      {15.9f, -1, -1.0f},    // below: refused, the periods left unset
      {0.0f, 0, 25.0f},      // 0: chosen per range (Heron speed 4000 AMU/s at one sample)
  };
  for (const Row& r : rows) {
    posted().clear();
    SetFixedUsecPerTic(r.fixed);
    EXPECT_EQ(CurFixedUsecPerTic(), r.fixed);
    AcqSignalInfo s = blockOf(1, {{2, 1}, {2, 1}});
    EXPECT_EQ(SetSampleRates(&s), r.status) << r.fixed;
    EXPECT_EQ(s.ranges[0].usecPerTic, r.period) << r.fixed;
    EXPECT_EQ(s.ranges[1].usecPerTic, r.period) << r.fixed;
    if (r.status != 0) {
      EXPECT_TRUE(entryPosted(postedCopy(), -222,
                              "Invalid sample rate (15.9 usec/tic), recipe needs >= 16.0."))
          << postedTexts();
    } else {
      EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    }
  }
}

TEST_F(AcqRtnsTest, AutomaticPeriodsFollowStepAndSamples) {
  // Heron-like model with the rig's second log amplifier: 4000, 2000, 1000 ... AMU/s.
  struct Row {
    const char* what;
    float oldUsecPerTic;
    int16_t step;
    int32_t samples;
    float period;
  } rows[] = {
      {"stationary: the old period", 100.0f, 0, 5, 100.0f},
      {"stationary: never below the minimum", 10.0f, 0, 5, 16.0f},
      {"one sample: 2 x 0.05 / 4000 AMU/s", 100.0f, 2, 1, 25.0f},
      {"no samples count as one", 100.0f, 2, 0, 25.0f},
      {"the step's size does not count", 100.0f, -7, 1, 25.0f},
      {"four samples: 1000 AMU/s, four per step", 100.0f, 1, 4, 25.0f},
      {"three samples: per-sample time interpolated", 100.0f, 1, 3, 25.0f},
      {"256 samples: 15.625 AMU/s", 100.0f, 1, 256, 25.0f},
      // The speed of one sample, three per step: 8.3 µs, so the minimum.
      {"negative samples", 100.0f, 1, -3, 16.0f},
  };
  for (const Row& r : rows) {
    msConfig.oldUsecPerTic = r.oldUsecPerTic;
    AcqSignalInfo s = blockOf(1, {{r.step, r.samples}});
    ASSERT_EQ(SetSampleRates(&s), 0) << r.what;
    EXPECT_EQ(s.ranges[0].usecPerTic, r.period) << r.what;
  }
  // A period longer than the minimum is traced as a slowing.
  markTrace();
  AcqSignalInfo s = blockOf(1, {{2, 1}});
  ASSERT_EQ(SetSampleRates(&s), 0);
  EXPECT_EQ(traced("SSR: Slowing 16.00 usec/tic to old value of 25.00."), 1);
}

TEST_F(AcqRtnsTest, PeriodsStopAtTheRecordsLastRange) {
  AcqSignalInfo s = blockOf(1, {{1, 1}});
  s.nRanges = 40;  // more than the record holds: only its 31 ranges are set
  for (AcqRange& r : s.ranges) r = s.ranges[0];
  ASSERT_EQ(SetSampleRates(&s), 0);
  for (const AcqRange& r : s.ranges) EXPECT_EQ(r.usecPerTic, 25.0f);
  // The selected-ion fill sets only the ranges it filled.
  AcqSignalInfo t = blockOf(1, {{1, 1}, {1, 1}, {1, 1}});
  ASSERT_EQ(acqSetSampleRates(&t, 2), 0);
  EXPECT_EQ(t.ranges[1].usecPerTic, 25.0f);
  EXPECT_EQ(t.ranges[2].usecPerTic, -1.0f);
}

// Every row of the speed tables, by family, log-amplifier version and kind of record.
struct SpeedRow {
  uint16_t model;
  uint16_t logAmp;
  uint16_t code;
  float speeds[8];
};
const SpeedRow SPEED_ROWS[] = {
    {MS_MODEL_QUILL, 0, 1, {2500, 1226, 791, 472, 263, 137, 71, 36}},
    {MS_MODEL_QUILL, 0, 7, {2500, 1226, 791, 472, 263, 137, 71, 36}},
    {MS_MODEL_QUILL, 1, 1,
     {6250, 3125, 1562.5f, 781.25f, 390.625f, 195.3125f, 97.65625f, 48.828125f}},
    {MS_MODEL_QUILL, 0, 2, {746, 362, 240, 140, 76, 40, 20, 11}},
    {MS_MODEL_QUILL, 1, 2,
     {6250, 3125, 1562.5f, 781.25f, 390.625f, 195.3125f, 97.65625f, 48.828125f}},
    {MS_MODEL_HERON, 0, 1, {3000, 1500, 750, 375, 187.5f, 93.75f, 46.875f, 23.4375f}},
    {MS_MODEL_HERON, 0, 2, {3000, 1500, 750, 375, 187.5f, 93.75f, 46.875f, 23.4375f}},
    {MS_MODEL_HERON, 1, 1, {4000, 2000, 1000, 500, 250, 125, 62.5f, 31.25f}},
    {MS_MODEL_HERON, 1, 2, {4000, 2000, 1000, 500, 250, 125, 62.5f, 31.25f}},
};

void checkSpeedRows(uint16_t model) {
  for (const SpeedRow& row : SPEED_ROWS) {
    if (row.model != model) continue;
    msConfig.logAmpVersion = row.logAmp;
    const std::string what = "log amp " + std::to_string(row.logAmp) + " code " +
                             std::to_string(row.code);
    for (uint16_t i = 0; i < 8; ++i)
      EXPECT_EQ(originalAmuPerSecond(i, row.code), row.speeds[i]) << what << " index " << i;
    // The index is limited to the table.
    EXPECT_EQ(originalAmuPerSecond(8, row.code), row.speeds[7]) << what;
    EXPECT_EQ(originalAmuPerSecond(65535, row.code), row.speeds[7]) << what;
    // At the table's sample counts the speeds are the table's.
    const int32_t counts[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(AcqOriginalAmuPerSecond(counts[i], row.code), row.speeds[i]) << what;
    for (int32_t n : {0, -1, -500})
      EXPECT_EQ(AcqOriginalAmuPerSecond(n, row.code), row.speeds[0]) << what << " n " << n;
    // 3 samples: between 2 and 4; the per-sample times agree within 0.1, so 1 / (fa x 3) with
    // fa = 1 / (speed at 2 x 2).
    const float three = AcqOriginalAmuPerSecond(3, row.code);
    EXPECT_LT(three, row.speeds[1]) << what;
    EXPECT_GT(three, row.speeds[2]) << what;
    EXPECT_FLOAT_EQ(three, row.speeds[1] * 2.0f / 3.0f) << what;
    // Above the table the speed falls in proportion: 256 samples give half the 128 speed.
    EXPECT_EQ(AcqOriginalAmuPerSecond(256, row.code), row.speeds[7] / 2.0f) << what;
    EXPECT_FLOAT_EQ(AcqOriginalAmuPerSecond(1000, row.code), row.speeds[7] * 0.128f) << what;
  }
}

TEST_F(AcqRtnsTest, HeronSpeedRows) { checkSpeedRows(MS_MODEL_HERON); }
TEST_F(AcqRtnsQuillTest, QuillSpeedRows) { checkSpeedRows(MS_MODEL_QUILL); }

TEST_F(AcqRtnsQuillTest, ProfilePeriodsComeFromTheProfileSpeeds) {
  // First log amplifier: scans 1226 AMU/s at two samples, profiles 362.
  msConfig.logAmpVersion = 0;
  AcqSignalInfo scan = blockOf(1, {{1, 2}});
  AcqSignalInfo profile = blockOf(2, {{1, 2}});
  ASSERT_EQ(SetSampleRates(&scan), 0);
  ASSERT_EQ(SetSampleRates(&profile), 0);
  EXPECT_FLOAT_EQ(scan.ranges[0].usecPerTic, 100000.0f / (1226.0f * 2.0f));
  EXPECT_FLOAT_EQ(profile.ranges[0].usecPerTic, 100000.0f / (362.0f * 2.0f));
}

TEST_F(AcqRtnsTest, FillValuesComeFromTheSignalsParameters) {
  setOn("abung", 3.0, 2);
  setOn("base1", -4.5);
  setOn("burst", 30.0);
  setOn("tburst", 31.0);
  EXPECT_EQ(acqAbundanceGain(2), 3.0f);
  EXPECT_EQ(acqAbundanceGain(1), 1.0f);  // the default of another signal's slot
  float baseline[4];
  acqBaselines(0, baseline);
  EXPECT_EQ(baseline[0], 0.0f);
  EXPECT_EQ(baseline[1], -4.5f);
  struct Row {
    const char* name;
    double value;
    float power;
  } rows[] = {
      {"burst", 30.0, 1073741824.0f}, {"burst", 0.0, 1.0f},  {"burst", 4.9, 16.0f},
      {"tburst", 31.0, -7.0f},        {"tburst", -1.0, -7.0f},  // -1 taken as 65535
  };
  for (const Row& r : rows) {
    setOn(r.name, r.value);
    EXPECT_EQ(acqPowerOfTwo(r.name, 0, -7.0f), r.power) << r.name << " " << r.value;
  }
  EXPECT_EQ(acqPowerOfTwo("nosuch", 0, -1.0f), -1.0f);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AcqRtnsTest, ModelWithoutGainOrBaselinesGivesOneAndZero) {
  // The fixture's own rows only: no "abung", no "base0".."base3".
  fixture::install();
  ASSERT_EQ(initMsConfig(1), 0);
  ASSERT_EQ(initParmCtlVars(1), 0);
  EXPECT_EQ(acqAbundanceGain(0), 1.0f);
  float baseline[4] = {9, 9, 9, 9};
  acqBaselines(0, baseline);
  for (float b : baseline) EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(acqPowerOfTwo("burst", 0, -1.0f), -1.0f);
  // The header needs the calibration parameters.
  AcqRecipe recipe{};
  EXPECT_EQ(CatchLongJump([&] { acqFillInAcqHeaderParms(&recipe); }), -1);
  EXPECT_TRUE(isPosted("masgs")) << postedTexts();
}

TEST_F(AcqRtnsTest, HeaderTakesTheCalibrationTruncated) {
  struct Row {
    double masgs, masos;
    int16_t gain, offset;
  } rows[] = {{655.9, 10.2, 655, 10}, {-3.9, -17.5, -3, -17}, {-32768, 32767, -32768, 32767},
              {65537, -65537, 1, -1}};  // kept to 16 bits
  for (const Row& r : rows) {
    setOn("masgs", r.masgs);
    setOn("masos", r.masos);
    AcqRecipe recipe{};
    recipe.nSignals = 3;
    EXPECT_EQ(acqFillInAcqHeaderParms(&recipe), 0);
    EXPECT_EQ(recipe.masgs, r.gain) << r.masgs;
    EXPECT_EQ(recipe.masos, r.offset) << r.masos;
    EXPECT_EQ(recipe.nSignals, 3);  // the caller's
    EXPECT_EQ(acqFinishAcqParms(&recipe), 0);
  }
}

TEST_F(AcqRtnsTest, StartUpClearsTheFixedPeriodAndTheRampFlag) {
  for (uint8_t powerOn : {1, 0}) {
    SetFixedUsecPerTic(40.0f);
    notLensRamping = 0;
    EXPECT_EQ(initAcqRtns(powerOn), 0);
    EXPECT_EQ(CurFixedUsecPerTic(), 0.0f);
    EXPECT_EQ(notLensRamping, 1);
  }
}

TEST_F(AcqRtnsTest, TermReleasesTheAxisAndLeavesItsPositionUnknown) {
  setOn("massdac", 2000);
  ASSERT_EQ(LockMassAxis(0), 0);
  ASSERT_EQ(aeMassAxisLockCount(), 1u);
  uint8_t unknown = 9;
  axisPosGet(&unknown);
  ASSERT_EQ(unknown, 0);
  EXPECT_EQ(acqAcquireTerm(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  axisPosGet(&unknown);
  EXPECT_EQ(unknown, 1);
  EXPECT_LT(SecSinceMassAxisUsed(), 0.1);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AcqRtnsTest, TermReturnsTheUnlocksFailure) {
  // Another task holds the axis-use stamp's resource past the wait limit.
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
  ASSERT_EQ(LockMassAxis(0), 0);
  EXPECT_EQ(acqAcquireTerm(), -1);
  EXPECT_TRUE(isPosted("Error locking Last Mass Axis Use resource.")) << postedTexts();
  uint8_t unknown = 0;
  axisPosGet(&unknown);
  EXPECT_EQ(unknown, 1);  // marked before the release was tried
  // Once the resource is free again the release goes through.
  YieldCPU(700000000);
  ASSERT_FALSE(holding);
  EXPECT_EQ(acqAcquireTerm(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
}

}  // namespace
