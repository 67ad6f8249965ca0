// The firmware started by the controller's default start-up script, end to end: the chain runs in
// its own task, the single-command shell commands answer through a connection of their own, and
// the firmware stops and starts again with the controller still serving its shell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

class VexoStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vexo_start_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs the controller on a fresh board with the commands on its standard input.
  std::string run(const std::string& commands) {
    const std::string input = dir_ + "/input";
    std::ofstream(input) << commands;
    // Free ports and no port-mapper registration, so that tests may run side by side.
    const std::string command = std::string(CONTROLLER_PATH) + " --state " + dir_ +
                                "/board --clock virtual --telnet-port 0 --lan-port 0"
                                " --no-portmap --no-console < " + input + " 2>&1";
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

  std::string dir_;
};

// The shell echoes only the start-up script; each command typed after it ends with one
// "value = " line. The last n answers, oldest first.
std::vector<std::string> lastAnswers(const std::string& output, size_t n) {
  std::vector<std::string> answers;
  std::string current;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    if (line.rfind("vornEngine: LAN session server on ", 0) == 0) {
      // The server task announces its free port whenever it starts, between other output.
    } else if (line.rfind("value = ", 0) == 0) {
      answers.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
    at = end + 1;
  }
  if (answers.size() > n) answers.erase(answers.begin(), answers.end() - static_cast<long>(n));
  return answers;
}

TEST_F(VexoStart, DefaultScriptStartsTheFirmwareWhichAnswersStopsAndStartsAgain) {
  const std::string output = run(
      "tqq \"*idn?\"\n"
      "tqq \"*SRE 255;*SRE?\"\n"
      "tqw \"*OPC\"\n"
      "printTQTrace\n"
      "vexo_stop\n"
      "vexo_start\n"
      "tqquery \"*ESE 32;*ESE?\"\n");
  // The server task announces its port whenever it starts, between other lines.
  const std::string script = std::regex_replace(
      output, std::regex("vornEngine: LAN session server on [^\n]*\n"), "");
  EXPECT_NE(script.find("ld < /flash/vexo.o\nvalue = 0 = 0x0\nvexo_start\nvalue = 0 = 0x0\n"),
            std::string::npos)
      << output;
  const std::vector<std::string> answers = lastAnswers(output, 7);
  ASSERT_EQ(answers.size(), 7u) << output;

  // The first answer also holds the script lines that print no value (modules not loaded).
  const std::regex identity("(^|\n)[^,\n]+,[^,\n]+,[^,\n]+,[^,\n]+\n$");
  EXPECT_TRUE(std::regex_search(answers[0], identity)) << answers[0];
  EXPECT_EQ(answers[1], "191\n");
  EXPECT_EQ(answers[2], "") << "no response and no error: nothing printed";

  // The chain ran in its own task, whose trace lines bear its name.
  const std::string& trace = answers[3];
  EXPECT_NE(trace.find("{BOOT}"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Initializing Vexo . . . done."), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Error initializing instrument"), std::string::npos) << trace;

  // The stop and the second start return, and the firmware answers again.
  EXPECT_EQ(answers[4], "");
  EXPECT_EQ(answers[5], "");
  EXPECT_EQ(answers[6], "32\n") << output;
}

TEST_F(VexoStart, RefusedValueIsAnsweredWithItsErrorText) {
  const std::string output = run(
      "tqq \"*ESE 256\"\n"
      "tqq \"*ESE 7;*ESE?\"\n");
  const std::vector<std::string> answers = lastAnswers(output, 2);
  ASSERT_EQ(answers.size(), 2u) << output;
  // The first answer also holds the script lines that print no value.
  EXPECT_NE(answers[0].find("-222,\""), std::string::npos) << answers[0];
  EXPECT_NE(answers[0].find("*ESE 256): Data out of range\"\n"), std::string::npos) << answers[0];
  EXPECT_EQ(answers[1], "7\n") << "the error was read away with its text";
}

}  // namespace
