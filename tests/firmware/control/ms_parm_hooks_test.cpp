// The core's change hooks on the model's parameters, set through the apply path against the engine
// model: what each hook makes the engine, the status panel, the board clock or the partner
// parameters do, and that a model without the parameters gets no hooks.
#include <string>
#include <vector>

#include "firmware/control/ms_parm_hooks.h"
#include "firmware/control/status_light.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/services/rtc_dates.h"
#include "tests/firmware/control/ms_rows_rig.h"

namespace {

class MsParmHooksTest : public MsRowsRig {
 protected:
  void SetUp() override {
    MsRowsRig::SetUp();
    if (HasFatalFailure()) return;
    aeRampsInit();
    ASSERT_EQ(initMsVars(1), 0);
    recipeNotes() = 0;
    markTrace();
  }
  void TearDown() override {
    aeRampsInit();
    MsRowsRig::TearDown();
  }
  static void set(const char* name, double value, uint16_t signal = 0) {
    ASSERT_EQ(parmOnValueSetSS(signal, P(name), value, 0), 0);
  }
  static double on(const char* name) { return parmOnValueSS(0, P(name)); }
  // The ramp of a lens in the global table; empty when it has none.
  static std::vector<float> rampValues(const char* name) {
    for (uint16_t i = 0; i < aeLensRampCount[0]; ++i)
      if (LensRamp[i].parm == P(name))
        return std::vector<float>(LensRamp[i].values, LensRamp[i].values + LensRamp[i].nLevels);
    return {};
  }
  static void ramp(const char* name, uint32_t reg, std::vector<float> values) {
    const float masses[2] = {10.0f, 100.0f};
    const OPCWord lens{reg, 0};
    ASSERT_EQ(AEAppendLinearRamp(0, P(name), 2, masses, values.data(), &lens), 0);
  }
};

TEST_F(MsParmHooksTest, MinimumInterSetTimeThenOneRecipeNote) {
  struct Row {
    double mist;
    float usec;
  } rows[] = {{0.0, 20000.0f}, {5.0, 5000.0f}, {12.5, 12500.0f}, {0.0, 20000.0f}};
  for (const Row& r : rows) {
    recipeNotes() = 0;
    set("mist", r.mist);
    EXPECT_EQ(AEInterSetUsec(), r.usec) << r.mist;
    EXPECT_EQ(recipeNotes(), 1) << r.mist;
  }
}

TEST_F(MsParmHooksTest, BurstsRebuildTheRecipe) {
  set("burst", 3);
  EXPECT_EQ(recipeNotes(), 1);
  set("tburst", 4);
  EXPECT_EQ(recipeNotes(), 2);
  set("mald0", 2);  // a parameter without a hook
  EXPECT_EQ(recipeNotes(), 2);
}

TEST_F(MsParmHooksTest, MassCalibrationReachesTheEngineWhenItChanges) {
  const uint32_t before = engineSends(NEW_MASS_ABUN_CORR_PARMS);
  set("masos", 17);
  EXPECT_EQ(engineSends(NEW_MASS_ABUN_CORR_PARMS), before + 1);
  EXPECT_EQ(engineBlock(NEW_MASS_ABUN_CORR_PARMS).at(0), 17u);
  set("masos", 17);  // no change: nothing sent
  EXPECT_EQ(engineSends(NEW_MASS_ABUN_CORR_PARMS), before + 1);
  set("masos", -70000);  // the engine's word holds the low 16 bits of the whole value
  EXPECT_EQ(engineBlock(NEW_MASS_ABUN_CORR_PARMS).at(0),
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(-70000))));
}

TEST_F(MsParmHooksTest, QuadrupolePolarityFollowsTheSourceOfTheCurrentSign) {
  // Rows: osgn, the source set, its value, and quadpola afterwards.
  struct Row {
    double osgn;
    const char* source;
    double value;
    double quadpola;
  } rows[] = {
      {0, "quadpolp", 1, 1}, {0, "quadpoln", 0, 1},  // negative source while positive: ignored
      {0, "quadpolp", 0, 0}, {1, "quadpoln", 1, 1},  {1, "quadpolp", 0, 1},
      {1, "quadpoln", 0, 0},
  };
  for (const Row& r : rows) {
    set("osgn", r.osgn);
    set(r.source, r.value);
    EXPECT_EQ(on("quadpola"), r.quadpola) << r.osgn << " " << r.source << "=" << r.value;
  }
  EXPECT_GE(traced("quadpola: [0] 0 -> 1"), 2);
  EXPECT_GE(traced("quadpola: [0] 1 -> 0"), 2);
}

TEST_F(MsParmHooksTest, EngineConfigurationGoesOutWhenItChanged) {
  const uint32_t before = engineSends(NEW_CONFIG_PARMS);
  msConfig.restMass = 20.0;
  set("maxcmfw", 5);
  EXPECT_EQ(engineSends(NEW_CONFIG_PARMS), before + 1);
  EXPECT_EQ(engineBlock(NEW_CONFIG_PARMS).at(15), 400u);  // the rest mass's DAC
  set("maxctfw", 6);  // the same configuration: nothing to send
  EXPECT_EQ(engineSends(NEW_CONFIG_PARMS), before + 1);
  msConfig.restMass = 30.0;
  set("maxctfw", 7);
  EXPECT_EQ(engineSends(NEW_CONFIG_PARMS), before + 2);
}

TEST_F(MsParmHooksTest, RealTimeSetsTheBoardClock) {
  set("realtime", 1700000000.0);
  uint32_t seconds = 0;
  ASSERT_EQ(RTCGetTimeValueLL(&seconds), 0);
  EXPECT_GE(seconds, 1700000000u);
  EXPECT_LE(seconds, 1700000001u);
}

TEST_F(MsParmHooksTest, IobPolaritiesMoveTheirOutputs) {
  struct Row {
    const char* polarity;
    double value;
    const char* output;
    double level;
  } rows[] = {
      {"iobaop", 1, "iobao", -10},   // its minimum
      {"iobaop", 0, "iobao", 60},    // iobaomax's on value
      {"iobfcrp", 1, "iobfcr", -5},  // its minimum
      {"iobfcrp", 0, "iobfcr", 95},  // its maximum
      {"iobauxrp", 1, "iobao", 60},  // nothing moves
  };
  for (const Row& r : rows) {
    set(r.polarity, r.value);
    EXPECT_EQ(on(r.output), r.level) << r.polarity << "=" << r.value;
  }
  set("iobaomax", 33);
  set("iobaop", 1);
  set("iobaop", 0);
  EXPECT_EQ(on("iobao"), 33);
}

TEST_F(MsParmHooksTest, LensOffsetShiftsTheRampOfItsPartnerOnlyWhileAPartnerIsRamped) {
  // Nothing ramped: the offset moves its partner's value only.
  set("ess2l", 2.0);
  EXPECT_EQ(traced("ess2l:"), 0);
  EXPECT_TRUE(rampValues("ess1").empty());

  // The y partner ramped: its whole ramp moves by the change, kept within 0 and its maximum.
  ramp("ess1", fixture_ms::REG_ESS1, {5.0f, 10.0f});
  set("ess2l", 3.5);  // +1.5
  EXPECT_EQ(rampValues("ess1"), (std::vector<float>{6.5f, 11.5f}));
  EXPECT_EQ(traced("ess2l: [0] shift 'ess1' ramp by 1.5 (0.0, 25.5)"), 1);
  set("ess2l", -3.0);  // -6.5
  EXPECT_EQ(rampValues("ess1"), (std::vector<float>{0.0f, 5.0f}));
  set("ess2l", 20.0);  // +23
  EXPECT_EQ(rampValues("ess1"), (std::vector<float>{23.0f, 25.5f}));

  // The x partner ramped too: still the y partner's ramp that moves, never the x partner's.
  ramp("capx", fixture_ms::REG_CAPX, {1.0f, 2.0f});
  set("ess2l", 19.0);  // -1
  EXPECT_EQ(rampValues("ess1"), (std::vector<float>{22.0f, 24.5f}));
  EXPECT_EQ(rampValues("capx"), (std::vector<float>{1.0f, 2.0f}));

  // Only the x partner ramped: the shift is asked for, and the unramped partner has none to move.
  aeRampsInit();
  ramp("capx", fixture_ms::REG_CAPX, {1.0f, 2.0f});
  markTrace();
  set("ess2l", 18.0);
  EXPECT_EQ(traced("ess2l: [0] shift 'ess1' ramp by -1"), 1);
  EXPECT_EQ(rampValues("capx"), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(rampValues("ess1").empty());

  // No change of the offset: no shift.
  ramp("ess1", fixture_ms::REG_ESS1, {5.0f, 10.0f});
  set("ess2l", 18.0);
  EXPECT_EQ(rampValues("ess1"), (std::vector<float>{5.0f, 10.0f}));
}

class MsParmHooksQuillTest : public MsParmHooksTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(MsParmHooksQuillTest, CalibrationValveShowsOnThePanel) {
  statusPanelByte = 0x11;
  set("cal", 1);
  EXPECT_EQ(statusPanelByte, 0x15);
  EXPECT_EQ(engineMseWritten(0x03), 0x15u);
  set("cal", 0);
  EXPECT_EQ(statusPanelByte, 0x11);
  EXPECT_EQ(engineMseWritten(0x03), 0x11u);
}

TEST_F(MsRowsRig, NoHooksWithoutPowerOnOrWithoutTheParameters) {
  ASSERT_EQ(initMsVars(0), 0);
  for (uint16_t i = 0; i < msConfig.nParms; ++i) EXPECT_EQ(msConfig.parms[i].note, nullptr) << i;
  // The fixture's own table has none of the hooked parameters: nothing to hang, nothing raised.
  fixture::install();
  ASSERT_EQ(initMsConfig(1), 0);
  ASSERT_EQ(initParmCtlVars(1), 0);
  posted().clear();
  EXPECT_EQ(CatchLongJump([] { initMsVars(1); }), 0);
  for (uint16_t i = 0; i < msConfig.nParms; ++i) EXPECT_EQ(msConfig.parms[i].note, nullptr) << i;
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(MsRowsRig, EachHookedParameterGetsOneHook) {
  ASSERT_EQ(initMsVars(1), 0);
  for (const char* name : {"cal", "masgs", "masos", "quadpola", "quadpolp", "quadpoln", "burst",
                           "tburst", "maxcmfw", "maxctfw", "mist", "ess2l", "realtime", "iobaop",
                           "iobfcrp", "iobauxrp"}) {
    const Bead* chain = P(name)->note;
    ASSERT_NE(chain, nullptr) << name;
    EXPECT_EQ(chain->next, nullptr) << name;
  }
  EXPECT_EQ(P("massdac")->note, nullptr);
  EXPECT_EQ(P("ess2")->note, nullptr);
}

}  // namespace
