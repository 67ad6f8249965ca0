// The LAN server's sessions and connections over the wire, as a table of cases against one
// controller process on the virtual clock: a host that sends part of a record stalls nobody and
// is dropped; links die with the connection that made them (their locks released); sessions
// opened and closed by the thousand give back their parser tasks, so that forty at once still
// answer; an id the server never issued reaches no session. The clients speak only the protocol's
// records (lan_wire.h) or raw bytes on a socket.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/firmware/access/lan_wire.h"

namespace {

using lanwire::Client;
using lanwire::Controller;
using Clock = std::chrono::steady_clock;

// A safety net only: every wait below ends on an outcome, long before this on any host.
constexpr auto SAFETY = std::chrono::seconds(120);
// The live session's answer beside a silent connection comes in milliseconds; a server that waits
// on one host's partial record holds it until its read gives up (35 s in the RPC library's own
// stream reading). A limit between the two, generous for a loaded host, tells them apart.
constexpr double STALL_LIMIT_SEC = 20.0;
// Connections the server serves at once.
constexpr int LAN_CONN_LIMIT = 128;

int commas(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), ','));
}

// The device name of a link at an address.
std::string device(int address) { return "inst0," + std::to_string(address); }

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A link on a connection of its own.
struct Link {
  Link(int port, const char* device, const char* source = "127.0.0.1")
      : client(std::make_unique<Client>(port, source)) {
    if (client->ok()) connect = client->connect(device);
  }
  bool ok() const { return client->ok() && connect.error == 0; }
  int sid() const { return connect.sid; }
  std::string ask(const std::string& query) { return client->query(sid(), query + "\n", 60000); }
  // Closes the connection without destroying the link.
  void drop() { client.reset(); }

  std::unique_ptr<Client> client;
  Lan_ConnectResp connect{};
};

class LanSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    controller_ = new Controller(false, {"--clock", "virtual"}, Controller::kSimulatedStartup);
  }
  static void TearDownTestSuite() {
    delete controller_;
    controller_ = nullptr;
  }
  void SetUp() override { ASSERT_GT(port(), 0) << controller_->output(); }
  static int port() { return controller_->port(); }
  static Controller* controller_;
};
Controller* LanSessions::controller_ = nullptr;

// A record-marking header cut short, or a whole header and part of its record, then silence: the
// live session beside it answers at once, a new link is made at once, and the silent connection
// is dropped once its record has had its time.
TEST_F(LanSessions, PartialRecordStallsNoOtherSession) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  const Row rows[] = {
      {"1 header byte", std::string("\x80", 1)},
      {"2 header bytes", std::string("\x80\x00", 2)},
      {"3 header bytes", std::string("\x80\x00\x00", 3)},
      {"header and part of the record", std::string("\x80\x00\x00\x28", 4) + "\x00\x00\x00\x01"},
  };
  Link live(port(), "inst0,4");
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(commas(live.ask("*IDN?")), 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lanwire::RawHost silent(port());
    ASSERT_TRUE(silent.ok());
    ASSERT_TRUE(silent.send(row.bytes));
    // Let the server take the bytes in before the live session asks.
    ASSERT_EQ(live.client->null(), RPC_SUCCESS);
    const auto asked = Clock::now();
    const std::string idn = live.ask("*IDN?");
    const double answered = secondsSince(asked);
    EXPECT_EQ(commas(idn), 3) << idn;
    EXPECT_LT(answered, STALL_LIMIT_SEC) << "the live session waited for the silent one";
    const auto linking = Clock::now();
    Link fresh(port(), "inst0,6");
    const double linked = secondsSince(linking);
    EXPECT_TRUE(fresh.ok()) << fresh.connect.error;
    EXPECT_LT(linked, STALL_LIMIT_SEC) << "the new link waited for the silent connection";
    EXPECT_EQ(fresh.client->disconnect(fresh.sid()), 0);
    // The figures for the record; the assertions are the answers above.
    std::printf("[ partial   ] %s: live session answered in %.3f s, new link in %.3f s\n",
                row.what, answered, linked);
    EXPECT_TRUE(silent.closedByServer(std::chrono::duration_cast<std::chrono::seconds>(SAFETY)))
        << "the incomplete record's connection was never dropped";
  }
  EXPECT_EQ(live.client->disconnect(live.sid()), 0);
}

// A thousand connections that each make a link and close without destroying it, all from one
// host: every link goes with its connection, so the host's next link is welcome, and both
// alternates of an address are free again.
TEST_F(LanSessions, LinksOfDroppedConnectionsAreDestroyed) {
  const char* host = "127.0.0.7";
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    Link link(port(), device(i % 31).c_str(), host);
    ASSERT_TRUE(link.ok()) << "connection " << i << ": error " << link.connect.error;
  }
  std::printf("[ dropped   ] 1000 connections dropped with their links in %.1f s\n",
              secondsSince(start));
  Link first(port(), "inst0,9", host);
  Link second(port(), "inst0,9", host);
  ASSERT_TRUE(first.ok()) << first.connect.error;
  ASSERT_TRUE(second.ok()) << second.connect.error;
  EXPECT_EQ(commas(first.ask("*IDN?")), 3);
  EXPECT_EQ(commas(second.ask("*IDN?")), 3);
}

// A host that locked (the LAN lock and the instrument lock) and then lost its connection: both
// locks go with its link, and another host's writes are served again.
TEST_F(LanSessions, LocksOfADroppedConnectionAreReleased) {
  Link owner(port(), "inst0,11", "127.0.0.8");
  Link other(port(), "inst0,12", "127.0.0.9");
  ASSERT_TRUE(owner.ok());
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(owner.client->write(owner.sid(), "CONFIG:INST:LOCK ON\n").error, 0);
  ASSERT_EQ(commas(owner.ask("CONFIG:INST:LOCK?")), 2);
  ASSERT_EQ(owner.client->lock(owner.sid()), 0);
  ASSERT_EQ(other.client->write(other.sid(), "*IDN?\n").error, 11) << "the LAN lock holds";
  owner.drop();
  // The server sees the end of the connection on its own time: wait for the outcome.
  const auto until = Clock::now() + SAFETY;
  int error = 11;
  while (error == 11 && Clock::now() < until) {
    error = other.client->write(other.sid(), "*CLS\n").error;
  }
  EXPECT_EQ(error, 0);
  EXPECT_EQ(other.ask("CONFIG:INST:LOCK?"), "0,<none>,0.0.0.0\n");
  EXPECT_EQ(commas(other.ask("*IDN?")), 3);
  EXPECT_EQ(other.client->disconnect(other.sid()), 0);
}

// Ten thousand sessions, opened and closed in turn at every address, leave every parser task,
// background index and slot free: forty sessions at once all answer, and the forty-first meets
// the same limit of forty a fresh controller has, until one of the forty goes.
TEST_F(LanSessions, TenThousandSessionsLeaveFortyWelcome) {
  Client churn(port());
  ASSERT_TRUE(churn.ok());
  const auto start = Clock::now();
  for (int round = 0; round < 100; ++round) {
    for (int i = 0; i < 100; ++i) {
      const Lan_ConnectResp link = churn.connect(device(i % 32).c_str());
      ASSERT_EQ(link.error, 0) << "round " << round << ", session " << i;
      ASSERT_EQ(churn.disconnect(link.sid), 0);
    }
  }
  std::printf("[ churn     ] 10000 sessions opened and closed in %.1f s\n", secondsSince(start));
  std::vector<std::unique_ptr<Link>> forty;
  for (int i = 0; i < 40; ++i) {
    forty.push_back(std::make_unique<Link>(port(), device(i / 2).c_str()));
    ASSERT_TRUE(forty.back()->ok()) << "session " << i << ": error " << forty.back()->connect.error;
  }
  for (auto& link : forty) EXPECT_EQ(commas(link->ask("*IDN?")), 3) << link->sid();
  Link refused(port(), "inst0,25");
  EXPECT_EQ(refused.connect.error, 9) << "the forty-first";
  EXPECT_EQ(forty.back()->client->disconnect(forty.back()->sid()), 0);
  forty.pop_back();
  // The closed session's parser task ends on the server's time: the next link waits for it.
  const auto until = Clock::now() + SAFETY;
  Lan_ConnectResp welcome{};
  welcome.error = 9;
  while (welcome.error == 9 && Clock::now() < until) welcome = refused.client->connect("inst0,25");
  ASSERT_EQ(welcome.error, 0);
  EXPECT_EQ(commas(refused.client->query(welcome.sid, "*IDN?\n", 60000)), 3);
}

// Ids the server never issued, or no longer has, reach no session: not the 0 of a refused
// connect, not a made-up id at a live session's address, not a closed one.
TEST_F(LanSessions, UnknownLinkIdIsRefused) {
  Link live(port(), "inst0,0");
  ASSERT_TRUE(live.ok());
  Client c(port());
  const Lan_ConnectResp closed = c.connect("inst0,0");
  ASSERT_EQ(closed.error, 0);
  ASSERT_EQ(c.disconnect(closed.sid), 0);
  const struct {
    const char* what;
    int sid;
  } rows[] = {
      {"0, as a refused connect answers", 0},
      {"an id at the live session's address", live.sid() + 0x100 * 0x1000},
      {"a closed session's id", closed.sid},
      {"an id at a free address", 0x7700 | 17},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(c.write(row.sid, "*ESE 36\n").error, 4);
    EXPECT_EQ(c.read(row.sid).error, 4);
    EXPECT_EQ(c.readstb(row.sid).error, 4);
    EXPECT_EQ(c.generic(LAN_PROC_CLEAR, row.sid), 4);
    EXPECT_EQ(c.lock(row.sid), 4);
    EXPECT_EQ(c.disconnect(row.sid), 4);
  }
  // The live session was touched by none of them: no command reached it, no lock was taken.
  EXPECT_EQ(live.ask("*ESE?"), "0\n");
  EXPECT_EQ(commas(live.ask("*IDN?")), 3);
  EXPECT_EQ(c.generic(LAN_PROC_CLEAR, live.sid()), 0);
}

// Connections beyond the server's bound are closed as they come, and those within it are served.
TEST_F(LanSessions, ConnectionsBeyondTheBoundAreClosed) {
  std::vector<std::unique_ptr<lanwire::RawHost>> idle;
  Link live(port(), "inst0,3");
  ASSERT_TRUE(live.ok());
  // The live link's connection and the idle ones fill the bound.
  for (int i = 1; i < LAN_CONN_LIMIT; ++i) {
    idle.push_back(std::make_unique<lanwire::RawHost>(port()));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  lanwire::RawHost beyond(port());
  ASSERT_TRUE(beyond.ok());  // the kernel accepts it; the server closes it
  EXPECT_TRUE(beyond.closedByServer(std::chrono::duration_cast<std::chrono::seconds>(SAFETY)));
  EXPECT_EQ(commas(live.ask("*IDN?")), 3);
  idle.pop_back();
  // A place is free again once the server has seen the closed one go.
  const auto until = Clock::now() + SAFETY;
  bool served = false;
  while (!served && Clock::now() < until) {
    Client again(port());
    served = again.ok() && again.null() == RPC_SUCCESS;
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(live.client->disconnect(live.sid()), 0);
}

}  // namespace
