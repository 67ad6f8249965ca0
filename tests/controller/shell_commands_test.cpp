// The platform's shell commands in a controller process: the flash disk's save routines as the
// update tool types them, counted by the device-log command; ping of loopback hosts with the
// host's network stack as the peer, and without a raw socket (the controller started without
// CAP_NET_RAW) every ping failing with one word on the console; copy and rm on the flash disk.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/controller/controller_run.h"
#include "tests/platform/host_file.h"

namespace {

const std::string NO_SCRIPT = "--script /flash/NOSCRIPT";
const std::string FAILED = "value = -1 = 0xffffffff\n";

bool rawSocketAllowed() {
  const int s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s < 0) return false;
  close(s);
  return true;
}

class ShellCommands : public ControllerRunTest {};

TEST_F(ShellCommands, FlashSavesAreCountedFromTheBoardsStart) {
  const std::string output = runOk(NO_SCRIPT,
                                   "flashSavesShow\n"
                                   "diskFlash\n"
                                   "flashDisk\n"
                                   "flashDisk\n"
                                   "flashSavesShow\n");
  const size_t before = output.find("devlog flash 0 0\nvalue = 0 = 0x0\n");
  const size_t after = output.find("devlog flash 1 2\nvalue = 3 = 0x3\n");
  EXPECT_NE(before, std::string::npos) << output;
  EXPECT_NE(after, std::string::npos) << output;
  EXPECT_LT(before, after) << output;
  // A new start of the board counts afresh.
  EXPECT_NE(runOk(NO_SCRIPT, "flashSavesShow\n").find("devlog flash 0 0\n"), std::string::npos);
}

TEST_F(ShellCommands, PingAnswersForLoopbackHostsAndRefusesWhatIsNoAddress) {
  if (!rawSocketAllowed()) GTEST_SKIP() << "no raw socket here (needs root or CAP_NET_RAW)";
  const std::string output = runOk(NO_SCRIPT,
                                   "ping \"127.0.0.1\", 1\n"
                                   "ping \"127.0.0.9\", 3\n"
                                   "ping \"gateway\", 1\n"
                                   "ping \"127.0.0.1\", 0\n");
  EXPECT_EQ(count(output, "value = 0 = 0x0\n"), 2u) << output;
  EXPECT_EQ(count(output, FAILED), 2u) << output;
  EXPECT_EQ(output.find("no raw socket"), std::string::npos) << output;
}

// setpriv (util-linux) starts the controller with CAP_NET_RAW gone from every set, so root too is
// refused a raw socket.
TEST_F(ShellCommands, WithoutARawSocketEveryPingFailsAndTheConsoleSaysSoOnce) {
  if (std::system("setpriv --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv here";
  const std::string input = dir_ + "/input";
  std::ofstream(input) << "ping \"127.0.0.1\", 1\nping \"127.0.0.2\", 2\n";
  const std::string command =
      "setpriv --inh-caps=-net_raw --bounding-set=-net_raw " + std::string(CONTROLLER_PATH) +
      " --state " + dir_ +
      "/board --clock virtual --telnet-port 0 --lan-port 0 --web-port 0 --ftp-port 0"
      " --no-portmap --no-console " +
      NO_SCRIPT + " < " + input + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[1024];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ASSERT_EQ(pclose(pipe), 0) << output;
  EXPECT_EQ(count(output, "ping: no raw socket (needs root or CAP_NET_RAW)"), 1u) << output;
  EXPECT_EQ(count(output, FAILED), 2u) << output;
}

TEST_F(ShellCommands, CopyAndRmWorkOnTheFlashDisk) {
  const std::string output = runOk(NO_SCRIPT,
                                   "cd \"/flash\"\n"
                                   "copy \"startup_netxdv\", \"STARTUP.NEW\"\n"
                                   "rm \"BOOTPONLY\"\n");
  EXPECT_NE(output.find("copy: cannot copy 'startup_netxdv' to 'STARTUP.NEW': "
                        "S_ioLib_NO_SUCH_FILE\n" + FAILED),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("rm: cannot remove 'BOOTPONLY': S_ioLib_NO_SUCH_FILE\n" + FAILED),
            std::string::npos)
      << output;

  std::ofstream(dir_ + "/board/flash/startup_netxdv") << "ld < /flash/vexo.o\n";
  std::ofstream(dir_ + "/board/flash/BOOTPONLY") << "Zlrop Lknjj\n";
  const std::string second = runOk(NO_SCRIPT,
                                   "cd \"/flash\"\n"
                                   "copy \"startup_netxdv\", \"STARTUP.NEW\"\n"
                                   "rm \"BOOTPONLY\"\n");
  EXPECT_EQ(count(second, "value = 0 = 0x0\n"), 3u) << second;
  EXPECT_EQ(second.find(FAILED), std::string::npos) << second;
  EXPECT_EQ(readFile(dir_ + "/board/flash/STARTUP.NEW"), "ld < /flash/vexo.o\n");
  EXPECT_EQ(readFile(dir_ + "/board/flash/startup_netxdv"), "ld < /flash/vexo.o\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/board/flash/BOOTPONLY"));
}

}  // namespace

// The lines an update sends, as it sends them, to a controller that runs the firmware: the
// identification, the board-support revision by printf, the clock set by setTimeQuick as the
// firmware then tells it, the flash disk's recovery and its save by the routine this board's
// revision calls for.
TEST_F(ShellCommands, UpdateLinesRunAsAnUpdateSendsThem) {
  const std::string output = runOk("",
                                   "tqq \"*idn?\"\n"
                                   "printf(\"%s\\n\",sysBspRev())\n"
                                   "setTimeQuick(2026,12,16,20,12,6)\n"
                                   "tqq \"RTC:TIME? UNIX\"\n"
                                   "setTimeQuick(2026,13,16,20,12,6)\n"
                                   "recoverFsInit\n"
                                   "recoverFlashDisk\n"
                                   "flashSavesShow\n");
  EXPECT_NE(output.find("TORVANE TECHNOLOGIES,"), std::string::npos) << output;
  EXPECT_NE(output.find("\nTQ3 1.2/3\nvalue = 10 = 0xa\n"), std::string::npos) << output;
  // 2026-12-16 20:12:06 UTC; the board's clock runs on from there while the firmware answers.
  const size_t at = output.find("\n17", output.find("TQ3 1.2/3"));
  ASSERT_NE(at, std::string::npos) << output;
  const long long seconds = std::atoll(output.c_str() + at + 1);
  EXPECT_GE(seconds, 1797451926LL) << output;
  EXPECT_LE(seconds, 1797451926LL + 3600) << output;
  EXPECT_NE(output.find("setTimeQuick: month 13 is out of range (1 to 12)\n" + FAILED),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("recoverFsInit: the flash disk is sound; left as it is\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("recoverFlashDisk: the flash disk saved with diskFlash\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("devlog flash 1 0\n"), std::string::npos) << output;
}
