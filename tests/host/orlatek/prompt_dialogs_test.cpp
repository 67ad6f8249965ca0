// The INPUT and ONOFF prompt dialogs answered by the test driver: what they show, the edit's
// character filter fed real WM_CHAR messages, texts refused on OK, Cancel, the prompt's limit.
#include <windows.h>

#include <string>

#include "host/orlatek/prompt_dialogs.h"
#include "host/orlatek/resources/prompts_ids.h"
#include "platform/host/uidriver/uidriver.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// Answers modal prompt dialogs with queued steps and checks what they showed, returned and stored.
// Each test first queues the steps on a driver and starts it, then calls the dialog function,
// which blocks until a step closes the dialog. Steps write what they read into locals of the test,
// so those are looked at after finish has returned true. Dialogs are found by window title, and
// the integer and double forms share the title "Input".
constexpr const char* kInput = "Input";
constexpr const char* kOnOff = "On or Off";

// An unset, empty or overlong variable gives an empty string: for a value that does not fit, the
// call returns the size it needs, which is not below the buffer's size.
std::string environment(const char* name) {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

std::string textOf(HWND window) {
  char text[256] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Types each character of `refused` through the dialog's message loop, each followed by a '0':
// when the '0' shows, the character before it was handled, and it must not show.
void typeRefusedOneByOne(uidriver::Driver& driver, const std::string& refused) {
  // The step runs after this function has returned, so it captures its own copy of the characters.
  driver.add("type refused characters '" + refused + "'", [refused](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", kInput);
    HWND edit = dialog != nullptr ? d.findControl(dialog, IDC_PROMPT_EDIT) : nullptr;
    if (edit == nullptr) return false;
    std::string expected = textOf(edit);
    // Typing goes on at the end of the text.
    SendMessageA(edit, EM_SETSEL, expected.size(), expected.size());
    // For "ax" on an empty edit the expected text grows from "0" to "00"; had 'a' got through, the
    // edit would show "a" or "a0" and the step would fail.
    for (char c : refused) {
      // Widened through unsigned char, so that a character above 127 is not sign-extended in the
      // WPARAM.
      PostMessageA(edit, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
      PostMessageA(edit, WM_CHAR, '0', 1);
      expected += '0';
      // Posted messages are handled later, so the text is polled for up to 60 seconds. The length
      // alone ends the wait; the comparison after it decides whether the right character arrived.
      const ULONGLONG end = GetTickCount64() + 60000;
      while (textOf(edit).size() < expected.size() && GetTickCount64() < end) Sleep(10);
      if (textOf(edit) != expected) {
        d.note(std::string("  after '") + c + "' the edit shows '" + textOf(edit) + "'");
        // Closed, so the test fails with the log rather than wait on the dialog.
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        return false;
      }
    }
    return true;
  });
}

TEST(PromptDialogs, IntegerInputShowsTheDefaultAndTakesASignedNumber) {
  uidriver::Driver driver;
  std::string prompt;
  std::string shown;
  driver.readText(kInput, IDC_PROMPT_TEXT, &prompt);
  driver.readText(kInput, IDC_PROMPT_EDIT, &shown);
  driver.setText(kInput, IDC_PROMPT_EDIT, "");
  typeRefusedOneByOne(driver, "ax.E+ ,");
  // The seven refused characters have left seven zeros, which must go before the number is typed.
  driver.setText(kInput, IDC_PROMPT_EDIT, "");
  driver.typeInto(kInput, IDC_PROMPT_EDIT, "-42");
  clickToClose(driver, kInput, IDOK);
  driver.start();
  int value = 0;
  EXPECT_EQ(InputIntDialog(nullptr, 7, "How many?", &value), 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(prompt, "How many?");
  EXPECT_EQ(shown, "7");
  EXPECT_EQ(value, -42);
}

TEST(PromptDialogs, DoubleInputFiltersAndSnapshot) {
  uidriver::Driver driver;
  std::string shown;
  driver.readText(kInput, IDC_PROMPT_EDIT, &shown);
  driver.setText(kInput, IDC_PROMPT_EDIT, "1");
  // Eight refused characters leave eight zeros after the '1', making 100000000; the ".5" typed
  // next goes on from there.
  typeRefusedOneByOne(driver, "abcxyzE+");
  driver.typeInto(kInput, IDC_PROMPT_EDIT, ".5");
  const std::string snapshots = environment("UIDRIVER_SNAPSHOTS");
  // Taken before the closing click, while the window still exists, and only when the variable
  // names a folder.
  if (!snapshots.empty()) driver.snapshot(kInput, snapshots + "/input_dialog.png");
  clickToClose(driver, kInput, IDOK);
  driver.start();
  double value = 0.0;
  EXPECT_EQ(InputDoubleDialog(nullptr, 2.5, "Parameter? (0.00 to 99.00)", &value), 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  // The default 2.5 is shown with three decimals.
  EXPECT_EQ(shown, "2.500");
  EXPECT_EQ(value, 100000000.5) << "'1', a zero after each refused letter, '.5'";
}

// Texts the filter cannot stop (set as a paste would) are checked on OK: refused ones keep the
// dialog open with the text, an accepted one closes it.
TEST(PromptDialogs, OkRefusesWhatIsNotOneNumber) {
  struct Case {
    bool doubleForm;
    const char* refused;
    const char* accepted;
    // A double holds each int32 exactly, so one field serves both forms, down to -2147483648.
    double value;
  };
  const Case cases[] = {
      {true, "1e39", "12  ", 12.0},
      {true, "3 x", "-0.25", -0.25},
      {true, "", "1e3", 1000.0},
      {false, "3 x", " -17 ", -17.0},
      {false, "12-3", "-2147483648", -2147483648.0},
      {false, "-", "0", 0.0},
      {false, "99999999999", "2147483647", 2147483647.0},
  };
  for (const Case& c : cases) {
    uidriver::Driver driver;
    std::string after;
    driver.setText(kInput, IDC_PROMPT_EDIT, c.refused);
    driver.click(kInput, IDOK);
    // This step needs the dialog still open after OK: if the refused text had been accepted, there
    // would be no edit left to read.
    driver.readText(kInput, IDC_PROMPT_EDIT, &after);
    driver.setText(kInput, IDC_PROMPT_EDIT, c.accepted);
    clickToClose(driver, kInput, IDOK);
    driver.start();
    if (c.doubleForm) {
      double value = 0.0;
      EXPECT_EQ(InputDoubleDialog(nullptr, 1.0, "x", &value), 0);
      EXPECT_EQ(value, c.value) << c.accepted;
    } else {
      int value = 0;
      EXPECT_EQ(InputIntDialog(nullptr, 1, "x", &value), 0);
      EXPECT_EQ(value, c.value) << c.accepted;
    }
    ASSERT_TRUE(driver.finish(120000)) << driver.log();
    EXPECT_EQ(after, c.refused) << "the dialog stayed with the refused text";
  }
}

TEST(PromptDialogs, CancelLeavesTheDefault) {
  uidriver::Driver driver;
  // Both number dialogs have the same title, so only the order of the steps ties "55" to the first
  // call and "5.5" to the second. The calls below must keep that order.
  driver.setText(kInput, IDC_PROMPT_EDIT, "55");
  clickToClose(driver, kInput, IDCANCEL);
  driver.setText(kInput, IDC_PROMPT_EDIT, "5.5");
  clickToClose(driver, kInput, IDCANCEL);
  driver.click(kOnOff, IDC_PROMPT_OFF);
  clickToClose(driver, kOnOff, IDCANCEL);
  driver.start();
  int number = 0;
  EXPECT_EQ(InputIntDialog(nullptr, 8, "x", &number), 0) << "Cancel ends with 0, as OK does";
  EXPECT_EQ(number, 8);
  double real = 0.0;
  EXPECT_EQ(InputDoubleDialog(nullptr, 0.125, "x", &real), 0);
  EXPECT_EQ(real, 0.125);
  // 5 is neither choice, so any store would show. Here Cancel returns -2, while the number dialogs
  // return 0 and store the default, which a caller cannot tell from OK.
  int onOff = 5;
  EXPECT_EQ(OnOffDialog(nullptr, 1, "x", &onOff), -2);
  EXPECT_EQ(onOff, 5) << "a cancelled choice stores nothing";
  EXPECT_TRUE(driver.finish(120000)) << driver.log();
}

TEST(PromptDialogs, OnOffChecksTheDefaultAndStoresTheChoice) {
  struct Case {
    int defaultValue;
    int expectedOn;  // BST_ state of "O&n or Yes" on opening
    int click;       // 0: none
    int value;
  };
  // The rows without a click show that OK alone gives back the default; the other two switch away
  // from it.
  const Case cases[] = {
      {1, BST_CHECKED, 0, 1},
      {0, BST_UNCHECKED, 0, 0},
      {1, BST_CHECKED, IDC_PROMPT_OFF, 0},
      {0, BST_UNCHECKED, IDC_PROMPT_ON, 1},
  };
  for (const Case& c : cases) {
    uidriver::Driver driver;
    // Neither BST_UNCHECKED (0) nor BST_CHECKED (1), so a state that was not read fails the
    // comparison.
    int on = -1;
    std::string prompt;
    driver.readCheck(kOnOff, IDC_PROMPT_ON, &on);
    driver.readText(kOnOff, IDC_PROMPT_TEXT, &prompt);
    if (c.click != 0) driver.click(kOnOff, c.click);
    clickToClose(driver, kOnOff, IDOK);
    driver.start();
    int value = -1;
    EXPECT_EQ(OnOffDialog(nullptr, c.defaultValue, "Do Tune Graphics?", &value), 0);
    ASSERT_TRUE(driver.finish(120000)) << driver.log();
    EXPECT_EQ(on, c.expectedOn) << c.defaultValue;
    EXPECT_EQ(value, c.value) << c.defaultValue << " " << c.click;
    EXPECT_EQ(prompt, "Do Tune Graphics?");
  }
}

TEST(PromptDialogs, APromptOver78CharactersFails) {
  const std::string longest(78, 'p');
  uidriver::Driver driver;
  std::string shown;
  driver.readText(kInput, IDC_PROMPT_TEXT, &shown);
  clickToClose(driver, kInput, IDOK);
  driver.start();
  int value = 0;
  EXPECT_EQ(InputIntDialog(nullptr, 3, longest.c_str(), &value), 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(shown, longest);

  // No steps are queued for these three calls, so they must fail before a dialog opens; an open
  // one would wait with nobody to answer it.
  const std::string tooLong(79, 'p');
  EXPECT_EQ(InputIntDialog(nullptr, 3, tooLong.c_str(), &value), -1);
  double real = 0.0;
  EXPECT_EQ(InputDoubleDialog(nullptr, 3.0, tooLong.c_str(), &real), -1);
  EXPECT_EQ(OnOffDialog(nullptr, 1, tooLong.c_str(), &value), -1);
}

}  // namespace
