// The remote cable: the chip's protocol and error codes, the line model, the interrupt process
// "KIH" and the self-test, against the chip's device model through the board.
#include <gtest/gtest.h>

#include <algorithm>

#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_records.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/run/kiv_internal.h"
#include "tests/firmware/run/kiv_rig.h"

namespace {

constexpr uint8_t bit(int line) { return static_cast<uint8_t>(1u << line); }
constexpr uint8_t ALL_RELEASED = 0xFF;

using Kiv = KivRig;

class KivQuill : public KivRig {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
};

class KivAbsent : public KivRig {
 protected:
  bool chipPresent() override { return false; }
};

// The Heron cable as it stands after the module's start: chip reset, I/O checked, arm type 4.
class KivAlive : public KivRig {
 protected:
  void SetUp() override {
    KivRig::SetUp();
    if (HasFatalFailure()) return;
    bootKiv();
    kivIndicateAlive();
    settle();
    ASSERT_EQ(postedTexts(), "");
    remoteCableClearLog();
    happenings().clear();
    markTrace();
  }
  int hapCount(int16_t hap) {
    const std::vector<int16_t> haps = happeningsCopy();
    return static_cast<int>(std::count(haps.begin(), haps.end(), hap));
  }
  // PREPARE from the peer, then the host's run-ready, which releases READY on the cable.
  void bringToReady() {
    remoteCablePeerPulse(KIV_PREPARE);
    settle();
    ASSERT_EQ(runState(), RS_NOT_READY) << traceText();
    readyRunExec(1, 1);
    settle();
    ASSERT_EQ(runState(), RS_READY) << traceText();
    markTrace();
    happenings().clear();
  }
  // The peer makes READY not-ready and then ready again: the interrupt latches it and the cable
  // reads ready. The log and the trace start afresh after it.
  void seeReady() {
    remoteCablePeerPull(KIV_READY);
    settle();
    remoteCablePeerRelease(KIV_READY);
    settle();
    ASSERT_EQ(kivReadReady(), 1) << traceText();
    markTrace();
    remoteCableClearLog();
  }
};

// ---- start-up ----------------------------------------------------------------------------------

TEST_F(Kiv, PowerOnStartResetsTheChipAndChecksItsDataPath) {
  bootKiv();
  EXPECT_EQ(postedTexts(), "");
  const std::vector<RemoteCableEvent> log = remoteCableLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().kind, RemoteCableEventKind::Reset);
  const std::vector<std::string> expected = {"13=235", "9=5",   "18=255", "17=91",
                                             "20=32",  "24=34", "10=120"};
  EXPECT_EQ(registerWrites(), expected);
  EXPECT_EQ(kivVars.pulseLines, 0x5B);
  EXPECT_EQ(kivVars.polarity, 0x20);
  EXPECT_EQ(kivVars.present, 1);
  EXPECT_EQ(kivGetArmType(), KIV_ARM_DISABLED);
  EXPECT_EQ(kivRemState(), 0);
  EXPECT_EQ(kivGetLineMask(), 0xFF);
  EXPECT_NE(osTaskNameToId("KIH"), OS_ERROR);
}

TEST_F(Kiv, StopEndsTheProcessAndGivesBackTheResources) {
  bootKiv();
  clearOutput();
  ShowResourceStatus(nullptr);
  for (const char* name : {"KivI", "KivR", "KivL"})
    EXPECT_NE(output().find(name), std::string::npos) << output();
  kivIndicateAlive();
  settle();
  termKiv();
  settle();
  EXPECT_EQ(osTaskNameToId("KIH"), OS_ERROR);
  clearOutput();
  ShowResourceStatus(nullptr);
  for (const char* name : {"KivI", "KivR", "KivL"})
    EXPECT_EQ(output().find(name), std::string::npos) << output();
  // The interrupt still comes, and nothing answers it.
  remoteCableClearLog();
  remoteCablePeerPulse(KIV_START);
  settle();
  EXPECT_EQ(events(RemoteCableEventKind::Interrupt).size(), 1u);
  EXPECT_EQ(traced("Start run"), 0) << traceText();
  // A second start makes everything anew.
  bootKiv();
  EXPECT_NE(osTaskNameToId("KIH"), OS_ERROR);
  EXPECT_EQ(testKiv(), 0);
}

// Run control may set the arm type before the cable starts (or after it stopped): the type is
// kept, nothing is locked, posted or sent to the chip.
TEST_F(Kiv, CallsBeforeTheStartKeepStateOnly) {
  ASSERT_EQ(CatchLongJump([] { kivSetArmType(KIV_ARM_OLD); }), 0);
  EXPECT_EQ(kivGetArmType(), KIV_ARM_OLD);
  kivSetRdy(0);
  kivSetStart();
  kivimpl::kivSetShutdown(3, 1);
  kivimpl::kivUpdatePolledEvents();
  kivimpl::kivSetShutdown(3, 0);
  EXPECT_EQ(postedTexts(), "");
  EXPECT_TRUE(remoteCableLog().empty());
  ASSERT_EQ(CatchLongJump([] { kivSetArmType(KIV_ARM_DISABLED); }), 0);
}

TEST_F(Kiv, AliveOnHeronArmsSingleAndReleasesPowerOn) {
  bootKiv();
  remoteCableClearLog();
  kivIndicateAlive();
  settle();
  EXPECT_EQ(kivGetArmType(), KIV_ARM_SINGLE);
  EXPECT_EQ(remoteCableRegister(21), 103);
  EXPECT_EQ(remoteCableRegister(23), 103);
  EXPECT_EQ(remoteCableRegister(26), ALL_RELEASED);
  EXPECT_EQ(traced("aSBS: Releasing KIV RCI POWERON . . ."), 1) << traceText();
  // Disarmed before the enables change, so a half-written set never latches.
  const std::vector<std::string> writes = registerWrites();
  const std::vector<std::string> expected = {"26=255", "23=0", "21=103", "23=103"};
  EXPECT_EQ(writes, expected);
}

TEST_F(KivQuill, QuillStartsAtOldArmingAndAliveArmsShutdownOnly) {
  bootKiv();
  EXPECT_EQ(kivGetArmType(), KIV_ARM_OLD);
  kivIndicateAlive();
  settle();
  EXPECT_EQ(kivGetArmType(), KIV_ARM_OLD);
  EXPECT_EQ(remoteCableRegister(21), bit(KIV_SHUTDOWN));
  EXPECT_EQ(remoteCableRegister(23), bit(KIV_SHUTDOWN));
  EXPECT_EQ(remoteCableRegister(26), ALL_RELEASED);
  EXPECT_EQ(kivRemState(), 1);
}

// ---- the arm table -------------------------------------------------------------------------------

struct ArmRow {
  uint16_t model;
  uint16_t type;
  uint8_t armed;
};

class KivArmTable : public KivRig, public ::testing::WithParamInterface<ArmRow> {
 protected:
  uint16_t model() override { return GetParam().model; }
};

TEST_P(KivArmTable, ArmTypeSetsTheChipsInterruptEnables) {
  bootKiv();
  ASSERT_EQ(CatchLongJump([] { kivSetArmType(GetParam().type); }), 0);
  settle();
  EXPECT_EQ(kivGetArmType(), GetParam().type);
  EXPECT_EQ(remoteCableRegister(21), GetParam().armed);
  EXPECT_EQ(remoteCableRegister(23), GetParam().armed);
  EXPECT_EQ(kivRemState(), GetParam().armed != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KivArmTable,
    ::testing::Values(ArmRow{MS_MODEL_HERON, 0, 0}, ArmRow{MS_MODEL_HERON, 1, 102},
                      ArmRow{MS_MODEL_QUILL, 1, 70}, ArmRow{MS_MODEL_HERON, 2, 71},
                      ArmRow{MS_MODEL_HERON, 3, 180}, ArmRow{MS_MODEL_HERON, 4, 103},
                      ArmRow{MS_MODEL_HERON, 5, 103}, ArmRow{MS_MODEL_QUILL, 5, 71}));

TEST_F(KivAlive, UnknownArmTypeRaisesAndKeepsTheOldOne) {
  EXPECT_NE(CatchLongJump([] { kivSetArmType(9); }), 0);
  EXPECT_TRUE(isPosted(-310, "Unknown KIV arming type: 9")) << postedTexts();
  EXPECT_EQ(kivGetArmType(), KIV_ARM_SINGLE);
  EXPECT_EQ(remoteCableRegister(21), 103);
  // KivR was given back on the unwind.
  kivSetRdy(0);
  settle();
  EXPECT_EQ(remoteCableRegister(26), static_cast<uint8_t>(~bit(KIV_READY)));
}

TEST_F(KivAlive, RemStateIsArmTypeOldOrDisabled) {
  kivSetRemState(0);
  EXPECT_EQ(kivGetArmType(), KIV_ARM_DISABLED);
  EXPECT_EQ(kivRemState(), 0);
  kivSetRemState(1);
  EXPECT_EQ(kivGetArmType(), KIV_ARM_OLD);
  EXPECT_EQ(kivRemState(), 1);
}

// ---- driving the lines ----------------------------------------------------------------------------

struct DriveRow {
  const char* name;
  uint16_t armType;
  uint8_t mask;
  void (*call)();
  uint8_t pulsed;       // lines the instrument pulsed (0: none)
  uint8_t output;       // register 26 afterwards
  const char* traceLine;  // nullptr: no line trace
};

class KivDrive : public KivAlive, public ::testing::WithParamInterface<DriveRow> {};

TEST_P(KivDrive, OperationDrivesOrPulsesItsLine) {
  const DriveRow& row = GetParam();
  ASSERT_EQ(CatchLongJump([&] { kivSetArmType(row.armType); }), 0);
  kivSetLineMask(row.mask);
  remoteCableClearLog();
  markTrace();
  row.call();
  settle(1000);  // the chip takes the last byte
  const std::vector<RemoteCableEvent> pulses = events(RemoteCableEventKind::InstrumentPulse);
  if (row.pulsed == 0) {
    EXPECT_TRUE(pulses.empty());
  } else {
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].value, row.pulsed);
  }
  EXPECT_EQ(remoteCableRegister(26), row.output);
  if (row.traceLine != nullptr) {
    EXPECT_EQ(traced(row.traceLine), 1) << traceText();
  } else {
    EXPECT_EQ(traced("aSBS:"), 0) << traceText();
  }
  // A pulse line keeps its level: the state still has it released.
  EXPECT_EQ(kivVars.lineState & kivVars.pulseLines, kivVars.pulseLines);
  settle();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KivDrive,
    ::testing::Values(
        DriveRow{"start_single", 4, 0xFF, kivSetStart, bit(KIV_START), 0xFF,
                 "aSBS: Pulsing   KIV RCI START . . ."},
        DriveRow{"prepare_single_not_driven", 4, 0xFF, kivSetPrepare, 0, 0xFF, nullptr},
        DriveRow{"stop_single_not_driven", 4, 0xFF, kivSetStop, 0, 0xFF, nullptr},
        DriveRow{"prepare_inj", 3, 0xFF, kivSetPrepare, bit(KIV_PREPARE), 0xFF,
                 "aSBS: Pulsing   KIV RCI PREPARE . . ."},
        DriveRow{"stop_inj", 3, 0xFF, kivSetStop, bit(KIV_STOP), 0xFF,
                 "aSBS: Pulsing   KIV RCI STOP . . ."},
        DriveRow{"start_masked_out", 4, static_cast<uint8_t>(~bit(KIV_START)), kivSetStart, 0,
                 0xFF, nullptr},
        DriveRow{"start_disabled", 0, 0xFF, kivSetStart, 0, 0xFF, nullptr},
        DriveRow{"not_ready_single", 4, 0xFF, [] { kivSetRdy(0); }, 0,
                 static_cast<uint8_t>(~bit(KIV_READY)), "aSBS: Pulling   KIV RCI READY . . ."},
        DriveRow{"ready_single_already", 4, 0xFF, [] { kivSetRdy(1); }, 0, 0xFF, nullptr},
        DriveRow{"not_ready_inj_not_driven", 3, 0xFF, [] { kivSetRdy(0); }, 0, 0xFF, nullptr}),
    [](const ::testing::TestParamInfo<DriveRow>& info) { return std::string(info.param.name); });

TEST_F(KivAlive, ReadyBackOnReleasesTheLine) {
  kivSetRdy(0);
  markTrace();
  kivSetRdy(1);
  settle();
  EXPECT_EQ(traced("aSBS: Releasing KIV RCI READY . . ."), 1) << traceText();
  EXPECT_EQ(remoteCableLevels() & bit(KIV_READY), bit(KIV_READY));
}

TEST_F(KivAlive, FakeEventDrivesTheLogicalPattern) {
  kivFakeEvent(bit(KIV_START) | bit(KIV_SHUTDOWN));
  settle(1000);
  const std::vector<RemoteCableEvent> pulses = events(RemoteCableEventKind::InstrumentPulse);
  ASSERT_EQ(pulses.size(), 1u);
  EXPECT_EQ(pulses[0].value, bit(KIV_START));
  // SHUTDOWN asserted is pulled; READY not in the pattern is deasserted, which pulls it too
  // under its polarity.
  EXPECT_EQ(remoteCableRegister(26),
            static_cast<uint8_t>(~(bit(KIV_SHUTDOWN) | bit(KIV_READY))));
  const uint8_t logical = kivState();
  EXPECT_TRUE(logical & bit(KIV_SHUTDOWN));
  EXPECT_FALSE(logical & bit(KIV_READY));
  settle();
}

TEST_F(KivAlive, BusStateReadsOnlyArmedLinesUnderTheMask) {
  remoteCablePeerPull(KIV_START);
  remoteCablePeerPull(KIV_STARTREQ);  // not armed under type 4: reads released
  EXPECT_EQ(kivBusState(), static_cast<uint8_t>(~bit(KIV_START)));
  kivSetLineMask(static_cast<uint8_t>(~bit(KIV_START)));
  EXPECT_EQ(kivBusState(), ALL_RELEASED);
  remoteCablePeerRelease(KIV_START);
  remoteCablePeerRelease(KIV_STARTREQ);
  settle();
}

// ---- shutdown reasons -------------------------------------------------------------------------

TEST_F(KivAlive, TwoShutdownReasonsHoldTheLineUntilBothClear) {
  const struct {
    uint16_t reason;
    uint8_t set;
    bool pulled;
  } steps[] = {{2, 1, true}, {5, 1, true}, {2, 0, true}, {2, 0, true}, {5, 0, false}};
  for (const auto& s : steps) {
    kivSetShutdown(s.reason, s.set);  // the control core's call, through the installed hook
    settle(1000);
    EXPECT_EQ((remoteCableLevels() & bit(KIV_SHUTDOWN)) == 0, s.pulled)
        << "reason " << s.reason << " set " << int{s.set};
  }
  settle();
}

TEST_F(KivAlive, ShutdownHookIsTheCablesOnlyOnceInstalled) {
  ControlHooksReset();
  kivSetShutdown(2, 1);
  settle(1000);
  EXPECT_EQ(remoteCableLevels() & bit(KIV_SHUTDOWN), bit(KIV_SHUTDOWN));
  EXPECT_EQ(kivReadShutdown(), 0);
  kivInstallHooks();
  kivSetShutdown(2, 1);
  settle(1000);
  EXPECT_EQ(remoteCableLevels() & bit(KIV_SHUTDOWN), 0);
  settle();
}

// The control core's fault handling: a fault whose row transmits shutdown pulls the cable's
// SHUTDOWN line, and a status without it releases the line again.
TEST_F(KivAlive, ControlCoreFaultRaisesShutdownOnTheCable) {
  FaultDesc row{};
  row.name = "cable test fault";
  row.faultId = 5;
  row.xmitShutdown = 1;
  msConfig = MsConfig{};
  msConfig.faults = &row;
  msConfig.nFaults = 1;
  ASSERT_EQ(initFaultCtl(1), 0);
  msFault status{};
  msFaultFromSingleBit(&status, row.faultId);
  handleMsStatus(&status);
  settle(1000);
  EXPECT_EQ(remoteCableLevels() & bit(KIV_SHUTDOWN), 0);
  EXPECT_EQ(traced("aSBS: Pulling   KIV RCI SHUTDOWN . . ."), 1) << traceText();
  // The instrument's own SHUTDOWN loops back on the armed line: the cable reports it.
  settle();
  EXPECT_EQ(kivReadShutdown(), 1);
  msFault clear{};
  handleMsStatus(&clear);
  settle(1000);
  EXPECT_EQ(remoteCableLevels() & bit(KIV_SHUTDOWN), bit(KIV_SHUTDOWN));
  EXPECT_EQ(traced("aSBS: Releasing KIV RCI SHUTDOWN . . ."), 1) << traceText();
  termFaultCtl();
  msConfig = MsConfig{};
}

// ---- events from the peer -----------------------------------------------------------------------

TEST_F(KivAlive, StartPulseFromThePeerStartsARun) {
  bringToReady();
  remoteCablePeerPulse(KIV_START);
  settle();
  EXPECT_EQ(traced("KIV RCI Event[0x02]: Start run . . ."), 1) << traceText();
  // A pulse line alone needs no second look at the levels.
  EXPECT_EQ(traced("kivIsrSub: aLIC=0x02, aLSRT/P=0x5b/20 ==> 0x02"), 1) << traceText();
  EXPECT_EQ(runState(), RS_ACTIVE);
  EXPECT_EQ(hapCount(hap_rnsSetStart), 1);
}

// On the Heron family the host's start only pulses START; the run starts when the cable reports
// the pulse back.
TEST_F(KivAlive, HostStartOnHeronStartsThroughTheLoopBack) {
  bringToReady();
  startRunExec(0.0, 1);
  EXPECT_EQ(runState(), RS_READY);
  settle();
  EXPECT_EQ(traced("aSBS: Pulsing   KIV RCI START . . ."), 1) << traceText();
  EXPECT_EQ(traced("KIV RCI Event[0x02]: Start run . . ."), 1) << traceText();
  EXPECT_EQ(runState(), RS_ACTIVE);
}

TEST_F(KivAlive, UnreadableCauseCountsAsNoEvent) {
  remoteCablePeerPulse(KIV_START);  // latched, the interrupt waits for the processor
  remoteCableSetAbsent(true);        // and the chip falls silent before the cause is read
  settle(3000000);
  EXPECT_TRUE(isPosted(5201, "Timeout reading KIV controller interrupt cause")) << postedTexts();
  EXPECT_EQ(traced("Start run"), 0) << traceText();
  EXPECT_EQ(traced("startRunExec"), 0) << traceText();
  remoteCableSetAbsent(false);
}

TEST_F(KivAlive, ShutdownBeatsStartArrivingWithIt) {
  bringToReady();
  // Both latch before the interrupt process runs: one cause with both lines.
  remoteCablePeerPull(KIV_SHUTDOWN);
  remoteCablePeerPulse(KIV_START);
  settle();
  EXPECT_EQ(traced("KIV RCI Event[0x06]: Shutdown . . ."), 1) << traceText();
  EXPECT_EQ(traced("Start run"), 0) << traceText();
  EXPECT_EQ(traced("startRunExec"), 0) << traceText();
  EXPECT_EQ(runState(), RS_READY);
  EXPECT_EQ(kivReadShutdown(), 1);
  // A later START alone clears SHUTDOWN seen and starts.
  remoteCablePeerRelease(KIV_SHUTDOWN);
  remoteCablePeerPulse(KIV_START);
  settle();
  EXPECT_EQ(traced("KIV RCI Event[0x02]: Shutdown cleared . . ."), 1) << traceText();
  EXPECT_EQ(runState(), RS_ACTIVE);
  EXPECT_EQ(kivReadShutdown(), 0);
}

struct PeerRow {
  const char* name;
  int line;
  const char* traceLine;
  const char* runTrace;  // what run control made of it; nullptr: not reached
  uint16_t state;        // the run state afterwards
};

class KivPeerEvent : public KivAlive, public ::testing::WithParamInterface<PeerRow> {};

TEST_P(KivPeerEvent, PulseIsDispatched) {
  // STARTREQ is armed under INJ, PREPARE and STOP under DET.
  const uint16_t type = GetParam().line == KIV_STARTREQ ? KIV_ARM_INJ : KIV_ARM_DET;
  ASSERT_EQ(CatchLongJump([&] { kivSetArmType(type); }), 0);
  settle();
  remoteCablePeerPulse(GetParam().line);
  settle();
  EXPECT_EQ(traced(GetParam().traceLine), 1) << traceText();
  if (GetParam().runTrace == nullptr) {
    EXPECT_EQ(traced("RunExec"), 0) << traceText();
  } else {
    EXPECT_EQ(traced(GetParam().runTrace), 1) << traceText();
  }
  EXPECT_EQ(runState(), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KivPeerEvent,
    ::testing::Values(PeerRow{"stop", KIV_STOP, "KIV RCI Event[0x40]: Stop run . . .",
                              "stopRunExec: runState = INACTIVE, ignored.", RS_INACTIVE},
                      PeerRow{"prepare", KIV_PREPARE, "KIV RCI Event[0x01]: Prepare . . .",
                              "prepareRunExec: runState = INACTIVE, executing", RS_NOT_READY},
                      PeerRow{"startreq", KIV_STARTREQ,
                              "KIV RCI Event[0x10]: Start Request . . .", nullptr, RS_INACTIVE}),
    [](const ::testing::TestParamInfo<PeerRow>& info) { return std::string(info.param.name); });

TEST_F(KivAlive, ReadyAssertedIsSeenOnce) {
  remoteCablePeerPull(KIV_READY);  // not ready: entering the inactive level latches nothing
  settle();
  EXPECT_EQ(events(RemoteCableEventKind::Interrupt).size(), 0u);
  remoteCablePeerRelease(KIV_READY);  // ready (READY is asserted high)
  settle();
  EXPECT_EQ(traced("KIV RCI Event[0x20]: Ready . . ."), 1) << traceText();
  // Under arm type 4 run-ready needs a prepared run: run control was asked and declined.
  EXPECT_EQ(traced("readyRunExec: ON & runState = INACTIVE, ignored."), 1) << traceText();
  EXPECT_EQ(hapCount(hap_rnsRCIReadyChanged), 1);
  EXPECT_EQ(kivReadReady(), 1);
}

TEST_F(KivAlive, StaleReadyIsDropped) {
  remoteCablePeerPull(KIV_READY);
  settle();
  // Ready for an instant: the latch is made, but the line is back at not-ready when the process
  // looks again 5 ms later.
  remoteCablePeerRelease(KIV_READY);
  remoteCablePeerPull(KIV_READY);
  settle();
  EXPECT_EQ(events(RemoteCableEventKind::Interrupt).size(), 1u);
  EXPECT_EQ(traced("KIV RCI Event[0x20]: Stale level event(s) 0x20 ignored."), 1) << traceText();
  EXPECT_EQ(traced("kivIsrSub: aLIC=0x20, aLSRT/P=0x5b/20, b=0xdf ==> 0x00"), 1) << traceText();
  EXPECT_EQ(traced("Ready . . ."), 0);
  EXPECT_EQ(traced("readyRunExec"), 0) << traceText();
  EXPECT_EQ(hapCount(hap_rnsRCIReadyChanged), 0);
  EXPECT_EQ(kivReadReady(), 0);
}

TEST_F(KivAlive, ReadyReleaseIsFoundByThePoll) {
  ASSERT_NO_FATAL_FAILURE(seeReady());
  remoteCablePeerPull(KIV_READY);  // not ready again: no interrupt
  settle();
  EXPECT_EQ(events(RemoteCableEventKind::Interrupt).size(), 0u);
  EXPECT_EQ(kivReadReady(), 1);
  kivUpdatePolledEvents();  // the monitor's poll, through the control core's call
  settle();
  EXPECT_EQ(traced("KIV RCI Event[0x00]: Ready cleared . . ."), 1) << traceText();
  EXPECT_EQ(hapCount(hap_rnsRCIReadyChanged), 2);
  EXPECT_EQ(kivReadReady(), 0);
  // Nothing more to find: a second poll wakes nobody.
  markTrace();
  kivUpdatePolledEvents();
  settle();
  EXPECT_EQ(traced("KIV RCI Event"), 0) << traceText();
}

// A stale event leaves no cause; READY, still asserted, stays seen (the poll would never find it
// released, so clearing it here would lose it).
TEST_F(KivAlive, StaleShutdownKeepsReadySeen) {
  ASSERT_NO_FATAL_FAILURE(seeReady());
  remoteCablePeerPull(KIV_SHUTDOWN);
  remoteCablePeerRelease(KIV_SHUTDOWN);
  settle();
  EXPECT_EQ(traced("Stale level event(s) 0x04 ignored."), 1) << traceText();
  EXPECT_EQ(traced("Ready cleared"), 0) << traceText();
  EXPECT_EQ(kivReadReady(), 1);
  EXPECT_EQ(hapCount(hap_rnsRCIReadyChanged), 1);
}

TEST_F(KivAlive, ShutdownReleaseIsFoundByThePoll) {
  remoteCablePeerPull(KIV_SHUTDOWN);
  settle();
  ASSERT_EQ(kivReadShutdown(), 1);
  remoteCablePeerRelease(KIV_SHUTDOWN);
  settle();
  EXPECT_EQ(kivReadShutdown(), 1);
  kivUpdatePolledEvents();
  settle();
  EXPECT_EQ(traced("KIV RCI Event[0x00]: Shutdown cleared . . ."), 1) << traceText();
  EXPECT_EQ(kivReadShutdown(), 0);
}

TEST_F(KivAlive, ArmTypeZeroRaisesNoInterrupts) {
  ASSERT_EQ(CatchLongJump([] { kivSetArmType(KIV_ARM_DISABLED); }), 0);
  settle();
  EXPECT_EQ(remoteCableRegister(21), 0);
  EXPECT_EQ(remoteCableRegister(23), 0);
  remoteCableClearLog();
  remoteCablePeerPulse(KIV_START);
  remoteCablePeerPull(KIV_SHUTDOWN);
  remoteCablePeerPulse(KIV_STOP);
  remoteCablePeerPull(KIV_READY);
  remoteCablePeerRelease(KIV_READY);
  settle();
  EXPECT_TRUE(events(RemoteCableEventKind::Latched).empty());
  EXPECT_TRUE(events(RemoteCableEventKind::Interrupt).empty());
  EXPECT_EQ(traced("KIV RCI Event"), 0) << traceText();
  EXPECT_EQ(traced("RunExec"), 0) << traceText();
  EXPECT_EQ(runState(), RS_INACTIVE);
  EXPECT_EQ(kivReadReady(), 0);
  EXPECT_EQ(kivReadShutdown(), 0);
  EXPECT_EQ(kivRemState(), 0);
}

// ---- absent and failing chips ------------------------------------------------------------------

TEST_F(KivAbsent, AbsentChipIsMarkedAndNeverTouchedAgain) {
  bootKiv();
  EXPECT_TRUE(isPosted(-310, "KIV RCI controller hardware not connected or not present."))
      << postedTexts();
  EXPECT_EQ(kivVars.present, 0);
  // Even a chip that answers later is left alone: every access is skipped, reads give 0.
  remoteCableSetAbsent(false);
  remoteCableClearLog();
  posted().clear();
  kivIndicateAlive();
  kivSetStart();
  kivSetRdy(0);
  kivSetShutdown(2, 1);
  kivUpdatePolledEvents();
  EXPECT_EQ(kivBusState(), static_cast<uint8_t>(~103u));
  EXPECT_TRUE(remoteCableLog().empty());
  EXPECT_EQ(postedTexts(), "");
  EXPECT_EQ(testKiv(), -1);
  EXPECT_TRUE(isPosted(5201, "KIV RCI controller failed I/O check.")) << postedTexts();
  EXPECT_TRUE(remoteCableLog().empty());
}

TEST_F(Kiv, FailedIoCheckMarksTheChipAbsent) {
  remoteCableWrongIoCheck(true);
  bootKiv();
  EXPECT_EQ(traced("kivComCheck: Received 0xa3 back for 0xa3 (expected 0xc5)."), 1)
      << traceText();
  EXPECT_TRUE(isPosted(5201, "KIV RCI controller failed I/O check.")) << postedTexts();
  EXPECT_EQ(kivVars.present, 0);
  remoteCableClearLog();
  kivIndicateAlive();
  EXPECT_TRUE(registerWrites().empty());
}

TEST_F(KivAlive, SilentChipTimesOutWithoutMarkingItAbsent) {
  remoteCableSetAbsent(true);
  EXPECT_EQ(kivBusState(), ALL_RELEASED & static_cast<uint8_t>(~103u));
  EXPECT_TRUE(isPosted(-310, "Timeout waiting for KIV RCI ready.")) << postedTexts();
  EXPECT_EQ(kivVars.present, 1);
  remoteCableSetAbsent(false);
}

struct ErrorRow {
  bool major;
  uint8_t code;
  const char* message;  // nullptr: accepted
};

class KivErrorCode : public KivAlive, public ::testing::WithParamInterface<ErrorRow> {};

TEST_P(KivErrorCode, ChipErrorIsReportedAndMarksTheChipAbsent) {
  const ErrorRow& row = GetParam();
  remoteCablePeerPull(KIV_START);
  remoteCableInjectError(row.major, row.code);
  const uint8_t levels = kivBusState();
  if (row.message == nullptr) {
    EXPECT_EQ(postedTexts(), "");
    EXPECT_EQ(kivVars.present, 1);
    EXPECT_EQ(levels, static_cast<uint8_t>(~bit(KIV_START)));
  } else {
    EXPECT_TRUE(isPosted(-310, row.message)) << postedTexts();
    EXPECT_EQ(kivVars.present, 0);
    EXPECT_EQ(levels, static_cast<uint8_t>(~103u));
  }
  remoteCablePeerRelease(KIV_START);
  settle();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KivErrorCode,
    ::testing::Values(ErrorRow{true, 1, "KIV RCI RAM error occurred."},
                      ErrorRow{true, 2, "KIV RCI ROM error occurred."},
                      ErrorRow{true, 3, "KIV RCI I/O error occurred."},
                      ErrorRow{true, 5, "KIV RCI WDT error occurred."},
                      ErrorRow{true, 7, "KIV RCI BAD RELAY error occurred."},
                      ErrorRow{true, 9, "KIV RCI major error #9 occurred"},
                      ErrorRow{false, 4, nullptr},
                      ErrorRow{false, 6, "KIV RCI DATA OVERWRITE error occurred."},
                      ErrorRow{false, 8, "KIV RCI INTERRUPT LAG error occurred."},
                      ErrorRow{false, 117, "KIV RCI control chip not present."},
                      ErrorRow{false, 12, "KIV RCI minor error #12 occurred"}));

TEST_F(KivAlive, StatusWithBothErrorBitsIsUnknown) {
  EXPECT_EQ(kivCheckStatus(0xC1), 0);
  EXPECT_TRUE(isPosted(-310, "KIV RCI unknown status word 0xc1")) << postedTexts();
  EXPECT_EQ(kivCheckStatus(0x01), 1);
  EXPECT_TRUE(remoteCableViolations().empty());
}

// ---- self-test ------------------------------------------------------------------------------------

TEST_F(KivAlive, SelfTestPassesOnAGoodChip) {
  EXPECT_EQ(testKiv(), 0);
  EXPECT_EQ(postedTexts(), "");
}

TEST_F(KivAlive, SelfTestFailsTheIoCheck) {
  remoteCableWrongIoCheck(true);
  EXPECT_EQ(testKiv(), -1);
  EXPECT_EQ(traced("kivComCheck: Received 0xa3 back for 0xa3 (expected 0xc5)."), 1)
      << traceText();
  EXPECT_TRUE(isPosted(5201, "KIV RCI controller failed I/O check.")) << postedTexts();
}

TEST_F(KivAlive, SelfTestFailingTestReadResetsTheChip) {
  remoteCableFailTestRead(true);
  EXPECT_EQ(testKiv(), -2);
  EXPECT_EQ(traced("KIV I/O test error occurred.  Resetting the KIV RCI . . ."), 1)
      << traceText();
  EXPECT_EQ(events(RemoteCableEventKind::Reset).size(), 1u);
  EXPECT_EQ(kivVars.present, 1);
}

}  // namespace
