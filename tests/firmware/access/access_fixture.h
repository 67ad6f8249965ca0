// The firmware's diagnostics as they run after start-up: the run-time services of the services
// fixture, a board with its state in a temporary folder, the RAM disk "/log/", and the
// controller's Ethernet interface "cpm0" attached. Frames are built field by field, as they would
// be on the wire, and handed to the platform's Ethernet hooks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/access/enet_log.h"
#include "firmware/access/exception_log.h"
#include "firmware/access/packet_print.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/net_hooks.h"
#include "tests/firmware/access/printed_log.h"
#include "tests/firmware/services/services_fixture.h"
#include "tests/platform/temp_state_folder.h"

using Bytes = std::vector<uint8_t>;

// Host and controller of the tests; the controller's Ethernet address is the board's default.
inline const uint8_t kHostMac[6] = {0x00, 0x10, 0x5a, 0x01, 0x02, 0x03};
inline const uint8_t kOtherMac[6] = {0x00, 0x10, 0x5a, 0x0a, 0x0b, 0x0c};
inline const uint8_t kThirdMac[6] = {0x00, 0x10, 0x5a, 0x0d, 0x0e, 0x0f};
inline const uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline const uint8_t kHostIp[4] = {10, 0, 0, 2};
inline const uint8_t kCtlIp[4] = {10, 0, 0, 9};

inline void put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes* b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}
inline void putBytes(Bytes* b, const uint8_t* p, size_t n) { b->insert(b->end(), p, p + n); }
inline void putXdrOpaque(Bytes* b, const std::string& s) {
  put32(b, static_cast<uint32_t>(s.size()));
  b->insert(b->end(), s.begin(), s.end());
  while (b->size() % 4 != 0) b->push_back(0);
}

inline Bytes ethernet(const uint8_t* dst, const uint8_t* src, uint16_t type, const Bytes& body) {
  // Sized once and filled in place: growing the frame by inserts trips GCC 12's -O3 overflow
  // analysis of vector growth.
  Bytes f(14 + body.size());
  std::copy_n(dst, 6, f.begin());
  std::copy_n(src, 6, f.begin() + 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  std::copy(body.begin(), body.end(), f.begin() + 14);
  return f;
}

inline uint16_t ipChecksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t{p[i]} << 8 | p[i + 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

inline Bytes ipv4(const uint8_t* src, const uint8_t* dst, uint8_t protocol, const Bytes& payload) {
  Bytes ip;
  ip.push_back(0x45);
  ip.push_back(0);
  put16(&ip, static_cast<uint32_t>(20 + payload.size()));
  put16(&ip, 0x1234);
  put16(&ip, 0x4000);
  ip.push_back(64);
  ip.push_back(protocol);
  put16(&ip, 0);
  putBytes(&ip, src, 4);
  putBytes(&ip, dst, 4);
  uint16_t sum = ipChecksum(ip.data(), 20);
  ip[10] = static_cast<uint8_t>(sum >> 8);
  ip[11] = static_cast<uint8_t>(sum);
  ip.insert(ip.end(), payload.begin(), payload.end());
  return ip;
}

inline Bytes tcp(uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack, uint8_t flags,
                 const Bytes& data) {
  Bytes t;
  put16(&t, sport);
  put16(&t, dport);
  put32(&t, seq);
  put32(&t, ack);
  t.push_back(0x50);
  t.push_back(flags);
  put16(&t, 0x2000);
  put16(&t, 0);  // checksum left 0: the decoders here do not verify it
  put16(&t, 0);
  t.insert(t.end(), data.begin(), data.end());
  return t;
}

// An ONC RPC call or reply record with its record mark (last fragment).
inline Bytes rpcRecord(const Bytes& message) {
  Bytes r;
  put32(&r, 0x80000000u | static_cast<uint32_t>(message.size()));
  r.insert(r.end(), message.begin(), message.end());
  return r;
}
inline Bytes rpcCall(uint32_t xid, uint32_t program, uint32_t version, uint32_t proc,
                     const Bytes& args) {
  Bytes m;
  put32(&m, xid);
  put32(&m, 0);
  put32(&m, 2);
  put32(&m, program);
  put32(&m, version);
  put32(&m, proc);
  put32(&m, 0);  // credential AUTH_NONE
  put32(&m, 0);
  put32(&m, 0);  // verifier AUTH_NONE
  put32(&m, 0);
  m.insert(m.end(), args.begin(), args.end());
  return rpcRecord(m);
}
inline Bytes rpcAccepted(uint32_t xid, uint32_t acceptState, const Bytes& results) {
  Bytes m;
  put32(&m, xid);
  put32(&m, 1);
  put32(&m, 0);  // MSG_ACCEPTED
  put32(&m, 0);  // verifier AUTH_NONE
  put32(&m, 0);
  put32(&m, acceptState);
  if (acceptState == 2) {  // PROG_MISMATCH carries the versions supported
    put32(&m, 1);
    put32(&m, 1);
  }
  m.insert(m.end(), results.begin(), results.end());
  return rpcRecord(m);
}
inline Bytes rpcDenied(uint32_t xid) {
  Bytes m;
  put32(&m, xid);
  put32(&m, 1);
  put32(&m, 1);  // MSG_DENIED
  put32(&m, 0);  // RPC_MISMATCH, with the versions supported
  put32(&m, 2);
  put32(&m, 2);
  return rpcRecord(m);
}

class AccessTest : public ServicesTest {
 protected:
  static TempStateFolder& state() {
    static TempStateFolder folder;
    return folder;
  }

  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(osFsConfigure(state().path), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    if (!osDeviceExists("/log/")) {
      ASSERT_EQ(osRamDiskCreate("/log/", 512, 256), OS_OK);
    }
    osRemove(EXC_LOG_FILE);
    osRemove(EXC_TRACE_FILE);
    excLogged = 0;
    sysCpmEnetAddr(ctlMac_);
    osNetIfDetachAll();
    ASSERT_EQ(osNetIfAttach("cpm0", ctlMac_, kCtlIp, kMask), OS_OK);
    enetLogLanPortsHook = nullptr;
  }

  void TearDown() override {
    if (enetLoggingActive) enetLogEnd();
    enetLogTerm();
    enetLogLanPortsHook = nullptr;
    waitTask("EXLG");
    osNetIfDetachAll();
    ServicesTest::TearDown();
  }

  // Waits (virtual time) until no task of that name is alive.
  static void waitTask(const char* name) {
    for (int i = 0; i < 600 && osTaskNameToId(name) != OS_ERROR; ++i) osTaskDelay(1);
  }

  // A frame the controller receives or sends on "cpm0".
  static void receive(const Bytes& frame) {
    ASSERT_EQ(osEtherInput("cpm0", frame.data(), frame.size()), OS_OK);
  }
  static void send(const Bytes& frame) {
    ASSERT_EQ(osEtherOutput("cpm0", frame.data(), frame.size()), OS_OK);
  }

  // What enetLogPrint prints for the last n records, without the exception report.
  std::string printLog(int n, int* status = nullptr) {
    clearOutput();
    int result = enetLogPrint(0, n);
    if (status) *status = result;
    return output();
  }

  static std::string fileText(const char* path) {
    std::string text;
    FILE* f = osFopen(path, "r");
    if (!f) return text;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
  }

  static constexpr uint8_t kMask[4] = {255, 255, 255, 0};
  uint8_t ctlMac_[6] = {};
};
