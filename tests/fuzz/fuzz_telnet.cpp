// Fuzz target: the bytes a telnet client sends to the target shell's telnet server. The server runs
// as the controller runs it, through its public calls only (shellTelnetStart on loopback, each
// connection's session in a task of its own), with the login name "target" and the secret
// "secret". The input goes out on one connection as the client side; the client then closes its
// sending side and reads everything the server sends until the server closes the connection,
// which it must do within kTelnetWaitMs (else the run stops as a hang). Lines that get past the
// login run against the harmless test table only (shell_fuzz_table.h).
//
// The kernel runs on the virtual clock, so a wait the server makes (a delay after a failed login)
// costs no real time: the clock jumps while every task waits. The verifier is made with one
// iteration so that a login check is cheap; the check itself is the controller's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/shell/telnet.h"
#include "tests/fuzz/shell_fuzz_table.h"

namespace {

constexpr int kTelnetWaitMs = 20000;

int serverPort = 0;

// A host call's result, or -errno: the kernel's hand-over of the run token after the call may
// change errno. libFuzzer's timer signal interrupts waits (EINTR); they are simply made again.
template <typename F>
ssize_t hostCall(F&& call) {
  for (;;) {
    const ssize_t result = osBlockingCall([&]() -> ssize_t {
      const ssize_t r = call();
      return r < 0 ? -errno : r;
    });
    if (result != -EINTR) return result;
  }
}

// Sends everything, reading what the server sends meanwhile so that neither side stalls on a
// full socket buffer; then closes the sending side and reads until the server closes. True when
// the server closed within the wait.
bool talk(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  bool sendingClosed = false;
  for (;;) {
    if (sent == size && !sendingClosed) {
      ::shutdown(fd, SHUT_WR);
      sendingClosed = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (sendingClosed ? 0 : POLLOUT)), 0};
    if (hostCall([&] { return ::poll(&p, 1, kTelnetWaitMs); }) <= 0) return false;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      if (hostCall([&] { return ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT); }) == 0) {
        return true;  // closed by the server
      }
      if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) return true;  // reset
    }
    if (!sendingClosed && (p.revents & POLLOUT)) {
      const ssize_t n = hostCall(
          [&] { return ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT); });
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n != -EAGAIN && n != -EWOULDBLOCK) {
        sent = size;  // the server has closed: read what is left
      }
    }
  }
}

int connectToServer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) __builtin_trap();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(serverPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const ssize_t result = osBlockingCall([&]() -> ssize_t {
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : -errno;
  });
  if (result == -EINTR) {  // the connection goes on being made: wait for it
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (hostCall([&] { return ::poll(&p, 1, kTelnetWaitMs); }) <= 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      __builtin_trap();
    }
  } else if (result != 0) {
    __builtin_trap();
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osClockConfigure(OsClockMode::Virtual, 60);
  if (osTaskAdopt("tTelnetFuzz", 100) <= 0) __builtin_trap();
  shellFuzzTableInstall();
  ShellTelnetConfig config;
  config.login = shellLoginMake("target", "secret", 1);
  serverPort = shellTelnetStart(config);
  if (serverPort <= 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = connectToServer();
  const bool closed = talk(fd, data, size);
  ::close(fd);
  if (!closed) __builtin_trap();  // the session neither ended nor answered
  shellFuzzTableCheck();
  return 0;
}
