// The test's own session (see lan_check.h): one LanHost for the process, made at first use.
#include "tests/host/vexoil/lan_check.h"

#include <cstdlib>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/host/support/gtest_winelib.h"
#include "tests/controller/lan_host.h"

// Gives the tests one shared LAN session and a port that accepts connections but does not answer.
// The lan calls go through host(), which makes the session once, with the port lanPort() reads
// from INSTR_LAN. Without a working session they return false or an empty string.
int lanPort() {
  const char* lan = std::getenv("INSTR_LAN");
  if (lan == nullptr) return 0;
  const std::string address = lan;
  const size_t colon = address.rfind(':');
  // Takes what follows the last colon; a missing colon gives 0.
  return colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
}

namespace {

LanHost& host() {
  static std::unique_ptr<LanHost> session = std::make_unique<LanHost>(lanPort());
  return *session;
}

}  // namespace

bool lanSend(const std::string& command) { return host().ok() && host().send(command); }
std::string lanAsk(const std::string& query) { return host().ok() ? host().ask(query) : ""; }
std::string lanErrors() { return host().ok() ? host().errors() : ""; }

int silentPort() {
  static int port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      return 0;
    }
    // The socket stays open for the life of the process: the system completes connections to it,
    // but nothing accepts or replies.
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}
