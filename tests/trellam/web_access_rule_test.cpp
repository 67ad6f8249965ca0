// The access rule's parser and membership test, as a table of rule texts.
#include "trellam/web_access_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Puts the first number in the highest byte, whatever the host's byte order: ip(10, 1, 0, 0) is
// 0x0a010000. Each part must be at most 255.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(WebAccessRule, ParsesNetworksAndSingleAddressesAndRefusesAnythingElse) {
  struct Net {
    uint32_t network;
    uint32_t mask;
  };
  const struct {
    const char* text;
    bool ok;
    std::vector<Net> nets;
  } cases[] = {
      {"127.0.0.0/8", true, {{ip(127, 0, 0, 0), 0xff000000u}}},
      {"192.168.1.7", true, {{ip(192, 168, 1, 7), 0xffffffffu}}},
      {"10.1.2.3/16", true, {{ip(10, 1, 0, 0), 0xffff0000u}}},
      {"0.0.0.0/0", true, {{0, 0}}},
      {"255.255.255.255/32", true, {{0xffffffffu, 0xffffffffu}}},
      {"10.0.0.0/8, 172.16.0.0/12 ,\t1.2.3.4",
       true,
       {{ip(10, 0, 0, 0), 0xff000000u}, {ip(172, 16, 0, 0), 0xfff00000u}, {ip(1, 2, 3, 4), ~0u}}},
      {"  127.0.0.1/32  ", true, {{ip(127, 0, 0, 1), ~0u}}},
      {"1.2.3.4/31", true, {{ip(1, 2, 3, 4), 0xfffffffeu}}},
      {"", false, {}},
      {"   ", false, {}},
      {",", false, {}},
      {"127.0.0.1,", false, {}},
      {",127.0.0.1", false, {}},
      {"127.0.0.1,,10.0.0.1", false, {}},
      {"127.0.0.1 10.0.0.1", false, {}},
      {"256.0.0.1", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.4/33", false, {}},
      {"1.2.3.4/", false, {}},
      {"1.2.3.4/08", false, {}},
      {"1.2.3.4/-1", false, {}},
      {"01.2.3.4", false, {}},
      {"1.2.3.0010", false, {}},
      {"1234.2.3.4", false, {}},
      {"1.2.3.4/8/8", false, {}},
      {"localhost", false, {}},
      {"::1", false, {}},
      {"1.2.3.4x", false, {}},
      {"+1.2.3.4", false, {}},
      {"1.2.3.4 /8", false, {}},
      {"10.0.0.0/8,garbage", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<WEBAccessNet> nets = {{1, 1}};
    EXPECT_EQ(WEBAccessRuleParse(c.text, &nets), c.ok) << '"' << c.text << '"';
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same number.
    ASSERT_EQ(nets.size(), c.nets.size()) << '"' << c.text << '"';
    for (size_t i = 0; i < nets.size(); ++i) {
      EXPECT_EQ(nets[i].network, c.nets[i].network) << c.text << " #" << i;
      EXPECT_EQ(nets[i].mask, c.nets[i].mask) << c.text << " #" << i;
    }
  }
  // A null text is refused like a malformed one and also empties the list.
  std::vector<WEBAccessNet> nets = {{1, 1}};
  EXPECT_FALSE(WEBAccessRuleParse(nullptr, &nets));
  EXPECT_TRUE(nets.empty());
}

TEST(WebAccessRule, AdmitsExactlyTheAddressesInItsNetworks) {
  std::vector<WEBAccessNet> nets;
  ASSERT_TRUE(WEBAccessRuleParse("127.0.0.1/32, 10.20.0.0/15", &nets));
  const struct {
    uint32_t address;
    bool admitted;
  } cases[] = {
      {ip(127, 0, 0, 1), true},   {ip(127, 0, 0, 2), false},    {ip(10, 20, 0, 0), true},
      {ip(10, 21, 255, 255), true}, {ip(10, 22, 0, 0), false},  {ip(10, 19, 255, 255), false},
      {0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WEBAccessRuleAdmits(nets, c.address), c.admitted) << c.address;
  }
  // A /0 mask compares no bits, so any address matches.
  ASSERT_TRUE(WEBAccessRuleParse("0.0.0.0/0", &nets));
  EXPECT_TRUE(WEBAccessRuleAdmits(nets, ip(203, 0, 113, 9)));
  // An empty list refuses even loopback, so a rule that failed to parse does not open the pages.
  EXPECT_FALSE(WEBAccessRuleAdmits({}, ip(127, 0, 0, 1)));
}

}  // namespace
