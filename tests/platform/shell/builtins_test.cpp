// The shell's own commands: help lists what a line can do, lkup finds registered names by a part
// of them, exit or logout leave the shell (and end a script), cd and pwd keep the controller's
// current directory, copy replaces a file whole or not at all and rm removes one, each saying why
// it failed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/platform/shell/shell_fixture.h"

namespace {

// Runs shell lines through the fixture and compares the printed text, the line's status and, where
// files are involved, what is left on disk. SetUp fills the symbol table with the OS commands and
// a few names of the tests' own, chosen so that searches by part of a name have near misses. Files
// are prepared through host paths (writeFlash, flashPath), while the commands name them by device
// path such as /flash/STARTUP. Most tests are tables run in one loop; in the cd, copy and rm
// tables, a row can depend on what earlier rows changed.
int tqqLike(const char*) { return 0; }
int tqwLike(const char*) { return 0; }
double scale(int, double) { return 0; }
void stop() {}
// The shell knows this as tqLevel. It outlives a single test, so a test that checks it has to set
// it first.
int level = 0;
// Registered together with its size, which is what lkup shows as char[16].
char note[16] = "";

class ShellBuiltins : public ShellTest {
 protected:
  // The base SetUp has to come first, since the names are added to the state it prepares. The
  // checks are ASSERTs because a test without its symbols would only fail in confusing ways.
  void SetUp() override {
    ShellTest::SetUp();
    ASSERT_EQ(shellOsSymbolsAdd(), OS_OK);
    std::string clash;
    // Two names, tqq and tqquery, share one function: entries are told apart by name, not by
    // address. If the call fails, clash goes into the failure message.
    ASSERT_EQ(shellSymAddAll({shellFunc("tqq", &tqqLike), shellFunc("tqquery", &tqqLike),
                              shellFunc("tqw", &tqwLike), shellFunc("scaleTq", &scale),
                              shellFunc("vexo_stop", &stop), shellIntVar("tqLevel", &level),
                              shellStringVar("note", note, sizeof note)},
                             &clash),
              OS_OK)
        << clash;
  }
};

TEST_F(ShellBuiltins, HelpNamesEveryOwnCommand) {
  // Starts as a failure, so a run that never sets the status cannot pass as OS_OK.
  int status = OS_ERROR;
  const std::string text = run("help", &status);
  EXPECT_EQ(status, OS_OK);
  // Only these fragments are looked for, so the help text may change its order and the words
  // around them.
  for (const char* command : {"help", "lkup \"text\"", "ld < /flash/NAME", "name = value",
                              "name a, b", "exit, logout", "undefined symbol: NAME",
                              "cd \"path\"", "pwd", "copy \"from\", \"to\"", "rm \"path\"",
                              "sp name", "mkdir \"path\"", "ls \"path\", 1", "devs",
                              "taskShow 0, 2", "printf \"format\", a"}) {
    EXPECT_NE(text.find(command), std::string::npos) << command << "\n" << text;
  }
  // The result line is exactly 16 characters with its line end. Were the text shorter, the
  // subtraction would wrap and substr would throw, which also fails the test.
  EXPECT_EQ(text.substr(text.size() - 16), "value = 0 = 0x0\n") << text;
}

TEST_F(ShellBuiltins, LkupListsTheNamesContainingTheTextInNameOrder) {
  // The whole table in byte order, where digits come before capitals and capitals before small
  // letters: tq3Version, tqLevel, tqq. A newly registered OS command must be put in its place
  // here. exit and logout are absent because they are not table entries.
  const std::vector<std::string> all = {
      "arpShow",   "cd",          "copy",       "devs",      "diskFlash",
      "flashDisk", "help",        "hostAdd",    "hostIdProbeAddress",
      "hostShow",  "ideFsPartitions",           "ifShow",    "lkup",
      "ls",        "mkdir",       "note",       "ping",      "pwd",
      "reboot",    "recoverFlashDisk",          "recoverFsInit",
      "rm",        "routeShow",   "scaleTq",    "setTimeQuick",          "sp",
      "sysBspRev", "sysModel",    "taskShow",    "taskSwitchHookAdd",       "taskSwitchHookDelete",
      "tcpstatShow", "tq3Version", "tqLevel",   "tqq",       "tqquery",
      "tqw",       "vexo_stop"};
  const struct {
    // An empty names list means the search found nothing, which is still a successful command with
    // value 0.
    const char* line;
    std::vector<std::string> names;
  } cases[] = {
      {"lkup \"tq\"", {"tq3Version", "tqLevel", "tqq", "tqquery", "tqw"}},
      {"lkup \"Tq\"", {"scaleTq"}},  // names are matched as written
      {"lkup \"query\"", {"tqquery"}},
      {"lkup \"TQ\"", {}},
      {"lkup \"nothing\"", {}},
      {"lkup \"vexo_st\"", {"vexo_stop"}},
      {"lkup \"\"", all},
      {"lkup", all},
  };
  for (const auto& c : cases) {
    int status = OS_ERROR;
    const std::string text = run(c.line, &status);
    EXPECT_EQ(status, OS_OK) << c.line;
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      // The closing result line is no entry. Finding the prefix at position 0 tests that the line
      // starts with it.
      if (line.rfind("value = ", 0) == 0) continue;
      // Keeps what stands before the first space, so the kind column does not matter here; the
      // next test checks it.
      names.push_back(line.substr(0, line.find(' ')));
    }
    // Comparing whole vectors catches a wrong order, a duplicate or an extra name as well as a
    // missing one.
    EXPECT_EQ(names, c.names) << c.line << "\n" << text;
    EXPECT_EQ(text.substr(text.size() - 16), "value = 0 = 0x0\n") << text;
  }
}

TEST_F(ShellBuiltins, LkupShowsEachEntrysKind) {
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {
      {"scaleTq", "function double (int, double)"},
      {"tqq", "function int (const char*)"},
      {"vexo_stop", "function void ()"},
      {"tqLevel", "variable int"},
      {"note", "variable char[16]"},
      {"bindingOnly", "binding (not callable from the shell)"},
  };
  // A binding is listed like any other entry, but lkup must say that a line cannot call it.
  ASSERT_EQ(shellSymAdd(shellBinding("bindingOnly", &printf)), OS_OK);
  for (const auto& c : cases) {
    const std::string text = run(std::string("lkup \"") + c.name + "\"");
    // Only the first line is read. A search for tqq also finds tqquery, but name order puts the
    // exact match first.
    const std::string line = text.substr(0, text.find('\n'));
    const size_t nameEnd = line.find(' ');
    ASSERT_NE(nameEnd, std::string::npos) << text;
    EXPECT_EQ(line.substr(0, nameEnd), c.name) << text;
    // Skips however many spaces pad the name, so the column width is free to change.
    EXPECT_EQ(line.substr(line.find_first_not_of(' ', nameEnd)), c.kind) << text;
  }
}

TEST_F(ShellBuiltins, ExitAndLogoutLeaveQuietlyAndTakeNoArguments) {
  // Leaving has a status of its own and prints no value line. With an argument the shell stays and
  // says why. The assignment form looks for a variable, and exit is not in the table, hence the
  // undefined symbol.
  const struct {
    const char* line;
    int status;
    const char* output;
  } cases[] = {
      {"exit", SHELL_LEAVE, ""},
      {"  logout  ", SHELL_LEAVE, ""},
      {"exit()", SHELL_LEAVE, ""},
      {"exit 1", OS_ERROR, "'exit' takes no arguments\n"},
      {"logout(0)", OS_ERROR, "'logout' takes no arguments\n"},
      {"exit = 3", OS_ERROR, "undefined symbol: exit\n"},
  };
  for (const auto& c : cases) {
    int status = OS_OK;
    EXPECT_EQ(run(c.line, &status), c.output) << c.line;
    EXPECT_EQ(status, c.status) << c.line;
  }
}

TEST_F(ShellBuiltins, CdAndPwdMoveTheControllersCurrentDirectoryNotTheProcesses) {
  std::filesystem::create_directories(flashPath("sub/deeper"));
  writeFlash("plain", "x");
  // Noted before any cd, to be compared at the end: the current directory belongs to the simulated
  // controller, and host paths used by the test process must not shift with it.
  const std::filesystem::path processCwd = std::filesystem::current_path();
  // The rows form one walk, each starting where the last one ended. From /flash/sub/deeper, ../..
  // gives /flash/, and one more .. is refused because it would leave the device. A device's root
  // keeps its closing slash; a directory below it does not.
  const struct {
    const char* line;
    const char* output;
    const char* cwd;  // the current directory afterwards
  } cases[] = {
      {"pwd", "/\nvalue = 0 = 0x0\n", "/"},
      {"cd \"/flash\"", "value = 0 = 0x0\n", "/flash/"},
      {"cd \"sub\"", "value = 0 = 0x0\n", "/flash/sub"},
      {"cd \"./deeper/\"", "value = 0 = 0x0\n", "/flash/sub/deeper"},
      {"pwd", "/flash/sub/deeper\nvalue = 0 = 0x0\n", "/flash/sub/deeper"},
      {"cd \"../..\"", "value = 0 = 0x0\n", "/flash/"},
      {"cd \"..\"", "cd: '..' is not a directory of a device\nvalue = -1 = 0xffffffff\n",
       "/flash/"},
      {"cd \"plain\"",
       "cd: 'plain' is not a directory of a device\nvalue = -1 = 0xffffffff\n", "/flash/"},
      {"cd \"/nodevice\"",
       "cd: '/nodevice' is not a directory of a device\nvalue = -1 = 0xffffffff\n", "/flash/"},
      {"cd \"missing\"",
       "cd: 'missing' is not a directory of a device\nvalue = -1 = 0xffffffff\n", "/flash/"},
      {"cd", "cd: which directory? (cd \"/flash\")\nvalue = -1 = 0xffffffff\n",
       "/flash/"},
      {"cd \"/\"", "value = 0 = 0x0\n", "/"},
  };
  for (const auto& c : cases) {
    int status = OS_ERROR;
    EXPECT_EQ(run(c.line, &status), c.output) << c.line;
    // shellExecute reports the line as run; the command's own result is in its value.
    EXPECT_EQ(status, OS_OK) << c.line;
    // After a refused cd this is still the directory of the row before.
    EXPECT_EQ(osCwdGet(), c.cwd) << c.line;
  }
  EXPECT_EQ(std::filesystem::current_path(), processCwd);
}

TEST_F(ShellBuiltins, RelativePathsOfFilesAndLoadsFollowTheCurrentDirectory) {
  writeFlash("note.txt", "from flash");
  EXPECT_EQ(osFopen("note.txt", "r"), nullptr) << "no device is current at first";
  ASSERT_EQ(osChdir("/flash"), OS_OK);
  FILE* file = osFopen("note.txt", "r");
  ASSERT_NE(file, nullptr);
  char text[32] = {};
  // One byte less than the zeroed buffer is asked for, so the text stays terminated for the
  // comparison below; the file holds 10 characters.
  EXPECT_EQ(fread(text, 1, sizeof text - 1, file), 10u);
  fclose(file);
  EXPECT_STREQ(text, "from flash");
  EXPECT_TRUE(osFileExists("./note.txt"));
  EXPECT_FALSE(osFileExists("../note.txt")) << "'..' never leaves a device";
  // The relative name got past the check for the flash disk, as the current directory is /flash.
  // It fails only because no such file exists.
  EXPECT_EQ(run("ld < junk.o"), "ld: cannot open 'junk.o'\n") << "looked for on the flash disk";
}

TEST_F(ShellBuiltins, CopyReplacesTheTargetWholeAndSaysWhyItFailed) {
  writeFlash("startup_netxdv", "ld < /flash/vexo.o\nvexo_start\n");
  writeFlash("STARTUP", "old script\n");
  ASSERT_EQ(osRamDiskCreate("/log/", 64, 4), OS_OK);  // 256 bytes
  // 300 bytes cannot fit on the 256-byte disk, so this copy fails while writing, after its source
  // was opened.
  writeFlash("big", std::string(300, 'b'));
  // Each refusal ends with this line, so the table leaves it out and the loop appends it to every
  // row that does not itself begin with a value.
  const std::string fails = "value = -1 = 0xffffffff\n";
  const struct {
    const char* line;
    const char* output;
  } cases[] = {
      {"copy \"/flash/startup_netxdv\", \"/flash/STARTUP\"", "value = 0 = 0x0\n"},
      {"copy \"/flash/missing\", \"/flash/STARTUP\"",
       "copy: cannot copy '/flash/missing' to '/flash/STARTUP': S_ioLib_NO_SUCH_FILE\n"},
      {"copy \"/flash/big\", \"/log/big\"",
       "copy: cannot copy '/flash/big' to '/log/big': S_ioLib_IO_ERROR\n"},
      {"copy \"/flash/STARTUP\", \"/nodevice/x\"",
       "copy: cannot copy '/flash/STARTUP' to '/nodevice/x': S_ioLib_NO_SUCH_FILE\n"},
      {"copy \"/flash/STARTUP\"", "copy: which files? (copy \"from\", \"to\")\n"},
      {"copy", "copy: which files? (copy \"from\", \"to\")\n"},
  };
  for (const auto& c : cases) {
    int status = OS_ERROR;
    const std::string text = run(c.line, &status);
    EXPECT_EQ(status, OS_OK) << c.line;
    const std::string expected = c.output;
    EXPECT_EQ(text, expected.rfind("value", 0) == 0 ? expected : expected + fails) << c.line;
    // Whatever failed, the target is the first copy's, whole, and nothing was left beside it.
    std::ifstream in(flashPath("STARTUP"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "ld < /flash/vexo.o\nvexo_start\n")
        << c.line;
  }
  // The copy that ran out of room must take its unfinished target away again.
  EXPECT_FALSE(osFileExists("/log/big"));
  EXPECT_EQ(osDirList("/log/"), std::vector<std::string>{});
  // The exact list also shows that no temporary file stayed behind. Capitals sort before small
  // letters, so STARTUP comes first.
  EXPECT_EQ(osDirList("/flash/"), (std::vector<std::string>{"STARTUP", "big", "startup_netxdv"}));

  // Relative names follow the current directory, as the front panel's script switch uses them.
  writeFlash("startup_netxdv", "second\n");
  ASSERT_EQ(osChdir("/flash"), OS_OK);
  EXPECT_EQ(run("copy \"startup_netxdv\", \"STARTUP\""), "value = 0 = 0x0\n");
  std::ifstream in(flashPath("STARTUP"), std::ios::binary);
  // The new text is shorter than the old, so a tail left from the earlier script would show here.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second\n");
}

TEST_F(ShellBuiltins, RmRemovesAFileAndSaysWhyItCouldNot) {
  writeFlash("BOOTPONLY", "Zlrop Lknjj\n");
  std::filesystem::create_directories(flashPath("sub"));
  writeFlash("sub/kept", "x");
  // Order matters: the first row removes the file and the second finds it gone. A directory with
  // something in it and the root of the device are both refused.
  const struct {
    const char* line;
    const char* output;
  } cases[] = {
      {"rm \"/flash/BOOTPONLY\"", "value = 0 = 0x0\n"},
      {"rm \"/flash/BOOTPONLY\"",
       "rm: cannot remove '/flash/BOOTPONLY': S_ioLib_NO_SUCH_FILE\nvalue = -1 = 0xffffffff\n"},
      {"rm \"/flash/sub\"",
       "rm: cannot remove '/flash/sub': Directory not empty\nvalue = -1 = 0xffffffff\n"},
      {"rm \"/flash/\"", "rm: cannot remove '/flash/': Device or resource busy\n"
                         "value = -1 = 0xffffffff\n"},
      {"rm \"/flash/../x\"",
       "rm: cannot remove '/flash/../x': S_ioLib_NO_SUCH_FILE\nvalue = -1 = 0xffffffff\n"},
      {"rm", "rm: which file? (rm \"path\")\nvalue = -1 = 0xffffffff\n"},
  };
  for (const auto& c : cases) {
    int status = OS_ERROR;
    EXPECT_EQ(run(c.line, &status), c.output) << c.line;
    EXPECT_EQ(status, OS_OK) << c.line;
  }
  EXPECT_FALSE(std::filesystem::exists(flashPath("BOOTPONLY")));
  EXPECT_TRUE(std::filesystem::exists(flashPath("sub/kept")));
}

TEST_F(ShellBuiltins, ExitEndsAScript) {
  writeFlash("STARTUP", "tqLevel = 4\nexit\ntqLevel = 5\n");
  // Cleared so that the 4 checked below can only come from this script.
  level = 0;
  EXPECT_EQ(shellScriptRun("/flash/STARTUP"), OS_OK);
  // Each line is echoed before its output. exit is echoed but gives no value, and the third line
  // is neither echoed nor run, so the variable stays at 4. The script as a whole still reports
  // OS_OK.
  EXPECT_EQ(taken(), "tqLevel = 4\nvalue = 4 = 0x4\nexit\n");
  EXPECT_EQ(level, 4);
}

}  // namespace
