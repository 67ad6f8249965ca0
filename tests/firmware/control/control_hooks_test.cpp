// The control core's upward hooks (what each call does while missing, partial installs) and the
// test model's tables as a family builds them: rows filled in zero-filled allocations, names
// resolved, and a refill in place that leaves the rows' run-time fields alone.
#include "firmware/control/control_hooks.h"

#include <cstring>

#include "firmware/core/ms_config.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

// Checks that the upward calls fall back to harmless answers, that installs add up, and that a
// family's set-up function fills the shared msConfig. Hooks and msConfig are globals, so both are
// cleared before and after a test. Tests then install hooks, call the core's plain functions and
// compare what comes back. Family set-up is reached through ControlFamilyOf, which finds entries
// only after fixture::install.
class ControlHooksTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ControlHooksReset();
    msConfig = MsConfig{};
  }
  // Clears this fixture's globals before the base class tears down, the reverse of SetUp, so no
  // hook of a finished test stays installed.
  void TearDown() override {
    ControlHooksReset();
    msConfig = MsConfig{};
    ServicesTest::TearDown();
  }
  // Scans the built table for an exact mnemonic and returns the first match, or null. Callers
  // dereference the result directly, so they must name a row that the table holds.
  static Parm* row(const char* name) {
    for (uint16_t i = 0; i < msConfig.nParms; ++i)
      if (std::strcmp(msConfig.parms[i].mnemonic, name) == 0) return &msConfig.parms[i];
    return nullptr;
  }
};

TEST_F(ControlHooksTest, MissingHooksDoTheLeast) {
  EXPECT_EQ(acqSignalActive(0), 0);
  EXPECT_EQ(acqSignalActive(3), 0);
  EXPECT_EQ(CurrentlyAcquiring(), 0);
  EXPECT_EQ(NoteNewAcquireRecipe(), 0);
  EXPECT_EQ(CurrentEditSignal(), 0);
  EXPECT_STREQ(OperatingLevelSetpoint(), "<unknown>");
  // No cable and no repeat program without their owners.
  EXPECT_EQ(kivReadReady(), 0);
  EXPECT_EQ(kivReadShutdown(), 0);
  // These two return nothing to compare; the test passes if they simply come back with no hook
  // behind them.
  kivUpdatePolledEvents();
  StopRepeating();
  // No run control: no run, and no data buffer for a set-up to arm.
  EXPECT_EQ(runInProgress(), 0);
  EXPECT_EQ(SetTotalExpectedDataWords(nullptr, 1), nullptr);
  // Includes 3 and 6, the Quill and Heron codes, which have no entries either until a family is
  // installed.
  for (uint16_t code : {0, 3, 6, 7}) {
    EXPECT_EQ(ControlFamilyOf(code).initConfig, nullptr) << code;
    EXPECT_EQ(ControlFamilyOf(code).resetConfig, nullptr) << code;
  }
}

TEST_F(ControlHooksTest, InstallsKeepWhatTheyDoNotName) {
  static int recipes = 0;
  // The lambdas capture nothing so that they convert to plain function pointers, which leaves
  // statics as their only state. Statics outlive a run of the test, so the count is zeroed here
  // for repeated runs.
  recipes = 0;
  ControlHooks first;
  first.acqSignalActive = [](uint16_t s) { return static_cast<uint8_t>(s == 2); };
  first.noteNewAcquireRecipe = [] { return static_cast<int32_t>(++recipes); };
  ControlHooksInstall(first);
  ControlHooks second;
  second.currentEditSignal = [] { return uint16_t{4}; };
  second.currentlyAcquiring = [] { return uint8_t{1}; };
  // This second set leaves acqSignalActive and noteNewAcquireRecipe unset; the checks below show
  // that the first set's functions still answer.
  ControlHooksInstall(second);
  EXPECT_EQ(acqSignalActive(2), 1);
  EXPECT_EQ(acqSignalActive(1), 0);
  EXPECT_EQ(NoteNewAcquireRecipe(), 1);
  EXPECT_EQ(recipes, 1);
  EXPECT_EQ(CurrentEditSignal(), 4);
  EXPECT_EQ(CurrentlyAcquiring(), 1);
  static int polled = 0, stopped = 0;
  polled = stopped = 0;
  ControlHooks cable;
  cable.kivReadReady = [] { return uint8_t{1}; };
  cable.kivUpdatePolledEvents = [] { ++polled; };
  cable.stopRepeating = [] { ++stopped; };
  ControlHooksInstall(cable);
  EXPECT_EQ(kivReadReady(), 1);
  // The cable set leaves this hook out, so it still gives the default while its neighbour answers
  // 1.
  EXPECT_EQ(kivReadShutdown(), 0);
  kivUpdatePolledEvents();
  StopRepeating();
  EXPECT_EQ(polled, 1);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(CurrentlyAcquiring(), 1) << "an install keeps what it does not name";
  ControlHooks level;
  level.operatingLevelSetpoint = [] { return "stby"; };
  ControlHooksInstall(level);
  EXPECT_STREQ(OperatingLevelSetpoint(), "stby");
  static uint8_t committed = 0;
  static uint32_t area[4];
  ControlHooks dataBus;
  dataBus.setTotalExpectedDataWords = [](const AcqRecipe*, uint8_t commit) -> void* {
    committed = commit;
    return area;
  };
  ControlHooksInstall(dataBus);
  // Only the address matters: the hook's pointer must come back unchanged. The commit flag is
  // tried as 1 and then 0 to show that it is passed through.
  EXPECT_EQ(SetTotalExpectedDataWords(nullptr, 1), area);
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(SetTotalExpectedDataWords(nullptr, 0), area);
  EXPECT_EQ(committed, 0);

  // A family's entries install one by one, and each code finds only its own.
  fixture::install();
  ControlHooks heronReset;
  // Names one entry of one family. The value -5 tells this function from the fixture's own reset,
  // while Heron's initConfig from the earlier install must survive.
  heronReset.heron.resetConfig = [] { return int32_t{-5}; };
  ControlHooksInstall(heronReset);
  EXPECT_NE(ControlFamilyOf(MS_MODEL_QUILL).initConfig, nullptr);
  EXPECT_NE(ControlFamilyOf(MS_MODEL_HERON).initConfig, nullptr);
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_HERON).resetConfig(), -5);
  EXPECT_EQ(ControlFamilyOf(5).initConfig, nullptr);
  ControlHooksReset();
  EXPECT_EQ(CurrentEditSignal(), 0);
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_QUILL).initConfig, nullptr);
}

TEST_F(ControlHooksTest, TheTestModelBuildsAndRefillsItsTablesInPlace) {
  fixture::install();
  const uint8_t eeprom[16] = {0, 0, 1, 'C', 'A', 'L'};
  ASSERT_EQ(ControlFamilyOf(MS_MODEL_HERON).initConfig(1, eeprom), 0);
  EXPECT_EQ(msConfig.maxSignals, 4);
  EXPECT_EQ(msConfig.logAmpVersion, 1);
  EXPECT_EQ(msConfig.nOptions, 3);
  EXPECT_EQ(msConfig.nParms, 34);
  EXPECT_EQ(msConfig.nZones + msConfig.nSensors, 0);
  EXPECT_EQ(msConfig.nFaults, 8);
  TqMallocRecord record{};
  EXPECT_TRUE(mallocFound(msConfig.parms, &record));
  EXPECT_STREQ(record.label, "Fixture Parms");
  // Aliases link one step at a time: al2 points at al1, and al1 at dly, so al2 is not resolved
  // straight to the end of the chain.
  EXPECT_EQ(row("al2")->alias.base, row("al1"));
  EXPECT_EQ(row("al1")->alias.base, row("dly"));
  EXPECT_EQ(row("opp")->hard.signLink.polarity, row("pol"));
  EXPECT_EQ(row("agg")->aggregate.members[1].parm, row("lens1"));
  // Both rows must point at the same word, not at equal copies.
  EXPECT_EQ(row("multb")->hard.mse.multiWord, row("multa")->hard.mse.multiWord);
  EXPECT_EQ(row("tri")->hard.mse.opcTemplate.count, 3);
  EXPECT_STREQ(row("bpth")->hard.lon.lonVariable, "bpthresh");
  // A row nobody touched is zero beyond its table fields.
  EXPECT_EQ(row("lens1")->slot[4].act, 0.0);
  EXPECT_EQ(row("lens1")->preview, nullptr);

  Parm* parms = msConfig.parms;
  Parm* lens1 = row("lens1");
  // Sets two run-time fields that the refill must leave alone, next to one table field that it
  // must overwrite: max goes from 1.0 back to 50.0.
  lens1->slot[0].on = 7.0;
  lens1->ignore = 1;
  lens1->max.value = 1.0;  // a table field a refill restores
  // Refills through the other family without clearing msConfig. The table address and row
  // positions must hold, since pointers such as lens1 are kept across it, while plain settings do
  // change: maxSignals drops from 4 to 1.
  ASSERT_EQ(ControlFamilyOf(MS_MODEL_QUILL).initConfig(0, eeprom), 0);
  EXPECT_EQ(msConfig.parms, parms);
  EXPECT_EQ(row("lens1"), lens1);
  EXPECT_EQ(lens1->slot[0].on, 7.0);
  EXPECT_EQ(lens1->ignore, 1);
  EXPECT_EQ(lens1->max.value, 50.0);
  EXPECT_EQ(msConfig.maxSignals, 1);
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_QUILL).resetConfig(), 0);
  EXPECT_EQ(fixture::resetCalls, 1);
  EXPECT_EQ(msConfig.logAmpEEPROM[3], 'C');
}

}  // namespace
