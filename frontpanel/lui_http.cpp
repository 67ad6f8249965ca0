// The list-page request to the host PC and the reading of its reply into the instrument's name
// and the chromatograph's address.
//
// The socket never blocks: the connect and every receive wait in osSelect on the kernel clock for
// at most hostWebTimeout ticks, so a host that accepts and never answers (or never accepts) holds
// the calling task, the status task among them, only that long and never the whole controller.
#include "frontpanel/lui_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontpanel/lui.h"
#include "frontpanel/lui_network.h"
#include "frontpanel/lui_vexo.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

int hostWebPort = 80;
int hostWebTimeout = 600;

namespace {

constexpr int kNameMax = 20;

// The operating system's error printer: the text and the reason, on the task's standard error.
void printError(const char* what) {
  const int err = errno;
  osPrintErr("%s: %s\n", what, std::strerror(err));
}

int waitTicks() { return std::max(hostWebTimeout, 1); }

// Waits until the socket can be read (forRead) or written; false on a time-out or an error
// (errno ETIMEDOUT for the time-out).
bool waitSocket(int fd, bool forRead) {
  for (;;) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    int rc = osSelect(fd + 1, forRead ? &set : nullptr, forRead ? nullptr : &set, nullptr,
                      waitTicks());
    if (rc == 0) {
      // The time can run out in the same moment the host's bytes arrive (on the virtual clock
      // time jumps as soon as every task waits): what is there by then still counts.
      FD_ZERO(&set);
      FD_SET(fd, &set);
      rc = osSelect(fd + 1, forRead ? &set : nullptr, forRead ? nullptr : &set, nullptr,
                    OS_NO_WAIT);
    }
    if (rc > 0) return true;
    if (rc == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Connects without blocking longer than the time-out. 0, or -1 with errno set.
int connectWithin(int fd, const sockaddr_in& to) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  if (!waitSocket(fd, false)) return -1;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

// The whole request, in as many sends as the socket takes. 0, or -1 with errno set.
int sendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      if (!waitSocket(fd, false)) return -1;
      continue;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// The controller's own address for the request. The start-up asks before it reads the network
// facts, so an own address not read yet is found the way the network facts find it: without it
// the request would name no address and the list page could only refuse it.
void ownAddress(char* dotted, size_t size) {
  if (LUIIPAddress[0] != '\0') {
    cpystrn(dotted, LUIIPAddress, static_cast<int>(size) - 1);
    return;
  }
  in_addr own{};
  own.s_addr = LUIGetHostID();
  if (own.s_addr == 0 || ::inet_ntop(AF_INET, &own, dotted, static_cast<socklen_t>(size)) == nullptr)
    cpystrn(dotted, "n/a", static_cast<int>(size) - 1);
}

// A standard web server's reply: the body after the first empty line moved to the start of the
// buffer. The new length (0 when no empty line came).
int skipHttpHeaders(char* buffer, int total) {
  if (std::strncmp(buffer, "HTTP/", 5) != 0) return total;
  const char* end = buffer + total;
  const char* line = buffer;
  while (line < end) {
    const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (newline == nullptr) break;
    const long length = newline - line;
    if (length == 0 || (length == 1 && line[0] == '\r')) {
      const char* body = newline + 1;
      const int rest = static_cast<int>(end - body);
      std::memmove(buffer, body, static_cast<size_t>(rest));
      buffer[rest] = '\0';
      return rest;
    }
    line = newline + 1;
  }
  buffer[0] = '\0';
  return 0;
}

// Receives until the server closes, the buffer is full, an error or a wait that ran out.
int receiveReply(int fd, char* buffer) {
  int total = 0;
  while (total < LUI_HTTP_BUFFER - 1) {
    if (!waitSocket(fd, true)) break;
    const size_t room = static_cast<size_t>(LUI_HTTP_BUFFER - 1 - total);
    const ssize_t n = ::recv(fd, buffer + total, room, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      if (LUIDebug) LUIvexo.traceMsg("connection closed...\n");
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
    total += static_cast<int>(n);
    buffer[total] = '\0';
    if (LUIDebug) LUIvexo.traceMsg("just received %d bytes:\n", static_cast<int>(n));
  }
  return total;
}

}  // namespace

int LUIhttp_get(char* buffer) {
  if (buffer == nullptr) return -1;
  buffer[0] = '\0';
  char own[INET_ADDRSTRLEN];
  ownAddress(own, sizeof own);
  char request[128];
  std::snprintf(request, sizeof request, "GET /XDVList.html?XDV_IP=%s HTTP/1.0\n\n", own);

  if (LUIDebug) LUIvexo.traceMsg("ATTEMPTING SOCKET CREATION\n");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printError("SOCKET CREATION");
    return -1;
  }
  if (fd >= FD_SETSIZE) {  // cannot join a select
    errno = EMFILE;
    printError("SOCKET CREATION");
    ::close(fd);
    return -1;
  }

  if (LUIDebug) LUIvexo.traceMsg("RESOLVING ADDRESS\n");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(hostWebPort));
  if (::inet_pton(AF_INET, LUIIPQuorvist, &to.sin_addr) != 1) {
    errno = EINVAL;
    printError("ADDRESS RESOLUTION");
    ::close(fd);
    return -1;
  }

  if (LUIDebug) LUIvexo.traceMsg("CONNECTING TO PROXY\n");
  if (connectWithin(fd, to) != 0) {
    char what[64];
    std::snprintf(what, sizeof what, "CONNECTING TO %s", LUIIPQuorvist);
    printError(what);
    ::close(fd);
    return -1;
  }

  const size_t length = std::strlen(request);
  if (sendAll(fd, request, length) != 0) {
    printError("SEND");
    ::close(fd);
    return -1;
  }
  if (LUIDebug) LUIvexo.traceMsg("wrote %d bytes:%s\n", static_cast<int>(length), request);

  int total = receiveReply(fd, buffer);
  ::close(fd);
  return skipHttpHeaders(buffer, total);
}

void LUIHostNameRequest(bool fromStartup) {
  char reply[LUI_HTTP_BUFFER];
  if (LUIhttp_get(reply) == -1) {
    if (fromStartup && LUIDebug) LUIvexo.traceMsg("LUI message: WWW server error\n");
    return;
  }
  const long code = std::strtol(reply, nullptr, 10);
  if (code >= -4 && code <= -1) {
    if (fromStartup && LUIDebug) LUIvexo.traceMsg("LUI message: HTTP returns = %s\n", reply);
    return;
  }

  if (const char* lt = std::strchr(reply, '<'); reply[0] != '\0' && lt != nullptr) {
    int length = static_cast<int>(lt - reply);
    if (length > kNameMax) {
      if (LUIDebug) {
        LUIvexo.traceMsg("LUI message: LUIInstrumentName too long, will be truncated...\n");
      }
      length = kNameMax;
    }
    osSemTake(LUIInstrName_sem, OS_WAIT_FOREVER);
    cpystrn(LUIInstrumentName, reply, length);
    if (LUIDebug) {
      LUIvexo.traceMsg("LUI message: LEN(LUIInstrumentName) = %d\n",
                       static_cast<int>(std::strlen(LUIInstrumentName)));
      LUIvexo.traceMsg("LUI message: updated LUIInstrumentName = %s\n", LUIInstrumentName);
    }
    osSemGive(LUIInstrName_sem);
  } else {
    osSemTake(LUIInstrName_sem, OS_WAIT_FOREVER);
    cpystrn(LUIInstrumentName, "WWW server error", kNameMax);
    osSemGive(LUIInstrName_sem);
  }

  const char* gt = std::strchr(reply, '>');
  if (gt != nullptr) gt = std::strchr(gt + 1, '>');
  const char* rest = gt != nullptr ? gt + 1 : nullptr;
  const char* lt = rest != nullptr ? std::strchr(rest, '<') : nullptr;
  if (rest != nullptr && rest[0] != '\0' && lt != nullptr) {
    cpystrn(LUIIPGC, rest, std::min(static_cast<int>(lt - rest), kNameMax));
  } else {
    cpystrn(LUIIPGC, "WWW server error", kNameMax);
  }
}
