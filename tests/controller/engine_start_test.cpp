// The acquisition engine at the controller's start, end to end: the default instrument's engine
// is configured and booted at once, aeHalt and aeRestart reload it, the flash disk's FPGA.RBT with
// the built bitstream is used and named, the bring-up sends the default lens ramp, and a corrupt
// file or an absent engine leaves the firmware offline with the FPGA error while start-up goes
// on. The four engine start-up steps run without error, and readDSPLog prints the log and ends,
// also with no engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/controller/controller_run.h"

namespace {

class EngineStart : public ControllerRunTest {
 protected:
  static std::string builtRbt() {
    std::ifstream in(AE_FPGA_RBT);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

constexpr const char* kFpgaError = "Error programming FPGA: Done not set after program.";
constexpr const char* kDone = "Initializing Vexo . . . done.";

TEST_F(EngineStart, DefaultEngineBootsAndHaltRestartRestoresIt) {
  const std::string output = runOk("", "printTQTrace\naeHalt\naeRestart\nprintTQTrace\n");
  EXPECT_EQ(count(output, "aeFPGAProgram: Using hard-coded AEFPGAImage2 . . ."), 3u) << output;
  EXPECT_EQ(output.find("aeBoot: Boot failed."), std::string::npos) << output;
  EXPECT_EQ(output.find(kFpgaError), std::string::npos) << output;
  // The boot itself waits for nothing; the halt then stops the engine under the exchanges of
  // the tasks that poll the MS electronics, whose errors are theirs.
  const size_t done = output.find(kDone);
  ASSERT_NE(done, std::string::npos) << output;
  EXPECT_EQ(output.substr(0, done).find("Timeout waiting"), std::string::npos) << output;
  // the bring-up sends the dynamic ramp table with its default ramp (min to max mass)
  EXPECT_NE(output.find("AEURT: DR0[0:4]=0x00ff 0/"), std::string::npos) << output;
}

TEST_F(EngineStart, FlashFileIsUsedAndACorruptOneLeavesTheEngineOffline) {
  std::string corrupt = builtRbt();
  ASSERT_GT(corrupt.size(), 10000u);
  const size_t bit = corrupt.find_first_of("01", corrupt.size() / 2);
  corrupt[bit] = corrupt[bit] == '0' ? '1' : '0';
  struct Row {
    const char* what;
    std::string rbt;
    const char* instrument;  // extra description lines
    bool online;
  } rows[] = {
      {"built bitstream", builtRbt(), "", true},
      {"one bit changed", corrupt, "", false},
      {"absent engine", "", "engine = absent\n", false},
  };
  for (const Row& r : rows) {
    std::filesystem::remove_all(dir_ + "/board");
    std::filesystem::create_directories(dir_ + "/board/flash");
    if (!r.rbt.empty()) std::ofstream(dir_ + "/board/flash/FPGA.RBT") << r.rbt;
    if (*r.instrument) std::ofstream(dir_ + "/board/instrument") << r.instrument;
    const std::string output = runOk("", "printTQTrace\n");
    if (!r.rbt.empty()) {
      EXPECT_NE(output.find("aeFPGAProgram: Loading /flash/FPGA.RBT . . ."), std::string::npos)
          << r.what << output;
    }
    EXPECT_EQ(output.find(kFpgaError) == std::string::npos, r.online) << r.what << output;
    EXPECT_EQ(output.find("aeBoot: Boot failed."), std::string::npos) << r.what << output;
    EXPECT_NE(output.find(kDone), std::string::npos) << r.what << output;
  }
}

constexpr const char* kLogHead = "-------------DSP LOG--------------\n";
constexpr const char* kLogEnd = "-----------END DSP LOG------------\n";

// The lines of the engine's log as printed between its head and end, without the trace lines
// (" {task}  t> ...") and blank lines that other tasks write into the console meanwhile; "none"
// when the printout has no head or no end.
std::string logPrinted(const std::string& output) {
  const size_t head = output.find(kLogHead);
  if (head == std::string::npos) return "none";
  const size_t from = head + std::strlen(kLogHead);
  const size_t end = output.find(kLogEnd, from);
  if (end == std::string::npos) return "none";
  std::istringstream lines(output.substr(from, end - from));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || std::regex_search(line, std::regex("^ \\{\\w+\\} +[0-9.]+> "))) continue;
    kept += line + "\n";
  }
  return kept;
}

TEST_F(EngineStart, TheFourEngineStepsRunWithoutErrorAndTheLogEnds) {
  const std::string output = runOk("", "printTQTrace\nreadDSPLog\n");
  // Data processing: the memory map; bring-up and first use: the ramp table each, the second
  // after the settling wait.
  EXPECT_EQ(count(output, "AE Memory = 4194304 bytes ==> 3DF Depth = 8 scans"), 1u) << output;
  EXPECT_EQ(count(output, "AEURT: DR0[0:4]="), 2u) << output;
  const size_t settled = output.find("Waiting for hardware to be stable after PON . . .");
  ASSERT_NE(settled, std::string::npos) << output;
  EXPECT_NE(output.find("AEURT: DR0[0:4]=", settled), std::string::npos) << output;
  EXPECT_NE(output.find(kDone), std::string::npos) << output;
  EXPECT_EQ(output.find("Error initializing"), std::string::npos) << output;
  EXPECT_EQ(output.find("-310,"), std::string::npos) << "nothing posted\n" << output;
  EXPECT_EQ(logPrinted(output), "EMPTY LOG\n") << output;
}

TEST_F(EngineStart, LogOfAnAbsentEngineIsEmptyAndEnds) {
  std::filesystem::create_directories(dir_ + "/board/flash");
  std::ofstream(dir_ + "/board/instrument") << "engine = absent\n";
  const std::string output = runOk("", "printTQTrace\nreadDSPLog\n");
  EXPECT_NE(output.find(std::string(kLogHead) + kLogEnd), std::string::npos) << output;
  EXPECT_NE(output.find(kDone), std::string::npos) << output;
}

}  // namespace
