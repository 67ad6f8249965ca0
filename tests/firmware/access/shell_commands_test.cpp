// The diagnostics' shell commands as the controller's shell calls them: addresses typed as texts
// (the shell's integers are 32 bits wide), results and printed lines as the commands give them.
#include <string>

#include "access_fixture.h"
#include "firmware/access/mem_check.h"
#include "firmware/access/mem_monitor.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

namespace {

// Adds seven diagnostic functions to the shell's symbols, types command lines at the shell and
// checks what they print. run() clears the output before each line, so the text it returns belongs
// to that line alone. The commands build on each other: enetLogStart comes first so that the
// message of the later memCheckStart is in the log that enetLogPrint shows.
class AccessShellTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    for (const ShellSymbol& symbol :
         {shellFunc("memCheckStart", &memCheckStartCmd), shellFunc("memCheck", &memCheckCmd),
          shellFunc("postMemUsed", &postMemUsed), shellFunc("noteMemFree", &noteMemFree),
          shellFunc("enetLogStart", &enetLogStart), shellFunc("enetLogPrint", &enetLogPrint),
          shellFunc("excLogPrint", &excLogPrint)}) {
      ASSERT_EQ(shellSymAdd(symbol), OS_OK) << symbol.name;
    }
  }
  void TearDown() override {
    // Repeats the names added in SetUp; a command added there needs its name here too, or it stays
    // registered after the test.
    for (const char* name : {"memCheckStart", "memCheck", "postMemUsed", "noteMemFree",
                             "enetLogStart", "enetLogPrint", "excLogPrint"}) {
      shellSymRemove(name);
    }
    curMemCheckAdr = nullptr;
    AccessTest::TearDown();
  }
  std::string run(const std::string& line) {
    clearOutput();
    shellExecute(line);
    return output();
  }
};

TEST_F(AccessShellTest, CommandsRunFromTheShell) {
  char address[32];
  std::snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(bspBBRamStart()));
  EXPECT_NE(run("enetLogStart 1").find("Ethernet packet logging hooks installed.\n"),
            std::string::npos);
  EXPECT_NE(run(std::string("memCheckStart \"") + address + "\", 200").find("value = 0 = 0x0"),
            std::string::npos);
  // The command asked for 200, but the length in force is limited to 96.
  EXPECT_EQ(curMemCheckLen, 96);
  EXPECT_NE(run("memCheckStart \"0x20\", 4").find("value = -1"), std::string::npos);
  run("noteMemFree 2");
  run("postMemUsed 2, \"shell\"");
  // Drops the trace line's prefix up to "> ", so that the message alone is compared.
  EXPECT_EQ(newestTraceLine().substr(newestTraceLine().find("> ") + 2),
            "  [     0 (+     0)] shell");
  std::string printed = run("enetLogPrint 0, 1");
  // The total below is 1 although memCheckStart ran twice: the refused start at 0x20 logged no
  // packet.
  EXPECT_NE(printed.find(" MSG: {tMain} memCheckStart: Starting 0x"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Ethernet packet log printed. (1 of 1 total packets)\n"),
            std::string::npos);
  EXPECT_EQ(run("excLogPrint").rfind("Error opening task info file input = ", 0), 0u);
}

}  // namespace
