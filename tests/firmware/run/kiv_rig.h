// The remote cable on a freshly configured board: the run-time services on the virtual clock, a
// temporary state folder, the family chosen by the test (Heron unless it says otherwise), and
// initKiv at power-on; termKiv at the end. Posted errors and trace lines since markTrace() are
// collected.
#pragma once

#include <string>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config.h"
#include "firmware/run/kiv.h"
#include "firmware/services/board_ident.h"
#include "platform/board/board.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/platform/temp_state_folder.h"

// TEMPORARY (tmp_kiv_deps.cpp): the run transitions the cable dispatched, in order.
std::vector<std::string>& kivRigRunCalls();

class KivRig : public ServicesTest {
 protected:
  virtual uint16_t model() { return MS_MODEL_HERON; }

  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(osFsConfigure(temp_.path), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    ControlHooksReset();
    instrumentModel = model();
    kivRigRunCalls().clear();
    markTrace();
  }
  void TearDown() override {
    termKiv();
    ControlHooksReset();
    instrumentModel = 0;
    ServicesTest::TearDown();
  }

  static bool isPosted(int code, const std::string& text) {
    return entryPosted(postedCopy(), code, text);
  }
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
  void markTrace() {
    mark_ = "---- kiv test mark " + std::to_string(++marks_) + " ----";
    traceMsg("%s", mark_.c_str());
  }
  std::vector<std::string> trace() const {
    std::vector<std::string> after;
    for (const std::string& line : traceLines(MainTraceBuffer())) {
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
  std::string traceText() const {
    std::string all;
    for (const std::string& line : trace()) all += line + "\n";
    return all;
  }

  TempStateFolder temp_;
  std::string mark_;
  static inline int marks_ = 0;
};
