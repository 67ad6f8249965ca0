// The serial command bus at the controller's start, end to end: the attached instrument's bus
// nodes are found (or, with none, probed twice), vexo_simulate 0 in the start-up script has them
// ignored, and the instrument file is written, rewritten for another preset, and refused with
// file and line when it is wrong.
#include <algorithm>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/controller/controller_run.h"

namespace {

class CommandBusStart : public ControllerRunTest {};

TEST_F(CommandBusStart, StartUpTraceTellsWhatTheBusHolds) {
  struct Case {
    const char* what;
    const char* options;
    const char* script;  // null: the default start-up script
    const char* traced;
    size_t rounds;
    bool nothing;
  } cases[] = {
      {"default instrument", "", nullptr, "   Found TARN TO LON CONV at address 3.", 1, false},
      {"no bus device", "--instrument quill", nullptr, nullptr, 2, true},
      {"simulated", "", "ld < /flash/vexo.o\nvexo_simulate 0\nvexo_start\n",
       "   Ignoring TARN TO LON CONV at address 3.", 2, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_ + "/board");
    if (c.script != nullptr) {
      std::filesystem::create_directories(dir_ + "/board/flash");
      std::ofstream(dir_ + "/board/flash/STARTUP") << c.script;
    }
    const std::string output = runOk(c.options, "printTQTrace\n");
    if (c.traced != nullptr) {
      EXPECT_NE(output.find(c.traced), std::string::npos) << c.what << output;
    }
    EXPECT_EQ(count(output, "   Processed addresses 0-7 in "), c.rounds) << c.what << output;
    EXPECT_EQ(count(output, "   No TARN devices found at ANY address."), c.nothing ? 1u : 0u)
        << c.what << output;
    EXPECT_EQ(output.find("TARN transmit did not complete."), std::string::npos) << output;
  }
}

TEST_F(CommandBusStart, InstrumentFileIsWrittenRewrittenAndChecked) {
  std::string output = runOk("", "");
  EXPECT_EQ(output.find("instrument changed"), std::string::npos) << output;
  std::ifstream in(dir_ + "/board/instrument");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("preset = heron-1d\n"), std::string::npos) << text;
  EXPECT_NE(text.find("tarn.3 = lon-converter\n"), std::string::npos) << text;

  output = runOk("--instrument quill", "printTQTrace\n");
  EXPECT_NE(output.find("instrument changed from heron-1d to quill"), std::string::npos) << output;
  EXPECT_NE(output.find("   No TARN devices found at ANY address."), std::string::npos);

  std::ofstream(dir_ + "/board/instrument", std::ios::app) << "tarn.4 = lon-converter\n";
  output = runOk("", "printTQTrace\n");
  EXPECT_NE(output.find("   Found TARN TO LON CONV at address 4."), std::string::npos) << output;

  // The bad key's line: after every line the file has now and the comment.
  std::ifstream before(dir_ + "/board/instrument");
  const std::string had((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  const long badLine = std::count(had.begin(), had.end(), '\n') + 2;
  std::ofstream(dir_ + "/board/instrument", std::ios::app) << "# a comment\ntarn.9 = generic\n";
  int status = 0;
  output = run("", "", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("board/instrument:" + std::to_string(badLine) + ": unknown key 'tarn.9'"),
            std::string::npos)
      << output;
  output = run("--instrument heron-9", "", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("bad value 'heron-9' for --instrument"), std::string::npos) << output;
}

}  // namespace
