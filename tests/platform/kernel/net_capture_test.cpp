// The frame capture of an attached interface: loopback TCP frames of the chosen port reach the
// input and output hooks once each, with the board's and the host's Ethernet addresses put in,
// nothing of another port or of another local address using the same port, every frame in the
// order it was sent; the refusals of a capture that cannot run.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/net_capture.h"
#include "platform/kernel/net_hooks.h"

namespace {

constexpr uint8_t kBoardMac[6] = {0x00, 0x80, 0x2f, 0x44, 0x55, 0x66};
constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
constexpr uint8_t kMask[4] = {255, 0, 0, 0};

struct Seen {
  bool input;
  std::vector<uint8_t> frame;
};
std::mutex seenLock;
std::vector<Seen> seen;

int keep(bool input, const uint8_t* frame, int length) {
  std::lock_guard<std::mutex> hold(seenLock);
  seen.push_back({input, std::vector<uint8_t>(frame, frame + length)});
  return 0;
}
int inputHook(const OsNetIf*, const uint8_t* frame, int length) { return keep(true, frame, length); }
int outputHook(const OsNetIf*, const uint8_t* frame, int length) {
  return keep(false, frame, length);
}

uint16_t get16(const std::vector<uint8_t>& f, size_t at) {
  return static_cast<uint16_t>(f[at] << 8 | f[at + 1]);
}

// A listening socket on the loopback; its port.
int listener(int* sock) {
  *sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (bind(*sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(*sock, 4) != 0 ||
      getsockname(*sock, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    return 0;
  }
  return ntohs(at.sin_port);
}

// Connects to port, sends ask, lets the server answer, and closes both ends.
void exchange(int server, int port, const std::string& ask, const std::string& answer) {
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(write(client, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
  char buffer[64];
  ASSERT_EQ(read(peer, buffer, sizeof buffer), static_cast<ssize_t>(ask.size()));
  ASSERT_EQ(write(peer, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  ASSERT_EQ(read(client, buffer, sizeof buffer), static_cast<ssize_t>(answer.size()));
  close(client);
  close(peer);
}

bool packetSocketAllowed() {
  int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
  if (s < 0) return false;
  close(s);
  return true;
}

class NetCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osNetIfDetachAll();
    ASSERT_EQ(osNetIfAttach("cpm0", kBoardMac, kLoopback, kMask), OS_OK);
    ASSERT_EQ(osEtherInputHookAdd(inputHook), OS_OK);
    ASSERT_EQ(osEtherOutputHookAdd(outputHook), OS_OK);
    std::lock_guard<std::mutex> hold(seenLock);
    seen.clear();
  }
  void TearDown() override {
    osNetCaptureStop();
    osEtherInputHookDelete(inputHook);
    osEtherOutputHookDelete(outputHook);
    osNetIfDetachAll();
  }
};

TEST_F(NetCaptureTest, LoopbackFramesOfThePortReachTheHooksOnce) {
  if (!packetSocketAllowed()) GTEST_SKIP() << "no packet socket here (needs root or CAP_NET_RAW)";
  int served = -1;
  int other = -1;
  const int port = listener(&served);
  const int otherPort = listener(&other);
  ASSERT_GT(port, 0);
  ASSERT_GT(otherPort, 0);
  ASSERT_EQ(osNetCaptureStart("cpm0", {static_cast<uint16_t>(port)}), OS_OK);
  EXPECT_TRUE(osNetCaptureRunning());

  exchange(other, otherPort, "not for the board", "nor this");
  exchange(served, port, "ping-request", "pong-answer");
  // Both FINs of the captured connection mark the end of its frames.
  int fins = 0;
  for (int i = 0; i < 500 && fins < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(seenLock);
    fins = 0;
    for (const Seen& s : seen) {
      if (s.frame.size() >= 14 + 20 + 20) fins += (s.frame[14 + 20 + 13] & 0x01) != 0;
    }
  }
  EXPECT_EQ(osNetCaptureStop(), OS_OK);
  EXPECT_FALSE(osNetCaptureRunning());
  close(served);
  close(other);

  std::lock_guard<std::mutex> hold(seenLock);
  ASSERT_EQ(fins, 2) << seen.size() << " frames seen";
  int asks = 0;
  int answers = 0;
  for (const Seen& s : seen) {
    const std::vector<uint8_t>& f = s.frame;
    ASSERT_GE(f.size(), 14u + 20u + 20u);
    EXPECT_EQ(get16(f, 12), ETH_P_IP);
    EXPECT_EQ(f[14 + 9], IPPROTO_TCP);
    const size_t tcp = 14 + static_cast<size_t>(f[14] & 0x0f) * 4;
    const uint16_t source = get16(f, tcp);
    const uint16_t destination = get16(f, tcp + 2);
    // To the port: input, from the host to the board; from it: output, the other way.
    EXPECT_EQ(s.input ? destination : source, port);
    const uint8_t* board = s.input ? f.data() : f.data() + 6;
    const uint8_t* host = s.input ? f.data() + 6 : f.data();
    EXPECT_EQ(std::memcmp(board, kBoardMac, 6), 0);
    EXPECT_EQ(std::memcmp(host, OS_NET_CAPTURE_HOST_MAC, 6), 0);
    const std::string payload(f.begin() + static_cast<long>(tcp + (f[tcp + 12] >> 4) * 4u),
                              f.end());
    asks += payload == "ping-request" && s.input;
    answers += payload == "pong-answer" && !s.input;
  }
  // Each segment once, although the loopback shows it as sent and as received.
  EXPECT_EQ(asks, 1);
  EXPECT_EQ(answers, 1);
}

uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
  return static_cast<uint32_t>(get16(f, at)) << 16 | get16(f, at + 2);
}

// Waits until the frames seen hold `count` FINs; the number seen.
int waitForFins(int count) {
  int fins = 0;
  for (int i = 0; i < 500 && fins < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(seenLock);
    fins = 0;
    for (const Seen& s : seen) {
      if (s.frame.size() >= 14 + 20 + 20) fins += (s.frame[14 + 20 + 13] & 0x01) != 0;
    }
  }
  return fins;
}

TEST_F(NetCaptureTest, HostSidePortsCarryTheBoardsOwnConnections) {
  if (!packetSocketAllowed()) GTEST_SKIP() << "no packet socket here (needs root or CAP_NET_RAW)";
  int served = -1;
  int callback = -1;
  const int port = listener(&served);
  const int callbackPort = listener(&callback);
  ASSERT_GT(port, 0);
  ASSERT_GT(callbackPort, 0);
  EXPECT_EQ(osNetCapturePeerPortsSet({static_cast<uint16_t>(callbackPort)}), OS_ERROR)
      << "no capture runs yet";
  ASSERT_EQ(osNetCaptureStart("cpm0", {static_cast<uint16_t>(port)}), OS_OK);
  ASSERT_EQ(osNetCapturePeerPortsSet({0, static_cast<uint16_t>(callbackPort)}), OS_OK);
  // The board calls the host's callback port, which answers.
  exchange(callback, callbackPort, "callback-call", "callback-ack");
  ASSERT_EQ(waitForFins(2), 2);
  // Forgotten, the host's port is no longer captured; the server's exchange that follows marks
  // the end of what could have been seen.
  ASSERT_EQ(osNetCapturePeerPortsSet({}), OS_OK);
  exchange(callback, callbackPort, "not-captured", "not-captured");
  exchange(served, port, "ping-request", "pong-answer");
  ASSERT_EQ(waitForFins(4), 4);
  osNetCaptureStop();
  close(served);
  close(callback);

  std::lock_guard<std::mutex> hold(seenLock);
  int calls = 0;
  int acks = 0;
  for (const Seen& s : seen) {
    const std::vector<uint8_t>& f = s.frame;
    ASSERT_GE(f.size(), 14u + 20u + 20u);
    const size_t tcp = 14 + static_cast<size_t>(f[14] & 0x0f) * 4;
    const uint16_t source = get16(f, tcp);
    const uint16_t destination = get16(f, tcp + 2);
    const std::string payload(f.begin() + static_cast<long>(tcp + (f[tcp + 12] >> 4) * 4u),
                              f.end());
    EXPECT_NE(payload, "not-captured");
    if (source != callbackPort && destination != callbackPort) continue;
    // To the host's port: output, from the board; from it: input, to the board.
    EXPECT_EQ(s.input ? source : destination, callbackPort);
    const uint8_t* board = s.input ? f.data() : f.data() + 6;
    EXPECT_EQ(std::memcmp(board, kBoardMac, 6), 0);
    calls += payload == "callback-call" && !s.input;
    acks += payload == "callback-ack" && s.input;
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(acks, 1);
}

// A request and answer played many times over one connection, each side answering as soon as it
// has read: a frame handed on after the answer it caused shows as an acknowledgement of bytes the
// hooks have not been given yet. Another local address using the board's port number meanwhile
// is no traffic of the board's.
TEST_F(NetCaptureTest, FramesReachTheHooksInTheOrderTheyWereSentAndOnlyTheBoardsAddress) {
  if (!packetSocketAllowed()) GTEST_SKIP() << "no packet socket here (needs root or CAP_NET_RAW)";
  int served = -1;
  int other = -1;
  const int port = listener(&served);
  const int otherPort = listener(&other);
  ASSERT_GT(port, 0);
  ASSERT_GT(otherPort, 0);
  ASSERT_EQ(osNetCaptureStart("cpm0", {static_cast<uint16_t>(port)}), OS_OK);

  // 127.0.0.2 with the board's port number, talking to another port.
  int stranger = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(otherPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(stranger, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int strangerPeer = accept(other, nullptr, nullptr);
  ASSERT_GE(strangerPeer, 0);
  ASSERT_EQ(write(stranger, "stranger", 8), 8);

  constexpr int ROUNDS = 500;
  int client = socket(AF_INET, SOCK_STREAM, 0);
  to.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int peer = accept(served, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  const int one = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread answering([peer] {
    char byte;
    while (read(peer, &byte, 1) == 1 && write(peer, "a", 1) == 1) {
    }
    close(peer);
  });
  for (int i = 0; i < ROUNDS; ++i) {
    char byte;
    ASSERT_EQ(write(client, "q", 1), 1);
    ASSERT_EQ(read(client, &byte, 1), 1);
  }
  close(client);
  answering.join();
  const int fins = waitForFins(2);
  EXPECT_EQ(osNetCaptureStop(), OS_OK);
  close(stranger);
  close(strangerPeer);
  close(served);
  close(other);

  std::lock_guard<std::mutex> hold(seenLock);
  ASSERT_EQ(fins, 2) << seen.size() << " frames seen";
  // A frame acknowledging bytes of the other side that a later frame carries was handed on
  // before the frame it answers.
  struct Segment {
    int side;  // 0 input, 1 output
    uint32_t begin, end, ack;
    bool acks;
  };
  std::vector<Segment> segments;
  int answers = 0;
  for (const Seen& s : seen) {
    const std::vector<uint8_t>& f = s.frame;
    ASSERT_GE(f.size(), 14u + 20u + 20u);
    EXPECT_EQ(get32(f, 14 + 12), 0x7F000001u) << "only the board's address";
    EXPECT_EQ(get32(f, 14 + 16), 0x7F000001u) << "only the board's address";
    const size_t tcp = 14 + static_cast<size_t>(f[14] & 0x0f) * 4;
    const uint8_t flags = f[tcp + 13];
    const size_t payload = f.size() - tcp - (f[tcp + 12] >> 4) * 4u;
    const uint32_t begin = get32(f, tcp + 4);
    const uint32_t end = begin + static_cast<uint32_t>(payload) +
                         ((flags & 0x03) != 0 ? 1u : 0u);  // SYN and FIN count one
    segments.push_back({s.input ? 0 : 1, begin, end, get32(f, tcp + 8), (flags & 0x10) != 0});
    answers += !s.input && payload == 1;
  }
  int early = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i].acks) continue;
    for (size_t j = i + 1; j < segments.size(); ++j) {
      const Segment& later = segments[j];
      if (later.side != segments[i].side && later.end != later.begin &&
          later.end == segments[i].ack) {
        ++early;
        break;
      }
    }
  }
  EXPECT_EQ(early, 0) << "frames handed on after an answer to them, of " << seen.size();
  EXPECT_EQ(answers, ROUNDS);
}

TEST_F(NetCaptureTest, Refusals) {
  const uint8_t nowhere[4] = {192, 0, 2, 77};  // documentation range: no host interface has it
  ASSERT_EQ(osNetIfAttach("far0", kBoardMac, nowhere, kMask), OS_OK);
  struct Case {
    const char* what;
    const char* ifName;
    std::vector<uint16_t> ports;
  };
  const std::vector<Case> cases = {
      {"interface not attached", "eth9", {5025}},
      {"no interface named", nullptr, {5025}},
      {"no port", "cpm0", {}},
      {"only port 0", "cpm0", {0}},
      {"no host interface carries the address", "far0", {5025}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(osNetCaptureStart(c.ifName, c.ports), OS_ERROR);
    EXPECT_FALSE(osNetCaptureRunning());
  }
  EXPECT_EQ(osNetCaptureStop(), OS_ERROR);
}

}  // namespace
