// The CAL root through a real parser session on the level rig: the test model's "quadfreq" made
// the Heron's RF frequency (HARD on the MS electronics, a 32-bit word shifted into 0x90 a byte at
// a time and taken over by 0x91), an ADC sensor "rfdrive" on the Heron's channel 10 (select 0x22,
// read 0x22), and the option "erev". The MS electronics model's RF drive is lowest at 1003217 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/commands/cal_root.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_cal.h"
#include "firmware/core/opc_list.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/engine/ae_config.h"
#include "tests/firmware/commands/msc_rig.h"

namespace {

constexpr double kRfMinimumHz = 1003217.0;
constexpr uint32_t REG_RF_SHIFT = 0x90;
constexpr uint32_t REG_RF_LOAD = 0x91;
constexpr uint32_t REG_CHANNEL = 0x22;
constexpr uint32_t CH_RF_DRIVE = 10;
const char* const kErevNames[] = {"lp1", "lp2", "pp1", "pr1", "pr2", "s1b1", "s1c1", "s1d1"};
constexpr uint16_t EREV_S1D1 = 7;
constexpr uint16_t EREV_LP2 = 1;
const std::string kFresh = "1.00000000e+06,100.00,10000.00,500.00,2000.00,1000.00,50.00";

class CalRootTest : public MscRig {
 protected:
  std::string description() override {
    return MscRig::description() + "mse.rf.minimum = 1003217\n";
  }

  void SetUp() override {
    MscRig::SetUp();
    if (HasFatalFailure()) return;
    makeQuadfreqTheRfFrequency();
    addRfDriveSensor();
    addErevOption();
    ASSERT_EQ(initCalSubsys(1), 0);
    cal_ = session("tCal");  // a session made after the record was registered
    ASSERT_NE(cal_, nullptr);
    posted().clear();
    markEvents();
    markTrace();
  }
  void TearDown() override {
    msConfig.options = savedOptions_;
    msConfig.nOptions = savedOptionCount_;
    msConfig.sensors = savedSensors_;
    msConfig.nSensors = savedSensorCount_;
    msControlLevel = MS_CONTROL_NORMAL;
    MscRig::TearDown();
  }

  // "quadfreq" as the Heron's: 0 to 20 MHz over 32 bits, default 1 MHz, [0x90 (DAC), 0x91 8].
  void makeQuadfreqTheRfFrequency() {
    Parm* q = P("quadfreq");
    ASSERT_NE(q, nullptr);
    fixture::fillHead(*q, "quadfreq", PARM_HARD, 0.0, 20000000.0, 20000000.0 / 4294967295.0,
                      1000000.0, "%.4lf");
    ParmMse& m = fixture::fillHard(*q, BUS_MSE).mse;
    m = ParmMse{};
    m.dacOpcIndex = 0;
    opcListInit(&m.opcTemplate);
    const OPCWord shift{REG_RF_SHIFT, 0}, load{REG_RF_LOAD, 8};
    opcListAppendOPC(&m.opcTemplate, &shift, 0, 0, 0, 0);
    opcListAppendOPC(&m.opcTemplate, &load, 0, 0, 1, 0);
    m.dacType = DAC_ULONG;
    m.dacBits = 32;
    m.enableBit = ENABLE_BIT_NONE;
    ASSERT_EQ(parmOnValueSet(q, 1000000.0, 1), 0) << postedTexts();
    defaultOn_ = parmOnValue(q);  // 1 MHz as the 32-bit word realises it
    ASSERT_NEAR(defaultOn_, 1000000.0, 0.01);
  }

  // "rfdrive": channel 10's 8 bits over 0 to 12.75, scaled by 2000/255 (the Heron's row).
  void addRfDriveSensor() {
    savedSensors_ = msConfig.sensors;
    savedSensorCount_ = msConfig.nSensors;
    rfdrive_ = Sensor{};
    rfdrive_.name = "rfdrive";
    rfdrive_.kind = SENSOR_ADC;
    rfdrive_.scale = 2000.0 / 255.0;
    rfdrive_.format = "%.1lf";
    SensorAdc& a = rfdrive_.adc;
    a.adcMin = 0.0;
    a.adcMax = 12.75;
    a.replyIndex = 1;
    opcListInit(&a.readList);
    const OPCWord select{REG_CHANNEL, 0}, read{REG_CHANNEL | OPC_READ, 0};
    opcListAppendOPC(&a.readList, &select, CH_RF_DRIVE, 60, 0, 0);
    opcListAppendOPC(&a.readList, &read, 0, 0, 1, 0);
    a.adcType = 0;
    a.adcBits = 8;
    msConfig.sensors = &rfdrive_;
    msConfig.nSensors = 1;
    ASSERT_EQ(initSensorVars(1), 0) << postedTexts();
  }

  void addErevOption() {
    savedOptions_ = msConfig.options;
    savedOptionCount_ = msConfig.nOptions;
    options_.assign(msConfig.options, msConfig.options + msConfig.nOptions);
    options_.push_back(Option{"erev", EREV_S1D1, 8, const_cast<const char**>(kErevNames)});
    msConfig.options = options_.data();
    msConfig.nOptions = static_cast<uint16_t>(options_.size());
  }

  std::string cal(const std::string& text) { return command(cal_, text); }
  std::string ask(const std::string& text) { return query(cal_, text); }
  static double number(const std::string& text) { return std::atof(text.c_str()); }
  double onValue() { return parmOnValue(P("quadfreq")); }
  double actValue() { return parmActValue(P("quadfreq")); }
  double mass() { return parmActValue(P("mass")); }
  // The frequencies "quadfreq" was set to since the mark: each 0x91 takes the four bytes before.
  std::vector<double> framesSent() const {
    std::vector<double> out;
    uint32_t word = 0;
    for (const EngineOpcode& o : engineOpcodeLog()) {
      if (o.sequence <= markSequence_ || !o.write) continue;
      if (o.address == REG_RF_SHIFT) word = word << 8 | (o.data & 0xFF);
      if (o.address == REG_RF_LOAD) out.push_back(word * 20000000.0 / 4294967295.0);
    }
    return out;
  }
  // Reads of the RF drive since the mark.
  size_t driveReads() const {
    size_t n = 0;
    uint32_t channel = 0;
    for (const EngineOpcode& o : engineOpcodeLog()) {
      if (o.sequence <= markSequence_) continue;
      if (o.write && o.address == REG_CHANNEL) channel = o.data;
      if (!o.write && o.address == REG_CHANNEL && channel == CH_RF_DRIVE) ++n;
    }
    return n;
  }
  void markEvents() {
    MscRig::markEvents();
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    markSequence_ = log.empty() ? 0 : log.back().sequence;
  }

  ScpiHandle* cal_ = nullptr;
  Sensor rfdrive_{};
  std::vector<Option> options_;
  Option* savedOptions_ = nullptr;
  uint16_t savedOptionCount_ = 0;
  Sensor* savedSensors_ = nullptr;
  uint16_t savedSensorCount_ = 0;
  uint64_t markSequence_ = 0;
  double defaultOn_ = 0.0;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(CalRootTest, AFreshSessionAnswersTheDefaultPasses) {
  EXPECT_EQ(ask("CAL:MASS:RF?"), kFresh);
  // A session's change stays its own.
  ASSERT_EQ(cal("CAL:MASS:RF 1000000,0,20,2"), kNoErrors);
  EXPECT_EQ(ask("CAL:MASS:RF?"), "1.00000000e+06");
  ScpiHandle* other = session("tOther");
  EXPECT_EQ(query(other, "CAL:MASS:RF?"), kFresh);
}

TEST_F(CalRootTest, NoPassMeasuresNothingAndKeepsTheCentre) {
  ASSERT_EQ(cal("CAL:MASS:RF 1000500,0"), kNoErrors);
  EXPECT_EQ(ask("CAL:MASS:RF?"), "1.00050000e+06") << "the passes end at the first mass 0";
  EXPECT_DOUBLE_EQ(onValue(), defaultOn_);
  EXPECT_TRUE(framesSent().empty());
  EXPECT_EQ(driveReads(), 0u);
}

TEST_F(CalRootTest, OnePassFindsTheLeastDriveWithinHalfAStep) {
  ASSERT_EQ(cal("CAL:MASS:RF 1000000,100,10000,500,0"), kNoErrors) << postedTexts();
  EXPECT_NEAR(onValue(), kRfMinimumHz, 250.0);
  EXPECT_DOUBLE_EQ(actValue(), onValue());
  EXPECT_NEAR(mass(), msConfig.restMass, 1e-6);
  EXPECT_EQ(driveReads(), 41u) << "window 10000, step 500: 41 points, each read once";
  // Every point's frequency, then the pass's finding, the on value back, the new on value.
  const std::vector<double> sent = framesSent();
  ASSERT_EQ(sent.size(), 41u + 3u);
  for (int k = 0; k < 41; ++k) EXPECT_NEAR(sent[k], 990000.0 + 500.0 * k, 0.01) << k;
  EXPECT_NEAR(sent[42], 1000000.0, 0.01) << "the on value back";
  EXPECT_NEAR(sent.back(), onValue(), 0.01) << "the log ends at the new on value";
  const std::string rf = ask("CAL:MASS:RF?");
  EXPECT_NEAR(number(rf), onValue(), 0.5) << rf;
  EXPECT_EQ(traced("cMRF: Pass #1 at  100.00 AMU, min RF drive at "), 1);
  EXPECT_EQ(traced("cMRF: rfl[5,6,7]"), 0);
  EXPECT_EQ(traced("cMRF: rfl[25,26,27]"), 1) << "the least point 1003000, 217 Hz off";
}

TEST_F(CalRootTest, TheDefaultPassesRefineToHalfTheLastStep) {
  msConfig.maxMass = 2000.0;
  ASSERT_EQ(cal("CAL:MASS:RF"), kNoErrors) << postedTexts();
  EXPECT_NEAR(onValue(), kRfMinimumHz, 25.0);
  EXPECT_EQ(driveReads(), 41u + 41u) << "windows 10000 and 1000, steps 500 and 50";
  EXPECT_EQ(traced("cMRF: Pass #2 at 2000.00 AMU"), 1);
}

TEST_F(CalRootTest, AWindowOfMoreThan200PointsIsRefusedAndThePassesStayStored) {
  const std::string errors = cal("CAL:MASS:RF 1000000,100,100000,100");
  EXPECT_TRUE(has(errors, "-222,")) << errors;
  EXPECT_TRUE(has(errors, "RF cal freq window/step[0] (100000.0/100.0) requires > 200 iters."))
      << errors;
  EXPECT_EQ(ask("CAL:MASS:RF?"), "1.00000000e+06,100.00,100000.00,100.00,2000.00,1000.00,50.00");
  EXPECT_DOUBLE_EQ(onValue(), defaultOn_);
  EXPECT_EQ(driveReads(), 0u);
}

struct RangeCase {
  const char* args;
  const char* message;
};

class CalRangeTest : public CalRootTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CalRangeTest, APassValueOutOfRangeIsRefusedAndNothingIsStored) {
  const std::string errors = cal(std::string("CAL:MASS:RF ") + GetParam().args);
  EXPECT_TRUE(has(errors, "-222,")) << errors;
  EXPECT_TRUE(has(errors, GetParam().message)) << errors;
  EXPECT_EQ(ask("CAL:MASS:RF?"), kFresh);
  EXPECT_EQ(driveReads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cal, CalRangeTest,
    ::testing::Values(
        RangeCase{"1e6,1.4", "RF calibration mass[0] 1.40 out of range [1.50 - 1000.00]."},
        RangeCase{"1e6,100,10000,500,1000.01",
                  "RF calibration mass[1] 1000.01 out of range [1.50 - 1000.00]."},
        RangeCase{"1e6,100,9.9", "RF calibration freq window[0] 9.9 out of range [10.0 - 100000.0]."},
        // (the context of this long line leaves the message's end cut off in the queue)
        RangeCase{"1e6,100,10,1,100,10,1,100,100001",
                  "RF calibration freq window[2] 100001.0 out of range [10.0 - 1"},
        RangeCase{"1e6,100,10000,0.9", "RF calibration freq step[0] 0.9 out of range [1.0 - 10000.0]."},
        RangeCase{"1e6,100,10000,500,100,1000,10001",
                  "RF calibration freq step[1] 10001.0 out of range [1.0 - 10000.0]."}));

struct EdgeCase {
  double centre;
  const char* message;
};

class CalEdgeTest : public CalRootTest, public ::testing::WithParamInterface<EdgeCase> {};

// The least drive at the first point of the window (the centre 10000 Hz above it) or at the last.
TEST_P(CalEdgeTest, TheLeastDriveAtAnEdgeFailsAndRestoresEverything) {
  ASSERT_EQ(cal("CAL:MASS:RF 999000,0"), kNoErrors);
  markEvents();
  char line[96];
  std::snprintf(line, sizeof line, "CAL:MASS:RF %.1f,100,10000,500,0", GetParam().centre);
  const std::string errors = cal(line);
  EXPECT_TRUE(has(errors, "-310,")) << errors;
  EXPECT_TRUE(has(errors, GetParam().message)) << errors;
  EXPECT_DOUBLE_EQ(onValue(), defaultOn_) << "unchanged";
  EXPECT_DOUBLE_EQ(actValue(), defaultOn_) << "the on value again";
  EXPECT_NEAR(framesSent().back(), 1000000.0, 0.01);
  EXPECT_NEAR(mass(), msConfig.restMass, 1e-6);
  EXPECT_EQ(ask("CAL:MASS:RF?"), "9.99000000e+05,100.00,10000.00,500.00")
      << "the passes stored, the centre kept";
}

INSTANTIATE_TEST_SUITE_P(
    Cal, CalEdgeTest,
    ::testing::Values(
        EdgeCase{kRfMinimumHz + 10000.0,
                 "RF calibration min drive below search window (iter=1)."},
        EdgeCase{kRfMinimumHz - 10000.0,
                 "RF calibration min drive above search window (iter=1)."}));

// A constant drive that is not at either end of the sensor's range: every reading is least, so
// the point midway between the first and the last is the centre, and a flat parabola's apex too.
TEST_F(CalRootTest, EqualLeastReadingsGiveThePointMidwayBetweenTheFirstAndTheLast) {
  engineMseAdc(CH_RF_DRIVE, 128);
  ASSERT_EQ(cal("CAL:MASS:RF 1001000,100,10000,500,0"), kNoErrors) << postedTexts();
  EXPECT_EQ(traced("cMRF: rfl[19,20,21]"), 1);
  EXPECT_NEAR(onValue(), 1001000.0, 0.01);
}

TEST(CalLeastPoint, MidwayBetweenTheFirstAndTheLastEqualLeast) {
  struct Case {
    std::vector<double> readings;
    int expected;
  };
  const std::vector<Case> cases = {
      {{5, 4, 3, 2, 1}, 4},           // falling to the last
      {{1, 2, 3}, 0},                 // least first
      {{3, 1, 1, 1, 3}, 2},           // three equal
      {{3, 1, 2, 1, 3}, 2},           // equal but not adjacent
      {{3, 1, 1, 3, 3}, 1},           // two equal: truncated
      {{2, 2, 2, 2}, 1},              // all equal
      {{70000, 70000, 70000}, 0},     // above the starting least: none found, the first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calRfLeastPoint(c.readings.data(), static_cast<int>(c.readings.size())),
              c.expected);
  }
}

TEST_F(CalRootTest, AtControlLevelOneTheReadingsAreZeroAndFlat) {
  ASSERT_EQ(AENoteNewControlLevel(MS_CONTROL_IGNORE), 0);
  const std::string errors = cal("CAL:MASS:RF 1000000,100,10000,500,0");
  ASSERT_EQ(AENoteNewControlLevel(MS_CONTROL_NORMAL), 0);
  EXPECT_TRUE(has(errors, "RF calibration showed flat drive response of 0.00%.")) << errors;
  EXPECT_DOUBLE_EQ(onValue(), defaultOn_);
  EXPECT_NEAR(mass(), msConfig.restMass, 1e-6);
}

// Without electronics the readings are a V whose least point lies 2i + 1 points above the
// centre in pass i; a window of two steps puts the second pass's beyond its last point.
TEST_F(CalRootTest, AtControlLevelZeroTheSyntheticVMovesEachPass) {
  msControlLevel = MS_CONTROL_AVOID;
  ASSERT_EQ(cal("CAL:MASS:RF 1000000,100,10000,500,0"), kNoErrors) << postedTexts();
  EXPECT_NEAR(onValue(), 1000500.0, 0.01);
  const std::string errors = cal("CAL:MASS:RF 1000000,100,1000,500,200,1000,500");
  EXPECT_TRUE(has(errors, "RF calibration min drive above search window (iter=2).")) << errors;
}

TEST_F(CalRootTest, LowPowerElectronicsMakeTheCalibrationANoOp) {
  options_.back().value = EREV_LP2;
  ASSERT_EQ(cal("CAL:MASS:RF 1002000,100,10000,500,0"), kNoErrors);
  EXPECT_EQ(traced("ms_cal_mass_rf: No-op for LP electronics . . ."), 1);
  EXPECT_EQ(ask("CAL:MASS:RF?"), kFresh) << "nothing stored";
  EXPECT_EQ(driveReads(), 0u);
}

TEST_F(CalRootTest, SetUpChecksNameWhatIsMissing) {
  rfdrive_.name = "rfdrv";
  std::string errors = cal("CAL:MASS:RF 1000000,100,10000,500,0");
  EXPECT_TRUE(has(errors, "RF calibration attempted with no 'rfdrive' sensor defined.")) << errors;
  rfdrive_.name = "rfdrive";
  rfdrive_.kind = SENSOR_FUNCTION;
  errors = cal("CAL:MASS:RF 1000000,100,10000,500,0");
  EXPECT_TRUE(has(errors, "RF calibration attempted with 'rfdrive' sensor not MSE-based."))
      << errors;
  rfdrive_.kind = SENSOR_ADC;
  P("quadfreq")->hard.bus = BUS_LON;
  errors = cal("CAL:MASS:RF 1000000,100,10000,500,0");
  P("quadfreq")->hard.bus = BUS_MSE;
  EXPECT_TRUE(has(errors, "RF calibration attempted with the 'quadfreq' parm not MSE-based."))
      << errors;
  EXPECT_EQ(driveReads(), 0u);
}

TEST_F(CalRootTest, BaselineBeforeAnyIsStoredAnswersNoAge) {
  const std::string reply = ask("CAL:ABUND:BASE:SET?");
  EXPECT_EQ(reply, "-1,-1,-1,-1,-1,-1");
  EXPECT_EQ(ask("CAL:ABUND:BASE?"), reply) << "the default node";
}

TEST_F(CalRootTest, TheAutomaticBaselineSwitch) {
  ASSERT_EQ(cal("CAL:ABUND:BASE:AUTO ON"), kNoErrors);
  EXPECT_EQ(ask("CAL:ABUND:BASE:AUTO?"), "1");
  EXPECT_EQ(autoBaseGet(), 1);
  ASSERT_EQ(cal("CAL:ABUND:BASE:AUTO 0"), kNoErrors);
  EXPECT_EQ(ask("CAL:ABUND:BASE:AUTO?"), "0");
  EXPECT_EQ(autoBaseGet(), 0);
}

TEST_F(CalRootTest, TheCoefficientSetsAreRefusedAndAnswerIdentity) {
  std::string errors = cal("CAL:ABUND:NORM:COEF 1,2,3");
  EXPECT_TRUE(has(errors, "-222,") && has(errors, "Normalization not yet supported.")) << errors;
  errors = cal("CAL:MASS:CORR:COEF");
  EXPECT_TRUE(has(errors, "-222,") && has(errors, "Mass correction not yet supported.")) << errors;
  EXPECT_EQ(ask("CAL:ABUND:NORM:COEF?"), "0.00,1.000000");
  EXPECT_EQ(ask("CAL:MASS:CORR:COEF?"), "0.00,0.00");
}

// The lag calibration runs (its own tests: ae_lag_cal_test and the controller's
// cal_lag_lan_test); its failure is the command's: here the MS is not ready.
TEST_F(CalRootTest, TheLagCalibrationRunsAndItsFailureIsTheCommands) {
  const std::string errors = cal("CAL:MASS:LAG 69");
  EXPECT_FALSE(has(errors, "Command not available")) << errors;
  EXPECT_TRUE(has(errors, "1201,") && has(errors, "Mass spec not ready for acquisition")) << errors;
}

using QuillCalTest = QuillRig<CalRootTest>;

TEST_F(QuillCalTest, TheQuillRefusesWithItsOwnTexts) {
  std::string errors = cal("CAL:MASS:RF 1000000,100,10000,500");
  EXPECT_TRUE(has(errors, "RF calibration not supported for Q500 instruments.")) << errors;
  EXPECT_EQ(ask("CAL:MASS:RF?"), kFresh);
  errors = cal("CAL:ABUND:NORM:COEF 1");
  EXPECT_TRUE(has(errors, "Normalization not supported for Q500 instruments.")) << errors;
  errors = cal("CAL:MASS:CORR:COEF 1");
  EXPECT_TRUE(has(errors, "Mass correction not supported for Q500 instruments.")) << errors;
}

}  // namespace

namespace {

// The test model has no baseline parameters "base0".."base3": the measurement fails where it
// looks them up. The query answers -1 four times and succeeds, the error posted; storing fails.
TEST_F(CalRootTest, AFailedBaselineMeasurementAnswersMinusOneFourTimes) {
  EXPECT_EQ(ask("CAL:ABUND:BASE:MEAS?"), "-1,-1,-1,-1");
  std::string errors = query(cal_, "ERR:ALL?");
  EXPECT_TRUE(has(errors, "-310,") && has(errors, "base0")) << errors;
  errors = cal("CAL:ABUND:BASE");
  EXPECT_TRUE(has(errors, "-310,") && has(errors, "base0")) << errors;
  EXPECT_EQ(ask("CAL:ABUND:BASE:SET?"), "-1,-1,-1,-1,-1,-1") << "nothing stored";
}

}  // namespace
