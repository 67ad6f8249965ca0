// The instrument lock over the LAN, end to end: a controller process of its own, and clients in
// this process bound to 127.0.0.2 and 127.0.0.3, which the server sees as two hosts. A second
// session of the owner's host at the same device address takes the lock over and the older one
// is closed; a session of the other host is refused whatever host text it types, and closes no
// one; closing the owner's session frees the lock. The Heron's identification carries the serial
// number its LON node holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/firmware/access/lan_wire.h"

namespace {

// One client and its session at a device address.
class Session {
 public:
  Session(int port, const char* source, const char* device) : client_(port, source) {
    if (!client_.ok()) return;
    const Lan_ConnectResp r = client_.connect(device);
    if (r.error == 0) sid_ = r.sid;
  }
  bool ok() const { return sid_ >= 0; }
  int sid() const { return sid_; }
  // The write's error code (0, or 4 for a session the server no longer has).
  int send(const std::string& command) { return client_.write(sid_, command + "\n").error; }
  std::string ask(const std::string& query) {
    std::string answer = client_.query(sid_, query + "\n");
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  int disconnect() { return client_.disconnect(sid_); }
  // A procedure that takes exactly this session: 0, or 4 once the server closed it.
  int statusByteError() { return client_.readstb(sid_).error; }
  std::string sidText() const {
    char text[32];
    std::snprintf(text, sizeof text, "<sid=0x%08x>", static_cast<unsigned>(sid_));
    return text;
  }

 private:
  lanwire::Client client_;
  int sid_ = -1;
};

TEST(LanInstrumentLock, PeersDecideTakeOverRefusalAndRelease) {
  lanwire::Controller controller(false, {"--clock", "virtual", "--instrument", "heron-1d"}, "");
  ASSERT_GT(controller.port(), 0) << controller.output();

  Session first(controller.port(), "127.0.0.2", "gpib0,5");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.statusByteError(), 0);
  EXPECT_EQ(first.ask("CONFIG:INST:LOCK?"), "0,<none>,0.0.0.0");
  const std::string idn = first.ask("*IDN?");
  EXPECT_NE(idn.find(",SN00000001,"), std::string::npos) << idn;

  ASSERT_EQ(first.send("CONFIG:INST:LOCK ON"), 0);
  EXPECT_EQ(first.ask("CONFIG:INST:LOCK?"), "1," + first.sidText() + ",127.0.0.2");
  EXPECT_EQ(first.ask("SYS:STAT:CNCT?"), "remote," + first.sidText() + ",127.0.0.2");

  // The same host again at the same device address: the newer session takes over.
  Session second(controller.port(), "127.0.0.2", "gpib0,5");
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second.send("CONFIG:INST:LOCK ON"), 0);
  EXPECT_EQ(second.ask("CONFIG:INST:LOCK?"), "1," + second.sidText() + ",127.0.0.2");
  EXPECT_EQ(second.ask("ERR?"), "0,\": No errors\"");
  EXPECT_EQ(first.statusByteError(), 4) << "the older session was closed";

  // Another host typing the owner's address is refused and closes no one.
  Session other(controller.port(), "127.0.0.3", "gpib0,5");
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.send("CONFIG:INST:LOCK ON,'intruder','127.0.0.2'"), 0);
  const std::string refused = other.ask("ERR?");
  EXPECT_EQ(refused.rfind("-200,", 0), 0u) << refused;
  // (The item's text is cut to the queue's width after the command line it names.)
  EXPECT_NE(refused.find("Instrument lock attempted when already locked (owner='<sid="),
            std::string::npos)
      << refused;
  EXPECT_EQ(other.ask("CONFIG:INST:LOCK?"), "1," + second.sidText() + ",127.0.0.2");
  EXPECT_EQ(second.ask("SYS:STAT:CNCT?"), "remote," + second.sidText() + ",127.0.0.2");

  // Closing the owner's session frees the lock.
  EXPECT_EQ(second.disconnect(), 0);
  EXPECT_EQ(other.ask("CONFIG:INST:LOCK?"), "0,<none>,0.0.0.0");
  EXPECT_EQ(other.ask("SYS:STAT:CNCT?"), "connected");
}

}  // namespace
