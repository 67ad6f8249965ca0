// The menu texts and counts, filled once at start-up from one table of rows.
#include "frontpanel/lui_menus.h"

#include <cstdio>
#include <cstring>

#include "frontpanel/lui_network.h"
#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "platform/board/board.h"

char LUImenu_array[LUI_MENUS * LUI_MENU_ITEMS * LUI_TEXT];
int LUInumber_items[LUI_MENUS];
int LUImenu_counter;
int LUIitem_counter;
int LUIDirectAccess;
char LUIvalid_text[LUI_TEXT];

namespace {

// One item: a fixed text, followed by up to two texts read when the menus are built.
struct MenuRow {
  int menu;
  const char* text;
  const char* (*first)();
  const char* (*second)();
};

const char* bootMode() { return LUIBootMode; }
const char* ipAddress() { return LUIIPAddress; }
const char* gateway() { return LUIIPGateway; }
const char* subnetMask() { return LUISubnetmask; }
const char* macAddress() { return LUIMACAddress; }
const char* vexoVersion() { return LUIversionVexo; }
const char* bspRevision() {
  const char* revision = sysBspRev();
  return revision != nullptr ? revision : "";
}
const char* panelVersion() { return LUIversion; }

// Rows in menu order; the count of each menu is the number of its rows.
constexpr MenuRow kMenuRows[] = {
    {0, "DirectAccess", nullptr, nullptr},
    {1, ">Quorvist menu<", nullptr, nullptr},
    {1, "DirectAccess", nullptr, nullptr},  // run method
    {1, "DirectAccess", nullptr, nullptr},  // run sequence
    {1, "DirectAccess", nullptr, nullptr},  // run tune
    {1, "DirectAccess", nullptr, nullptr},  // message viewer
    {1, "Release Quorvist?", nullptr, nullptr},
    {1, "DirectAccess", nullptr, nullptr},  // local or remote
    {1, "DirectAccess", nullptr, nullptr},  // instrument name
    {2, ">Maintenance menu<", nullptr, nullptr},
    {2, "DirectAccess", nullptr, nullptr},  // vent
    {2, "Pump down?", nullptr, nullptr},
    {3, ">MS parameters menu<", nullptr, nullptr},
    {3, "DirectAccess", nullptr, nullptr},  // pump speed or foreline pressure
    {3, "DirectAccess", nullptr, nullptr},  // pump status
    {3, "DirectAccess", nullptr, nullptr},  // ion source temperature
    {3, "DirectAccess", nullptr, nullptr},  // mass filter temperature
    {3, "DirectAccess", nullptr, nullptr},  // electron multiplier
    {3, "DirectAccess", nullptr, nullptr},  // electron energy
    {3, "DirectAccess", nullptr, nullptr},  // emission current
    {4, ">Network menu<", nullptr, nullptr},
    {4, "XDV IP ", bootMode, ipAddress},
    {4, "Gateway IP          ", gateway, nullptr},
    {4, "Subnet mask         ", subnetMask, nullptr},
    {4, "DirectAccess", nullptr, nullptr},  // host address
    {4, "DirectAccess", nullptr, nullptr},  // gas chromatograph address
    {4, "Ping gateway?", nullptr, nullptr},
    {4, "Ping Quorvist?", nullptr, nullptr},
    {4, "Ping GC?", nullptr, nullptr},
    {4, "MAC MS controller   ", macAddress, nullptr},
    {4, "DirectAccess", nullptr, nullptr},  // commit the network settings
    {5, ">Version menu<", nullptr, nullptr},
    {5, "Control firmware    ", vexoVersion, nullptr},
    {5, "Operating system    ", bspRevision, nullptr},
    {5, "Front panel         ", panelVersion, nullptr},
    {6, ">Controller menu<", nullptr, nullptr},
    {6, "Self-test?", nullptr, nullptr},
    {6, "DirectAccess", nullptr, nullptr},  // switch the start-up script
    {6, "Reboot controller?", nullptr, nullptr},
    {6, "Display diagnostics?", nullptr, nullptr},
    {6, "HTTP check?", nullptr, nullptr},
};

constexpr int rowsOf(int menu) {
  int n = 0;
  for (const MenuRow& row : kMenuRows) n += row.menu == menu ? 1 : 0;
  return n;
}
static_assert(rowsOf(0) == 1 && rowsOf(1) == 8 && rowsOf(2) == 3 && rowsOf(3) == 8 &&
                  rowsOf(4) == 11 && rowsOf(5) == 4 && rowsOf(6) == 6,
              "menu counts");
static_assert(rowsOf(1) <= LUI_MENU_ITEMS && rowsOf(4) <= LUI_MENU_ITEMS, "menu size");

}  // namespace

char* LUIMenuItem(int menu, int item) {
  return &LUImenu_array[menu * LUI_MENU_ITEMS * LUI_TEXT + item * LUI_TEXT];
}

void LUISetup() {
  LUItone();
  LUImenu_counter = 0;
  LUIitem_counter = 0;
  LUIDirectAccess = 1;
  LUILongProcessLock = 0;
  std::memset(LUImenu_array, 0, sizeof LUImenu_array);
  for (int& count : LUInumber_items) count = 0;
  for (const MenuRow& row : kMenuRows) {
    // An appended text that would run past 40 characters is cut: the display has no more.
    char* item = LUIMenuItem(row.menu, LUInumber_items[row.menu]++);
    std::snprintf(item, LUI_TEXT, "%s%s%s", row.text, row.first ? row.first() : "",
                  row.second ? row.second() : "");
  }
}
