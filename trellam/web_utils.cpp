// The web module's network utilities: port check, host look-up, client facts and the shutdown
// request, all reporting into one error buffer.
#include "trellam/web_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/hosts.h"
#include "platform/kernel/kernel.h"
#include "platform/web/http_server.h"
#include "trellam/web_network.h"

namespace {

// One error text serves the whole module: each failure overwrites it and success leaves it alone,
// so it describes the latest call only when that call returned 1.
char errorLogBuf[WEB_ERROR_TEXT_SIZE];
// Callers of httpGetClientInfo receive pointers to these two buffers, so the next call with valid
// arguments overwrites what they hold.
char clientNameText[HOST_NAME_MAX_LENGTH + 2];
char clientAddressText[INET_ADDRSTRLEN];

void errorText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A text longer than the buffer is cut to fit and still terminated.
void errorText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorLogBuf, sizeof errorLogBuf, format, args);
  va_end(args);
}

// On failure the error text is already set under the caller's name, so callers just return; on
// success they own the descriptor and must close it on every path.
int tcpSocket(const char* caller) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    errorText("%s: Could not alocate socket: %s\n", caller, std::strerror(errno));
  }
  return fd;
}

// The address the web server listens on, as far as this module can tell: the controller's own
// address, which the host-id probe takes from the bind address, or any address when unknown.
in_addr_t serverAddress() {
  // Before GetBootupInfo fills IPAddress the text is empty, inet_pton rejects it and the
  // any-address is used.
  in_addr own{};
  if (inet_pton(AF_INET, IPAddress, &own) == 1 && own.s_addr != 0) return own.s_addr;
  return htonl(INADDR_ANY);
}

}  // namespace

// Tests a port by binding a socket to it and closing it again: 0 means the bind worked, 1 that it
// or the socket failed. The port is not kept, so the answer holds only for that moment.
int httpCheck(int port) {
  if (port <= 0) port = httpPortGet();
  const int fd = tcpSocket("httpCheck");
  if (fd < 0) return 1;
  // As the server binds: a port whose last connections still wait out their close is free; one
  // that a socket listens on refuses the bind even so.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = serverAddress();
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    // Saved first, since close may change errno.
    const int err = errno;
    ::close(fd);
    errorText("%s: bind failed on port %d: %d", "httpCheck", port, err);
    return 1;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return 0;
}

const char* httpmiscErrorInfo() { return errorLogBuf; }

// The address is passed on as the host table gives it, and httpSendShutdown stores it in s_addr
// without swapping bytes. An unknown name sets *retVal to 0; a null argument leaves it untouched.
int getHostAddr(const char* name, int* retVal) {
  if (name == nullptr || retVal == nullptr) {
    errorText("%s: invalid argument specified for %s", "getHostAddr",
              name == nullptr ? "name" : "retVal");
    return 1;
  }
  const int address = hostGetByName(name);
  if (address == OS_ERROR) {
    *retVal = 0;
    errorText("%s: hostGetByName failed: host %s unknown", "getHostAddr", name);
    return 1;
  }
  *retVal = address;
  return 0;
}

int httpGetClientInfo(int sock, char** clientName, char** clientAddress) {
  if (sock < 0 || clientName == nullptr || clientAddress == nullptr) {
    errorText("%s: Received invalid arguments", "httpGetClientInfo");
    return 1;
  }
  // Both texts are emptied and handed out before anything can fail, so after a later error the
  // caller reads empty strings rather than the previous client's data.
  clientNameText[0] = '\0';
  clientAddressText[0] = '\0';
  *clientName = clientNameText;
  *clientAddress = clientAddressText;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    errorText("%s: getpeername() failed: %d", "httpGetClientInfo",
              errno != 0 ? errno : EAFNOSUPPORT);
    return 1;
  }
  // Filled before the name look-up, so a client whose name is unknown still has its address
  // reported although the result is 1.
  inet_ntop(AF_INET, &peer.sin_addr, clientAddressText, sizeof clientAddressText);
  if (peer.sin_addr.s_addr == 0) {
    errorText("Invalid arguments specified for %s", "getHostName");
    return 1;
  }
  char name[HOST_NAME_MAX_LENGTH + 1] = {};
  if (hostGetByAddr(static_cast<int>(peer.sin_addr.s_addr), name) != OS_OK) {
    errorText("%s: hostGetByAddr failed: ip %x unknown", "getHostName",
              static_cast<unsigned>(peer.sin_addr.s_addr));
    return 1;
  }
  std::snprintf(clientNameText, sizeof clientNameText, "%.65s", name);
  return 0;
}

// Sends one GET for path and closes without reading a reply, so 0 means the local stack took the
// whole request, not that the server acted on it. A null host means this machine, and a port of 0
// or below the server's own port.
int httpSendShutdown(const char* host, int port, const char* path) {
  if (path == nullptr) {
    errorText("%s: Must specify url argument", "httpSendShutdown");
    return 1;
  }
  const int fd = tcpSocket("httpSendShutdown");
  if (fd < 0) return 1;
  // Declared outside the branch because host may point into it until the last error text is
  // written.
  char own[HOST_NAME_MAX_LENGTH + 1] = {};
  if (host == nullptr) {
    if (osGethostname(own, sizeof own) != OS_OK) {
      errorText("%s: gethostname() failed: %d", "httpSendShutdown", osErrnoGet());
      ::close(fd);
      return 1;
    }
    host = own;
  }
  int address = 0;
  // The error text set by getHostAddr is left as it is.
  if (getHostAddr(host, &address) != 0) {
    ::close(fd);
    return 1;
  }
  if (port <= 0) port = httpPortGet();
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = static_cast<in_addr_t>(address);
  int err = 0;
  const int connected = osBlockingCall([&] {
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    // Taken inside the call, before anything osBlockingCall does afterwards can change errno.
    err = errno;
    return rc;
  });
  if (connected != 0) {
    errorText("%s: connect failed to %s: %d", "httpSendShutdown", host, err);
    ::close(fd);
    return 1;
  }
  // The request goes out with its terminating zero byte, as the receiving servers expect it.
  const std::string request = std::string("GET ") + path + " HTTP/1.0\r\n\n";
  // The extra byte is the string's own terminator: path "/x" gives 18 characters, so 19 bytes are
  // sent.
  const size_t total = request.size() + 1;
  size_t sent = 0;
  // send may take only part: if 10 of 19 bytes went out, the next round sends 9 from offset 10.
  while (sent < total) {
    const ssize_t n = osBlockingCall([&] {
      // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
      // SIGPIPE that could end the process.
      const ssize_t rc = ::send(fd, request.c_str() + sent, total - sent, MSG_NOSIGNAL);
      err = errno;
      return rc;
    });
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (sent < total) {
    errorText("%s: %s Request send failed: %d", "httpSendShutdown", host, err);
    ::close(fd);
    return 1;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return 0;
}
