// The shell command sp: a registered function without parameters runs once, in a task of its own
// with priority 100 and stack 20000, and its id is printed; an unknown name, a variable, a binding
// or a function that needs arguments is refused and starts nothing.
#include <cstdio>
#include <string>

#include "tests/platform/shell/shell_fixture.h"

namespace {

// Runs sp through the shell and looks at what the started task did. The registered functions count
// their runs and store their own task's description in the shared ran, which the test reads only
// after waiting for that task to end. Refused lines must leave both the count and the number of
// tasks as they were.
struct Ran {
  int times = 0;
  OsTaskDesc task;
};
Ran ran;

void diagnostics() {
  ++ran.times;
  // Id 0 stands for the calling task, so this stores the task the function really runs in.
  osTaskInfoGet(0, &ran.task);
}
int diagnosticsWithResult() {
  diagnostics();
  return 42;
}
// Records a run like the others, so that a wrongly started call would show in ran.times.
int needsText(const char*) {
  diagnostics();
  return 0;
}
int needsTwo(int, double) {
  diagnostics();
  return 0;
}
int level = 3;

class ShellSpawn : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // ran is global and would otherwise carry results over from an earlier test.
    ran = Ran{};
    ASSERT_EQ(shellOsSymbolsAdd(), OS_OK);
    std::string clash;
    ASSERT_EQ(shellSymAddAll({shellFunc("diagnostics", &diagnostics),
                              shellFunc("diagnosticsWithResult", &diagnosticsWithResult),
                              shellFunc("needsText", &needsText), shellFunc("needsTwo", &needsTwo),
                              shellIntVar("level", &level),
                              shellBinding("bindingOnly", &std::printf)},
                             &clash),
              OS_OK)
        << clash;
  }

  // Runs the line, which must spawn a task; returns its id once the task has ended.
  OsTaskId spawned(const std::string& line) {
    const std::string text = run(line);
    unsigned id = 0;
    char name[16] = {};
    // Reads at most 15 characters of the name, leaving room for the terminator in name[16].
    if (std::sscanf(text.c_str(), "task spawned: id = %x, name = %15[^\n]", &id, name) != 2) {
      ADD_FAILURE() << line << "\n" << text;
      return 0;
    }
    char expected[96];
    // Rebuilds the full output from the parsed id and name, since sscanf ignores whatever follows
    // the name. The value line shows that sp returns the id, not the function's result such as 42.
    std::snprintf(expected, sizeof expected,
                  "task spawned: id = %#x, name = %s\nvalue = %d = %#x\n", id, name,
                  static_cast<int>(id), id);
    EXPECT_EQ(text, expected) << line;
    // Has to come before ran is read: until the task ends, its function may not have run.
    EXPECT_EQ(osTaskWaitEnd(static_cast<OsTaskId>(id), OS_WAIT_FOREVER), OS_OK);
    EXPECT_EQ(ran.task.name, name);
    return static_cast<OsTaskId>(id);
  }
};

TEST_F(ShellSpawn, ARegisteredFunctionRunsOnceAsItsOwnTask) {
  for (const char* line : {"sp diagnostics", "sp \"diagnostics\"", "sp(diagnostics)",
                           "sp diagnosticsWithResult"}) {
    // Reset for each line, so that the count of 1 belongs to this line alone.
    ran = Ran{};
    const OsTaskId id = spawned(line);
    EXPECT_EQ(ran.times, 1) << line;
    EXPECT_EQ(ran.task.id, id) << line;
    EXPECT_NE(ran.task.id, mainTask_) << line << ": ran in the shell's task";
    EXPECT_EQ(ran.task.priority, SHELL_SP_PRIORITY) << line;
    EXPECT_EQ(ran.task.stackSize, static_cast<size_t>(SHELL_SP_STACK)) << line;
  }
  // The checks above only follow the constants; these two pin the numbers themselves.
  EXPECT_EQ(SHELL_SP_PRIORITY, 100);
  EXPECT_EQ(SHELL_SP_STACK, 20000);
}

TEST_F(ShellSpawn, AnythingButAFunctionWithoutParametersIsRefused) {
  const std::string refused = "value = -1 = 0xffffffff\n";
  const struct {
    const char* line;
    const char* output;
  } cases[] = {
      {"sp nothingOfThatName", "sp: undefined symbol: nothingOfThatName\n"},
      {"sp level", "sp: level is not a function\n"},
      {"sp bindingOnly", "sp: bindingOnly is not callable from the shell\n"},
      {"sp needsText",
       "sp: needsText takes 1 argument: only a function without parameters runs as a task\n"},
      {"sp needsTwo",
       "sp: needsTwo takes 2 arguments: only a function without parameters runs as a task\n"},
      {"sp", "sp: which function? (sp name)\n"},
      {"sp \"\"", "sp: which function? (sp name)\n"},
      {"sp 0x1000", "argument 1 of 'sp' must be a text\n"},
      {"sp diagnostics, 1", "'sp' takes 1 argument\n"},
  };
  const size_t tasks = osTaskList().size();
  for (const auto& c : cases) {
    const std::string output = c.output;
    // Tells apart who refuses. When sp does, its message begins with "sp:", it returns -1, and the
    // shell prints that value and reports OS_OK because the call itself worked. When the shell
    // rejects the arguments, sp is not called: there is no value line and the status is OS_ERROR.
    const bool shellRefused = output.rfind("sp:", 0) != 0;
    int status = OS_OK;
    EXPECT_EQ(run(c.line, &status), shellRefused ? output : output + refused) << c.line;
    EXPECT_EQ(status, shellRefused ? OS_ERROR : OS_OK) << c.line;
    EXPECT_EQ(osTaskList().size(), tasks) << c.line << ": a task was started";
  }
  EXPECT_EQ(ran.times, 0);
}

}  // namespace
