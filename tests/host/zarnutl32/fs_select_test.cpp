// The file-selection dialog driven as a person would: a file picked and chosen, a directory
// changed, a missing name refused, the dialog cancelled; the request block read back.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarnutl32/fs_select_ids.h"
#include "platform/host/zarnutl32/zarnutl32.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// Runs fs_FileSelectDlg on a small folder tree and checks both what the dialog shows and what it
// writes back into the request block. A test fills a Request with tuneRequest, changes the fields
// it is about, queues a person's steps in a uidriver::Driver and starts the driver before the
// dialog call, since the steps need the open dialog. Once the call has returned, finish tells
// whether the steps were carried out, and only then are the texts and lists they captured
// compared.
constexpr const char* kTitle = "Load MS Tune File";

// The block as raw bytes, with fields reached by their byte offsets. Numbers go through memcpy, so
// an offset need not be aligned for an int32_t.
struct Request {
  unsigned char bytes[FS_REQUEST_SIZE] = {};

  // Copies no terminator: the text ends at the zeros the block starts with, so a shorter text
  // written over a longer one would keep the old tail. The caller keeps offset plus length within
  // FS_REQUEST_SIZE.
  void setText(int offset, const std::string& text) {
    std::memcpy(bytes + offset, text.data(), text.size());
  }
  void setInt(int offset, int32_t value) { std::memcpy(bytes + offset, &value, sizeof value); }
  std::string text(int offset) const { return reinterpret_cast<const char*>(bytes + offset); }
  int32_t integer(int offset) const {
    int32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  }
};

// As the program fills it for loading a tune file: directory and pattern in upper case, while
// the folders and files on disk are in mixed and lower case.
Request tuneRequest() {
  Request r;
  r.setText(FS_TITLE, kTitle);
  r.setText(FS_PATTERN, "*.U");
  r.setText(FS_NAME, "ATUNE.U");
  r.setText(FS_DIRECTORY, "C:\\ORLATEST\\TUNE\\");
  r.setInt(FS_ONE, 1);
  // Preset to cancelled, so a 0 found afterwards must have been written by the dialog.
  r.setInt(FS_CANCELLED, 1);
  r.setInt(FS_MUST_EXIST, 1);
  r.setInt(FS_TUNE_FILE, 1);
  return r;
}

// Ignores case, because a name may come back in the request's upper case or as it is spelled on
// disk.
bool sameText(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

std::string currentDirectory() {
  char path[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof path, path);
  return path;
}

// A double click on a list entry, as the list itself reports it to the dialog.
void doubleClickEntry(uidriver::Driver& driver, const std::string& dialog, int id,
                      const std::string& entry) {
  // The step runs after this function has returned, so it captures copies; references to the
  // caller's temporary strings would dangle by then.
  driver.add("double click '" + entry + "'", [dialog, id, entry](uidriver::Driver& d) {
    HWND window = d.findWindow("#32770", dialog);
    HWND list = window != nullptr ? d.findControl(window, id) : nullptr;
    if (list == nullptr) return false;
    // Starting at -1 searches the whole list. The match covers the full entry but ignores case, so
    // "[old]" finds the folder Old.
    const LRESULT index = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                       reinterpret_cast<LPARAM>(entry.c_str()));
    if (index < 0) {
      d.note("  no entry '" + entry + "'");
      return false;
    }
    // LB_SETCURSEL does not notify the parent window, so the WM_COMMAND is sent by hand, after the
    // selection it refers to is in place.
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(id, LBN_DBLCLK), reinterpret_cast<LPARAM>(list));
    return true;
  });
}

class FileSelect : public ::testing::Test {
 protected:
  // Directories left from an earlier run are fine, as a failed CreateDirectoryA is ignored, and
  // CREATE_ALWAYS empties files that exist. notes.txt is there to be kept out of the list by the
  // pattern.
  static void SetUpTestSuite() {
    CreateDirectoryA("C:\\OrlaTest", nullptr);
    CreateDirectoryA("C:\\OrlaTest\\Tune", nullptr);
    CreateDirectoryA("C:\\OrlaTest\\Tune\\Old", nullptr);
    for (const char* name : {"C:\\OrlaTest\\Tune\\atune.u", "C:\\OrlaTest\\Tune\\second.u",
                             "C:\\OrlaTest\\Tune\\notes.txt", "C:\\OrlaTest\\Tune\\Old\\old.u"}) {
      HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
    // A known starting point, which the first test expects to find again after the dialog has
    // closed.
    SetCurrentDirectoryA("C:\\");
  }
};

TEST_F(FileSelect, AFilePickedFromTheListIsWrittenBack) {
  Request r = tuneRequest();
  uidriver::Driver driver;
  std::vector<std::string> files;
  std::string shownName;
  // The list and the name are read before the pick, so they show what the dialog offered on
  // opening.
  driver.readList(kTitle, IDC_FS_FILES, &files);
  driver.readText(kTitle, IDC_FS_NAME, &shownName);
  driver.pickListEntry(kTitle, IDC_FS_FILES, "second.u");
  driver.click(kTitle, IDOK);
  driver.start();

  EXPECT_EQ(fs_FileSelectDlg(r.bytes), 1);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(files, (std::vector<std::string>{"atune.u", "second.u"})) << "by pattern, any case";
  EXPECT_EQ(shownName, "ATUNE.U") << "the caller's name is offered";
  EXPECT_EQ(r.integer(FS_CANCELLED), 0);
  EXPECT_TRUE(sameText(r.text(FS_NAME), "second.u")) << r.text(FS_NAME);
  EXPECT_TRUE(sameText(r.text(FS_DIRECTORY), "C:\\OrlaTest\\Tune\\")) << r.text(FS_DIRECTORY);
  EXPECT_EQ(currentDirectory(), "C:\\") << "the process's current directory is put back";
}

TEST_F(FileSelect, AnotherDirectoryIsEnteredByDoubleClick) {
  Request r = tuneRequest();
  uidriver::Driver driver;
  std::vector<std::string> files;
  // The file list is read after this step, so it must hold the contents of Old. The double click
  // on a file then ends the dialog without OK.
  doubleClickEntry(driver, kTitle, IDC_FS_DIRS, "[old]");
  driver.readList(kTitle, IDC_FS_FILES, &files);
  doubleClickEntry(driver, kTitle, IDC_FS_FILES, "old.u");
  driver.start();

  EXPECT_EQ(fs_FileSelectDlg(r.bytes), 1);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(files, (std::vector<std::string>{"old.u"}));
  EXPECT_EQ(r.integer(FS_CANCELLED), 0);
  EXPECT_TRUE(sameText(r.text(FS_NAME), "old.u")) << r.text(FS_NAME);
  EXPECT_TRUE(sameText(r.text(FS_DIRECTORY), "C:\\OrlaTest\\Tune\\Old\\"))
      << r.text(FS_DIRECTORY);
}

TEST_F(FileSelect, CancelLeavesTheBlockCancelled) {
  Request r = tuneRequest();
  r.setInt(FS_CANCELLED, 0);  // the dialog sets it itself on entry
  uidriver::Driver driver;
  // A file is picked before cancelling, to show that the pick does not reach the block's name or
  // directory.
  driver.pickListEntry(kTitle, IDC_FS_FILES, "second.u");
  driver.click(kTitle, IDCANCEL);
  driver.start();

  EXPECT_EQ(fs_FileSelectDlg(r.bytes), 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(r.integer(FS_CANCELLED), 1);
  EXPECT_EQ(r.text(FS_NAME), "ATUNE.U");
  EXPECT_EQ(r.text(FS_DIRECTORY), "C:\\ORLATEST\\TUNE\\");
}

TEST_F(FileSelect, AMissingFileIsRefusedWhenItMustExist) {
  struct Case {
    int32_t mustExist;
    int result;
  };
  // NEW.U is not in the folder: with mustExist 1 the OK is refused and the call ends in 0 by
  // cancelling, with mustExist 0 the name is accepted and the call gives 1.
  for (const Case c : {Case{1, 0}, Case{0, 1}}) {
    Request r = tuneRequest();
    r.setInt(FS_MUST_EXIST, c.mustExist);
    uidriver::Driver driver;
    std::string after;
    driver.setText(kTitle, IDC_FS_NAME, "NEW.U");
    driver.click(kTitle, IDOK);
    // Refused: the dialog is still there and still offers the name; then it is cancelled.
    if (c.result == 0) {
      driver.readText(kTitle, IDC_FS_NAME, &after);
      driver.click(kTitle, IDCANCEL);
    }
    driver.start();
    EXPECT_EQ(fs_FileSelectDlg(r.bytes), c.result) << c.mustExist;
    ASSERT_TRUE(driver.finish(120000)) << driver.log();
    if (c.result == 0) {
      EXPECT_EQ(after, "NEW.U");
      EXPECT_EQ(r.integer(FS_CANCELLED), 1);
    } else {
      EXPECT_EQ(r.text(FS_NAME), "NEW.U");
      EXPECT_EQ(r.integer(FS_CANCELLED), 0);
    }
  }
}

TEST_F(FileSelect, UnterminatedTextsAreCutToTheirFields) {
  Request r = tuneRequest();
  std::memset(r.bytes + FS_TITLE, 'T', FS_TITLE_SIZE);  // runs into the pattern
  std::memset(r.bytes + FS_NAME, 'n', FS_NAME_SIZE);    // runs into the directory
  // The title field is filled to its last byte, so the caption keeps one character less to leave
  // room for the terminator. The driver looks the dialog up by this caption, so a title cut
  // elsewhere would not match it.
  const std::string caption(FS_TITLE_SIZE - 1, 'T');
  uidriver::Driver driver;
  std::string name;
  driver.readText(caption, IDC_FS_NAME, &name);
  driver.click(caption, IDCANCEL);
  driver.start();
  EXPECT_EQ(fs_FileSelectDlg(r.bytes), 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(name, std::string(FS_NAME_SIZE - 1, 'n'));
}

}  // namespace
