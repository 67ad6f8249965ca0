// The LAN session server's port-mapper registration: claiming it from a server that is gone,
// and releasing only its own (see lan_portmap.h).
#include "firmware/access/lan_portmap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "firmware/access/lan_server.h"

namespace {

// The port this process asked the mapper to map the programs to; 0 when none (or released).
std::atomic<uint16_t> registeredPort{0};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

// The null procedure of LAN_CORE answered at port on this host.
bool serverAnswersAt(uint16_t port) {
  sockaddr_in at = loopback(port);
  int sock = RPC_ANYSOCK;
  CLIENT* client = clnttcp_create(&at, LAN_CORE, LAN_VERSION, &sock, 0, 0);
  if (client == nullptr) return false;
  timeval wait{LAN_PORTMAP_WAIT_SECONDS, 0};
  const bool answers = clnt_call(client, LAN_PROC_NULL, lanXdrVoid(), nullptr, lanXdrVoid(),
                                 nullptr, wait) == RPC_SUCCESS;
  clnt_destroy(client);
  return answers;
}

}  // namespace

// Asked over TCP: the library's own look-up goes by UDP, which waits a minute for a port mapper
// that is not there.
uint16_t lanPortMapperLookup(unsigned long program) {
  sockaddr_in at = loopback(PMAPPORT);
  int sock = RPC_ANYSOCK;
  CLIENT* client = clnttcp_create(&at, PMAPPROG, PMAPVERS, &sock, 0, 0);
  if (client == nullptr) return 0;
  pmap query{program, LAN_VERSION, IPPROTO_TCP, 0};
  u_short port = 0;
  timeval wait{LAN_PORTMAP_WAIT_SECONDS, 0};
  if (clnt_call(client, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(xdr_pmap),
                reinterpret_cast<char*>(&query), reinterpret_cast<xdrproc_t>(xdr_u_short),
                reinterpret_cast<char*>(&port), wait) != RPC_SUCCESS) {
    port = 0;
  }
  clnt_destroy(client);
  return port;
}

bool lanPortMapperPresent() {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in at = loopback(PMAPPORT);
  const bool present = connect(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  close(sock);
  return present;
}

uint16_t lanPortMapperClaim() {
  for (unsigned long program : {LAN_CORE, LAN_ASYNC}) {
    const uint16_t holder = lanPortMapperLookup(program);
    if (holder != 0 && serverAnswersAt(holder)) return holder;
  }
  pmap_unset(LAN_ASYNC, LAN_VERSION);
  pmap_unset(LAN_CORE, LAN_VERSION);
  return 0;
}

void lanPortMapperRegistering(uint16_t port) { registeredPort = port; }

void lanPortMapperRelease() {
  const uint16_t port = registeredPort.exchange(0);
  if (port == 0) return;
  for (unsigned long program : {LAN_ASYNC, LAN_CORE}) {
    if (lanPortMapperLookup(program) == port) pmap_unset(program, LAN_VERSION);
  }
}
