// The profile record's fields in either revision, as ae_lag_profile.h says.
#include "firmware/procedures/ae_lag_profile.h"

#include <algorithm>

namespace {

// Revision 1: 17 head words; revision 2: 60 head bytes.
constexpr uint32_t R1_HEAD_BYTES = 34;
// In both revisions the last head field is the four-byte minAbund, at byte 30 or byte 56, so the
// abundances begin right after it at byte 34 or 60.
constexpr uint32_t R2_HEAD_BYTES = 60;

// Composed byte by byte, so the record needs no alignment and the result does not depend on the
// processor's byte order. The bytes 0x12 0x34 read as 0x1234 here and as 0x3412 through le16.
uint32_t be16(const uint8_t* b, uint32_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }
uint32_t be32(const uint8_t* b, uint32_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
uint32_t le16(const uint8_t* b, uint32_t at) { return uint32_t{b[at + 1]} << 8 | b[at]; }
uint32_t le32(const uint8_t* b, uint32_t at) { return le16(b, at + 2) << 16 | le16(b, at); }

}  // namespace

int32_t aeLagReadProfile(const void* record, uint32_t roomWords, uint16_t revision,
                         AELagProfile* out) {
  *out = AELagProfile{};
  if (revision != 1 && revision != 2) return -1;
  const auto* b = static_cast<const uint8_t*>(record);
  const uint64_t room = uint64_t{roomWords} * 2;
  const uint32_t head = revision == 1 ? R1_HEAD_BYTES : R2_HEAD_BYTES;
  // A null record or a room shorter than the head leaves the zeroed defaults and still returns 0,
  // so the caller must look at noWords to recognise an empty record.
  if (record == nullptr || room < head) return 0;
  AELagProfile& p = *out;
  if (revision == 1) {
    p.noWords = be16(b, 0);
    p.status = static_cast<uint16_t>(be16(b, 10));
    p.noPoints = be16(b, 12);
    p.loMass = be16(b, 14);
    p.hiMass = be16(b, 16);
    p.noSamples = static_cast<uint16_t>(be16(b, 18));
    p.noAverages = static_cast<uint16_t>(be16(b, 20));
    p.maxAbundMass = be16(b, 22);
    p.maxAbund = be32(b, 24);
    p.minAbundMass = be16(b, 28);
    p.minAbund = be32(b, 30);
    p.loMassAmu = p.loMass / 20.0;
    p.hiMassAmu = p.hiMass / 20.0;
  } else {
    p.noWords = le32(b, 0);
    p.status = static_cast<uint16_t>(le16(b, 16));
    p.noPoints = le32(b, 28);
    p.loMass = le32(b, 32);
    p.hiMass = le32(b, 36);
    p.noSamples = static_cast<uint16_t>(le16(b, 40));
    p.noAverages = static_cast<uint16_t>(le16(b, 42));
    p.maxAbundMass = le32(b, 44);
    p.maxAbund = le32(b, 48);
    p.minAbundMass = le32(b, 52);
    p.minAbund = le32(b, 56);
    p.loMassAmu = p.loMass / 100.0;
    p.hiMassAmu = p.hiMass / 100.0;
    p.bigEndian = false;
  }
  // Only abundances inside both the record and the room are read.
  const uint64_t bytes = std::min<uint64_t>(uint64_t{p.noWords} * 2, room);
  // Whole four-byte abundances behind the head; a partial one at the end is dropped. A revision 1
  // record of 57 words has 114 bytes, less 34 is 80, so 20 abundances. The test against head keeps
  // the unsigned subtraction from wrapping.
  const uint64_t held = bytes > head ? (bytes - head) / 4 : 0;
  p.pointsHeld = static_cast<uint32_t>(std::min<uint64_t>(held, p.noPoints));
  p.abundances = b + head;
  return 0;
}

uint32_t aeLagProfileAbundance(const AELagProfile& profile, uint32_t k) {
  // An index past the held points yields 0 instead of reading beyond the record or the room.
  if (k >= profile.pointsHeld) return 0;
  return profile.bigEndian ? be32(profile.abundances, 4 * k) : le32(profile.abundances, 4 * k);
}
