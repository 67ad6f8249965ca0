// The S-record line decoder: what each kind of line is taken for, and that a record is used only
// when every byte of it is there, written in hex and summed right.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "romtorch/romtorch_srec.h"

namespace {

// The expected address and length are compared just for Data and BadChecksum; in the other rows
// they are placeholders.
struct Case {
  const char* name;
  std::string line;
  SrecKind kind;
  uint32_t address;
  size_t length;
};

// Six data bytes at 0x2800000; srec_info finds its checksum right.
const std::string GOOD = "S30B02800000DEADBEEF010237";

// Built from GOOD, which must stay defined above it: objects in one source file are initialised in
// order of definition. The count covers address, data and checksum, so GOOD has 4 + 6 + 1 = 11, or
// 0B. The smallest valid count is therefore 05, with no data, and 04 is refused. A count of FF
// needs 510 digits after it, and that row has 508.
const Case CASES[] = {
    {"plain record", GOOD + "\n", SrecKind::Data, 0x2800000, 6},
    {"CR LF line end", GOOD + "\r\n", SrecKind::Data, 0x2800000, 6},
    {"text before the record is skipped", "  12 " + GOOD + "\n", SrecKind::Data, 0x2800000, 6},
    {"lower-case hex", "S30b02800000deadbeef010237\n", SrecKind::Data, 0x2800000, 6},
    {"no data bytes", "S3050280000078\n", SrecKind::Data, 0x2800000, 0},
    {"wrong checksum", "S30B02800000DEADBEEF010238\n", SrecKind::BadChecksum, 0x2800000, 6},
    {"checksum missing", "S30B02800000DEADBEEF0102\n", SrecKind::NotRecord, 0, 0},
    {"count longer than the line", "S31002800000DEADBEEF010237\n", SrecKind::NotRecord, 0, 0},
    {"count below an address", "S30402800000FF\n", SrecKind::NotRecord, 0, 0},
    {"count beyond what a line carries", "S3FF02800000" + std::string(500, '0') + "\n",
     SrecKind::NotRecord, 0, 0},
    {"non-hex digit in the data", "S30B02800000DEADBXEF010237\n", SrecKind::NotRecord, 0, 0},
    {"non-hex digit in the address", "S30B0280G000DEADBEEF010237\n", SrecKind::NotRecord, 0, 0},
    {"non-hex digit in the count", "S3 B02800000DEADBEEF010237\n", SrecKind::NotRecord, 0, 0},
    {"line ends after the type", "S3", SrecKind::NotRecord, 0, 0},
    {"end record", "S9030000FC\n", SrecKind::End, 0, 0},
    {"S1 record", "S1130000000102030405060708090A0B0C0D0E0F74\n", SrecKind::Other, 0, 0},
    {"S0 header", "S00600004844521B\n", SrecKind::Other, 0, 0},
    {"a lone letter", "S", SrecKind::Other, 0, 0},
    {"blank line", "\n", SrecKind::NotRecord, 0, 0},
    {"digits only", "0123\n", SrecKind::NotRecord, 0, 0},
};

TEST(SrecDecode, KindsOfLines) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const SrecLine record = srecDecode(c.line.c_str());
    EXPECT_EQ(record.kind, c.kind);
    // A record with a wrong checksum is still decoded, so its address and length are checked as
    // well.
    if (c.kind == SrecKind::Data || c.kind == SrecKind::BadChecksum) {
      EXPECT_EQ(record.address, c.address);
      EXPECT_EQ(record.length, c.length);
    }
    // The record pointer is also set for lines that are refused, as long as they hold one of these
    // letters; the blank and digits-only rows must give null.
    const bool hasLetter = c.line.find_first_of("SsABCDEFabcdef") != std::string::npos;
    EXPECT_EQ(record.record != nullptr, hasLetter);
  }
}

TEST(SrecDecode, DataAndTypeAsWritten) {
  // The leading "0: " must be skipped: record is expected to start at the S.
  const std::string line = "0: " + GOOD;
  const SrecLine record = srecDecode(line.c_str());
  ASSERT_EQ(record.kind, SrecKind::Data);
  const uint8_t expected[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(record.data[i], expected[i]) << i;
  EXPECT_STREQ(record.type, "S3");
  EXPECT_EQ(std::string(record.record), GOOD);
  // The type is two characters long even though more text follows it.
  EXPECT_STREQ(srecDecode("12 S1 1234").type, "S1");
}

// The longest record a line of SREC_LINE_MAX characters holds is taken whole.
TEST(SrecDecode, LongestRecordOfALine) {
  const size_t length = SREC_DATA_MAX;
  // Room for two digits and the terminator, so length + 5 must not exceed 255.
  char count[3];
  std::snprintf(count, sizeof count, "%02X", static_cast<unsigned>(length + 5));
  // Starts with the count and the address bytes 02 and 80; the other two are zero and add nothing.
  unsigned sum = static_cast<unsigned>(length + 5) + 0x02 + 0x80;
  std::string line = std::string("S3") + count + "02800000";
  for (size_t i = 0; i < length; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(i & 0xFF));
    line += byte;
    sum += i & 0xFF;
  }
  char checksum[3];
  // The checksum is the inverted low byte of the sum. For GOOD the sum is 0x3C8, and inverting C8
  // gives 37.
  std::snprintf(checksum, sizeof checksum, "%02X", ~sum & 0xFF);
  line += checksum;
  ASSERT_LE(line.size(), SREC_LINE_MAX);
  const SrecLine record = srecDecode(line.c_str());
  ASSERT_EQ(record.kind, SrecKind::Data);
  EXPECT_EQ(record.length, length);
  // Checking the final byte shows that the data was decoded to its very end.
  EXPECT_EQ(record.data[length - 1], (length - 1) & 0xFF);
}

}  // namespace
