// A data buffer to test against: the services on the virtual clock, the happenings signalled to
// every session captured in order, and records built here from the record tables (revision 1
// SCAN records and revision-2 SCAN records) without the firmware's accessors. The buffer is the
// real one of 2,000,000 bytes, or a small ring so that a few records already wrap it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "firmware/parser/scpi_objects.h"
#include "firmware/run/data_buf.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/firmware/services/happening_log.h"

using Words = std::vector<uint16_t>;  // a record exactly as it lies in the ring (host byte order)

// Revision-1 SCAN record with `peaks` peaks (14 + 2 × peaks words); tag marks its contents.
inline Words rev1Scan(uint16_t peaks, uint16_t tag) {
  const size_t words = 14 + 2u * peaks;
  std::vector<uint8_t> b(2 * words);
  auto put = [&](size_t word, uint16_t v) {
    b[2 * word] = static_cast<uint8_t>(v >> 8);
    b[2 * word + 1] = static_cast<uint8_t>(v);
  };
  put(0, static_cast<uint16_t>(words));
  put(1, 0);
  put(2, tag);
  put(3, static_cast<uint16_t>(words - 8));
  put(4, 1);
  put(5, 0);
  put(6, peaks);
  put(7, 0x0100);
  put(8, 0x0200);
  for (uint16_t p = 0; p < peaks; ++p) {
    put(9 + 2u * p, static_cast<uint16_t>(tag * 7 + p));
    put(10 + 2u * p, static_cast<uint16_t>(tag ^ (p * 13)));
  }
  put(words - 5, 5);
  put(words - 4, 1);
  put(words - 3, 0);
  put(words - 2, tag);
  put(words - 1, static_cast<uint16_t>(~tag));
  Words r(words);
  std::memcpy(r.data(), b.data(), b.size());
  return r;
}

// What the host must receive for a revision-1 SCAN record read with at most maxWords: the peaks
// that fit (the cut rounded up to even), the truncated bit in the status.
inline Words rev1ScanTruncated(uint16_t peaks, uint16_t tag, uint32_t maxWords) {
  const uint32_t words = 14 + 2u * peaks;
  if (words <= maxWords) return rev1Scan(peaks, tag);
  uint32_t cut = std::min<uint32_t>((words - maxWords + 1) / 2, peaks);
  Words full = rev1Scan(peaks, tag);
  Words r = rev1Scan(static_cast<uint16_t>(peaks - cut), tag);
  // The kept peaks are the first ones of the full record.
  std::copy(full.begin() + 9, full.begin() + 9 + 2 * (peaks - cut), r.begin() + 9);
  auto* status = reinterpret_cast<uint8_t*>(&r[5]);
  status[1] |= 0x01;
  return r;
}

// Revision-2 SCAN record with `points` points (20 + 4 × points words).
inline Words rev2Scan(uint32_t points, uint16_t tag) {
  const size_t bytes = 40 + 8u * points;
  std::vector<uint8_t> b(bytes);
  const uint32_t words = static_cast<uint32_t>(bytes / 2);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(words >> (8 * i));
  b[6] = 1;
  b[8] = static_cast<uint8_t>(tag);
  b[9] = static_cast<uint8_t>(tag >> 8);
  for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(points >> (8 * i));
  for (size_t i = 40; i < bytes; ++i) b[i] = static_cast<uint8_t>(tag + i * 3);
  Words r(bytes / 2);
  std::memcpy(r.data(), b.data(), b.size());
  return r;
}

// The words of the two pieces a read handed out, as the host receives them.
inline Words joined(uint16_t* a1, uint32_t w1, uint16_t* a2, uint32_t w2) {
  Words out;
  if (a1 != nullptr) out.assign(a1, a1 + w1);
  if (a2 != nullptr) out.insert(out.end(), a2, a2 + w2);
  return out;
}

class BufferTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ServicesHooks hooks;
    hooks.signalBkgdHappening = recordHappening;
    ServicesHooksInstall(hooks);
    hapsTaken();
  }

  void TearDown() override {
    termDataBuf();
    DBNoteNewWordCountFormat(1);
    ServicesTest::TearDown();
  }

  // The buffer as the boot chain makes it.
  void bootBuffer() { ASSERT_EQ(initDataBuf(1), 0); }

  // A ring of `bytes` bytes in place of the 2,000,000 (the rules are the same at every size).
  void smallBuffer(uint32_t bytes) {
    auto* info = static_cast<DataBufInfo*>(tqMalloc(sizeof(DataBufInfo), "Data Buffer Info"));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(initDataBufInfo(info, bytes), 0);
    dataBufInfo = info;
    ASSERT_EQ(clearDataBuf(), 0);
    hapsTaken();
  }

  // The data-bus process's part: reserve, let the DMA fill, commit. The address, or null.
  static uint16_t* commit(const std::vector<Words>& records) {
    uint32_t total = 0;
    for (const Words& r : records) total += static_cast<uint32_t>(r.size());
    uint16_t* at = balloc(total);
    if (at == nullptr) return nullptr;
    uint16_t* p = at;
    for (const Words& r : records) p = std::copy(r.begin(), r.end(), p);
    addRecs(static_cast<uint16_t>(records.size()), total);
    return at;
  }
  static uint16_t* commit1(const Words& record) { return commit({record}); }

  // The transmitter's reports for both pieces, as the stream driver makes them.
  static void transmit(uint16_t* a1, uint32_t w1, uint16_t* a2, uint32_t w2) {
    if (w1 > 0) dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(a1), int(2 * w1));
    if (w2 > 0) dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(a2), int(2 * w2));
  }

  static void recordHappening(int16_t hap) { happeninglog::record(hap); }
  static std::vector<int16_t> hapsTaken() { return happeninglog::take(); }

  static bool hapSeen(const std::vector<int16_t>& list, int16_t hap) {
    return std::find(list.begin(), list.end(), hap) != list.end();
  }
};
