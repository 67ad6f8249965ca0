// The instrument lock through real sessions of the LAN server's session table (each with its
// parser task and its peer's address) and a local session: who may take the lock, who takes it
// over (a newer session of the same peer at the same device address, the older then closed),
// that typed host texts decide nothing, that a later session of another peer at that address
// knows its own peer, that any session may release it and that closing the owner's session frees
// it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/config_lock.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/commands/err_items.h"
#include "tests/firmware/services/services_fixture.h"

namespace {

constexpr uint32_t kHostA = 0x0A000002;  // 10.0.0.2
constexpr uint32_t kHostB = 0x0A000003;  // 10.0.0.3
constexpr const char* kUnlocked = "0,<none>,0.0.0.0";

class ConfigLockTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initParserLibrary(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initConfigLock(1), 0);
    ASSERT_EQ(initVornVars(1), 0);
  }
  void TearDown() override {
    if (local_ != nullptr) PyxEndParserProcess(local_);
    termVorn();
    PyxTerm();
    InstrumentTargetsReset();
    ServicesTest::TearDown();
  }

  // A new LAN session of the peer at the device address (",5"); its session id.
  static int32_t connect(uint32_t host, const char* device) {
    Lan_ConnectParms p{};
    p.clientId = 1;
    p.device = const_cast<char*>(device);
    const Lan_ConnectResp* r = lan_connect_1(&p, host);
    EXPECT_EQ(r->error, 0) << device;
    return r->error == 0 ? r->sid : -1;
  }
  static bool open(int32_t sid) { return SessPtr(sid) != nullptr; }
  static ScpiHandle* parserOf(int32_t sid) {
    VornSession* s = SessPtr(sid);
    return s != nullptr ? s->parser : nullptr;
  }
  static std::string query(ScpiHandle* p, const std::string& text) {
    char reply[1024] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(p, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string out = reply;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // Sends the command and returns the errors the session's queue then holds, "; "-separated.
  static std::string command(ScpiHandle* p, const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(p, text.c_str(), -1, 0, 0), 0) << text;
    std::string all;
    for (const std::string& item : cmdtest::errItems(query(p, "ERR:ALL?"))) {
      all += (all.empty() ? "" : "; ") + item;
    }
    return all;
  }
  static std::string sidText(int32_t sid) {
    char text[32];
    std::snprintf(text, sizeof text, "<sid=0x%08lx>", static_cast<unsigned long>(sid));
    return text;
  }
  ScpiHandle* localSession() {
    if (local_ == nullptr) {
      EXPECT_EQ(PyxCreateParserProcess(0, "tLocal", 100, 0, &local_), 0);
    }
    return local_;
  }

  ScpiHandle* local_ = nullptr;
};

TEST_F(ConfigLockTest, UnlockedInstrumentAnswersNoneAndConnected) {
  const int32_t a = connect(kHostA, ",5");
  EXPECT_EQ(query(parserOf(a), "CONFIG:INST:LOCK?"), kUnlocked);
  EXPECT_EQ(query(parserOf(a), "SYS:STAT:CNCT?"), "connected");
  EXPECT_EQ(command(parserOf(a), "CONFIG:INST:LOCK OFF"), "") << "unlocking nothing is no error";
  EXPECT_EQ(InstrumentLocked(), 0);
}

TEST_F(ConfigLockTest, OwnersTakeOverAndRefusalsFollowTheRealPeerAddresses) {
  const int32_t a1 = connect(kHostA, ",5");
  const int32_t b = connect(kHostB, ",6");
  const int32_t a3 = connect(kHostA, ",7");
  const int32_t a2 = connect(kHostA, ",5");
  const std::string bench = "1,bench,lab-host";
  struct Step {
    const char* what;
    int32_t from;  // the session sending; 0: the local session
    std::string line;
    std::string errors;  // what the sender's queue holds afterwards
    std::string lockAfter;
    int32_t closed;  // a session closed by the step, or -1
  };
  const Step steps[] = {
      {"the first lock names the session and its peer", a1, "CONFIG:INST:LOCK ON", "",
       "1," + sidText(a1) + ",10.0.0.2", -1},
      {"the owner locks again: texts updated", a1, "CONFIG:INST:LOCK ON,'bench','lab-host'", "",
       bench, -1},
      {"another peer typing the owner's address is refused", b,
       "CONFIG:INST:LOCK ON,'me','10.0.0.2'",
       "-200 Instrument lock attempted when already locked (owner='bench').", bench, -1},
      {"a local session is refused", 0, "CONFIG:INST:LOCK ON",
       "-200 Instrument lock attempted when already locked (owner='bench').", bench, -1},
      {"the same peer at another device address: the server refuses the take-over", a3,
       "CONFIG:INST:LOCK ON",
       "-310 Attempt to cancel older Vorn session without matching addresses.; "
       "-200 Instrument lock attempted when already locked (owner='bench').",
       bench, -1},
      {"the same peer at the same device address takes over", a2, "CONFIG:INST:LOCK ON", "",
       "1," + sidText(a2) + ",10.0.0.2", a1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ScpiHandle* p = s.from == 0 ? localSession() : parserOf(s.from);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(command(p, s.line), s.errors);
    EXPECT_EQ(query(p, "CONFIG:INST:LOCK?"), s.lockAfter);
    for (int32_t sid : {a1, a2, a3, b}) {
      EXPECT_EQ(open(sid), sid != s.closed) << std::hex << sid;
    }
  }

  // Another peer's session at the closed session's device address: it must answer for its new
  // peer, not the old one, or that peer would take the lock over.
  const int32_t c = connect(kHostB, ",5");
  ASSERT_NE(parserOf(c), nullptr);
  EXPECT_EQ(command(parserOf(c), "CONFIG:INST:LOCK ON"),
            "-200 Instrument lock attempted when already locked (owner='" + sidText(a2) + "').");
  EXPECT_TRUE(open(a2));
  EXPECT_EQ(query(parserOf(c), "SYS:STAT:CNCT?"), "remote," + sidText(a2) + ",10.0.0.2");
}

TEST_F(ConfigLockTest, AnySessionReleasesTheLockAndTextsAreCutToTheirFields) {
  const int32_t a = connect(kHostA, ",5");
  const int32_t b = connect(kHostB, ",6");
  ASSERT_EQ(command(parserOf(a), "CONFIG:INST:LOCK ON"), "");
  EXPECT_EQ(command(parserOf(b), "CONFIG:INST:LOCK OFF"), "") << "the lock is advisory";
  EXPECT_EQ(query(parserOf(a), "CONFIG:INST:LOCK?"), kUnlocked);

  const std::string owner(100, 'o');
  const std::string host = "10.200.300.400.500";
  ASSERT_EQ(command(parserOf(b), "CONFIG:INST:LOCK 1,'" + owner + "','" + host + "'"), "");
  EXPECT_EQ(query(parserOf(a), "CONFIG:INST:LOCK?"),
            "1," + std::string(79, 'o') + "," + host.substr(0, 15));
  EXPECT_EQ(query(parserOf(a), "SYS:STAT:CNCT?"),
            "remote," + std::string(79, 'o') + "," + host.substr(0, 15));

  // A local session without a host text shows the local address.
  EXPECT_EQ(command(localSession(), "CONFIG:INST:LOCK 0"), "");
  ASSERT_EQ(command(localSession(), "CONFIG:INST:LOCK ON,''"), "");
  EXPECT_EQ(query(parserOf(a), "CONFIG:INST:LOCK?"), "1,,0.0.0.0");
}

TEST_F(ConfigLockTest, ClosingTheOwnersSessionFreesTheLockAndNoOtherClose) {
  const int32_t a = connect(kHostA, ",5");
  const int32_t b = connect(kHostB, ",6");
  ASSERT_EQ(command(parserOf(a), "CONFIG:INST:LOCK ON,'host a'"), "");
  Lan_Sess other = b;
  ASSERT_EQ(*lan_disconnect_1(&other, kHostB), 0);
  const int32_t b2 = connect(kHostB, ",6");
  EXPECT_EQ(query(parserOf(b2), "CONFIG:INST:LOCK?"), "1,host a,10.0.0.2");
  Lan_Sess owner = a;
  ASSERT_EQ(*lan_disconnect_1(&owner, kHostA), 0);
  EXPECT_EQ(query(parserOf(b2), "CONFIG:INST:LOCK?"), kUnlocked);
  EXPECT_EQ(query(parserOf(b2), "SYS:STAT:CNCT?"), "connected");
}

}  // namespace
