// Button reading and decoding, the menu navigation, and the button task's main loop with the
// dispatch of each item's routine.
#include "frontpanel/lui_buttons.h"

#include <cstring>

#include "frontpanel/lui_actions.h"
#include "frontpanel/lui_handshake.h"
#include "frontpanel/lui_menus.h"
#include "frontpanel/lui_params.h"
#include "frontpanel/lui_screens.h"
#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"

// Turns front-panel interrupts into button codes and button codes into menu moves or item
// routines. The button task sleeps on LUIirq_sem, reads the register after an interrupt, and acts
// on a button once it is released. The menu and item counters hold the position, and
// LUIDirectAccess tells the main loop to run the current item without waiting for Yes. Item
// routines wait and leave through the same helpers, so they share the counters, that flag and the
// last two readings with the loop.
int LUINetworkChange;
uint8_t LUIbuttonReading = 0xff;
uint8_t LUIbuttonPrevious = 0xff;
VexoHandle* LUIbHandle;
char LUISubnetmaskList[LUI_SUBNETMASK_COUNT][LUI_SUBNETMASK_TEXT];

uint8_t LUIButtonRegister() {
  // The register's cache line goes first, so the read reaches the panel.
  cacheFlush(DATA_CACHE, reinterpret_cast<void*>(uintptr_t{LUI_PANEL_REGISTER}), 4);
  // The two low bits belong to no button; a 0 there would appear in the complement and keep
  // LUIGetButton from matching any code.
  return static_cast<uint8_t>(boardCsRead8(LUI_PANEL_REGISTER) | 0x03);
}

int LUIGetButton(uint8_t reading) {
  // The cast drops the upper bits that ~ sets after promotion to int. Reading 0xEF gives 0x10,
  // Item; 0xE7 gives 0x18, two buttons, which matches no case.
  const int pressed = static_cast<uint8_t>(~reading);
  switch (pressed) {
    case LUI_BUTTON_MENU:
    case LUI_BUTTON_ITEM:
    case LUI_BUTTON_UP:
    case LUI_BUTTON_DOWN:
    case LUI_BUTTON_YES:
    case LUI_BUTTON_NO:
      return pressed;
    default:
      return 0;
  }
}

void LUIButtonNextReading() {
  // The old reading must be saved first, since a release is recognised by comparing the two.
  LUIbuttonPrevious = LUIbuttonReading;
  LUIbuttonReading = LUIButtonRegister();
}

namespace {

// After an interrupt: the button once released, or 0.
int buttonAfterInterrupt() {
  // Looks for one button's bit going from 0 to 1. For Yes, 0xBF followed by 0xFF ends the loop and
  // returns 0x40. Other buttons pressed meanwhile do not change the result. An interrupt that
  // finds no button down returns 0 at once.
  LUIButtonNextReading();
  const int button = LUIGetButton(LUIbuttonReading);
  if (button == 0) return 0;
  // The action follows the release: holding a button does nothing until it is let go.
  while (!((LUIbuttonReading & button) != 0 && (LUIbuttonPrevious & button) == 0)) {
    if (osSemTake(LUIirq_sem, OS_WAIT_FOREVER) != OS_OK) return 0;
    LUIButtonNextReading();
  }
  return button;
}

}  // namespace

// The timeout covers the first interrupt only; once a button is down, the wait for its release has
// no limit.
int LUIReadButton(int timeout) {
  if (osSemTake(LUIirq_sem, timeout) != OS_OK) return 0;
  return buttonAfterInterrupt();
}

// A live screen is not refreshed while a button is held, because the period does not bound the
// wait for release.
int LUIScreenWait(int period) {
  if (osSemTake(LUIirq_sem, period) != OS_OK) return LUI_SCREEN_TIMEOUT;
  return buttonAfterInterrupt();
}

// Discards presses made while an item routine ran, so they do not act on the next screen.
void LUIDrainButtons() {
  while (osSemTake(LUIirq_sem, OS_NO_WAIT) == OS_OK) LUIButtonNextReading();
  LUIbuttonReading = 0xff;
}

void LUINextMenu() {
  LUIitem_counter = 0;
  LUImenu_counter = (LUImenu_counter + 1) % LUI_MENUS;
  cpystrn(LUIvalid_text, LUIMenuItem(LUImenu_counter, 0), LUI_TEXT - 1);
  LUIwrite_string(LUIvalid_text, 0);
}

void LUINextItem() {
  // Wraps within the current menu, so the title, item 0, follows the last item.
  LUIitem_counter = (LUIitem_counter + 1) % LUInumber_items[LUImenu_counter];
  cpystrn(LUIvalid_text, LUIMenuItem(LUImenu_counter, LUIitem_counter), LUI_TEXT - 1);
  if (std::strcmp(LUIvalid_text, LUI_DIRECT_ACCESS) == 0) {
    LUIDirectAccess = 1;  // the item's screen shows itself next
  } else {
    LUIwrite_string(LUIvalid_text, 0);
    LUIDirectAccess = 0;
  }
}

void LUIButtonNO_CANCEL() {
  LUIitem_counter = 0;
  LUImenu_counter = 0;
  LUItone();
  LUIDirectAccess = 1;
}

// A button value of 0 also moves to the next item. Callers must handle LUI_SCREEN_TIMEOUT first,
// or a mere refresh would leave the screen.
void LUILeaveScreen(int button) {
  if (button == LUI_BUTTON_MENU) LUINextMenu();
  else if (button == LUI_BUTTON_NO) LUIButtonNO_CANCEL();
  else LUINextItem();
}

void LUIShowValid(const char* text) {
  cpystrn(LUIvalid_text, text, LUI_TEXT - 1);
  LUIwrite_string(LUIvalid_text, 0);
}

// On false the menu position has already moved, so the caller should return without navigating
// again.
bool LUIQuestionWait(const char* text) {
  for (;;) {
    const int button = LUIScreenWait(LUI_SCREEN_PERIOD);
    if (button == LUI_SCREEN_TIMEOUT) {
      LUIShowValid(text);
      continue;
    }
    if (button == LUI_BUTTON_YES) return true;
    if (button == LUI_BUTTON_MENU) LUIbuttonReading = 0xff;
    LUILeaveScreen(button);
    return false;
  }
}

int32_t LUIbCommand(const char* command, char* reply, char* error) {
  // Both buffers start empty so that text from an earlier command cannot be taken for this one's.
  reply[0] = '\0';
  error[0] = '\0';
  return LUIvexo.VexoParse(LUIbHandle, command, reply, LUI_REPLY_SIZE, error, LUI_REPLY_SIZE);
}

// Pairs without a routine, such as menu 4 item 9, leave the switch and get the default message.
void LUIRunItem(int menu, int item) {
  switch (menu) {
    case 0:
      if (item == 0) return LUIStatusScreen();
      break;
    case 1:
      if (item >= 1 && item <= 3) return LUIHostRequestScreen(item);
      if (item == 4) return LUIMessageViewer();
      if (item == 5) return LUIReleaseLock();
      if (item == 6) return LUILocalRemoteScreen();
      if (item == 7) return LUIInstrumentNameScreen();
      break;
    case 2:
      if (item == 1) return LUIVentScreen();
      if (item == 2) return LUIPumpDownItem();
      break;
    case 3:
      // While the host holds the instrument the whole menu is refused, title included.
      if (LUIQuorvistLock) return LUIMSParametersRefused();
      if (item >= 1 && item <= 7) return LUIMSParameterScreen(item);
      break;
    case 4:
      if (item == 1) return LUIEditAddressItem();
      if (item == 2) return LUIEditGatewayItem();
      if (item == 3) return LUISubnetmaskItem();
      if (item == 4) return LUIQuorvistAddressScreen();
      if (item == 5) return LUIGCAddressScreen();
      if (item >= 6 && item <= 8) return LUIPingItem(item);
      // Passed over (the menu wraps to its title) until a setting was changed.
      if (item == 10) return LUINetworkCommitScreen();
      break;
    case 6:
      if (item == 1) return LUISelfTestItem();
      // Passed over to the next item while the disk has no active partition.
      if (item == 2) return LUIStartupSwitchScreen();
      if (item == 3) return LUIRebootItem();
      if (item == 4) return LUIDisplayTestItem();
      if (item == 5) return LUIHttpCheckItem();
      break;
    default:
      break;
  }
  LUIDefaultMessage();
}

void LUIHandleButtons() {
  int button = 0;
  LUIbuttonReading = 0xff;
  LUINetworkChange = 0;
  LUIvexo.VexoTaskInit();
  if (LUIvexo.VexoCreateNamedConnection("LUIb", &LUIbHandle) != 0) {
    if (LUIDebug) LUIvexo.traceMsg("error: cannot create Vexo connection in LUIHandleButtons\n");
    LUIvexo.VexoTaskTerm();
    return;
  }
  LUIGenerateSubnetmaskArray(LUISubnetmaskList);
  for (;;) {
    LUIbuttonPrevious = 0xff;
    LUIDrainButtons();
    // Home has no waiting step: at 0/0 the status screen runs straight away.
    if (LUImenu_counter == 0 && LUIitem_counter == 0) LUIDirectAccess = 1;
    if (LUIDirectAccess == 0) {
      button = LUIReadButton(OS_WAIT_FOREVER);
      switch (button) {
        case LUI_BUTTON_MENU:
          LUINextMenu();
          button = 0;
          break;
        case LUI_BUTTON_ITEM:
          LUINextItem();
          button = 0;
          break;
        case LUI_BUTTON_NO:
          LUIButtonNO_CANCEL();
          button = 0;
          break;
        case LUI_BUTTON_UP:
        case LUI_BUTTON_DOWN:
          button = 0;
          break;
        default:
          break;
      }
    }
    if (button == LUI_BUTTON_YES || LUIDirectAccess) {
      button = 0;
      // Cleared before the routine runs, because the routine may set it again through LUINextItem
      // or LUIButtonNO_CANCEL to chain straight into another screen.
      LUIDirectAccess = 0;
      LUIRunItem(LUImenu_counter, LUIitem_counter);
    }
  }
}
