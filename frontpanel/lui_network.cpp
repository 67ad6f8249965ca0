// Network facts at start, the address conversions, the subnet-mask list and the boot-parameter
// file. The address editor is lui_ip_editor.cpp.
#include "frontpanel/lui_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontpanel/lui.h"
#include "frontpanel/lui_vexo.h"
#include "platform/board/board.h"
#include "platform/kernel/boot_line.h"
#include "platform/kernel/host_id_probe.h"
#include "platform/kernel/io.h"

char LUIIPAddress[21];
char LUIIPGateway[21];
char LUISubnetmask[21];
char LUIMACAddress[21];
char LUIBootMode[15];
char LUINewIP[21];

namespace {

// Dotted text of a host-order address, first octet most significant.
void dottedFromHost(uint32_t value, char* output) {
  std::snprintf(output, 16, "%u.%u.%u.%u", (value >> 24) & 0xff, (value >> 16) & 0xff,
                (value >> 8) & 0xff, value & 0xff);
}

}  // namespace

uint32_t LUIGetHostID() {
  // The platform's probe connects a datagram socket to hostIdProbeAddress (which sends nothing)
  // and reads back the local address the stack chose; 0 when there is none.
  const uint32_t own = hostIdProbe();
  if (own == 0 && LUIDebug) LUIvexo.traceMsg("LUI error: socket connection failed...\n");
  return own;
}

void LUIGetBootupInfo() {
  in_addr own{};
  own.s_addr = LUIGetHostID();
  const char* dotted = inet_ntoa(own);
  cpystrn(LUIIPAddress, (dotted != nullptr && dotted[0] != '\0') ? dotted : "n/a", 20);
  if (LUIDebug) LUIvexo.traceMsg("LUI message: IP of TQ3 via UDP socket = %s\n", LUIIPAddress);

  // No boot line, or one that does not parse, reads as a line without fields: "n/a" below.
  char line[BOOT_LINE_MAX + 1] = {};
  BootParams params;
  if (bootLineGet(line, sizeof line) != OS_OK || bootStringToStruct(line, &params) != OS_OK)
    params = BootParams{};

  cpystrn(LUIIPGateway, params.gad.empty() ? "n/a" : params.gad.c_str(), 20);

  const size_t colon = params.ead.find(':');
  if (!params.ead.empty() && colon != std::string::npos) {
    const std::string hex = params.ead.substr(colon + 1, 8);
    char mask[16];
    LUIIPhex2dec(hex.c_str(), mask);
    cpystrn(LUISubnetmask, mask, 20);
  } else {
    cpystrn(LUISubnetmask, "n/a", 20);
  }
  if (LUIDebug) {
    // The line's login secret is never traced.
    LUIvexo.traceMsg("LUI message: Gateway IP               = %s\n", params.gad.c_str());
    LUIvexo.traceMsg("LUI message: Ethernet IP              = %s\n", params.ead.c_str());
    LUIvexo.traceMsg("LUI message: Name of Startup Script   = %s\n",
                     params.startupScript.c_str());
    LUIvexo.traceMsg("LUI message: Name of Bootfile         = %s\n", params.bootFile.c_str());
    LUIvexo.traceMsg("LUI message: Host IP                  = %s\n", params.had.c_str());
  }

  uint8_t mac[6] = {};
  sysCpmEnetAddr(mac);
  std::snprintf(LUIMACAddress, sizeof LUIMACAddress, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
  if (LUIDebug) LUIvexo.traceMsg("LUI message: MAC Address              = %s\n", LUIMACAddress);

  osChdir("/flash/");
  if (FILE* marker = osFopen("BOOTPONLY", "r")) {
    std::fclose(marker);
    cpystrn(LUIBootMode, "via BOOTP    ", 14);
  } else {
    cpystrn(LUIBootMode, "via keyboard ", 14);
  }
}

int LUIIPdec2hex(const char* dotted, char* output) {
  const uint32_t value = ntohl(inet_addr(dotted));
  std::snprintf(output, 16, "%x", value);
  if (LUIDebug) {
    LUIvexo.traceMsg("LUIIPdec2hex: IP in u_long vs. IP in dotted notation\n");
    LUIvexo.traceMsg("%s -> %s\n", output, dotted);
  }
  return 0;
}

int LUIIPhex2dec(const char* hex, char* output) {
  // An address is 32 bits: longer texts keep their low 32 bits, as the address type would.
  const uint32_t value = static_cast<uint32_t>(std::strtoul(hex, nullptr, 16));
  dottedFromHost(value, output);
  if (LUIDebug) {
    LUIvexo.traceMsg("LUIIPhex2dec: IP in u_long vs. IP in dotted notation\n");
    LUIvexo.traceMsg("%s -> %s\n", hex, output);
  }
  return 0;
}

int LUIGenerateSubnetmaskArray(char masks[LUI_SUBNETMASK_COUNT][LUI_SUBNETMASK_TEXT]) {
  uint32_t mask = 0xFFFFFFFFu;
  dottedFromHost(mask, masks[0]);
  for (int i = 1; i < LUI_SUBNETMASK_COUNT; ++i) {
    mask <<= 1;
    dottedFromHost(mask, masks[i]);
  }
  return 0;
}

int createBootParmsFile(const char* path, const char* text) {
  // The line carries the login secret: the file is owner-only from its first byte, and written
  // beside the old one, then renamed over it, so a kill leaves one whole line.
  const std::string temporary = std::string(path) + ".new";
  bool written = false;
  if (FILE* file = osFopenPrivate(temporary.c_str(), "w")) {
    const bool all = std::fputs(text, file) >= 0 && std::fputc('\n', file) != EOF &&
                     std::fflush(file) == 0;
    written = std::fclose(file) == 0 && all && osRename(temporary.c_str(), path) == 0;
    if (!written) osRemove(temporary.c_str());
  }
  if (!written) {
    osPrintf("Error:  cannot create %s\n", path);
    return -1;
  }
  return 0;
}
