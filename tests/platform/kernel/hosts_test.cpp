// The host table: the own name (from the boot line, else "target") with the address the probe
// finds, "localhost", added entries and dotted addresses, looked up both ways; nothing else is
// ever known.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kernel/boot_line.h"
#include "platform/kernel/host_id_probe.h"
#include "platform/kernel/hosts.h"
#include "platform/kernel/io.h"
#include "tests/platform/kernel/kernel_fixture.h"
#include "tests/platform/temp_state_folder.h"

namespace {

int addressOf(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
  int value;
  std::memcpy(&value, &a.s_addr, sizeof value);
  return value;
}

class Hosts : public KernelTest {
 protected:
  TempStateFolder temp;

  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(osFsConfigure(temp / "state"), OS_OK);
    // Bound to an address of its own on the loopback network, the probe finds exactly it.
    ASSERT_EQ(hostIdProbeConfigure("127.0.0.2", "127.0.0.3"), 0);
    ASSERT_EQ(hostAdd("quorvist", "10.1.2.3"), OS_OK);
    ASSERT_EQ(hostAdd("quorvist", "10.1.2.4"), OS_OK);  // a second address of one name
  }
  void TearDown() override {
    hostDelete("quorvist", "10.1.2.3");
    hostDelete("quorvist", "10.1.2.4");
    hostIdProbeConfigure(HOST_ID_PROBE_DEFAULT, "0.0.0.0");
    KernelTest::TearDown();
  }
};

TEST_F(Hosts, LooksNamesUpWithoutAnyNameService) {
  const struct {
    const char* name;
    const char* address;  // nullptr: not found
  } cases[] = {
      {"target", "127.0.0.3"},      {"localhost", "127.0.0.1"},
      {"quorvist", "10.1.2.3"},     {"192.168.7.9", "192.168.7.9"},
      {"nosuchhost", nullptr},      {"Quorvist", nullptr},
      {"", nullptr},                {nullptr, nullptr},
      {"example.com", nullptr},  // never asked of DNS
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    osErrnoSet(0);
    if (c.address != nullptr) {
      EXPECT_EQ(hostGetByName(c.name), addressOf(c.address));
    } else {
      EXPECT_EQ(hostGetByName(c.name), OS_ERROR);
      EXPECT_EQ(osErrnoGet(), OS_E_ID_ERROR);
    }
  }
}

TEST_F(Hosts, LooksAddressesUpToTheirFirstName) {
  const struct {
    const char* address;
    const char* name;  // nullptr: not found
  } cases[] = {
      {"127.0.0.3", "target"},  {"127.0.0.1", "localhost"}, {"10.1.2.4", "quorvist"},
      {"10.9.9.9", nullptr},    {"0.0.0.0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    char name[HOST_NAME_MAX_LENGTH + 1] = "unchanged";
    if (c.name != nullptr) {
      EXPECT_EQ(hostGetByAddr(addressOf(c.address), name), OS_OK);
      EXPECT_STREQ(name, c.name);
    } else {
      EXPECT_EQ(hostGetByAddr(addressOf(c.address), name), OS_ERROR);
      EXPECT_STREQ(name, "unchanged");
    }
  }
  EXPECT_EQ(hostGetByAddr(addressOf("127.0.0.1"), nullptr), OS_ERROR);
}

TEST_F(Hosts, TheOwnNameIsTheBootLinesTargetName) {
  char name[HOST_NAME_MAX_LENGTH + 1] = {};
  ASSERT_EQ(osGethostname(name, sizeof name), OS_OK);
  EXPECT_STREQ(name, "target") << "no boot line yet";
  ASSERT_EQ(bootLineSet("flash(0,0)host:/flash/VXWORKS e=127.0.0.3:ff000000 tn=bench7"), OS_OK);
  ASSERT_EQ(osGethostname(name, sizeof name), OS_OK);
  EXPECT_STREQ(name, "bench7");
  EXPECT_EQ(hostGetByName("bench7"), addressOf("127.0.0.3"));
  EXPECT_EQ(hostGetByName("target"), OS_ERROR);
  char small[6] = "xxxxx";  // "bench7" needs 7 bytes
  EXPECT_EQ(osGethostname(small, sizeof small), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), ENAMETOOLONG);
  EXPECT_STREQ(small, "");

  // An own address the probe cannot find leaves the own name without one.
  ASSERT_EQ(hostIdProbeConfigure(nullptr, "10.255.255.254"), 0);  // not this host's
  EXPECT_EQ(hostGetByName("bench7"), OS_ERROR);
  EXPECT_EQ(hostGetByName("localhost"), addressOf("127.0.0.1"));
}

TEST_F(Hosts, RefusesEntriesThatCannotBeLookedUp) {
  const std::string longName(HOST_NAME_MAX_LENGTH + 1, 'h');
  const struct {
    const char* name;
    const char* address;
    int err;
  } cases[] = {
      {"", "10.0.0.1", EINVAL},         {nullptr, "10.0.0.1", EINVAL},
      {"two words", "10.0.0.1", EINVAL}, {"10.0.0.9", "10.0.0.1", EINVAL},
      {"pc", "not.an.address", EINVAL}, {"pc", nullptr, EINVAL},
      {longName.c_str(), "10.0.0.1", EINVAL}, {"quorvist", "10.1.2.3", EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    osErrnoSet(0);
    EXPECT_EQ(hostAdd(c.name, c.address), OS_ERROR);
    EXPECT_EQ(osErrnoGet(), c.err);
  }
  EXPECT_EQ(hostList().size(), 4u) << "own name, localhost and the two added entries";
  EXPECT_EQ(hostDelete("quorvist", "10.9.9.9"), OS_ERROR);
}

}  // namespace
