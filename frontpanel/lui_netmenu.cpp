// The network menu's items: the address and gateway editors, the mask list, the host's and the
// chromatograph's address screens, the pings, and the commit of changed settings into the boot
// line, the boot-parameter file, the BOOTP marker and the flash disk. Changes live in the
// network texts and the menu until the commit; nothing reaches the boot line or the flash
// before it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontpanel/lui_actions.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_menus.h"
#include "frontpanel/lui_network.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/kernel/boot_line.h"
#include "platform/kernel/io.h"
#include "platform/kernel/ping.h"

namespace {

constexpr int kNetworkMenu = 4;
constexpr int kMaskWait = 80;
constexpr int kLine = 20;  // characters of one display line

const char* const kNotAvailable = "n/a";
const char* const kCannotUpdate = "Cannot update       new settings";

// A partial write at a display position: the rest of the display keeps what it shows.
void writeAt(int position, const char* text) {
  LUIset_cursor_position(position);
  LUIwriteSTR(text, 0);
}

// An item's text: its head and value, cut to the 40 characters of the display.
void joinItemText(char* text, const char* head, const char* value) {
  char joined[2 * LUI_TEXT];
  std::snprintf(joined, sizeof joined, "%s%s", head, value);
  cpystrn(text, joined, LUI_TEXT - 1);
}

void queueJoined(const char* head, const char* value) {
  char text[LUI_TEXT];
  joinItemText(text, head, value);
  LUIwrite_string(text, 0);
}

// ---- address and gateway editors -------------------------------------------------------------

struct AddressEdit {
  const char* firstLine;
  char* value;  // LUIIPAddress or LUIIPGateway
  int item;
  void (*itemText)(char* text);
  const char* changed;
  const char* unchanged;
};

void addressItemText(char* text) {
  char head[LUI_TEXT];
  std::snprintf(head, sizeof head, "XDV IP %s", LUIBootMode);
  joinItemText(text, head, LUIIPAddress);
}

void gatewayItemText(char* text) { joinItemText(text, "Gateway IP          ", LUIIPGateway); }

void editAddress(const AddressEdit& edit) {
  writeAt(1, edit.firstLine);
  switch (LUISetupIP(edit.value, LUINewIP)) {
    case 0:
      cpystrn(edit.value, LUINewIP, 20);
      LUItone();
      edit.itemText(LUIMenuItem(kNetworkMenu, edit.item));
      queueJoined(edit.changed, edit.value);
      LUINetworkChange = 1;
      break;
    case 3:
      LUItone();
      queueJoined(edit.unchanged, edit.value);
      break;
    case -1:
      if (LUIDebug) LUIvexo.traceMsg("error: parsing error in LUISetupIP\n");
      break;
    default:  // 2: the editor has shown the next menu already
      break;
  }
}

// ---- live address screens --------------------------------------------------------------------

// Shows a text rebuilt at each refresh; leaves on a button as every live screen does (Menu also
// forgets the current reading).
void addressScreen(const char* head, const char* value) {
  char text[LUI_TEXT];
  for (;;) {
    joinItemText(text, head, value);
    LUIShowValid(text);
    const int button = LUIScreenWait(LUI_SCREEN_PERIOD);
    if (button == LUI_SCREEN_TIMEOUT) continue;
    if (button == LUI_BUTTON_MENU) LUIbuttonReading = 0xff;
    LUILeaveScreen(button);
    return;
  }
}

// ---- commit ----------------------------------------------------------------------------------

// True for a dotted text whose four parts are all zero ("0.0.0.0", "000.0.00.0"): the address
// that makes the controller ask BOOTP for its own.
bool isZeroAddress(const char* text) {
  unsigned parts[4];
  char trailing;
  if (std::sscanf(text, "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &trailing) != 4)
    return false;
  return parts[0] == 0 && parts[1] == 0 && parts[2] == 0 && parts[3] == 0;
}

// The BOOTP marker made for 0.0.0.0 and removed otherwise. False when a marker that must go is
// still there: the controller would ignore the committed address and ask BOOTP instead.
bool setBootpMarker() {
  if (isZeroAddress(LUIIPAddress)) {
    FILE* marker = osFopen("BOOTPONLY", "w");
    const bool written = marker != nullptr && std::fputs("Zlrop Lknjj\n", marker) >= 0;
    if (marker != nullptr && std::fclose(marker) == 0 && written) return true;
    // The marker only matters by its presence: the commit goes on without it.
    LUIvexo.traceMsg("LUI: error in creating BOOTPONLY file...");
    return true;
  }
  return osRemove("BOOTPONLY") == OS_OK || !osFileExists("BOOTPONLY");
}

// The boot line's target address (and mask) and, when there is one, its gateway replaced by the
// panel's settings; line receives the new boot line. False when the line could not be read,
// formatted or stored (the one in memory is then as it was).
bool updateBootLine(const char* hexMask, char* line, size_t size) {
  BootParams params;
  if (bootLineGet(line, size) != OS_OK || bootStringToStruct(line, &params) != OS_OK) return false;
  params.ead = std::string(LUIIPAddress) + ":" + hexMask;
  // A gateway of "n/a" leaves the line's own gateway field as it was.
  if (std::strcmp(LUIIPGateway, kNotAvailable) != 0) params.gad = LUIIPGateway;
  return bootStructToString(line, size, &params) == OS_OK && bootLineSet(line) == OS_OK;
}

void cannotUpdate() {
  LUItone();
  LUIwrite_string(kCannotUpdate, 0);
}

void commitNetworkSettings() {
  // The files below are named relative to the flash disk: without it current they would land
  // elsewhere, and the controller would boot from settings it never got.
  if (osChdir("/flash/") != OS_OK) {
    if (LUIDebug) LUIvexo.traceMsg("LUI error: cannot change to /flash/\n");
    cannotUpdate();
    return;
  }
  if (LUIDebug) LUIvexo.traceMsg("Current IP address = %s\n", LUIIPAddress);
  char hexMask[16];
  LUIIPdec2hex(LUISubnetmask, hexMask);
  if (!setBootpMarker()) {
    if (LUIDebug) LUIvexo.traceMsg("LUI error: cannot delete BOOTPONLY\n");
    cannotUpdate();
    return;
  }
  LUItone();
  LUIwrite_string("(updating bootline)", 0);
  char line[BOOT_LINE_MAX + 1] = {};
  const bool lineSet = updateBootLine(hexMask, line, sizeof line);
  osTaskDelay(160);
  LUItone();
  // Neither a boot line that was not stored nor a file that was not written may be followed by a
  // save and a reboot: the controller would start with settings other than those shown.
  if (!lineSet) {
    if (LUIDebug) LUIvexo.traceMsg("LUI error: cannot update the boot line\n");
    cannotUpdate();
    return;
  }
  if (createBootParmsFile("BOOT.ASC", line) != 0) {
    cannotUpdate();
    return;
  }
  LUIwrite_string("(updating flash...)", 0);
  LUISaveFlashDisk();
  if (tq3Version() == 1) {
    // Version 1 boards restart under software control.
    char reply[LUI_REPLY_SIZE];
    char error[LUI_REPLY_SIZE];
    LUIwrite_string("(reboot...)", 0);
    LUIbCommand("BOOT", reply, error);
  } else {
    LUIwrite_string("Cycle XDV power now to activate changes", 0);
    osTaskDelay(10 * LUIticksPerSecond);
  }
}

}  // namespace

void LUIEditAddressItem() {
  editAddress({"Edit XDV IP         ", LUIIPAddress, 1, addressItemText,
               "XDV IP updated to   ", "XDV IP not changed  "});
}

void LUIEditGatewayItem() {
  editAddress({"Edit Gateway IP     ", LUIIPGateway, 2, gatewayItemText,
               "Gateway updated to  ", "Gateway not changed "});
}

void LUISubnetmaskItem() {
  writeAt(1, "Edit Subnet mask    ");
  int index = 0;
  for (;;) {
    // The marked mask laid over a field of blanks that covers the whole bottom line.
    char marked[LUI_TEXT];
    std::snprintf(marked, sizeof marked, ">%s<", LUISubnetmaskList[index]);
    char field[kLine + 1];
    std::memset(field, ' ', kLine);
    field[kLine] = '\0';
    std::memcpy(field, marked, std::min(std::strlen(marked), static_cast<size_t>(kLine)));
    writeAt(kLine + 1, field);
    int button;
    while ((button = LUIScreenWait(kMaskWait)) == LUI_SCREEN_TIMEOUT) {
    }
    switch (button) {
      case LUI_BUTTON_MENU:
        LUINextMenu();
        return;
      case LUI_BUTTON_ITEM:
        LUIbuttonReading = 0xff;
        LUINextItem();
        return;
      case LUI_BUTTON_UP:
        index = index == 0 ? LUI_SUBNETMASK_COUNT - 1 : index - 1;
        break;
      case LUI_BUTTON_DOWN:
        index = index == LUI_SUBNETMASK_COUNT - 1 ? 0 : index + 1;
        break;
      case LUI_BUTTON_YES:
        LUIbuttonReading = 0xff;
        LUINetworkChange = 1;
        cpystrn(LUISubnetmask, LUISubnetmaskList[index], 20);
        LUItone();
        joinItemText(LUIMenuItem(kNetworkMenu, 3), "Subnet mask         ", LUISubnetmask);
        queueJoined("Subnet mask updated ", LUISubnetmask);
        return;
      case LUI_BUTTON_NO:
        LUIbuttonReading = 0xff;
        LUItone();
        queueJoined("Subnet mask remains ", LUISubnetmask);
        return;
      default:
        break;
    }
  }
}

void LUIQuorvistAddressScreen() { addressScreen("IP Quorvist         ", LUIIPQuorvist); }

void LUIGCAddressScreen() { addressScreen("IP GC               ", LUIIPGC); }

void LUIPingItem(int item) {
  struct PingTarget {
    const char* address;
    const char* noTarget;  // nullptr: pinged without a check
    const char* notFound;
    const char* found;
  };
  const PingTarget targets[] = {
      {LUIIPGateway, nullptr, "(Gateway not respon-ding correctly)", "(Gateway found)"},
      {LUIIPQuorvist, "(No Quorvist        connected)", "(Quorvist not re-   sponding correctly)",
       "(Quorvist found)"},
      {LUIIPGC, "(No GC connected)", "(GC not responding  correctly)", "(GC found)"},
  };
  if (item < 6 || item > 8) return;
  const PingTarget& target = targets[item - 6];
  // The chromatograph is known only through the host: without the host there is neither.
  if (target.noTarget != nullptr && std::strcmp(LUIIPQuorvist, kNotAvailable) == 0) {
    LUIwrite_string(target.noTarget, 0);
    osTaskDelay(80);
    LUIwrite_string(LUIvalid_text, 0);
    return;
  }
  int found = 0;
  for (int count = 0; count <= 5;) {
    LUIwrite_string("(trying to ping...)", 0);
    osTaskDelay(10);
    if (ping(target.address, 1, 0) == OS_OK) {
      LUIwrite_string("(success...)", 0);
      osTaskDelay(40);
      found = 1;
      count += 1;
    } else {
      LUItone();
      LUIwrite_string("(Request timed out.)", 0);
      found = 0;
      osTaskDelay(80);
      count += 2;
    }
  }
  if (found == 0) {
    LUItone();
    LUIwrite_string(target.notFound, 0);
    osTaskDelay(200);
  } else {
    LUIwrite_string(target.found, 0);
    osTaskDelay(80);
  }
  LUIwrite_string(LUIvalid_text, 0);
}

void LUINetworkCommitScreen() {
  // Nothing to commit: the item is passed over as the Item button would, back to the title.
  if (LUINetworkChange == 0) {
    LUINextItem();
    return;
  }
  const char* text = "Reboot with new     network settings?";
  LUIShowValid(text);
  // Yes/Select: the screen stays.
  while (LUIQuestionWait(text)) {
    if (LUIHostHoldsInstrument()) {
      LUItone();
      LUIwrite_string("Quorvist present    reboot rejected", 0);
    } else {
      commitNetworkSettings();
    }
  }
}
