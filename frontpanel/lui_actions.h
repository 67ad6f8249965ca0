// The network menu's and the controller menu's items: editing the address, gateway and mask, the
// host's and the chromatograph's addresses, the pings, the commit of new network settings into
// the boot line and the flash disk, the self-test, the switch of the start-up script, the
// reboot, the display and button test, and the test of the request to the host's web server.
// All run in the button task; the screens among them leave as every live screen does.
#pragma once

#include "frontpanel/lui.h"

// The host holds the instrument: locked, and not by the front panel's own vent or pump-down.
inline bool LUIHostHoldsInstrument() { return LUIQuorvistLock != 0 && LUILongProcessLock == 0; }

// ---- network menu ----------------------------------------------------------------------------
void LUIEditAddressItem();       // item 1, on Yes/Select
void LUIEditGatewayItem();       // item 2, on Yes/Select
void LUISubnetmaskItem();        // item 3, on Yes/Select
void LUIQuorvistAddressScreen(); // item 4
void LUIGCAddressScreen();       // item 5
void LUIPingItem(int item);      // items 6 (gateway), 7 (host), 8 (chromatograph), on Yes/Select
void LUINetworkCommitScreen();   // item 10; passed over until a setting was changed

// ---- controller menu -------------------------------------------------------------------------
void LUISelfTestItem();          // item 1, on Yes/Select
void LUIStartupSwitchScreen();   // item 2; passed over while the disk has no active partition
void LUIRebootItem();            // item 3, on Yes/Select
void LUIDisplayTestItem();       // item 4, on Yes/Select
void LUIHttpCheckItem();         // item 5, on Yes/Select
// The web request test's result for a reply of the host's list page (its leading integer).
const char* LUIHttpCheckText(const char* reply);

// Saves the flash disk with the board's routine for its version (diskFlash on version 1 boards,
// flashDisk on the others).
void LUISaveFlashDisk();
