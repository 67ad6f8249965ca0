// ICMP echo (see ping.h): one raw socket per call, echo requests sent one after the other, each
// answer waited for in osSelect on the kernel clock and matched by identifier, sequence, the
// call's own payload and the address pinged, since a raw socket sees every echo reply that
// reaches the host (other programs' pings, other tasks' pings) as well as ours.
#include "platform/kernel/ping.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

namespace {

std::function<bool(uint32_t)> pingResponder;
std::atomic<bool> toldNoRawSocket{false};

// Every request of this process has its own sequence number, so two tasks pinging the same host
// at once never take each other's answers.
std::atomic<uint16_t> nextSequence{0};

constexpr size_t ICMP_HEADER = 8;
constexpr size_t PAYLOAD = 16;  // the process's mark (8 bytes), then the sequence again and zeros
constexpr size_t REQUEST = ICMP_HEADER + PAYLOAD;

// On the virtual clock, time jumps to the end of the wait as soon as every task waits; a host on
// the loopback answers within microseconds, so the clock is held this long of real time for the
// answer before the wait goes on in kernel time.
constexpr int VIRTUAL_GRACE_MS = 200;

// A mark of this process in every request's payload: an answer to another process that happens
// to use the same identifier and sequence is not ours.
uint64_t processMark() {
  static const uint64_t mark = [] {
    std::random_device random;
    return (static_cast<uint64_t>(random()) << 32) ^ random();
  }();
  return mark;
}

uint16_t identifier() { return static_cast<uint16_t>(::getpid() & 0xffff); }

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The Internet checksum of the bytes, in host order (its bytes go out big-endian).
uint16_t checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += get16(data + i);
  if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void buildRequest(uint8_t* packet, uint16_t sequence) {
  std::memset(packet, 0, REQUEST);
  packet[0] = ICMP_ECHO;
  put16(packet + 4, identifier());
  put16(packet + 6, sequence);
  const uint64_t mark = processMark();
  for (int i = 0; i < 8; ++i) packet[ICMP_HEADER + i] = static_cast<uint8_t>(mark >> (56 - 8 * i));
  put16(packet + ICMP_HEADER + 8, sequence);
  put16(packet + 2, checksum(packet, REQUEST));
}

// True when the datagram (IP header included, as a raw socket delivers it) is the answer to the
// request with this sequence from `from` (network order).
bool isAnswer(const uint8_t* datagram, size_t length, uint32_t from, uint16_t sequence) {
  if (length < 20 || (datagram[0] >> 4) != 4) return false;
  const size_t header = static_cast<size_t>(datagram[0] & 0x0f) * 4;
  if (header < 20 || length < header + REQUEST || datagram[9] != IPPROTO_ICMP) return false;
  uint32_t source;
  std::memcpy(&source, datagram + 12, 4);
  if (source != from) return false;
  const uint8_t* icmp = datagram + header;
  uint8_t expected[REQUEST];
  buildRequest(expected, sequence);
  return icmp[0] == ICMP_ECHOREPLY && icmp[1] == 0 && checksum(icmp, length - header) == 0 &&
         std::memcmp(icmp + 4, expected + 4, REQUEST - 4) == 0;
}

// Takes every datagram waiting on the socket; true when the answer was among them.
bool drainForAnswer(int sock, uint32_t from, uint16_t sequence) {
  bool answered = false;
  uint8_t datagram[1500];
  for (;;) {
    const ssize_t n = ::recv(sock, datagram, sizeof datagram, MSG_DONTWAIT);
    if (n < 0) return answered;
    if (isAnswer(datagram, static_cast<size_t>(n), from, sequence)) answered = true;
  }
}

// Closes the socket, and gives the clock back, however the wait ends (a task deleted in it
// unwinds through here).
struct SocketCloser {
  int fd;
  ~SocketCloser() { ::close(fd); }
};
struct ClockHold {
  ClockHold() { osClockHold(); }
  ~ClockHold() { osClockRelease(); }
  ClockHold(const ClockHold&) = delete;
  ClockHold& operator=(const ClockHold&) = delete;
};

// Waits up to a second of kernel time for the answer to one request.
bool awaitAnswer(int sock, uint32_t from, uint16_t sequence) {
  if (osClockMode() == OsClockMode::Virtual) {
    // Real time, read here in the kernel layer: the host's network keeps no other.
    ClockHold hold;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(VIRTUAL_GRACE_MS);
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
      pollfd ready{sock, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
      const int rc = osBlockingCall([&] { return ::poll(&ready, 1, static_cast<int>(left)); });
      // Another datagram (someone else's answer) does not end the grace.
      if (rc > 0 && drainForAnswer(sock, from, sequence)) return true;
    }
  }
  const uint64_t deadline = osTickGet() + static_cast<uint64_t>(osClkRateGet());
  for (uint64_t now = osTickGet(); now < deadline; now = osTickGet()) {
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(sock, &readSet);
    const int rc = osSelect(sock + 1, &readSet, nullptr, nullptr, static_cast<int>(deadline - now));
    if (rc < 0 && osErrnoGet() != EINTR) return false;
    if (rc > 0 && drainForAnswer(sock, from, sequence)) return true;
  }
  return false;
}

void tellNoRawSocketOnce(int error) {
  if (toldNoRawSocket.exchange(true)) return;
  const std::string line = std::string("ping: no raw socket (needs root or CAP_NET_RAW): ") +
                           std::strerror(error) + "; every ping fails\n";
  osConsoleWrite(line.data(), line.size());
}

}  // namespace

void pingResponderSet(std::function<bool(uint32_t address)> responder) {
  pingResponder = std::move(responder);
}

int ping(const char* host, int packets, int options) {
  (void)options;
  in_addr address{};
  if (host == nullptr || packets < 1 || inet_pton(AF_INET, host, &address) != 1) return OS_ERROR;
  if (pingResponder) {
    // The responder stands for the network: an unanswered request costs its second all the same.
    for (int i = 0; i < packets; ++i) {
      if (!pingResponder(ntohl(address.s_addr))) {
        osTaskDelay(osClkRateGet());
        return OS_ERROR;
      }
    }
    return OS_OK;
  }
  const int sock = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (sock < 0) {
    tellNoRawSocketOnce(errno);
    return OS_ERROR;
  }
  SocketCloser closer{sock};
  if (sock >= FD_SETSIZE) return OS_ERROR;
  // Only echo replies reach the socket: the host's other ICMP traffic is never copied to us.
  icmp_filter filter{};
  filter.data = ~(1u << ICMP_ECHOREPLY);
  ::setsockopt(sock, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  for (int i = 0; i < packets; ++i) {
    const uint16_t sequence = nextSequence.fetch_add(1);
    uint8_t request[REQUEST];
    buildRequest(request, sequence);
    // Answers to earlier requests that came late are not this one's.
    drainForAnswer(sock, address.s_addr, sequence);
    const ssize_t sent = ::sendto(sock, request, sizeof request, 0,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(sizeof request)) return OS_ERROR;
    if (!awaitAnswer(sock, address.s_addr, sequence)) return OS_ERROR;
  }
  return OS_OK;
}
