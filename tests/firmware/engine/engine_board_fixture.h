// The acquisition engine alone on a freshly configured board: the run-time services (the test's
// main thread is the task "tMain" on the virtual clock), a temporary state folder, and the engine
// model built from the test's instrument description. The engine's variables are set at power-on
// by startEngineVars(): here the engine's own step only, so its calls into control find no hook
// and no test module sets up the fake data (engine_control_fixture.h adds the control core's hooks,
// engine_fixture.h starts it as the module does).
// bootEngine() runs the engine's bring-up. Posted errors and trace lines are collected.
#pragma once

#include <string>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_boot.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_dma.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/engine/ae_port.h"
#include "firmware/services/board_ident.h"
#include "platform/board/board.h"
#include "platform/devices/engine/engine.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/devices/instrument/instrument.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/platform/temp_state_folder.h"

class EngineBoardTest : public ServicesTest {
 protected:
  // The instrument description's text (key = value lines); empty: the default preset.
  virtual std::string description() { return ""; }
  virtual BoardConfig board() { return BoardConfig{}; }

  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(osFsConfigure(temp_.path), OS_OK);
    ASSERT_EQ(boardConfigure(board()), 0);
    SetTesselBoardVersion(1);
    Instrument instrument;
    std::string error;
    ASSERT_EQ(instrumentParse(description(), "instrument", &instrument, &error), 0) << error;
    ASSERT_EQ(instrumentAttach(instrument, &error), 0) << error;
    msConfig = MsConfig{};
    instrumentModel = 0;
    msControlLevel = MS_CONTROL_NORMAL;
    aeHistoryPrinted = 0;
    // A fresh board: the port is offline until bootEngine() brings the engine up. An earlier
    // test's engine must not count as online here, or sends to an absent engine busy-wait out
    // their word time-outs.
    aePortInitState();
    ASSERT_EQ(startEngineVars(), 0);
    markTrace();
  }
  void TearDown() override {
    // Whatever a test injected, the firmware itself never breaks the port's handshake.
    for (const std::string& v : engineViolations()) ADD_FAILURE() << "handshake violation: " << v;
    engineDetach();
    ServicesTest::TearDown();
  }

  // The engine's variable step at power-on; its result.
  virtual int startEngineVars() { return initAcquisitionEngineVars(1); }

  // Bring-up at power-on; the engine is online when it returns 0.
  int32_t bootEngine() {
    const int32_t status = initAcquisitionEngineIO(1);
    posted().clear();
    return status;
  }

  // The same, keeping what was posted.
  int32_t bootEngineKeepingPosts() { return initAcquisitionEngineIO(1); }

  static bool isPosted(const std::string& text) { return entryPosted(postedCopy(), -310, text); }
  static int postedCount(const std::string& text) {
    int n = 0;
    for (const PostedEntry& e : postedCopy())
      if (e.text.find(text) != std::string::npos) ++n;
    return n;
  }
  static std::string postedTexts() {
    std::string all;
    for (const PostedEntry& e : postedCopy()) all += e.text + "\n";
    return all;
  }
  // Trace lines since the last markTrace() (the ring outlives a test).
  void markTrace() {
    mark_ = "---- engine test mark " + std::to_string(++marks_) + " ----";
    traceMsg("%s", mark_.c_str());
  }
  std::vector<std::string> trace() const {
    std::vector<std::string> all = traceLines(MainTraceBuffer());
    std::vector<std::string> after;
    for (const std::string& line : all) {
      if (line.find(mark_) != std::string::npos) after.clear();
      else after.push_back(line);
    }
    return after;
  }
  int traced(const std::string& text) const {
    int n = 0;
    for (const std::string& line : trace())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  // Frames the engine took with the id.
  static std::vector<EngineFrame> framesOf(uint32_t id) {
    std::vector<EngineFrame> out;
    for (const EngineFrame& f : engineFrames())
      if (f.id == id) out.push_back(f);
    return out;
  }

  TempStateFolder temp_;
  std::string mark_;
  static inline int marks_ = 0;
};
