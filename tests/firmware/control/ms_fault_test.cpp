// Fault words and fault handling on the virtual clock against the engine model (its latched MS
// status word, masks and fake bits) and the LON model (node status bits), with the test model's
// fault rows: masks, latches, the host's re-arming query, the reaction and its run event, the
// pause of a running acquisition, simulated faults on the timer and on the run clock, the
// fault-status lock and its owner, and the task records.
#include "firmware/control/ms_fault.h"

#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/status_light.h"
#include "firmware/control/task_instrument_info.h"
#include "firmware/services/processes.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/services_hooks.h"
#include "tests/firmware/control/control_rig.h"
#include "tests/firmware/control/fixture_faults.h"

namespace {

msFault word(std::initializer_list<uint32_t> ids) {
  msFault w{};
  for (uint32_t id : ids) {
    msFault one;
    msFaultUnion(&w, &w, msFaultFromSingleBit(&one, id));
  }
  return w;
}

// What the upward hooks and the level plug were asked, in order.
struct Calls {
  std::vector<std::string> log;  // "level 1/0x01", "stby", "prog acq:paus", "cable 1", "fault x"
  bool acquiring = false;
  bool running = false;
  double runStartedAt = 0.0;
  bool recovering = false;
};
Calls& calls() {
  static Calls c;
  return c;
}

double boardSeconds() {
  TqTimerValue now;
  return convertTime(readTqTimer(&now));
}

class MsFaultTest : public ControlRig {
 protected:
  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    calls() = Calls{};
    fixture::remoteTest = false;
    fixture::onFaultCalls.clear();
    fixture::onClearCalls = 0;
    ControlHooks hooks;
    hooks.setNewOperatingLevel = [](const char* level) { calls().log.push_back(level); };
    hooks.executeProgStr = [](const char* line) {
      calls().log.push_back(std::string("prog ") + line);
      return int32_t{0};
    };
    hooks.kivSetShutdown = [](uint16_t reason, uint8_t set) {
      calls().log.push_back("cable " + std::to_string(reason) + "=" + std::to_string(set));
    };
    hooks.currentlyAcquiring = [] { return static_cast<uint8_t>(calls().acquiring); };
    hooks.runInProgress = [] { return static_cast<uint8_t>(calls().running); };
    ControlHooksInstall(hooks);
    ServicesHooks services;
    services.readRunClock = [] { return boardSeconds() - calls().runStartedAt; };
    ServicesHooksInstall(services);
    FaultLevelCalls level;
    level.acqLevelSet = [](uint16_t lvl, uint16_t subsets) {
      char text[32];
      std::snprintf(text, sizeof text, "level %u/0x%02x", lvl, subsets);
      calls().log.push_back(text);
      noteNewAcqLevel(lvl, subsets);
      return 0;
    };
    level.currentlyRecovering = [] { return static_cast<uint8_t>(calls().recovering); };
    faultLevelCallsPlug(&level);
    initAcqCtlVars(1);
    initStatusLightVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    ASSERT_NE(fakeMsStatusTask, 0);
    clearRunEventLog();
    setEventLog();
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    // The masks are module state: leave none set for the tests that follow.
    msFault none{};
    faultMaskSet(&none);
    clearParmFaultMask();
    clearIModeFaultMask();
    clearMSTOFaultMask();
    clrFromPOffFaultMaskCmd(3, 0xFFFFFFFFu);
    termFaultCtl();
    faultLevelCallsPlug(nullptr);
    resetEventLog();
    InstrumentTargetsReset();
    ControlRig::TearDown();
  }

  static msFault internalRead() {
    msFault out;
    return *internalFaultQuery(&out, 0, 1, 1);
  }
  static msFault latchedNow() {
    msFault out;
    return *internalFaultQuery(&out, 0, 0, 0);
  }
  static bool has(const msFault& w, uint32_t id) { return msFaultHasId(&w, id); }
  static std::vector<std::string> runEvents() {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < runEventLogLen(); ++i) {
      double stamp = 0;
      char text[RUN_EVENT_TEXT_MAX + 1];
      runEventInfo(i, &stamp, text, sizeof text);
      if (std::strncmp(text, "MS Fault", 8) == 0) out.push_back(text);
    }
    return out;
  }
  static std::vector<uint32_t> maskBlock() { return engineBlock(NEW_STATUS_MASK_PARMS); }
  static size_t statusReads() { return framesOf(READ_MS_STATUS).size(); }
  static int logged(const std::string& entry) {
    return static_cast<int>(std::count(calls().log.begin(), calls().log.end(), entry));
  }
};

TEST_F(MsFaultTest, FaultWordOperations) {
  // Rows: a fault id, the summary and the detail word it gives ({} for an id naming no fault).
  struct Row {
    uint32_t id;
    uint16_t summary;
    uint16_t detailWord;
    uint32_t detail;
  } rows[] = {
      {0x00000, 0x0001, 0, 0x00000001},  {0x10003, 0x0002, 1, 0x00000008},
      {0xF001F, 0x8000, 15, 0x80000000}, {0x00020, 0, 0, 0},  // bit 32: no fault, never shifted
      {0x0003F, 0, 0, 0},                {0x100000, 0, 0, 0},  // word 16
      {0xFFFFFFFF, 0, 0, 0},
  };
  for (const Row& r : rows) {
    msFault w;
    msFaultFromSingleBit(&w, r.id);
    EXPECT_EQ(w.summary, r.summary) << std::hex << r.id;
    EXPECT_EQ(w.detail[r.detailWord], r.detail) << std::hex << r.id;
    EXPECT_EQ(msFaultIsZero(&w), r.summary == 0);
    EXPECT_EQ(msFaultHasId(&w, r.id), r.summary != 0);
  }
  msFault all;
  std::memset(&all, 0xFF, sizeof all);
  EXPECT_FALSE(msFaultHasId(&all, 32));
  EXPECT_FALSE(msFaultHasId(&all, 0x100000));
  msFault summaryOnly{};
  summaryOnly.summary = 0xFFFF;
  EXPECT_TRUE(msFaultIsZero(&summaryOnly));  // the summary is not looked at
  msFault a = word({0x10003}), b = word({0x00001, 0x10004}), out;
  msFaultUnion(&out, &a, &b);
  EXPECT_EQ(out.summary, 0x0003);
  EXPECT_EQ(out.detail[1], 0x18u);
  EXPECT_TRUE(msFaultEqual(&out, &a));  // a took b's faults too
  msFaultZero(&out);
  EXPECT_TRUE(msFaultIsZero(&out));
  EXPECT_EQ(out.summary, 0);
}

TEST_F(MsFaultTest, MasksSentToTheEngineAndUserMaskedFaultsNeitherLatchedNorWatched) {
  // Power-on: every engine row watched but the parameter-masked lens and the row naming no fault;
  // the vacuum row trips.
  EXPECT_EQ(maskBlock(),
            (std::vector<uint32_t>{fixture::AE_VACUUM | fixture::AE_RFOVER | fixture::AE_INACTIVE,
                                   fixture::AE_VACUUM}));
  msFault mask = word({fixture::FAULT_VACUUM});
  faultMaskSet(&mask);
  EXPECT_EQ(maskBlock(), (std::vector<uint32_t>{fixture::AE_RFOVER | fixture::AE_INACTIVE, 0}));
  msFault copy;
  EXPECT_TRUE(msFaultEqual(faultMask(&copy), &mask));

  engineStatusBits(fixture::AE_VACUUM | fixture::AE_LENS | fixture::AE_BIGBIT);
  msFault seen = internalRead();
  EXPECT_TRUE(msFaultIsZero(&seen)) << "masked and parameter-masked faults are not latched";
  EXPECT_EQ(traced("getMsStatus: MS status changed to:"), 0);

  clearParmFaultMask();  // the parameters are stable: the lens counts now
  EXPECT_EQ(framesOf(CLEAR_MS_STATUS).size(), 1u);
  msFault none{};
  faultMaskSet(&none);
  EXPECT_EQ(maskBlock()[0], fixture::AE_VACUUM | fixture::AE_RFOVER | fixture::AE_INACTIVE |
                                fixture::AE_LENS);
  seen = internalRead();
  EXPECT_TRUE(has(seen, fixture::FAULT_VACUUM));
  EXPECT_TRUE(has(seen, fixture::FAULT_LENS));
  EXPECT_FALSE(has(seen, fixture::FAULT_BIGBIT));
  EXPECT_EQ(seen.summary, 0x0009);
  EXPECT_EQ(traced("getMsStatus: MS status changed to:"), 1);
  // The detail words "%04x" each, 15 down to 0 (the lens's word 3 is 0x80000000), as far as a
  // trace line holds them.
  EXPECT_EQ(traced(std::string(48, '0') + "800000000000000"), 1);
  EXPECT_EQ(traced("^15 ^14 ^13 ^12 ^11 ^10 ^09 ^08 ^07 ^06 ^05 ^04 ^03 ^02 ^01 ^00"), 1);
  EXPECT_TRUE(msFaultTripsShutdown(&seen));
  EXPECT_TRUE(faultNoRecover(&seen));
  msFault rf = word({fixture::FAULT_RFOVER});
  EXPECT_FALSE(msFaultTripsShutdown(&rf));
  EXPECT_FALSE(faultNoRecover(&rf));

  // The shell forms build the word from a word number and a 32-bit mask.
  EXPECT_EQ(addToPOffFaultMaskCmd(3, 0x80000000u), 0);
  EXPECT_EQ(maskBlock()[0], fixture::AE_VACUUM | fixture::AE_RFOVER | fixture::AE_INACTIVE);
  EXPECT_EQ(updateMSTOFaultMaskCmd(0, 0x2), 0);
  EXPECT_EQ(maskBlock(), (std::vector<uint32_t>{fixture::AE_RFOVER | fixture::AE_INACTIVE, 0}));
  EXPECT_EQ(clrFromPOffFaultMaskCmd(3, 0x80000000u), 0);
  EXPECT_EQ(clearMSTOFaultMaskCmd(), 0);
  EXPECT_EQ(updateParmFaultMaskCmd(1, 0x8), 0);
  EXPECT_EQ(maskBlock()[0], fixture::AE_VACUUM | fixture::AE_INACTIVE | fixture::AE_LENS);
  EXPECT_EQ(updateParmFaultMaskCmd(16, 1), -1);
  EXPECT_EQ(addToPOffFaultMaskCmd(-1, 1), -1);
  clearParmFaultMask();
  msFault iMode = word({fixture::FAULT_LENS});
  updateIModeFaultMask(&iMode);
  EXPECT_EQ(maskBlock()[0], fixture::AE_VACUUM | fixture::AE_RFOVER | fixture::AE_INACTIVE);
  clearIModeFaultMask();
  EXPECT_EQ(maskBlock()[0] & fixture::AE_LENS, fixture::AE_LENS);
}

TEST_F(MsFaultTest, SecondClearingHostQueryRearmsTheLatchesAfter100Ms) {
  // Rows: the fault present at the second query, and what the second query answers.
  for (bool stillPresent : {false, true}) {
    SCOPED_TRACE(stillPresent);
    engineStatusBits(fixture::AE_RFOVER);
    msFault first;
    hostFaultQuery(&first, 1);
    EXPECT_TRUE(has(first, fixture::FAULT_RFOVER));
    engineStatusBits(stillPresent ? fixture::AE_RFOVER : 0);  // the engine still latches it
    const size_t clears = framesOf(CLEAR_MS_STATUS).size();
    const size_t reads = statusReads();
    const int cleared = fixture::onClearCalls;
    msFault second;
    hostFaultQuery(&second, 1);
    EXPECT_EQ(has(second, fixture::FAULT_RFOVER), stillPresent);
    EXPECT_EQ(framesOf(CLEAR_MS_STATUS).size(), clears + 1);
    EXPECT_EQ(fixture::onClearCalls, cleared + 7);  // every row with a clear action
    const std::vector<EngineFrame> r = framesOf(READ_MS_STATUS);
    ASSERT_EQ(r.size(), reads + 3);
    // 100 ms to the kernel's tick.
    EXPECT_GE(r[r.size() - 1].timeUs - r[r.size() - 2].timeUs, 100000u - 1000000u / 60);
    EXPECT_EQ(traced("hFQ: Status = 0x0002 already reported.  Updating HW latch . . ."), 1);
    markTrace();
    if (stillPresent) {
      // Reported again: the third query re-arms again and still finds it.
      msFault third;
      hostFaultQuery(&third, 1);
      EXPECT_TRUE(has(third, fixture::FAULT_RFOVER));
      EXPECT_EQ(traced("already reported"), 1);
    }
    engineStatusBits(0);
    clearAllLatchedFaults();
    hostFaultQuery(&first, 1);
    EXPECT_TRUE(msFaultIsZero(&first));
    markTrace();
  }
  // Without clearing, the latch stays and nothing is re-armed.
  engineStatusBits(fixture::AE_RFOVER);
  msFault a, b;
  hostFaultQuery(&a, 0);
  engineStatusBits(0);
  const size_t clears = framesOf(CLEAR_MS_STATUS).size();
  hostFaultQuery(&b, 0);
  EXPECT_TRUE(has(b, fixture::FAULT_RFOVER));
  EXPECT_EQ(framesOf(CLEAR_MS_STATUS).size(), clears);
  EXPECT_EQ(traced("faultStatus: clearning hostFaultLatch . . ."), 0);
}

TEST_F(MsFaultTest, RunEventOncePerChangeAndPauseAtEveryReadingWhileAcquiring) {
  noteNewAcqLevel(ACQ_LEVEL_ON, RDY_SUBSETS_ALL);
  engineStatusBits(fixture::AE_RFOVER);
  for (int i = 0; i < 3; ++i) internalRead();
  EXPECT_EQ(runEvents(), (std::vector<std::string>{"MS Fault {2}: 0x" + std::string(56, '0') +
                                                   "00080000"}));
  EXPECT_EQ(traced("hMSS: Posting run event for fault = 0x0002 . . ."), 1);
  // The standby of the fault's groups: group 1 is in subsets 2, 4 and 16.
  EXPECT_EQ(logged("level 1/0x16"), 1);
  EXPECT_EQ(traced("hMSS: Shutting down MS (g/r=0x02/16) after fault 0x00000002"), 1);
  EXPECT_EQ(logged("prog acq:paus"), 0);

  calls().acquiring = true;
  for (int i = 0; i < 3; ++i) internalRead();
  EXPECT_EQ(logged("prog acq:paus"), 3);
  EXPECT_EQ(runEvents().size(), 1u);
  EXPECT_EQ(MSFaultPausedAcquire(), 1);
  EXPECT_EQ(TestAndSetMSFaultPausedAcquire(0), 1);
  EXPECT_EQ(MSFaultPausedAcquire(), 0);

  engineStatusBits(fixture::AE_RFOVER | fixture::AE_VACUUM);  // a change: a second event
  internalRead();
  EXPECT_EQ(runEvents().size(), 2u);
  EXPECT_EQ(runEvents().back().substr(0, 15), "MS Fault {3}: 0");
  EXPECT_EQ(logged("prog acq:paus"), 4);
}

TEST_F(MsFaultTest, ReactionPerSourceAndFamilyOrder) {
  noteNewAcqLevel(ACQ_LEVEL_ON, RDY_SUBSETS_ALL);
  // The test row with a function: the remote-cable shutdown reason follows it.
  internalRead();
  EXPECT_EQ(logged("cable 2=0"), 1);
  fixture::remoteTest = true;
  msFault seen = internalRead();
  EXPECT_TRUE(has(seen, fixture::FAULT_REMOTE));
  EXPECT_TRUE(has(seen, MS_FAULT_GENERAL));
  EXPECT_EQ(logged("cable 2=1"), 1);
  fixture::remoteTest = false;
  internalRead();
  EXPECT_FALSE(has(*lastReadFaultStatus(&seen), fixture::FAULT_REMOTE));
  EXPECT_EQ(logged("cable 2=0"), 2);
  EXPECT_EQ(logged("stby"), 0);
  EXPECT_TRUE(has(latchedNow(), fixture::FAULT_REMOTE)) << "latched, though gone";

  // The Heron family calls the model's actions after the shutdown steps, the Quill family before.
  static std::vector<std::string>* order = nullptr;
  order = &calls().log;
  msConfig.faults[0].onFault = [](msFault*) { order->push_back("fault vacuum"); };
  for (uint16_t model : {MS_MODEL_HERON, MS_MODEL_QUILL}) {
    SCOPED_TRACE(model);
    const uint8_t eeprom[16] = {};
    setInstrumentModel(model, eeprom);
    engineStatusBits(0);
    clearAllLatchedFaults();
    noteNewAcqLevel(ACQ_LEVEL_ON, RDY_SUBSETS_ALL);
    calls().log.clear();
    engineStatusBits(fixture::AE_VACUUM);
    internalRead();
    const std::vector<std::string> heron = {"cable 2=0", "level 1/0x01", "fault vacuum"};
    const std::vector<std::string> quill = {"fault vacuum", "cable 2=0", "level 1/0x01"};
    EXPECT_EQ(calls().log, model == MS_MODEL_HERON ? heron : quill);
  }
  // The LON row through the LON model: node ig's warning bit, with the general fault; the
  // standby request follows it.
  ASSERT_EQ(lonNodeFaultBits("ig", 0, fixture::IG_WARNING, 0), 0);
  calls().log.clear();
  const msFault lonSeen = internalRead();
  EXPECT_TRUE(has(lonSeen, fixture::FAULT_IONGAUGE));
  EXPECT_TRUE(has(lonSeen, MS_FAULT_GENERAL));
  EXPECT_EQ(logged("stby"), 1);
}

TEST_F(MsFaultTest, StatusDisplayFollowsTheDisplayTypes) {
  engineStatusBits(fixture::AE_RFOVER);
  internalRead();
  EXPECT_EQ(engineStatusLight().text, "BLINKING YELLOW");
  engineStatusBits(fixture::AE_RFOVER | fixture::AE_VACUUM);
  internalRead();
  EXPECT_EQ(engineStatusLight().text, "STEADY RED");
  engineStatusBits(0);
  clearLatchedFaults();
  EXPECT_EQ(engineStatusLight().text, "STEADY OFF");
  // An unknown display type is refused; the internal query keeps the error as its caught value.
  msConfig.faults[1].displayType = 3;
  engineStatusBits(fixture::AE_RFOVER);
  internalRead();
  EXPECT_TRUE(isPosted("Unknown fault display type (3)."));
  EXPECT_EQ(MyProcessExtraInfo()->caughtValue, -1);
}

TEST_F(MsFaultTest, FakeWordOnTheTimerComesAndGoesWithinATick) {
  // The main task below FMSS, so an edge FMSS makes at a tick is seen at that tick.
  ASSERT_EQ(osTaskPrioritySet(MyProcessID(), 110), OS_OK);
  const double tick = 1.0 / osClkRateGet();
  msFault fake = word({fixture::FAULT_SIMULATED});
  const double t0 = boardSeconds();
  ASSERT_EQ(setFakeStatus(&fake, 5.0, 2.0, 10.0), 0);
  EXPECT_EQ(traced("setFakeStatus: 2.0-second 0x00000040 in 5.0 seconds"), 1);
  std::vector<double> edges;
  bool present = false;
  while (boardSeconds() - t0 < 20.0) {
    YieldCPU(1000);
    if (fakeFaultIndicated(fixture::FAULT_SIMULATED) != present) {
      present = !present;
      edges.push_back(boardSeconds() - t0);
    }
  }
  ASSERT_EQ(edges.size(), 4u);
  const double nominal[4] = {5.0, 7.0, 17.0, 19.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(edges[i], nominal[i] - 1e-4) << i;
    EXPECT_LE(edges[i], nominal[i] + tick + 1e-4) << i;
  }
  // The Heron family answers the test row without a function from the simulated word.
  YieldCPU(10000000);  // 30 s: present again from 29 s
  msFault seen = internalRead();
  EXPECT_TRUE(has(seen, fixture::FAULT_SIMULATED));
  // A new word stops the running simulation first.
  msFault none{};
  ASSERT_EQ(setFakeStatus(&none, 0, 0, 0), 0);
  EXPECT_EQ(traced("setFakeStatus: Terminating active fake status engine . . ."), 1);
  EXPECT_EQ(traced("setFakeStatus: Immediate/Permanant 0x0000"), 1);
  ASSERT_EQ(osTaskPrioritySet(MyProcessID(), 100), OS_OK);
}

TEST_F(MsFaultTest, FakeWordOnTheRunClockAndThroughTheModels) {
  ASSERT_EQ(osTaskPrioritySet(MyProcessID(), 110), OS_OK);
  const double tick = 1.0 / osClkRateGet();
  msFault fake = word({fixture::FAULT_VACUUM, fixture::FAULT_IONGAUGE});
  ASSERT_EQ(setFakeStatus(&fake, -3.0, 2.0, 0.0), 0);
  EXPECT_EQ(traced("setFakeStatus: 2.0-second 0x0011 at run 3.0 seconds"), 1);
  YieldCPU(5000000);  // no run: nothing
  EXPECT_FALSE(fakeFaultIndicated(fixture::FAULT_VACUUM));
  calls().running = true;
  calls().runStartedAt = boardSeconds();
  std::vector<double> edges;
  bool present = false;
  while (boardSeconds() - calls().runStartedAt < 8.0) {
    YieldCPU(1000);
    if (fakeFaultIndicated(fixture::FAULT_VACUUM) != present) {
      present = !present;
      edges.push_back(boardSeconds() - calls().runStartedAt);
    }
  }
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_NEAR(edges[0], 3.0 + tick / 2, tick / 2 + 1e-4);
  EXPECT_NEAR(edges[1], 5.0 + tick / 2, tick / 2 + 1e-4);
  EXPECT_EQ(engineBlock(NEW_FAKE_STATUS_PARMS), (std::vector<uint32_t>{0}));

  // A permanent word on the run clock: the engine's fake bits and the LON node's simulated bits
  // follow it while the run goes on, and it goes when the run ends.
  ASSERT_EQ(setFakeStatus(&fake, -1.0, 0.0, 0.0), 0);
  EXPECT_EQ(traced("setFakeStatus: Permanant 0x0011 at run 1.0 seconds"), 1);
  calls().runStartedAt = boardSeconds();
  YieldCPU(2000000);
  EXPECT_TRUE(fakeFaultIndicated(fixture::FAULT_IONGAUGE));
  EXPECT_EQ(engineBlock(NEW_FAKE_STATUS_PARMS), (std::vector<uint32_t>{fixture::AE_VACUUM}));
  EXPECT_EQ(LONStatusBitsSet(LONNodeIndex("ig"), 0, fixture::IG_WARNING, 0), 1);
  msFault seen;
  internalFaultQuery(&seen, 0, 1, 0);  // the engine read, the LON rows on their present words
  EXPECT_TRUE(has(seen, fixture::FAULT_VACUUM));
  EXPECT_TRUE(has(seen, fixture::FAULT_IONGAUGE));
  EXPECT_TRUE(has(seen, MS_FAULT_GENERAL));
  calls().running = false;
  YieldCPU(100000);
  EXPECT_FALSE(fakeFaultIndicated(fixture::FAULT_IONGAUGE));
  EXPECT_EQ(engineBlock(NEW_FAKE_STATUS_PARMS), (std::vector<uint32_t>{0}));
  EXPECT_EQ(LONStatusBitsSet(LONNodeIndex("ig"), 0, fixture::IG_WARNING, 0), 0);
  ASSERT_EQ(osTaskPrioritySet(MyProcessID(), 100), OS_OK);
}

TEST_F(MsFaultTest, BitThirtyTwoNeverMatches) {
  msFault all;
  std::memset(&all, 0xFF, sizeof all);
  ASSERT_EQ(setFakeStatus(&all, 0, 0, 0), 0);
  EXPECT_FALSE(fakeFaultIndicated(msConfig.remoteShutdownFaultId));
  EXPECT_TRUE(fakeFaultIndicated(fixture::FAULT_SIMULATED));
  // Its engine bit is neither watched nor tripping, and never reported.
  EXPECT_EQ(maskBlock()[0] & fixture::AE_BIGBIT, 0u);
  EXPECT_EQ(maskBlock()[1] & fixture::AE_BIGBIT, 0u);
  msFault none{};
  ASSERT_EQ(setFakeStatus(&none, 0, 0, 0), 0);
  engineStatusBits(fixture::AE_BIGBIT);
  const msFault seen = internalRead();
  EXPECT_TRUE(msFaultIsZero(&seen));
}

TEST_F(MsFaultTest, OwnerShortCutsAndTheLockAcrossTasks) {
  engineStatusBits(fixture::AE_RFOVER);
  msFault first;
  hostFaultQuery(&first, 0);  // the task's record now latches what is read
  ASSERT_EQ(LockMSFaultStat(0), 0);
  EXPECT_EQ(msFaultStatOwner(), MyProcessID());
  const size_t reads = statusReads();
  msFault host, internal;
  hostFaultQuery(&host, 0);
  internalFaultQuery(&internal, 0, 1, 1);
  EXPECT_EQ(statusReads(), reads) << "the owner reads the latches without the hardware";
  EXPECT_TRUE(has(host, fixture::FAULT_RFOVER));
  EXPECT_TRUE(has(internal, fixture::FAULT_RFOVER));
  ASSERT_EQ(UnlockMSFaultStat(), 0);
  EXPECT_EQ(msFaultStatOwner(), 0);

  // Taken in one task, given in another: the binary semaphore allows it.
  const OsTaskId holder = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { LockMSFaultStat(0); }, "tHold", 0,
      100, 0);
  ASSERT_NE(holder, 0);
  YieldCPU(100000);
  EXPECT_EQ(msFaultStatOwner(), holder);
  // A query now waits the standard wait and gives zeros.
  posted().clear();
  const double before = boardSeconds();
  hostFaultQuery(&host, 1);
  EXPECT_GE(boardSeconds() - before, 119.9);
  EXPECT_TRUE(msFaultIsZero(&host));
  EXPECT_TRUE(isPosted("Error locking MS Fault Status resource."));
  EXPECT_TRUE(isPosted("Error reading MS Fault Status."));
  internalFaultQuery(&internal, 0, 1, 0);
  EXPECT_TRUE(msFaultIsZero(&internal));
  EXPECT_TRUE(isPosted("Error checking new MS fault."));
  clearLatchedFaults();
  EXPECT_TRUE(isPosted("Error clearing new MS fault."));
  ASSERT_EQ(UnlockMSFaultStat(), 0);
  hostFaultQuery(&host, 1);
  EXPECT_TRUE(has(host, fixture::FAULT_RFOVER));
}

TEST_F(MsFaultTest, ClearsAndTheirHostLatches) {
  // Rows: the clear, and whether the host latch is empty after it (the host saw the faults).
  struct Row {
    void (*clear)();
    bool reportFirst;
    bool hostEmpty;
  } rows[] = {
      {clearLatchedFaults, true, false},   {clearRepLatchedFaults, true, true},
      {clearRepLatchedFaults, false, false}, {clearAllLatchedFaults, false, true},
  };
  for (const Row& r : rows) {
    engineStatusBits(fixture::AE_RFOVER);
    msFault host;
    if (r.reportFirst) hostFaultQuery(&host, 1);
    internalRead();  // the host latch holds the fault again
    engineStatusBits(0);
    const int cleared = fixture::onClearCalls;
    r.clear();
    EXPECT_EQ(fixture::onClearCalls, cleared + 7);
    const msFault afterClear = latchedNow();
    EXPECT_TRUE(msFaultIsZero(&afterClear));
    hostFaultQuery(&host, 0);
    EXPECT_EQ(msFaultIsZero(&host), r.hostEmpty);
    clearAllLatchedFaults();
    hostFaultQuery(&host, 1);
  }
  EXPECT_GE(traced("clearLatchedFaultsSub: Entered. "), 4);
  EXPECT_GE(traced("CLFS: Clearing host fault latch . . ."), 1);
}

TEST_F(MsFaultTest, WhileAcquiringTheLastReadingIsReevaluated) {
  engineStatusBits(fixture::AE_RFOVER);
  msFault host;
  hostFaultQuery(&host, 1);
  calls().acquiring = true;
  const size_t reads = statusReads();
  msFault mask = word({fixture::FAULT_RFOVER});
  faultMaskSet(&mask);
  markTrace();
  hostFaultQuery(&host, 1);
  EXPECT_EQ(statusReads(), reads);
  EXPECT_TRUE(msFaultIsZero(&host));
  msFault last;
  EXPECT_TRUE(msFaultIsZero(lastReadFaultStatus(&last)));
  EXPECT_EQ(traced("getMsStatus: MS status changed to:"), 1);
  calls().acquiring = false;
  calls().recovering = true;
  hostFaultQuery(&host, 1);
  EXPECT_EQ(statusReads(), reads);
}

TEST_F(MsFaultTest, InactivityAndUnreadableEngineRaiseTheBit31Row) {
  const size_t reads = statusReads();
  noteMsInactiveTimeoutFault();
  EXPECT_EQ(statusReads(), reads);
  EXPECT_TRUE(has(latchedNow(), fixture::FAULT_INACTIVE));
  clearAllLatchedFaults();
  EXPECT_FALSE(has(latchedNow(), fixture::FAULT_INACTIVE));
  EngineNextAnswer next;
  next.statusSet = true;
  next.status = 0xE0000005;
  engineInjectNext(next);
  const msFault seen = internalRead();
  EXPECT_TRUE(has(seen, fixture::FAULT_INACTIVE));
  EXPECT_EQ(traced("getMsStatus: Error reading MS Status.  Noting party fault . . ."), 1);
}

TEST_F(MsFaultTest, TaskRecordsChainAndFree) {
  FaultInfo* mine = initTaskFaultInfo();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(initTaskFaultInfo(), mine);
  TqMallocRecord record{};
  ASSERT_TRUE(mallocFound(mine, &record));
  EXPECT_STREQ(record.label, "Fault Info");
  ASSERT_TRUE(mallocFound(MyProcessExtraInfo()->instrumentInfo, &record));
  EXPECT_STREQ(record.label, "Task Instrument Info");
  EXPECT_EQ(traced("initTaskFaultInfo: Init'ing task instrument info . . ."), 1);
  // Another task's record joins the chain; every record latches each reading.
  static FaultInfo* other = nullptr;
  const OsTaskId t = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        other = initTaskFaultInfo();
        YieldCPU(60000000);
        termTaskInstrumentInfo();
      },
      "tOther", 0, 100, 0);
  ASSERT_NE(t, 0);
  YieldCPU(100000);
  ASSERT_NE(other, nullptr);
  engineStatusBits(fixture::AE_RFOVER);
  internalRead();
  EXPECT_TRUE(has(other->hostLatch, fixture::FAULT_RFOVER));
  EXPECT_TRUE(has(mine->hostLatch, fixture::FAULT_RFOVER));
  EXPECT_EQ(mine->next, other);
  YieldCPU(61000000);  // the other task frees its record
  EXPECT_EQ(mine->next, nullptr);
  termTaskInstrumentInfo();
  EXPECT_EQ(MyProcessExtraInfo()->instrumentInfo, nullptr);
  EXPECT_FALSE(mallocFound(mine, &record));
}

TEST_F(MsFaultTest, MissingHooksDoTheLeast) {
  ControlHooksReset();
  EXPECT_EQ(ExecuteProgStr("acq:paus"), -1);
  EXPECT_EQ(runInProgress(), 0);
  SetNewOperatingLevel("stby");
  kivSetShutdown(2, 1);
  faultLevelCallsPlug(nullptr);
  noteNewAcqLevel(ACQ_LEVEL_ON, RDY_SUBSETS_ALL);
  engineStatusBits(fixture::AE_VACUUM);
  const msFault seen = internalRead();  // nothing to switch: the reading still latches
  EXPECT_TRUE(has(seen, fixture::FAULT_VACUUM));
  EXPECT_TRUE(calls().log.empty());
}

}  // namespace

namespace {

size_t frameIndex(uint32_t id, size_t from) {
  const std::vector<EngineFrame> all = engineFrames();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].id == id) return i;
  return SIZE_MAX;
}

TEST_F(MsFaultTest, TheApplyPathReadsFaultsWhileSubsetTwoIsOn) {
  // Rows: subset 2 on, acquiring, the engine's fault bits, the parameter set; whether the faults
  // are read, and whether subset 2 goes to standby.
  struct Row {
    bool subset2, acquiring;
    uint32_t bits;
    const char* parm;
    bool read, standby;
  } rows[] = {
      {true, false, fixture::AE_RFOVER, "bpth", true, true},   // LON: checked before it is sent
      {true, false, 0, "bpth", true, false},
      {true, false, fixture::AE_RFOVER, "lens1", true, true},  // MSE only: checked after phase 1
      {true, true, fixture::AE_RFOVER, "bpth", false, false},  // acquiring: no check
      {false, false, fixture::AE_RFOVER, "lens1", false, false},
  };
  double value = 1.0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.parm);
    engineStatusBits(r.bits);
    clearAllLatchedFaults();
    noteNewAcqLevel(r.subset2 ? ACQ_LEVEL_ON : ACQ_LEVEL_OFF, RDY_SUBSETS_ALL);
    calls().acquiring = r.acquiring;
    calls().log.clear();
    const size_t from = engineFrames().size();
    markEvents();
    value += 1.0;
    ASSERT_EQ(parmOnValueSet(P(r.parm), value, 0), 0);
    const size_t read = frameIndex(READ_MS_STATUS, from);
    EXPECT_EQ(read != SIZE_MAX, r.read);
    EXPECT_EQ(logged("level 1/0x02"), r.standby ? 1 : 0);
    if (std::string(r.parm) == "lens1") {
      // The opcodes go out after the check.
      const size_t sent = frameIndex(SEND_OPC_SET, from);
      ASSERT_NE(sent, SIZE_MAX);
      if (r.read) {
        EXPECT_LT(read, sent);
      }
    } else {
      EXPECT_EQ(lonWriteLog().size(), 1u);
    }
    calls().acquiring = false;
  }
}

TEST_F(MsFaultTest, WaitingForStableParametersClearsTheParameterMask) {
  EXPECT_EQ(maskBlock()[0] & fixture::AE_LENS, 0u);  // masked from power-on
  EXPECT_EQ(parmWaitForAllStable(), 0);                // nothing pending: the mask stays
  EXPECT_EQ(maskBlock()[0] & fixture::AE_LENS, 0u);
  const size_t clears = framesOf(CLEAR_MS_STATUS).size();
  parmExtendStableUntil(1000);
  EXPECT_EQ(parmWaitForAllStable(), 0);
  EXPECT_EQ(maskBlock()[0] & fixture::AE_LENS, fixture::AE_LENS);
  EXPECT_EQ(framesOf(CLEAR_MS_STATUS).size(), clears + 1);
}

}  // namespace
