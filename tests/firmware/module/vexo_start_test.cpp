// The initialisation chain as vexo_start runs it in the task BOOT, on the virtual clock: which
// steps run when one of them fails, throws or takes long; the reports of a failed chain; the
// 60 s limit of vexo_start; the power-on settling wait; the log RAM disk; and the run event log
// and the fault handling made by the chain and ended by vexo_stop.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/firmware/access/access_fixture.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/flash_store.h"
#include "firmware/access/lan_server.h"
#include "firmware/module/vexo_start.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/sensor.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/services/tq_timer.h"

namespace {

// What a step does in place of its own work.
enum class Act { Fail, Throw, Delay };
struct Fault {
  const char* step;
  Act act;
  int value;  // the status returned or thrown, or the seconds waited before the step runs
};

struct StepRun {
  std::string name;
  double at;           // seconds on the microsecond timer when the step began
  bool bootHasParser;  // the running task's parser instance, as the step found it
};

std::mutex runLock;
std::vector<StepRun> stepsRun;
std::vector<Fault> faults;
// The control level the model detection should find: without an engine it fakes the
// identification and finds 1, so the wrap puts the level the case needs after the detection.
uint16_t detectedLevel = 0;

double nowSeconds() {
  TqTimerValue now;
  readTqTimer(&now);
  return convertTime(&now);
}

int wrapStep(const char* name, VexoChainStep step, uint8_t powerOn) {
  const ProcessExtraInfo* info = MyProcessExtraInfo();
  {
    std::lock_guard<std::mutex> lock(runLock);
    stepsRun.push_back({name, nowSeconds(), info != nullptr && info->parser != nullptr});
  }
  for (const Fault& f : faults) {
    if (std::strcmp(f.step, name) != 0) continue;
    if (f.act == Act::Fail) return f.value;
    if (f.act == Act::Throw) LongJump(f.value);
    delay(f.value);
  }
  if (std::strcmp(name, "initMsConfig") == 0 && msControlLevel == MS_CONTROL_NORMAL) {
    // No engine here: the model's tables are built as for simulated electronics, since the
    // parameter build reads the side board from real ones.
    msControlLevel = MS_CONTROL_IGNORE;
    const int status = step(powerOn);
    msControlLevel = detectedLevel;
    return status;
  }
  const int status = step(powerOn);
  if (std::strcmp(name, "initMsConfigVars2") == 0) msControlLevel = detectedLevel;
  return status;
}

int startResult = -99;
double startBegan = 0.0;
double startReturned = 0.0;
bool bootAliveAtReturn = false;

void shellStart(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  startBegan = nowSeconds();
  startResult = vexo_start();
  startReturned = nowSeconds();
  bootAliveAtReturn = osTaskNameToId("BOOT") != OS_ERROR;
}

void shellStop(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
  vexo_stop();
}

const char* const kMarker = "---- chain under test ----";

class ChainTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    if (HasFatalFailure()) return;
    lanServerConfigure(0, "127.0.0.1", false);
    msControlLevel = 0;
    detectedLevel = 0;
    // No model, configuration or family from an earlier test: a start installs its own.
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    msConfig = MsConfig{};
    ControlHooksReset();
    {
      std::lock_guard<std::mutex> lock(runLock);
      stepsRun.clear();
    }
    faults.clear();
    vexoChainWrapInstall(wrapStep);
    osConsoleSinkSet([this](const char* data, size_t length) {
      std::lock_guard<std::mutex> lock(consoleLock_);
      console_.append(data, length);
    });
  }

  void TearDown() override {
    if (started_) stop();
    // The sensor reading processes outlive a stop too, as on the instrument.
    termSensor();
    // The stores (and the write-back task) outlive a stop, as on the instrument.
    bbramStoreForget();
    flashStoreForget();
    vexoChainWrapInstall(nullptr);
    msControlLevel = 0;
    ControlHooksReset();
    cmdResetHandlerHooks();
    osConsoleSinkSet(nullptr);
    AccessTest::TearDown();
  }

  // vexo_start typed at the shell: returns when the shell has its value back.
  void start() {
    traceMsg("%s", kMarker);
    started_ = true;
    ASSERT_NE(osTaskSpawn("tShell", 1, 0, 0x10000, shellStart), OS_ERROR);
    waitGone("tShell");
  }
  void stop() {
    ASSERT_NE(osTaskSpawn("tStop", 1, 0, 0x10000, shellStop), OS_ERROR);
    waitGone("tStop");
    started_ = false;
  }
  void waitBootEnd() { waitGone("BOOT"); }

  // Waits, in steps of a tenth of a second of virtual time, until no task of that name lives.
  // The bound is host time: while the server task is in a host call (closing its transport, the
  // capture) every task may wait, and virtual time then runs ahead of it.
  static void waitGone(const char* name) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (osTaskNameToId(name) != OS_ERROR && std::chrono::steady_clock::now() < limit) {
      osTaskDelay(6);
    }
    EXPECT_EQ(osTaskNameToId(name), OS_ERROR) << name << " still running";
  }

  // The trace lines written since the chain was started.
  static std::string traceSinceStart() {
    std::vector<std::string> lines = traceLines(MainTraceBuffer());
    std::string text;
    for (const std::string& line : lines) {
      if (line.find(kMarker) != std::string::npos) text.clear();
      text += line + "\n";
    }
    return text;
  }

  static std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(runLock);
    std::vector<std::string> out;
    for (const StepRun& r : stepsRun) out.push_back(r.name);
    return out;
  }
  static const StepRun* find(const char* name) {
    std::lock_guard<std::mutex> lock(runLock);
    for (const StepRun& r : stepsRun) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }

  std::string console() {
    std::lock_guard<std::mutex> lock(consoleLock_);
    return console_;
  }

  bool started_ = false;
  std::mutex consoleLock_;
  std::string console_;
};

const std::vector<std::string> kWholeChain = {
    "SetTesselBoardVersion", "initEnvironment", "initTqMalloc", "SinitProcessControl",
    "SinitResourceControl", "SinitLongJumping", "SinitSprintf", "SinitTqTimer", "SinitTrace",
    "PyxInit", "initCommon", "initVornVars", "initRunClock", "initRepeating", "initDataBuf",
    "initCommandBus", "initMassSpec", "initMsConfigVars", "initAcquisitionEngineVars",
    "initMSDataBusVars", "initMonitorVars", "initAcquisitionEngineIC",
    "initMsIoVars", "initMsConfigVars2", "initLONConverterVars", "initLONConverter",
    "setupLONConverter", "initMsConfig", "initStatusPanelVars", "initStatusPanel",
    "initStatusLightVars", "initStatusLight", "initAcquisitionEngineDP", "AEUpdateConfiguration",
    "initMSDataBus", "initSensorVars", "initParmCtlVars", "initMsVars",
    "initParmUtilsVars", "initAxisCtlVars", "initZoneVars", "initAcqCtlVars", "initFaultCtl",
    "initAutoCal", "initMsCal", "initFlashMemory", "initBbramMemory", "initKiv", "initMs",
    "initAcqCtl", "initAcqRtns", "startPonSettling", "initRt", "initRunEventLog", "initBase",
    "initSensor", "initZone", "initMonitor", "waitPonSettling", "initAcquisitionEngineUse",
    "kivIndicateAlive", "setupStatusLight", "setupStatusPanel", "initCommandSubsystems",
    "initMiscSubsys", "initBufSubsys", "initDatSubsys", "initErrSubsys", "initRepSubsys",
    "initRunSubsys", "initAcqSubsys", "initCalSubsys", "initCapSubsys", "initConfigSubsys",
    "initDiagSubsys", "initFltrSubsys", "initLensSubsys", "initLuiSubsys", "initMeasSubsys",
    "initMscSubsys", "initMsdcSubsys", "initPscnSubsys", "initRmpSubsys", "initScnSubsys",
    "initSimSubsys", "initSysSubsys", "initTestSubsys", "initZoneSubsys", "initVorn",
};

// The command subsystems after the error root's: a failing error root stops the list there.
const std::vector<std::string> kAfterErrSubsys = {
    "initRepSubsys", "initRunSubsys", "initAcqSubsys", "initCalSubsys", "initCapSubsys",
    "initConfigSubsys", "initDiagSubsys", "initFltrSubsys", "initLensSubsys", "initLuiSubsys",
    "initMeasSubsys", "initMscSubsys", "initMsdcSubsys", "initPscnSubsys", "initRmpSubsys",
    "initScnSubsys", "initSimSubsys", "initSysSubsys", "initTestSubsys", "initZoneSubsys"};

// With the parser library down no command subsystem can register its session record: the first
// one fails, and the rest of initCommandSubsystems is not called.
std::vector<std::string> firstCommandSubsystemOnly(std::vector<std::string> steps) {
  const auto at = std::find(steps.begin(), steps.end(), "initCommandSubsystems");
  const auto server = std::find(steps.begin(), steps.end(), "initVorn");
  if (at != steps.end() && server - at > 2) steps.erase(at + 2, server);
  return steps;
}

std::vector<std::string> without(std::vector<std::string> steps,
                                 const std::vector<std::string>& skipped) {
  for (const std::string& s : skipped) std::erase(steps, s);
  return steps;
}

// ---- failure rules --------------------------------------------------------------------------

struct ChainCase {
  const char* label;
  std::vector<Fault> faults;
  std::vector<std::string> ran;
  const char* report;  // "= %d" report of a later failure, or null when there is none
  bool failed;         // "Error initializing instrument." follows
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.label; }

class ChainFailureTest : public ChainTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainFailureTest, StepsRunAndTheFirstFailureIsReported) {
  const ChainCase& c = GetParam();
  faults = c.faults;
  start();
  EXPECT_EQ(startResult, 0) << "the result never reflects the chain";
  EXPECT_FALSE(bootAliveAtReturn);
  // The boot task's first second, the data buffer's two around its allocation and the cable
  // chip's 1 s wait for a chip this board does not have, polled each second.
  EXPECT_LT(startReturned - startBegan, 7.0);
  EXPECT_EQ(names(), c.ran);

  const std::string trace = traceSinceStart();
  const size_t report = trace.find("Error initializing instrument = ");
  const size_t failed = trace.find("Error initializing instrument.\"");
  if (c.report != nullptr) {
    ASSERT_NE(report, std::string::npos) << trace;
    EXPECT_EQ(trace.compare(report, std::strlen(c.report), c.report), 0) << trace;
    EXPECT_EQ(trace.find("Error initializing instrument = ", report + 1), std::string::npos);
  } else {
    EXPECT_EQ(report, std::string::npos) << trace;
  }
  if (c.failed) {
    ASSERT_NE(failed, std::string::npos) << trace;
    if (report != std::string::npos) {
      EXPECT_LT(report, failed);
    }
    EXPECT_EQ(trace.find("main: TesselBoardVersion = "), std::string::npos) << trace;
  } else {
    EXPECT_EQ(failed, std::string::npos) << trace;
    EXPECT_NE(trace.find("main: TesselBoardVersion = "), std::string::npos) << trace;
  }
  EXPECT_NE(trace.find("Initializing Vexo . . . done."), std::string::npos) << trace;
}

std::vector<ChainCase> chainCases() {
  return {
      {"NoFault", {}, kWholeChain, nullptr, false},
      // The board and the run-time services end the chain at once, without the "= %d" report.
      {"BoardFails", {{"SetTesselBoardVersion", Act::Fail, 3}}, {"SetTesselBoardVersion"},
       nullptr, true},
      {"EnvironmentFails", {{"initEnvironment", Act::Fail, 4}},
       {"SetTesselBoardVersion", "initEnvironment"}, nullptr, true},
      // A throw inside a run-time service step is dropped with its frame.
      {"TraceThrows", {{"SinitTrace", Act::Throw, 5}}, kWholeChain, nullptr, false},
      // The parser library failing: everything after it still runs but the command subsystems,
      // and -1 is reported.
      {"ParserLibraryFails", {{"PyxInit", Act::Fail, -9}}, firstCommandSubsystemOnly(kWholeChain),
       "Error initializing instrument = -1\"", true},
      // A common step's throw is dropped; a throw out of initCommon skips everything after it.
      {"CommonStepThrows", {{"initVornVars", Act::Throw, 6}}, kWholeChain, nullptr, false},
      {"CommonThrows",
       {{"initCommon", Act::Throw, 7}},
       {"SetTesselBoardVersion", "initEnvironment", "initTqMalloc", "SinitProcessControl",
        "SinitResourceControl", "SinitLongJumping", "SinitSprintf", "SinitTqTimer", "SinitTrace",
        "PyxInit", "initCommon"},
       "Error initializing instrument = 7\"", true},
      // A throw ends the mass-spectrometer steps; the command subsystems and the server still
      // start.
      {"MassSpecStepThrows", {{"initRunEventLog", Act::Throw, 8}},
       without(kWholeChain, {"initBase", "initSensor", "initZone", "initMonitor",
                             "waitPonSettling", "initAcquisitionEngineUse", "kivIndicateAlive",
                             "setupStatusLight", "setupStatusPanel"}),
       "Error initializing instrument = 8\"", true},
      // The first failing command subsystem ends the command subsystems' steps.
      {"CommandSubsystemFails", {{"initErrSubsys", Act::Fail, 9}},
       without(kWholeChain, kAfterErrSubsys),
       "Error initializing instrument = 9\"", true},
      {"ServerFails", {{"initVorn", Act::Fail, 10}}, kWholeChain,
       "Error initializing instrument = 10\"", true},
      // The first failure is the one reported.
      {"FirstOfTwoCounts",
       {{"PyxInit", Act::Fail, -2}, {"initRunEventLog", Act::Throw, 11}},
       firstCommandSubsystemOnly(
           without(kWholeChain, {"initBase", "initSensor", "initZone", "initMonitor",
                                 "waitPonSettling", "initAcquisitionEngineUse", "kivIndicateAlive",
                                 "setupStatusLight", "setupStatusPanel"})),
       "Error initializing instrument = -1\"", true},
  };
}

INSTANTIATE_TEST_SUITE_P(Chain, ChainFailureTest, ::testing::ValuesIn(chainCases()),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(ChainTest, BootTaskHasItsParserOnlyWhenTheLibraryStarted) {
  start();
  const StepRun* common = find("initCommon");
  ASSERT_NE(common, nullptr);
  EXPECT_TRUE(common->bootHasParser);
  stop();

  {
    std::lock_guard<std::mutex> lock(runLock);
    stepsRun.clear();
  }
  faults = {{"PyxInit", Act::Fail, -1}};
  start();
  common = find("initCommon");
  ASSERT_NE(common, nullptr);
  EXPECT_FALSE(common->bootHasParser);
  EXPECT_NE(find("initVorn"), nullptr) << "the LAN server is started all the same";
}

TEST_F(ChainTest, EndingTasksReachTheInstrumentOnceStarted) {
  start();
  static int ended = 0;
  ended = 0;
  InstrumentTargetsInstall({nullptr, [] { ++ended; }, nullptr});
  int record = 0;
  MyProcessExtraInfo()->instrumentInfo = &record;
  ASSERT_EQ(TermProcessInfo(0), 0);
  ASSERT_EQ(InitProcessInfo(0, 0), 0);
  InstrumentTargetsReset();
  EXPECT_EQ(ended, 1);
}

// ---- time limits ----------------------------------------------------------------------------

TEST_F(ChainTest, StartReturnsAfterSixtySecondsWhileBootGoesOn) {
  faults = {{"initErrSubsys", Act::Delay, 70}};
  start();
  EXPECT_EQ(startResult, 0);
  EXPECT_TRUE(bootAliveAtReturn);
  EXPECT_GE(startReturned - startBegan, 60.0);
  EXPECT_LT(startReturned - startBegan, 62.0);
  EXPECT_EQ(traceSinceStart().find("Initializing Vexo . . . done."), std::string::npos);

  waitBootEnd();
  EXPECT_EQ(names(), kWholeChain) << "the chain ran to its end in BOOT";
  const std::string trace = traceSinceStart();
  EXPECT_NE(trace.find("Initializing Vexo . . . done."), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Error initializing instrument"), std::string::npos) << trace;
}

struct SettlingCase {
  uint16_t level;
  int stepSeconds;  // time taken by the steps between the settling start and the wait
  const char* message;
  double waited;  // seconds from the wait's start to the next step
};

TEST_F(ChainTest, PowerOnWaitsForRealElectronicsToSettleOnly) {
  const SettlingCase cases[] = {
      {0, 0, "Skipping wait for PON HW stabilization when simulating . . .", 0.0},
      {1, 0, "Skipping wait for PON HW stabilization when simulating . . .", 0.0},
      {2, 0, "Waiting for hardware to be stable after PON . . .", 5.0},
      {2, 2, "Waiting for hardware to be stable after PON . . .", 3.0},
      {2, 7, "Waiting for hardware to be stable after PON . . .", 0.0},
  };
  for (const SettlingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << ", steps " << c.stepSeconds);
    {
      std::lock_guard<std::mutex> lock(runLock);
      stepsRun.clear();
    }
    detectedLevel = c.level;
    faults = {{"initRunEventLog", Act::Delay, c.stepSeconds}};
    start();
    const std::string trace = traceSinceStart();
    EXPECT_NE(trace.find(c.message), std::string::npos) << trace;
    EXPECT_EQ(trace.find(c.level == 2 ? "Skipping wait" : "Waiting for hardware"),
              std::string::npos);
    // The settling counts from the end of its start step (after the latched faults are cleared),
    // which is when the step after it begins.
    const StepRun* settle = find("initRunEventLog");
    const StepRun* wait = find("waitPonSettling");
    const StepRun* next = find("initCommandSubsystems");
    ASSERT_TRUE(settle != nullptr && wait != nullptr && next != nullptr);
    EXPECT_NEAR(wait->at - settle->at, c.stepSeconds, 0.05);
    EXPECT_NEAR(next->at - wait->at, c.waited, 0.05);
    stop();
  }
}

TEST_F(ChainTest, WithoutPowerOnTheMassSpecStepsNeitherWaitNorSayWhy) {
  detectedLevel = 2;
  traceMsg("%s", kMarker);
  const double began = nowSeconds();
  EXPECT_EQ(initMassSpec(0), 0);
  EXPECT_LT(nowSeconds() - began, 0.05);
  EXPECT_EQ(names(),
            (std::vector<std::string>{
                "initMsConfigVars", "initAcquisitionEngineVars", "initMSDataBusVars",
                "initMonitorVars", "initAcquisitionEngineIC", "initMsIoVars", "initMsConfigVars2",
                "initLONConverterVars", "initLONConverter", "setupLONConverter", "initMsConfig",
                "initStatusPanelVars", "initStatusPanel", "initStatusLightVars", "initStatusLight",
                "initAcquisitionEngineDP", "AEUpdateConfiguration", "initMSDataBus",
                "initSensorVars", "initParmCtlVars", "initMsVars", "initParmUtilsVars",
                "initAxisCtlVars", "initZoneVars", "initAcqCtlVars", "initFaultCtl", "initAutoCal",
                "initMsCal", "initFlashMemory", "initBbramMemory", "initKiv", "initMs",
                "initAcqCtl", "initAcqRtns", "startPonSettling", "initRt", "initRunEventLog",
                "initBase", "initSensor", "initZone", "initMonitor", "waitPonSettling",
                "initAcquisitionEngineUse", "kivIndicateAlive", "setupStatusLight",
                "setupStatusPanel"}));
  const std::string trace = traceSinceStart();
  EXPECT_EQ(trace.find("Waiting for hardware"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Skipping wait"), std::string::npos) << trace;
}

// ---- the log RAM disk and the run event log -------------------------------------------------

TEST_F(ChainTest, LogDiskIsMadeOnceAndItsFailureIsPrintedWhileTheChainGoesOn) {
  // A volume from an earlier start keeps its files.
  FILE* f = osFopen("/log/EXCPTION.TXT", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("kept", f);
  std::fclose(f);
  start();
  EXPECT_EQ(osFileSize("/log/EXCPTION.TXT"), 4);
  EXPECT_EQ(console().find("Error creating RAM disk"), std::string::npos) << console();
  stop();

  // A fresh board: the disk is made, empty.
  TempStateFolder fresh;
  ASSERT_EQ(osFsConfigure(fresh.path), OS_OK);
  start();
  EXPECT_TRUE(osDeviceExists("/log/"));
  EXPECT_TRUE(osDirList("/log/").empty());
  EXPECT_EQ(console().find("Error creating RAM disk"), std::string::npos) << console();
  stop();

  // The volume's folder cannot be made: said on the console, and the chain goes on.
  TempStateFolder blocked;
  ASSERT_EQ(osFsConfigure(blocked.path), OS_OK);
  std::ofstream(blocked / "ramdisk") << "not a folder";
  {
    std::lock_guard<std::mutex> lock(runLock);
    stepsRun.clear();
  }
  start();
  EXPECT_FALSE(osDeviceExists("/log/"));
  EXPECT_NE(console().find("Error creating RAM disk dos volume = '"), std::string::npos)
      << console();
  EXPECT_EQ(console().find("Error creating RAM disk device"), std::string::npos) << console();
  EXPECT_EQ(names(), kWholeChain);
  EXPECT_EQ(traceSinceStart().find("Error initializing instrument"), std::string::npos);
}

TEST_F(ChainTest, FaultHandlingStartsWithTheChainAndEndsWithTheStop) {
  start();
  EXPECT_NE(osTaskNameToId("FMSS"), OS_ERROR) << "the simulated-fault process runs";
  const std::string trace = traceSinceStart();
  const size_t cleared = trace.find("clearLatchedFaultsSub: Entered.");
  EXPECT_NE(cleared, std::string::npos) << trace;
  EXPECT_LT(cleared, trace.find("Skipping wait for PON HW stabilization")) << trace;
  stop();
  osTaskDelay(6);  // a killed task ends at its next wait
  EXPECT_EQ(osTaskNameToId("FMSS"), OS_ERROR);
  // A second start makes them anew.
  start();
  EXPECT_NE(osTaskNameToId("FMSS"), OS_ERROR);
  EXPECT_EQ(traceSinceStart().find("Error registering MS Fault"), std::string::npos);
}

TEST_F(ChainTest, RunEventLogIsMadeByTheChainAndEndedByTheStop) {
  termRunEventLog();
  start();
  setEventLog();
  postRunEvent("run started");
  EXPECT_EQ(runEventLogLen(), 1);
  stop();
  EXPECT_FALSE(runEventLogging());
  setEventLog();
  postRunEvent("after the stop");
  EXPECT_EQ(runEventLogLen(), 0) << "the stop freed the log";

  start();
  setEventLog();
  postRunEvent("started again");
  EXPECT_EQ(runEventLogLen(), 1);
  resetEventLog();
}

}  // namespace
