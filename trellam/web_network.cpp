// The web module's network facts: the own address from the shared host-id probe, the board's
// Ethernet address and the fixed texts.
#include "trellam/web_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "platform/board/board.h"
#include "platform/kernel/host_id_probe.h"
#include "trellam/web_vexo.h"

char IPAddress[WEB_NET_TEXT_SIZE];
char MACAddress[WEB_NET_TEXT_SIZE];
char IPGateway[WEB_NET_TEXT_SIZE];
char InstrumentName[WEB_NET_TEXT_SIZE];
char IPQuorvist[WEB_NET_TEXT_SIZE];
char defaultQuorvistAddress[WEB_QUORVIST_ADDRESS_SIZE] = "0.0.0.0";

namespace {

// Copies a text whole into a buffer of `size` bytes, cut to fit and always terminated.
void copyText(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from);
}

}  // namespace

uint32_t GetHostID() {
  // The probe connects a datagram socket (which sends nothing) and reads back the local address
  // the stack chose; a failed connect gives 0 and is not traced here.
  WEBvexo.tracePrintf("message: uses second method to obtain IP address\n");
  return hostIdProbe();
}

void GetBootupInfo() {
  in_addr own{};
  own.s_addr = GetHostID();
  WEBvexo.tracePrintf("hostID = %d\n", static_cast<int>(own.s_addr));
  // inet_ntoa always gives a text; 0 (unknown) is shown as the address it is, "0.0.0.0".
  const char* dotted = inet_ntoa(own);
  if (dotted != nullptr && dotted[0] != '\0') copyText(IPAddress, sizeof IPAddress, dotted);

  copyText(IPGateway, sizeof IPGateway, "n/a");
  uint8_t mac[6] = {};
  sysCpmEnetAddr(mac);
  std::snprintf(MACAddress, sizeof MACAddress, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
  copyText(InstrumentName, sizeof InstrumentName, "Q500Network");
  // The shell may rewrite the setting while it is read: one terminated copy of it.
  char quorvist[WEB_QUORVIST_ADDRESS_SIZE];
  std::memcpy(quorvist, defaultQuorvistAddress, sizeof quorvist);
  quorvist[sizeof quorvist - 1] = '\0';
  copyText(IPQuorvist, sizeof IPQuorvist, quorvist);
}
