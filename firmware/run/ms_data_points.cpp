// The (mass, abundance) pairs of one MS data record in either revision, read field by field in
// the record's byte order with the record-format accessors, bounded by the record and the room.
#include "firmware/run/ms_data_points.h"

#include <algorithm>

#include "firmware/control/ms_utils.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/run/ms_data_rec.h"

namespace {

// Words before the first pair.
constexpr uint32_t R1_NO_HEADER_HEAD = 5;
constexpr uint32_t R1_SCAN_HEAD = 9;
constexpr uint32_t R2_NO_HEADER_HEAD_BYTES = 8;
constexpr uint32_t R2_SCAN_HEAD_BYTES = 40;

bool pairType(uint16_t type) {
  return type == MSDT_NO_HEADER || type == MSDT_SCAN || type == MSDT_SIM;
}

// Revision 1: two big-endian words a pair.
int32_t readRev1(const void* record, uint32_t words, float* masses, float* abunds, uint32_t room,
                 MSRecordPoints* out) {
  out->words = std::min<uint32_t>(msRecGetBE16(record, 0), words);
  if (out->words < R1_NO_HEADER_HEAD) {
    // too short for its type word: nothing to read, whatever it claims to be
    return MSDP_OK;
  }
  out->type = msRecGetBE16(record, 2 * MSR1_DATA_TYPE) & 0xF;  // the signal number shares the word
  const uint16_t type = out->type;
  if (!pairType(type)) return MSDP_UNSUPPORTED_TYPE;
  uint32_t first = R1_NO_HEADER_HEAD;
  uint32_t pairs = (out->words - first) / 2;
  if (type != MSDT_NO_HEADER) {
    if (out->words < R1_SCAN_HEAD) return MSDP_OK;
    first = R1_SCAN_HEAD;
    // a count past the record's end reads only what is there
    pairs = std::min<uint32_t>(msRecGetBE16(record, 2 * MSR1_NO_PEAKS), (out->words - first) / 2);
  }
  pairs = std::min(pairs, room);
  for (uint32_t p = 0; p < pairs; ++p) {
    const uint32_t byte = 2 * (first + 2 * p);
    if (masses != nullptr) masses[p] = static_cast<float>(msRecGetBE16(record, byte)) / 20.0f;
    abunds[p] = static_cast<float>(unpackedAbundance(msRecGetBE16(record, byte + 2)));
  }
  out->count = pairs;
  return MSDP_OK;
}

// A revision-2 point stream from one byte to the record's end.
struct Stream {
  const uint8_t* p;
  uint32_t pos;
  uint32_t end;

  // A mass: the low byte, then seven bits a byte while bit 7 of the last is set. Masses carry
  // no sign: bit 6 of their second byte is a data bit. False when the record ends inside it.
  bool mass(uint64_t* value) {
    if (end - pos < 2) return false;
    uint64_t v = p[pos++];
    uint32_t last = p[pos++];
    v |= uint64_t{last & 0x7Fu} << 8;
    int shift = 15;
    while ((last & 0x80) != 0) {
      if (pos >= end) return false;
      last = p[pos++];
      if (shift <= 56) v |= uint64_t{last & 0x7Fu} << shift;
      if (shift < 64) shift += 7;  // groups past 64 bits add nothing
    }
    *value = v;
    return true;
  }
  // An abundance: seven bits a byte, low first, bit 7 on all but the last, whose bit 6 marks a
  // negative value. False when the record ends inside it.
  bool abundance(int64_t* value) {
    if (pos >= end) return false;
    uint32_t last = p[pos++];
    int64_t v = last & 0x7F;
    int shift = 7;
    while ((last & 0x80) != 0) {
      if (pos >= end) return false;
      last = p[pos++];
      if (shift <= 56) v |= int64_t{last & 0x7F} << shift;
      if (shift < 64) shift += 7;  // groups past 64 bits add nothing
    }
    if ((last & 0x40) != 0) {
      if (shift <= 57) v &= ~(int64_t{1} << (shift - 1));
      v = -v;
    }
    *value = v;
    return true;
  }
};

// Revision 2: little-endian head, then pairs of variable-length items. A pair cut short by the
// record's end (the 0 pad byte that evens a record out is never a whole pair) is not counted.
int32_t readRev2(const void* record, uint32_t words, float* masses, float* abunds, uint32_t room,
                 MSRecordPoints* out) {
  if (words < 2) {
    out->words = words;
    return MSDP_OK;
  }
  out->words = std::min(msRecGetLE32(record, MSR2_NO_WORDS), words);
  const uint32_t bytes = 2 * out->words;
  if (bytes < R2_NO_HEADER_HEAD_BYTES) return MSDP_OK;
  out->type = msRecGetLE16(record, MSR2_DATA_TYPE);
  if (!pairType(out->type)) return MSDP_UNSUPPORTED_TYPE;
  uint32_t first = R2_NO_HEADER_HEAD_BYTES;
  uint32_t limit = room;
  if (out->type != MSDT_NO_HEADER) {
    if (bytes < R2_SCAN_HEAD_BYTES) return MSDP_OK;
    first = R2_SCAN_HEAD_BYTES;
    limit = std::min(limit, msRecGetLE32(record, MSR2_NO_POINTS));
  }
  Stream s{static_cast<const uint8_t*>(record), first, bytes};
  uint32_t n = 0;
  while (n < limit) {
    uint64_t mass = 0;
    int64_t abundance = 0;
    if (!s.mass(&mass) || !s.abundance(&abundance)) break;
    if (masses != nullptr) masses[n] = static_cast<float>(static_cast<double>(mass) / 100.0);
    abunds[n] = static_cast<float>(abundance);
    ++n;
  }
  out->count = n;
  return MSDP_OK;
}

int32_t readPointsHook(uint16_t revision, const void* record, uint32_t words, float* masses,
                       float* abunds, uint32_t room, uint32_t* recordWords, uint16_t* type,
                       uint32_t* count) {
  MSRecordPoints found;
  const int32_t status = msRecReadPoints(revision, record, words, masses, abunds, room, &found);
  *recordWords = found.words;
  *type = found.type;
  *count = found.count;
  return status;
}

}  // namespace

int32_t msRecReadPoints(uint16_t revision, const void* record, uint32_t words, float* masses,
                        float* abunds, uint32_t room, MSRecordPoints* out) {
  *out = MSRecordPoints{};
  if (revision != 1 && revision != 2) return MSDP_BAD_REVISION;
  if (record == nullptr || words == 0) return MSDP_OK;
  if (abunds == nullptr) room = 0;
  return revision == 1 ? readRev1(record, words, masses, abunds, room, out)
                       : readRev2(record, words, masses, abunds, room, out);
}

void msDataPointsInstallHooks() {
  EngineHooks engine;
  engine.readRecordPoints = readPointsHook;
  EngineHooksInstall(engine);
}
