// ICMP echo (see ping.h).
#include "platform/kernel/ping.h"

#include <arpa/inet.h>

#include <utility>

#include "platform/kernel/kernel.h"

namespace {
std::function<bool(uint32_t)> pingResponder;
}  // namespace

void pingResponderSet(std::function<bool(uint32_t address)> responder) {
  pingResponder = std::move(responder);
}

int ping(const char* host, int packets, int options) {
  (void)options;
  in_addr address{};
  if (host == nullptr || packets < 1 || inet_pton(AF_INET, host, &address) != 1) return OS_ERROR;
  // PLACEHOLDER until the raw-socket sender lands: only the responder answers.
  if (!pingResponder) return OS_ERROR;
  for (int i = 0; i < packets; ++i) {
    if (!pingResponder(ntohl(address.s_addr))) return OS_ERROR;
  }
  return OS_OK;
}
