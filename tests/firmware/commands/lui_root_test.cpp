// The LUI root's mailboxes through two real parser processes (a front panel's and a host's
// connection): texts stored whole and kept by reads, the happenings every session sees in its
// second run event register (0x1000 receive, 0x2000 transmit), the empty text, the parser's
// longest string; and the handlers as their stubs call them with texts of 1023 and 1024
// characters, which no SCPI string can carry.
#include <gtest/gtest.h>

#include <string>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/lui_root.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/services/services_fixture.h"

namespace {

constexpr const char* kNoErrors = "0,\": No errors\"";
constexpr const char* kRecvPosted = "4096";  // bit 12 of the second run event register
constexpr const char* kXmitPosted = "8192";  // bit 13

class LuiRootTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    // Errors of the test's own task (no session) are read here, not by every session.
    ServicesHooks hooks;
    hooks.statusBkgdWriteString = recordBackground;
    ServicesHooksInstall(hooks);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initLuiSubsys(1), 0);
    for (ScpiHandle** p : {&panel_, &host_}) {
      ASSERT_EQ(PyxCreateParserProcess(0, p == &panel_ ? "tPanel" : "tHost", 100, 0, p), 0);
    }
    posted().clear();
  }
  void TearDown() override {
    for (ScpiHandle* p : {panel_, host_}) {
      if (p != nullptr) PyxEndParserProcess(p);
    }
    PyxTerm();
    ServicesTest::TearDown();
  }

  static std::string query(ScpiHandle* p, const std::string& text) {
    static char reply[4096];
    reply[0] = '\0';
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(p, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string out = reply;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Sends a command line and returns what the session's error queue then holds.
  static std::string command(ScpiHandle* p, const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(p, text.c_str(), -1, 0, 0), 0) << text.substr(0, 40);
    return query(p, "ERR:ALL?");
  }
  // The second run event register of each session, read and cleared: equal in both.
  std::string events() {
    const std::string panel = query(panel_, "RUN:STAT2?");
    EXPECT_EQ(query(host_, "RUN:STAT2?"), panel) << "every session sees the same";
    return panel;
  }

  ScpiHandle* panel_ = nullptr;
  ScpiHandle* host_ = nullptr;
};

TEST_F(LuiRootTest, TextsAreStoredWholeKeptByReadsAndAnnouncedToEverySession) {
  struct Step {
    bool fromPanel;  // else the host sends the line
    std::string line;
    const char* errors;
    const char* events;  // the second run event register afterwards
    const char* xmit;    // both mailboxes afterwards, read twice from each session
    const char* recv;
  };
  const std::string longest(254, 'w');  // the longest string a command line carries
  const Step steps[] = {
      {true, "LUI:MSG:XMIT 'METH'", kNoErrors, kXmitPosted, "METH", ""},
      {false, "LUI:MSG:RECV 'ANSWER C:\\methods\\default.m'", kNoErrors,
       kRecvPosted, "METH", "ANSWER C:\\methods\\default.m"},
      {true, "LUI:MSG:XMIT \"lui_runmeth\"", kNoErrors, kXmitPosted,
       "lui_runmeth", "ANSWER C:\\methods\\default.m"},
      {false, "LUI:MSG:RECV 'REQUEST 1'", kNoErrors, kRecvPosted, "lui_runmeth",
       "REQUEST 1"},
      // An empty text empties the mailbox and is announced all the same.
      {true, "LUI:MSG:XMIT ''", kNoErrors, kXmitPosted, "", "REQUEST 1"},
      {true, "LUI:MSG:RECV 'Venting...          please wait'", kNoErrors,
       kRecvPosted, "", "Venting...          please wait"},
      {false, "LUI:MSG:XMIT '" + longest + "'", kNoErrors, kXmitPosted,
       longest.c_str(), "Venting...          please wait"},
      // One character more is the parser's refusal: the handler never runs.
      {false, "LUI:MSG:RECV '" + longest + "x'", "-223,", "0", longest.c_str(),
       "Venting...          please wait"},
      {false, "LUI:MSG:XMIT", "-109,", "0", longest.c_str(),
       "Venting...          please wait"},
      {false, "LUI:MSG:XMIT METH", "-148,", "0", longest.c_str(),
       "Venting...          please wait"},
  };
  // Before any write both mailboxes are empty.
  EXPECT_EQ(query(host_, "LUI:MSG:XMIT?"), "");
  EXPECT_EQ(query(panel_, "LUI:MSG:RECV?"), "");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line.substr(0, 40));
    const std::string errors = command(s.fromPanel ? panel_ : host_, s.line);
    EXPECT_EQ(errors.rfind(s.errors, 0), 0u) << errors;
    EXPECT_EQ(events(), s.events);
    for (ScpiHandle* p : {panel_, host_, panel_, host_}) {
      EXPECT_EQ(query(p, "LUI:MSG:XMIT?"), s.xmit);
      EXPECT_EQ(query(p, "LUI:MSG:RECV?"), s.recv);
    }
    EXPECT_EQ(events(), "0") << "reading announces nothing";
  }
}

// The handlers as the stubs call them, from a task without a session: 1023 characters fit, 1024
// are refused with the mailbox's own argument name, the old text kept and nothing announced.
TEST_F(LuiRootTest, AMailboxHoldsAtMost1023Characters) {
  struct Row {
    int16_t (*write)(PyxUserInfo*, const char*);
    const char* query;
    const char* posted;
    const char* name;
  };
  const Row rows[] = {
      {ms_lui_msg_recv, "LUI:MSG:RECV?", kRecvPosted, "LUI receive msg length"},
      {ms_lui_msg_xmit, "LUI:MSG:XMIT?", kXmitPosted, "LUI transmit msg length"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query);
    const std::string full(LUI_MSG_MAX, 'f');
    ASSERT_EQ(full.size(), 1023u);
    EXPECT_EQ(CatchLongJump([&] { EXPECT_EQ(r.write(nullptr, full.c_str()), 0); }), 0);
    EXPECT_TRUE(postedCopy().empty());
    EXPECT_EQ(events(), r.posted);
    EXPECT_EQ(query(host_, r.query), full);

    const std::string over = std::string(1024, 'o');
    EXPECT_NE(CatchLongJump([&] { r.write(nullptr, over.c_str()); }), 0);
    const std::vector<PostedEntry> entries = postedCopy();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].text.find("-222,"), std::string::npos) << entries[0].text;
    EXPECT_NE(entries[0].text.find(std::string("Argument '") + r.name +
                                   "' is out of range [0,1023]."),
              std::string::npos)
        << entries[0].text;
    posted().clear();
    EXPECT_EQ(events(), "0");
    EXPECT_EQ(query(panel_, r.query), full) << "the old text stays";
  }
}

TEST_F(LuiRootTest, APowerOnStartsWithEmptyMailboxes) {
  ASSERT_EQ(command(panel_, "LUI:MSG:XMIT 'SEQ'"), kNoErrors);
  ASSERT_EQ(command(host_, "LUI:MSG:RECV 'ANSWER seq.s'"), kNoErrors);
  ASSERT_EQ(initLuiSubsys(0), 0);
  EXPECT_EQ(query(host_, "LUI:MSG:XMIT?"), "SEQ") << "only a power-on empties them";
  ASSERT_EQ(initLuiSubsys(1), 0);
  EXPECT_EQ(query(host_, "LUI:MSG:XMIT?"), "");
  EXPECT_EQ(query(panel_, "LUI:MSG:RECV?"), "");
}

}  // namespace
