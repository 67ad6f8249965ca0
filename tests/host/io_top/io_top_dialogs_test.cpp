// The top shell's Start dialog and About box driven by the test driver: the program a chosen
// instrument starts and the command line it receives, a program that cannot be started, the
// About box's version text. The Start dialog's snapshot is left for people.
#include <windows.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/orlatek/io_top.h"
#include "host/orlatek/resources/io_top_ids.h"
#include "tests/host/io_top/io_top_world.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

using io_top_test::Setting;

constexpr const char* kStart = "Start";
constexpr const char* kProgram = "C:\\ZQQUOR\\STARTED.EXE";

std::string environment(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

std::string startedLog() { return io_top_test::runFolder() + "/started.log"; }

// The lines the started program wrote, waiting (dispatching) until there are `count`.
std::vector<std::string> startedLines(size_t count) {
  std::vector<std::string> lines;
  const ULONGLONG end = GetTickCount64() + 60000;
  while (GetTickCount64() < end) {
    lines.clear();
    std::ifstream in(startedLog());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    if (lines.size() >= count) break;
    io_top_test::pump(50);
  }
  return lines;
}

// Two instruments: 1 with a device, 2 without; both start the test's program (a copy of it under
// an .EXE name in the installation's folder).
void startShell(const std::vector<Setting>& more = {}) {
  io_top_test::worldReset();
  std::remove(startedLog().c_str());
  ASSERT_TRUE(CopyFileA((std::string("Z:") + STARTED_PROGRAM).c_str(), kProgram, FALSE));
  std::vector<Setting> settings = io_top_test::baseSettings();
  const std::vector<Setting> instruments = {
      {'x', "QVS", "Instruments", "1,2"},         {'x', "QVS,1", "Program", kProgram},
      {'x', "QVS,2", "InstName", "Second bench"}, {'x', "QVS,2", "Devices", ""},
      {'x', "QVS,2", "Program", kProgram},
  };
  settings.insert(settings.end(), instruments.begin(), instruments.end());
  settings.insert(settings.end(), more.begin(), more.end());
  std::string boxes;
  ASSERT_EQ(io_top_test::shellStart(settings, &boxes), 1) << boxes;
}

TEST(IoTopDialogs, StartRunsTheChosenInstrumentsProgram) {
  struct Row {
    const char* pick;  // null: the first, as the dialog opens with it
    const char* argument;
  };
  const Row rows[] = {{nullptr, "1/a"}, {"Second bench", "2"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    startShell();
    uidriver::Driver driver;
    std::vector<std::string> listed;
    driver.readList(kStart, IDC_IOTOP_INSTRUMENTS, &listed);
    if (row.pick != nullptr) driver.pickListEntry(kStart, IDC_IOTOP_INSTRUMENTS, row.pick);
    const std::string snapshots = environment("UIDRIVER_SNAPSHOTS");
    if (row.pick == nullptr && !snapshots.empty()) {
      driver.snapshot(kStart, snapshots + "/start_dialog.png");
    }
    clickToClose(driver, kStart, IDOK);
    driver.start();
    SendMessageA(IoTopWindow(), WM_COMMAND, IDM_IOTOP_START, 0);
    ASSERT_TRUE(driver.finish(120000)) << driver.log();
    EXPECT_EQ(listed, (std::vector<std::string>{"Bench MSD", "Second bench"}));
    // argc, the first argument, and the line as Windows passed it.
    const std::string expected =
        std::string("2|") + row.argument + "|\"" + kProgram + "\" " + row.argument;
    EXPECT_EQ(startedLines(1), std::vector<std::string>{expected});
    EXPECT_TRUE(IsIconic(IoTopWindow())) << "minimised after a start";
  }
}

TEST(IoTopDialogs, DoubleClickActsAsOk) {
  startShell();
  uidriver::Driver driver;
  driver.pickListEntry(kStart, IDC_IOTOP_INSTRUMENTS, "Second bench");
  driver.add("double-click the entry", [](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", kStart);
    if (dialog == nullptr) return false;
    return SendNotifyMessageA(
               dialog, WM_COMMAND, MAKEWPARAM(IDC_IOTOP_INSTRUMENTS, LBN_DBLCLK),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_IOTOP_INSTRUMENTS))) != 0;
  });
  driver.start();
  SendMessageA(IoTopWindow(), WM_COMMAND, IDM_IOTOP_START, 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(startedLines(1), std::vector<std::string>{std::string("2|2|\"") + kProgram + "\" 2"});
}

// A program that cannot be found, or a setting that tries to add its own command line, starts
// nothing: the box titled with the instrument's number says so, and the shell stays as it was.
TEST(IoTopDialogs, ProgramThatCannotStart) {
  const std::string withArguments = std::string(kProgram) + " 9 & del x";
  for (const char* program : {"C:\\ZQQUOR\\MISSING.EXE", withArguments.c_str(), ""}) {
    SCOPED_TRACE(program);
    startShell({{'x', "QVS,1", "Program", program}});
    uidriver::Driver driver;
    std::string said;
    driver.click(kStart, IDOK);
    driver.readText("1", 0xFFFF, &said);
    driver.answerMessageBox("1", IDOK);
    driver.start();
    SendMessageA(IoTopWindow(), WM_COMMAND, IDM_IOTOP_START, 0);
    ASSERT_TRUE(driver.finish(120000)) << driver.log();
    EXPECT_EQ(said, "Unable to start program.");
    EXPECT_FALSE(IsIconic(IoTopWindow()));
    io_top_test::pump(500);
    EXPECT_EQ(GetFileAttributesA((std::string("Z:") + startedLog()).c_str()),
              INVALID_FILE_ATTRIBUTES);
  }
}

TEST(IoTopDialogs, CancelStartsNothing) {
  startShell();
  uidriver::Driver driver;
  clickToClose(driver, kStart, IDCANCEL);
  driver.start();
  SendMessageA(IoTopWindow(), WM_COMMAND, IDM_IOTOP_START, 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  io_top_test::pump(500);
  EXPECT_EQ(GetFileAttributesA((std::string("Z:") + startedLog()).c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(IsIconic(IoTopWindow()));
}

TEST(IoTopDialogs, AboutShowsTheVersion) {
  startShell();
  // By the About command and by the system command 1.
  const std::vector<std::pair<UINT, WPARAM>> openers = {{WM_COMMAND, IDM_IOTOP_ABOUT},
                                                        {WM_SYSCOMMAND, 1}};
  for (const auto& [message, wParam] : openers) {
    SCOPED_TRACE(message);
    uidriver::Driver driver;
    std::string version;
    driver.readText("About XDV Quorvist", IDC_IOTOP_VERSION, &version);
    clickToClose(driver, "About XDV Quorvist", IDOK);
    driver.start();
    SendMessageA(IoTopWindow(), message, wParam, 0);
    ASSERT_TRUE(driver.finish(120000)) << driver.log();
    EXPECT_EQ(version, "B.02.05");
  }
}

}  // namespace
