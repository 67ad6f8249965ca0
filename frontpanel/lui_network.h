// The front panel's network facts (own address, gateway, mask, Ethernet address, boot mode), the
// address editor, the subnet-mask list, the dotted/hexadecimal conversions and the
// boot-parameter file. The network menu commits new settings with these routines.
#pragma once

#include <cstdint>

extern char LUIIPAddress[21];   // own address, dotted, or "n/a"
extern char LUIIPGateway[21];   // gateway from the boot line, or "n/a"
extern char LUISubnetmask[21];  // mask, dotted, or "n/a"
extern char LUIMACAddress[21];  // "xx:xx:xx:xx:xx:xx"
extern char LUIBootMode[15];    // "via BOOTP    " or "via keyboard "
extern char LUINewIP[21];       // the address editor's result

constexpr int LUI_SUBNETMASK_COUNT = 33;
constexpr int LUI_SUBNETMASK_TEXT = 16;

// The controller's own IPv4 address in network order, 0 when it cannot be found (no route,
// socket failure). Context: task.
uint32_t LUIGetHostID();
// Fills the network texts and the boot mode; called once by the start-up. Context: task.
void LUIGetBootupInfo();

// Address editor on the display's bottom line; must run in the button task (it takes
// LUIirq_sem). Returns 0 confirmed (output filled, at least 16 bytes), 2 the user went to the
// next menu, 3 cancelled, -1 current is not a dotted address (nothing shown).
int LUISetupIP(const char* current, char* output);

// Dotted address to lowercase hexadecimal without leading zeros, and back. Both work on
// host-order values (the first octet most significant), so "fffff800" is 255.255.248.0 on any
// host. Output buffers hold at least 16 bytes. Return 0.
int LUIIPdec2hex(const char* dotted, char* output);
int LUIIPhex2dec(const char* hex, char* output);

// Entry 0 the mask 255.255.255.255, entry i that mask with its i lowest bits cleared, entry 32
// "0.0.0.0". Returns 0.
int LUIGenerateSubnetmaskArray(char masks[LUI_SUBNETMASK_COUNT][LUI_SUBNETMASK_TEXT]);

// Writes text and "\n" to path (a device path) as a new owner-only file, committed whole (a kill
// leaves the old file or the new one): the line carries the login secret. 0, or -1 with
// "Error:  cannot create PATH" on the shell's output.
int createBootParmsFile(const char* path, const char* text);
