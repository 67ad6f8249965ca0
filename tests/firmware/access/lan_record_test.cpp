// Record marking of the LAN stream: records assembled from bytes fed at once and one at a time,
// the refusals, the started state that times a record, and the framer's fragments.
#include "firmware/access/lan_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds record-marked byte streams, runs them through the assembler and compares what comes out
// with the records put in. The helpers write four-byte headers, high byte first, and feed() drives
// lanRecordTake and lanRecordNext over a stream cut into pieces, gathering the finished records
// and the closing state. The last test goes the other way: it walks the framer's output header by
// header, then has the assembler join it again.
std::string header(uint32_t word) {
  return {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
          static_cast<char>(word >> 8), static_cast<char>(word)};
}
// The length in the header leaves out the header's own four bytes: "ab" as a last fragment is
// LAN_RECORD_LAST | 2, then two bytes.
std::string fragment(const std::string& bytes, bool last) {
  return header(static_cast<uint32_t>(bytes.size()) | (last ? LAN_RECORD_LAST : 0u)) + bytes;
}

struct Outcome {
  std::vector<std::string> records;
  // Status of the latest lanRecordTake call, so a stream ending exactly on a record boundary
  // leaves Whole here.
  LanRecordStatus last = LanRecordStatus::Partial;
  bool started = false;
};

// Feeds the stream in pieces of `piece` bytes (0: all at once).
Outcome feed(const std::string& stream, size_t piece, uint32_t limit = LAN_RECORD_MAX) {
  Outcome out;
  LanRecordIn in;
  in.limit = limit;
  size_t at = 0;
  while (at < stream.size()) {
    const size_t n = piece == 0 ? stream.size() - at : std::min(piece, stream.size() - at);
    size_t offered = 0;
    // One piece may hold several records, and a take stops at the end of each. With "ab" and "cd"
    // fed at once, the first call uses 6 of the 12 bytes and the second starts at offset 6.
    while (offered < n) {
      size_t used = 0;
      out.last = lanRecordTake(&in, reinterpret_cast<const uint8_t*>(stream.data()) + at + offered,
                               n - offered, &used);
      offered += used;
      // A broken stream is not fed further, and started keeps its false default.
      if (out.last == LanRecordStatus::Broken) return out;
      if (out.last == LanRecordStatus::Whole) {
        // Copied out before lanRecordNext readies the same state for the following record.
        out.records.emplace_back(in.record.begin(), in.record.end());
        lanRecordNext(&in);
      } else {
        EXPECT_EQ(offered, n) << "a partial record takes every byte offered";
        // Leaves the loop even if the check above failed, since a take that used nothing would
        // otherwise repeat forever.
        break;
      }
    }
    at += n;
  }
  out.started = lanRecordStarted(in);
  return out;
}

TEST(LanRecord, StreamsGiveTheirRecordsWhicheverWayTheBytesCome) {
  const std::string call(40, 'c');
  struct Row {
    const char* what;
    std::string stream;
    std::vector<std::string> records;
    LanRecordStatus last;
    bool started;
  };
  // The over-limit rows end at the offending header, so the refusal must come from the announced
  // length alone. LAN_RECORD_MAX - 4 plus 5 is one too many, while plus 4 just fits.
  const Row rows[] = {
      {"one record", fragment(call, true), {call}, LanRecordStatus::Whole, false},
      {"two records", fragment("ab", true) + fragment("cd", true), {"ab", "cd"},
       LanRecordStatus::Whole, false},
      {"three fragments", fragment("ab", false) + fragment("c", false) + fragment("de", true),
       {"abcde"}, LanRecordStatus::Whole, false},
      {"an empty record", header(LAN_RECORD_LAST), {""}, LanRecordStatus::Whole, false},
      {"one header byte", header(LAN_RECORD_LAST | 8).substr(0, 1), {}, LanRecordStatus::Partial,
       true},
      {"three header bytes", header(LAN_RECORD_LAST | 8).substr(0, 3), {},
       LanRecordStatus::Partial, true},
      {"a header and part of its fragment", header(LAN_RECORD_LAST | 8) + "abc", {},
       LanRecordStatus::Partial, true},
      {"a record, then a fragment that is not the last", fragment("ab", true) + fragment("c", false),
       {"ab"}, LanRecordStatus::Partial, true},
      {"a zero word", header(0) + fragment("ab", true), {}, LanRecordStatus::Broken, false},
      {"a record, then a zero word", fragment("ab", true) + header(0), {"ab"},
       LanRecordStatus::Broken, false},
      {"a fragment over the limit", header(LAN_RECORD_LAST | (LAN_RECORD_MAX + 1)), {},
       LanRecordStatus::Broken, false},
      {"fragments adding up to over the limit",
       header(LAN_RECORD_MAX - 4) + std::string(LAN_RECORD_MAX - 4, 'x') +
           header(LAN_RECORD_LAST | 5),
       {}, LanRecordStatus::Broken, false},
      {"fragments adding up to the limit",
       header(LAN_RECORD_MAX - 4) + std::string(LAN_RECORD_MAX - 4, 'x') +
           fragment("yyyy", true),
       {std::string(LAN_RECORD_MAX - 4, 'x') + "yyyy"}, LanRecordStatus::Whole, false},
  };
  for (const Row& row : rows) {
    // Pieces of 1 and 3 both split the four-byte header across calls.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{3}}) {
      SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
      const Outcome out = feed(row.stream, piece);
      EXPECT_EQ(out.records, row.records);
      EXPECT_EQ(out.last, row.last);
      if (row.last != LanRecordStatus::Broken) {
        EXPECT_EQ(out.started, row.started);
      }
    }
  }
}

TEST(LanRecord, AHeaderAloneReservesNothing) {
  LanRecordIn in;
  const std::string big = header(LAN_RECORD_LAST | (LAN_RECORD_MAX - 1));
  size_t used = 0;
  EXPECT_EQ(lanRecordTake(&in, reinterpret_cast<const uint8_t*>(big.data()), 4, &used),
            LanRecordStatus::Partial);
  EXPECT_EQ(used, 4u);
  EXPECT_LT(in.record.capacity(), 4096u) << "room comes with the bytes, not with the header";
  EXPECT_TRUE(lanRecordStarted(in));
}

TEST(LanRecord, FramedRepliesAssembleBackInFragmentsOfTheFramersSize) {
  // A fragment holds LAN_RECORD_FRAGMENT - 4 payload bytes, so the third size fills one exactly
  // and the fourth spills a single byte into a second.
  for (size_t size : {size_t{0}, size_t{1}, size_t{LAN_RECORD_FRAGMENT - 4},
                      size_t{LAN_RECORD_FRAGMENT - 3}, size_t{2 * LAN_RECORD_FRAGMENT + 17}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> framed;
    lanRecordFrame(payload.data(), payload.size(), &framed);
    size_t at = 0;
    int fragments = 0;
    bool last = false;
    while (at < framed.size()) {
      ASSERT_FALSE(last) << "nothing after the last fragment";
      const uint32_t word = (uint32_t{framed[at]} << 24) | (uint32_t{framed[at + 1]} << 16) |
                            (uint32_t{framed[at + 2]} << 8) | framed[at + 3];
      last = (word & LAN_RECORD_LAST) != 0;
      // The framer's size limit counts the header too, hence the 4.
      EXPECT_LE((word & ~LAN_RECORD_LAST) + 4, LAN_RECORD_FRAGMENT);
      at += 4 + (word & ~LAN_RECORD_LAST);
      ++fragments;
    }
    EXPECT_TRUE(last);
    // Division rounded up. Size 0 is set apart because the formula gives 0, yet an empty payload
    // still needs one fragment to carry the last mark.
    EXPECT_EQ(fragments, static_cast<int>(size == 0 ? 1 : (size + LAN_RECORD_FRAGMENT - 5) /
                                                              (LAN_RECORD_FRAGMENT - 4)));
    LanRecordIn in;
    // The largest length 31 bits can hold, so the limit plays no part in this round trip.
    in.limit = UINT32_MAX >> 1;
    size_t used = 0;
    ASSERT_EQ(lanRecordTake(&in, framed.data(), framed.size(), &used), LanRecordStatus::Whole);
    EXPECT_EQ(used, framed.size());
    EXPECT_EQ(in.record, payload);
  }
}

}  // namespace
