// The nonvolatile stores in the controller, end to end: a first start without the control core
// writes battery RAM as usual and keeps the flash image in memory only; a first start killed at
// any of its nonvolatile steps comes back with the battery RAM recognised or cleanly defaulted,
// and the independent decoder accepts what was written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/platform/host_file.h"

namespace {

struct ControllerRun {
  std::string output;
  bool killed = false;
};

// The controller on a state folder with the commands on its input; killAt 0: no kill.
ControllerRun runController(const std::string& dir, const std::string& commands, int killAt) {
  const std::string input = dir + "/input";
  std::ofstream(input) << commands;
  const std::string command = (killAt > 0 ? "CONTROLLER_NV_KILL_STEP=" + std::to_string(killAt) + " "
                                          : std::string()) +
                              "exec " + CONTROLLER_PATH + " --state " + dir +
                              "/board --clock virtual --telnet-port 0 --lan-port 0"
                              " --no-portmap --no-console < " + input + " 2>&1";
  ControllerRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[1024];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.killed = WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL
                                   : WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
  return run;
}

std::map<std::string, std::string> decodeBbram(const std::string& path) {
  std::map<std::string, std::string> fields;
  FILE* pipe = popen((std::string(PYTHON3) + " " + NV_IMAGE_TOOL + " check-bbram " + path).c_str(), "r");
  if (pipe == nullptr) return fields;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t eq = text.find('=');
    if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
  }
  pclose(pipe);
  return fields;
}

class ControllerStores : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nv_stores_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(ControllerStores, WithoutTheCoreBatteryRamIsWrittenAndFlashStaysInMemory) {
  ControllerRun first = runController(dir_, "printTQTrace\n", 0);
  ASSERT_FALSE(first.killed) << first.output;
  EXPECT_NE(first.output.find("iFM: Flash Image unrecognized. Ignoring"), std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("rFM: No parameter access; image kept in memory only."),
            std::string::npos);
  EXPECT_NE(first.output.find("iBM: Older 'poil_secs' unavail. Default as"), std::string::npos);
  std::map<std::string, std::string> b = decodeBbram(dir_ + "/board/bbram");
  EXPECT_EQ(b["@valid"], "1");
  EXPECT_EQ(b["@versionid"], "0x00010001");
  const std::string flash = readFile(dir_ + "/board/flashregion");
  EXPECT_EQ(flash, std::string(flash.size(), '\xFF'));
  EXPECT_FALSE(flash.empty());

  ControllerRun second = runController(dir_, "printTQTrace\n", 0);
  EXPECT_NE(second.output.find("iBM: Bbram Image Revision = 0x00010001 recognized."),
            std::string::npos)
      << second.output;
}

TEST_F(ControllerStores, AFirstStartKilledAtAnyStoreStepComesBackWhole) {
  // The steps of a first start: making the two region files, then the battery RAM's first
  // write-back; BBRU's later passes (every minute of the virtual clock) follow.
  int kills = 0, recognisedAfter = 0, defaultedAfter = 0;
  for (int n = 1; n <= 36; ++n) {
    SCOPED_TRACE("kill at step " + std::to_string(n));
    const std::string dir = dir_ + "/" + std::to_string(n);
    std::filesystem::create_directories(dir);
    ControllerRun killed = runController(dir, "", n);
    kills += killed.killed;
    // Whatever the kill left: no region file half written.
    const std::string bbram = readFile(dir + "/board/bbram");
    if (!bbram.empty() && bbram != std::string(bbram.size(), '\0')) {
      EXPECT_EQ(decodeBbram(dir + "/board/bbram")["@valid"], "1");
    }
    const std::string flash = readFile(dir + "/board/flashregion");
    EXPECT_EQ(flash, std::string(flash.size(), '\xFF'));

    ControllerRun again = runController(dir, "printTQTrace\n", 0);
    ASSERT_FALSE(again.killed);
    const bool recognised =
        again.output.find("iBM: Bbram Image Revision = 0x00010001 recognized.") != std::string::npos;
    const bool defaulted =
        again.output.find("iBM: Older 'poil_secs' unavail. Default as") != std::string::npos;
    EXPECT_NE(recognised, defaulted) << again.output;
    recognisedAfter += recognised;
    defaultedAfter += defaulted;
    EXPECT_EQ(decodeBbram(dir + "/board/bbram")["@valid"], "1");
    EXPECT_FALSE(std::filesystem::exists(dir + "/board/bbram.new"));
    std::filesystem::remove_all(dir);
  }
  EXPECT_GE(kills, 28);
  // Kills before the first write-back's commit leave a blank RAM, later ones a whole image.
  EXPECT_GT(recognisedAfter, 0);
  EXPECT_GT(defaultedAfter, 0);
}

}  // namespace
