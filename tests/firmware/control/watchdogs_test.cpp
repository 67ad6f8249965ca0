// The watchdog processes as kernel tasks on the virtual clock, against the engine model and the
// test model with its time-out parameters: MAR parking an idle axis after "mato" and switching the
// MS (with the inactivity fault) or the electrospray chamber off after "msto" or "esto" of
// silence, MSTO's keep-alive every 30 s and its pause, MON's readings, its look at the remote
// cable and its resuming of an acquisition a fault paused; their start and stop.
#include "firmware/control/watchdogs.h"

#include <algorithm>

#include "firmware/control/ms_parm_hooks.h"
#include "firmware/engine/ae_port.h"
#include "tests/firmware/control/level_rig.h"

namespace {

using V = std::vector<std::string>;

class WatchdogsTest : public LevelRig {
 protected:
  void SetUp() override {
    LevelRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initMonitorVars(1), 0);
    // The parameters' hooks and the calibrant's resources come first, as in the start-up chain.
    ASSERT_EQ(CatchLongJump([] { initMsVars(1); }), 0) << postedTexts();
    ASSERT_EQ(CatchLongJump([] { initMonitor(1); }), 0) << postedTexts();
    markTrace();
  }
  void TearDown() override {
    termMonitor();
    YieldCPU(100000);  // the killed tasks end at their next wait
    LevelRig::TearDown();
  }
  // Writes to the mass DAC's registers since the mark.
  V axisWrites() const {
    V out;
    for (const std::string& e : whatSinceMark())
      if (e.rfind("MSE a4=", 0) == 0 || e.rfind("MSE 24=", 0) == 0) out.push_back(e);
    return out;
  }
  // Seconds on the engine model's clock of the frames with the id.
  static std::vector<double> frameSeconds(uint32_t id) {
    std::vector<double> out;
    for (const EngineFrame& f : framesOf(id)) out.push_back(f.timeUs / 1e6);
    return out;
  }
};

TEST_F(WatchdogsTest, ProcessesStartOnceAtTheirPrioritiesAndStop) {
  struct Row {
    const char* name;
    int kernelPriority;
  } rows[] = {{"MON", 130}, {"MSTO", 110}, {"MAR", 230}, {"CSTO", 111}};
  for (const Row& r : rows) {
    const OsTaskId id = osTaskNameToId(r.name);
    ASSERT_NE(id, OS_ERROR) << r.name;
    EXPECT_EQ(CurrentPriority(id), r.kernelPriority) << r.name;
  }
  const OsTaskId mon = osTaskNameToId("MON");
  EXPECT_EQ(initMonitor(1), 0);
  EXPECT_EQ(initMonitor(0), 0);
  EXPECT_EQ(osTaskNameToId("MON"), mon) << "a running process is kept";
  EXPECT_EQ(termMonitor(), 0);
  YieldCPU(100000);
  for (const Row& r : rows) EXPECT_EQ(osTaskNameToId(r.name), OS_ERROR) << r.name;
  EXPECT_EQ(termMonitor(), 0) << "nothing left to stop";
  EXPECT_EQ(initMonitor(1), 0);
  for (const Row& r : rows) EXPECT_NE(osTaskNameToId(r.name), OS_ERROR) << r.name;
}

// ---- MAR --------------------------------------------------------------------------------------

TEST_F(WatchdogsTest, AnIdleAxisIsParkedAtItsRestMassAfterMato) {
  setSoft("mato", 60);
  // Rows: where the axis was left (-1: unknown after a direct DAC write), then whether MAR parks
  // it.
  struct Row {
    float mass;
    bool parked;
  } rows[] = {{200.0f, true}, {0.0f, false}, {10.0f, false}, {-1.0f, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mass);
    if (r.mass >= 0.0f) {
      ASSERT_EQ(axisPosSet(r.mass), 0);
    } else {
      ASSERT_EQ(axisPosSet(100.0f), 0);
      const OPCWord low{fixture_ms::REG_MASS_LOW, 0};
      msXfr(&low, 0x1234);  // someone writes the DAC directly: the position is unknown
      uint8_t unknown = 0;
      axisPosGet(&unknown);
      ASSERT_EQ(unknown, 1);
    }
    markEvents();
    markTrace();
    YieldCPU(59500000);
    EXPECT_TRUE(axisWrites().empty()) << "not before 60 s";
    YieldCPU(1600000);
    if (r.parked) {
      EXPECT_EQ(axisWrites(), (V{"MSE a4=0", "MSE 24=c8"}));
      EXPECT_EQ(traced("marEngine: Resetting mass axis position to 10.00 AMU . . ."), 1);
    } else {
      EXPECT_TRUE(axisWrites().empty());
    }
    uint8_t unknown = 1;
    EXPECT_FLOAT_EQ(axisPosGet(&unknown), r.parked ? 10.0f : r.mass);
    EXPECT_EQ(unknown, 0);
    YieldCPU(120000000);
    EXPECT_EQ(traced("marEngine: Resetting mass axis position"), r.parked ? 1 : 0)
        << "parked once: the move is a use of the axis";
  }
  // "mato" 0 switches the rest off.
  setSoft("mato", 0);
  ASSERT_EQ(axisPosSet(300.0f), 0);
  markEvents();
  YieldCPU(3600000000u);
  EXPECT_TRUE(axisWrites().empty());
}

TEST_F(WatchdogsTest, MsAndSprayChamberTimeOuts) {
  // Rows: the time-out parameter, its subset, the limit, the first trace, whether the inactivity
  // fault is latched, the subsets left on afterwards.
  struct Row {
    const char* parm;
    uint16_t subset;
    double limit;
    const char* text;
    bool fault;
    uint16_t left;
  } rows[] = {
      {"msto", 4, 600, "marEngine: MS Timeout.  Shuting down MS . . .", true, 0x01},
      {"esto", 8, 300, "marEngine: ES Timeout.  Shuting down ES spray chamber lenses", false, 0x13},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parm);
    setSoft("mato", 0);
    setSoft("msto", 0);
    setSoft("esto", 0);
    switchedOn();
    clearAllLatchedFaults();
    setSoft(r.parm, r.limit);
    asked().acquiring = false;
    asked().log.clear();
    markTrace();
    // An abundance read every minute keeps it on however long the axis is idle.
    for (int minute = 0; minute < 60; ++minute) {
      YieldCPU(60000000);
      NoteAbundanceRead();
    }
    EXPECT_TRUE(rdyLevelIncludes(r.subset));
    EXPECT_EQ(traced(r.text), 0);
    EXPECT_GT(SecSinceMassAxisUsed(), 3600.0);
    // Silent (an acquisition running that sends nothing): off after the limit.
    asked().acquiring = true;
    const double silentFrom = boardSeconds();
    YieldCPU(static_cast<uint32_t>((r.limit - 1.0) * 1e6));
    EXPECT_TRUE(rdyLevelIncludes(r.subset)) << "not before the limit";
    YieldCPU(2500000);
    EXPECT_FALSE(rdyLevelIncludes(r.subset));
    EXPECT_EQ(traced(r.text), 1);
    EXPECT_EQ(traced("marEngine: Since m="), 1);
    EXPECT_EQ(asks("prog acq:stop"), 1);
    EXPECT_EQ(getRdyLevel(), ACQ_LEVEL_OFF);
    uint16_t left = 0;
    for (uint16_t bit = 1; bit <= 16; bit <<= 1)
      if (rdyLevelIncludes(bit)) left = static_cast<uint16_t>(left | bit);
    EXPECT_EQ(left, r.left);
    EXPECT_EQ(latchedHas(fixture::FAULT_INACTIVE), r.fault);
    EXPECT_LE(boardSeconds() - silentFrom, r.limit + 2.6);
    asked().acquiring = false;
  }
}

// ---- MSTO -------------------------------------------------------------------------------------

TEST_F(WatchdogsTest, KeepAliveEvery30SecondsUnlessPaused) {
  const size_t before = framesOf(RESET_MS_TIMEOUT).size();
  YieldCPU(95000000);
  std::vector<double> t = frameSeconds(RESET_MS_TIMEOUT);
  ASSERT_EQ(t.size(), before + 3);
  EXPECT_NEAR(t[before + 1] - t[before], 30.0, 0.2);
  EXPECT_NEAR(t[before + 2] - t[before + 1], 30.0, 0.2);
  pauseMstoEngine();
  YieldCPU(95000000);
  EXPECT_EQ(framesOf(RESET_MS_TIMEOUT).size(), before + 3) << "paused";
  const double resumedAt = boardSeconds();
  EXPECT_EQ(resumeMstoEngine(), 0);
  t = frameSeconds(RESET_MS_TIMEOUT);
  ASSERT_EQ(t.size(), before + 4) << "a reset at once";
  YieldCPU(30000000);
  t = frameSeconds(RESET_MS_TIMEOUT);
  ASSERT_EQ(t.size(), before + 5) << "and the 30-s keep-alives again";
  EXPECT_LT(t.back() - resumedAt, 30.0);
}

// ---- MON --------------------------------------------------------------------------------------

TEST_F(WatchdogsTest, MonReadsEverySecondAndLooksAtTheCable) {
  // The first reading waits for the LON network's PDB node, which the set-up has just reset.
  YieldCPU(15000000);
  const size_t reads = framesOf(READ_MS_STATUS).size();
  YieldCPU(10050000);
  // A reading a second. Each lands when the engine model's thread has taken the exchange, and the
  // virtual clock runs on while it works in real time: a loaded host shifts each a little later,
  // so the gaps are checked, not a count in a window.
  const std::vector<double> t = frameSeconds(READ_MS_STATUS);
  ASSERT_GE(t.size(), reads + 9);
  for (size_t i = reads + 1; i < t.size(); ++i) {
    EXPECT_GT(t[i] - t[i - 1], 0.95) << i;
    EXPECT_LT(t[i] - t[i - 1], 1.25) << i;
  }
  EXPECT_EQ(asks("polled"), 0);
  // A fault put into the MSE model shows after the next reading, not before.
  engineStatusBits(fixture::AE_RFOVER);
  EXPECT_FALSE(latchedHas(fixture::FAULT_RFOVER));
  // The next reading comes within a second; its exchange with the engine model takes board time
  // too, more of it on a loaded host.
  for (int i = 0; i < 30 && !latchedHas(fixture::FAULT_RFOVER); ++i) YieldCPU(100000);
  EXPECT_TRUE(latchedHas(fixture::FAULT_RFOVER));
  engineStatusBits(0);
  // Rows: the cable's lines and the simulated remote-shutdown fault, then whether MON polls.
  struct Row {
    bool ready, shutdown, simulated;
    bool polls;
  } rows[] = {{true, false, false, true}, {false, true, false, true}, {false, false, true, true},
              {false, false, false, false}};
  msConfig.remoteShutdownFaultId = fixture::FAULT_REMOTE;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.ready << r.shutdown << r.simulated);
    asked().cableReady = r.ready;
    asked().cableShutdown = r.shutdown;
    msFault fake{};
    if (r.simulated) msFaultFromSingleBit(&fake, fixture::FAULT_REMOTE);
    ASSERT_EQ(setFakeStatus(&fake, 0, 0, 0), 0);
    EXPECT_EQ(KivRCIReady(), r.ready);
    EXPECT_EQ(KivRCIShutdownFault(), r.shutdown || r.simulated);
    asked().log.clear();
    YieldCPU(3000000);
    EXPECT_EQ(asks("polled") >= 2, r.polls);
    EXPECT_EQ(asks("polled") == 0, !r.polls);
  }
}

TEST_F(WatchdogsTest, MonTurnsTheMsBackOnAndContinuesAPausedAcquisition) {
  // Rows: fault recovery on, then whether the acquisition continues.
  struct Row {
    bool recovery;
    bool continues;
  } rows[] = {{true, true}, {false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.recovery);
    switchedOn();
    clearAllLatchedFaults();
    faultRvrSet(r.recovery);
    asked().acquiring = true;
    asked().log.clear();
    posted().clear();
    markTrace();
    // A short "rfover": the engine keeps it until the recovery's switch-on clears it.
    engineStatusBits(fixture::AE_RFOVER);
    engineStatusBits(0);
    YieldCPU(30000000);
    EXPECT_GE(asks("prog acq:paus"), 1);
    EXPECT_EQ(asks("prog acq:cont"), r.continues ? 1 : 0);
    EXPECT_EQ(traced("monEngineSub: Turned MS back on . . ."), r.continues ? 1 : 0);
    EXPECT_EQ(traced("monEngineSub: Restarting acquisition . . ."), r.continues ? 1 : 0);
    EXPECT_EQ(MSFaultPausedAcquire(), 0) << "MON does not try again";
    EXPECT_EQ(getRdyLevel(), r.continues ? ACQ_LEVEL_ON : ACQ_LEVEL_OFF);
    if (!r.continues) {
      EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Mass spec fault:  2")) << postedTexts();
    }
    asked().acquiring = false;
    faultRvrSet(0);
  }
}

}  // namespace
