// Screens of the status, host and maintenance menus: each shows its text, refreshes it on its
// period and ends on a button. Texts shared with the status task are read under their
// semaphores, the message stack's before the status line's, in the status task's order.
#include "frontpanel/lui_screens.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_menus.h"
#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_sequences.h"
#include "frontpanel/lui_vexo.h"

namespace {

// Runs the panel's screens as loops in the button task: draw a text, wait in LUIScreenWait for a
// button or the timeout, redraw on the timeout, and act on the button. Shared texts are copied
// under their semaphore and written to the display only after it is given back. Vent and pump-down
// requests first test LUIQuorvistLock and LUILongProcessLock, then set the latter and start a task
// that clears it when it ends.
constexpr int kViewerPeriod = 80;

// A screen whose text is rebuilt at each refresh; it ends on any button, or on an interrupt
// without one, as every live screen leaves.
void simpleLiveScreen(void (*build)(char* text)) {
  char text[LUI_TEXT];
  build(text);
  LUIShowValid(text);
  for (;;) {
    const int button = LUIScreenWait(LUI_SCREEN_PERIOD);
    if (button == LUI_SCREEN_TIMEOUT) {
      build(text);
      LUIShowValid(text);
      continue;
    }
    LUILeaveScreen(button);
    return;
  }
}

void buildLocalRemote(char* text) {
  // The word "connected" is shown as local; any other word goes on the display unchanged.
  const char* where = std::strcmp(LUISysStatCnct, "connected") == 0 ? "local" : LUISysStatCnct;
  // The blanks pad the heading to 20 characters, one display line, so the value starts on the
  // second line.
  std::snprintf(text, LUI_TEXT, "The instrument is   %s", where);
}

void buildInstrumentName(char* text) {
  osSemTake(LUIInstrName_sem, OS_WAIT_FOREVER);
  std::snprintf(text, LUI_TEXT, "Name of instrument  %s", LUIInstrumentName);
  osSemGive(LUIInstrName_sem);
}

const char* ventText() {
  // LUIVent sets the flag once it holds the lock and clears it before posting its result, so the
  // prompt still shows for a moment after Yes.
  return LUIVentInProgress ? "System is being     vented..." : "Prepare to vent?    turn off GC";
}

}  // namespace

void LUIStatusScreen() {
  osSemTake(LUISysStatInst_sem, OS_WAIT_FOREVER);
  cpystrn(LUIvalid_text, LUISysStatInst, LUI_TEXT - 1);
  osSemGive(LUISysStatInst_sem);
  LUIwrite_string(LUIvalid_text, 0);
  for (;;) {
    const int button = LUIScreenWait(LUI_SCREEN_PERIOD);
    if (button != LUI_SCREEN_TIMEOUT) {
      if (button == LUI_BUTTON_MENU) LUIbuttonReading = 0xff;
      LUILeaveScreen(button);
      return;
    }
    if (LUIQuorvistLock) {
      // While the host holds the instrument the status line is its newest message.
      osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
      osSemTake(LUISysStatInst_sem, OS_WAIT_FOREVER);
      // LUIMessageStackTos is one past the newest entry. The text is copied before the stack's
      // semaphore is given, so no guarded push can come between lookup and copy.
      const char* newest = LUIMessageStackScreen(LUIMessageStackTos - 1);
      cpystrn(LUISysStatInst, newest != nullptr ? newest : "asking Quorvist", LUI_TEXT - 1);
      osSemGive(LUISysStatInst_sem);
      osSemGive(LUIMsgStack_sem);
    }
    osSemTake(LUISysStatInst_sem, OS_WAIT_FOREVER);
    // Menu item 0,0 gets the same line as the display; one hold of the semaphore covers both
    // copies, so they cannot differ.
    cpystrn(LUIMenuItem(0, 0), LUISysStatInst, LUI_TEXT - 1);
    cpystrn(LUIvalid_text, LUISysStatInst, LUI_TEXT - 1);
    osSemGive(LUISysStatInst_sem);
    LUIwrite_string(LUIvalid_text, 0);
  }
}

// Each outer pass draws the entry at index and waits for a button. Timeouts stay in the inner
// loop, which jumps to the newest entry when LUIMessageNewIncoming is set.
void LUIMessageViewer() {
  char text[LUI_TEXT];
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  // Until the stack has filled, LUIMessageStackTos is also the count; after that the count stays
  // at 20.
  const int total = LUIStackFull ? 20 : LUIMessageStackTos;
  osSemGive(LUIMsgStack_sem);
  std::snprintf(text, sizeof text, "(%d total messages)", total);
  LUIwrite_string(text, 0);
  osTaskDelay(40);
  int index = LUIMessageStackTos - 1;
  for (;;) {
    osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
    const char* entry = LUIMessageStackScreen(index);
    const bool shown = entry != nullptr;
    cpystrn(text, shown ? entry : "no message...", LUI_TEXT - 1);
    osSemGive(LUIMsgStack_sem);
    LUIwrite_string(text, 0);

    int button;
    while ((button = LUIScreenWait(kViewerPeriod)) == LUI_SCREEN_TIMEOUT) {
      osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
      // Flag, index and text are handled in one hold, so they belong to the same state of the
      // stack.
      if (LUIMessageNewIncoming) {
        LUIMessageNewIncoming = 0;
        index = LUIMessageStackTos - 1;
        const char* newest = LUIMessageStackScreen(index);
        cpystrn(text, newest != nullptr ? newest : "no message...", LUI_TEXT - 1);
        osSemGive(LUIMsgStack_sem);
        LUIwrite_string(text, 0);
      } else {
        osSemGive(LUIMsgStack_sem);
      }
    }
    switch (button) {
      case LUI_BUTTON_MENU:
        LUINextMenu();
        return;
      case LUI_BUTTON_ITEM:
        LUIbuttonReading = 0xff;
        LUINextItem();
        return;
      case LUI_BUTTON_NO:
        LUIbuttonReading = 0xff;
        LUIButtonNO_CANCEL();
        return;
      case LUI_BUTTON_UP:
        if (shown) {
          osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
          ++index;
          // A full stack has indices 0 to 19, so 19 steps to 0; with LUIMessageStackTos at 5 and
          // no wrap yet, 4 steps to 0.
          if (index > 19 && LUIStackFull) index = 0;
          if (index >= LUIMessageStackTos && !LUIStackFull) index = 0;
          osSemGive(LUIMsgStack_sem);
        }
        // Leaves only the switch; the outer loop then draws the entry at the new index.
        break;
      case LUI_BUTTON_DOWN:
        if (shown) {
          osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
          --index;
          // Below 0 the index wraps to the highest one in use: 19 when full, 4 with five messages.
          if (index < 0) index = LUIStackFull ? 19 : LUIMessageStackTos - 1;
          osSemGive(LUIMsgStack_sem);
        }
        break;
      default:
        break;
    }
  }
}

void LUIReleaseLock() {
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  LUIbCommand("CONFIG:INST:LOCK?", reply, error);
  // atoi stops at the first comma, so a reply of the form 1,name,address counts as 1.
  if (std::atoi(reply) == 0) {
    LUIwrite_string("Instrument already  unlocked", 0);
    return;
  }
  LUItone();
  LUIwrite_string("(unlock.....)", 0);
  osTaskDelay(40);
  LUIbCommand("CONFIG:INST:LOCK OFF", reply, error);
  if (error[0] != '\0') {
    if (LUIDebug) LUIvexo.traceMsg("LUI message: err = %s\n", error);
    // "Instrument cannot be" fills the first line's 20 characters, so the missing blank does not
    // show.
    LUIwrite_string("Instrument cannot beunlocked", 0);
  } else {
    LUIwrite_string("Instrument unlocked", 0);
    // Cleared only when the command left no error; after a refusal the panel goes on treating the
    // instrument as held.
    LUIQuorvistLock = 0;
  }
}

void LUILocalRemoteScreen() { simpleLiveScreen(buildLocalRemote); }

void LUIInstrumentNameScreen() {
  if (LUIDebug) {
    char text[LUI_TEXT];
    buildInstrumentName(text);
    LUIvexo.traceMsg("LUI message: %s\n", text);
  }
  simpleLiveScreen(buildInstrumentName);
}

void LUIVentScreen() {
  LUIShowValid("Prepare to vent?    turn off GC");
  for (;;) {
    const int button = LUIScreenWait(LUI_SCREEN_PERIOD);
    if (button == LUI_SCREEN_TIMEOUT) {
      LUIShowValid(ventText());
      continue;
    }
    if (button != LUI_BUTTON_YES) {
      LUILeaveScreen(button);
      return;
    }
    // Yes/Select: the screen stays.
    if (LUIQuorvistLock) {
      // A running sequence sets LUIQuorvistLock as well, so once it has the lock a second Yes ends
      // here; the busy text covers the time before that.
      LUItone();
      LUIwrite_string("(XDV locked...      request cancelled)", 0);
      osTaskDelay(LUI_MESSAGE_HOLD);
    } else if (LUILongProcessLock) {
      LUIwrite_string("(MS busy...         request cancelled)", 0);
      osTaskDelay(LUI_MESSAGE_HOLD);
    } else {
      // Set before the start: the sequence clears it at its end, and startSequence when no task
      // can be made, so setting it afterwards could leave it standing.
      LUILongProcessLock = 1;
      LUIventSuccess = 0;
      LUIStartVent();
    }
  }
}

// A single action without a loop: the busy and started texts are held for LUI_MESSAGE_HOLD, then
// LUIvalid_text is put back. The task is started last, after that hold.
void LUIPumpDownItem() {
  if (LUIQuorvistLock) {
    LUItone();
    LUIwrite_string("XDV locked...       request cancelled", 0);
  } else if (LUILongProcessLock) {
    LUIwrite_string("(MS busy...         request cancelled)", 0);
    osTaskDelay(LUI_MESSAGE_HOLD);
    LUIwrite_string(LUIvalid_text, 0);
  } else {
    LUILongProcessLock = 1;
    LUIwrite_string("(Pump down started)", 0);
    osTaskDelay(LUI_MESSAGE_HOLD);
    LUIwrite_string(LUIvalid_text, 0);
    LUIStartPumpDown();
  }
}

void LUIMSParametersRefused() {
  LUItone();
  LUIwrite_string("(Quorvist present   menu deactivated)   ", 0);
  osTaskDelay(200);
  // The counter goes back to 0 together with the text of item 0 of menu 3, so the two agree.
  LUIitem_counter = 0;
  LUIShowValid(LUIMenuItem(3, 0));
}
