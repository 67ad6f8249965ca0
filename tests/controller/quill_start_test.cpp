// The controller with a Quill attached, end to end: the firmware boots as model code 3 with the
// Quill family's tables, reads the side board, and identifies itself as the Q500N; with the MS
// electronics taken away it simulates them and takes the side board as the current one. The
// Quill's bus log diagnostic answers from the shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/controller/controller_run.h"

namespace {

class QuillStart : public ControllerRunTest {};

TEST_F(QuillStart, BootsAsTheQ500N) {
  struct Case {
    const char* what;
    bool absent;  // the MS electronics taken away after a first start
    const char* level;
  } cases[] = {
      {"real electronics", false, "Waiting for hardware to be stable after PON . . ."},
      {"no electronics", true, "Skipping wait for PON HW stabilization when simulating . . ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ + "/board");
    std::filesystem::create_directories(dir_ + "/board/flash");
    if (c.absent) {
      runOk("--instrument quill", "");
      std::ofstream(dir_ + "/board/instrument", std::ios::app) << "mse = absent\n";
    }
    const std::string output =
        runOk("--instrument quill", "tqq \"*idn?\"\nqvBusLog 291, 2.5\nprintTQTrace\n");
    // The identity: maker, model, serial number, firmware revision.
    EXPECT_NE(output.find(",Q500N,"), std::string::npos) << output;
    EXPECT_EQ(count(output, "   Mass Spectrometer Sideboard ID Word = 0x0b32"), 1u) << output;
    EXPECT_NE(output.find(c.level), std::string::npos) << output;
    // The bus log diagnostic from the shell.
    EXPECT_NE(output.find("qvBusLog: status="), std::string::npos) << output;
    EXPECT_NE(output.find(", location=291, value=   2.500"), std::string::npos) << output;
    EXPECT_NE(output.find("Initializing Vexo . . . done."), std::string::npos) << output;
    EXPECT_EQ(output.find("Error initializing"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unknown instrument model"), std::string::npos) << output;
    EXPECT_EQ(output.find("-310,"), std::string::npos) << "nothing posted\n" << output;
  }
}

}  // namespace
