// Reading a delivered record's points in either revision, as ae_test_points.h says.
#include "firmware/engine/ae_test_points.h"

#include <algorithm>

#include "firmware/control/ms_utils.h"

namespace {

// One record's bytes, no further than its end.
struct Bytes {
  const uint8_t* p;
  uint32_t size;
  uint32_t at(uint32_t i) const { return i < size ? p[i] : 0; }
  uint32_t be16(uint32_t word) const { return at(2 * word) << 8 | at(2 * word + 1); }
  uint32_t le16(uint32_t i) const { return at(i) | at(i + 1) << 8; }
  uint32_t le32(uint32_t i) const { return le16(i) | le16(i + 2) << 16; }
};

constexpr uint32_t R2_NO_HEADER_BYTES = 8;
constexpr uint32_t R2_SCAN_HEADER_BYTES = 40;
constexpr uint32_t R2_NO_POINTS = 28;

int32_t readR1(const Bytes& b, uint32_t words, float* masses, float* abunds, uint32_t room,
               uint32_t* count, uint32_t* type) {
  if (words < 5) return 0;
  *type = b.be16(4) & 0xF;  // the MS status shares the word
  uint32_t pairs = 0;
  uint32_t first = 0;
  if (*type == 0) {
    pairs = (words - 5) / 2;
    first = 5;
  } else if (*type == 1 || *type == 3) {
    if (words < 9) return 0;
    first = 9;
    // A count past the record's end reads only what is there.
    pairs = std::min(b.be16(6), (words - first) / 2);
  } else {
    return -1;
  }
  pairs = std::min(pairs, room);
  for (uint32_t p = 0; p < pairs; ++p) {
    const uint32_t w = first + 2 * p;
    if (masses != nullptr) masses[p] = static_cast<float>(b.be16(w)) / 20.0f;
    abunds[p] = static_cast<float>(unpackedAbundance(static_cast<uint16_t>(b.be16(w + 1))));
  }
  *count = pairs;
  return 0;
}

// Revision 2 points: a mass of two bytes (low first, 15 bits) with a third when bit 15 is set,
// then an abundance of seven bits a byte, low first, bit 7 marking more, the last byte's six
// bits with bit 6 its sign.
int32_t readR2(const Bytes& b, uint32_t words, float* masses, float* abunds, uint32_t room,
               uint32_t* count, uint32_t* type) {
  if (words < R2_NO_HEADER_BYTES / 2) return 0;
  *type = b.le16(6);
  uint32_t pos = 0;
  uint32_t limit = UINT32_MAX;
  if (*type == 0) {
    pos = R2_NO_HEADER_BYTES;
  } else if (*type == 1 || *type == 3) {
    if (b.size < R2_SCAN_HEADER_BYTES) return 0;
    pos = R2_SCAN_HEADER_BYTES;
    limit = b.le32(R2_NO_POINTS);
  } else {
    return -1;
  }
  uint32_t n = 0;
  // A point takes three bytes at least: a lone byte at the end is the record's pad.
  while (n < limit && n < room && pos + 3 <= b.size) {
    uint32_t mass = b.at(pos) | (b.at(pos + 1) & 0x7F) << 8;
    const bool third = (b.at(pos + 1) & 0x80) != 0;
    pos += 2;
    if (third) mass |= (b.at(pos++) & 0x7F) << 15;
    double value = 0.0;
    double scale = 1.0;
    // At most five bytes: 32 bits and the sign.
    for (int k = 0;; ++k) {
      const uint32_t byte = b.at(pos++);
      if ((byte & 0x80) != 0 && pos < b.size && k < 4) {
        value += (byte & 0x7F) * scale;
        scale *= 128.0;
        continue;
      }
      value += (byte & 0x3F) * scale;
      if ((byte & 0x40) != 0) value = -value;
      break;
    }
    if (masses != nullptr) masses[n] = static_cast<float>(mass / 100.0);
    abunds[n] = static_cast<float>(value);
    ++n;
  }
  *count = n;
  return 0;
}

}  // namespace

int32_t aeReadRecordPoints(uint16_t revision, const uint16_t* record, uint32_t words,
                           float* masses, float* abunds, uint32_t room, uint32_t* count,
                           uint32_t* type) {
  *count = 0;
  *type = 0;
  const Bytes b{reinterpret_cast<const uint8_t*>(record),
                std::min<uint32_t>(words, 0x7FFFFFFF) * 2};
  return revision == 2 ? readR2(b, words, masses, abunds, room, count, type)
                       : readR1(b, words, masses, abunds, room, count, type);
}
