// The MSC root through a real parser process and its session on the zones rig: the test model's
// parameters, zones and sensors (fixture_zones.h), the MS electronics behind the engine, and the
// LON converter with the network model behind the serial bus; the error and MSC roots are
// initialised as the start-up does. The sensor processes run only when a test starts them.
// Errors are read back from the session's queue.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/msc_root.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/control/zones_rig.h"

class MscSensorRig : public ZonesRig {
 public:
  static constexpr const char* kNoErrors = "0,\": No errors\"";

 protected:
  void SetUp() override {
    ZonesRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initMscSubsys(1), 0);
    parser_ = session("tHost");
    ASSERT_NE(parser_, nullptr);
    posted().clear();
    markEvents();
    markTrace();
  }
  void TearDown() override {
    for (ScpiHandle* p : sessions_) PyxEndParserProcess(p);
    sessions_.clear();
    PyxTerm();
    ZonesRig::TearDown();
  }

  ScpiHandle* session(const char* taskName) {
    ScpiHandle* p = nullptr;
    EXPECT_EQ(PyxCreateParserProcess(0, taskName, 100, 0, &p), 0) << taskName;
    if (p != nullptr) sessions_.push_back(p);
    return p;
  }
  std::string query(const std::string& text) {
    char reply[4096] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string out = reply;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Sends a command line and returns what the session's error queue then holds.
  std::string command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), -1, 0, 0), 0) << text;
    return query("ERR:ALL?");
  }
  // The reply of a query and then the error queue.
  struct Answer {
    std::string reply;
    std::string errors;
  };
  Answer ask(const std::string& text) {
    Answer a;
    a.reply = query(text);
    a.errors = query("ERR:ALL?");
    return a;
  }
  // The queue holds exactly one error with the code and the text after its context (the
  // queue's entries are "CODE,\"(CONTEXT):  TEXT\"" joined with commas).
  static bool oneError(const std::string& queue, int code, const std::string& text) {
    size_t entries = 0;
    for (size_t at = queue.find(",\"("); at != std::string::npos; at = queue.find(",\"(", at + 1))
      ++entries;
    return entries == 1 && queue.rfind(std::to_string(code) + ",", 0) == 0 &&
           queue.find("):  " + text + "\"") != std::string::npos;
  }
  // The number of the queue's first error (0 when it holds none).
  static int firstCode(const std::string& queue) { return std::atoi(queue.c_str()); }
  // A line whose query answers nothing: the error queue after it.
  std::string refused(const std::string& text) { return command(text); }

  ScpiHandle* parser_ = nullptr;
  std::vector<ScpiHandle*> sessions_;
};
