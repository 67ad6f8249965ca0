// The test driver on a toy program: it types, picks a list entry, uses the menu, presses OK,
// answers the question found as a message box of class "#32770", reads the results back, and
// snapshots the dialog for people.
#include <windows.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/host/uidriver/uidriver.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/uidriver/toy_dialog.h"
#include "tests/host/uidriver/toy_dialog_ids.h"

namespace {

// Two of the tests queue their actions on a Driver, start it and then run the modal dialog in the
// test itself, so the queued steps play against the window while ToyDialogRun blocks. A third
// starts a driver with no dialog open, to see it give up. Results are checked after finish(). The
// suite's set-up makes the folder and files the dialog lists, and one test checks the folder's
// case from the Unix side.
constexpr const char* kDialog = "Toy Sample Picker";

std::string environment(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  // On success n leaves out the terminator; for a value too long for the buffer it is the size
  // needed, so n >= 1024 means nothing usable was copied. Unset and too long both come back as
  // empty.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool unixFolderExists(const std::string& path) {
  // stat sees the Unix names with their case, which a Win32 call would ignore.
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

class ToyDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The clone's C: holds the folder as "ToyData"; the dialog asks for "c:\toydata".
    CreateDirectoryA("C:\\ToyData", nullptr);
    // beta.dat is made before alpha.dat, so creation order differs from the order expected of the
    // list; notes.txt must be filtered out.
    for (const char* name : {"C:\\ToyData\\beta.dat", "C:\\ToyData\\alpha.dat",
                             "C:\\ToyData\\notes.txt"}) {
      HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
  }
};

TEST_F(ToyDialog, TheFolderOnDiskDiffersInCaseFromTheOneAsked) {
  const std::string drive = environment("WINEPREFIX") + "/drive_c/";
  ASSERT_FALSE(environment("WINEPREFIX").empty());
  EXPECT_TRUE(unixFolderExists(drive + "ToyData"));
  EXPECT_FALSE(unixFolderExists(drive + "toydata"));
}

TEST_F(ToyDialog, DriverFillsPicksAndConfirmsAfterASecondThought) {
  uidriver::Driver driver;
  std::vector<std::string> entries;
  // Starts non-empty, so the later check for "" shows that readText really wrote to it.
  std::string cleared = "?";
  std::string status;
  std::string nameAfterNo;
  driver.readList(kDialog, IDC_FILES, &entries);
  driver.typeInto(kDialog, IDC_NAME, "Scratch");
  driver.menuCommand(kDialog, IDM_CLEAR);
  driver.readText(kDialog, IDC_NAME, &cleared);
  driver.typeInto(kDialog, IDC_NAME, "Run 42");
  driver.pickListEntry(kDialog, IDC_FILES, "beta.dat");
  driver.readText(kDialog, IDC_STATUS, &status);
  const std::string snapshots = environment("UIDRIVER_SNAPSHOTS");
  if (!snapshots.empty()) driver.snapshot(kDialog, snapshots + "/toy_dialog.png");
  driver.click(kDialog, IDOK);
  // No must leave the dialog open with its entries, or the next read and the second OK would find
  // no window.
  driver.answerMessageBox("Toy Confirm", IDNO);
  driver.readText(kDialog, IDC_NAME, &nameAfterNo);
  driver.click(kDialog, IDOK);
  driver.answerMessageBox("Toy Confirm", IDYES);
  driver.start();

  const INT_PTR result = ToyDialogRun(GetModuleHandleA(nullptr));
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(entries, (std::vector<std::string>{"alpha.dat", "beta.dat"})) << driver.log();
  EXPECT_EQ(cleared, "");
  EXPECT_EQ(status, "Picked beta.dat");
  EXPECT_EQ(nameAfterNo, "Run 42") << "No keeps the dialog as it was";
  // 100 + index 1, as beta.dat stands second after alpha.dat.
  EXPECT_EQ(result, 101) << "confirmed with the second entry";
  EXPECT_NE(driver.log().find("it says 'Save Run 42 with beta.dat?'"), std::string::npos)
      << driver.log();
  std::printf("%s", driver.log().c_str());
}

TEST_F(ToyDialog, EscapeCancels) {
  uidriver::Driver driver;
  driver.typeInto(kDialog, IDC_NAME, "x");
  driver.key(kDialog, IDC_NAME, VK_ESCAPE);
  driver.start();
  EXPECT_EQ(ToyDialogRun(GetModuleHandleA(nullptr)), 1);
  EXPECT_TRUE(driver.finish(120000)) << driver.log();
}

TEST_F(ToyDialog, AWindowThatNeverComesFailsTheRunWithTheLog) {
  uidriver::Driver driver(500);
  std::string never = "untouched";
  driver.readText("No Such Dialog", IDC_NAME, &never);
  // Both reads share one string, so a write by either would show.
  driver.readText(kDialog, IDC_NAME, &never);
  driver.start();
  EXPECT_FALSE(driver.finish(120000));
  EXPECT_EQ(never, "untouched") << "the queue stops at the failed action";
  const std::string log = driver.log();
  EXPECT_NE(log.find("no window 'No Such Dialog' came"), std::string::npos) << log;
  EXPECT_NE(log.find("FAILED"), std::string::npos) << log;
}

}  // namespace
