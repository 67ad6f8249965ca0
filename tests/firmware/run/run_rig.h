// Run control on the run-time services (virtual clock) and a board whose remote-cable chip does
// not answer, with the parser library and the command tables up, so that the run engine executes its table entries through its own parser. The
// common command "*ESE n" stands for any entry: its handler here logs n with the executing task's
// name and edit signal and the run clock. Everything run control reaches is logged in one ordered
// list: happenings ("h14"), run hooks ("start", "pause", "continue", "stop", "stop signal",
// "ready", and "hold"/"release" for the simultaneous-events pair), the command lines it executes
// ("prog acq:stop in RUN") and the stops of repeat programs ("repeat stop in tMain").
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "firmware/run/kiv.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_ctl.h"
#include "firmware/run/run_table.h"
#include "platform/board/board.h"
#include "platform/devices/remote_cable/remote_cable.h"
#include "tests/firmware/run/parser_library.h"
#include "tests/firmware/run/trace_mark.h"
#include "tests/firmware/services/services_fixture.h"
#include "tests/platform/temp_state_folder.h"

// One execution of a table entry "*ESE n".
struct EntryRun {
  int n;
  std::string task;
  uint32_t editSignal;
  double clock;
};

class RunRig : public ServicesTest {
 protected:
  // The cable's chip answers (its model at chip select 6), and the family at the cable's start.
  virtual bool cablePresent() { return false; }
  virtual uint16_t model() { return 0; }

  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initInstrumentParser(), 0);
    log().clear();
    entries().clear();
    CommandHandlerHooks handlers;
    handlers.ieee_ese = [](HrReporter*, int16_t n) {
      const ProcessExtraInfo* info = MyProcessExtraInfo();
      note("*ESE " + std::to_string(n));
      std::lock_guard<std::mutex> lock(logLock());
      entries().push_back({n, osTaskName(0), info != nullptr ? info->editSignal : 99u,
                           readRunClock()});
      return hap_OK;
    };
    cmdInstallHandlerHooks(handlers);

    ServicesHooks services;
    // Posted errors back to the fixture's list (the parser library took the background path).
    services.statusBkgdWriteString = recordBackground;
    services.signalBkgdHappening = [](int16_t hap) { note(std::string("h") + std::to_string(hap)); };
    services.getSystemDateTimeStr = [](uint16_t length, char* buffer) {
      std::snprintf(buffer, length + 1u, "%s", "15-DEC-2026 06:00:00");
      return 0;
    };
    ServicesHooksInstall(services);
    ControlHooks control;
    control.executeProgStr = [](const char* line) {
      note(std::string("prog ") + line + " in " + osTaskName(0));
      return int32_t{-310};  // the acquisition commands are not there to run it
    };
    control.stopRepeating = [] { note("repeat stop in " + osTaskName(0)); };
    ControlHooksInstall(control);
    InstrumentTargets targets;
    targets.autoRunReady = [] { note("ready"); };
    targets.setRunTime = [] {
      note("start");
      return int32_t{0};
    };
    targets.runLightState = [](uint8_t running) {
      note(running ? "light on" : "light off");
      return 0;
    };
    targets.stopZoneRamps = [] { note("stop signal"); };
    targets.beginAcqUpdateHoldoff = [](uint32_t) {
      note("hold");
      return int32_t{0};
    };
    targets.endAcqUpdateHoldoff = [] {
      note("release");
      return int32_t{0};
    };
    InstrumentTargetsInstall(targets);

    // Unless a test wants it, the cable's chip is absent: the line calls keep only the arm type
    // (the cable's own tests drive the lines).
    ASSERT_EQ(osFsConfigure(temp_.path), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    const uint8_t eeprom[16] = {};
    setInstrumentModel(model(), eeprom);
    RemoteCableConfig cable;
    cable.present = cablePresent();
    ASSERT_EQ(remoteCableAttach(cable), 0);
    ASSERT_EQ(initKiv(1), 0);
    kivSetArmType(KIV_ARM_DISABLED);
    ASSERT_EQ(initRunClock(1), 0);
    ASSERT_EQ(initRt(1), 0);
    runCtlInstallHooks();
    posted().clear();
    markTrace();
  }

  void TearDown() override {
    if (runInProgress()) {
      stopRunExec(0);
      waitInactive(400.0);
    }
    termRt();
    termKiv();
    remoteCableDetach();
    const uint8_t none[16] = {};
    setInstrumentModel(0, none);
    InstrumentTargetsReset();
    ControlHooksReset();
    EngineHooksReset();
    cmdResetHandlerHooks();
    PyxTerm();
    ServicesTest::TearDown();
  }

  static std::mutex& logLock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& log() {
    static std::vector<std::string> entries;
    return entries;
  }
  static std::vector<EntryRun>& entries() {
    static std::vector<EntryRun> runs;
    return runs;
  }
  static void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(logLock());
    log().push_back(what);
  }
  static std::vector<std::string> logged() {
    std::lock_guard<std::mutex> lock(logLock());
    return log();
  }
  static std::vector<EntryRun> ran() {
    std::lock_guard<std::mutex> lock(logLock());
    return entries();
  }
  static void clearLogs() {
    std::lock_guard<std::mutex> lock(logLock());
    log().clear();
    entries().clear();
  }

  // Sleeps on the kernel clock until the run clock reads at least the time.
  static void sleepUntilRunClock(double seconds) {
    while (readRunClock() < seconds) osTaskDelay(1);
  }
  // Sleeps until the run is over; false when it is not within the limit (run-clock seconds).
  static bool waitInactive(double limitSeconds) {
    const double until = readRunClock() + limitSeconds;
    while (runState() != RS_INACTIVE) {
      if (readRunClock() > until) return false;
      osTaskDelay(1);
    }
    // The engine task ends right after it gave the state up.
    for (int i = 0; i < 60 && engineAlive(); ++i) osTaskDelay(1);
    return !engineAlive();
  }
  // A run engine task ("RUN", or "RUN1".."RUN9" while it executes an entry) lives.
  static bool engineAlive() {
    for (const OsTaskDesc& task : osTaskList())
      if (task.name.rfind("RUN", 0) == 0) return true;
    return false;
  }

  static void addEntry(double time, const std::string& text) {
    ASSERT_EQ(CatchLongJump([&] {
                addRtEntry(time, static_cast<uint16_t>(text.size()), text.c_str());
              }),
              0);
  }
  // A run started from INACTIVE as the cable's events under arm type 0 start it.
  static void startRunNow() {
    readyRunExec(1, 0);
    startRunExec(0.0, 0);
    ASSERT_EQ(runState(), RS_ACTIVE);
  }
  static void setEditSignal(uint32_t signal) { MyProcessExtraInfo()->editSignal = signal; }

  // Trace lines since the last markTrace().
  void markTrace() { mark_.set("run"); }
  std::vector<std::string> trace() const { return mark_.after(traceLines(MainTraceBuffer())); }
  bool traced(const std::string& text) const { return linesHolding(trace(), text) > 0; }
  static bool isPosted(const std::string& text) {
    for (const PostedEntry& e : postedCopy())
      if (e.text.find(text) != std::string::npos) return true;
    return false;
  }

  TempStateFolder temp_;
  TraceMark mark_;
};
