#include "host/orlatek/download_calc.h"

#include <cmath>
#include <cstring>

#include "host/orlatek/numeric.h"

namespace {

constexpr int kFaultGroups = 16;
constexpr size_t kFaultDigits = 64;

// Where the tune file's layout holds the parameter definitions (28 bytes each, the available
// byte at +16) and the parameter values (8 bytes each).
constexpr size_t kParamDefsOffset = 216;
constexpr size_t kParamDefAvailableOffset = 16;
constexpr size_t kParamValuesOffset = 860;

// The single bits some groups set on the instrument type with its own fault groups: group, the
// first fault bit, and how many of the group's low bits map onto consecutive fault bits.
struct GroupBits {
  int group;
  int firstBit;
  int count;
};
constexpr GroupBits kOwnGroupBits[] = {
    {2, 16, 2}, {4, 18, 3}, {5, 21, 5}, {6, 26, 2}, {10, 28, 9}, {11, 37, 3}, {12, 40, 2},
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

uint64_t FaultWordFromText(const char* text, bool ownGroups) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  // The digits follow the two leading characters; group 0 ends at the text's end.
  const size_t first = length < 2 ? length : 2;
  const size_t digits = length - first;
  uint32_t groups[kFaultGroups] = {};
  for (int g = 0; g < kFaultGroups; ++g) {
    uint32_t value = 0;
    for (int d = 3; d >= 0; --d) {
      const size_t fromRight = static_cast<size_t>(g) * 4 + static_cast<size_t>(d);
      const int digit = fromRight < digits && fromRight < kFaultDigits
                            ? hexDigit(text[first + digits - 1 - fromRight])
                            : 0;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    groups[g] = value;
  }
  uint64_t word = 0;
  for (int g = 0; g < kFaultGroups; ++g) {
    if (groups[g] >= 1) word |= uint64_t{1} << g;
  }
  if (ownGroups) {
    for (const GroupBits& row : kOwnGroupBits) {
      for (int b = 0; b < row.count; ++b) {
        if ((groups[row.group] & (1u << b)) != 0) word |= uint64_t{1} << (row.firstBit + b);
      }
    }
  }
  return word & ~uint64_t{1};
}

uint32_t DynamicRampHeaderWord(double polarity, int16_t rampingEnabled) {
  double whole = std::trunc(polarity);
  if (!(whole >= -2147483648.0)) whole = -2147483648.0;  // also a NaN
  if (whole > 2147483647.0) whole = 2147483647.0;
  const uint32_t low16 = static_cast<uint32_t>(static_cast<int32_t>(whole)) & 0xFFFFu;
  return (low16 << 16) + (rampingEnabled != 0 ? 6u : 0u);
}

DataFilterBlock DataFilterBlockFor(double kind, double parameter) {
  DataFilterBlock block;
  block.filterKind = static_cast<int16_t>(DoubleRoundHalfAway(kind));
  if (block.filterKind == 1) {
    block.parameter = parameter;
    block.secondValue = 2.0;
  } else if (block.filterKind == 2 || block.filterKind == 3) {
    block.shortParameter = static_cast<int16_t>(DoubleRoundHalfAway(parameter));
  }
  return block;
}

void DownloadImageMake(const TuneRecord& live, const intptr_t (*table)[2], int count,
                       DownloadImage* out) {
  TuneRecordEncode(live, out->record);
  std::memset(out->pairs, 0, sizeof out->pairs);
  if (table == nullptr || count <= 0) return;
  const int n = count < static_cast<int>(kParamCount) ? count : static_cast<int>(kParamCount);
  for (int i = 0; i < n; ++i) {
    out->pairs[i][0] = table[i][0];
    out->pairs[i][1] = table[i][1];
    for (size_t p = 0; p < kParamCount; ++p) {
      if (table[i][0] != reinterpret_cast<intptr_t>(&live.paramDefs[p].available) ||
          table[i][1] != reinterpret_cast<intptr_t>(&live.paramValues[p])) {
        continue;
      }
      out->pairs[i][0] = reinterpret_cast<intptr_t>(
          out->record + kParamDefsOffset + kParamDefSize * p + kParamDefAvailableOffset);
      out->pairs[i][1] =
          reinterpret_cast<intptr_t>(out->record + kParamValuesOffset + sizeof(double) * p);
      break;
    }
  }
}
