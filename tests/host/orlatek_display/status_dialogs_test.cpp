// The status dialogs used as a person would: the fault list's Select All and Copy put its text on
// the real clipboard, OK ends it; the equilibration dialogs' Override sets the caller's flag and
// leaves the dialog open.
#include <windows.h>

#include <cstdint>
#include <string>

#include "host/orlatek/resources/status_dialogs_ids.h"
#include "host/orlatek/status_dialogs.h"
#include "platform/host/uidriver/uidriver.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

constexpr const char* kFaultList = "Mass Spectrometer Faults";
constexpr const char* kEquil = "MS Temperature Equilibration";

std::string clipboardText() {
  std::string text;
  if (!OpenClipboard(nullptr)) return "<clipboard not opened>";
  HANDLE data = GetClipboardData(CF_TEXT);
  if (data != nullptr) {
    const char* chars = static_cast<const char*>(GlobalLock(data));
    if (chars != nullptr) text = chars;
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

void clipboardSet(const std::string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  SetClipboardData(CF_TEXT, block);
  CloseClipboard();
}

TEST(FaultListDialog, SelectAllAndCopyPutTheFaultTextOnTheClipboard) {
  const std::string faults =
      "Multiplier voltage out of range\r\nSource temperature not ready\r\n";
  clipboardSet("before");
  uidriver::Driver driver;
  std::string shown;
  std::string copied;
  driver.readText(kFaultList, IDC_FAULTLIST_TEXT, &shown);
  driver.click(kFaultList, IDC_FAULTLIST_SELECT_ALL);
  driver.click(kFaultList, IDC_FAULTLIST_COPY);
  // The click is handled by the dialog's thread; the copy lands a moment later.
  driver.add("read the clipboard", [&copied](uidriver::Driver& d) {
    const ULONGLONG end = GetTickCount64() + 60000;
    do {
      copied = clipboardText();
      if (copied != "before") return true;
      Sleep(20);
    } while (GetTickCount64() < end);
    d.note("  the clipboard kept its old text");
    return false;
  });
  // Help asks for the fault list's topic and leaves the dialog open.
  driver.click(kFaultList, IDC_FAULTLIST_HELP);
  clickToClose(driver, kFaultList, IDOK);
  driver.start();
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), "FAULTLIST", nullptr, FaultListDlgProc,
                      reinterpret_cast<LPARAM>(faults.c_str()));
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(shown, faults);
  EXPECT_EQ(copied, faults);
}

TEST(FaultListDialog, EscEndsTheListAsOkDoes) {
  const std::string faults = "Source temperature not ready\r\n";
  uidriver::Driver driver;
  driver.key(kFaultList, IDC_FAULTLIST_TEXT, VK_ESCAPE);
  driver.start();
  const INT_PTR result =
      DialogBoxParamA(GetModuleHandleA(nullptr), "FAULTLIST", nullptr, FaultListDlgProc,
                      reinterpret_cast<LPARAM>(faults.c_str()));
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(result, IDOK);
}

// Pumps the thread's messages through the modeless dialog until the flag is set or a minute has
// passed.
void runModeless(HWND dialog, const int32_t& flag) {
  const ULONGLONG end = GetTickCount64() + 60000;
  while (flag == 0 && GetTickCount64() < end) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageA(dialog, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
    }
  }
}

TEST(EquilDialog, OverrideSetsTheCallersFlagAndLeavesTheDialogOpen) {
  for (const char* name : {"EQUIL", "EQUILQ7"}) {
    SCOPED_TRACE(name);
    int32_t overrideFlag = 0;
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), name, nullptr, EquilDlgProc,
                                     reinterpret_cast<LPARAM>(&overrideFlag));
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    uidriver::Driver driver;
    driver.click(kEquil, IDC_EQUIL_OVERRIDE);
    driver.start();
    runModeless(dialog, overrideFlag);
    ASSERT_TRUE(driver.finish(60000)) << driver.log();
    EXPECT_EQ(overrideFlag, 1);
    EXPECT_TRUE(IsWindow(dialog));
    // Enter presses the default button, Override, too.
    overrideFlag = 0;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_EQ(overrideFlag, 1);
    DestroyWindow(dialog);
  }
}

}  // namespace
