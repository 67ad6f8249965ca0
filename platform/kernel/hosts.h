// The controller's host table: names and IPv4 addresses known without any name service. It holds
// the controller's own name with its own address (from the host-id probe, asked at each look-up),
// "localhost" with 127.0.0.1, and the entries added with hostAdd. No look-up ever leaves the
// controller (no DNS, no host files).
//
// Addresses are IPv4 in network byte order, carried in an int as the target's calls carry them.
// Every call: context task or device; none blocks.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr size_t HOST_NAME_MAX_LENGTH = 64;  // characters of a name, without the terminator

// The address of a name: a dotted IPv4 address stands for itself, else the first entry of that
// name (exact spelling). OS_ERROR (errno OS_E_ID_ERROR) when unknown, or when the own address is
// asked for and the probe finds none.
int hostGetByName(const char* name);
// The name of the first entry with that address, into name (at least HOST_NAME_MAX_LENGTH + 1
// bytes). OS_OK, or OS_ERROR (errno OS_E_ID_ERROR) for an unknown address, 0, or a null name.
int hostGetByAddr(int address, char* name);
// The controller's own name: the boot line's target name (its tn= field) when it has one, else
// "target". OS_OK, or OS_ERROR (errno ENAMETOOLONG, name emptied) when it does not fit in length
// bytes with its terminator.
int osGethostname(char* name, int length);
// Adds an entry (a name may carry several addresses and an address several names; the same pair
// twice is refused). OS_OK, or OS_ERROR (errno EINVAL) for an empty or overlong name, a name with
// a blank or control character or one that is itself an address, or an address that is not
// dotted IPv4; EEXIST for a pair already present.
int hostAdd(const char* name, const char* address);
// Removes an entry that hostAdd made. OS_OK, or OS_ERROR (errno OS_E_ID_ERROR) when absent.
int hostDelete(const char* name, const char* address);

struct HostEntry {
  std::string name;
  int address = 0;  // network order
};
// The table as look-ups see it, in their order: own name (when the probe finds the address),
// "localhost", then the added entries in the order they were added.
std::vector<HostEntry> hostList();
