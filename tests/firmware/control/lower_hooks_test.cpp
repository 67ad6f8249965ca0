// The control core reached from below through the hook tables it installs at start-up: the
// stores' and the LON network's questions (family, control level, options, parameter values by
// name), and the engine interface on the test model (what it reads of the parameters directly,
// what it writes through its hooks), end to end: the extension of the acquisition parameter block
// (start-of-acquisition and signal opcode sets) and a lens ramp, as the engine model took them.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/engine/engine_hooks.h"
#include "tests/firmware/buses/nv_image_decode.h"
#include "tests/firmware/control/control_rig.h"
#include "tests/platform/host_file.h"

namespace {

class LowerHooksTest : public ControlRig {
 protected:
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    // The start-up steps install the hooks; the rig installed stand-ins of its own before.
    BusHooksReset();
    EngineHooksReset();
    ASSERT_EQ(initMsConfigVars(1), 0);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
  }
};

class LowerHooksQuillTest : public LowerHooksTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

TEST_F(LowerHooksTest, TheStoresAskTheCore) {
  EXPECT_EQ(BusMsIsHeron(), 1);
  EXPECT_EQ(BusMsIsQuill(), 0);
  msControlLevel = MS_CONTROL_IGNORE;
  EXPECT_EQ(BusMsControlLevel(), MS_CONTROL_IGNORE);
  msControlLevel = MS_CONTROL_NORMAL;
  const struct {
    const char* option;
    const char* value;
    int16_t compared;
  } rows[] = {{"cds", "cds1", 1}, {"cds", "cds2", 0}, {"PUMP", "turbo_pump", 0},
              {"pump", "diff_pump", 1}, {"lrev", "lr2", 0}};
  for (const auto& r : rows)
    EXPECT_EQ(BusCompareOptionValue(r.option, r.value), r.compared) << r.option << " " << r.value;
  EXPECT_EQ(CatchLongJump([] { BusCompareOptionValue("erev", "s1b1"); }), -1);
  EXPECT_TRUE(isPosted("Unrecognized mass spectrometer option: erev"));

  // Signal-0 values by name; this model has no zones to give or take values.
  EXPECT_TRUE(BusParmZoneAccessInstalled());
  double v = 0;
  EXPECT_EQ(BusParmOnValueGet("mald0", &v), 0);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(BusParmOnValueGet("nosuch", &v), -1);
  markEvents();
  EXPECT_EQ(BusParmOnValueSet("lens1", 4.0), 0);
  EXPECT_EQ(parmActValueSS(0, P("lens1")), 4.0);
  EXPECT_EQ(whatSinceMark(), (std::vector<std::string>{"MSE 25=28"}));
  EXPECT_EQ(BusParmOnValueSet("nosuch", 4.0), -1);
  // Applied with force: a row of a group that is off still reaches the hardware.
  EXPECT_EQ(BusParmOnValueSet("grp0", 12.0), 0);
  EXPECT_EQ(parmActValueSS(0, P("grp0")), 12.0);
  EXPECT_EQ(BusZoneSetpointGet("quad", &v), -1);
  EXPECT_EQ(BusZoneToleranceSet("quad", 1.0), -1);
}

TEST_F(LowerHooksQuillTest, TheFamilyTestsFollowTheModel) {
  EXPECT_EQ(BusMsIsQuill(), 1);
  EXPECT_EQ(BusMsIsHeron(), 0);
}

// The first start with the core defaults the sector from the live parameters and burns it once;
// the next start recognises it, puts the stored value back into the parameter and burns nothing.
TEST_F(LowerHooksQuillTest, TheFlashSectorOfAFirstStartIsDefaultedFromTheParametersAndBurntOnce) {
  const std::string sector = temp_ / "flashregion";
  ASSERT_EQ(initFlashMemory(1), 0) << postedTexts();
  EXPECT_EQ(traced("iFM: Flash Image unrecognized. Ignoring . . ."), 1);
  EXPECT_EQ(traced("iFM: Older 'mald0' unavail. Default as parm '1.5' . . ."), 1);
  EXPECT_EQ(traced("rFM: No parameter access"), 0);
  std::map<std::string, std::string> f = nvImageDecode("flash", sector);
  EXPECT_EQ(f["@valid"], "1");
  EXPECT_EQ(f["@versionid"], "0x00000005");  // the Quill family's tables
  EXPECT_EQ(f["numburns"], "1");
  EXPECT_EQ(f["mald0"], "1.5");
  EXPECT_EQ(f["mald1"], "0.0");  // no such parameter: the table's default
  EXPECT_EQ(msControlLevel, MS_CONTROL_NORMAL);  // lowered while loading, then restored

  const std::string burnt = readFile(sector);
  P("mald0")->slot[0].on = P("mald0")->slot[0].act = -2.0;
  flashStoreForget();
  markTrace();
  ASSERT_EQ(initFlashMemory(1), 0) << postedTexts();
  EXPECT_EQ(traced("iFM: Flash Image Revision = 0x00000005 recognized."), 1);
  EXPECT_EQ(parmOnValueSS(0, P("mald0")), 1.5);
  EXPECT_EQ(parmActValueSS(0, P("mald0")), 1.5);
  EXPECT_EQ(readFile(sector), burnt);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
  flashStoreForget();
}

// What the engine reads of the parameters and options it calls directly on the model's rows;
// writing a parameter's opcodes is still the core's, through the engine's hook.
TEST_F(LowerHooksTest, TheEnginesQuestionsAboutParameters) {
  double v = -1;
  P("sig")->slot[3].on = 17.0;
  EXPECT_TRUE(parmOnValueByName("sig", 3, &v));
  EXPECT_EQ(v, 17.0);
  EXPECT_FALSE(parmOnValueByName("osgn", 1, &v));
  EXPECT_EQ(signalSpecificMseParm(0), P("sig"));
  EXPECT_EQ(signalSpecificMseParm(1), nullptr);
  EXPECT_EQ(parmMaxValueSS(0, P("lens1")), 50.0);
  EXPECT_EQ(hardParmMSEParmToDacUnits(0, P("opp"), 10.0), -10);
  EXPECT_EQ(hardParmMSEParmToDacBits(0, P("ssm"), 0.0, -1, 1), 0u);
  EXPECT_EQ(hardParmMSEParmToDacBits(0, P("ssm"), 0.0, 1, 1), 2048u);
  EXPECT_TRUE(optionIs("cds", "cds2"));
  EXPECT_FALSE(optionIs("cds", "cds1"));
  EXPECT_FALSE(optionIs("cds", "cds9"));
  EXPECT_FALSE(optionIs("erev", "s1b1"));  // the model has no such option
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
  P("sig")->slot[1].on = 17.4;
  EXPECT_FALSE(parmOnValuesDifferBySignal(0xA, P("sig")));
  EXPECT_TRUE(parmOnValuesDifferBySignal(0xB, P("sig")));
  ASSERT_EQ(hardParmDelaySet(P("sig"), 0.002, 0.001), 0);
  EXPECT_EQ(parmMaxDelay(P("sig")), 102000u);
  P("sig")->slot[2].on = 20.0;
  EXPECT_EQ(parmSignalChangeDelay(P("sig"), 3, 2), 5000u);
  OPCList list;
  opcListInit(&list);
  EngineAppendParmOPCs(&list, 2, P("sig"));
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.opc[0].opcode, fixture::REG_SIG);
  EXPECT_EQ(list.opc[0].data, 20u);
}

// The acquisition monitor's outputs by name: applied (sent and recorded), or only appended to a
// list for the delayed restore.
TEST_F(LowerHooksTest, TheMonitorsOutputsByName) {
  markEvents();
  EXPECT_TRUE(EngineParmApplyValue("lens1", 12.5));
  EXPECT_EQ(parmActValue(P("lens1")), 12.5);
  const std::vector<EngineOpcode> ops = engineOpcodeLog();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.back().address, fixture::REG_LENS1);
  EXPECT_FALSE(EngineParmApplyValue("nosuch", 1.0));

  OPCList list;
  opcListInit(&list);
  EXPECT_TRUE(EngineAppendParmValueOPCs(&list, "lens1", 12.5));
  EXPECT_TRUE(EngineAppendParmValueOPCs(&list, "dly", 40.0));
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.opc[0].opcode, fixture::REG_LENS1);
  EXPECT_EQ(list.opc[0].data, ops.back().data) << "the bits the applied value was sent with";
  EXPECT_EQ(list.opc[1].opcode, fixture::REG_DLY);
  EXPECT_EQ(parmActValue(P("dly")), 0.0);
  EXPECT_EQ(parmActValue(P("lens1")), 12.5) << "appending records nothing";
  EXPECT_FALSE(EngineAppendParmValueOPCs(&list, "nosuch", 1.0));
  EXPECT_EQ(list.count, 2);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

// Two signals of one recipe: a signal-specific row equal in both goes into the start-of-acquisition
// set; once the signals differ each signal's own set carries it with its settling from the other.
TEST_F(LowerHooksTest, TheExtensionOfTheParameterBlock) {
  ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
  ASSERT_EQ(hardParmDelaySet(P("sig"), 0.002, 0.001), 0);
  AcqRecipe recipe{};
  recipe.nSignals = 2;
  for (int i = 0; i < 2; ++i) {
    AcqSignalInfo& s = recipe.signals[i];
    s.signal = static_cast<uint16_t>(i + 1);
    s.code = 1;
    s.flybackDelay = 1000;
    s.abundanceGain = 1.0f;
    s.nRanges = 1;
    AcqRange& r = s.ranges[0];
    r.usecPerTic = 10.0f;
    r.nAverage = 1;
    r.repeatCount = 1;
    r.samples = 4;
    r.step = 2;
    r.preStartMass = 19.0f;
    r.filterStartMass = 19.5f;
    r.startMass = 20.05f;
    r.endMass = 30.0f;
    r.filterEndMass = 30.5f;
    r.postEndMass = 31.0f;
    r.nextStartMass = 19.0f;
    r.ceiling = 0x7FFFFFFF;
  }
  P("sig")->slot[1].on = 5.0;
  P("sig")->slot[2].on = 5.0;
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0) << postedTexts();
  EngineAcqParms p = engineAcqParms();
  ASSERT_TRUE(p.valid);
  ASSERT_EQ(p.soaOpcodes.size(), 1u);
  EXPECT_EQ(p.soaOpcodes[0].opcode, fixture::REG_SIG);
  EXPECT_EQ(p.soaOpcodes[0].data, 5u);
  ASSERT_EQ(p.signals.size(), 2u);
  EXPECT_TRUE(p.signals[0].opcodes.empty());
  EXPECT_TRUE(p.signals[1].opcodes.empty());

  P("sig")->slot[2].on = 7.0;
  ASSERT_EQ(AE_SetAcqParameters(&recipe), 0) << postedTexts();
  p = engineAcqParms();
  EXPECT_TRUE(p.soaOpcodes.empty());
  const uint32_t data[2] = {5, 7};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(p.signals[i].opcodes.size(), 1u) << i;
    EXPECT_EQ(p.signals[i].opcodes[0].opcode, fixture::REG_SIG);
    EXPECT_EQ(p.signals[i].opcodes[0].data, data[i]);
    // 2 ms + 2 steps of 1 ms from the other signal's value, longer than the flyback: it moves
    // into the flyback word.
    EXPECT_EQ(p.signals[i].flybackUs, 4000u) << i;
    EXPECT_EQ(p.signals[i].opcodes[0].waitUs, 0u) << i;
  }
}

TEST_F(LowerHooksTest, ALensRampOfAModelParameter) {
  const float masses[2] = {20.0f, 30.0f};
  const float values[2] = {1.0f, 2.0f};
  const OPCWord opcode{fixture::REG_LENS1, 0};
  ASSERT_EQ(AEAppendLinearRamp(0, P("lens1"), 2, masses, values, &opcode), 0) << postedTexts();
  const float negative[2] = {-1.0f, -3.0f};
  const OPCWord s2c{fixture::REG_S2C, 0};
  ASSERT_EQ(AEAppendLinearRamp(0, P("s2c"), 2, masses, negative, &s2c), 0) << postedTexts();
  ASSERT_EQ(AEUpdateRampTable(), 0);
  const std::vector<EngineRamp> table = engineRampTable();
  ASSERT_EQ(table.size(), 2u);
  using L = std::vector<std::pair<uint32_t, uint32_t>>;
  // lens1: 0.1 a DAC step; masses 20 and 30 AMU are DAC 400 and 600.
  EXPECT_EQ(table[0].lensOpcode, fixture::REG_LENS1);
  EXPECT_EQ(table[0].levels, (L{{0, 10}, {400, 10}, {600, 20}, {65535, 20}}));
  // s2c: every value negative, so the polarity is -1; the bits are 11-bit two's complement.
  EXPECT_EQ(table[1].lensOpcode, fixture::REG_S2C);
  EXPECT_EQ(table[1].levels, (L{{0, 0xFFF}, {400, 0xFFF}, {600, 0xFFD}, {65535, 0xFFD}}));
  EXPECT_TRUE(AELensBeingRamped(P("lens1")));
  EXPECT_FALSE(AELensBeingRamped(P("dly")));
}

}  // namespace
