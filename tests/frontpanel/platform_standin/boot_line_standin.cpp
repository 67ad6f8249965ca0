// Until the platform's boot line and probe routine are in this tree: the boot line held in
// memory (none at first), a parser of its head and keys, and the probe without a bind address.
// Built into the module only while platform/kernel/boot_line.cpp is missing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/boot_line.h"
#include "platform/kernel/host_id_probe.h"
#include "platform/kernel/kernel.h"

namespace {
// Both variables change together in bootLineSet, and only after a line has parsed, so a stored
// line is one the parser accepted; haveLine marks that one was ever set.
std::string storedLine;
bool haveLine = false;
}  // namespace

char hostIdProbeAddress[HOST_ID_PROBE_ADDRESS_SIZE] = "127.0.0.2";

// A null address keeps the current one, and text that is not dotted IPv4 is refused before the
// copy, so a failed call leaves the earlier address in place.
int hostIdProbeConfigure(const char* probeAddress, const char* bindAddress) {
  (void)bindAddress;
  if (probeAddress != nullptr) {
    in_addr a{};
    if (inet_pton(AF_INET, probeAddress, &a) != 1) return OS_ERROR;
    std::snprintf(hostIdProbeAddress, sizeof hostIdProbeAddress, "%s", probeAddress);
  }
  return OS_OK;
}

// Connecting a datagram socket sends nothing: it makes the kernel pick a route, and getsockname
// then reads the local address chosen for it. The result is in network byte order, and 0 means
// that a step failed.
uint32_t hostIdProbe() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return 0;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(7);
  uint32_t own = 0;
  if (inet_pton(AF_INET, hostIdProbeAddress, &probe.sin_addr) == 1 &&
      connect(s, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      own = local.sin_addr.s_addr;
  }
  close(s);
  return own;
}

int bootStringToStruct(const char* bootString, BootParams* params) {
  *params = BootParams{};
  const std::string line = bootString;
  const size_t blank = line.find(' ');
  // With no blank in the line, blank is npos: the head is then the whole line and the field loop
  // is skipped.
  const std::string head = line.substr(0, blank);
  const size_t paren = head.find('(');
  const size_t colon = head.find(':');
  if (paren == std::string::npos || colon == std::string::npos) return OS_ERROR;
  params->bootDev = head.substr(0, paren);
  // For "flash(0,0)host:/flash/VXWORKS" the device is "flash" and the file "/flash/VXWORKS"; the
  // text from the parenthesis to the colon is not kept.
  params->bootFile = head.substr(colon + 1);
  size_t at = blank;
  while (at != std::string::npos && at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    at = line.find(' ', start);
    const std::string field = line.substr(start, at == std::string::npos ? at : at - start);
    // Only the first equals sign splits the field, so a value may contain more of them.
    const size_t eq = field.find('=');
    if (eq == std::string::npos) return OS_ERROR;
    const std::string key = field.substr(0, eq);
    const std::string value = field.substr(eq + 1);
    if (key == "e") params->ead = value;
    else if (key == "h") params->had = value;
    else if (key == "g") params->gad = value;
    else if (key == "u") params->usr = value;
    else if (key == "pw") params->passwd = value;
    else if (key == "s") params->startupScript = value;
    else if (key == "o") params->other = value;
    else params->extra.emplace_back(key, value);
  }
  return OS_OK;
}

int bootLineGet(char* buffer, size_t size) {
  // The extra byte is the terminator: a line of 10 characters needs a buffer of 11, and a smaller
  // one is left untouched.
  if (!haveLine || storedLine.size() + 1 > size) return OS_ERROR;
  std::memcpy(buffer, storedLine.c_str(), storedLine.size() + 1);
  return OS_OK;
}

int bootLineSet(const char* line) {
  // Parsed only as a check; the record is dropped and the raw text stored, so a refused line
  // leaves the previous one in force.
  BootParams params;
  if (bootStringToStruct(line, &params) != OS_OK) return OS_ERROR;
  storedLine = line;
  haveLine = true;
  return OS_OK;
}
