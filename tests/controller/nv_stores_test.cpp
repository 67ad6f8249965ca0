// The nonvolatile stores in the controller, end to end: a first start writes battery RAM and,
// with the control core's parameter hooks installed, defaults the flash sector from the live
// parameters (none while no model family is built: the tables' defaults) and burns it once; the
// next start recognises both and burns nothing; the first session finds no background error; a
// first start killed at any of its nonvolatile steps comes back with each region recognised or
// cleanly defaulted, and the independent decoder accepts what was written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/firmware/buses/nv_image_decode.h"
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
                              "/board --clock virtual --telnet-port 0 --lan-port 0 --web-port 0 --ftp-port 0"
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
  return nvImageDecode("bbram", path);
}

std::map<std::string, std::string> decodeFlash(const std::string& path) {
  return nvImageDecode("flash", path);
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

TEST_F(ControllerStores, AFirstStartWritesBothRegionsOnceAndTheNextRecognisesThem) {
  ControllerRun first = runController(dir_, "tqq \":OCW:ALL?\"\nprintTQTrace\n", 0);
  ASSERT_FALSE(first.killed) << first.output;
  EXPECT_NE(first.output.find("iFM: Flash Image unrecognized. Ignoring"), std::string::npos)
      << first.output;
  EXPECT_EQ(first.output.find("rFM: No parameter access"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("iBM: Older 'poil_secs' unavail. Default as"), std::string::npos);
  // The first session's background queue holds no error of the start-up.
  EXPECT_NE(first.output.find("0,\": No errors\"\nvalue = 0"), std::string::npos) << first.output;
  std::map<std::string, std::string> b = decodeBbram(dir_ + "/board/bbram");
  EXPECT_EQ(b["@valid"], "1");
  EXPECT_EQ(b["@versionid"], "0x00010001");
  std::map<std::string, std::string> f = decodeFlash(dir_ + "/board/flashregion");
  EXPECT_EQ(f["@valid"], "1");
  EXPECT_EQ(f["@versionid"], "0x00010016");
  EXPECT_EQ(f["numburns"], "1");
  // The model's parameters are burnt with their values: the calibration's start-up coefficient,
  // and the defaults of the others.
  EXPECT_EQ(f["mald0"], "-0.027784938");
  EXPECT_EQ(f["msst"], "0.0");
  EXPECT_EQ(f["instname"], "<undefined>");

  const std::string burnt = readFile(dir_ + "/board/flashregion");
  ControllerRun second = runController(dir_, "tqq \":OCW:ALL?\"\nprintTQTrace\n", 0);
  EXPECT_NE(second.output.find("iBM: Bbram Image Revision = 0x00010001 recognized."),
            std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("iFM: Flash Image Revision = 0x00010016 recognized."),
            std::string::npos)
      << second.output;
  EXPECT_NE(second.output.find("0,\": No errors\"\nvalue = 0"), std::string::npos)
      << second.output;
  EXPECT_EQ(readFile(dir_ + "/board/flashregion"), burnt);
  EXPECT_EQ(decodeFlash(dir_ + "/board/flashregion")["numburns"], "1");
}

TEST_F(ControllerStores, TypedValuesAreBurntAsTypedAndWhatCannotBeKeptIsRefused) {
  // The decoder prints a stored double as the shortest text that reads back as it: a value
  // one unit in the last place off would show all its seventeen digits.
  const std::string tooLong(40, 'm');
  ControllerRun run = runController(
      dir_,
      "tqq \"MSC:PARM:PSET MAXCMFW,0.57,MALD1,12.37,MALD2,-0.3\"\n"
      "tqq \"CONFIG:NAME '" + tooLong + "'\"\n"
      "tqq \"POK #HFC000010,#H12\"\n"
      "tqq \"PEK? #HFC000010\"\n",
      0);
  ASSERT_FALSE(run.killed) << run.output;
  EXPECT_NE(run.output.find("Length (40) greater than id item 'instname' maximum (39)."),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("Address 0xfc000010 is in the read-only flash sector."),
            std::string::npos)
      << run.output;
  std::map<std::string, std::string> f = decodeFlash(dir_ + "/board/flashregion");
  EXPECT_EQ(f["@valid"], "1");
  struct Row {
    const char* entry;
    const char* stored;
  } rows[] = {
      {"maxcmfw", "0.57"},
      {"mald1", "12.37"},
      {"mald2", "-0.3"},
      {"instname", "<undefined>"},  // the refused name left the stored one
  };
  for (const Row& r : rows) EXPECT_EQ(f[r.entry], r.stored) << r.entry;
}

// The steps of a first start: making the two region files, then the battery RAM's first
// write-back; BBRU's later passes (every minute of the virtual clock) follow. Each step costs two
// starts of the controller, so the steps run in four shards of nine that a loaded machine still
// runs in minutes.
struct KillSteps {
  int first, last;
};

class ControllerStoresKilled : public ControllerStores,
                               public ::testing::WithParamInterface<KillSteps> {};

TEST_P(ControllerStoresKilled, AFirstStartKilledAtAnyStoreStepComesBackWhole) {
  const KillSteps steps = GetParam();
  int kills = 0, recognisedAfter = 0, defaultedAfter = 0;
  for (int n = steps.first; n <= steps.last; ++n) {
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
    if (flash != std::string(flash.size(), '\xFF')) {
      EXPECT_EQ(decodeFlash(dir + "/board/flashregion")["@valid"], "1");
    }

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
    // The flash sector is burnt whole by the start after the kill, if not before it.
    EXPECT_EQ(decodeFlash(dir + "/board/flashregion")["@valid"], "1");
    std::filesystem::remove_all(dir);
  }
  // Nearly every step is reached before the start ends (two in nine may not be).
  EXPECT_GE(kills, steps.last - steps.first + 1 - 2);
  // Kills before the first write-back's commit leave a blank RAM, later ones a whole image.
  if (steps.first == 1) {
    EXPECT_GT(defaultedAfter, 0);
  }
  if (steps.last == 36) {
    EXPECT_GT(recognisedAfter, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ControllerStoresKilled,
                         ::testing::Values(KillSteps{1, 9}, KillSteps{10, 18}, KillSteps{19, 27},
                                           KillSteps{28, 36}),
                         [](const ::testing::TestParamInfo<KillSteps>& info) {
                           return "From" + std::to_string(info.param.first) + "To" +
                                  std::to_string(info.param.last);
                         });

}  // namespace
