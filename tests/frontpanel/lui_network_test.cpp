// Network facts at start, the dotted/hexadecimal conversions, the subnet-mask list and the
// boot-parameter file.
#include "frontpanel/lui_network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "frontpanel/lui.h"
#include "platform/kernel/boot_line.h"
#include "platform/kernel/host_id_probe.h"
#include "tests/frontpanel/fp_fixture.h"

namespace {

struct Conversion {
  const char* dotted;
  const char* hex;
};

// Host-order values: the first octet is the most significant byte on any host.
constexpr Conversion kConversions[] = {
    {"255.255.248.0", "fffff800"}, {"255.255.255.0", "ffffff00"}, {"255.0.0.0", "ff000000"},
    {"10.0.0.1", "a000001"},       {"192.168.1.20", "c0a80114"},  {"0.0.0.0", "0"},
    {"255.255.255.255", "ffffffff"},
};

TEST(LuiConversionTest, DottedToHexadecimalAndBack) {
  for (const Conversion& c : kConversions) {
    char hex[16];
    char dotted[16];
    EXPECT_EQ(LUIIPdec2hex(c.dotted, hex), 0);
    EXPECT_STREQ(hex, c.hex) << c.dotted;
    EXPECT_EQ(LUIIPhex2dec(c.hex, dotted), 0);
    EXPECT_STREQ(dotted, c.dotted) << c.hex;
  }
}

TEST(LuiConversionTest, AgreesWithTheSocketLibrary) {
  // An independent reading: inet_pton's network-order bytes are the hexadecimal text's digits.
  for (const Conversion& c : kConversions) {
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, c.dotted, &a), 1);
    char expected[16];
    // ntohl puts the first octet on top, and %x drops leading zeros just as the expected texts do.
    std::snprintf(expected, sizeof expected, "%x", ntohl(a.s_addr));
    char hex[16];
    LUIIPdec2hex(c.dotted, hex);
    EXPECT_STREQ(hex, expected);
  }
}

// Entry i is 32 one bits with the lowest i cleared, from the single-host mask down to 0.0.0.0. The
// mask editor steps through this order, so its key counts depend on it.
TEST(LuiConversionTest, SubnetMaskList) {
  char masks[LUI_SUBNETMASK_COUNT][LUI_SUBNETMASK_TEXT];
  EXPECT_EQ(LUIGenerateSubnetmaskArray(masks), 0);
  const std::pair<int, const char*> rows[] = {
      {0, "255.255.255.255"}, {1, "255.255.255.254"}, {8, "255.255.255.0"},
      {11, "255.255.248.0"},  {24, "255.0.0.0"},      {31, "128.0.0.0"},
      {32, "0.0.0.0"},
  };
  for (const auto& [index, text] : rows) EXPECT_STREQ(masks[index], text) << index;
  // Stops before the last entry, which the table above covers: a shift by 32 is undefined where
  // unsigned long has only 32 bits.
  for (int i = 0; i + 1 < LUI_SUBNETMASK_COUNT; ++i) {
    char hex[16];
    LUIIPdec2hex(masks[i], hex);
    // The shift binds tighter than the &, which cuts off bits above 32 where unsigned long is
    // wider. For i = 8 the result is ffffff00.
    EXPECT_EQ(std::strtoul(hex, nullptr, 16), 0xFFFFFFFFul << i & 0xFFFFFFFFul) << i;
  }
}

class BootupInfoTest : public FrontPanelUiTest {
 protected:
  void SetUp() override {
    FrontPanelUiTest::SetUp();
    // Some tests point the probe at another address, so each one starts from the default target.
    ASSERT_EQ(hostIdProbeConfigure(HOST_ID_PROBE_DEFAULT, nullptr), OS_OK);
  }
  // Reads the file behind a device path byte for byte, so that a missing or doubled line end
  // shows. A file that cannot be opened gives an empty text.
  std::string readHost(const std::string& devicePath) {
    std::string host;
    EXPECT_EQ(osPathResolve(devicePath.c_str(), &host), OS_OK);
    std::ifstream in(host, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
};

TEST_F(BootupInfoTest, FactsFromTheBootLineTheBoardAndTheProbe) {
  ASSERT_EQ(bootLineSet("flash(0,0)host:/flash/VXWORKS e=10.1.2.3:fffff800 h=127.0.0.1 "
                        "g=10.1.0.1 u=target s=/flash/STARTUP o=cpm"),
            OS_OK);
  ASSERT_EQ(hostIdProbeConfigure("127.0.0.2", nullptr), OS_OK);
  LUIGetBootupInfo();
  EXPECT_STREQ(LUIIPAddress, "127.0.0.1");  // the own address comes from the probe, not e=
  EXPECT_STREQ(LUIIPGateway, "10.1.0.1");
  EXPECT_STREQ(LUISubnetmask, "255.255.248.0");
  EXPECT_STREQ(LUIMACAddress, "00:80:2f:10:20:30");
  EXPECT_STREQ(LUIBootMode, "via keyboard ");
}

TEST_F(BootupInfoTest, MissingGatewayAndMaskReadNotAvailable) {
  // Neither a colon and mask after the address nor a g= field is given; both facts then read
  // "n/a", the text the gateway editor also meets.
  ASSERT_EQ(bootLineSet("flash(0,0)host:/flash/VXWORKS e=10.1.2.3 s=/flash/STARTUP"), OS_OK);
  LUIGetBootupInfo();
  EXPECT_STREQ(LUIIPGateway, "n/a");
  EXPECT_STREQ(LUISubnetmask, "n/a");
}

TEST_F(BootupInfoTest, MarkerFileMeansBootp) {
  ASSERT_EQ(bootLineSet("flash(0,0)host:/flash/VXWORKS e=10.1.2.3:ffffff00"), OS_OK);
  FILE* marker = osFopen("/flash/BOOTPONLY", "w");
  ASSERT_NE(marker, nullptr);
  std::fputs("Zlrop Lknjj\n", marker);
  std::fclose(marker);
  LUIGetBootupInfo();
  // Padded to the same 13 characters as "via keyboard ", so that "XDV IP " and the mode fill one
  // 20-cell row and the address starts the next.
  EXPECT_STREQ(LUIBootMode, "via BOOTP    ");
  EXPECT_STREQ(LUISubnetmask, "255.255.255.0");
  // The flash disk is left current, so the files of the network settings are found by name.
  EXPECT_EQ(osCwdGet(), "/flash/");
}

TEST_F(BootupInfoTest, ARelativeBootParameterFileIsWrittenInTheCurrentDirectory) {
  ASSERT_EQ(bootLineSet("flash(0,0)host:/flash/VXWORKS e=10.1.2.3:ffffff00"), OS_OK);
  // Has to run first: it makes /flash/ the current directory, which the bare file name below
  // depends on.
  LUIGetBootupInfo();
  EXPECT_EQ(createBootParmsFile("BOOT.ASC", "flash(0,0):/flash/VXWORKS e=10.1.2.3"), 0);
  EXPECT_EQ(readHost("/flash/BOOT.ASC"), "flash(0,0):/flash/VXWORKS e=10.1.2.3\n");
}

TEST_F(BootupInfoTest, NoOwnAddressShowsZeroAndIsTraced) {
  // connect refuses the limited broadcast address without SO_BROADCAST: no local address.
  ASSERT_EQ(hostIdProbeConfigure("255.255.255.255", nullptr), OS_OK);
  LUIDebug = 1;
  // Zero stands for "no own address", and LUIGetBootupInfo turns it into the text 0.0.0.0.
  EXPECT_EQ(LUIGetHostID(), 0u);
  LUIGetBootupInfo();
  EXPECT_STREQ(LUIIPAddress, "0.0.0.0");
  EXPECT_TRUE(fakeVexoTraced("LUI error: socket connection failed...\n"));
}

TEST_F(BootupInfoTest, DebugTraceNamesTheFieldsButNeverTheSecret) {
  ASSERT_EQ(bootLineSet("flash(0,0)host:/flash/VXWORKS e=10.1.2.3:fffff800 h=127.0.0.1 "
                        "u=target pw=Sesame42 s=/flash/STARTUP o=cpm"),
            OS_OK);
  LUIDebug = 1;
  LUIGetBootupInfo();
  EXPECT_TRUE(fakeVexoTraced("LUI message: Ethernet IP              = 10.1.2.3:fffff800\n"));
  EXPECT_TRUE(fakeVexoTraced("LUI message: Name of Startup Script   = /flash/STARTUP\n"));
  EXPECT_TRUE(fakeVexoTraced("LUI message: MAC Address              = 00:80:2f:10:20:30\n"));
  // The line set above has a pw= field; its value must not appear even with the full debug trace
  // on.
  EXPECT_FALSE(fakeVexoTraced("Sesame42"));
}

TEST_F(BootupInfoTest, BootParameterFileIsTheLineAndOneLineEndOwnerOnly) {
  const char* line = "flash(0,0):/flash/VXWORKS e=10.1.2.3:fffff800 g=10.1.0.1 u=target "
                     "pw=Sesame42 s=/flash/STARTUP o=cpm";
  // An older file readable by all is replaced, and the new one is owner-only.
  FILE* old = osFopen("/flash/BOOT.ASC", "w");
  ASSERT_NE(old, nullptr);
  // Longer than the new line on purpose: a file overwritten in place without being cut would keep
  // the tail of this text.
  std::fputs("old line that is longer than the new one and must not survive in any part\n", old);
  std::fclose(old);
  std::string host;
  ASSERT_EQ(osPathResolve("/flash/BOOT.ASC", &host), OS_OK);
  // Sets the starting mode explicitly, since the mode of a newly created file depends on the
  // process's umask.
  ASSERT_EQ(chmod(host.c_str(), 0644), 0);

  EXPECT_EQ(createBootParmsFile("/flash/BOOT.ASC", line), 0);
  EXPECT_EQ(readHost("/flash/BOOT.ASC"), std::string(line) + "\n");
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  // The mask drops the file-type bits. 0600 also shows that the old file's 0644 was not carried
  // over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No file under the ".new" name may remain beside the finished one.
  EXPECT_FALSE(osFileExists("/flash/BOOT.ASC.new"));
}

TEST_F(BootupInfoTest, BootParameterFileThatCannotBeCreated) {
  std::string printed;
  // Collects what the function prints in `printed`, so the message can be compared.
  osTaskStdSet(0, 1, [&](const char* data, size_t length) { printed.append(data, length); });
  EXPECT_EQ(createBootParmsFile("/nodevice/BOOT.ASC", "flash(0,0):/flash/VXWORKS"), -1);
  // The sink refers to the local `printed`, so it is taken out again before that string goes out
  // of scope.
  osTaskStdSet(0, 1, nullptr);
  EXPECT_EQ(printed, "Error:  cannot create /nodevice/BOOT.ASC\n");
}

}  // namespace
