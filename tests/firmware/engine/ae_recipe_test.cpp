// Recipe definition, hold-off and execution against the engine model on the virtual clock: the
// parked items and the order in which a release applies them (the model's frame log), a
// hold-off locked in one task and released in another, the waits of a counted execution, the
// time-out with its abort, halt and abort, and the small commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/ae_recipe_ramp.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/opc_list.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "tests/firmware/engine/data_bus_double.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/parm_rows.h"

namespace {

// One scan range over 20.05 to 30.0 AMU, two sweeps of three passes.
AcqRecipe oneSignal(int16_t step = 2, float flyback = 1000) {
  AcqRecipe recipe{};
  recipe.nSignals = 1;
  AcqSignalInfo& s = recipe.signals[0];
  s.code = 1;
  s.flybackDelay = static_cast<uint32_t>(flyback);
  s.abundanceGain = 1.0f;
  s.nRanges = 1;
  AcqRange& r = s.ranges[0];
  r.usecPerTic = 10.0f;
  r.nAverage = 2;
  r.moveDelay = 50;
  r.retraceDelay = 100;
  r.repeatCount = 3;
  r.samples = 4;
  r.step = step;
  r.preStartMass = 19.0f;
  r.filterStartMass = 19.5f;
  r.startMass = 20.05f;
  r.endMass = 30.0f;
  r.filterEndMass = 30.5f;
  r.postEndMass = 31.0f;
  r.nextStartMass = 19.0f;
  r.ceiling = 0x7FFFFFFF;
  r.nPoints = 200;
  return recipe;
}

// Happenings signalled to every session, in order.
std::vector<int16_t>& happenings() {
  static std::vector<int16_t> haps;
  return haps;
}

// An empty monitor definition: it converts to 850 zero words, sent once after start.
const AcqMonParams emptyMonitor{};
// The model's output-mode parameters, as the control core gives them: applying iobcd2a sends
// an opcode set while the release still holds "EOPC".
TestParmRows outputModeRows;
void installOutputModes() {
  outputModeRows = TestParmRows{};
  outputModeRows.soft("iobcd2a", 0.0);
  outputModeRows.install();
  EngineHooks hooks;
  hooks.parmApplyValue = [](const char*, double) {
    OPCList list;
    opcListInit(&list);
    const OPCWord w{0x61, 1};
    opcListAppendOPC(&list, &w, 0, 0, 0, 0);
    AESendOPCSet(&list);
    return true;
  };
  EngineHooksInstall(hooks);
}

// A package as the engine delivers it: scans of 16 words (one peak; delivered words 3-5 carry
// the instrument status 0x4000'12AB around the type and signal 0), then the INFO record saying
// the next package is 512 bytes.
std::vector<uint8_t> scanPackage(int scans) {
  std::vector<uint8_t> package;
  auto word = [&](uint16_t w) {
    package.push_back(static_cast<uint8_t>(w >> 8));
    package.push_back(static_cast<uint8_t>(w));
  };
  for (int k = 0; k < scans; ++k) {
    const uint16_t record[] = {16, 0, 1234, 0x4000, 0x0AB1, 0x1220, 1, 401, 0x4100,
                               401, 0x4100, 5, 4, 0x00FF, 0, 77};
    for (uint16_t w : record) word(w);
  }
  std::vector<uint8_t> info(312, 0);
  info[1] = 156;    // noWords
  info[9] = 8;      // INFO
  info[14] = 0x02;  // next package: 512 bytes
  package.insert(package.end(), info.begin(), info.end());
  return package;
}

class AeRecipeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    happenings().clear();
    ServicesHooks services;
    services.signalBkgdHappening = [](int16_t hap) { happenings().push_back(hap); };
    services.readRunClock = [] { return 2.25; };
    ServicesHooksInstall(services);
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    if (busStarted_) dataBusStop();
    EngineHooksReset();
    termFaultCtl();
    EngineTest::TearDown();
  }

  void startBus() {
    dataBusStart();
    busStarted_ = true;
  }

  // Frames taken since the mark, as "id" or "id{a,b}" for the short ones.
  void markFrames() { frameMark_ = engineFrames().size(); }
  std::vector<std::string> framesSinceMark() const {
    std::vector<std::string> out;
    const std::vector<EngineFrame> all = engineFrames();
    for (size_t i = frameMark_; i < all.size(); ++i) {
      const EngineFrame& f = all[i];
      // The acquiring-state queries come and go with the polls: left out.
      if (f.id == GET_ACQ_STATE) continue;
      std::string text = std::to_string(f.id);
      if (!f.args.empty() && f.args.size() <= 2) {
        text += "{";
        for (size_t k = 0; k < f.args.size(); ++k) {
          if (k != 0) text += ',';
          text += std::to_string(f.args[k]);
        }
        text += "}";
      }
      out.push_back(text);
    }
    return out;
  }
  // Sends a parameter block without signals: a counted execution of it does not wait, and the
  // engine's sets of it deliver only their INFO record.
  static void defineNoSignals() {
    const AcqRecipe none{};
    ASSERT_EQ(AEDefineRecipe(&none), 0) << postedTexts();
  }
  // The engine runs no set and has no package left to deliver.
  static void waitEngineIdle() {
    for (int i = 0; i < 5000 && engineAcqStatus().acquiring; ++i) delayUsec(1000);
    ASSERT_FALSE(engineAcqStatus().acquiring) << "the engine never went idle";
  }
  static bool resourceFree(OsSemId id) {
    if (LockResource(id, 0, 0) != 0) return false;
    UnlockResource(id);
    return true;
  }
  static bool faultStatFree() {
    if (LockMSFaultStat(0) != 0) return false;
    UnlockMSFaultStat();
    return true;
  }

  bool busStarted_ = false;
  size_t frameMark_ = 0;
};

using Frames = std::vector<std::string>;

TEST_F(AeRecipeTest, SmallCommandsSendTheirWords) {
  struct Row {
    int32_t (*call)();
    const char* frame;
  } rows[] = {
      {[] { return AESetTimeCount(1.5); }, "35{1500000}"},
      {[] { return AESetTimeCount(0.0); }, "35{0}"},
      {[] { return AESetTimeCount(-3.0); }, "35{0}"},  // a clock before zero is no time
      {[] { return AESetRunTime(); }, "35{2250000}"},
      {[] { return AENewRunState(1); }, "34{1}"},
      {[] { return AENewRunState(7); }, "34{1}"},
      {[] { return AENewRunState(0); }, "34{0}"},
  };
  for (const Row& r : rows) {
    markFrames();
    EXPECT_EQ(r.call(), 0) << r.frame;
    EXPECT_EQ(framesSinceMark(), Frames{r.frame});
  }
}

TEST_F(AeRecipeTest, AcquiringStateNotesEveryChangeOnce) {
  EXPECT_FALSE(AECurrentlyAcquiring());
  AENoteNowAcquiring(1);
  AENoteNowAcquiring(1);
  EXPECT_TRUE(AECurrentlyAcquiring());
  AENoteNowAcquiring(0);
  EXPECT_FALSE(AECurrentlyAcquiring());
  EXPECT_EQ(happenings(), (std::vector<int16_t>{hap_rnsInstAcqChanged, hap_rnsInstAcqChanged}));

  // A reply without words is no answer: not acquiring, and said so.
  AENoteNowAcquiring(1);
  EngineNextAnswer none;
  none.extraWords = -1;
  engineInjectNext(none);
  EXPECT_FALSE(AE_Acquiring());
  EXPECT_TRUE(isPosted("Zero-length response for AE acquire state.")) << postedTexts();
  // A failed exchange answers false and leaves the known state as it was.
  EngineNextAnswer failed;
  failed.statusSet = true;
  failed.status = 7;
  engineInjectNext(failed);
  EXPECT_FALSE(AE_Acquiring());
  EXPECT_TRUE(AECurrentlyAcquiring());
  AENoteNowAcquiring(0);
}

TEST_F(AeRecipeTest, AcquiringStateOfAnEngineNeverBootedIsIdle) {
  aePortInitState();  // offline
  AENoteNowAcquiring(1);
  markFrames();
  const size_t before = engineFrames().size();
  EXPECT_FALSE(AE_Acquiring());
  EXPECT_FALSE(AECurrentlyAcquiring());
  EXPECT_EQ(engineFrames().size(), before);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AeRecipeTest, LockingTwiceOrReleasingUnlockedDoesNothing) {
  // Rows: the call, then the frames it sends and whether the hold-off is in force after it.
  struct Row {
    uint8_t lock;
    Frames frames;
    uint8_t locked;
  } rows[] = {
      {0, {}, 0},        // not locked: nothing
      {1, {"27{1}"}, 1},
      {1, {}, 1},        // already locked: nothing
      {0, {"27{0}"}, 0},
      {0, {}, 0},
  };
  for (const Row& r : rows) {
    markFrames();
    EXPECT_EQ(AEHoldoffParameterChanges(r.lock), 0);
    EXPECT_EQ(framesSinceMark(), r.frames) << int{r.lock};
    EXPECT_EQ(AEActivePtrsLocked, r.locked);
  }
  EXPECT_EQ(traced("AELAP: Locking active pointers . . ."), 1);
  EXPECT_EQ(traced("AELAP: Releasing active pointers . . ."), 1);
  EXPECT_TRUE(resourceFree(aeOpcodeSetResource));
  EXPECT_TRUE(faultStatFree());
}

TEST_F(AeRecipeTest, ParkedRecipeIsTheLastOneDefinedAndReachesTheEngineAtRelease) {
  ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
  markFrames();
  const AcqRecipe first = oneSignal(2);
  const AcqRecipe second = oneSignal(-2);
  EXPECT_EQ(AEDefineRecipe(&first), 0);
  EXPECT_EQ(AEDefineRecipe(&second), 0);
  EXPECT_EQ(framesSinceMark(), Frames{}) << "parked, nothing sent";
  EXPECT_EQ(traced("AEER: Holding off new acqParams . . ."), 2);
  EXPECT_EQ(AEHoldoffParameterChanges(0), 0);
  EXPECT_EQ(framesSinceMark(), (Frames{"20", "27{0}"}));
  const EngineAcqParms p = engineAcqParms();
  ASSERT_EQ(p.signals.size(), 1u);
  ASSERT_EQ(p.signals[0].ranges.size(), 1u);
  EXPECT_EQ(p.signals[0].ranges[0].step, -2) << "the later recipe replaced the earlier";
  EXPECT_EQ(AEParmHoldoffInfo.recipePending, 0);
  // Not locked: defined at once.
  markFrames();
  EXPECT_EQ(AEDefineRecipe(&first), 0);
  EXPECT_EQ(framesSinceMark(), Frames{"20"});
}

TEST_F(AeRecipeTest, ParkedStartReachesTheEngineAfterRecipeMonitorAndUnlock) {
  ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
  markFrames();
  const AcqRecipe recipe = oneSignal();
  ASSERT_EQ(AEDefineRecipe(&recipe), 0);
  EXPECT_EQ(AESetAcqMonParameters(&emptyMonitor, 1), 0);
  EXPECT_EQ(traced("AESAMP: Holding off new acqMonParams . . ."), 1);
  EXPECT_EQ(AEExecuteLastRecipeStart(), 0);
  EXPECT_EQ(framesSinceMark(), Frames{}) << "recipe, monitor group and start all parked";
  EXPECT_EQ(AEContinuousFlag, 0);
  EXPECT_EQ(AEParmHoldoffInfo.startPending, 1);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonZeroAnalogOutFirst, 1);

  EXPECT_EQ(AEHoldoffParameterChanges(0), 0);
  EXPECT_EQ(framesSinceMark(), (Frames{"20", "21", "27{0}", "50{1,1}"}));
  EXPECT_EQ(engineBlock(NEW_ACQ_MON_PARMS), std::vector<uint32_t>(850, 0));
  EXPECT_EQ(AEContinuousFlag, 1);
  EXPECT_TRUE(AECurrentlyAcquiring());
  EXPECT_EQ(happenings(), std::vector<int16_t>{hap_rnsInstAcqChanged});
  EXPECT_EQ(AEParmHoldoffInfo.startPending + AEParmHoldoffInfo.acqMonPending +
                AEParmHoldoffInfo.recipePending, 0);
  EXPECT_TRUE(resourceFree(aeOpcodeSetResource));
  EXPECT_TRUE(faultStatFree());

  // Nothing else starts while it runs; a halt stops it after one set time.
  markFrames();
  EXPECT_EQ(AEExecuteLastRecipe(1), 0);
  EXPECT_EQ(AEExecuteLastRecipeStart(), 0);
  EXPECT_EQ(framesSinceMark(), Frames{});
  const double estimate = AELastEstimatedAcqUsec();
  ASSERT_GT(estimate, 0.0);
  const uint64_t before = osMicrosecondsGet();
  EXPECT_EQ(AEExecuteLastRecipeHalt(), 0);
  // The sleep is taken to the nearest tick of the kernel clock.
  const uint64_t tick = 1000000 / osClkRateGet();
  EXPECT_GE(osMicrosecondsGet() - before + tick, static_cast<uint64_t>(estimate));
  EXPECT_EQ(framesSinceMark(), Frames{"51"});
  EXPECT_EQ(AEContinuousFlag, 0);
  EXPECT_EQ(traced("AEExecuteLastRecipeHalt: Halting AE acquisition . . ."), 1);
  // Halting again: nothing runs, nothing sent.
  EXPECT_EQ(AEExecuteLastRecipeHalt(), 0);
  EXPECT_EQ(framesSinceMark(), Frames{"51"});
}

TEST_F(AeRecipeTest, AMonitorGroupNotParkedWithoutTheHoldoff) {
  EXPECT_EQ(AEHoldoffParkAcqMon(&emptyMonitor, 0), 0);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 0);
}

TEST_F(AeRecipeTest, ReleaseAppliesTheMonitorGroupsOwnOpcodeSetsAtOnce) {
  installOutputModes();
  ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
  ASSERT_EQ(AEHoldoffParkAcqMon(&emptyMonitor, 0), 1);
  markFrames();
  const uint64_t before = osMicrosecondsGet();
  EXPECT_EQ(AEHoldoffParameterChanges(0), 0) << postedTexts();
  EXPECT_LT(osMicrosecondsGet() - before, 1000000u) << "the release waited on its own lock";
  EXPECT_EQ(framesSinceMark(), (Frames{"21", "41", "27{0}"}));
  EXPECT_TRUE(resourceFree(aeOpcodeSetResource));
}

TEST_F(AeRecipeTest, HoldoffLockedInOneTaskIsReleasedByAnotherLeavingBothLocksFree) {
  static std::atomic<int> lockStatus{99};
  static std::atomic<int> setStatus{99};
  static std::atomic<uint64_t> setDoneAt{0};
  lockStatus = 99;
  setStatus = 99;
  setDoneAt = 0;
  markFrames();
  const OsTaskId locker = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        lockStatus = AEHoldoffParameterChanges(1);
      },
      "LOCK", 0, 100, 0);
  ASSERT_NE(locker, 0);
  osTaskWaitEnd(locker, 600);
  ASSERT_EQ(lockStatus.load(), 0);
  EXPECT_EQ(AEActivePtrsLocked, 1);
  EXPECT_FALSE(resourceFree(aeOpcodeSetResource));

  // An opcode set from a third task waits for the release.
  const OsTaskId sender = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        OPCList list;
        opcListInit(&list);
        const OPCWord w{0x61, 2};
        opcListAppendOPC(&list, &w, 0, 0, 0, 0);
        setStatus = AESendOPCSet(&list);
        setDoneAt = osMicrosecondsGet();
      },
      "OPCS", 0, 100, 0);
  ASSERT_NE(sender, 0);
  delayUsec(2000000);
  EXPECT_EQ(setStatus.load(), 99) << "an opcode set got past the hold-off";
  const uint64_t releasedAt = osMicrosecondsGet();
  EXPECT_EQ(AEHoldoffParameterChanges(0), 0) << postedTexts();
  osTaskWaitEnd(sender, 600);
  EXPECT_EQ(setStatus.load(), 0);
  EXPECT_GE(setDoneAt.load(), releasedAt);
  EXPECT_EQ(framesSinceMark(), (Frames{"27{1}", "27{0}", "41"}));
  EXPECT_EQ(AEActivePtrsLocked, 0);
  EXPECT_TRUE(resourceFree(aeOpcodeSetResource));
  EXPECT_TRUE(faultStatFree());
  EXPECT_EQ(msFaultStatOwner(), 0);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AeRecipeTest, ALockThatTimedOutGivesBackNothingItDidNotTake) {
  // Another task holds "EOPC": the hold-off's wait for it times out after 2 x estimate + 120 s.
  ASSERT_EQ(LockResource(aeOpcodeSetResource, 1, 0), 0);
  markFrames();
  const uint64_t before = osMicrosecondsGet();
  EXPECT_NE(AEHoldoffParameterChanges(1), 0);
  const uint64_t waited = osMicrosecondsGet() - before;
  const uint64_t tick = 1000000 / osClkRateGet();
  EXPECT_GE(waited + tick, 120000000u);
  EXPECT_LT(waited, 120000000u + 3 * tick);
  EXPECT_EQ(AEActivePtrsLocked, 1) << "in force whatever failed";
  EXPECT_EQ(framesSinceMark(), Frames{"27{1}"});
  EXPECT_EQ(AEHoldoffParameterChanges(0), 0);
  EXPECT_FALSE(resourceFree(aeOpcodeSetResource)) << "the release gave away a lock it never took";
  EXPECT_TRUE(faultStatFree());
  UnlockResource(aeOpcodeSetResource);
}

TEST_F(AeRecipeTest, ExecutionOutsideAContinuousStartReleasesTheHoldoffFirst) {
  // Rows: what runs while the hold-off is in force; the frames; whether it is still in force.
  struct Row {
    const char* name;
    int32_t (*call)();
    Frames frames;
    uint8_t locked;
  } rows[] = {
      {"counted", [] { return AEExecuteLastRecipe(3); }, {"27{0}", "50{0,1}"}, 0},
      {"continuous", [] { return AEExecuteLastRecipeStart(); }, {}, 1},
      {"ramp step", [] { return AEExecuteLastRecipeSub(0, 0, 1); }, {"27{0}", "50{0,0}"}, 0},
  };
  // The engine's packages leave, so that one row's set does not keep the next one waiting.
  startBus();
  for (const Row& r : rows) {
    aeAcqParmsInit();
    aeRecipeInit();
    AEContinuousFlag = 0;
    defineNoSignals();  // no signals: a counted execution does not wait
    ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
    markFrames();
    const uint64_t before = osMicrosecondsGet();
    EXPECT_EQ(r.call(), 0) << r.name << "\n" << postedTexts();
    EXPECT_LT(osMicrosecondsGet() - before, 100000u) << r.name;
    EXPECT_EQ(framesSinceMark(), r.frames) << r.name;
    EXPECT_EQ(AEActivePtrsLocked, r.locked) << r.name;
    AEHoldoffParameterChanges(0);
    // The parked continuous start began at the release: halted before the next row.
    EXPECT_EQ(AEExecuteLastRecipeHalt(), 0) << r.name;
    waitEngineIdle();
  }
}

TEST_F(AeRecipeTest, CountedExecutionWithoutSignalsStartsAndDoesNotWait) {
  startBus();
  static std::vector<int32_t> countsSeen;
  countsSeen.clear();
  // No signals: ACQUIRE_SET goes out and nothing is waited for; the count was reset first and,
  // with no scans to wait for, is not stopped.
  EngineHooks spy;
  spy.msResetDataBusPacketCount = [] { countsSeen.push_back(0); };
  spy.msStopDataBusPacketCount = [] { countsSeen.push_back(-1); };
  EngineHooksInstall(spy);
  markFrames();
  EXPECT_EQ(AEExecuteLastRecipe(2), 0);
  EXPECT_EQ(framesSinceMark(), Frames{"50{0,1}"});
  EXPECT_EQ(countsSeen, std::vector<int32_t>{0});
  // A continuous start counts nothing.
  countsSeen.clear();
  EXPECT_EQ(AEExecuteLastRecipeStart(), 0);
  EXPECT_TRUE(countsSeen.empty());
  EXPECT_EQ(AEContinuousFlag, 1);
  EXPECT_EQ(AEExecuteLastRecipeAbort(), 0);
}

TEST_F(AeRecipeTest, CountedScansEndWhenTheDataBusHasCountedThem) {
  startBus();
  const AcqRecipe recipe = oneSignal();
  ASSERT_EQ(AEDefineRecipe(&recipe), 0);
  // Two scan records and the INFO record come 300 ms after the start, as one package.
  static std::vector<uint8_t> package;
  package = scanPackage(2);
  const OsTaskId engineSide = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        delayUsec(300000);
        engineCannedPackage(package);
      },
      "ENGS", 0, 100, 0);
  ASSERT_NE(engineSide, 0);
  markFrames();
  const uint64_t before = osMicrosecondsGet();
  EXPECT_EQ(AEExecuteLastRecipe(2), 0) << postedTexts();
  const uint64_t took = osMicrosecondsGet() - before;
  EXPECT_GE(took, 300000u);
  EXPECT_LT(took, 400000u);
  EXPECT_EQ(framesSinceMark(), Frames{"50{0,1}"});
  EXPECT_FALSE(AECurrentlyAcquiring());
  EXPECT_EQ(EngineMSDataBusPacketCount(), -1) << "counting stopped after the execution";
  osTaskWaitEnd(engineSide, 600);

  // The data bus kept the two records without the INFO record, heads rewritten.
  const std::vector<DataBusPackage> got = dataBusPackages();
  ASSERT_FALSE(got.empty());
  const DataBusPackage& p = got.back();
  EXPECT_EQ(p.records, 2u);
  EXPECT_TRUE(p.hadInfo);
  ASSERT_EQ(p.bytes.size(), 64u);
  auto at = [&](size_t w) { return static_cast<uint16_t>(p.bytes[2 * w] << 8 | p.bytes[2 * w + 1]); };
  EXPECT_EQ(at(3), 16 - 8);      // noWords1
  EXPECT_EQ(at(4), 0x0001);      // type, signal 0
  EXPECT_EQ(at(5), 0x0020);      // the engine's own flags only: no fault present
  EXPECT_EQ(at(13), 0);          // trailer status: no fault
  EXPECT_EQ(EngineMSDataBusLastBytesReceived(), 64u);
  EXPECT_EQ(EngineMSDataBusExpectedDataWords(), 256u) << "armed as the INFO record said";
}

TEST_F(AeRecipeTest, ScansThatDoNotArriveTimeOutAbortAndReturnMinusOne) {
  // Nothing the engine sends is counted. Rows: whether its packages leave it (the DMA armed by a
  // data bus whose counting is off), and the wording of the time-out: with the DMA left unarmed
  // the set's package never leaves, so the engine still reports acquiring at the deadline.
  struct Row {
    bool packagesLeave;
    const char* timeout;
  } rows[] = {
      {true, "Timeout waiting 1055077 usec for AE to process 2 scan(s)."},
      {false, "Timeout waiting 1055077 usec for AE to complete 2 scan(s)."},
  };
  const AcqRecipe recipe = oneSignal();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.timeout);
    if (r.packagesLeave) {
      startBus();
      EngineHooks countingOff;
      countingOff.msDataBusPacketCount = [] { return int32_t{-1}; };
      EngineHooksInstall(countingOff);
    } else if (busStarted_) {
      dataBusStop();
      busStarted_ = false;
    }
    aeAcqParmsInit();  // the block is sent again
    AEContinuousFlag = 0;
    AENoteNowAcquiring(0);
    posted().clear();
    markTrace();
    markFrames();
    const uint64_t before = osMicrosecondsGet();
    EXPECT_EQ(AEExecuteRecipe(&recipe, 2), -1);
    const uint64_t took = osMicrosecondsGet() - before;
    // ((4820 x 3 + 100) x 2 - 100 + 50) + flyback 1000 + inter-set 20000 µs per set.
    ASSERT_EQ(AELastEstimatedAcqUsec(), 50070.0);
    const uint32_t deadline = static_cast<uint32_t>(1.1 * 50070.0 + 1000000.0);
    ASSERT_EQ(deadline, 1055077u);
    const std::vector<EngineFrame> all = engineFrames();
    uint64_t startAt = 0, abortAt = 0;
    for (size_t i = frameMark_; i < all.size(); ++i) {
      if (all[i].id == ACQUIRE_SET) startAt = all[i].timeUs;
      if (all[i].id == ABORT_ACQUIRE) abortAt = all[i].timeUs;
    }
    ASSERT_NE(abortAt, 0u);
    EXPECT_GT(abortAt - startAt, uint64_t{deadline});
    const uint64_t tick = 1000000 / osClkRateGet();
    // Soon after: a poll, the acquiring-state query and the abort, each exchange possibly a
    // tick long when the model's thread answers late on a loaded host.
    EXPECT_LT(abortAt - startAt, uint64_t{deadline} + 8 * tick) << "long after the deadline";
    EXPECT_GT(took, uint64_t{deadline});
    EXPECT_EQ(framesSinceMark(), (Frames{"20", "50{0,1}", "52"}));
    EXPECT_TRUE(isPosted(r.timeout)) << postedTexts();
    EXPECT_EQ(postedCount("Timeout waiting"), 1) << postedTexts();
    EXPECT_TRUE(isPosted("Error executing Acquisition Engine recipe = -1")) << postedTexts();
    EXPECT_EQ(traced("AEELR: Completed -1 of 2 scans by timeout."), 1);
    EXPECT_EQ(AEContinuousFlag, 0);
    EXPECT_FALSE(AECurrentlyAcquiring());
    EXPECT_EQ(aeMassAxisLockCount(), 0u) << "the axis is given back";
  }
}

TEST_F(AeRecipeTest, AStartDuringARunIsTraced) {
  startBus();
  const AcqRecipe recipe = oneSignal();
  ASSERT_EQ(AEDefineRecipe(&recipe), 0);
  // Rows: run in progress, parked start (released later) or direct; traced starts.
  struct Row {
    bool running, parked;
    int traced;
  } rows[] = {{false, false, 0}, {true, false, 1}, {true, true, 1}, {false, true, 0}};
  for (const Row& r : rows) {
    dataBusSetRunInProgress(r.running);
    markTrace();
    if (r.parked) {
      ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
    }
    EXPECT_EQ(AEExecuteLastRecipeStart(), 0);
    if (r.parked) {
      EXPECT_EQ(AEContinuousFlag, 0);
      EXPECT_EQ(AEHoldoffParameterChanges(0), 0);
    }
    EXPECT_EQ(AEContinuousFlag, 1);
    EXPECT_EQ(traced("AE_AcquireSet: Starting acquire . . ."), r.traced)
        << r.running << r.parked;
    EXPECT_EQ(AEExecuteLastRecipeHalt(), 0);
    // A parked start is sent at the release without waiting for the engine: the halted run
    // must have ended before the next row.
    waitEngineIdle();
  }
}

TEST_F(AeRecipeTest, ARefusedRecipeIsNotExecutedAndTheAxisIsGivenBack) {
  const AcqRecipe recipe = oneSignal();
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 5;
  engineInjectNext(refused);  // NEW_ACQ_PARMS
  markFrames();
  EXPECT_EQ(AEExecuteRecipe(&recipe, 1), 5);
  EXPECT_EQ(framesSinceMark(), Frames{"20"}) << "the engine's old recipe must not run";
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  EXPECT_FALSE(AECurrentlyAcquiring());
}

TEST_F(AeRecipeTest, AbortStopsWhateverRunsAndReleasesTheHoldoff) {
  // Rows: continuous running before, hold-off in force before; frames.
  struct Row {
    uint8_t continuous, locked;
    Frames frames;
  } rows[] = {
      {0, 0, {"52"}},
      {1, 0, {"52"}},
      {1, 1, {"52", "27{0}"}},
  };
  for (const Row& r : rows) {
    AEContinuousFlag = r.continuous;
    if (r.locked) {
      ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
    }
    markFrames();
    markTrace();
    EXPECT_EQ(AEExecuteLastRecipeAbort(), 0);
    EXPECT_EQ(framesSinceMark(), r.frames);
    EXPECT_EQ(AEContinuousFlag, 0);
    EXPECT_EQ(AEActivePtrsLocked, 0);
    EXPECT_EQ(traced("AEExecuteLastRecipeAbort: Aborting AE acquisition . . ."), 1);
  }
  // A refused abort leaves the continuous flag.
  AEContinuousFlag = 1;
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 3;
  engineInjectNext(refused);
  EXPECT_EQ(AEExecuteLastRecipeAbort(), 3);
  EXPECT_EQ(AEContinuousFlag, 1);
  AEContinuousFlag = 0;
}

TEST_F(AeRecipeTest, ReleaseWithARefusedRecipeClearsEverythingAndStartsNothing) {
  ASSERT_EQ(AEHoldoffParameterChanges(1), 0);
  const AcqRecipe recipe = oneSignal();
  ASSERT_EQ(AEDefineRecipe(&recipe), 0);
  ASSERT_EQ(AEHoldoffParkAcqMon(&emptyMonitor, 0), 1);
  ASSERT_EQ(AEExecuteLastRecipeStart(), 0);
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 5;
  engineInjectNext(refused);  // lands on NEW_ACQ_PARMS, the release's first frame
  markFrames();
  EXPECT_EQ(AEHoldoffParameterChanges(0), 5);
  EXPECT_EQ(framesSinceMark(), (Frames{"20", "21", "27{0}"})) << "no start after a failure";
  EXPECT_TRUE(isPosted("AE command/query (0x14) status = 0x00000005.")) << postedTexts();
  EXPECT_EQ(AEParmHoldoffInfo.startPending + AEParmHoldoffInfo.acqMonPending +
                AEParmHoldoffInfo.recipePending, 0);
  EXPECT_EQ(AEContinuousFlag, 0);
  EXPECT_FALSE(AECurrentlyAcquiring());
  EXPECT_TRUE(resourceFree(aeOpcodeSetResource));
  EXPECT_TRUE(faultStatFree());
}

TEST_F(AeRecipeTest, RampOfNoStepsSendsNothing) {
  for (int16_t steps : {0, -3}) {
    markFrames();
    EXPECT_EQ(AEExecuteLastRecipeRamp(nullptr, 1000, 1.0, 1.0, steps, nullptr, 1.0, 0.0, 0.0, 1.0),
              0);
    EXPECT_EQ(framesSinceMark(), Frames{}) << steps;
  }
}

TEST_F(AeRecipeTest, RampStepsClampTheLinkedParameterAndScanOncePerStep) {
  static Parm ramped{}, linked{};
  ramped = Parm{};
  linked = Parm{};
  ramped.mnemonic = "rmp";
  linked.mnemonic = "lnk";
  for (Parm* p : {&ramped, &linked}) {
    p->type = PARM_SOFT;
    p->min.value = -1000.0;
    p->max.value = 1000.0;
    p->resolution.value = 0.01;
  }
  // What each step's scan sees: both parameters' applied values.
  static std::vector<std::pair<double, double>> seen;
  seen.clear();
  EngineHooks spy;
  spy.msResetDataBusPacketCount = [] { seen.emplace_back(ramped.slot[0].act, linked.slot[0].act); };
  // The engine's packages leave, so that each step's set has ended before the next step; no
  // signals, so that a step does not wait for records the spy does not count.
  startBus();
  EngineHooksInstall(spy);
  defineNoSignals();
  markFrames();
  const uint64_t before = osMicrosecondsGet();
  // linked = 2 x value - 30 within 0 .. 15
  EXPECT_EQ(AEExecuteLastRecipeRamp(&ramped, 100000, 10.0, 5.0, 4, &linked, 2.0, -30.0, 0.0, 15.0),
            0)
      << postedTexts();
  const std::vector<std::pair<double, double>> want = {
      {10.0, 0.0},   // -10: below the minimum
      {15.0, 0.0},   // 0
      {20.0, 10.0},
      {25.0, 15.0},  // 20: above the maximum
  };
  EXPECT_EQ(seen, want);
  EXPECT_EQ(framesSinceMark(), (Frames{"50{0,0}", "50{0,0}", "50{0,0}", "50{0,0}"}));
  EXPECT_GE(osMicrosecondsGet() - before, 4 * 100000u - 4 * 1000000u / osClkRateGet());

  // Without a linked parameter only the ramped one moves.
  seen.clear();
  linked.slot[0].act = -7.0;
  EXPECT_EQ(AEExecuteLastRecipeRamp(&ramped, 0, 1.0, -0.5, 2, nullptr, 2.0, -30.0, 0.0, 15.0), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<double, double>>{{1.0, -7.0}, {0.5, -7.0}}));
}

TEST(AeEngineHooks, MissingHooksDoTheLeast) {
  EngineHooksReset();
  EXPECT_EQ(EngineSetExpectedDataWords(1, 2, 100, 1), nullptr);
  EngineMSResetDataBusPacketCount();
  EngineMSStopDataBusPacketCount();
  EXPECT_EQ(EngineMSDataBusPacketCount(), -1);
  EXPECT_EQ(EngineMSDataBusPacketCountISRs(), -1);
  EXPECT_EQ(EngineMSDataBusLastBytesReceived(), 0u);
  EXPECT_EQ(EngineMSDataBusExpectedDataWords(), 0u);
  EXPECT_EQ(EngineRunInProgress(), 0);
  for (uint8_t powerOn : {0, 1}) {
    EXPECT_EQ(EngineInitAcquisitionEngineTestVars(powerOn), 0);
    EXPECT_EQ(EngineInitAcquisitionEngineTest(powerOn), 0);
    EXPECT_EQ(EngineInitAcquisitionEngineTestUse(powerOn), 0);
  }
}

TEST(AeEngineHooks, InstallsKeepWhatTheyDoNotNameAndPassTheirArguments) {
  EngineHooksReset();
  static uint32_t buffer[8];
  static std::vector<uint32_t> args;
  args.clear();
  EngineHooks first;
  first.setExpectedDataWords = [](uint16_t type, uint32_t records, uint32_t points,
                                  uint8_t commit) -> void* {
    args = {type, records, points, commit};
    return buffer;
  };
  first.initAcquisitionEngineTestVars = [](uint8_t powerOn) { return 10 + powerOn; };
  EngineHooksInstall(first);
  EngineHooks second;
  second.msDataBusPacketCount = [] { return int32_t{7}; };
  second.runInProgress = [] { return uint8_t{1}; };
  second.initAcquisitionEngineTestUse = [](uint8_t powerOn) { return 20 + powerOn; };
  EngineHooksInstall(second);
  EXPECT_EQ(EngineSetExpectedDataWords(3, 2, 100, 0), buffer);
  EXPECT_EQ(args, (std::vector<uint32_t>{3, 2, 100, 0}));
  EXPECT_EQ(EngineMSDataBusPacketCount(), 7);
  EXPECT_EQ(EngineMSDataBusPacketCountISRs(), -1);
  EXPECT_EQ(EngineRunInProgress(), 1);
  EXPECT_EQ(EngineInitAcquisitionEngineTestVars(1), 11);
  EXPECT_EQ(EngineInitAcquisitionEngineTest(1), 0);
  EXPECT_EQ(EngineInitAcquisitionEngineTestUse(0), 20);
  EngineHooksReset();
  EXPECT_EQ(EngineSetExpectedDataWords(3, 2, 100, 0), nullptr);
  EXPECT_EQ(EngineRunInProgress(), 0);
}

TEST_F(AeRecipeTest, AFaultPresentAfterTheScansEndsTheExecutionWith1101) {
  // One engine fault row that may not be recovered: engine status bit 0x4.
  static FaultDesc rows[1];
  rows[0] = FaultDesc{};
  rows[0].name = "vacuum";
  rows[0].source = FAULT_SOURCE_ENGINE;
  rows[0].faultId = msFaultIdOf(0, 1);
  rows[0].displayType = FAULT_DISPLAY_RED;
  rows[0].ae.aeMask = 0x4;
  msConfig.nFaults = 1;
  msConfig.faults = rows;
  // The engine's status also shows an MS-electronics I/O error (bit 30), which the record's
  // status reports beside the fault.
  engineStatusBits(0x40000004);
  msFault latched;
  internalFaultQuery(&latched, 0, 1, 0);
  ASSERT_NE(latched.summary, 0) << postedTexts();

  startBus();
  const AcqRecipe recipe = oneSignal();
  ASSERT_EQ(AEDefineRecipe(&recipe), 0);
  posted().clear();
  // The engine's one set delivers the scan's record.
  const int32_t caught = CatchLongJump([] { AEExecuteLastRecipe(1); });
  EXPECT_EQ(caught, -1);
  EXPECT_TRUE(entryPosted(postedCopy(), 1101, "Mass spec fault during acquisition:")) << postedTexts();
  EXPECT_FALSE(isPosted("Error executing Acquisition Engine recipe")) << "raised, not returned";
  EXPECT_EQ(EngineMSDataBusPacketCount(), -1);
  EXPECT_FALSE(engineAcqStatus().acquiring) << "the fault's wait ends when the engine is idle";
  // The scan's record carries the fault in its status and its trailer.
  const std::vector<DataBusPackage> got = dataBusPackages();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].records, 1u);
  const std::vector<uint8_t>& b = got[0].bytes;
  ASSERT_GE(b.size(), 28u);
  const size_t noWords = static_cast<size_t>(b[0] << 8 | b[1]);
  ASSERT_EQ(2 * noWords, b.size());
  EXPECT_EQ(b[9] & 0x0F, 1) << "a scan record";
  EXPECT_EQ(b[11] & 0x14, 0x14) << "MS fault, and the MSIO bit of instrument status bit 30";
  EXPECT_NE(b[2 * (noWords - 3) + 1] & 0x04, 0) << "the trailer's status";
  msConfig.nFaults = 0;
  msConfig.faults = nullptr;
}

}  // namespace

namespace {

// The recipe of three blocks over one range each (three records a set); a pass of usecPerTic
// x 4 tics per point x 200 codes.
AcqRecipe threeSignals(float usecPerTic) {
  AcqRecipe recipe = oneSignal();
  recipe.signals[0].ranges[0].usecPerTic = usecPerTic;
  recipe.nSignals = 3;
  recipe.signals[1] = recipe.signals[0];
  recipe.signals[1].signal = 1;
  recipe.signals[2] = recipe.signals[0];
  recipe.signals[2].signal = 2;
  return recipe;
}

uint64_t lastFrameAt(uint32_t id) {
  uint64_t at = 0;
  for (const EngineFrame& f : engineFrames())
    if (f.id == id) at = f.timeUs;
  return at;
}

class AeRecipeRecordsTest : public AeRecipeTest {
 protected:
  void SetUp() override {
    AeRecipeTest::SetUp();
    if (HasFatalFailure()) return;
    startBus();
  }
  // Defines the recipe and arms the data bus for it.
  static double define(const AcqRecipe& recipe) {
    EXPECT_NE(SetTotalExpectedDataWords(&recipe, 1), nullptr);
    EXPECT_EQ(AEDefineRecipe(&recipe), 0) << postedTexts();
    return AELastEstimatedAcqUsec();
  }
};

// A counted execution ends on the engine's own records: three records of one set count three.
TEST_F(AeRecipeRecordsTest, ACountedExecutionEndsOnTheEnginesRecords) {
  const double estimate = define(threeSignals(10.0f));
  ASSERT_GT(estimate, 0.0);
  markFrames();
  EXPECT_EQ(AEExecuteLastRecipe(3), 0) << postedTexts();
  const uint64_t ended = osMicrosecondsGet();
  const uint64_t started = lastFrameAt(ACQUIRE_SET);
  EXPECT_EQ(framesSinceMark(), Frames{"50{0,1}"});
  // The set's sampling (the estimate less the inter-set time), then a poll or two.
  const double sampling = estimate - AEInterSetUsec();
  EXPECT_GE(static_cast<double>(ended - started), sampling);
  EXPECT_LT(static_cast<double>(ended - started), sampling + 20000.0);
  const std::vector<DataBusPackage> got = dataBusPackages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].records, 3u);
  EXPECT_EQ(engineAcqStatus().sets, 1u);
  EXPECT_FALSE(AECurrentlyAcquiring());
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

// While a set runs the engine reports acquiring; an execution waits up to 1 s for it, and
// gives up with a time-out when it runs on longer.
TEST_F(AeRecipeRecordsTest, AnExecutionWaitsASecondForThePreviousAcquisition) {
  struct Row {
    float usecPerTic;  // the previous set's length follows
    int32_t status;
  } rows[] = {{100.0f, 0}, {400.0f, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.usecPerTic);
    const double estimate = define(threeSignals(r.usecPerTic));
    posted().clear();
    // Started without waiting for records: the set runs on.
    ASSERT_EQ(AEExecuteLastRecipeSub(0, 1, 0), 0);
    const uint64_t started = lastFrameAt(ACQUIRE_SET);
    EXPECT_TRUE(AE_Acquiring());
    EXPECT_TRUE(engineAcqStatus().running);
    markFrames();
    const int32_t status = AEExecuteLastRecipe(3);
    EXPECT_EQ(status, r.status) << postedTexts();
    const double sampling = estimate - AEInterSetUsec();
    if (r.status == 0) {
      // The second set started once the first had delivered.
      ASSERT_LT(sampling, 1000000.0);
      EXPECT_GE(static_cast<double>(lastFrameAt(ACQUIRE_SET) - started), sampling);
      EXPECT_EQ(framesSinceMark(), Frames{"50{0,1}"});
      EXPECT_EQ(engineAcqStatus().sets, 2u);
    } else {
      ASSERT_GT(sampling, 1100000.0);
      EXPECT_TRUE(isPosted("Timeout waiting 1000000 usec for AE to complete previous acquire."))
          << postedTexts();
      EXPECT_TRUE(isPosted("Error executing Acquisition Engine recipe = -1")) << postedTexts();
      EXPECT_EQ(framesSinceMark(), Frames{}) << "nothing started";
      EXPECT_TRUE(engineAcqStatus().running) << "the previous set runs on";
      waitEngineIdle();
    }
    EXPECT_FALSE(AE_Acquiring());
  }
}

// A halt lets the running set finish and deliver; an abort drops it.
TEST_F(AeRecipeRecordsTest, AHaltFinishesTheRunningSetAndAnAbortDropsIt) {
  struct Row {
    bool halt;
    uint64_t packagesAfterTheStop;
  } rows[] = {{true, 1}, {false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.halt ? "halt" : "abort");
    const double estimate = define(threeSignals(50.0f));
    const double sampling = estimate - AEInterSetUsec();
    ASSERT_GT(sampling, 200000.0);
    const uint64_t packagesAtStart = engineAcqStatus().packages;
    ASSERT_EQ(AEExecuteLastRecipeStart(), 0);
    EXPECT_TRUE(engineAcqStatus().continuous);
    // Into the second set: the first has delivered.
    delayUsec(static_cast<uint32_t>(estimate + sampling / 2));
    const EngineAcqStatus before = engineAcqStatus();
    ASSERT_EQ(before.packages - packagesAtStart, 1u);
    ASSERT_TRUE(before.running);
    dataBusClearPackages();
    EXPECT_EQ(r.halt ? AEExecuteLastRecipeHalt() : AEExecuteLastRecipeAbort(), 0);
    EXPECT_EQ(AEContinuousFlag, 0);
    waitEngineIdle();
    const EngineAcqStatus after = engineAcqStatus();
    EXPECT_FALSE(after.running);
    EXPECT_EQ(after.packages - before.packages, r.packagesAfterTheStop);
    EXPECT_EQ(dataBusPackages().size(), r.packagesAfterTheStop);
    if (r.halt) {
      EXPECT_EQ(dataBusPackages().at(0).records, 3u) << "the set finished whole";
    }
    // Nothing more comes.
    delayUsec(static_cast<uint32_t>(2 * estimate));
    EXPECT_EQ(engineAcqStatus().packages, after.packages);
  }
}

}  // namespace
