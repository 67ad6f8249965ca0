// The controller's own address as its network stack would use it: the probe address setting
// `hostIdProbeAddress` and the one probe routine that the front-panel and web modules share.
//
// The probe connects a UDP socket to the probe address (connecting a datagram socket sends
// nothing; it only makes the stack choose the local address for that destination) and reads the
// local address back. The controller's services listen on its bind address; the probe socket is
// bound to that address first (unless it is 0.0.0.0), because on the loopback network any
// 127/8 destination would otherwise give 127.0.0.1, not the controller's own address.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t HOST_ID_PROBE_ADDRESS_SIZE = 16;  // a dotted IPv4 address and its terminator
constexpr const char* HOST_ID_PROBE_DEFAULT = "127.0.0.2";

// The probe address: dotted IPv4, any address the controller would route through its own
// interface. A shell variable of that name (the shell writes it in place; a text that is no
// address makes every probe give 0). Default HOST_ID_PROBE_DEFAULT.
extern char hostIdProbeAddress[HOST_ID_PROBE_ADDRESS_SIZE];

// Sets the probe address and the bind address (the controller's --probe-address and --bind).
// A null argument leaves that one as it is. 0 (OS_OK), or -1 when probeAddress is no dotted IPv4
// address or bindAddress no IPv4 address (nothing changed then). Context: any, at start-up.
int hostIdProbeConfigure(const char* probeAddress, const char* bindAddress);

// The controller's own IPv4 address, in network byte order, as the stack chooses it for the
// probe address (UDP port 7); 0 when it cannot be found (no socket, no route, no such bind
// address, a probe address that is no address). Sends nothing. Does not block; context: task.
uint32_t hostIdProbe();
