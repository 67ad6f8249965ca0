// The remote cable on a freshly configured board: the run-time services on the virtual clock, a
// temporary state folder, the chip's device model attached at chip select 6, the family the test
// chooses (Heron unless it says otherwise) and run control with its clock, into which the cable's
// events go. bootKiv() runs the power-on start of the cable and installs its control-core hooks;
// termKiv runs at the end. Posted errors, happenings and trace lines since markTrace() are
// collected.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/run/kiv.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_ctl.h"
#include "platform/board/board.h"
#include "platform/devices/remote_cable/remote_cable.h"
#include "platform/devices/remote_cable/remote_cable_control.h"
#include "tests/firmware/run/trace_mark.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/platform/temp_state_folder.h"

class KivRig : public ServicesTest {
 protected:
  virtual uint16_t model() { return MS_MODEL_HERON; }
  virtual bool chipPresent() { return true; }

  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(osFsConfigure(temp_.path), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    RemoteCableConfig cable;
    cable.present = chipPresent();
    ASSERT_EQ(remoteCableAttach(cable), 0);
    ControlHooksReset();
    instrumentModel = model();
    happenings().clear();
    ServicesHooks hooks;
    hooks.signalBkgdHappening = [](int16_t hap) {
      std::lock_guard<std::mutex> lock(postedLock());
      happenings().push_back(hap);
    };
    hooks.getSystemDateTimeStr = [](uint16_t length, char* buffer) {
      std::snprintf(buffer, length + 1u, "%s", "15-DEC-2026 06:00:00");
      return 0;
    };
    ServicesHooksInstall(hooks);
    ASSERT_EQ(initRunClock(1), 0);
    ASSERT_EQ(initRt(1), 0);
    runCtlInstallHooks();
    markTrace();
  }
  void TearDown() override {
    if (runInProgress()) {
      stopRunExec(0);
      for (int i = 0; i < 6000 && runState() != RS_INACTIVE; ++i) osTaskDelay(1);
    }
    termRt();
    termKiv();
    for (const std::string& v : remoteCableViolations())
      ADD_FAILURE() << "chip protocol violation: " << v;
    remoteCableDetach();
    ControlHooksReset();
    instrumentModel = 0;
    ServicesTest::TearDown();
  }

  // The cable's power-on start as the module makes it; what it posted is kept.
  void bootKiv() {
    ASSERT_EQ(initKiv(1), 0);
    kivInstallHooks();
  }
  // Lets the interrupt process and the chip's timers run (kernel time under the virtual clock).
  static void settle(uint32_t usec = 100000) { YieldCPU(usec); }

  static std::vector<int16_t>& happenings() {
    static std::vector<int16_t> haps;
    return haps;
  }
  static std::vector<int16_t> happeningsCopy() {
    std::lock_guard<std::mutex> lock(postedLock());
    return happenings();
  }
  static bool isPosted(int code, const std::string& text) {
    return entryPosted(postedCopy(), code, text);
  }
  static std::string postedTexts() {
    std::string all;
    for (const PostedEntry& e : postedCopy()) all += e.text + "\n";
    return all;
  }

  // The model's log since the last remoteCableClearLog, by kind.
  static std::vector<RemoteCableEvent> events(RemoteCableEventKind kind) {
    std::vector<RemoteCableEvent> out;
    for (const RemoteCableEvent& e : remoteCableLog())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  // "reg=value" of every register write the chip took, in order.
  static std::vector<std::string> registerWrites() {
    std::vector<std::string> out;
    for (const RemoteCableEvent& e : events(RemoteCableEventKind::RegisterWrite))
      out.push_back(std::to_string(e.reg) + "=" + std::to_string(e.value));
    return out;
  }

  void markTrace() { mark_.set("kiv"); }
  std::vector<std::string> trace() const { return mark_.after(traceLines(MainTraceBuffer())); }
  int traced(const std::string& text) const { return linesHolding(trace(), text); }
  std::string traceText() const {
    std::string all;
    for (const std::string& line : trace()) all += line + "\n";
    return all;
  }

  TempStateFolder temp_;
  TraceMark mark_;
};
