// The MS data bus against the engine model: the engine booted behind the host port, a small data
// ring (the rules are the same at every size), the data bus started as the start-up starts it
// (MSDB, LMSD, its hooks) with its counts on, one engine fault row in the control core's fault
// table, and the happenings, run events and event-logger events captured. Packages are built
// here byte by byte from the record tables (no firmware accessor) and reach MSDB through the
// engine model's package injection and the real DMA path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_records.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/run_event_log.h"
#include "tests/firmware/engine/engine_fixture.h"

using Bytes = std::vector<uint8_t>;

// ---- records as the engine delivers them --------------------------------------------------------

inline void putBe16(Bytes& b, size_t word, uint16_t v) {
  b[2 * word] = static_cast<uint8_t>(v >> 8);
  b[2 * word + 1] = static_cast<uint8_t>(v);
}
inline void putBe32(Bytes& b, size_t word, uint32_t v) {
  putBe16(b, word, static_cast<uint16_t>(v >> 16));
  putBe16(b, word + 1, static_cast<uint16_t>(v));
}
inline uint16_t be16At(const uint8_t* p, size_t word) {
  return static_cast<uint16_t>(p[2 * word] << 8 | p[2 * word + 1]);
}
inline void putLe(Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t leAt(const uint8_t* p, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + i];
  return v;
}

// The delivered revision-1 head: words 3-5 carry the instrument status and the signal.
struct Head1 {
  uint16_t type = 1;
  uint16_t signal = 0;
  uint32_t retentionMs = 1000;
  uint32_t istat = 0;
  uint8_t flags = 0;  // the engine's status flags (low byte of word 5)
};

inline Bytes rev1Record(const Head1& h, uint32_t words) {
  Bytes b(2 * words, 0);
  putBe16(b, 0, static_cast<uint16_t>(words));
  putBe32(b, 1, h.retentionMs);
  putBe16(b, 3, static_cast<uint16_t>(h.istat >> 16));
  putBe16(b, 4, static_cast<uint16_t>((h.type & 0xF) | (h.istat & 0xFF) << 4 |
                                      (h.signal & 0xF) << 12));
  putBe16(b, 5, static_cast<uint16_t>(h.flags | (h.istat & 0xFF00)));
  return b;
}

// SCAN (or SIM, STEP1, RAW) with `peaks` peaks: 14 + 2 x peaks words, the 5-word trailer last.
inline Bytes rev1Scan(const Head1& h, uint16_t peaks, uint32_t totalIon, uint16_t basePeak = 2000,
                      uint16_t baseAbund = 300) {
  const uint32_t words = 14 + 2u * peaks;
  Bytes b = rev1Record(h, words);
  putBe16(b, 6, peaks);
  putBe16(b, 7, basePeak);
  putBe16(b, 8, baseAbund);
  for (uint16_t p = 0; p < peaks; ++p) {
    putBe16(b, 9 + 2u * p, static_cast<uint16_t>(1000 + 20 * p));
    putBe16(b, 10 + 2u * p, static_cast<uint16_t>(50 + p));
  }
  putBe16(b, words - 5, 5);
  putBe16(b, words - 4, 4);
  putBe16(b, words - 3, h.flags);
  putBe32(b, words - 2, totalIon);
  return b;
}

// A record of no header: words 0-4 (type 0 in word 4), then `words` - 5 words of points.
inline Bytes rev1NoHeader(uint32_t words) {
  Bytes b(2 * words, 0);
  putBe16(b, 0, static_cast<uint16_t>(words));
  putBe32(b, 1, 500);
  for (uint32_t w = 5; w < words; ++w) putBe16(b, w, static_cast<uint16_t>(0x1100 + w));
  return b;
}

// What the INFO record carries (bytes 12-311).
struct Info {
  uint32_t nextBytes = 0;
  uint32_t marks[6] = {};  // scan start/end, processing start/end, transmit start/end
  uint32_t monValue = 0;
  uint32_t inputStatus0 = 0;  // first word of block 1
  uint32_t inputValueBits0 = 0;  // first word of block 2
  uint32_t output2 = 0;       // last word of block 3
};

inline Bytes rev1Info(const Info& info, uint32_t retentionMs = 1000) {
  Bytes b(312, 0);
  putBe16(b, 0, 156);
  putBe32(b, 1, retentionMs);
  putBe16(b, 3, 153);
  putBe16(b, 4, 8);
  putBe32(b, 6, info.nextBytes);
  for (int i = 0; i < 6; ++i) putBe32(b, 8 + 2 * i, info.marks[i]);
  putBe32(b, 20, info.monValue);
  putBe32(b, 22, info.inputStatus0);
  putBe32(b, 86, info.inputValueBits0);
  putBe32(b, 154, info.output2);
  return b;
}

// Revision 2: little-endian, 32-bit lengths in 16-bit words.
inline Bytes rev2Record(uint16_t type, uint32_t words, uint16_t status = 0, uint32_t hstat = 0,
                        uint16_t signal = 0) {
  Bytes b(2 * words, 0);
  putLe(b, 0, words, 4);
  putLe(b, 4, signal, 2);
  putLe(b, 6, type, 2);
  if (type != 0 && words >= 16) {
    putLe(b, 8, 0x12345678u, 4);  // engine fields passed through
    putLe(b, 16, status, 2);
    putLe(b, 18, hstat, 4);
    putLe(b, 22, 0x0000ABCDEF01ull, 6);
  }
  for (uint32_t at = 32; at < 2 * words; ++at) b[at] = static_cast<uint8_t>(at);
  return b;
}

inline Bytes rev2Info(const Info& info) {
  Bytes b(312, 0);
  putLe(b, 0, 156, 4);
  putLe(b, 6, 8, 2);
  putLe(b, 12, info.nextBytes, 4);
  for (int i = 0; i < 6; ++i) putLe(b, 16 + 4 * i, info.marks[i], 4);
  putLe(b, 40, info.monValue, 4);
  putLe(b, 44, info.inputStatus0, 4);
  putLe(b, 172, info.inputValueBits0, 4);
  putLe(b, 308, info.output2, 4);
  return b;
}

// The records one after the other, then `zeros` zero words.
inline Bytes package(const std::vector<Bytes>& records, uint32_t zeros = 0) {
  Bytes out;
  for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
  out.insert(out.end(), 2 * zeros, 0);
  return out;
}

// ---- the rig -----------------------------------------------------------------------------------

// A user event of the system's event logger.
struct BusEvent {
  int id;
  std::string text;
};

class BusRig : public EngineTest {
 protected:
  static constexpr uint32_t RING_BYTES = 64 * 1024;
  // The one fault row: engine status bit 0x0010 is fault word 1, bit 3 (summary bit 1).
  static constexpr uint32_t AE_FAULT_BIT = 0x0010;
  static constexpr uint16_t FAULT_SUMMARY = 0x0002;

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    ServicesHooks hooks;
    hooks.signalBkgdHappening = recordHappening;
    ServicesHooksInstall(hooks);
    osEventSinkSet(recordEvent);
    // One engine row in the fault table, as a family's builder fills it.
    faultRow_ = FaultDesc{};
    faultRow_.name = "rfover";
    faultRow_.source = FAULT_SOURCE_ENGINE;
    faultRow_.faultId = (1u << 16) | 3;
    faultRow_.displayType = FAULT_DISPLAY_RED;
    faultRow_.recoverable = 1;
    faultRow_.ae.aeMask = AE_FAULT_BIT;
    msConfig.nFaults = 1;
    msConfig.faults = &faultRow_;
    ASSERT_EQ(initFaultCtl(1), 0);
    // A small ring in place of the 2,000,000 bytes.
    auto* info = static_cast<DataBufInfo*>(tqMalloc(sizeof(DataBufInfo), "Data Buffer Info"));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(initDataBufInfo(info, RING_BYTES), 0);
    dataBufInfo = info;
    ASSERT_EQ(clearDataBuf(), 0);
    ASSERT_EQ(initMSDataBusVars(1), 0);
    ASSERT_EQ(initMSDataBus(1), 0);
    msDataBusInstallHooks();
    MSResetDataBusPacketCount();
    // The rate limit counts from the start-up: let its first interval pass.
    delayUsec(150000);
    posted().clear();
    takeHaps();
    takeEvents();
    markTrace();
  }

  void TearDown() override {
    termMSDataBus();
    termDataBuf();
    DBNoteNewWordCountFormat(1);
    termFaultCtl();
    msConfig.nFaults = 0;
    msConfig.faults = nullptr;
    msConfig.dataFormat = 1;
    EngineHooksReset();
    ControlHooksReset();
    osEventSinkSet(nullptr);
    resetEventLog();
    EngineTest::TearDown();
  }

  // Arms the next package for at least `bytes` of records (records of no header, which every
  // revision sizes), as an acquisition's set-up does. The start of the space.
  static uint16_t* armFor(uint32_t bytes, uint8_t commit = 1) {
    const uint32_t points = msConfig.dataFormat == 2 ? bytes / 8 + 1 : (bytes + 3) / 4;
    return static_cast<uint16_t*>(SetExpectedDataWords(0, 1, points, commit));
  }

  // Waits on the virtual clock until the condition holds (false after `usec`).
  static bool waitFor(const std::function<bool()>& condition, uint32_t usec = 2000000) {
    const uint64_t end = osMicrosecondsGet() + usec;
    while (!condition()) {
      if (osMicrosecondsGet() >= end) return false;
      osTaskDelay(1);
    }
    return true;
  }

  // Hands the package to the engine model and waits until MSDB has finished with it (the DMA
  // completions count while counting is on; otherwise a quiet stretch of board time).
  void deliver(const Bytes& bytes) {
    const int32_t before = MSDataBusPacketCountISRs();
    engineCannedPackage(bytes);
    if (before >= 0) {
      ASSERT_TRUE(waitFor([&] { return MSDataBusPacketCountISRs() > before; }))
          << "MSDB never finished the package";
    } else {
      delayUsec(200000);
    }
  }

  // ---- what was captured ----
  static void recordHappening(int16_t hap) {
    std::lock_guard<std::mutex> lock(captureLock());
    haps().push_back(hap);
  }
  static void recordEvent(int id, const void* data, size_t length) {
    const char* text = static_cast<const char*>(data);
    std::lock_guard<std::mutex> lock(captureLock());
    events().push_back({id, std::string(text, strnlen(text, length))});
  }
  static std::mutex& captureLock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<int16_t>& haps() {
    static std::vector<int16_t> list;
    return list;
  }
  using Event = BusEvent;
  static std::vector<Event>& events() {
    static std::vector<Event> list;
    return list;
  }
  static std::vector<int16_t> takeHaps() {
    std::lock_guard<std::mutex> lock(captureLock());
    std::vector<int16_t> copy = haps();
    haps().clear();
    return copy;
  }
  static std::vector<Event> takeEvents() {
    std::lock_guard<std::mutex> lock(captureLock());
    std::vector<Event> copy = events();
    events().clear();
    return copy;
  }
  static int count(const std::vector<int16_t>& list, int16_t hap) {
    return static_cast<int>(std::count(list.begin(), list.end(), hap));
  }
  static int postedWith(const std::string& text) {
    int n = 0;
    for (const PostedEntry& e : postedCopy())
      if (e.text.rfind("-310,", 0) == 0 && e.text.find(text) != std::string::npos) ++n;
    return n;
  }
  static std::vector<std::string> runEvents() {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < runEventLogLen(); ++i) {
      double stamp = 0;
      char text[RUN_EVENT_TEXT_MAX + 1];
      runEventInfo(i, &stamp, text, sizeof text);
      out.emplace_back(text);
    }
    return out;
  }

  FaultDesc faultRow_{};
};
