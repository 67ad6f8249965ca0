// Printing of the Ethernet packet log: the records from the oldest kept to the newest, decoded
// down to the LAN session server's RPC procedures, with the exception report in front.
//
// Every field of a frame is checked against the record's length before it is read, so a crafted
// or cut frame prints as far as it goes and never reads beyond its record.
// Context: any task; holds the ring's semaphore while it prints.
#pragma once

#include <cstdint>

#include "firmware/access/enet_log.h"

constexpr uint32_t VORN_CORE_PROGRAM = 395180;
constexpr uint32_t VORN_ASYNC_PROGRAM = 395181;

// The LAN session server's TCP port and the host's last callback ports, by which the printer
// recognises the server's traffic. Installed by the LAN server; not installed, no TCP traffic is
// taken for the server's.
struct EnetLanPorts {
  uint16_t server = 0;  // VornPortNumber
  uint16_t srq = 0;     // VornLastSRQPortNumber
  uint16_t intr = 0;    // VornLastINTPortNumber
};
using EnetLanPortsFn = EnetLanPorts (*)();
extern EnetLanPortsFn enetLogLanPortsHook;

// Shell command: n = 0 prints the exception report and every record, else the last n records.
// 0; -1 never started; -2 ring inconsistent.
int enetLogPrint(int ignored, int n);
// Prints one record; *previous holds the time of the record printed before, negative for none
// (updated).
void enetLogPrintPacket(const EnetRecord& record, double* previous);
