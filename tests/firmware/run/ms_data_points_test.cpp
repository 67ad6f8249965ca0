// Reading a delivered record's points in its revision: the engine model's own record writer
// makes the records (an independent encoder), in both revisions, for records without header,
// scans and selected-ion records, with two- and three-byte masses, abundances of one to four
// bytes and a zero abundance before the pad; then the caller's room, a point count past the
// record's end and the types it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "firmware/run/ms_data_points.h"
#include "platform/devices/engine/engine_records.h"

namespace {

const std::vector<EnginePoint> kPoints = {
    {10.0f, 500.0f}, {10.05f, 70000.0f}, {700.25f, 3000000.0f}, {9.5f, 0.0f}, {12.0f, 63.0f}};

// The first record of a package the model writes for one range of the signal code.
std::vector<uint16_t> record(bool rev2, uint32_t code, const std::vector<EnginePoint>& points) {
  EngineAcqSignal sig;
  sig.code = code;
  sig.ranges.resize(1);
  EnginePackageWriter writer(rev2, false);
  writer.range(sig, 0, 0, points, {});
  const std::vector<uint8_t>& bytes = writer.bytes();
  std::vector<uint16_t> words((bytes.size() + 1) / 2, 0);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// The reader's result as (status, count, type): 0 with the pairs stored, -1 for a record type
// without pairs.
int32_t readPoints(uint16_t revision, const uint16_t* record, uint32_t words, float* masses,
                   float* abunds, uint32_t room, uint32_t* count, uint32_t* type) {
  MSRecordPoints out;
  const int32_t status = msRecReadPoints(revision, record, words, masses, abunds, room, &out);
  *count = out.count;
  *type = out.type;
  return status == MSDP_OK ? 0 : -1;
}

uint32_t recordWords(bool rev2, const std::vector<uint16_t>& w) {
  const auto* b = reinterpret_cast<const uint8_t*>(w.data());
  return rev2 ? static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24)
              : static_cast<uint32_t>(b[0] << 8 | b[1]);
}

TEST(MsDataPoints, ReadsWhatTheEngineWritesInBothRevisions) {
  for (const bool rev2 : {false, true}) {
    for (const uint32_t code : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::to_string(rev2 ? 2 : 1) + "/" + std::to_string(code));
      const std::vector<uint16_t> rec = record(rev2, code, kPoints);
      const uint32_t words = recordWords(rev2, rec);
      ASSERT_LE(words, rec.size());
      std::vector<float> masses(16, -1.0f), abunds(16, -1.0f);
      uint32_t count = 0, type = 99;
      ASSERT_EQ(readPoints(rev2 ? 2 : 1, rec.data(), words, masses.data(), abunds.data(),
                                   16, &count, &type),
                0);
      EXPECT_EQ(type, code);
      ASSERT_EQ(count, kPoints.size());
      for (size_t i = 0; i < kPoints.size(); ++i) {
        SCOPED_TRACE(i);
        // Masses in 1/20 AMU (revision 1) or 1/100 AMU (revision 2).
        EXPECT_NEAR(masses[i], kPoints[i].mass, rev2 ? 0.0051 : 0.026);
        // Revision 1 packs abundances into 14 bits and a power of 8; revision 2 is exact.
        const double v = kPoints[i].value;
        EXPECT_NEAR(abunds[i], v, rev2 ? 0.0 : std::max(1.0, v * 0.0005));
      }
      EXPECT_EQ(masses[kPoints.size()], -1.0f) << "nothing stored past the points";
    }
  }
}

TEST(MsDataPoints, KeepsToTheRoomAndTheRecord) {
  for (const bool rev2 : {false, true}) {
    SCOPED_TRACE(rev2);
    const uint16_t revision = rev2 ? 2 : 1;
    const std::vector<uint16_t> rec = record(rev2, 1, kPoints);
    const uint32_t words = recordWords(rev2, rec);
    std::vector<float> abunds(16, -1.0f);
    uint32_t count = 0, type = 0;
    ASSERT_EQ(readPoints(revision, rec.data(), words, nullptr, abunds.data(), 2, &count,
                                 &type),
              0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(abunds[2], -1.0f);
    // A point count past the record's end: only the points that are there (the record cut
    // after its second point's data; the revision-1 trailer is not read as points).
    std::vector<uint16_t> cut = record(rev2, 1, {kPoints[0], kPoints[1]});
    const uint32_t cutWords = rev2 ? recordWords(true, cut) : 9 + 4;
    std::vector<uint16_t> longer = rec;
    std::copy(cut.begin(), cut.begin() + cutWords, longer.begin());
    if (rev2) {
      std::memcpy(reinterpret_cast<uint8_t*>(longer.data()) + 28, "\x05\0\0\0", 4);
    } else {
      reinterpret_cast<uint8_t*>(longer.data())[13] = 5;  // point count word 6, low byte
    }
    ASSERT_EQ(readPoints(revision, longer.data(), cutWords, nullptr, abunds.data(), 16,
                                 &count, &type),
              0);
    EXPECT_EQ(count, 2u);
    // Too short for a head: no points.
    EXPECT_EQ(readPoints(revision, rec.data(), 3, nullptr, abunds.data(), 16, &count,
                                 &type),
              0);
    EXPECT_EQ(count, 0u);
  }
}

TEST(MsDataPoints, RefusesOtherRecordTypes) {
  for (const bool rev2 : {false, true}) {
    for (const uint32_t code : {2u, 5u, 7u}) {
      SCOPED_TRACE(std::to_string(rev2) + "/" + std::to_string(code));
      if (code == 7 && !rev2) continue;  // revision 1 has no raw scans
      const std::vector<uint16_t> rec = record(rev2, code, kPoints);
      std::vector<float> abunds(16, -1.0f);
      uint32_t count = 7, type = 0;
      EXPECT_EQ(readPoints(rev2 ? 2 : 1, rec.data(), recordWords(rev2, rec), nullptr,
                                   abunds.data(), 16, &count, &type),
                -1);
      EXPECT_EQ(type, code);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(abunds[0], -1.0f);
    }
  }
}

}  // namespace
