// ICMP echo: a host on the loopback answers each request of a real raw socket (the host's own
// network stack is the peer); an address that is no dotted IPv4 address fails at once without
// a request; the test responder takes the network's place, an unanswered request costing its
// second of kernel time and ending the call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/ping.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

bool rawSocketAllowed() {
  const int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s < 0) return false;
  close(s);
  return true;
}

class PingTest : public KernelTest {
 protected:
  void TearDown() override {
    pingResponderSet(nullptr);
    KernelTest::TearDown();
  }
};

TEST_F(PingTest, LoopbackHostsAnswerEveryRequest) {
  if (!rawSocketAllowed()) GTEST_SKIP() << "no raw socket here (needs root or CAP_NET_RAW)";
  for (const char* host : {"127.0.0.1", "127.0.0.7", "127.0.0.254"}) {
    EXPECT_EQ(ping(host, 1, 0), OS_OK) << host;
    EXPECT_EQ(ping(host, 3, 0), OS_OK) << host;
  }
}

// Two tasks pinging at once each take their own answers from what both raw sockets see.
TEST_F(PingTest, TasksPingingAtOnceEachGetTheirAnswers) {
  if (!rawSocketAllowed()) GTEST_SKIP() << "no raw socket here (needs root or CAP_NET_RAW)";
  static int results[2];
  results[0] = results[1] = 99;
  auto pinger = [](intptr_t which, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t, intptr_t, intptr_t) {
    results[which] = ping(which == 0 ? "127.0.0.2" : "127.0.0.3", 4, 0);
  };
  const OsTaskId a = osTaskSpawn("tPingA", 120, 0, 20000, pinger, 0);
  const OsTaskId b = osTaskSpawn("tPingB", 120, 0, 20000, pinger, 1);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_EQ(osTaskWaitEnd(a, OS_WAIT_FOREVER), OS_OK);
  ASSERT_EQ(osTaskWaitEnd(b, OS_WAIT_FOREVER), OS_OK);
  EXPECT_EQ(results[0], OS_OK);
  EXPECT_EQ(results[1], OS_OK);
}

TEST_F(PingTest, AnythingButADottedAddressFailsAtOnceSendingNothing) {
  int asked = 0;
  pingResponderSet([&asked](uint32_t) {
    ++asked;
    return true;
  });
  const struct {
    const char* host;
    int packets;
  } cases[] = {
      {nullptr, 1},       {"", 1},          {"gateway", 1},        {"127.0.0", 1},
      {"127.0.0.1.5", 1}, {"256.0.0.1", 1}, {"127.0.0.1 ", 1},     {"0x7f.0.0.1", 1},
      {"127.0.0.1", 0},   {"127.0.0.1", -3},
  };
  const uint64_t before = osTickGet();
  for (const auto& c : cases) {
    EXPECT_EQ(ping(c.host, c.packets, 0), OS_ERROR) << (c.host ? c.host : "(null)") << " x"
                                                    << c.packets;
  }
  EXPECT_EQ(asked, 0) << "a request was made";
  EXPECT_EQ(osTickGet(), before) << "a refused address waited";
  // Without the responder the real path refuses them just as early.
  pingResponderSet(nullptr);
  for (const auto& c : cases) EXPECT_EQ(ping(c.host, c.packets, 0), OS_ERROR);
  EXPECT_EQ(osTickGet(), before);
}

TEST_F(PingTest, ResponderAnswersInTheNetworksPlace) {
  const struct {
    const char* what;
    int answers;  // requests answered before the responder stays silent (-1: all)
    int packets;
    int result;
    int asked;
    uint64_t ticks;
  } cases[] = {
      {"all answered", -1, 3, OS_OK, 3, 0},
      {"silent host", 0, 1, OS_ERROR, 1, 60},
      {"silent after two", 2, 6, OS_ERROR, 3, 60},
      {"silent on the last", 4, 5, OS_ERROR, 5, 60},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> addresses;
    pingResponderSet([&addresses, &c](uint32_t address) {
      addresses.push_back(address);
      return c.answers < 0 || static_cast<int>(addresses.size()) <= c.answers;
    });
    const uint64_t before = osTickGet();
    EXPECT_EQ(ping("192.168.10.254", c.packets, 0), c.result) << c.what;
    EXPECT_EQ(osTickGet() - before, c.ticks) << c.what;
    ASSERT_EQ(static_cast<int>(addresses.size()), c.asked) << c.what;
    for (uint32_t address : addresses) EXPECT_EQ(address, 0xC0A80AFEu) << c.what;
  }
}

}  // namespace
