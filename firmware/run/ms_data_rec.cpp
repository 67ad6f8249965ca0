// The MS data records: field access in each revision's byte order, a record's length in the
// buffer's word-count format, the size rules that arm every transfer, and the shortening of a
// buffered record in place for a host that reads at most so many words.
#include "firmware/run/ms_data_rec.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "firmware/core/ms_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

const uint8_t* bytesOf(const void* record) { return static_cast<const uint8_t*>(record); }
uint8_t* bytesOf(void* record) { return static_cast<uint8_t*>(record); }

// Words of revision-1 SCAN and SIM heads before the first peak.
constexpr uint32_t SCAN_HEAD_WORDS = 9;

int truncateRev1(uint8_t* rec, uint32_t maxWords, uint32_t* newWords) {
  const uint32_t noWords = msRecGetBE16(rec, 2 * MSR1_NO_WORDS);
  *newWords = noWords;
  // A record too short to hold its type word or its peak or point count has nothing to give up:
  // its fields are never read from beyond its end (the buffer keeps the next record there).
  if (noWords <= maxWords || noWords <= MSR1_NO_PEAKS) return 0;
  const uint16_t type = msRecGetBE16(rec, 2 * MSR1_DATA_TYPE) & 0xF;
  // An odd excess is cut one word further: a peak or point is two words, and a record one word
  // over the limit would be refused by a host that asked for at most maxWords.
  uint32_t cut = (noWords - maxWords + 1) & ~1u;
  const uint32_t count = msRecGetBE16(rec, 2 * MSR1_NO_PEAKS);
  switch (type) {
    case MSDT_SCAN:
    case MSDT_SIM: {
      // A record that claims more peaks than it holds gives up only the peaks it holds.
      uint32_t heldPeaks = noWords >= SCAN_HEAD_WORDS + MSR1_TRAILER_WORDS
                               ? (noWords - SCAN_HEAD_WORDS - MSR1_TRAILER_WORDS) / 2
                               : 0;
      cut = std::min(cut, 2 * std::min(count, heldPeaks));
      if (cut == 0) return 0;
      uint8_t* trailer = rec + 2 * (noWords - MSR1_TRAILER_WORDS);
      std::memmove(trailer - 2 * cut, trailer, 2 * MSR1_TRAILER_WORDS);
      break;
    }
    case MSDT_PROFILE:
    case MSDT_CAPTURE: {
      const uint32_t head = type == MSDT_PROFILE ? 17 : 14;
      uint32_t heldPoints = noWords > head ? (noWords - head) / 2 : 0;
      cut = std::min(cut, 2 * std::min(count, heldPoints));
      if (cut == 0) return 0;
      break;  // the points end the record: the cut words simply drop off
    }
    case MSDT_TOTAL_ION:
      postError(ERR_SYSTEM, "Attempt to truncate Total Ion data record.");
      return 0;
    default:
      return 0;
  }
  msRecPutBE16(rec, 2 * MSR1_STATUS,
               static_cast<uint16_t>(msRecGetBE16(rec, 2 * MSR1_STATUS) | MSR_STATUS_TRUNCATED));
  msRecPutBE16(rec, 2 * MSR1_NO_WORDS, static_cast<uint16_t>(noWords - cut));
  msRecPutBE16(rec, 2 * MSR1_NO_WORDS1,
               static_cast<uint16_t>(msRecGetBE16(rec, 2 * MSR1_NO_WORDS1) - cut));
  msRecPutBE16(rec, 2 * MSR1_NO_PEAKS, static_cast<uint16_t>(count - cut / 2));
  *newWords = noWords - cut;
  return 0;
}

}  // namespace

uint16_t msRecGetBE16(const void* record, size_t byteOffset) {
  const uint8_t* p = bytesOf(record) + byteOffset;
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void msRecPutBE16(void* record, size_t byteOffset, uint16_t value) {
  uint8_t* p = bytesOf(record) + byteOffset;
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

uint32_t msRecGetBE32(const void* record, size_t byteOffset) {
  return static_cast<uint32_t>(msRecGetBE16(record, byteOffset)) << 16 |
         msRecGetBE16(record, byteOffset + 2);
}

uint16_t msRecGetLE16(const void* record, size_t byteOffset) {
  const uint8_t* p = bytesOf(record) + byteOffset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t msRecGetLE32(const void* record, size_t byteOffset) {
  return msRecGetLE16(record, byteOffset) |
         static_cast<uint32_t>(msRecGetLE16(record, byteOffset + 2)) << 16;
}

void msRecPutLE16(void* record, size_t byteOffset, uint16_t value) {
  uint8_t* p = bytesOf(record) + byteOffset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void msRecPutLE32(void* record, size_t byteOffset, uint32_t value) {
  msRecPutLE16(record, byteOffset, static_cast<uint16_t>(value));
  msRecPutLE16(record, byteOffset + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t msRecWords(const void* record, uint16_t wordCountFormat) {
  return wordCountFormat == 2 ? msRecGetLE32(record, 0) : msRecGetBE16(record, 0);
}

uint32_t expectedDataBytesRev(uint16_t revision, uint16_t type, uint32_t records, uint32_t points) {
  // Bytes per record and per point; 0 per record: no rule.
  struct Rule {
    uint32_t perRecord;
    uint32_t perPoint;
  };
  static constexpr Rule REV1[] = {{10, 4}, {28, 4}, {34, 4}, {28, 4}, {6, 4}, {28, 4}};
  static constexpr Rule REV2[] = {{8, 8},  {40, 8}, {60, 4}, {40, 8},
                                  {0, 0},  {48, 4}, {0, 0},  {48, 4}};
  Rule rule{0, 0};
  if (revision == 2) {
    if (type < std::size(REV2)) rule = REV2[type];
  } else if (type < std::size(REV1)) {
    rule = REV1[type];
  }
  if (rule.perRecord == 0) {
    errorRaise(ERR_SYSTEM, "Unknown data type (%d) setting expected data words.", type);
  }
  return rule.perRecord * records + rule.perPoint * points;
}

uint32_t expectedDataBytes(uint16_t type, uint32_t records, uint32_t points) {
  return expectedDataBytesRev(msConfig.dataFormat, type, records, points);
}

int TruncateDataRecRev(uint16_t revision, void* record, uint32_t maxWords, uint32_t* newWords) {
  if (revision != 2) return truncateRev1(bytesOf(record), maxWords, newWords);
  *newWords = msRecGetLE32(record, MSR2_NO_WORDS);
  if (*newWords > maxWords) postError(ERR_SYSTEM, "Attempt to truncate REV2 data record.");
  return 0;
}

int TruncateDataRec(void* record, uint32_t maxWords, uint32_t* newWords) {
  return TruncateDataRecRev(msConfig.dataFormat, record, maxWords, newWords);
}

const char* recTypeName(uint16_t type) {
  switch (type) {
    case MSDT_SCAN: return "SCAN";
    case MSDT_SIM: return "SIM";
    case MSDT_STEP1: return "STEP1";
    case MSDT_RAW: return "RAW";
    case MSDT_INFO: return "INFO";
    default: return "<unknown>";
  }
}
