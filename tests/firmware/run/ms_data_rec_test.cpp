// The record formats: size rules per type and revision (with the types that have none),
// shortening a buffered record in place, field access in each byte order and the type names.
// Records are built here byte by byte from the format tables, not with the firmware's accessors.
#include "firmware/run/ms_data_rec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/ms_config.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

// Each test may set the global msConfig.dataFormat, which selects the record revision for the
// calls that take none. The fixture puts it back afterwards, so no test's revision leaks into the
// next one.
class MsDataRecTest : public ServicesTest {
 protected:
  // The base class sets up first, so the saved value is the one in force after its setup; TearDown
  // undoes this in reverse order.
  void SetUp() override {
    ServicesTest::SetUp();
    savedFormat_ = msConfig.dataFormat;
  }
  void TearDown() override {
    msConfig.dataFormat = savedFormat_;
    ServicesTest::TearDown();
  }
  uint16_t savedFormat_ = 1;
};

// One call and its expected result. The rows treat points as the total over all the records, not
// as a count per record.
struct SizeRow {
  uint16_t revision;
  uint16_t type;
  uint32_t records;
  uint32_t points;
  int64_t bytes;  // -1: no rule, -310 raised
};

// Each size is records times a fixed part plus points times a point size. For revision 1, type 0,
// 3 records with 5 points give 3 * 10 + 5 * 4 = 50; for revision 2, type 1, 1 record with 10
// points gives 40 + 10 * 8 = 120. Types 2, 5 and 7 take 4 bytes a point in revision 2, so 100
// points of type 2 give 60 + 400 = 460.
const SizeRow SIZE_ROWS[] = {
    {1, 0, 1, 0, 10},       {1, 0, 3, 5, 50},       {1, 1, 1, 10, 68},
    {1, 1, 2, 3, 68},       {1, 3, 1, 1, 32},       {1, 2, 1, 100, 434},
    {1, 2, 4, 0, 136},      {1, 4, 1, 7, 34},       {1, 5, 2, 10, 96},
    {1, 6, 1, 1, -1},       {1, 7, 1, 1, -1},       {1, 8, 1, 0, -1},
    {1, 15, 1, 0, -1},      {2, 0, 1, 2, 24},       {2, 0, 2, 3, 40},
    {2, 1, 1, 10, 120},     {2, 3, 3, 1, 128},      {2, 2, 1, 100, 460},
    {2, 4, 1, 1, -1},       {2, 5, 2, 5, 116},      {2, 6, 1, 1, -1},
    {2, 7, 1, 10, 88},      {2, 8, 1, 0, -1},       {2, 9, 1, 0, -1},
};

TEST_F(MsDataRecTest, ExpectedBytesFollowTheRevisionsTable) {
  for (const SizeRow& row : SIZE_ROWS) {
    SCOPED_TRACE("revision " + std::to_string(row.revision) + " type " + std::to_string(row.type));
    // Cleared per row, so that a message left by an earlier row cannot satisfy the check below.
    posted().clear();
    uint32_t bytes = 0;
    // A type without a rule leaves the call by a long jump instead of returning. The lambda's
    // assignment is then skipped, so bytes means something only when caught is 0.
    int32_t caught = CatchLongJump(
        [&] { bytes = expectedDataBytesRev(row.revision, row.type, row.records, row.points); });
    if (row.bytes < 0) {
      EXPECT_EQ(caught, -1);
      EXPECT_TRUE(entryPosted(postedCopy(), -310,
                              "Unknown data type (" + std::to_string(row.type) +
                                  ") setting expected data words."));
    } else {
      EXPECT_EQ(caught, 0);
      EXPECT_EQ(bytes, static_cast<uint32_t>(row.bytes));
    }
    // The configured revision chooses the rule.
    msConfig.dataFormat = row.revision;
    uint32_t configured = 0;
    int32_t caught2 =
        CatchLongJump([&] { configured = expectedDataBytes(row.type, row.records, row.points); });
    // The configured call must end the same way as the explicit one, including the jump for types
    // without a rule.
    EXPECT_EQ(caught2, caught);
    if (row.bytes >= 0) {
      EXPECT_EQ(configured, static_cast<uint32_t>(row.bytes));
    }
  }
}

// ---- records built from the tables ----

void be16(std::vector<uint8_t>& r, size_t word, uint16_t v) {
  r[2 * word] = static_cast<uint8_t>(v >> 8);
  r[2 * word + 1] = static_cast<uint8_t>(v);
}
// The shift binds tighter than the or, so the first byte becomes the high half.
uint16_t getBe16(const std::vector<uint8_t>& r, size_t word) {
  return static_cast<uint16_t>(r[2 * word] << 8 | r[2 * word + 1]);
}

// Revision-1 SCAN or SIM: 9 head words, 2 per peak, 5 trailer words.
std::vector<uint8_t> scanRecord(uint16_t type, uint16_t peaks, uint16_t claimedPeaks) {
  // 9 head and 5 trailer words make the 14, so 10 peaks give 34 words. The length follows the
  // peaks really present; claimedPeaks goes only into the count word, which lets a row make the
  // two disagree.
  size_t words = 14 + 2u * peaks;
  std::vector<uint8_t> r(2 * words);
  be16(r, 0, static_cast<uint16_t>(words));
  be16(r, 1, 0x0001);
  be16(r, 2, 0x2345);
  be16(r, 3, static_cast<uint16_t>(words - 8));
  be16(r, 4, static_cast<uint16_t>(type | 2 << 8));
  // Bit 0 starts clear, so the bit that shortening sets in this word can be seen.
  be16(r, 5, 0x0040);
  be16(r, 6, claimedPeaks);
  be16(r, 7, 0x0300);
  be16(r, 8, 0x7777);
  // Every peak gets its own pair of values, so a peak dropped from the wrong place or shifted
  // shows up in the word comparison.
  for (uint16_t p = 0; p < peaks; ++p) {
    be16(r, 9 + 2u * p, static_cast<uint16_t>(0x1000 + p));
    be16(r, 10 + 2u * p, static_cast<uint16_t>(0x2000 + p));
  }
  size_t t = words - 5;
  be16(r, t, 5);
  be16(r, t + 1, 4);
  be16(r, t + 2, 0x0040);
  be16(r, t + 3, 0xABCD);
  be16(r, t + 4, 0xEF01);
  return r;
}

// Revision-1 profile (17 head words) or capture (14), 32-bit points.
std::vector<uint8_t> pointRecord(uint16_t type, uint16_t points) {
  // These records have no trailer: the points run to the end, and shortening only has to take
  // words off the tail.
  size_t head = type == MSDT_PROFILE ? 17 : 14;
  size_t words = head + 2u * points;
  std::vector<uint8_t> r(2 * words);
  be16(r, 0, static_cast<uint16_t>(words));
  be16(r, 3, static_cast<uint16_t>(words - 3));
  be16(r, 4, type);
  be16(r, 6, points);
  for (uint16_t p = 0; p < points; ++p) {
    be16(r, head + 2u * p, 0);
    be16(r, head + 2u * p + 1, static_cast<uint16_t>(0x100 + p));
  }
  return r;
}

// Word 4 must exist for the type even with no points, when the length is only 3 words (6 bytes).
// The buffer is therefore at least 12 bytes, while word 0 keeps the true length.
std::vector<uint8_t> totalIonRecord(uint16_t points) {
  size_t words = 3 + 2u * points;
  std::vector<uint8_t> r(std::max<size_t>(2 * words, 12));
  be16(r, 0, static_cast<uint16_t>(words));
  be16(r, 4, MSDT_TOTAL_ION);
  return r;
}

// Little-endian layout with a 40-byte head and 8 bytes a point, whatever type is passed: 10 points
// give 120 bytes, or 60 words. The length fills bytes 0 to 3, the type starts at byte 6 and the
// point count at byte 28.
std::vector<uint8_t> rev2Record(uint16_t type, uint32_t points) {
  size_t bytes = 40 + 8u * points;
  std::vector<uint8_t> r(bytes);
  uint32_t words = static_cast<uint32_t>(bytes / 2);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(words >> (8 * i));
  r[6] = static_cast<uint8_t>(type);
  for (int i = 0; i < 4; ++i) r[28 + i] = static_cast<uint8_t>(points >> (8 * i));
  for (size_t i = 40; i < bytes; ++i) r[i] = static_cast<uint8_t>(i);
  return r;
}

struct TruncRow {
  const char* name;
  std::vector<uint8_t> record;
  uint32_t maxWords;
  uint32_t newWords;  // expected length
  // Compared only when the record was shortened. It is the claimed count less the points removed,
  // not below 0: 40 claimed with 3 held and all 3 cut leaves 37.
  uint32_t count;     // expected noPeaks / noPoints (revision 1)
  const char* posted; // message posted, or null
};

TEST_F(MsDataRecTest, TruncationRows) {
  // Points go whole, two words each, so an odd excess is rounded up: 34 words with a limit of 31
  // is 3 over, 4 are cut and 30 remain. The cut is also bounded by the points held and by the
  // points claimed, so the result can stay above the limit: with 10 peaks held but 2 claimed, only
  // 4 words go and 34 becomes 30, not 14.
  const std::vector<TruncRow> rows = {
      // 10 peaks = 34 words.
      {"scan even excess", scanRecord(MSDT_SCAN, 10, 10), 30, 30, 8, nullptr},
      {"scan odd excess rounds up", scanRecord(MSDT_SCAN, 10, 10), 31, 30, 8, nullptr},
      {"scan odd excess of one", scanRecord(MSDT_SCAN, 10, 10), 33, 32, 9, nullptr},
      {"sim", scanRecord(MSDT_SIM, 10, 10), 20, 20, 3, nullptr},
      {"scan at max unchanged", scanRecord(MSDT_SCAN, 10, 10), 34, 34, 10, nullptr},
      {"scan under max unchanged", scanRecord(MSDT_SCAN, 10, 10), 1000, 34, 10, nullptr},
      {"scan never below its head", scanRecord(MSDT_SCAN, 10, 10), 4, 14, 0, nullptr},
      {"scan claims more peaks than held", scanRecord(MSDT_SCAN, 3, 40), 14, 14, 37, nullptr},
      {"scan claims fewer peaks than held", scanRecord(MSDT_SCAN, 10, 2), 14, 30, 0, nullptr},
      // profile 17 + 2 * 8 = 33 words; capture 14 + 16 = 30.
      {"profile odd excess", pointRecord(MSDT_PROFILE, 8), 26, 25, 4, nullptr},
      {"profile even excess", pointRecord(MSDT_PROFILE, 8), 25, 25, 4, nullptr},
      {"capture even excess", pointRecord(MSDT_CAPTURE, 8), 20, 20, 3, nullptr},
      {"capture odd excess", pointRecord(MSDT_CAPTURE, 8), 21, 20, 3, nullptr},
      {"capture never more points than held", pointRecord(MSDT_CAPTURE, 8), 2, 14, 0, nullptr},
      {"total ion refused", totalIonRecord(10), 10, 23, 0,
       "Attempt to truncate Total Ion data record."},
      {"total ion within max", totalIonRecord(10), 23, 23, 0, nullptr},
  };
  msConfig.dataFormat = 1;
  for (const TruncRow& row : rows) {
    SCOPED_TRACE(row.name);
    posted().clear();
    std::vector<uint8_t> record = row.record;
    const std::vector<uint8_t> before = record;
    uint32_t oldWords = getBe16(before, 0);
    // A value no row expects, which proves that the length is written even when nothing is cut.
    uint32_t newWords = 0xDEAD;
    EXPECT_EQ(TruncateDataRec(record.data(), row.maxWords, &newWords), 0);
    EXPECT_EQ(newWords, row.newWords);
    EXPECT_EQ(getBe16(record, 0), row.newWords);
    if (row.posted != nullptr) {
      EXPECT_TRUE(entryPosted(postedCopy(), -310, row.posted));
    } else {
      EXPECT_TRUE(postedCopy().empty());
    }
    // An unshortened record must match byte for byte; the checks below expect a changed status
    // word and would fail on it.
    if (newWords == oldWords) {
      EXPECT_EQ(record, before);  // untouched, status too
      continue;
    }
    uint32_t cut = oldWords - newWords;
    EXPECT_EQ(cut % 2, 0u);
    // Word 3 holds a length too and must fall by the same amount: for a scan cut from 34 to 30
    // words it goes from 26 to 22.
    EXPECT_EQ(getBe16(record, 3), getBe16(before, 3) - cut);
    EXPECT_EQ(getBe16(record, 5), getBe16(before, 5) | 0x0001);
    EXPECT_EQ(getBe16(record, 6), row.count);
    EXPECT_EQ(getBe16(record, 4), getBe16(before, 4));
    // The type is in the low four bits; scanRecord also sets a bit in the upper byte, which has to
    // be masked off.
    uint16_t type = getBe16(before, 4) & 0xF;
    if (type == MSDT_SCAN || type == MSDT_SIM) {
      // The head and the kept peaks stay; the trailer moved down intact.
      for (uint32_t w = 7; w < newWords - 5; ++w) EXPECT_EQ(getBe16(record, w), getBe16(before, w));
      // For 34 words cut to 30, the trailer moves from words 29 to 33 down to words 25 to 29.
      for (uint32_t w = 0; w < 5; ++w) {
        EXPECT_EQ(getBe16(record, newWords - 5 + w), getBe16(before, oldWords - 5 + w));
      }
    } else {
      for (uint32_t w = 7; w < newWords; ++w) EXPECT_EQ(getBe16(record, w), getBe16(before, w));
    }
  }
}

TEST_F(MsDataRecTest, ShortRecordsAreLeftAloneWithoutReadingPastTheirEnd) {
  // The data bus commits a record without header from 5 words and a profile or capture from 6
  // (through its status word): neither holds the count word. Each lies at the very end of its
  // allocation, as a record may lie at the end of the ring, so that the sanitizer build sees any
  // read of the count beyond it.
  msConfig.dataFormat = 1;
  for (const auto& [type, words] : {std::pair<uint16_t, uint16_t>{MSDT_NO_HEADER, 5},
                                    {MSDT_PROFILE, 6},
                                    {MSDT_CAPTURE, 6},
                                    {MSDT_SCAN, 6}}) {
    SCOPED_TRACE(std::to_string(type) + " of " + std::to_string(words) + " words");
    std::vector<uint8_t> record(2u * words);
    be16(record, 0, words);
    be16(record, 3, static_cast<uint16_t>(words - 3));
    be16(record, 4, type);
    const std::vector<uint8_t> before = record;
    posted().clear();
    uint32_t newWords = 0;
    // The limit of 2 words is below each record's length, so shortening is really asked for. The
    // count would be word 6, bytes 12 and 13, while these buffers end at 10 or 12 bytes.
    EXPECT_EQ(TruncateDataRecRev(1, record.data(), 2, &newWords), 0);
    EXPECT_EQ(newWords, words);
    EXPECT_EQ(record, before);
    EXPECT_TRUE(postedCopy().empty());
  }
}

TEST_F(MsDataRecTest, Revision2RecordsAreNeverShortened) {
  msConfig.dataFormat = 2;
  for (uint16_t type : {MSDT_SCAN, MSDT_PROFILE, MSDT_CAPTURE, MSDT_RAW}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> record = rev2Record(type, 10);  // 60 words
    const std::vector<uint8_t> before = record;
    posted().clear();
    uint32_t newWords = 0;
    EXPECT_EQ(TruncateDataRec(record.data(), 30, &newWords), 0);
    EXPECT_EQ(newWords, 60u);
    EXPECT_EQ(record, before);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, "Attempt to truncate REV2 data record."));
    // The second call has a limit equal to the length and must post nothing, so the first call's
    // message has to go first.
    posted().clear();
    EXPECT_EQ(TruncateDataRec(record.data(), 60, &newWords), 0);
    EXPECT_EQ(newWords, 60u);
    EXPECT_TRUE(postedCopy().empty());
  }
  // The revision given explicitly wins over the configured one.
  std::vector<uint8_t> scan = scanRecord(MSDT_SCAN, 10, 10);
  uint32_t newWords = 0;
  // The configured format is still 2 here, yet the record is cut from 34 to 30 words by the
  // revision-1 rules.
  EXPECT_EQ(TruncateDataRecRev(1, scan.data(), 30, &newWords), 0);
  EXPECT_EQ(newWords, 30u);
}

TEST_F(MsDataRecTest, FieldAccessInEachByteOrder) {
  uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  // Offsets count bytes, not words, and may be odd: offset 1 reads 0x34 and 0x56.
  EXPECT_EQ(msRecGetBE16(bytes, 1), 0x3456);
  EXPECT_EQ(msRecGetBE32(bytes, 0), 0x12345678u);
  EXPECT_EQ(msRecGetLE16(bytes, 1), 0x5634);
  EXPECT_EQ(msRecGetLE32(bytes, 4), 0xF0DEBC9Au);
  msRecPutBE16(bytes, 0, 0xCAFE);
  msRecPutLE16(bytes, 2, 0xBEEF);
  msRecPutLE32(bytes, 4, 0x01020304);
  const uint8_t expected[8] = {0xCA, 0xFE, 0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
  // The length word of each word-count format.
  uint8_t rec[4] = {0x01, 0x02, 0x00, 0x00};
  EXPECT_EQ(msRecWords(rec, 1), 0x0102u);
  EXPECT_EQ(msRecWords(rec, 2), 0x0201u);
}

// Having a name and having a size rule are separate: types 0, 2, 4 and 5 have a rule in SIZE_ROWS
// but no name, while 6 and 8 are named without a rule. Values beyond the known types, such as
// 0xFFFF, must also give the placeholder.
TEST_F(MsDataRecTest, TypeNames) {
  const struct {
    uint16_t type;
    const char* name;
  } rows[] = {{0, "<unknown>"}, {1, "SCAN"}, {2, "<unknown>"}, {3, "SIM"},  {4, "<unknown>"},
              {5, "<unknown>"}, {6, "STEP1"}, {7, "RAW"},      {8, "INFO"}, {9, "<unknown>"},
              {0xFFFF, "<unknown>"}};
  for (const auto& row : rows) EXPECT_STREQ(recTypeName(row.type), row.name) << row.type;
}

}  // namespace
