// The LAN server's trace of its procedures: each line goes to the system's event logger as a
// user event of its own id, whole up to 255 characters, and to the packet log; and the report of
// a device command the emulation does not support, which the debug trace level 64 widens.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/firmware/access/access_fixture.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_mq_dvr.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_tables.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"

namespace {

struct Event {
  int id;
  size_t length;
  std::string text;
};
std::vector<Event> events;

void recordEvent(int id, const void* data, size_t length) {
  const auto* text = static_cast<const char*>(data);
  events.push_back({id, length, std::string(text, strnlen(text, length))});
}

class LanServerEventsTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    ASSERT_EQ(initVornVars(1), 0);
    ASSERT_EQ(enetLogStart(1), 0);
    events.clear();
    osEventSinkSet(recordEvent);
  }
  void TearDown() override {
    osEventSinkSet(nullptr);
    mqCallbackSetup = nullptr;
    AccessTest::TearDown();
  }
  // The texts of the server's events since the last call.
  static std::vector<std::string> serverEvents() {
    std::vector<std::string> texts;
    for (const Event& e : events) {
      if (e.id == VORN_WV_EVENT_ID) {
        EXPECT_EQ(e.length, VORN_WV_EVENT_SIZE) << e.text;
        texts.push_back(e.text);
      }
    }
    events.clear();
    return texts;
  }
};

constexpr uint32_t kHost = 0x7F000001;

TEST_F(LanServerEventsTest, ProceduresTraceIntoTheEventLoggerAndThePacketLog) {
  struct Row {
    const char* what;
    int (*call)();
    int error;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"disconnect of an unknown session",
       [] {
         Lan_Sess sid = 0x105;
         return static_cast<int>(*lan_disconnect_1(&sid, kHost));
       },
       VORN_E_INVALID_SID, {"SessAlt: sid=0x00000105/sadr=5 not found."}},
      {"write to an address beyond the table",
       [] {
         char data[] = "ab\n";
         Lan_WriteParms p{};
         p.sid = 0x28;
         p.data.data_len = 3;
         p.data.data_val = data;
         return static_cast<int>(lan_write_1(&p, kHost)->error);
       },
       VORN_E_INVALID_SID, {"lan_write_1: p->sid=0x00000028, sadr=40, len=3"}},
      {"status byte of an id beyond the table",
       [] {
         Lan_GenericParms p{0x2a, 0, 0};
         return static_cast<int>(lan_readstb_1(&p, kHost)->error);
       },
       VORN_E_INVALID_SID, {"verifySID: Invalid sid=0x0000002a requested.  r.error=4"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(), row.error);
    EXPECT_EQ(serverEvents(), row.lines);
  }
  // The same lines, in the same order, in the packet log (between the communication errors'
  // own lines).
  std::vector<std::string> logged;
  for (const std::string& text : recordTexts(printLog(0))) {
    const std::string prefix = " MSG: {tMain} ";
    if (text.rfind(prefix, 0) != 0) continue;
    std::string line = text.substr(prefix.size());
    if (line.rfind("Ending enet log: ", 0) != 0) logged.push_back(line);
  }
  std::vector<std::string> expected;
  for (const Row& row : rows) expected.insert(expected.end(), row.lines.begin(), row.lines.end());
  EXPECT_EQ(logged, expected);
}

TEST_F(LanServerEventsTest, EventTextIsCutAt255Characters) {
  const std::string device(300, 'd');
  postVornWVEvent("lan_connect_1: p->device=%s", device.c_str());
  const std::vector<std::string> texts = serverEvents();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], ("lan_connect_1: p->device=" + device).substr(0, 255));
}

// A device command the emulation does not support is a communication error; at the debug
// trace level 64 its report carries the command's value.
TEST_F(LanServerEventsTest, AnUnsupportedDeviceCommandIsReportedWithItsValueAtTraceLevel64) {
  ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr, &inst_sevaluator,
                    &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi, &inst_ieee_scpi),
            0);
  char device[] = "inst0,3";
  Lan_ConnectParms connect{};
  connect.device = device;
  const Lan_ConnectResp link = *lan_connect_1(&connect, kHost);
  ASSERT_EQ(link.error, 0);
  struct Row {
    uint32_t trace;
    int32_t cmd;
    const char* report;
  };
  const Row rows[] = {
      {0, 0x30000, "lan_docmd_1: error = 8"},
      {64, 0x30000, "lan_docmd_1: error = 8  value=0x00030000"},
      {64, 20, "lan_docmd_1: error = 8  value=0x00000014"},
      {63, 20, "lan_docmd_1: error = 8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.report);
    ASSERT_EQ(enetLogStart(1), 0);  // each report ends the packet log
    dyTrace = row.trace;
    Lan_DocmdParms p{};
    p.sid = link.sid;
    p.cmd = row.cmd;
    EXPECT_EQ(static_cast<int>(lan_docmd_1(&p, kHost)->error), VORN_E_UNSUPPORTED);
    std::vector<std::string> ends;
    for (const std::string& text : recordTexts(printLog(0))) {
      const size_t at = text.find("Ending enet log: ");
      if (at != std::string::npos) ends.push_back(text.substr(at + 17));
    }
    EXPECT_EQ(ends, std::vector<std::string>{row.report});
  }
  dyTrace = 0;
  Lan_Sess sid = link.sid;
  EXPECT_EQ(static_cast<int>(*lan_disconnect_1(&sid, kHost)), 0);
  EXPECT_EQ(termVorn(), 0);  // the session's parser task
  PyxTerm();
}

}  // namespace
