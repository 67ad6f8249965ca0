// The frame capture for attached interfaces: a packet socket on the host interface, a kernel
// filter that lets only TCP frames of the chosen ports through, and the device thread that
// rewrites their Ethernet addresses and hands them to the interface's hooks.
#include "platform/kernel/net_capture.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/kernel/io.h"
#include "platform/kernel/net_hooks.h"

namespace {

// The largest frame the hooks take; a longer one (a loopback segment near 64 KB) is not passed on
// rather than cut, since a cut frame would misstate its own lengths.
constexpr size_t CAPTURE_FRAME_MAX = 65535;
constexpr int CAPTURE_POLL_MS = -1;
constexpr int CAPTURE_SOCKET_BYTES = 8 << 20;

struct Capture {
  std::mutex m;  // start and stop
  std::thread thread;
  int sock = -1;
  int wake = -1;  // eventfd that ends the thread
  std::string ifName;
  uint8_t boardMac[6] = {};
  uint8_t boardIp[4] = {};  // the attached interface's address
  bool anyAddress = false;  // 0.0.0.0: the board's ports on every host address
  bool loopback = false;    // captured on a loopback, which shows each frame twice
  std::mutex portsLock;  // ports and peerPorts, which the thread reads for every frame
  std::set<uint16_t> ports;
  std::set<uint16_t> peerPorts;
  std::set<int> loopbacks;  // host interface indexes of loopback devices
  std::atomic<bool> running{false};
  std::atomic<bool> toldUnavailable{false};

  ~Capture() { stopLocked(); }
  void stopLocked();
};

Capture& capture() {
  static Capture state;
  return state;
}

void tellUnavailableOnce(const std::string& why) {
  if (capture().toldUnavailable.exchange(true)) return;
  std::string line = "osNetCapture: no frame capture: " + why + "\n";
  osConsoleWrite(line.data(), line.size());
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The kernel-side filter: IPv4, TCP, first fragment, source or destination port among ports;
// on a loopback, only the received copy of each frame. Frames of other traffic never reach this
// process. Empty when there are too many ports for the filter's 8-bit jumps; the thread's own
// check then stands alone.
std::vector<sock_filter> captureFilter(const std::set<uint16_t>& ports, bool loopback) {
  if (ports.size() > 100) return {};
  std::vector<sock_filter> code;
  std::vector<size_t> toAccept;
  std::vector<size_t> toReject;        // jump when false
  std::vector<size_t> toRejectIfTrue;  // jump when true
  if (loopback) {
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)));
    toRejectIfTrue.push_back(code.size());
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 0, 0));
  }
  code.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12));
  toReject.push_back(code.size());
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 0));  // jf -> reject
  code.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 23));
  toReject.push_back(code.size());
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 0));
  code.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 20));
  toRejectIfTrue.push_back(code.size());
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 0, 0));
  code.push_back(BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 14));
  for (uint32_t offset : {14u, 16u}) {
    code.push_back(BPF_STMT(BPF_LD | BPF_H | BPF_IND, offset));
    for (uint16_t port : ports) {
      toAccept.push_back(code.size());
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 0));  // jt -> accept
    }
  }
  const size_t reject = code.size();
  code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  const size_t accept = code.size();
  code.push_back(BPF_STMT(BPF_RET | BPF_K, 0x40000));
  for (size_t at : toAccept) code[at].jt = static_cast<uint8_t>(accept - at - 1);
  for (size_t at : toReject) code[at].jf = static_cast<uint8_t>(reject - at - 1);
  for (size_t at : toRejectIfTrue) code[at].jt = static_cast<uint8_t>(reject - at - 1);
  return code;
}

bool zeroMac(const uint8_t* p) {
  static const uint8_t zero[6] = {};
  return std::memcmp(p, zero, 6) == 0;
}

// The frames the capture thread hands on with one interrupt; only that one thread fills the
// batch, and the handler below runs in that thread.
struct PendingFrame {
  std::vector<uint8_t> bytes;
  bool input;
};
struct PendingBatch {
  Capture* capture = nullptr;
  std::vector<PendingFrame> frames;
  size_t count = 0;  // frames[0..count) are this batch's; the rest keep their buffers for reuse
};
PendingBatch pendingBatch;

// Every frame already waiting is taken in with the one that woke the thread, up to this many, and
// all of them are handed on by a single interrupt: a burst costs one hand-over of the processor.
constexpr size_t CAPTURE_BATCH_MAX = 64;

void deliverPendingFrames(intptr_t) {
  PendingBatch& b = pendingBatch;
  for (size_t i = 0; i < b.count; i++) {
    const PendingFrame& f = b.frames[i];
    if (f.input) {
      osEtherInput(b.capture->ifName.c_str(), f.bytes.data(), static_cast<int>(f.bytes.size()));
    } else {
      osEtherOutput(b.capture->ifName.c_str(), f.bytes.data(), static_cast<int>(f.bytes.size()));
    }
  }
}

// Checks one frame and, when it belongs to the chosen ports, adds it to the batch with its
// addresses rewritten; the frame buffer is the thread's own.
void captureFrame(Capture& c, uint8_t* frame, size_t length) {
  if (length < 14 + 20 || get16(frame + 12) != ETH_P_IP) return;
  const uint8_t* ip = frame + 14;
  const size_t ipHeader = static_cast<size_t>(ip[0] & 0x0f) * 4;
  if ((ip[0] >> 4) != 4 || ipHeader < 20 || ip[9] != IPPROTO_TCP) return;
  if ((get16(ip + 6) & 0x1fff) != 0) return;  // a later fragment carries no ports
  if (length < 14 + ipHeader + 4) return;
  const uint16_t source = get16(ip + ipHeader);
  const uint16_t destination = get16(ip + ipHeader + 2);
  // The board's end is its address with one of its ports, or with any port towards one of the
  // host's callback ports: another local address may use the same port numbers for connections
  // of its own (the loopback carries them all).
  auto isBoard = [&c](const uint8_t* address) {
    return c.anyAddress || std::memcmp(address, c.boardIp, 4) == 0;
  };
  bool input;
  {
    std::lock_guard<std::mutex> hold(c.portsLock);
    if (isBoard(ip + 16) && (c.ports.count(destination) != 0 || c.peerPorts.count(source) != 0)) {
      input = true;
    } else if (isBoard(ip + 12) &&
               (c.ports.count(source) != 0 || c.peerPorts.count(destination) != 0)) {
      input = false;
    } else {
      return;
    }
  }
  uint8_t* board = input ? frame : frame + 6;
  uint8_t* host = input ? frame + 6 : frame;
  std::memcpy(board, c.boardMac, 6);
  if (zeroMac(host)) std::memcpy(host, OS_NET_CAPTURE_HOST_MAC, 6);
  PendingBatch& b = pendingBatch;
  b.capture = &c;
  if (b.frames.size() <= b.count) b.frames.emplace_back();
  PendingFrame& f = b.frames[b.count++];
  f.bytes.assign(frame, frame + length);
  f.input = input;
}

// Hands the batch on as the board's Ethernet interrupt would: holding the processor, so that no
// task is ever caught half way through a section the hooks also use.
void deliverBatch() {
  if (pendingBatch.count == 0) return;
  if (osIntDeliver(OS_NET_CAPTURE_VECTOR) != OS_OK) deliverPendingFrames(0);
  pendingBatch.count = 0;
}

void captureThread(Capture* c) {
  std::vector<uint8_t> buffer(CAPTURE_FRAME_MAX + 1);
  pollfd fds[2] = {{c->sock, POLLIN, 0}, {c->wake, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, CAPTURE_POLL_MS) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    bool failed = false;
    for (size_t taken = 0; taken < CAPTURE_BATCH_MAX; taken++) {
      sockaddr_ll from{};
      socklen_t fromSize = sizeof from;
      const ssize_t n = recvfrom(c->sock, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = errno != EAGAIN && errno != EWOULDBLOCK;
        break;
      }
      if (static_cast<size_t>(n) > CAPTURE_FRAME_MAX) continue;
      if (from.sll_hatype != ARPHRD_ETHER && from.sll_hatype != ARPHRD_LOOPBACK) continue;
      // The loopback shows each frame twice, as sent and as received: keep the received one.
      if (from.sll_pkttype == PACKET_OUTGOING && c->loopbacks.count(from.sll_ifindex) != 0) continue;
      captureFrame(*c, buffer.data(), static_cast<size_t>(n));
    }
    deliverBatch();
    if (failed) break;
  }
}

// The index of the host interface carrying address (0: every interface), and the loopbacks.
bool hostInterface(const uint8_t address[4], int* index, std::set<int>* loopbacks) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  uint32_t wanted;
  std::memcpy(&wanted, address, 4);
  bool found = wanted == INADDR_ANY;
  *index = 0;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    const int i = static_cast<int>(if_nametoindex(a->ifa_name));
    if ((a->ifa_flags & IFF_LOOPBACK) != 0 && i > 0) loopbacks->insert(i);
    if (found || a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == wanted) {
      *index = i;
      found = i > 0;
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

void Capture::stopLocked() {
  if (!running) return;
  const uint64_t one = 1;
  if (write(wake, &one, sizeof one) < 0) {
    // The eventfd cannot be full after one write; closing the socket below ends the poll anyway.
  }
  // The thread may be waiting for the processor to deliver a frame: give it up while waiting.
  if (thread.joinable()) osBlockingCall([this] { thread.join(); });
  close(sock);
  close(wake);
  sock = wake = -1;
  running = false;
}

int osNetCaptureStart(const char* ifName, const std::vector<uint16_t>& ports) {
  OsNetIf netIf;
  if (ifName == nullptr || !osNetIfGet(ifName, &netIf)) return OS_ERROR;
  std::set<uint16_t> wanted;
  for (uint16_t port : ports) {
    if (port != 0) wanted.insert(port);
  }
  if (wanted.empty()) return OS_ERROR;
  Capture& c = capture();
  std::lock_guard<std::mutex> hold(c.m);
  c.stopLocked();
  int index = 0;
  std::set<int> loopbacks;
  if (!hostInterface(netIf.ip, &index, &loopbacks)) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, netIf.ip, text, sizeof text);
    tellUnavailableOnce(std::string("no host interface carries ") + text);
    return OS_ERROR;
  }
  // Every protocol, although only IPv4 passes the filter: a socket bound to one protocol sees a
  // received frame only after the host's own stack has taken it, so the receiver's answer, sent
  // from another processor meanwhile, could be seen first; taps of all protocols see each frame
  // before the stack does (and see sent frames at all).
  const int sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (sock < 0) {
    tellUnavailableOnce(std::string("cannot open a packet socket: ") + std::strerror(errno));
    return OS_ERROR;
  }
  // Room for the frames of a burst while this process waits for the processor; raising the
  // limit needs CAP_NET_ADMIN, else the host's default stands.
  const int room = CAPTURE_SOCKET_BYTES;
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  const bool loopback = loopbacks.count(index) != 0;
  std::vector<sock_filter> code = captureFilter(wanted, loopback);
  if (!code.empty()) {
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Without the filter the thread's own check still passes on only the chosen frames.
    setsockopt(sock, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
  }
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_ALL);
  at.sll_ifindex = index;
  const int wake = eventfd(0, EFD_CLOEXEC);
  if (wake < 0 || bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    tellUnavailableOnce(std::string("cannot bind the packet socket: ") + std::strerror(errno));
    close(sock);
    if (wake >= 0) close(wake);
    return OS_ERROR;
  }
  c.sock = sock;
  c.wake = wake;
  c.ifName = ifName;
  std::memcpy(c.boardMac, netIf.mac, 6);
  std::memcpy(c.boardIp, netIf.ip, 4);
  c.anyAddress = netIf.ip[0] == 0 && netIf.ip[1] == 0 && netIf.ip[2] == 0 && netIf.ip[3] == 0;
  c.loopback = loopback;
  {
    std::lock_guard<std::mutex> portsHold(c.portsLock);
    c.ports = wanted;
    c.peerPorts.clear();
  }
  c.loopbacks = loopbacks;
  c.running = true;
  osIntConnect(OS_NET_CAPTURE_VECTOR, deliverPendingFrames, 0);
  c.thread = std::thread(captureThread, &c);
  return OS_OK;
}

int osNetCapturePeerPortsSet(const std::vector<uint16_t>& ports) {
  Capture& c = capture();
  // Start and stop hold the lock while the thread may wait for the processor, which a task calling
  // here holds: never wait for them.
  std::unique_lock<std::mutex> hold(c.m, std::try_to_lock);
  if (!hold.owns_lock() || !c.running) return OS_ERROR;
  std::set<uint16_t> all;
  {
    std::lock_guard<std::mutex> portsHold(c.portsLock);
    c.peerPorts.clear();
    for (uint16_t port : ports) {
      if (port != 0) c.peerPorts.insert(port);
    }
    all = c.ports;
    all.insert(c.peerPorts.begin(), c.peerPorts.end());
  }
  std::vector<sock_filter> code = captureFilter(all, c.loopback);
  if (code.empty()) {
    // Too many ports for the kernel filter: let every TCP frame up; the thread's check chooses.
    sock_filter any = BPF_STMT(BPF_RET | BPF_K, 0x40000);
    code.push_back(any);
  }
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  setsockopt(c.sock, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
  return OS_OK;
}

int osNetCaptureStop() {
  Capture& c = capture();
  std::lock_guard<std::mutex> hold(c.m);
  if (!c.running) return OS_ERROR;
  c.stopLocked();
  return OS_OK;
}

bool osNetCaptureRunning() { return capture().running; }
