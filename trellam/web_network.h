// The network facts the web module shows and publishes: the controller's own address and its
// Ethernet address (filled once, when the server task starts), the fixed gateway and instrument
// texts, and the host PC's address taken from the setting defaultQuorvistAddress.
//
// Contexts: GetBootupInfo and GetHostID run in the server task; the texts are read by its pages
// and by the shell (as shell variables) without a lock: each is written whole, once, at start.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t WEB_NET_TEXT_SIZE = 20;
constexpr size_t WEB_QUORVIST_ADDRESS_SIZE = 16;  // a dotted IPv4 address and its terminator

extern char IPAddress[WEB_NET_TEXT_SIZE];       // own address, dotted; empty while unknown
extern char MACAddress[WEB_NET_TEXT_SIZE];      // "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x"
extern char IPGateway[WEB_NET_TEXT_SIZE];       // always "n/a"
extern char InstrumentName[WEB_NET_TEXT_SIZE];  // always "Q500Network"
extern char IPQuorvist[WEB_NET_TEXT_SIZE];      // the host PC, from defaultQuorvistAddress

// The host PC's address setting (a shell variable; default "0.0.0.0").
extern char defaultQuorvistAddress[WEB_QUORVIST_ADDRESS_SIZE];

// The controller's own address in network order, 0 when unknown: the shared host-id probe,
// traced first as this module does. Does not block. Context: task.
uint32_t GetHostID();
// Fills the texts above. Context: task (the server task).
void GetBootupInfo();
