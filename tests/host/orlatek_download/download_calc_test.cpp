// The download's plain computations: the fault word from the instrument's fault text, the
// dynamic-ramp header word, the data-filter block and the record's image the requests point into.
#include <cstdint>
#include <cstring>
#include <string>

#include "host/orlatek/download_calc.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// A fault text with the given four-digit groups (group 0 rightmost); the others "0000".
std::string faultText(std::initializer_list<std::pair<int, const char*>> groups) {
  // Sixteen groups of four digits, numbered from the right: group g starts at offset 60 - 4 * g,
  // so group 10 is at 20 and group 15 at 0. Each text must be exactly four characters, or the
  // replacement would shift the other groups. The "0x" goes on last so that it doesn't count in
  // the offsets.
  std::string digits(64, '0');
  for (const auto& [group, text] : groups) digits.replace(60 - 4 * group, 4, text);
  return "0x" + digits;
}

uint64_t bits(std::initializer_list<int> list) {
  uint64_t word = 0;
  // The one is 64 bits wide because bits up to 41 are used, beyond what an int shift can hold.
  for (int b : list) word |= uint64_t{1} << b;
  return word;
}

TEST(FaultText, GroupsGiveTheirBits) {
  // A nonzero group g sets bit g, except group 0, which sets nothing. With own groups, some groups
  // also report their single bits: 0101 in group 10 has bits 0 and 8, giving 28 and 36, and 001F
  // in group 5 gives 21 to 25. In "0x10000" the last four digits are group 0, so the 1 falls in
  // group 1.
  const struct {
    const char* what;
    std::string text;
    bool ownGroups;
    uint64_t word;
  } rows[] = {
      {"group 10 0101, own groups", faultText({{10, "0101"}}), true, bits({10, 28, 36})},
      {"group 10 0101, plain", faultText({{10, "0101"}}), false, bits({10})},
      {"only group 0", faultText({{0, "ffff"}}), true, 0},
      {"nothing", faultText({}), true, 0},
      {"group 5 001F, own groups", faultText({{5, "001F"}}), true, bits({5, 21, 22, 23, 24, 25})},
      {"groups 2, 4, 6, 11, 12 all bits", faultText({{2, "ffff"}, {4, "ffff"}, {6, "ffff"},
                                                     {11, "ffff"}, {12, "ffff"}}),
       true, bits({2, 4, 6, 11, 12, 16, 17, 18, 19, 20, 26, 27, 37, 38, 39, 40, 41})},
      {"group 15 alone", faultText({{15, "8000"}}), true, bits({15})},
      {"a letter that is no digit counts as 0", faultText({{3, "00g0"}, {7, "0z01"}}), false,
       bits({7})},
      {"a short text is read from the right", "0x10000", false, bits({1})},
      {"an empty text", "", true, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FaultWordFromText(row.text.c_str(), row.ownGroups), row.word) << row.what;
  }
  EXPECT_EQ(FaultWordFromText(nullptr, true), 0u);
}

// The polarity's low 16 bits land in the upper half without a signed overflow.
TEST(DynamicRampHeader, IsComputedInUnsigned32Bits) {
  // The polarity loses its fraction toward zero and keeps its low 16 bits: -1.9 becomes -1, or
  // 0xFFFF, and 65537 becomes 1. 40000 is 0x9C40, which would overflow a signed 32-bit value once
  // shifted up by 16. A set enabled flag puts 6 in the lower half.
  const struct {
    double polarity;
    int16_t enabled;
    uint32_t word;
  } rows[] = {
      {1.0, 1, 0x00010006u},  {0.0, 0, 0u},          {1.9, 0, 0x00010000u},
      {-1.0, 0, 0xFFFF0000u}, {-1.9, 1, 0xFFFF0006u}, {40000.0, 1, 0x9C400006u},
      {65537.0, 0, 0x00010000u},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DynamicRampHeaderWord(row.polarity, row.enabled), row.word) << row.polarity;
  }
}

TEST(DataFilter, BlockByKind) {
  // The kind is rounded, so 0.49 gives 0 and 2.5 gives 3. Kind 1 takes the parameter as a double;
  // kinds 2 and 3 take it as a short rounded half away from zero, 4.5 to 5 and -4.5 to -5; kinds 0
  // and 4 ignore it.
  const struct {
    double kind, parameter;
    int16_t filterKind;
    double first, second;
    int16_t shortParameter;
  } rows[] = {
      {0.0, 7.0, 0, 0.0, 0.0, 0},   {1.0, 0.3, 1, 0.3, 2.0, 0}, {2.0, 4.5, 2, 0.0, 0.0, 5},
      {2.5, -4.5, 3, 0.0, 0.0, -5}, {4.0, 9.0, 4, 0.0, 0.0, 0}, {0.49, 1.0, 0, 0.0, 0.0, 0},
  };
  for (const auto& row : rows) {
    const DataFilterBlock block = DataFilterBlockFor(row.kind, row.parameter);
    EXPECT_EQ(block.filterKind, row.filterKind) << row.kind;
    EXPECT_EQ(block.parameter, row.first) << row.kind;
    EXPECT_EQ(block.secondValue, row.second) << row.kind;
    EXPECT_EQ(block.shortParameter, row.shortParameter) << row.kind;
  }
}

// Pairs into the live record move to the same parameter's bytes of the image, which the library
// finds 628 - 20 x index bytes apart; others stay as they were.
TEST(DownloadImage, PairsPointIntoTheImage) {
  static TuneRecord live;
  live = TuneRecord{};
  live.paramDefs[3].available = 1;
  live.paramValues[3] = 12.5;
  live.paramDefs[22].available = 1;
  live.paramValues[22] = -7.25;
  const double elsewhere = 1.0;
  // Each row holds two addresses as integers, a parameter's available flag and its value. The last
  // row points outside the live record and must come through unchanged.
  const intptr_t table[3][2] = {
      {reinterpret_cast<intptr_t>(&live.paramDefs[22].available),
       reinterpret_cast<intptr_t>(&live.paramValues[22])},
      {reinterpret_cast<intptr_t>(&live.paramDefs[3].available),
       reinterpret_cast<intptr_t>(&live.paramValues[3])},
      {0, reinterpret_cast<intptr_t>(&elsewhere)},
  };
  static DownloadImage image;
  DownloadImageMake(live, table, 3, &image);
  const int params[] = {22, 3};
  const double values[] = {-7.25, 12.5};
  for (int i = 0; i < 2; ++i) {
    const auto* available = reinterpret_cast<const uint8_t*>(image.pairs[i][0]);
    const auto* value = reinterpret_cast<const uint8_t*>(image.pairs[i][1]);
    // The bounds are checked with ASSERT before either pointer is read.
    ASSERT_GE(available, image.record);
    ASSERT_LT(value, image.record + kTuneRecordSize);
    // The gap shrinks by 20 bytes per index: 188 for parameter 22 and 568 for parameter 3.
    EXPECT_EQ(value - available, 628 - 20 * params[i]);
    EXPECT_EQ(*available, 1);
    double read = 0.0;
    // Copied bytewise because a position in a byte image need not be aligned for a double.
    std::memcpy(&read, value, sizeof read);
    EXPECT_EQ(read, values[i]);
  }
  EXPECT_EQ(image.pairs[2][0], 0);
  EXPECT_EQ(image.pairs[2][1], reinterpret_cast<intptr_t>(&elsewhere));
  EXPECT_EQ(image.pairs[3][0], 0);
}

}  // namespace
