// The acquisition engine at the controller's start, end to end: the default instrument's engine
// is configured and booted at once, aeHalt and aeRestart reload it, the flash disk's FPGA.RBT with
// the built bitstream is used and named, the bring-up sends the default lens ramp, and a corrupt file or an absent engine leaves the
// firmware offline with the FPGA error while start-up goes on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class EngineStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine_start_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string runOk(const std::string& options, const std::string& commands) {
    const std::string input = dir_ + "/input";
    std::ofstream(input) << commands;
    const std::string command = std::string(CONTROLLER_PATH) + " --state " + dir_ +
                                "/board --clock virtual --telnet-port 0 --lan-port 0"
                                " --no-portmap --no-console " +
                                options + " < " + input + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    if (pipe == nullptr) return output;
    char buffer[1024];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    EXPECT_EQ(pclose(pipe), 0) << output;
    return output;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static std::string builtRbt() {
    std::ifstream in(AE_FPGA_RBT);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

constexpr const char* kFpgaError = "Error programming FPGA: Done not set after program.";
constexpr const char* kDone = "Initializing Vexo . . . done.";

TEST_F(EngineStart, DefaultEngineBootsAndHaltRestartRestoresIt) {
  const std::string output = runOk("", "printTQTrace\naeHalt\naeRestart\nprintTQTrace\n");
  EXPECT_EQ(count(output, "aeFPGAProgram: Using hard-coded AEFPGAImage2 . . ."), 3u) << output;
  EXPECT_EQ(output.find("aeBoot: Boot failed."), std::string::npos) << output;
  EXPECT_EQ(output.find(kFpgaError), std::string::npos) << output;
  EXPECT_EQ(output.find("Timeout waiting"), std::string::npos) << output;
  EXPECT_NE(output.find(kDone), std::string::npos) << output;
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

}  // namespace
