// The I/O-system top shell's configuration: the links, devices and instruments of XDVQUOR.INI and
// the device types of the applications' files, registered with the I/O resource manager
// (TALLOR.dll). Key and section names are texts of the string table (so they can be translated);
// a fault in the configuration is shown in a message box titled "KIV_TOP".
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Server types: the protocol names of links and device types (compared without regard to case).
enum IoServerType {
  IO_SERVER_INVALID = 0,
  IO_SERVER_KIV = 1,
  IO_SERVER_OLD_ZQIB = 2,
  IO_SERVER_WACOS = 3,
  IO_SERVER_LICOP = 4
};
IoServerType IoServerTypeOf(const std::string& name);

// One address of a device type's `CU` list.
struct IoAddress {
  int value;
  int secondary;
};
// Parses a `CU` list for the protocol into entries sorted by value, one per value (the larger
// secondary kept); false when an item is bad.
bool IoAddressListParse(IoServerType protocol, const std::string& text,
                        std::vector<IoAddress>* entries);

// One configured instrument, in configuration order.
struct IoInstrument {
  int number;
  std::string numberText;
  std::string name;  // InstName, at most 32 characters
  int showCode;      // WinSize: SW_SHOWNORMAL, SW_SHOWMAXIMIZED or SW_MINIMIZE
  int hasDevices;    // 1 when its Devices list names a device
};
const std::vector<IoInstrument>& IoInstruments();

// A text of the program's string table ("" when it has none).
std::string IoTopString(UINT id);
// Shows message `id` of the string table formatted with `argument` (when the text takes one) in a
// warning box titled "KIV_TOP"; a missing text shows as "nostring" and its number.
void IoTopMessage(UINT id, const std::string& argument = std::string());

// Reads the configuration and registers every link, device and address (the instrument list is
// rebuilt); 1 on success, 0 when anything failed (the failure shown when it has a message).
int IoConfigLoad();

// Whether [qvs] special of XDVQUOR.INI asks that the I/O system never be polled ("NOPOLL" in any
// case).
bool IoNoPollSet();
