// The configuration record handed to the family of the detected model: before and after the
// hand-over, without power-on, an unknown model and a family not installed, and the reset.
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

// Bytes 2 to 5 carry the calibration mark 1, 'C', 'A', 'L'. The 7 in byte 6 is a value the
// hand-over test can recognise in the record's copy, and the bytes not listed are zero.
const uint8_t kCalibrated[16] = {0x11, 0x22, 1, 'C', 'A', 'L', 7};

class MsConfigTest : public ServicesTest {
 protected:
  // The product name is set by hand because a successful hand-over replaces this global as well as
  // the record.
  void SetUp() override {
    ServicesTest::SetUp();
    ControlHooksReset();
    initMsConfigVars(1);
    ProductName = "44XX_";
    setInstrumentModel(0, kZero);
  }
  // The hooks, record, model and name are globals, so they are put back here or the next test
  // would start with this one's family.
  void TearDown() override {
    ControlHooksReset();
    initMsConfigVars(1);
    setInstrumentModel(0, kZero);
    ProductName = "44XX_";
    ServicesTest::TearDown();
  }
  static constexpr uint8_t kZero[16] = {};
};

TEST_F(MsConfigTest, BeforeTheHandOverTheDefaultsStandAndEveryTableIsEmpty) {
  EXPECT_STREQ(msConfig.productName, "44XX_");
  EXPECT_EQ(msConfig.minMass, 10.0);
  EXPECT_EQ(msConfig.maxSignals, 1);
  EXPECT_EQ(msConfig.offSettleSec, 7.0f);
  EXPECT_EQ(msConfig.remoteShutdownFaultId, 32u);
  // Counts are not negative, so a zero sum means that each of the five is zero.
  EXPECT_EQ(msConfig.nOptions + msConfig.nParms + msConfig.nZones + msConfig.nSensors +
                msConfig.nFaults,
            0);
  EXPECT_EQ(msConfig.parms, nullptr);
  EXPECT_EQ(msControlLevel, MS_CONTROL_NORMAL);
  EXPECT_EQ(msFakeData, 0);
}

struct HandOverCase {
  uint16_t model;
  const char* product;
  uint16_t maxSignals;
};

TEST_F(MsConfigTest, EachFamilyBuildsTheRecordFromTheDetectedBytes) {
  const HandOverCase cases[] = {{3, "FX500", 1}, {6, "FX800", 4}};
  for (const HandOverCase& c : cases) {
    SCOPED_TRACE(c.model);
    // Back to the defaults in each round, so that the FX800 row cannot pass on what the FX500 row
    // left behind.
    initMsConfigVars(1);
    fixture::install();
    setInstrumentModel(c.model, kCalibrated);
    EXPECT_EQ(msIsQuill(), c.model == 3);
    EXPECT_EQ(msIsHeron(), c.model == 6);
    posted().clear();
    ASSERT_EQ(initMsConfig(1), 0);
    // Both rounds expect 1, so the count has to start again with each round's installation.
    EXPECT_EQ(fixture::initCalls, 1);
    EXPECT_STREQ(msConfig.productName, c.product);
    EXPECT_STREQ(ProductName, c.product);
    EXPECT_EQ(msConfig.maxSignals, c.maxSignals);
    EXPECT_EQ(msConfig.logAmpVersion, 1);
    EXPECT_EQ(msConfig.logAmpEEPROM[6], 7);
    EXPECT_EQ(msConfig.nParms, 34);
    EXPECT_EQ(msConfig.nOptions, 3);
    EXPECT_TRUE(postedCopy().empty());
  }
}

TEST_F(MsConfigTest, WithoutPowerOnNothingChangesNotEvenTheProductName) {
  // With a known model and its family installed, only the argument 0 can keep the family from
  // being called.
  fixture::install();
  setInstrumentModel(3, kCalibrated);
  EXPECT_EQ(initMsConfig(0), 0);
  EXPECT_EQ(fixture::initCalls, 0);
  EXPECT_STREQ(ProductName, "44XX_");
  EXPECT_EQ(msConfig.nParms, 0);
  // Not even for an unknown model.
  setInstrumentModel(9, kZero);
  // With 1 instead of 0, a model without a family gives -1 and a posted entry, as the next test
  // shows.
  EXPECT_EQ(initMsConfig(0), 0);
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(MsConfigTest, AnUnknownModelOrAFamilyNotInstalledLeavesTheDefaults) {
  struct Case {
    uint16_t model;
    bool installed;
  } cases[] = {{0, true}, {4, true}, {3, false}, {6, false}};
  // Models 0 and 4 have no family even with the hooks installed; 3 and 6 have one, but its hooks
  // are absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // Needed before the rows that install nothing: the row for model 4 leaves its hooks in place.
    ControlHooksReset();
    if (c.installed) fixture::install();
    setInstrumentModel(c.model, kCalibrated);
    posted().clear();
    EXPECT_EQ(initMsConfig(1), -1);
    EXPECT_TRUE(entryPosted(postedCopy(), -310,
                            "Unknown instrument model " + std::to_string(c.model) + "."));
    EXPECT_STREQ(msConfig.productName, "44XX_");
    EXPECT_STREQ(ProductName, "44XX_");
    EXPECT_EQ(msConfig.nParms, 0);
    // Still 0 although the bytes passed in carry the calibration mark: a refused model's bytes do
    // not reach the record.
    EXPECT_EQ(msConfig.logAmpVersion, 0);
    // The reset posts under the same number, -310, so the first entry is removed before looking
    // for the second.
    posted().clear();
    EXPECT_EQ(resetMsConfig(), -1);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, "Error resetting configuration: unknown mode."));
  }
}

TEST_F(MsConfigTest, TheResetRefillsInPlace) {
  fixture::install();
  setInstrumentModel(6, kCalibrated);
  ASSERT_EQ(initMsConfig(1), 0);
  Parm* parms = msConfig.parms;
  // A configuration field, which the reset must bring back from 2 to the family's 4, while the
  // run-time value below must survive.
  msConfig.maxSignals = 2;
  msConfig.parms[0].slot[0].on = 3.25;  // a run-time field
  EXPECT_EQ(resetMsConfig(), 0);
  EXPECT_EQ(fixture::resetCalls, 1);
  EXPECT_EQ(msConfig.parms, parms);
  EXPECT_EQ(msConfig.maxSignals, 4);
  EXPECT_EQ(msConfig.parms[0].slot[0].on, 3.25);
  // The family's own result is not passed on.
  ControlHooks failing;
  // The family answers -7, yet the reset returns 0; its -1 is for a model without an installed
  // family.
  failing.heron.resetConfig = [] { return int32_t{-7}; };
  ControlHooksInstall(failing);
  EXPECT_EQ(resetMsConfig(), 0);
}

}  // namespace
