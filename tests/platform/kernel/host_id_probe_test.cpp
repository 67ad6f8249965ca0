// The probe for the controller's own address: bound to the controller's bind address it gives
// that address, unbound the stack's choice for the probe address, and 0 when there is nothing to
// find. The expected address without a bind comes from `ip route get`, where it is installed.
#include "platform/kernel/host_id_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string dottedOf(uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// The source address the host's routing would use for `to`, from `ip route get`; "" without ip.
std::string routeSource(const std::string& to) {
  FILE* pipe = popen(("ip -o route get " + to + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  char text[512] = {};
  size_t got = fread(text, 1, sizeof text - 1, pipe);
  pclose(pipe);
  std::string out(text, got);
  size_t at = out.find(" src ");
  if (at == std::string::npos) return "";
  at += 5;
  return out.substr(at, out.find(' ', at) - at);
}

class HostIdProbe : public ::testing::Test {
 protected:
  void TearDown() override {
    ASSERT_EQ(hostIdProbeConfigure(HOST_ID_PROBE_DEFAULT, "0.0.0.0"), 0);
  }
};

TEST_F(HostIdProbe, DefaultSettingIsTheSecondLoopbackAddress) {
  EXPECT_STREQ(hostIdProbeAddress, "127.0.0.2");
  EXPECT_STREQ(HOST_ID_PROBE_DEFAULT, "127.0.0.2");
}

TEST_F(HostIdProbe, BoundControllerFindsItsOwnAddress) {
  const struct {
    const char* bind;
    const char* probe;
    const char* found;
  } cases[] = {
      {"127.0.0.5", "127.0.0.2", "127.0.0.5"},
      {"127.0.0.5", "127.0.0.9", "127.0.0.5"},
      {"127.0.0.1", "127.0.0.2", "127.0.0.1"},
      {"127.3.4.5", "127.0.0.1", "127.3.4.5"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(hostIdProbeConfigure(c.probe, c.bind), 0) << c.bind;
    EXPECT_EQ(dottedOf(hostIdProbe()), c.found) << c.bind << " towards " << c.probe;
  }
}

TEST_F(HostIdProbe, UnboundProbeGivesTheRoutesSourceAddress) {
  ASSERT_EQ(hostIdProbeConfigure("127.0.0.2", "0.0.0.0"), 0);
  const std::string found = dottedOf(hostIdProbe());
  EXPECT_EQ(found, "127.0.0.1") << "on loopback any 127/8 probe leaves from 127.0.0.1";
  const std::string reference = routeSource("127.0.0.2");
  if (!reference.empty()) {
    EXPECT_EQ(found, reference);
  }
}

TEST_F(HostIdProbe, ShellWrittenSettingIsReadAtEachProbeAndJunkGivesZero) {
  ASSERT_EQ(hostIdProbeConfigure(nullptr, "127.0.0.7"), 0);
  std::snprintf(hostIdProbeAddress, sizeof hostIdProbeAddress, "127.0.0.3");
  EXPECT_EQ(dottedOf(hostIdProbe()), "127.0.0.7");
  std::snprintf(hostIdProbeAddress, sizeof hostIdProbeAddress, "not an address");
  EXPECT_EQ(hostIdProbe(), 0u);
  std::memset(hostIdProbeAddress, '7', sizeof hostIdProbeAddress);  // no terminator at all
  EXPECT_EQ(hostIdProbe(), 0u);
}

TEST_F(HostIdProbe, NoRouteOrABindAddressThatIsNotTheHostsGivesZero) {
  ASSERT_EQ(hostIdProbeConfigure("127.0.0.2", "192.0.2.77"), 0);  // a documentation address
  EXPECT_EQ(hostIdProbe(), 0u);
  ASSERT_EQ(hostIdProbeConfigure("0.0.0.0", "127.0.0.1"), 0);
  EXPECT_EQ(hostIdProbe(), htonl(INADDR_LOOPBACK)) << "0.0.0.0 means this host";
}

TEST_F(HostIdProbe, ConfigureRefusesWhatIsNoAddressAndChangesNothing) {
  ASSERT_EQ(hostIdProbeConfigure("127.0.0.4", "127.0.0.6"), 0);
  for (const auto& pair : {std::pair<const char*, const char*>{"127.0.0", nullptr},
                           {"host.example", nullptr},
                           {"127.000.000.001", nullptr},
                           {nullptr, "::1"},
                           {"127.0.0.9", "localhost"}}) {
    EXPECT_EQ(hostIdProbeConfigure(pair.first, pair.second), -1);
  }
  EXPECT_STREQ(hostIdProbeAddress, "127.0.0.4");
  EXPECT_EQ(dottedOf(hostIdProbe()), "127.0.0.6");
}

}  // namespace
