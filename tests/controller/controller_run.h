// The controller binary run to the end of its standard input on a state folder of the test's own:
// the virtual clock, free ports and no port-mapper registration, so tests may run side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/platform/temp_state_folder.h"

class ControllerRunTest : public ::testing::Test {
 protected:
  static constexpr int RUN_LIMIT_SECONDS = 300;

  // Runs the controller on the board in dir_ + "/board" with the options and the commands as its
  // input; its output (and error output) is returned and *status gets its wait status (that of
  // timeout(1), 124, when the run was cut off).
  std::string run(const std::string& options, const std::string& commands, int* status) {
    const std::string input = dir_ + "/input";
    std::ofstream(input) << commands;
    // A controller that hangs is ended after a while, so that the test shows what it printed.
    const std::string command = "timeout -k 10 " + std::to_string(RUN_LIMIT_SECONDS) + " " +
                                std::string(CONTROLLER_PATH) + " --state " + dir_ +
                                "/board --clock virtual --telnet-port 0 --lan-port 0 --web-port 0 --ftp-port 0"
                                " --no-portmap --no-console " +
                                options + " < " + input + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    if (pipe == nullptr) return output;
    char buffer[1024];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    *status = pclose(pipe);
    return output;
  }
  // The same for a run that must end normally.
  std::string runOk(const std::string& options, const std::string& commands) {
    int status = -1;
    std::string output = run(options, commands, &status);
    EXPECT_EQ(status, 0) << output;
    return output;
  }
  // How often what stands in text.
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  TempStateFolder folder_;
  const std::string dir_ = folder_.path;
};
