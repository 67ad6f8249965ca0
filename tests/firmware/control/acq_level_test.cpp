// The MS operating level on the virtual clock against the engine model's MS electronics, with the
// test model's groups 0, 1, 2 and 15 and the mass axis: each family's switch sequences in the MSE
// log, the off-time wait, the ready subsets a change removes, switching on while on, the checks
// before and during an acquisition with their recovery tries, and switch-ons that another task
// overtakes (an "OFF", a fault's standby) while they wait.
#include <cstring>

#include "firmware/parser/scpi_objects.h"
#include "tests/firmware/control/level_rig.h"

namespace {

using V = std::vector<std::string>;

class AcqLevelTest : public LevelRig {
 protected:
  // The switch-on of another task, started now: its result, its caught value and when it ended.
  struct Background {
    int32_t caught = -99;
    double endedAt = 0.0;
    bool done = false;
  };
  static Background& background() {
    static Background b;
    return b;
  }
  static OsTaskId switchOnInBackground() {
    background() = Background{};
    return CreateProcess(
        [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
          background().caught =
              CatchLongJump([] { acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL); });
          background().endedAt = boardSeconds();
          background().done = true;
        },
        "tOn", 0, 100, 0);
  }
  static int32_t caughtOf(void (*body)()) { return CatchLongJump(body); }
  // Writes to the registers of the groups' rows and the mass DAC, in order.
  std::vector<std::string> switchWrites() const {
    std::vector<std::string> out;
    for (const std::string& e : whatSinceMark())
      if (e.rfind("MSE 3=", 0) != 0) out.push_back(e);
    return out;
  }
  static uint16_t readySubsets() {
    uint16_t on = 0;
    for (uint16_t bit = 1; bit <= 16; bit <<= 1)
      if (rdyLevelIncludes(bit)) on = static_cast<uint16_t>(on | bit);
    return on;
  }
};

class QuillLevelTest : public AcqLevelTest {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
  void SetUp() override {
    AcqLevelTest::SetUp();
    if (HasFatalFailure()) return;
    // The Quill family has no LON network: the model's LON row becomes a test row that the
    // Quill never finds present.
    for (uint16_t i = 0; i < msConfig.nFaults; ++i) {
      FaultDesc& row = msConfig.faults[i];
      if (row.source != FAULT_SOURCE_LON) continue;
      row.source = FAULT_SOURCE_TEST;
      row.test = FaultTest{nullptr, 0};
    }
  }
};

// ---- the families' sequences ------------------------------------------------------------------

// Heron: the axis first (group 0 is an axis group), then groups 0 to 15; standby values for standby.
TEST_F(AcqLevelTest, HeronSequencesInTheMseLog) {
  switchedOn();
  EXPECT_EQ(switchWrites(), (V{"MSE 73=a", "MSE a4=0", "MSE 24=c8", "MSE 74=14", "MSE 75=1e",
                               "MSE 80=32", "MSE 8f=32"}))
      << "group 0, the axis at its rest mass, then groups 1, 2 and 15";
  struct Row {
    uint16_t level, subsets;
    V writes;
  } rows[] = {
      {ACQ_LEVEL_STBY, 0x1F,
       {"MSE a4=0", "MSE 24=0", "MSE 73=5", "MSE 74=2", "MSE 75=0", "MSE 80=3", "MSE 8f=4"}},
      {ACQ_LEVEL_OFF, 0x1F,
       {"MSE a4=0", "MSE 24=0", "MSE 73=0", "MSE 74=1", "MSE 75=0", "MSE 80=0", "MSE 8f=0"}},
      // Without an axis group the axis stays.
      {ACQ_LEVEL_OFF, 0x04, {"MSE 74=1", "MSE 75=0", "MSE 8f=0"}},
      {ACQ_LEVEL_STBY, 0x08, {"MSE 8f=4"}},
      {ACQ_LEVEL_OFF, 0x01, {"MSE a4=0", "MSE 24=0", "MSE 73=0"}},
      {3, 0x1F, {}},  // not a level
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " subsets " << r.subsets);
    markEvents();
    EXPECT_EQ(acqLevelSet(r.level, r.subsets), 0);
    EXPECT_EQ(switchWrites(), r.writes);
  }
}

// Quill: groups 15 down to 1, the axis (always), group 0; standby is off.
TEST_F(QuillLevelTest, QuillSequencesInTheMseLog) {
  switchedOn();
  EXPECT_EQ(switchWrites(), (V{"MSE 73=a", "MSE a4=0", "MSE 24=c8", "MSE 74=14", "MSE 75=1e",
                               "MSE 80=32", "MSE 8f=32"}));
  const V allOff = {"MSE 8f=0", "MSE 80=0", "MSE 74=1", "MSE 75=0",
                    "MSE a4=0", "MSE 24=0", "MSE 73=0"};
  struct Row {
    uint16_t level, subsets;
    V writes;
  } rows[] = {
      {ACQ_LEVEL_STBY, 0x1F, allOff},
      {ACQ_LEVEL_OFF, 0x1F, allOff},
      {ACQ_LEVEL_OFF, 0x04, {"MSE 8f=0", "MSE 74=1", "MSE 75=0", "MSE a4=0", "MSE 24=0"}},
      {ACQ_LEVEL_STBY, 0x01, {"MSE a4=0", "MSE 24=0", "MSE 73=0"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " subsets " << r.subsets);
    markEvents();
    EXPECT_EQ(acqLevelSet(r.level, r.subsets), 0);
    EXPECT_EQ(switchWrites(), r.writes);
  }
  // Quill switches on with settling awaited before groups 1 to 15; the panel shows the MS on.
  EXPECT_EQ(statusPanelByte & 0x02, 0);
  switchedOn();
  EXPECT_EQ(statusPanelByte & 0x02, 0x02);
  acqLevelSet(ACQ_LEVEL_STBY, 0x02);
  EXPECT_EQ(statusPanelByte & 0x02, 0);
}

TEST_F(AcqLevelTest, StartUpSwitchesEveryGroupOffAndTheFirstSwitchOnWaitsTheOffTime) {
  markEvents();
  const double began = boardSeconds();
  ASSERT_EQ(initAcqCtl(1), 0);
  EXPECT_EQ(switchWrites(), (V{"MSE a4=0", "MSE 24=0", "MSE 73=0", "MSE 74=1", "MSE 75=0",
                               "MSE 80=0", "MSE 8f=0"}));
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
  ASSERT_EQ(acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL), 0);
  EXPECT_NEAR(boardSeconds() - began, msConfig.offSettleSec, 0.2);
}

// ---- the off time ---------------------------------------------------------------------------

TEST_F(AcqLevelTest, SwitchingOnWaitsOutTheOffTimeAndNotAnHourLater) {
  // Rows: seconds between the switch-off and the switch-on, seconds the switch-on then takes.
  struct Row {
    double after;
    double takes;
  } rows[] = {{0.0, 10.0}, {4.0, 6.0}, {9.5, 0.5}, {3600.0, 0.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.after);
    switchedOn();
    ASSERT_EQ(acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL), 0);
    EXPECT_NEAR(SecSinceAcqLevelOn(), 0.0, 0.05);
    YieldCPU(static_cast<uint32_t>(r.after * 1000000));
    EXPECT_NEAR(SecSinceAcqLevelOn(), r.after, 0.05);
    EXPECT_NEAR(SecSinceAcqLevelStable(), r.after, 0.05);
    markEvents();
    const double began = boardSeconds();
    ASSERT_EQ(acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL), 0);
    // At least the rest of the off time; the exchanges with the electronics add board time
    // that depends on how fast the host runs the model, so the upper bound is loose (the off
    // time itself is 10 s).
    const double took = boardSeconds() - began;
    EXPECT_GE(took, r.takes - 0.05);
    EXPECT_LT(took, r.takes + 1.0);
    EXPECT_EQ(switchWrites().front(), "MSE 73=a") << "nothing is switched off first";
    EXPECT_EQ(SecSinceAcqLevelOn(), 0.0);
  }
}

// ---- the ready subsets -----------------------------------------------------------------------

TEST_F(AcqLevelTest, LevelsRemoveSharedSubsetsAndSignalOnlyAChange) {
  switchedOn();
  EXPECT_EQ(readySubsets(), 0x1F);
  EXPECT_EQ(happenings(), (std::vector<int16_t>{hap_rnsInstReadyChanged}));
  // Rows: level and subsets set, then the level, the subsets on and whether it was signalled.
  struct Row {
    uint16_t level, subsets;
    uint16_t levelAfter, on;
    bool signalled;
  } rows[] = {
      {ACQ_LEVEL_OFF, 0x01, ACQ_LEVEL_OFF, 0x1E, true},
      {ACQ_LEVEL_OFF, 0x04, ACQ_LEVEL_OFF, 0x00, false},  // 4, and 2, 8, 16 sharing its groups
      {ACQ_LEVEL_ON, 0x01, ACQ_LEVEL_ON, 0x1F, true},     // on takes every group of the model
      {ACQ_LEVEL_STBY, 0x08, ACQ_LEVEL_STBY, 0x13, true},  // 8 shares group 15 with 4
      {ACQ_LEVEL_STBY, 0x10, ACQ_LEVEL_STBY, 0x01, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " subsets " << r.subsets);
    YieldCPU(20000000);
    happenings().clear();
    ASSERT_EQ(CatchLongJump([&] { acqLevelSet(r.level, r.subsets); }), 0) << postedTexts();
    EXPECT_EQ(getRdyLevel(), r.levelAfter);
    EXPECT_EQ(readySubsets(), r.on);
    EXPECT_EQ(!happenings().empty(), r.signalled);
  }
}

TEST_F(AcqLevelTest, SwitchingOnWhileOnWithAFaultSwitchesSubsetOneOffAndWaits) {
  switchedOn();
  YieldCPU(60000000);
  // A short "rfover" (group 1): latched by the engine until the switch-on clears it. The reading
  // puts group 1's subsets to standby in this task; subset 1 (group 0, the axis) goes off.
  engineStatusBits(fixture::AE_RFOVER);
  engineStatusBits(0);
  markEvents();
  const double began = boardSeconds();
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL); }), 0) << postedTexts();
  // The settling wait, plus the opcode exchanges around it: those take board time while the
  // engine model answers, more of it on a loaded host.
  EXPECT_GE(boardSeconds() - began, msConfig.offSettleSec);
  EXPECT_LT(boardSeconds() - began, msConfig.offSettleSec + 1.0);
  EXPECT_EQ(switchWrites(),
            (V{"MSE 74=2", "MSE 75=0", "MSE 80=3", "MSE 8f=4",             // the fault's standby
               "MSE a4=0", "MSE 24=0", "MSE 73=0",                         // subset 1 off
               "MSE 73=a", "MSE a4=0", "MSE 24=c8", "MSE 74=14", "MSE 75=1e",  // on again
               "MSE 80=32", "MSE 8f=32"}));
  EXPECT_EQ(traced("hMSS: Shutting down MS (g/r=0x02/16) after fault 0x00000002"), 1);
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_ON);
  EXPECT_EQ(readySubsets(), 0x1F);
  EXPECT_EQ(traced("Not switching on"), 0) << "its own standby does not stop the switch-on";
}

TEST_F(AcqLevelTest, AFaultThatMayNotRecoverStopsTheSwitchOn) {
  YieldCPU(60000000);
  engineStatusBits(fixture::AE_VACUUM);
  markEvents();
  EXPECT_EQ(caughtOf([] { acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL); }), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Mass spec couldn't be turned on due to fault: 1"));
  EXPECT_TRUE(switchWrites().empty());
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
  EXPECT_NEAR(SecSinceAcqLevelStable(), 0.0, 0.05) << "the end of the change is stamped";
}

// ---- overtaken switch-ons ---------------------------------------------------------------------

TEST_F(AcqLevelTest, OffDuringASwitchOnsWaitEndsOff) {
  ASSERT_EQ(acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL), 0);  // the off time now
  markEvents();
  ASSERT_NE(switchOnInBackground(), 0);
  YieldCPU(5000000);
  EXPECT_FALSE(background().done) << "it waits the off time";
  EXPECT_EQ(SecSinceAcqLevelStable(), 0.0) << "while a change runs";
  ASSERT_EQ(acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL), 0);  // a host's "OFF"
  YieldCPU(20000000);
  ASSERT_TRUE(background().done);
  EXPECT_EQ(background().caught, 0);
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
  EXPECT_EQ(readySubsets(), 0);
  EXPECT_EQ(traced("acqLevelSet: Overtaken by another task.  Not switching on."), 1);
  EXPECT_EQ(switchWrites(), (V{"MSE a4=0", "MSE 24=0", "MSE 73=0", "MSE 74=1", "MSE 75=0",
                               "MSE 80=0", "MSE 8f=0"}))
      << "the \"OFF\" alone: nothing switched on before or after it";
  EXPECT_EQ(happenings().size(), 0u) << "the level stayed off";
}

TEST_F(AcqLevelTest, AFaultArrivingDuringTheWaitIsNeverUndone) {
  switchedOn();
  // The apply path's standby of subset 2 (groups 1 and 2): subsets 1 and 8 stay on.
  ASSERT_EQ(acqLevelSet(ACQ_LEVEL_STBY, 0x02), 0);
  EXPECT_EQ(readySubsets(), 0x09);
  ASSERT_NE(switchOnInBackground(), 0);
  YieldCPU(3000000);
  // "inactive" (group 0) arrives; the next reading, in another task as the monitor reads, puts
  // subset 1 to standby.
  engineStatusBits(fixture::AE_INACTIVE);
  markEvents();
  msFault seen;
  internalFaultQuery(&seen, 0, 1, 1);
  EXPECT_EQ(switchWrites(), (V{"MSE a4=0", "MSE 24=0", "MSE 73=5"}));
  YieldCPU(20000000);
  ASSERT_TRUE(background().done);
  EXPECT_EQ(background().caught, 0);
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_STBY);
  EXPECT_EQ(readySubsets(), 0x08);
  EXPECT_EQ(switchWrites(), (V{"MSE a4=0", "MSE 24=0", "MSE 73=5"})) << "nothing switched on after";
  EXPECT_EQ(traced("Not switching on"), 1);

  // Without a subset for the fault to put to standby, the switch-on reads the fault after its
  // wait: one that may not recover stops it.
  ASSERT_EQ(acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSETS_ALL), 0);
  engineStatusBits(0);
  clearAllLatchedFaults();
  ASSERT_NE(switchOnInBackground(), 0);
  YieldCPU(3000000);
  engineStatusBits(fixture::AE_VACUUM);
  markEvents();
  YieldCPU(20000000);
  ASSERT_TRUE(background().done);
  EXPECT_EQ(background().caught, -1);
  EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Mass spec couldn't be turned on due to fault: 1"));
  EXPECT_TRUE(switchWrites().empty());
  EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
}

// ---- the checks before and during an acquisition ------------------------------------------------

TEST_F(AcqLevelTest, RecoveryTriesThenTheUnrecoverableFault) {
  switchedOn();
  faultRvrSet(1);
  engineStatusBits(fixture::AE_RFOVER);  // recoverable, and it stays
  markTrace();
  EXPECT_EQ(caughtOf([] { verifyMsRdy(); }), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Unrecoverable mass spec fault:  2"));
  for (int t = 1; t <= 3; ++t) {
    const std::string line = "verifyMsRdy: Try #" + std::to_string(t) +
                             " of #3 to recover from fault=0x00000002";  // the rest is cut
    EXPECT_EQ(traced(line), 1) << line;
  }
  EXPECT_EQ(traced("verifyMsRdy: Try #4"), 0);
  EXPECT_EQ(CurrentlyRecovering(), 0);
  EXPECT_FALSE(rdyLevelIncludes(1)) << "subset 1 switched off at the last try";
}

TEST_F(AcqLevelTest, ChecksBeforeAnAcquisition) {
  // Rows: recovery on, the fault (engine bits, lasting or cleared by the first switch-on), then
  // the error and the tries traced.
  struct Row {
    const char* what;
    bool recovery;
    uint32_t bits;
    bool lasting;
    int16_t code;
    const char* text;
    int tries;
  } rows[] = {
      {"no fault", false, 0, false, 0, nullptr, 0},
      {"recovery off", false, fixture::AE_RFOVER, false, 1101, "Mass spec fault:  2", 0},
      {"may not recover", true, fixture::AE_VACUUM, false, 1101, "Mass spec fault:  1", 0},
      {"recovered at the first try", true, fixture::AE_RFOVER, false, 0, nullptr, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    switchedOn();
    faultRvrSet(r.recovery);
    engineStatusBits(r.bits);
    if (!r.lasting) engineStatusBits(0);  // the engine keeps it until the next clear
    posted().clear();
    markTrace();
    const int32_t caught = caughtOf([] { verifyMsRdy(); });
    EXPECT_EQ(caught, r.code == 0 ? 0 : -1);
    if (r.text != nullptr) {
      EXPECT_TRUE(entryPosted(postedCopy(), r.code, r.text)) << postedTexts();
    } else {
      EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_ON);
    }
    EXPECT_EQ(traced("verifyMsRdy: Try #"), r.tries);
    faultRvrSet(0);
    clearAllLatchedFaults();
  }
  // The log amplifier first.
  struct Amp {
    uint16_t version;
    const char* eeprom;
    const char* text;
  } amps[] = {{0, "CAL", "Mass spec abundance amplifier version 00 not supported."},
              {1, "CAX", "Mass spec abundance amplifier is not calibrated."}};
  for (const Amp& a : amps) {
    msConfig.logAmpVersion = a.version;
    std::memcpy(&msConfig.logAmpEEPROM[3], a.eeprom, 3);
    posted().clear();
    EXPECT_EQ(caughtOf([] { verifyMsRdy(); }), -1);
    EXPECT_TRUE(isPosted(a.text)) << postedTexts();
  }
}

// Rows: the level set (after switching on), then whether the MS counts as ready.
struct ReadyRow {
  uint16_t level, subsets;
  bool ready;
};

TEST_F(AcqLevelTest, OnTheHeronOnlyAReadySubsetIsReady) {
  const ReadyRow rows[] = {{ACQ_LEVEL_STBY, 0x02, true},  // subsets 1 and 8 still on
                           {ACQ_LEVEL_STBY, 0x1F, false},
                           {ACQ_LEVEL_OFF, 0x1F, false}};
  for (const ReadyRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " subsets " << r.subsets);
    switchedOn();
    acqLevelSet(r.level, r.subsets);
    posted().clear();
    EXPECT_EQ(caughtOf([] { verifyMsRdy(); }), r.ready ? 0 : -1);
    EXPECT_EQ(entryPosted(postedCopy(), 1201, "Mass spec not ready for acquisition"), !r.ready);
  }
}

TEST_F(QuillLevelTest, OnTheQuillStandbyIsReady) {
  const ReadyRow rows[] = {{ACQ_LEVEL_STBY, 0x1F, true}, {ACQ_LEVEL_OFF, 0x1F, false}};
  for (const ReadyRow& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level);
    switchedOn();
    acqLevelSet(r.level, r.subsets);
    EXPECT_EQ(readySubsets(), 0);
    posted().clear();
    EXPECT_EQ(caughtOf([] { verifyMsRdy(); }), r.ready ? 0 : -1);
    EXPECT_EQ(entryPosted(postedCopy(), 1201, "Mass spec not ready for acquisition"), !r.ready);
  }
  // A recovery on the Quill switches group 0 on once more after the try, settled.
  switchedOn();
  faultRvrSet(1);
  engineStatusBits(fixture::AE_RFOVER);
  engineStatusBits(0);
  markEvents();
  EXPECT_EQ(caughtOf([] { verifyMsRdy(); }), 0) << postedTexts();
  const V writes = switchWrites();
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.back(), "MSE 73=a");
  EXPECT_EQ(writes[writes.size() - 2], "MSE 8f=32") << "after the whole switch-on";
}

TEST_F(AcqLevelTest, AFaultDuringAnAcquisition) {
  // Rows: recovery on, the fault's bits, then whether it raises.
  struct Row {
    bool recovery;
    uint32_t bits;
    bool raises;
    const char* text;
  } rows[] = {
      {false, 0, false, nullptr},
      {true, fixture::AE_RFOVER, false, nullptr},  // recovered later
      {false, fixture::AE_RFOVER, true, "Mass spec fault during acquisition:  2"},
      {true, fixture::AE_VACUUM, true, "Mass spec fault during acquisition:  1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.recovery << " " << r.bits);
    switchedOn();
    asked().acquiring = true;
    asked().log.clear();
    faultRvrSet(r.recovery);
    engineStatusBits(r.bits);
    posted().clear();
    EXPECT_EQ(caughtOf([] { checkMsFaults(); }), r.raises ? -1 : 0);
    if (r.raises) {
      EXPECT_TRUE(entryPosted(postedCopy(), 1101, r.text)) << postedTexts();
      EXPECT_FALSE(rdyLevelIncludes(1));
    }
    EXPECT_EQ(asks("stop repeating"), r.raises ? 1 : 0);
    asked().acquiring = false;
    faultRvrSet(0);
    engineStatusBits(0);
    clearAllLatchedFaults();
  }
}

TEST_F(AcqLevelTest, SwitchingRecoveryOffWaitsForTheRecoveryOnTheHeron) {
  switchedOn();
  faultRvrSet(1);
  EXPECT_EQ(faultRvr(), 1);
  engineStatusBits(fixture::AE_RFOVER);  // lasting: the recovery tries three switch-ons
  static double recoveryEnded = 0.0;
  recoveryEnded = 0.0;
  ASSERT_NE(CreateProcess(
                [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
                  CatchLongJump([] { verifyMsRdy(); });
                  recoveryEnded = boardSeconds();
                },
                "tRdy", 0, 100, 0),
            0);
  YieldCPU(1000000);
  ASSERT_EQ(CurrentlyRecovering(), 1);
  const double began = boardSeconds();
  faultRvrSet(0);
  EXPECT_EQ(faultRvr(), 0);
  // The recovery sees the switch off at its next fault (after the switch-on's 10 s) and ends.
  EXPECT_GT(recoveryEnded, 0.0);
  EXPECT_LE(boardSeconds() - recoveryEnded, 1.05);
  EXPECT_LT(boardSeconds() - began, 30.0);
  EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Mass spec fault:  2")) << postedTexts();
}

}  // namespace
