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

#include "tests/controller/controller_run.h"

namespace {

class VexoStart : public ControllerRunTest {
 protected:
  // Runs the controller on a fresh board with the commands on its standard input.
  std::string run(const std::string& commands) { return runOk("", commands); }
};

// The shell echoes only the start-up script; each command typed after it ends with one
// "value = " line. The last n answers, oldest first.
std::vector<std::string> lastAnswers(const std::string& output, size_t n) {
  std::vector<std::string> answers;
  std::string current;
  bool afterWebLine = false;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    const bool webLine = line.rfind(" {http} ", 0) == 0;
    if (line.rfind("vornEngine: LAN session server on ", 0) == 0 ||
        line.rfind("vexo_start: ", 0) == 0 || webLine || (line.empty() && afterWebLine)) {
      // The server task announces its free port whenever it starts, a start reports its
      // progress, and the web server's task its start-up lines (each with an empty line after
      // it), between other output.
    } else if (line.rfind("value = ", 0) == 0) {
      answers.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
    afterWebLine = webLine;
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
  // The start names its steps as it goes, the server's free port is announced before
  // vexo_start returns, and the start's end says how long it took.
  const std::string step = "vexo_start: +[0-9]+ s  [A-Za-z0-9]+ \\. \\. \\.";
  const std::string server = "vornEngine: LAN session server on 127\\.0\\.0\\.1 port [0-9]+";
  std::smatch start;
  ASSERT_TRUE(std::regex_search(
      output, start,
      std::regex("ld < /flash/vexo.o\nvalue = 0 = 0x0\nld < /flash/frontpanel.o\nvalue = 0 = 0x0\n"
                 "ld < /flash/trellam.o\nvalue = 0 = 0x0\nvexo_start\n((" + step + "|" + server +
                 ")\n)+vexo_start: started in [0-9]+\\.[0-9] s\nvalue = 0 = 0x0\n")))
      << output;
  EXPECT_TRUE(std::regex_search(start.str(), std::regex(server))) << start.str();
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

TEST_F(VexoStart, SingleCommandsAfterTheStopSayTheFirmwareIsStopped) {
  const std::string output = run(
      "vexo_stop\n"
      "tqq \"*IDN?\"\n"
      "tqquery \"*IDN?\"\n"
      "tqw \"*CLS\"\n"
      "tqwrite \"*CLS\"\n");
  for (const char* command : {"tqq", "tqquery", "tqw", "tqwrite"}) {
    EXPECT_NE(output.find(std::string(command) +
                          ": the firmware is stopped; vexo_start starts it\n"
                          "value = -1 = 0xffffffff\n"),
              std::string::npos)
        << command << "\n"
        << output;
  }
  EXPECT_EQ(output.find("TORVANE"), std::string::npos) << "no command reached a parser";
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

TEST_F(VexoStart, RefusedInstrumentMessageIsAnsweredWithItsErrorEntry) {
  // Fresh from the start the MS is not ready: the start is refused with the instrument's own
  // error, which the shell prints like any other error entry.
  const std::string output = run(
      "tqq \"SCN:STRT\"\n"
      "tqq \"ERR?\"\n");
  const std::vector<std::string> answers = lastAnswers(output, 2);
  ASSERT_EQ(answers.size(), 2u) << output;
  EXPECT_NE(answers[0].find("1201,\"({vexo} SCN:STRT):  Mass spec not ready for acquisition\""),
            std::string::npos)
      << answers[0];
  EXPECT_EQ(answers[1].rfind("0", 0), 0u) << "the entry was read away: " << answers[1];
}

}  // namespace
