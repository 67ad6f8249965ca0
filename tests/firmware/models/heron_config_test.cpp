// The Heron family's configuration: the revision detection from the simulation setting and the
// IOB and EXT identification words the MS-electronics model answers, the option gates, the LON
// converter's revision, the constants and maker name per revision, the whole build against the
// golden dumps, a run-time change of the revision, the allocation failures, and the entry points
// installed for model code 6.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/firmware/models/heron_config_rig.h"

namespace {

using heron_config_rig::EEPROM;
using heron_config_rig::GATE_EREV;
using heron_config_rig::GATE_FSET;
using heron_config_rig::GATE_LREV;

// ---- revision detection --------------------------------------------------------------------------

constexpr uint32_t MODEL_ANSWER = 0x10000;  // the model's own answer for the register
constexpr uint32_t SEND_FAILS = 0x20000;    // the engine answers the list with a failure

struct Detection {
  const char* what;
  int simulate;
  uint32_t idWord;
  uint32_t iob;  // the IOB register's read, MODEL_ANSWER or SEND_FAILS
  uint32_t ext;  // the EXT register's read, or MODEL_ANSWER
  const char* erev;
  const char* modelTrace;
  uint32_t iobTraced;
  int32_t extTraced;  // -1: no EXT read
  bool gate;
  const char* product;
  double maxMass;
  const char* maker;
};

class HeronDetection : public HeronConfig, public ::testing::WithParamInterface<Detection> {};

TEST_P(HeronDetection, RevisionProductAndMaker) {
  const Detection& d = GetParam();
  SimulateModel = d.simulate;
  MSEIDWord = d.idWord;
  if (d.iob != MODEL_ANSWER && d.iob != SEND_FAILS) engineMseRead(0xB0, d.iob);
  if (d.ext != MODEL_ANSWER) engineMseRead(0x45, d.ext);
  if (d.iob == SEND_FAILS) {
    EngineNextAnswer failing;
    failing.statusSet = true;
    failing.status = 0x80000001;
    engineInjectNext(failing);
  }
  const uint64_t before = osMicrosecondsGet();
  ASSERT_EQ(initMsConfig(1), 0);
  // The IOB board is given its 3 s after the select before the identification is read (a
  // refused list is answered at once).
  if (d.iob != SEND_FAILS) {
    EXPECT_GE(osMicrosecondsGet() - before, 3000000u);
  }
  EXPECT_EQ(option("erev"), d.erev);
  EXPECT_STREQ(msConfig.productName, d.product);
  EXPECT_STREQ(ProductName, d.product);
  EXPECT_EQ(msConfig.maxMass, d.maxMass);
  EXPECT_STREQ(ManufacturerName, d.maker);
  EXPECT_EQ(traced(d.modelTrace), 1) << d.modelTrace;
  char iob[64];
  std::snprintf(iob, sizeof iob, "   Mass Spectrometer IOB ID word = 0x%04x", d.iobTraced);
  EXPECT_EQ(traced(iob), 1) << iob;
  if (d.extTraced < 0) {
    EXPECT_EQ(traced("EXT ID word"), 0);
  } else {
    char ext[64];
    std::snprintf(ext, sizeof ext, "   Mass Spectrometer EXT ID word = 0x%04x",
                  static_cast<unsigned>(d.extTraced));
    EXPECT_EQ(traced(ext), 1) << ext;
  }
  EXPECT_EQ(postedCount(GATE_EREV), d.gate ? 1 : 0) << postedTexts();
  EXPECT_EQ(postedCount("not supported"), d.gate ? 1 : 0) << postedTexts();
  EXPECT_EQ(counts(), "5,112,7,48,109");
  EXPECT_EQ(postedCount("Problem with"), 0) << postedTexts();
}

constexpr const char* BQ = "BRISSOM-QUENNEL";
constexpr const char* TT = "TORVANE TECHNOLOGIES";
constexpr const char* FAKE1 = "   Faking   Mass Spec. model: Heron 1";

INSTANTIATE_TEST_SUITE_P(
    Table, HeronDetection,
    ::testing::Values(
        // faked by the simulation setting: no EXT read
        Detection{"sim6", 6, 0xE008, MODEL_ANSWER, MODEL_ANSWER, "pr2", FAKE1, 0x1b05, -1, false,
                  "Q800A", 3276.0, BQ},
        Detection{"sim6_lp2", 6, 0xE001, MODEL_ANSWER, MODEL_ANSWER, "lp2", FAKE1, 0x1b05, -1,
                  true, "Q800A", 3276.0, BQ},
        Detection{"sim6_pp1", 6, 0xE003, MODEL_ANSWER, MODEL_ANSWER, "pp1", FAKE1, 0x1b05, -1,
                  true, "Q800A", 3276.0, BQ},
        Detection{"sim7", 7, 0xE008, MODEL_ANSWER, MODEL_ANSWER, "s1b1",
                  "   Faking   Mass Spec. model: Heron 1B", 0x1b05, -1, false, "Q800B", 3276.0, BQ},
        Detection{"sim8", 8, 0xE008, MODEL_ANSWER, MODEL_ANSWER, "s1c1",
                  "   Faking   Mass Spec. model: Heron 1C", 0x1b05, -1, false, "Q800C", 1500.0, TT},
        Detection{"sim9", 9, 0xE004, MODEL_ANSWER, MODEL_ANSWER, "s1d1",
                  "   Faking   Mass Spec. model: Heron 1D", 0x1b05, -1, true, "Q800D", 3276.0, TT},
        // the EXT word decides
        Detection{"ext7_no_iob", 3, 0xE008, 0xFFFF, 0x0007, "pr2",
                  "   Assuming Mass Spec. model: Heron 1A", 0xffff, 0x0007, false, "Q800A", 3276.0,
                  BQ},
        Detection{"ext7_iob", 3, 0xE008, 0x1234, 0x0007, "s1b1",
                  "   Assuming Mass Spec. model: Heron 1B", 0x1234, 0x0007, false, "Q800B", 3276.0,
                  BQ},
        Detection{"ext6", 3, 0xE008, MODEL_ANSWER, 0xfff6, "s1b1",
                  "   Assuming Mass Spec. model: Heron 1B", 0x1b05, 0xfff6, false, "Q800B", 3276.0,
                  BQ},
        Detection{"ext5", 3, 0xE008, MODEL_ANSWER, 0x0005, "s1c1",
                  "   Assuming Mass Spec. model: Heron 1C", 0x1b05, 0x0005, false, "Q800C", 1500.0,
                  TT},
        Detection{"ext3", 3, 0xE008, MODEL_ANSWER, MODEL_ANSWER, "s1d1",
                  "   Assuming Mass Spec. model: Heron 1D", 0x1b05, 0x0003, false, "Q800D", 3276.0,
                  TT},
        Detection{"ext0", 3, 0xE008, MODEL_ANSWER, 0x0000, "s1d1",
                  "   Unkownd ExtID, Assuming Mass Spec. model: Heron 1D", 0x1b05, 0x0000, false,
                  "Q800D", 3276.0, TT},
        Detection{"ext4", 3, 0xE008, MODEL_ANSWER, 0x0004, "s1d1",
                  "   Unkownd ExtID, Assuming Mass Spec. model: Heron 1D", 0x1b05, 0x0004, false,
                  "Q800D", 3276.0, TT},
        // The IOB read fails and the EXT register answers nothing: Heron 1A with the revision
        // of the identification word, whose low byte 4 is below PR2.
        Detection{"both_fail_pr1", 3, 0xE004, SEND_FAILS, 0xFFFF, "pr1",
                  "   Assuming Mass Spec. model: Heron 1A", 0xffff, 0xffff, true, "Q800A", 3276.0,
                  BQ}),
    [](const ::testing::TestParamInfo<Detection>& info) { return std::string(info.param.what); });

// ---- options from the LON converter ---------------------------------------------------------------

TEST_F(HeronConfig, OldLonFirmwareGivesLr1Fs1AndBothGates) {
  for (uint16_t lfv : {1, 2, 3}) {
    SCOPED_TRACE(lfv);
    posted().clear();
    lonState.LFV = lfv;
    ASSERT_EQ(initHeronConfig(1, EEPROM), 0) << postedTexts();
    EXPECT_EQ(option("lrev"), lfv == 1 ? "lr1" : "lr2");
    EXPECT_EQ(option("fset"), lfv == 1 ? "fs1" : "fs3");
    EXPECT_EQ(option("cds"), "cds2");
    EXPECT_EQ(option("app"), "norm");
    EXPECT_EQ(postedCount(GATE_LREV), lfv == 1 ? 1 : 0) << postedTexts();
    EXPECT_EQ(postedCount(GATE_FSET), lfv == 1 ? 1 : 0) << postedTexts();
    EXPECT_EQ(postedCount(GATE_EREV), 0);
  }
}

// ---- constants -------------------------------------------------------------------------------------

TEST_F(HeronConfig, LogAmplifierVersionChoosesTheAbundanceConstants) {
  uint8_t eeprom[16];
  std::memcpy(eeprom, EEPROM, sizeof eeprom);
  eeprom[2] = 1;
  ASSERT_EQ(initHeronConfig(1, eeprom), 0);
  EXPECT_EQ(msConfig.logAmpVersion, 1);
  EXPECT_EQ(msConfig.abunK1, 370.0f);
  EXPECT_EQ(msConfig.abunK2, static_cast<float>(1.0 / 265.0));  // 0.00377358
  EXPECT_EQ(std::memcmp(msConfig.logAmpEEPROM, eeprom, 16), 0);
  eeprom[2] = 2;
  ASSERT_EQ(initHeronConfig(1, eeprom), 0);
  EXPECT_EQ(msConfig.logAmpVersion, 0);
  EXPECT_EQ(msConfig.abunK1, 100.0f);
  EXPECT_EQ(msConfig.abunK2, 0.00390625f);
  EXPECT_EQ(std::memcmp(msConfig.logAmpEEPROM, eeprom, 16), 0);
}

TEST_F(HeronConfig, RegisterImagesStartAtZeroAndNotAfterARefill) {
  heronBits27 = heronBits89 = heronBitsAF = 0xFFFF;
  ASSERT_EQ(initHeronConfig(1, EEPROM), 0);
  EXPECT_EQ(heronBits27 | heronBits89 | heronBitsAF, 0u);
  heronBits89 = 0x6;
  ASSERT_EQ(resetHeronConfig(), 0);
  EXPECT_EQ(heronBits89, 0x6u);
  // Without power-on nothing is built.
  const uint16_t parms = msConfig.nParms;
  Parm* rows = msConfig.parms;
  EXPECT_EQ(initHeronConfig(0, EEPROM), 0);
  EXPECT_EQ(msConfig.nParms, parms);
  EXPECT_EQ(msConfig.parms, rows);
}

// ---- the whole build against the golden dumps -------------------------------------------------------

struct GoldenVariant {
  int simulate;
  const char* file;
  bool all;  // every line, else the config and option lines
};

class HeronConfigGolden : public HeronConfig, public ::testing::WithParamInterface<GoldenVariant> {};

TEST_P(HeronConfigGolden, BuildMatchesTheGoldenDump) {
  SimulateModel = GetParam().simulate;
  ASSERT_EQ(initMsConfig(1), 0);
  EXPECT_TRUE(posted().empty()) << postedTexts();
  const std::string dump = dumpModelTables(names());
  std::vector<std::string> kinds = {"config", "option"};
  if (GetParam().all) kinds.insert(kinds.end(), {"values", "parm", "zone", "sensor", "fault"});
  for (const std::string& kind : kinds)
    EXPECT_EQ(dumpLines(dump, kind), heron_golden::goldenLines(GetParam().file, kind)) << kind;
}

INSTANTIATE_TEST_SUITE_P(Revisions, HeronConfigGolden,
                         ::testing::Values(GoldenVariant{6, "heron_1a.txt", true},
                                           GoldenVariant{7, "heron_1b.txt", true},
                                           GoldenVariant{8, "heron_1c_config.txt", false},
                                           GoldenVariant{9, "heron_1d.txt", true}));

// ---- a run-time change of the revision ----------------------------------------------------------

TEST_F(HeronConfig, RevisionChangedAtRunTimeRebuildsTheRowsOnly) {
  SimulateModel = 8;  // Heron 1C: the product and mass range that must survive
  ASSERT_EQ(initMsConfig(1), 0);
  ASSERT_EQ(initParmCtlVars(1), 0);
  Parm* capex = parmGetPtr("capex");
  capex->slot[1].on = 123.0;
  EXPECT_EQ(parmGetPtr("esrfv")->type, PARM_SOFT);
  Parm* const rows = msConfig.parms;

  msConfig.options[0].value = getOptionValueMnemonicIndex(0, "s1d1");
  ASSERT_EQ(resetMsConfig(), 0);
  EXPECT_EQ(postedCount(""), 0) << postedTexts();
  Parm* esrfv = parmGetPtr("esrfv");
  ASSERT_EQ(esrfv->type, PARM_HARD);
  EXPECT_EQ(esrfv->hard.mse.opcTemplate.opc[0].opcode, 0x87u);
  EXPECT_EQ(parmGetPtr("ess2")->type, PARM_SOFT);
  EXPECT_EQ(msConfig.parms, rows) << "refilled in place";
  EXPECT_EQ(parmGetPtr("capex")->slot[1].on, 123.0);
  EXPECT_EQ(counts(), "5,112,7,48,109");
  EXPECT_STREQ(msConfig.productName, "Q800C");
  EXPECT_EQ(msConfig.maxMass, 1500.0);
  EXPECT_STREQ(ManufacturerName, "TORVANE TECHNOLOGIES");
  EXPECT_EQ(option("erev"), "s1d1");
}

// ---- allocation failures --------------------------------------------------------------------------

struct Refusal {
  const char* label;
  const char* message;
};

class HeronConfigRefusal : public HeronConfig, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HeronConfigRefusal, NoTableIsBuiltWithoutTheOptionsAndNothingUnwinds) {
  tqMallocRefuse(GetParam().label, 1);
  int32_t result = 0;
  ASSERT_EQ(CatchLongJump([&] { result = initHeronConfig(1, EEPROM); }), 0) << postedTexts();
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(isPosted(GetParam().message)) << postedTexts();
  EXPECT_EQ(counts(), "0,0,0,0,0");
  // The constants do not need the options' names: the product then is the first revision's.
  EXPECT_STREQ(msConfig.productName, "Q800A");
  ASSERT_EQ(CatchLongJump([&] { result = resetHeronConfig(); }), 0) << postedTexts();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(counts(), "0,0,0,0,0");
}

INSTANTIATE_TEST_SUITE_P(
    Labels, HeronConfigRefusal,
    ::testing::Values(
        Refusal{"Configuration Options List", "Error allocating config options structure."},
        Refusal{"Configuration EREV Option Mnemonics", "Error allocating config option mnemonics."},
        Refusal{"Configuration FSET Option Mnemonics", "Error allocating config option mnemonics."},
        Refusal{"Configuration App Option Mnemonics", "Error allocating app option mnemonics."}));

// ---- the entry points ---------------------------------------------------------------------------

TEST_F(HeronConfig, TheFamilyAnswersForModelCodeSixOnly) {
  ControlHooksReset();
  heronInstallFamily();
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_HERON).initConfig, initHeronConfig);
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_HERON).resetConfig, resetHeronConfig);
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_QUILL).initConfig, nullptr);
  // The maker name is a buffer large enough for the longer name with its terminator.
  static_assert(sizeof ManufacturerName == 21);
}

}  // namespace
