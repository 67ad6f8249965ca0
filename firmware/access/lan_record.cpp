// Record marking of the LAN session protocol's TCP stream: assembling records from the bytes as
// they come, and framing replies (see lan_record.h).
#include "firmware/access/lan_record.h"

#include <algorithm>

LanRecordStatus lanRecordTake(LanRecordIn* in, const uint8_t* data, size_t size, size_t* used) {
  size_t at = 0;
  for (;;) {
    if (!in->inFragment) {
      if (in->lastFragment) {  // the last fragment is whole: so is the record
        *used = at;
        return LanRecordStatus::Whole;
      }
      while (in->headerHave < 4 && at < size) in->header[in->headerHave++] = data[at++];
      if (in->headerHave < 4) {
        *used = at;
        return LanRecordStatus::Partial;
      }
      const uint32_t word = (uint32_t{in->header[0]} << 24) | (uint32_t{in->header[1]} << 16) |
                            (uint32_t{in->header[2]} << 8) | uint32_t{in->header[3]};
      const uint32_t length = word & ~LAN_RECORD_LAST;
      // A zero word is a fragment that is neither data nor the end: a sender of records never
      // writes one, and a stream of them would keep a connection busy forever.
      if (word == 0 || length > in->limit - std::min<uint32_t>(in->limit, static_cast<uint32_t>(
                                                                             in->record.size()))) {
        *used = at;
        return LanRecordStatus::Broken;
      }
      in->headerHave = 0;
      in->fragmentLeft = length;
      in->lastFragment = (word & LAN_RECORD_LAST) != 0;
      in->inFragment = true;
      // Room for what the header announces comes as the bytes come, never ahead of them: a
      // header alone must not make the server hold a quarter of a megabyte.
    }
    const size_t take = std::min<size_t>(in->fragmentLeft, size - at);
    in->record.insert(in->record.end(), data + at, data + at + take);
    at += take;
    in->fragmentLeft -= static_cast<uint32_t>(take);
    if (in->fragmentLeft > 0) {
      *used = at;
      return LanRecordStatus::Partial;
    }
    in->inFragment = false;
  }
}

void lanRecordNext(LanRecordIn* in) {
  in->headerHave = 0;
  in->fragmentLeft = 0;
  in->inFragment = false;
  in->lastFragment = false;
  in->record.clear();
}

bool lanRecordStarted(const LanRecordIn& in) {
  return in.headerHave > 0 || in.inFragment || in.lastFragment || !in.record.empty();
}

void lanRecordFrame(const uint8_t* payload, size_t size, std::vector<uint8_t>* out) {
  constexpr size_t piece = LAN_RECORD_FRAGMENT - 4;
  size_t at = 0;
  do {
    const size_t n = std::min(piece, size - at);
    const uint32_t word = static_cast<uint32_t>(n) | (at + n == size ? LAN_RECORD_LAST : 0u);
    const uint8_t header[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                               static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    out->insert(out->end(), header, header + 4);
    out->insert(out->end(), payload + at, payload + at + n);
    at += n;
  } while (at < size);
}
