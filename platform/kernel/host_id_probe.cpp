// The probe address setting and the probe itself: a UDP socket bound to the controller's bind
// address, connected to the probe address, and asked for its local address.
#include "platform/kernel/host_id_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

char hostIdProbeAddress[HOST_ID_PROBE_ADDRESS_SIZE] = "127.0.0.2";

namespace {

std::mutex bindLock;
in_addr_t bindAddress = htonl(INADDR_ANY);

bool dotted(const char* text, in_addr* out) {
  return text != nullptr && inet_pton(AF_INET, text, out) == 1;
}

}  // namespace

int hostIdProbeConfigure(const char* probeAddress, const char* bind) {
  in_addr probe{};
  in_addr local{};
  if (probeAddress != nullptr &&
      (!dotted(probeAddress, &probe) || std::strlen(probeAddress) >= sizeof hostIdProbeAddress)) {
    return -1;
  }
  if (bind != nullptr && !dotted(bind, &local)) return -1;
  if (probeAddress != nullptr) {
    std::memcpy(hostIdProbeAddress, probeAddress, std::strlen(probeAddress) + 1);
  }
  if (bind != nullptr) {
    std::lock_guard<std::mutex> guard(bindLock);
    bindAddress = local.s_addr;
  }
  return 0;
}

uint32_t hostIdProbe() {
  // The shell may rewrite the setting: read one terminated copy of it.
  char text[HOST_ID_PROBE_ADDRESS_SIZE];
  std::memcpy(text, hostIdProbeAddress, sizeof text);
  text[sizeof text - 1] = '\0';
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(7);
  if (!dotted(text, &probe.sin_addr)) return 0;
  in_addr_t local;
  {
    std::lock_guard<std::mutex> guard(bindLock);
    local = bindAddress;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  uint32_t found = 0;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = local;
  socklen_t length = sizeof self;
  bool ok = true;
  if (local != htonl(INADDR_ANY)) {
    ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0;
  }
  ok = ok && ::connect(fd, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) == 0 &&
       ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
       self.sin_family == AF_INET;
  if (ok) found = self.sin_addr.s_addr;
  ::close(fd);
  return found;
}
