// The network utilities: the port check, and the error texts of the look-up, client facts and
// shutdown request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/kernel/hosts.h"
#include "tests/trellam/trellam_fixture.h"
#include "trellam/web_utils.h"

namespace {

using WebUtils = TrellamTest;

// Walks one port through free, taken and free again, with a listener of its own as the other
// server, so each expectation depends on the socket state set up just before it.
TEST_F(WebUtils, HttpCheckFindsAListeningPortAndPassesAFreeOne) {
  EXPECT_EQ(httpCheck(port), 0) << httpmiscErrorInfo();
  EXPECT_EQ(httpCheck(0), 0) << "the port setting: " << httpmiscErrorInfo();
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This bind also shows that the two checks above gave the port back: a socket still held by
  // httpCheck would make it fail.
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  EXPECT_EQ(httpCheck(port), 1);
  // 98 is EADDRINUSE on Linux, written here as a number, so the expected text holds only on that
  // platform.
  EXPECT_EQ(std::string(httpmiscErrorInfo()),
            "httpCheck: bind failed on port " + std::to_string(port) + ": 98");
  // The result is 1 because -3 is replaced by the port setting, which names the port that the
  // listener above still holds.
  EXPECT_EQ(httpCheck(-3), 1) << "a port not above 0 is the port setting";
  ::close(other);
  // The port whose listener just closed is free again at once.
  EXPECT_EQ(httpCheck(port), 0) << httpmiscErrorInfo();
}

TEST_F(WebUtils, FailuresLeaveTheirTextsInTheErrorBuffer) {
  // Starts at a non-zero value, so the zero expected after the loop can only have been written by
  // a look-up.
  int address = 7;
  const int p = port;  // nobody listens there
  const struct {
    const char* what;
    std::function<int()> call;
    // A std::string, because the connect case builds its text at run time and the row must own it.
    std::string text;
  } cases[] = {
      {"getHostAddr without a name", [&] { return getHostAddr(nullptr, &address); },
       "getHostAddr: invalid argument specified for name"},
      {"getHostAddr without an output", [] { return getHostAddr("localhost", nullptr); },
       "getHostAddr: invalid argument specified for retVal"},
      {"getHostAddr of an unknown name", [&] { return getHostAddr("nowhere.example", &address); },
       "getHostAddr: hostGetByName failed: host nowhere.example unknown"},
      {"httpSendShutdown without a path", [p] { return httpSendShutdown("localhost", p, nullptr); },
       "httpSendShutdown: Must specify url argument"},
      {"httpSendShutdown to an unknown host",
       [p] { return httpSendShutdown("nowhere.example", p, "/x"); },
       "getHostAddr: hostGetByName failed: host nowhere.example unknown"},
      {"httpSendShutdown with nobody listening",
       [p] { return httpSendShutdown("127.0.0.1", p, "/x"); },
       "httpSendShutdown: connect failed to 127.0.0.1: " + std::to_string(ECONNREFUSED)},
      {"httpGetClientInfo of a negative socket",
       [] { return httpGetClientInfo(-1, nullptr, nullptr); },
       "httpGetClientInfo: Received invalid arguments"},
  };
  // The rows share one error buffer, so each text is compared right after its own call, before the
  // next failure replaces it. For the unknown host, httpSendShutdown leaves the text of the
  // look-up in place.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), 1) << c.what;
    EXPECT_EQ(std::string(httpmiscErrorInfo()), c.text) << c.what;
  }
  EXPECT_EQ(address, 0) << "a failed look-up empties the output";
  ASSERT_EQ(getHostAddr("localhost", &address), 0);
  EXPECT_EQ(address, static_cast<int>(htonl(INADDR_LOOPBACK)));
}

TEST_F(WebUtils, ClientInfoGivesThePeersAddressAndTableName) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind lets the system pick a free one; getsockname then writes it into
  // where, which connect needs below.
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length), 0);
  // The client comes from an address of its own, which the host table names.
  ASSERT_EQ(hostAdd("benchpc", "127.0.0.3"), OS_OK);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr("127.0.0.3");
  // Binding before connect fixes the source address that the server side sees as its peer; port 0
  // again leaves the choice to the system.
  ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // One thread can play both sides: the backlog completes the connection, so connect returns
  // before accept is called.
  const int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);

  char* name = nullptr;
  char* address = nullptr;
  ASSERT_EQ(httpGetClientInfo(served, &name, &address), 0) << httpmiscErrorInfo();
  EXPECT_STREQ(address, "127.0.0.3");
  EXPECT_STREQ(name, "benchpc");
  // The connection stays open while its table entry goes, so the next call still finds the peer's
  // address but no name for it.
  ASSERT_EQ(hostDelete("benchpc", "127.0.0.3"), OS_OK);
  EXPECT_EQ(httpGetClientInfo(served, &name, &address), 1) << "a peer the table does not know";
  EXPECT_STREQ(address, "127.0.0.3");
  // The bytes 7f 00 00 03 read as a little-endian integer give 0x0300007f, printed in hex without
  // the leading zero.
  EXPECT_EQ(std::string(httpmiscErrorInfo()),
            "getHostName: hostGetByAddr failed: ip 300007f unknown");
  // A socket without a peer: the outputs are set and emptied, the failure is told.
  EXPECT_EQ(httpGetClientInfo(listener, &name, &address), 1);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(address, "");
  EXPECT_EQ(std::string(httpmiscErrorInfo()),
            "httpGetClientInfo: getpeername() failed: " + std::to_string(ENOTCONN));
  ::close(served);
  ::close(client);
  ::close(listener);
}

}  // namespace
