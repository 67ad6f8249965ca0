// Fuzz target: the record marking of the LAN session server's TCP stream, as its connections take
// it in (lan_record.h). A host's bytes arrive one at a time, and between any two of them a second
// host's bytes arrive too: each byte offered must be taken at once and the call must return (a
// take that waited for the next byte would hang here, as a blocking read stalled every session);
// the second host's records come out whole and in order whatever the first one sends; and the
// first host's records are those a plain reading of the whole stream finds.
//
// The first input byte chooses the record limit (small ones reach the limit's refusal quickly,
// and one run in four uses the server's own); the rest is the host's stream.
//
// Checks: byte by byte, in pieces of varying size and at once, the assembler yields the same
// records, refuses at the same header, and ends in the same state as the plain reading; no record
// exceeds the limit; a record framed by the server's framer assembles back to itself, in
// fragments no larger than the framer's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/access/lan_record.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Reading {
  std::vector<Bytes> records;
  bool broken = false;
  bool partial = false;  // some bytes of a record came, not all
};

// The plain reading: the whole stream at hand, header by header.
Reading readPlainly(const uint8_t* data, size_t size, uint32_t limit) {
  Reading r;
  Bytes record;
  size_t at = 0;
  bool inRecord = false;
  while (at < size) {
    if (size - at < 4) {
      r.partial = true;
      return r;
    }
    const uint32_t word = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
                          (uint32_t{data[at + 2]} << 8) | uint32_t{data[at + 3]};
    at += 4;
    inRecord = true;
    const uint32_t length = word & ~LAN_RECORD_LAST;
    if (word == 0 || record.size() > limit || length > limit - record.size()) {
      r.broken = true;
      return r;
    }
    if (size - at < length) {
      r.partial = true;
      return r;
    }
    record.insert(record.end(), data + at, data + at + length);
    at += length;
    if ((word & LAN_RECORD_LAST) != 0) {
      r.records.push_back(record);
      record.clear();
      inRecord = false;
    }
  }
  r.partial = inRecord;
  return r;
}

// The assembler fed in pieces whose sizes the piece function gives (0: the rest at once).
template <typename Piece>
Reading assemble(const uint8_t* data, size_t size, uint32_t limit, Piece piece) {
  Reading r;
  LanRecordIn in;
  in.limit = limit;
  size_t at = 0;
  for (size_t round = 0; at < size; ++round) {
    size_t n = piece(round);
    if (n == 0 || n > size - at) n = size - at;
    size_t offered = n;
    const uint8_t* from = data + at;
    while (offered > 0) {
      size_t used = 0;
      const LanRecordStatus status = lanRecordTake(&in, from, offered, &used);
      if (used > offered) __builtin_trap();
      from += used;
      offered -= used;
      at += used;
      if (status == LanRecordStatus::Broken) {
        r.broken = true;
        return r;
      }
      if (status == LanRecordStatus::Whole) {
        if (in.record.size() > limit) __builtin_trap();
        r.records.push_back(in.record);
        lanRecordNext(&in);
        if (lanRecordStarted(in)) __builtin_trap();
      } else if (offered != 0) {
        __builtin_trap();  // partial, yet bytes offered were left: it would wait with them
      }
    }
  }
  r.partial = lanRecordStarted(in);
  return r;
}

void expectSame(const Reading& a, const Reading& b) {
  if (a.broken != b.broken || a.partial != b.partial || a.records != b.records) __builtin_trap();
}

// Two whole records of the other host: a null call's worth of words and an empty record.
const uint8_t otherHost[] = {0x80, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8,
                             0x00, 0x00, 0x00, 0x02, 9, 9, 0x80, 0x00, 0x00, 0x00};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize == 0) return 0;
  const uint32_t limit = (input[0] & 3) == 0 ? LAN_RECORD_MAX : uint32_t{input[0]} * 4u;
  const uint8_t* data = input + 1;
  const size_t size = inputSize - 1;
  const Reading plain = readPlainly(data, size, limit);

  // Byte by byte, with the other host's bytes in between.
  {
    Reading host;
    LanRecordIn in;
    in.limit = limit;
    LanRecordIn other;
    std::vector<Bytes> otherRecords;
    size_t otherAt = 0;
    bool stopped = false;
    for (size_t i = 0; i < size && !stopped; ++i) {
      size_t used = 0;
      const LanRecordStatus status = lanRecordTake(&in, data + i, 1, &used);
      if (status == LanRecordStatus::Broken) {
        host.broken = true;
        stopped = true;  // the connection is dropped
      } else {
        if (used != 1) __builtin_trap();  // every byte offered is taken at once
        if (status == LanRecordStatus::Whole) {
          host.records.push_back(in.record);
          lanRecordNext(&in);
        }
      }
      if (otherAt < sizeof otherHost) {
        size_t otherUsed = 0;
        if (lanRecordTake(&other, otherHost + otherAt, 1, &otherUsed) ==
            LanRecordStatus::Whole) {
          otherRecords.push_back(other.record);
          lanRecordNext(&other);
        }
        if (otherUsed != 1) __builtin_trap();
        ++otherAt;
      }
    }
    host.partial = !host.broken && lanRecordStarted(in);
    expectSame(plain, host);
    // Whatever the first host sent, the other's records came out as soon as their bytes did.
    const size_t otherWhole = otherAt >= sizeof otherHost ? 2 : (otherAt >= 12 ? 1 : 0);
    if (otherRecords.size() != otherWhole) __builtin_trap();
    if (otherWhole >= 1 && otherRecords[0] != Bytes({1, 2, 3, 4, 5, 6, 7, 8})) __builtin_trap();
    if (otherWhole == 2 && otherRecords[1] != Bytes({9, 9})) __builtin_trap();
  }

  // At once, and in pieces whose sizes follow the stream's own bytes.
  expectSame(plain, assemble(data, size, limit, [](size_t) { return size_t{0}; }));
  expectSame(plain, assemble(data, size, limit, [&](size_t round) {
               return size_t{data[round % size]} % 7 + 1;
             }));

  // The server's framing of each record assembles back to the record.
  for (const Bytes& record : plain.records) {
    Bytes framed;
    lanRecordFrame(record.data(), record.size(), &framed);
    LanRecordIn back;
    size_t used = 0;
    if (lanRecordTake(&back, framed.data(), framed.size(), &used) != LanRecordStatus::Whole ||
        used != framed.size() || back.record != record) {
      __builtin_trap();
    }
  }
  // A long payload framed in several fragments, each within the framer's size.
  if (size > 0 && data[0] == 0xA5) {
    Bytes payload(LAN_RECORD_FRAGMENT + size, data[size - 1]);
    Bytes framed;
    lanRecordFrame(payload.data(), payload.size(), &framed);
    size_t at = 0;
    while (at < framed.size()) {
      const uint32_t word = (uint32_t{framed[at]} << 24) | (uint32_t{framed[at + 1]} << 16) |
                            (uint32_t{framed[at + 2]} << 8) | uint32_t{framed[at + 3]};
      if ((word & ~LAN_RECORD_LAST) + 4 > LAN_RECORD_FRAGMENT) __builtin_trap();
      at += 4 + (word & ~LAN_RECORD_LAST);
    }
    if (at != framed.size()) __builtin_trap();
  }
  return 0;
}
