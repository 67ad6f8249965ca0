// The mass calibration's coefficients and the automatic baseline against the engine model: the full
// defaults with the upward coefficients in single precision, the tracked copies restoring a change
// at a start that is not a power-on start, the Heron's calibration-switch pulse, an unknown model,
// and the automatic baseline's switch and pending flag (its measurement: ms_baseline_test).
#include "firmware/control/ms_cal.h"

#include <cmath>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_change.h"
#include "tests/firmware/control/control_rig.h"
#include "tests/firmware/control/fixture_cal.h"
#include "tests/firmware/control/fixture_faults.h"

namespace {

class MsCalTest : public ControlRig {
 protected:
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    fixture::addExtraRows(fixture_cal::rows);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    initMsIoVars(1);
    posted().clear();
    markEvents();
  }
  static double on(const char* name) { return parmOnValue(P(name)); }
  static void set(const char* name, double value) {
    ASSERT_EQ(parmOnValueSet(P(name), value, 1), 0) << name;
  }
  // The MS electronics' writes of one register since the mark.
  std::vector<std::string> writesOf(uint32_t reg) const {
    const std::string prefix = "MSE " + hex(reg) + "=";
    std::vector<std::string> out;
    for (const std::string& w : whatSinceMark())
      if (w.rfind(prefix, 0) == 0) out.push_back(w);
    return out;
  }
};

class MsCalQuillTest : public MsCalTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

void expectFullDefaults() {
  struct Row {
    const char* name;
    double value;  // as the defaults are written down
    bool exact;    // a double default, else a single-precision value printed to nine digits
  } rows[] = {{"mald0", -0.027784938, true},     {"mald1", 0.000137444, true},
              {"mald2", 5.86929e-9, true},       {"malu0", 0.027784938, false},
              {"malu1", -0.000137444004, false}, {"malu2", -5.86928994e-9, false},
              {"base0", 0.0, true},              {"base1", 0.0, true},
              {"base2", 0.0, true},              {"base3", 0.0, true}};
  for (const Row& r : rows) {
    const double v = parmOnValue(parmGetPtr(r.name));
    if (r.exact) EXPECT_EQ(v, r.value) << r.name;
    else EXPECT_NEAR(v, r.value, std::fabs(r.value) * 1e-8) << r.name;
  }
  // The upward coefficients are the downward ones negated in single precision, not in double.
  for (const char* pair : {"0", "1", "2"}) {
    const double down = parmOnValue(parmGetPtr((std::string("mald") + pair).c_str()));
    const double up = parmOnValue(parmGetPtr((std::string("malu") + pair).c_str()));
    EXPECT_EQ(up, static_cast<double>(static_cast<float>(-down))) << pair;
    EXPECT_NE(up, -down) << pair;
  }
}

TEST_F(MsCalTest, AFullInitialisationSetsTheDefaults) {
  for (const char* name : {"base0", "base1", "base2", "base3", "malu1", "mald1"}) set(name, 7.0);
  ASSERT_EQ(initMsCal(1), 0);
  expectFullDefaults();
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(MsCalQuillTest, AFullInitialisationSetsTheDefaults) {
  ASSERT_EQ(initMsCal(1), 0);
  expectFullDefaults();
}

TEST_F(MsCalTest, AStartWithoutPowerOnRestoresTheTrackedCoefficients) {
  ASSERT_EQ(initMsCal(1), 0);
  set("mald1", 0.0002);
  set("malu2", 3.5);
  set("xmald0", 4.0);  // not of the group: not tracked
  // The records lose their values (as rebuilt tables would); the copies hold them.
  for (const char* name : {"malu0", "malu1", "malu2", "mald0", "mald1", "mald2"})
    P(name)->slot[0] = ParmSlot{0.0, 0.0, 0.0};
  ASSERT_EQ(initMsCal(0), 0);
  EXPECT_EQ(on("mald1"), 0.0002);
  EXPECT_EQ(on("malu2"), 3.5);
  EXPECT_EQ(on("mald0"), -0.027784938);
  EXPECT_EQ(on("malu1"), static_cast<double>(static_cast<float>(-0.000137444)));
  EXPECT_EQ(on("base0"), 0.0);
  // The hooks hang once: a second change is tracked too, and a power-on start takes the defaults.
  set("mald2", 1.25);
  P("mald2")->slot[0] = ParmSlot{0.0, 0.0, 0.0};
  ASSERT_EQ(resetMsCal(0), 0);
  EXPECT_EQ(on("mald2"), 1.25);
  ASSERT_EQ(resetMsCal(1), 0);
  EXPECT_EQ(on("mald1"), 0.000137444);
  EXPECT_EQ(P("mald1")->note->next, nullptr) << "one tracking hook";
}

TEST_F(MsCalTest, TheHeronPulsesTheCalibrationSwitchOnAFullInitialisation) {
  struct Case {
    uint16_t model;
    uint8_t full;
    double before;
    std::vector<std::string> writes;  // register 0x89
  } cases[] = {
      {MS_MODEL_HERON, 1, 0.0, {"MSE 89=1", "MSE 89=0"}},
      {MS_MODEL_HERON, 1, 1.0, {}},
      {MS_MODEL_HERON, 0, 0.0, {}},
      {MS_MODEL_QUILL, 1, 0.0, {}},
  };
  const uint8_t eeprom[16] = {0, 0, 1, 'C', 'A', 'L'};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.model << " full " << int{c.full} << " from " << c.before);
    setInstrumentModel(c.model, eeprom);
    set("masscal", c.before);
    markEvents();
    ASSERT_EQ(resetMsCal(c.full), 0);
    EXPECT_EQ(writesOf(fixture_cal::REG_MASSCAL), c.writes);
    EXPECT_EQ(on("masscal"), c.before);
  }
}

TEST_F(MsCalTest, AnUnknownModelIsRefused) {
  const uint8_t eeprom[16] = {};
  setInstrumentModel(7, eeprom);
  set("mald1", 9.0);
  EXPECT_EQ(initMsCal(1), -1);
  EXPECT_TRUE(isPosted("MS calibration initialization called for unknown model = \"FX800\"."))
      << postedTexts();
  EXPECT_EQ(resetMsCal(1), -1);
  EXPECT_EQ(on("mald1"), 9.0);
}

TEST_F(MsCalTest, TheAutomaticBaselineStaysOffUntilTheNextStart) {
  ASSERT_EQ(initAutoCal(1), 0);
  EXPECT_EQ(autoBaseGet(), 1);
  EXPECT_EQ(autoBasePending(), 1);
  // Switched off, switching the MS on measures nothing (the measurement itself is
  // ms_baseline_test's) and the baseline stays pending.
  autoBaseSet(0);
  EXPECT_EQ(autoBaseGet(), 0);
  autoMsOn();
  EXPECT_EQ(autoBasePending(), 1);
  EXPECT_EQ(autoBaseGet(), 0);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
  ASSERT_EQ(initAutoCal(0), 0);
  EXPECT_EQ(autoBaseGet(), 1);
  EXPECT_EQ(autoBasePending(), 1);
  autoBaseSet(7);
  EXPECT_EQ(autoBaseGet(), 1);
}

bool cableShutdown = false;

TEST_F(MsCalTest, ARunReadyIsRefusedWhileTheRemoteShutdownIsIndicated) {
  ASSERT_EQ(initAutoCal(1), 0);
  // Only the refusal here: no baseline is measured when a run-ready passes.
  autoBaseSet(0);
  ControlHooks hooks;
  hooks.kivReadShutdown = [] { return static_cast<uint8_t>(cableShutdown); };
  ControlHooksInstall(hooks);
  ASSERT_EQ(initFaultCtl(1), 0);
  cableShutdown = false;
  EXPECT_EQ(CatchLongJump([] { autoRunRdy(); }), 0);
  // Rows: the cable's line, the model's remote-shutdown fault (its id) simulated or not, and the
  // summary bit reported.
  struct Row {
    bool cable;
    uint32_t faultId;
    bool simulated;
    const char* text;  // null: not refused
  } rows[] = {
      {true, 32, false, "Mass spec couldn't be turned on due to fault: 1"},
      {false, fixture::FAULT_REMOTE, true, "Mass spec couldn't be turned on due to fault: 32"},
      {false, fixture::FAULT_REMOTE, false, nullptr},
      {true, fixture::FAULT_REMOTE, false, "Mass spec couldn't be turned on due to fault: 32"},
      {true, (40u << 16) | 1, false, "Mass spec couldn't be turned on due to fault: 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.cable << " " << r.faultId << " " << r.simulated);
    cableShutdown = r.cable;
    msConfig.remoteShutdownFaultId = r.faultId;
    msFault word{};
    if (r.simulated) msFaultFromSingleBit(&word, r.faultId);
    ASSERT_EQ(setFakeStatus(&word, 0.0, 0.0, 0.0), 0);
    posted().clear();
    const int32_t caught = CatchLongJump([] { autoRunRdy(); });
    if (r.text == nullptr) {
      EXPECT_EQ(caught, 0);
      EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    } else {
      EXPECT_NE(caught, 0);
      EXPECT_TRUE(entryPosted(postedCopy(), 1101, r.text)) << postedTexts();
    }
    EXPECT_EQ(autoBasePending(), 1) << "no baseline taken";
  }
  const msFault none{};
  setFakeStatus(&none, 0.0, 0.0, 0.0);
  termFaultCtl();
  InstrumentTargetsReset();
}

}  // namespace
