// The MSC root through a real parser process and its session, on the control core's level rig
// (the test model's parameters, groups, fault rows and the engine with its MS electronics), with
// the flash store started and the error and MSC roots initialised as the start-up does. Errors
// are read back from the session's queue.
#pragma once

#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/msc_root.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/control/level_rig.h"

class MscRig : public LevelRig {
 public:
  static constexpr const char* kNoErrors = "0,\": No errors\"";

 protected:
  void SetUp() override {
    LevelRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initFlashMemory(1), 0) << postedTexts();
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initMscSubsys(1), 0);
    parser_ = session("tHost");
    ASSERT_NE(parser_, nullptr);
    markEvents();
    posted().clear();
  }
  void TearDown() override {
    for (ScpiHandle* p : sessions_) PyxEndParserProcess(p);
    sessions_.clear();
    PyxTerm();
    flashStoreForget();
    LevelRig::TearDown();
  }

  // A parser process of its own task, ended by the tear-down.
  ScpiHandle* session(const char* taskName) {
    ScpiHandle* p = nullptr;
    EXPECT_EQ(PyxCreateParserProcess(0, taskName, 100, 0, &p), 0) << taskName;
    if (p != nullptr) sessions_.push_back(p);
    return p;
  }
  static std::string query(ScpiHandle* p, const std::string& text) {
    char reply[2048] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(p, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string out = reply;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  std::string query(const std::string& text) { return query(parser_, text); }
  // Sends a command line and returns what the session's error queue then holds.
  static std::string command(ScpiHandle* p, const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(p, text.c_str(), -1, 0, 0), 0) << text;
    return query(p, "ERR:ALL?");
  }
  std::string command(const std::string& text) { return command(parser_, text); }

  ScpiHandle* parser_ = nullptr;
  std::vector<ScpiHandle*> sessions_;
};

// The rig as a Quill instrument. The Quill family has no LON network: the model's LON fault row
// never finds it present.
template <typename Base>
class QuillRig : public Base {
 protected:
  uint16_t model() override { return MS_MODEL_QUILL; }
  void SetUp() override {
    Base::SetUp();
    if (this->HasFatalFailure()) return;
    for (uint16_t i = 0; i < msConfig.nFaults; ++i) {
      FaultDesc& row = msConfig.faults[i];
      if (row.source != FAULT_SOURCE_LON) continue;
      row.source = FAULT_SOURCE_TEST;
      row.test = FaultTest{nullptr, 0};
    }
  }
};
