// The controller menu's items: the instrument's self-test, the switch of the start-up script,
// the reboot, the display and button test, and the test of the request to the host's web
// server. All run in the button task.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontpanel/lui_actions.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_http.h"
#include "frontpanel/lui_menus.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"

namespace {

constexpr int kSelfTestAnnounce = 100;

void sendBoot() {
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  LUIbCommand("BOOT", reply, error);
}

// The self-test's result shown over everything else for its hold, with a tone once it shows.
void announceWithTone(const char* text, int holdTicks) {
  LUIclear_display();
  LUIwriteSTR(text, 0);
  LUIIncomingMessageDisplay = 1;
  LUItone();
  osTaskDelay(holdTicks);
  LUIIncomingMessageDisplay = 0;
  LUIclear_display();
  LUIwriteSTR(LUIPreviousDisplayContents, 0);
  osTaskDelay(10);
}

// True only for a reply that begins with the integer 0. An empty reply (the query failed, or
// never ran) is no passed test.
bool selfTestPassed(const char* reply) {
  char* end = nullptr;
  const long result = std::strtol(reply, &end, 10);
  return end != reply && result == 0;
}

// The script switch's file steps on the flash disk. False at the first that failed: the
// controller must not be saved and restarted into a half-done switch.
bool switchStartupScript() {
  if (osChdir("/flash/") != OS_OK) {
    if (LUIDebug) LUIvexo.traceMsg("LUI error: cannot change to /flash/\n");
    return false;
  }
  if (osCopy("startup_netxdv", "STARTUP") != OS_OK) {
    if (LUIDebug) LUIvexo.traceMsg("LUI error: cannot copy startup_netxdv to STARTUP\n");
    return false;
  }
  // A marker that is not there is as good as one removed.
  if (osRemove("BOOTPONLY") != OS_OK && osFileExists("BOOTPONLY")) {
    if (LUIDebug) LUIvexo.traceMsg("LUI error: cannot delete BOOTPONLY\n");
    return false;
  }
  return true;
}

struct TestButton {
  int bit;
  int tones;  // how often the tone sounds for it
  const char* pressing;
  const char* released;
};

constexpr TestButton kTestButtons[] = {
    {LUI_BUTTON_MENU, 1, "You are pressing the'Menu' button", "You released the    'Menu' button"},
    {LUI_BUTTON_ITEM, 2, "You are pressing the'Item' button", "You released the    'Item' button"},
    {LUI_BUTTON_UP, 3, "You are pressing the'Arrow-Up' button",
     "You released the    'Arrow-Up' button"},
    {LUI_BUTTON_DOWN, 4, "You are pressing the'Arrow-Down' button",
     "You released the    'Arrow-Down' button"},
    {LUI_BUTTON_YES, 5, "You are pressing the'Yes/Select' button",
     "You released the    'Yes/Select' button"},
};

// Pressed now (bit 0) and not in the reading before.
bool newlyPressed(int bit) {
  return (LUIbuttonReading & bit) == 0 && (LUIbuttonPrevious & bit) != 0;
}

void nextTestReading() {
  osSemTake(LUIirq_sem, OS_WAIT_FOREVER);
  LUIButtonNextReading();
  if (LUIDebug) LUIvexo.traceMsg("mask = %x\n", LUIbuttonReading);
}

}  // namespace

void LUISaveFlashDisk() {
  if (tq3Version() == 1) diskFlash();
  else flashDisk();
}

void LUISelfTestItem() {
  if (LUIQuorvistLock) {
    LUItone();
    LUIwrite_string("XDV locked...       request cancelled", 0);
    return;
  }
  if (LUILongProcessLock) {
    LUIwrite_string("(MS busy...         request cancelled)", 0);
    osTaskDelay(LUI_MESSAGE_HOLD);
    LUIwrite_string(LUIvalid_text, 0);
    return;
  }
  LUIwrite_string("Reboot controller   after self-test", 0);
  LUItone();
  osTaskDelay(3);
  LUItone();
  osTaskDelay(5);
  osTaskDelay(200);
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  LUIbCommand("TEST:CONF?", reply, error);
  const bool passed = selfTestPassed(reply);
  if (passed) {
    LUItone();
  } else {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) osTaskDelay(3);
      LUItone();
    }
  }
  osTaskDelay(200);
  const char* result = passed ? "Test OK" : "Test failed";
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  LUIMessageStackPush(result, 0);
  osSemGive(LUIMsgStack_sem);
  announceWithTone(result, kSelfTestAnnounce);
}

void LUIStartupSwitchScreen() {
  const int partitions = ideFsPartitions();
  // No disk to switch on: the item is passed over as the Item button would.
  if (partitions == 0) {
    LUINextItem();
    return;
  }
  const char* text = "Switch instrument   identity to NetXDV? ";
  LUIShowValid(text);
  // Yes/Select: the screen stays.
  while (LUIQuestionWait(text)) {
    if (LUIHostHoldsInstrument()) {
      LUItone();
      LUIwrite_string("Request denied", 0);
      continue;
    }
    LUIvexo.traceMsg("Number of active partitions on disk = %d", partitions);
    if (!switchStartupScript()) {
      LUItone();
      LUIwrite_string("Cannot update       new settings", 0);
      continue;
    }
    LUItone();
    LUIwrite_string("(updating flash...)", 0);
    LUISaveFlashDisk();
    osTaskDelay(LUI_MESSAGE_HOLD);
    LUItone();
    LUIwrite_string("(reboot...)", 0);
    sendBoot();
  }
}

void LUIRebootItem() {
  if (LUIHostHoldsInstrument()) {
    LUItone();
    LUIwrite_string("Quorvist present    reboot rejected", 0);
    return;
  }
  if (tq3Version() == 1) {
    LUIwrite_string("(reboot...)", 0);
    sendBoot();
  } else {
    LUIwrite_string("Cycle XDV power now to initiate reboot", 0);
    osTaskDelay(10 * LUIticksPerSecond);
  }
}

void LUIDisplayTestItem() {
  static const char* const kLines[] = {
      "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "OOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO",
      "1234567890123456789012345678901234567890", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN",
  };
  LUIbuttonReading = 0xff;
  LUItone();
  for (const char* line : kLines) {
    LUIwrite_string(line, 0);
    osTaskDelay(50);
  }
  LUIwrite_string("Press button", 0);
  for (;;) {
    nextTestReading();
    for (const TestButton& b : kTestButtons) {
      if (!newlyPressed(b.bit)) continue;
      LUIwrite_string(b.pressing, 0);
      for (int i = 0; i < b.tones; ++i) {
        LUItone();
        osTaskDelay(20);
      }
      while ((LUIbuttonReading & b.bit) == 0) nextTestReading();
      LUIwrite_string(b.released, 0);
    }
    // Only No/Cancel ends the test; every other button is shown and changes nothing.
    if (newlyPressed(LUI_BUTTON_NO)) {
      LUIwrite_string("(LUI button check   terminated)", 0);
      osTaskDelay(LUI_MESSAGE_HOLD);
      LUIbuttonReading = 0xff;
      LUIwrite_string(LUIvalid_text, 0);
      return;
    }
  }
}

const char* LUIHttpCheckText(const char* reply) {
  switch (std::atoi(reply)) {
    case -1:
      return "(invalid HTTP query)";
    case -2:
      return "(cannot open        http.ini file)";
    case -3:
      return "(no information     available)";
    case -4:
      return "(cannot open        XDV file)";
    default:
      return "(successful)";
  }
}

void LUIHttpCheckItem() {
  LUIwrite_string("trying to connect toWWW-Server", 0);
  LUItone();
  char buffer[LUI_HTTP_BUFFER] = {};
  const int received = LUIhttp_get(buffer);
  if (received == -1) {
    if (LUIDebug) LUIvexo.traceMsg("LUI error: Quorvist WWW-Server not ready...\n");
    LUIwrite_string("(not successful)", 0);
    osTaskDelay(LUI_MESSAGE_HOLD);
    LUIwrite_string(LUIvalid_text, 0);
    return;
  }
  // The reply is read as text: a full buffer keeps its terminator.
  buffer[received < 0 || received >= LUI_HTTP_BUFFER ? LUI_HTTP_BUFFER - 1 : received] = '\0';
  if (LUIDebug) LUIvexo.traceMsg("%s\n", buffer);
  const char* text = LUIHttpCheckText(buffer);
  LUIwrite_string(text, 0);
  osTaskDelay(120);
  LUIwrite_string(LUIvalid_text, 0);
}
