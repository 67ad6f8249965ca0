// The world of the file commands' tests: the command processor with the shell's hooks and the
// file commands registered as the program registers them, the installation's configuration
// loaded into the live tune state against the controller host_run started, and the tune
// directory emptied before each test. Helpers make tune files from the live record and read back
// files, macro variables and the message line.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/orlatek/tune_layout.h"
#include "host/orlatek/tune_state.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"

constexpr const char* kTuneDir = "C:\\ORLATEK\\TUNE\\";

class FilesTest : public ::testing::Test {
 protected:
  // Every variable cleared (no `tunefilename$`), the commands registered, `_TUNEPATH$` set, the
  // configuration loaded and the tune parameters initialised, the interface reset, the tune
  // directory emptied, the file names at their activation values, tracing off.
  void SetUp() override;
  void TearDown() override;
  bool heron = false;
  int openBefore = 0;
};

// Runs a command line as the command line would; its status (an error object is closed then,
// its text left in the message line).
int run(const std::string& line);
// The message line's text.
std::string lastMessage();
// A text variable's value, "(unset)" when it does not exist.
std::string textVar(const char* name);
// A number variable's value, `missing` when it does not exist.
double scalarVar(const char* name, double missing = -999.0);

bool fileExists(const std::string& path);

// The image of a tune file of `record` (with the peak-profile block on types 2 to 4).
std::string tuneImage(const TuneRecord& record);
// Writes the tune file `name` of the tune directory from the live record after `change`.
template <typename Change>
void tuneFileMake(const std::string& name, Change change) {
  TuneRecord record = LiveTune;
  change(record);
  winFileWrite(std::string(kTuneDir) + name, tuneImage(record));
}

// A parameter that files carry, that the configuration makes available and that no override
// touches (the electron multiplier).
constexpr int kCarriedParam = 7;

