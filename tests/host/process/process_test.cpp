// Helper programs run from an argument vector: arguments reach the program verbatim (no shell
// reads them), the input goes in through the pipe while the output comes back, exit statuses
// and signals are told apart, and a program that stops reading does not take the caller down.
#include "platform/host/process/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  const ProcessResult printed =
      processRun({"printf", "[%s]", "a b", "x;y", "$(id)", "'q'", "|z"}, "");
  EXPECT_TRUE(printed.started);
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_EQ(printed.output, "[a b][x;y][$(id)]['q'][|z]");
}

TEST(Process, LargeInputAndOutputFlowAtOnce) {
  // Larger than any pipe buffer both ways: feeding without draining would dead-lock.
  std::string input;
  for (int i = 0; input.size() < 3 * 1024 * 1024; ++i) input += std::to_string(i) + "\n";
  const ProcessResult cat = processRun({"cat"}, input);
  EXPECT_EQ(cat.exitCode, 0);
  EXPECT_TRUE(cat.output == input) << cat.output.size() << " of " << input.size();
}

TEST(Process, ExitStatusesSignalsAndMissingPrograms) {
  const struct {
    std::vector<std::string> args;
    bool started;
    int exitCode;
  } cases[] = {
      {{"true"}, true, 0},
      {{"false"}, true, 1},
      {{"sh", "-c", "exit 3"}, true, 3},
      {{"sh", "-c", "kill -9 $$"}, true, -1},
      {{"no-such-program-here"}, false, -1},
      {{"/no/such/path"}, false, -1},
      {{"/etc/passwd"}, false, -1},  // a file, not a program
  };
  for (const auto& c : cases) {
    const ProcessResult r = processRun(c.args, "");
    EXPECT_EQ(r.started, c.started) << c.args[0];
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
  }
}

TEST(Process, ProgramThatStopsReadingLeavesTheCallerRunning) {
  const std::string input(4 * 1024 * 1024, 'x');
  const ProcessResult head = processRun({"head", "-c", "3"}, input);
  EXPECT_EQ(head.exitCode, 0);
  EXPECT_EQ(head.output, "xxx");
}

TEST(Process, StandardErrorIsCollectedToo) {
  const ProcessResult r = processRun({"sh", "-c", "echo out; echo err >&2; cat"}, "in\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "out\nerr\nin\n");
}

TEST(Process, FindLooksOnThePathOnly) {
  EXPECT_EQ(processFind("sh").empty(), false);
  EXPECT_EQ(processFind("/bin/sh"), "/bin/sh");
  EXPECT_EQ(processFind("no-such-program-here"), "");
  EXPECT_EQ(processFind(""), "");
}

}  // namespace
