// The points of records with points in pairs, read in the record's own revision.
#include "firmware/engine/ae_test_points.h"

#include <algorithm>

#include "firmware/control/ms_utils.h"

namespace {

// Record types with points in pairs.
constexpr uint16_t TYPE_NO_HEADER = 0;
constexpr uint16_t TYPE_SCAN = 1;
constexpr uint16_t TYPE_SIM = 3;
// Head fields: revision 1 by 16-bit word, revision 2 by byte.
constexpr uint32_t R1_TYPE_WORD = 4;
constexpr uint32_t R1_COUNT_WORD = 6;
constexpr uint32_t R2_TYPE_BYTE = 6;
constexpr uint32_t R2_COUNT_BYTE = 28;

uint32_t be16(const uint8_t* p, uint32_t word) {
  return static_cast<uint32_t>(p[2 * word]) << 8 | p[2 * word + 1];
}
uint32_t le16(const uint8_t* p, uint32_t at) { return p[at] | static_cast<uint32_t>(p[at + 1]) << 8; }
uint32_t le32(const uint8_t* p, uint32_t at) { return le16(p, at) | le16(p, at + 2) << 16; }

// Revision-2 head bytes before the stream: a record without header keeps only its length,
// signal and type.
constexpr uint32_t R2_NO_HEADER_BYTES = 8;
constexpr uint32_t R2_SCAN_HEAD_BYTES = 40;
// Revision-1 words before the first pair.
constexpr uint32_t R1_NO_HEADER_WORDS = 5;
constexpr uint32_t R1_SCAN_HEAD_WORDS = 9;

// A revision-2 stream of the record from a byte up to its end.
struct Stream {
  const uint8_t* p;
  uint32_t pos;
  uint32_t end;
  // A mass: 15 bits in two bytes, bit 7 of the second marking a third byte of 7 more.
  bool mass(uint32_t* value) {
    if (end - pos < 2) return false;
    uint32_t v = p[pos] | (p[pos + 1] & 0x7Fu) << 8;
    const bool third = (p[pos + 1] & 0x80) != 0;
    pos += 2;
    if (third) {
      if (pos >= end) return false;
      v |= (p[pos++] & 0x7Fu) << 15;
    }
    *value = v;
    return true;
  }
  // An abundance: seven bits a byte, low first, bit 7 marking that more follow; the last byte
  // holds six bits (bit 6 is a difference's sign, never set in an abundance).
  bool abundance(uint32_t* value) {
    uint64_t v = 0;
    int shift = 0;
    for (;;) {
      if (pos >= end) return false;
      const uint8_t b = p[pos++];
      if ((b & 0x80) == 0) {
        if (shift < 64) v |= uint64_t{b & 0x3Fu} << shift;
        break;
      }
      if (shift < 64) v |= uint64_t{b & 0x7Fu} << shift;
      shift += 7;
    }
    *value = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
    return true;
  }
};

}  // namespace

int32_t aeTestReadPoints(uint16_t revision, const void* record, uint32_t words, float* masses,
                        float* abunds, uint32_t room, uint32_t* count, uint16_t* type) {
  *count = 0;
  *type = 0;
  const auto* bytes = static_cast<const uint8_t*>(record);
  if (revision != 2) {
    if (words < R1_NO_HEADER_WORDS) return 0;
    words = std::min(words, be16(bytes, 0));
    if (words < R1_NO_HEADER_WORDS) return 0;
    *type = static_cast<uint16_t>(be16(bytes, R1_TYPE_WORD) & 0xF);
    uint32_t pairs = 0;
    uint32_t first = 0;
    if (*type == TYPE_NO_HEADER) {
      pairs = (words - R1_NO_HEADER_WORDS) / 2;
      first = R1_NO_HEADER_WORDS;
    } else if (*type == TYPE_SCAN || *type == TYPE_SIM) {
      if (words < R1_SCAN_HEAD_WORDS) return 0;
      first = R1_SCAN_HEAD_WORDS;
      // A count past the record's end reads only what is there.
      pairs = std::min(be16(bytes, R1_COUNT_WORD), (words - first) / 2);
    } else {
      return -1;
    }
    pairs = std::min(pairs, room);
    for (uint32_t i = 0; i < pairs; ++i) {
      const uint32_t w = first + 2 * i;
      if (masses != nullptr) masses[i] = static_cast<float>(be16(bytes, w)) / 20.0f;
      abunds[i] = static_cast<float>(unpackedAbundance(static_cast<uint16_t>(be16(bytes, w + 1))));
    }
    *count = pairs;
    return 0;
  }
  if (words < R2_NO_HEADER_BYTES / 2) return 0;
  words = std::min(words, le32(bytes, 0));
  if (words < R2_NO_HEADER_BYTES / 2) return 0;
  *type = static_cast<uint16_t>(le16(bytes, R2_TYPE_BYTE));
  uint32_t limit = 0xFFFFFFFFu;  // points the record says it holds
  Stream s{bytes, 0, 2 * words};
  if (*type == TYPE_NO_HEADER) {
    s.pos = R2_NO_HEADER_BYTES;
  } else if (*type == TYPE_SCAN || *type == TYPE_SIM) {
    if (2 * words < R2_SCAN_HEAD_BYTES) return 0;
    s.pos = R2_SCAN_HEAD_BYTES;
    limit = le32(bytes, R2_COUNT_BYTE);
  } else {
    return -1;
  }
  uint32_t n = 0;
  // A pair takes three bytes at least: a single byte left is the pad that evens the record.
  while (n < limit && n < room && s.end - s.pos >= 3) {
    uint32_t mass = 0;
    uint32_t abundance = 0;
    if (!s.mass(&mass) || !s.abundance(&abundance)) break;
    if (masses != nullptr) masses[n] = static_cast<float>(mass) / 100.0f;
    abunds[n] = static_cast<float>(abundance);
    ++n;
  }
  *count = n;
  return 0;
}
