// The services' shell commands as the controller's shell runs them: registered by their names with
// their own signatures, called with shell arguments, printing the forms of the trace, the memory
// map and the resource display.
#include <string>

#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"
#include "services_fixture.h"

namespace {

// Drives the registered functions through the shell's text interface and checks what they print.
// Each test starts from the services fixture plus four symbols in the shell's table. The helper
// run() empties the captured output, executes one line and returns what was printed since, so a
// test sees only that command's text. The commands must run on the fixture's main task, because
// that task's standard output is the one being captured.
class ShellCommandsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    for (const ShellSymbol& symbol :
         {shellFunc("printTQTrace", printTQTrace), shellFunc("echoTQTracing", echoTQTracing),
          shellFunc("printTQMalloc", printTQMalloc),
          shellFunc("ShowResourceStatus", ShowResourceStatus)}) {
      ASSERT_EQ(shellSymAdd(symbol), OS_OK) << symbol.name;
    }
  }
  void TearDown() override {
    for (const char* name :
         {"printTQTrace", "echoTQTracing", "printTQMalloc", "ShowResourceStatus"}) {
      shellSymRemove(name);
    }
    ServicesTest::TearDown();
  }
  std::string run(const std::string& line) {
    clearOutput();
    EXPECT_EQ(shellExecute(line), OS_OK) << line;
    return output();
  }
};

TEST_F(ShellCommandsTest, TraceCommands) {
  resetTraceTime();
  traceMsg("from the shell test");
  std::string out = run("printTQTrace");
  // The reset just before makes the stamp read 0.00, and tMain is shown as its first four
  // characters.
  EXPECT_NE(out.find(" {tMai}   0.00> from the shell test\n"), std::string::npos) << out;
  EXPECT_NE(out.find("value = 0 = 0x0"), std::string::npos) << out;

  run("echoTQTracing 1");
  // Dropped because the exact comparison below would otherwise include whatever the shell printed
  // for the command itself.
  clearOutput();
  traceMsg("echoed");
  EXPECT_EQ(output(), " {tMai}   0.00> echoed\n");
  run("echoTQTracing(0)");
  clearOutput();
  traceMsg("quiet");
  EXPECT_EQ(output(), "");
}

TEST_F(ShellCommandsTest, MemoryMap) {
  void* block = tqMalloc(32, "Shell Test Block");
  std::string out = run("printTQMalloc");
  char line[160];
  auto address = reinterpret_cast<uintptr_t>(block);
  // The recorded size is the 32 bytes asked for plus 8 of overhead, so the last address is start +
  // 39.
  std::snprintf(line, sizeof line, "%-40s 0x%08lx - 0x%08lx [%8d]\n", "Shell Test Block",
                static_cast<unsigned long>(address), static_cast<unsigned long>(address + 39), 40);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("MALLOC Info"), std::string::npos);
  tqFree(block);
}

TEST_F(ShellCommandsTest, ResourceStatus) {
  std::string one = run("ShowResourceStatus \"TRCE\"");
  // Searching backwards from position 0 makes this a test that the output starts with this text.
  EXPECT_EQ(one.rfind(std::string(50, '-') + "\nResource: 'TRCE'\n", 0), 0u) << one;
  EXPECT_NE(one.find("value = 0 = 0x0"), std::string::npos);

  OsSemId extra = RegisterResource("SHLX", 0, 0);
  std::string all = run("ShowResourceStatus");
  EXPECT_NE(all.find("Resource: 'TRCE'\n"), std::string::npos) << all;
  EXPECT_NE(all.find("Resource: 'SHLX'\n"), std::string::npos) << all;
  UnRegisterResource(extra);
}

}  // namespace
