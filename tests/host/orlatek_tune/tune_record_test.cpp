// The tune record's rules: the defaults by instrument type, the checks of a record read from a
// file, which fields a file supplies and which stay as configured, and the rules after a read.
#include <gtest/gtest.h>

#include <cstring>

#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"

namespace {

// Covers the life of a tune record: the defaults it starts from, the checks on a record read from
// a file, the copy of its fields into the live record and the adjustments after that.
// TuneRecordRuleBroken only reports, with 0 or the code of the first broken rule;
// TuneRecordTakeFileFields and TuneRecordAfterFileRead change LiveTune and the global mode and
// pending flags. The fixture therefore sets all of these before each test and keeps a valid copy
// as the file's record, which the tests then alter.
TEST(TuneDefaults, ByInstrumentType) {
  struct Expect {
    int type;
    double high;
    int32_t threshold;
    int16_t samples, averages;
    double upper, lower, gain, offset;
  };
  // Types 0 and 1 differ only in their target abundances, and type 4 differs from 2 and 3 only in
  // the two width factors. The upper target stands first in the record, the lower second.
  for (const Expect& e : {Expect{0, 650.0, 500, 16, 1, 3200000.0, 1600000.0, 0.0002, 0.05},
                          Expect{1, 650.0, 500, 16, 1, 400000.0, 200000.0, 0.0002, 0.05},
                          Expect{2, 700.0, 100, 8, 3, 400000.0, 200000.0, 0.000015, 0.02},
                          Expect{3, 700.0, 100, 8, 3, 400000.0, 200000.0, 0.000015, 0.02},
                          Expect{4, 700.0, 100, 8, 3, 400000.0, 200000.0, 0.000001, 0.0007}}) {
    const TuneTypeDefaults& d = TuneTypeDefaultsGet(e.type);
    EXPECT_EQ(d.scanHighMass, e.high) << e.type;
    EXPECT_EQ(d.scanThreshold, e.threshold) << e.type;
    EXPECT_EQ(d.samplesCode, e.samples) << e.type;
    EXPECT_EQ(d.averages, e.averages) << e.type;
    EXPECT_EQ(d.targetAbundances[0], e.upper) << e.type;
    EXPECT_EQ(d.targetAbundances[1], e.lower) << e.type;
    EXPECT_EQ(d.widthGainFactor, e.gain) << e.type;
    EXPECT_EQ(d.widthOffsetFactor, e.offset) << e.type;
  }
  // Comparing addresses shows that an unknown type falls back to the very entry of type 0.
  EXPECT_EQ(&TuneTypeDefaultsGet(7), &TuneTypeDefaultsGet(0));

  struct Mass {
    double mass, width, threshold;
  };
  const Mass masses[] = {{69.0, 5000.0, 50000.0}, {219.0, 1000.0, 10000.0}, {502.0, 1000.0, 5000.0}};
  // The index counts from 0. Only the mass and the two thresholds differ between the entries; the
  // values below are common to all three.
  for (int k = 0; k < 3; ++k) {
    const TuneMassEntry e = TuneMassEntryDefault(k);
    EXPECT_EQ(e.mass, masses[k].mass);
    EXPECT_EQ(e.widthThreshold, masses[k].width);
    EXPECT_EQ(e.threshold, masses[k].threshold);
    EXPECT_EQ(e.scaleFrom, 0.0);
    EXPECT_EQ(e.scaleTo, 100.0);
    EXPECT_EQ(e.massFactor, 1.0);
    EXPECT_EQ(e.scaleMode, 2);
    EXPECT_EQ(e.showAbundance, 0);
  }
}

class TuneRules : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveTune = TuneRecord{};
    LiveTune.kind = 5;
    LiveTune.format = 1130;
    LiveTune.modelCode = 2;
    LiveTune.minimumMass = 10.0;
    LiveTune.maximumMass = 700.0;
    LiveTune.massStep = 0.05;
    // Bit 0 allows mode 0 (EI) and bit 1 allows mode 1 (CI), so 3 allows both.
    IonCapabilities = 3;
    // Agrees with the model code 2 above; a record made for another type is refused.
    InstrumentType = 2;
    CurrentIonMode = 0;
    FullDownloadPending = 0;
    DynamicRampPending = 0;
    // The copy must come last: it takes over the kind, format, model and mass range set above,
    // which make it a valid file record.
    file = LiveTune;
  }
  TuneRecord file;
};

TEST_F(TuneRules, TheFirstBrokenRuleDecides) {
  struct Case {
    const char* what;
    int32_t kind;
    int16_t format, model, mode;
    uint16_t capabilities;
    int result;
  };
  // The rows with several faults fix the order of the checks. Format 1129 with model 3 gives 8471,
  // so the format comes before the model; with kind 4 as well the result is 8265, so the kind
  // comes before both.
  const Case cases[] = {
      {"valid", 5, 1130, 2, 0, 3, 0},
      {"another kind", 4, 1129, 3, 0, 3, 8265},
      {"format 1129", 5, 1129, 3, 0, 3, 8471},
      {"format 1131", 5, 1131, 2, 0, 3, 8471},
      {"made for type 3", 5, 1130, 3, 0, 3, 8265},
      {"EI not allowed", 5, 1130, 2, 0, 2, 8350},
      {"CI not allowed", 5, 1130, 2, 1, 1, 8350},
      {"CI allowed", 5, 1130, 2, 1, 2, 0},
      {"an unknown mode passes", 5, 1130, 2, 7, 0, 0},
  };
  // Each row sets all the fields the rules look at, so nothing carries over from the row before.
  for (const Case& c : cases) {
    file.kind = c.kind;
    file.format = c.format;
    file.modelCode = c.model;
    file.ionizationMode = c.mode;
    IonCapabilities = c.capabilities;
    EXPECT_EQ(TuneRecordRuleBroken(file), c.result) << c.what;
  }
}

TEST_F(TuneRules, AFileSuppliesItsFieldsOnly) {
  // Set in the live record only, after the file's copy was made: the live flags, not the file's,
  // decide which values are taken.
  LiveTune.paramDefs[3].available = 1;
  LiveTune.paramDefs[7].available = 1;
  LiveTune.paramDefs[3].maximum = 42.0;
  LiveTune.zoneLimits[0] = 300;
  LiveTune.faultMask1 = 0x55;
  for (size_t i = 0; i < kParamCount; ++i) LiveTune.paramValues[i] = 1.0;
  // Two separate addresses, so a reference that is lost or swapped between the two places is
  // noticed.
  int scanBuffer = 0;
  int windowBuffer = 0;
  LiveTune.tuneMassBlock.scanParams.runtimeReference = &scanBuffer;
  LiveTune.tuneMassBlock.windows[1].runtimeReference = &windowBuffer;

  // The copy has to end the text itself: 83 characters are left and a zero follows.
  std::memset(file.description, 'D', sizeof file.description);  // no terminating zero
  file.tuneWord = 9;
  file.vacuumGaugeOn = 1;
  file.zoneSetpoints[4] = 150;
  file.zoneSetLimits[4] = 250;
  // The live record holds 300 here. This value, faultMask1 and the maximum of parameter 3 differ
  // from the live ones, so a copy of too much would show.
  file.zoneLimits[0] = 999;
  file.massGain = 1.5;
  file.massOffset = -0.5;
  file.ionizationMode = 1;
  file.valves[1] = {1, 1};
  file.faultMask1 = 0xAA;
  file.paramDefs[3].maximum = 1.0;
  file.dynamicRamp.rampingEnabled = 1;
  file.tuneMassBlock.tuneMasses[2].mass = 414.0;
  // An address kept in a file means nothing to the process that reads it, so this one must not
  // reach the live record.
  file.tuneMassBlock.windows[1].runtimeReference = &file;
  file.graphicsOn = 1;
  for (size_t i = 0; i < kParamCount; ++i) file.paramValues[i] = 2.0;

  TuneRecordTakeFileFields(file);
  const TuneRecord& live = LiveTune;
  EXPECT_EQ(std::strlen(live.description), 83u);
  EXPECT_EQ(live.tuneWord, 9);
  EXPECT_EQ(live.vacuumGaugeOn, 1);
  EXPECT_EQ(live.zoneSetpoints[4], 150);
  EXPECT_EQ(live.zoneSetLimits[4], 250);
  EXPECT_EQ(live.massGain, 1.5);
  EXPECT_EQ(live.massOffset, -0.5);
  EXPECT_EQ(live.ionizationMode, 1);
  // The global mode follows the file's mode together with the record's own field.
  EXPECT_EQ(CurrentIonMode, 1);
  EXPECT_EQ(live.valves[1].state, 1);
  EXPECT_EQ(live.dynamicRamp.rampingEnabled, 1);
  EXPECT_EQ(live.tuneMassBlock.tuneMasses[2].mass, 414.0);
  EXPECT_EQ(live.graphicsOn, 1);
  // Configured fields stay.
  EXPECT_EQ(live.zoneLimits[0], 300);
  EXPECT_EQ(live.faultMask1, 0x55u);
  EXPECT_EQ(live.paramDefs[3].maximum, 42.0);
  // Run-time references stay the live ones.
  EXPECT_EQ(live.tuneMassBlock.scanParams.runtimeReference, &scanBuffer);
  EXPECT_EQ(live.tuneMassBlock.windows[1].runtimeReference, &windowBuffer);
  // Values: the available parameters and the polarity, always.
  for (size_t i = 0; i < kParamCount; ++i) {
    // Parameter 15 was not marked available above and still takes the file's 2.0; the others keep
    // 1.0.
    const double expected = i == 3 || i == 7 || i == 15 ? 2.0 : 1.0;
    EXPECT_EQ(live.paramValues[i], expected) << i;
  }
}

TEST_F(TuneRules, AfterARead) {
  TuneMassBlock& b = LiveTune.tuneMassBlock;
  struct Case {
    const char* what;
    double step, low, high, filterKind, smoothing;
    int16_t tuneWord, mode;
    double expectStep, expectFilter, expectSmoothing;
    int fullDownload;
  };
  // A scan step of 0 becomes twice the mass step, 2 x 0.05 = 0.1. For the filter kind and the
  // smoothing -1 is a value to keep, while -1e99 counts as unset and becomes 0.
  const Case cases[] = {
      {"step 0 doubled", 0.0, 10.0, 650.0, 1.0, 3.0, 0, 0, 0.1, 1.0, 3.0, 0},
      {"step kept", 0.25, 10.0, 650.0, -1.0, -1.0, 0, 0, 0.25, -1.0, -1.0, 0},
      {"unset filter and smoothing", 0.25, 10.0, 650.0, -1e99, -1e99, 0, 0, 0.25, 0.0, 0.0, 0},
      {"tune word changed", 0.25, 10.0, 650.0, 0.0, 0.0, 4, 0, 0.25, 0.0, 0.0, 1},
      {"mode changed", 0.25, 10.0, 650.0, 0.0, 0.0, 0, 1, 0.25, 0.0, 0.0, 1},
  };
  int buffer = 0;
  for (const Case& c : cases) {
    b.scanStepSize = c.step;
    b.scanParams.lowMass = c.low;
    b.scanParams.highMass = c.high;
    b.dataFilterKind = c.filterKind;
    b.dataFilterParameter = 5.0;
    b.rampSmoothingPoints = c.smoothing;
    LiveTune.tuneWord = c.tuneWord;
    LiveTune.ionizationMode = c.mode;
    // The call raises these flags, so they are cleared for each row; otherwise a row could pass on
    // the flag of an earlier one.
    FullDownloadPending = 0;
    DynamicRampPending = 0;
    // The record's tune word and mode are compared with the two zeros passed here. A difference in
    // either asks for a full download, while the dynamic ramp is marked pending in every row.
    TuneRecordAfterFileRead(0, 0, 10.0, 700.0, &buffer);
    EXPECT_DOUBLE_EQ(b.scanStepSize, c.expectStep) << c.what;
    EXPECT_EQ(b.dataFilterKind, c.expectFilter) << c.what;
    // The filter parameter is cleared only together with an unset kind; a kind that is already 0
    // keeps its 5.
    EXPECT_EQ(b.dataFilterParameter, c.expectFilter == 0.0 && c.filterKind < -1.0 ? 0.0 : 5.0)
        << c.what;
    EXPECT_EQ(b.rampSmoothingPoints, c.expectSmoothing) << c.what;
    EXPECT_EQ(FullDownloadPending, c.fullDownload) << c.what;
    EXPECT_EQ(DynamicRampPending, 1) << c.what;
    EXPECT_EQ(b.scanParams.runtimeReference, &buffer) << c.what;
  }
  // The mass range is applied again: a file's scan range beyond it is clamped.
  b.scanParams.lowMass = 1.0;
  b.scanParams.highMass = 900.0;
  TuneRecordAfterFileRead(0, 0, 10.0, 700.0, &buffer);
  EXPECT_EQ(b.scanParams.lowMass, 10.0);
  EXPECT_EQ(b.scanParams.highMass, 700.0);
}

}  // namespace
