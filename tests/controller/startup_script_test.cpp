// The board's start-up script, boot line and probe setting as the controller sets them up at a
// start: the build's default script is written where there is none and replaces an earlier
// default (marked by its first line, or the unmarked four-line default of earlier builds) but
// never a script of the board's own; the boot line is made once, owner-only, and never printed;
// a boot-parameter file on the flash disk gives the line at each start (the services still
// listening on --bind), and one that holds no boot line leaves the stored line and says so;
// --probe-address sets the shell variable hostIdProbeAddress.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/controller/controller_run.h"
#include "tests/platform/host_file.h"

namespace {

// No script runs: only the set-up of the flash disk matters here, not the firmware's start.
const std::string NO_SCRIPT = "--script /flash/NOSCRIPT";

class StartupScript : public ControllerRunTest {
 protected:
  std::string board(const std::string& name) const { return dir_ + "/board/" + name; }
};

TEST_F(StartupScript, BuildsDefaultIsMarkedAndReplacesOnlyEarlierDefaults) {
  const std::string built = readFile(CONTROLLER_MODULES "/STARTUP");
  ASSERT_EQ(built.rfind("# default start-up script", 0), 0u) << built;
  ASSERT_NE(built.find("\nld < /flash/vexo.o\n"), std::string::npos) << built;

  runOk(NO_SCRIPT, "");
  EXPECT_EQ(readFile(board("flash/STARTUP")), built) << "a new board gets the default";

  const std::string replaced = "controller: /flash/STARTUP replaced by the default script";
  const struct {
    const char* what;
    std::string present;
    bool replace;
  } cases[] = {
      {"the unmarked default of earlier builds",
       "ld < /flash/vexo.o\nvexo_start\nLUImain\ntrellamStart\n", true},
      {"an earlier marked default", "# default start-up script of an older build\nvexo_start\n",
       true},
      {"a marked default edited below its mark",
       "# default start-up script of this build: a newer build replaces it\nsysBspRev\n", true},
      {"the board's own script", "sysBspRev\nld < /flash/vexo.o\n", false},
      {"the unmarked default with a line of its own",
       "ld < /flash/vexo.o\nvexo_start\nLUImain\ntrellamStart\nsysBspRev\n", false},
      {"the mark below the first line", "sysBspRev\n# default start-up script\n", false},
      {"an empty script", "", false},
      {"this build's default", built, false},
  };
  for (const auto& c : cases) {
    std::ofstream(board("flash/STARTUP"), std::ios::binary | std::ios::trunc) << c.present;
    const std::string output = runOk(NO_SCRIPT, "");
    EXPECT_EQ(readFile(board("flash/STARTUP")), c.replace ? built : c.present) << c.what;
    EXPECT_EQ(count(output, replaced), c.replace ? 1u : 0u) << c.what << "\n" << output;
  }
}

TEST_F(StartupScript, DefaultScriptRunsWithItsMarkSkippedAsAComment) {
  const std::string output = runOk("", "");
  EXPECT_EQ(output.find("# default start-up script"), std::string::npos) << output;
  EXPECT_NE(output.find("ld < /flash/vexo.o\nvalue = 0 = 0x0\n"), std::string::npos) << output;
}

TEST_F(StartupScript, FirstStartMakesTheBootLineOnceOwnerOnlyAndNeverShowsIt) {
  const std::string first = runOk(NO_SCRIPT + " --bind 127.0.0.5", "");
  const std::string line = readFile(board("bootline"));
  EXPECT_EQ(line,
            "flash(0,0)host:/flash/VXWORKS e=127.0.0.5:ff000000 h=127.0.0.1 u=target "
            "s=/flash/STARTUP o=cpm");
  EXPECT_EQ(statMode(board("bootline")), "600");
  EXPECT_NE(first.find("controller: boot line made for this board"), std::string::npos) << first;

  // A secret written into the line later stays, and no start shows the line or any field of it.
  std::ofstream(board("bootline"), std::ios::trunc) << line << " pw=hunter2";
  const std::string later = runOk(NO_SCRIPT, "");
  EXPECT_EQ(readFile(board("bootline")), line + " pw=hunter2");
  EXPECT_EQ(later.find("boot line made"), std::string::npos) << later;
  for (const std::string& output : {first, later}) {
    EXPECT_EQ(output.find("hunter2"), std::string::npos);
    EXPECT_EQ(output.find("ff000000"), std::string::npos) << output;
    EXPECT_EQ(output.find("VXWORKS"), std::string::npos) << output;
  }
}

// As the update tool writes it on the PC (its line ends with a blank, and CR LF) and as the front
// panel writes it (the formatter's line and "\n").
TEST_F(StartupScript, BootParameterFileGivesTheBootLineAtStart) {
  const std::string toolLine =
      "flash(0,0):/flash/VXWORKS u=target pw=hunter2 s=/flash/STARTUP o=cpm "
      "e=10.20.30.40:fffff800 g=10.20.30.1";
  const std::string panelLine =
      "flash(0,0)host:/flash/VXWORKS e=10.20.30.41:ffffff00 h=127.0.0.1 g=10.20.30.1 u=target "
      "s=/flash/STARTUP o=cpm";
  const std::string taken = "controller: boot line taken from /flash/BOOT.ASC";
  std::filesystem::create_directories(board("flash"));
  std::ofstream(board("flash/BOOT.ASC"), std::ios::binary) << toolLine << " \r\n";

  // At the first start the file's line is the board's; none is made beside it.
  const std::string secret = dir_ + "/secret";
  std::ofstream(secret) << "letmein\n";
  std::string output = runOk(NO_SCRIPT + " --login-secret-file " + secret, "");
  EXPECT_EQ(readFile(board("bootline")), toolLine);
  EXPECT_EQ(statMode(board("bootline")), "600");
  EXPECT_EQ(count(output, taken), 1u) << output;
  EXPECT_EQ(output.find("boot line made"), std::string::npos) << output;
  // Its e= names an address this host does not have: the shell still listens on --bind.
  EXPECT_NE(output.find("controller: telnet shell on 127.0.0.1:"), std::string::npos) << output;

  // The same file again changes nothing and says nothing.
  output = runOk(NO_SCRIPT, "");
  EXPECT_EQ(readFile(board("bootline")), toolLine);
  EXPECT_EQ(count(output, taken), 0u) << output;

  std::ofstream(board("flash/BOOT.ASC"), std::ios::binary | std::ios::trunc) << panelLine << "\n";
  output = runOk(NO_SCRIPT, "");
  EXPECT_EQ(readFile(board("bootline")), panelLine);
  EXPECT_EQ(count(output, taken), 1u) << output;

  // Removing the file keeps the line it gave.
  std::filesystem::remove(board("flash/BOOT.ASC"));
  output = runOk(NO_SCRIPT, "");
  EXPECT_EQ(readFile(board("bootline")), panelLine);
  EXPECT_EQ(output.find("BOOT.ASC"), std::string::npos) << output;
  EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
}

TEST_F(StartupScript, BootParameterFileWithoutABootLineKeepsTheStoredOne) {
  runOk(NO_SCRIPT, "");
  const std::string stored = readFile(board("bootline"));
  ASSERT_NE(stored, "");
  const std::string kept =
      "controller: /flash/BOOT.ASC holds no boot line; the stored boot line is kept";
  const std::string good = "flash(0,0):/flash/VXWORKS u=target pw=hunter2 e=10.0.0.2:fffff800";
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"an empty file", ""},
      {"blanks and a line end", "  \r\n"},
      {"no head", "e=10.0.0.2:fffff800 u=target\n"},
      {"a second line", good + "\nsysBspRev\n"},
      {"a CR inside", good + "\r g=10.0.0.1\r\n"},
      {"a NUL byte", good + std::string(1, '\0') + " g=10.0.0.1\n"},
      {"a field twice", good + " e=10.0.0.3:fffff800\n"},
      {"too long", good + " x=" + std::string(300, 'x') + "\n"},
      {"a whole megabyte", std::string(1 << 20, 'e')},
  };
  for (const auto& c : cases) {
    std::ofstream(board("flash/BOOT.ASC"), std::ios::binary | std::ios::trunc) << c.file;
    const std::string output = runOk(NO_SCRIPT, "");
    EXPECT_EQ(readFile(board("bootline")), stored) << c.what;
    EXPECT_EQ(count(output, kept), 1u) << c.what << "\n" << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << c.what;
  }
  // A folder in the file's place holds no line either.
  std::filesystem::remove(board("flash/BOOT.ASC"));
  std::filesystem::create_directories(board("flash/BOOT.ASC"));
  const std::string output = runOk(NO_SCRIPT, "");
  EXPECT_EQ(readFile(board("bootline")), stored);
  EXPECT_EQ(count(output, kept), 1u) << output;
}

TEST_F(StartupScript, ProbeAddressOptionSetsTheShellVariable) {
  EXPECT_NE(runOk(NO_SCRIPT, "hostIdProbeAddress\n").find("value = \"127.0.0.2\""),
            std::string::npos);
  const std::string output = runOk(NO_SCRIPT + " --probe-address 10.20.30.40",
                                   "hostIdProbeAddress\nhostIdProbeAddress = \"127.0.0.3\"\n");
  EXPECT_NE(output.find("value = \"10.20.30.40\""), std::string::npos) << output;
  EXPECT_NE(output.find("value = \"127.0.0.3\""), std::string::npos) << output;

  int status = 0;
  const std::string refused = run("--probe-address not.an.address", "", &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(refused.find("bad value 'not.an.address' for --probe-address"), std::string::npos)
      << refused;
}

}  // namespace
