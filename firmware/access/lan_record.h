// Record marking of the LAN session protocol's TCP stream: the four-byte fragment header (last
// fragment bit, 31-bit length) in front of each fragment of a record. The assembler takes a
// connection's bytes as they come, any number at a time, and never waits for more: it tells
// whether a record is whole, still partial, or broken, so that the server can serve every other
// connection while one host's record trickles in (or never comes). The framer writes a reply as
// records the other way.
//
// Context: any; the functions touch only the structures passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest call record the server assembles: a write or device command carries at most 256 KB
// of data; the call header with the largest credential and verifier and the procedure's fixed
// words come on top. A host that announces more is not speaking the protocol.
constexpr uint32_t LAN_RECORD_MAX = 0x40000 + 0x1000;
// The largest fragment the framer writes, its header included.
constexpr uint32_t LAN_RECORD_FRAGMENT = 0x40000;
constexpr uint32_t LAN_RECORD_LAST = 0x80000000u;

enum class LanRecordStatus {
  Partial,  // every byte offered was taken; the record is not whole yet
  Whole,    // a record is whole in LanRecordIn::record (bytes after it were not taken)
  Broken,   // a header no sender of records would write: a zero word, or a record over the limit
};

// One connection's record being assembled.
struct LanRecordIn {
  uint8_t header[4] = {};
  uint32_t headerHave = 0;     // bytes of the current fragment header taken
  uint32_t fragmentLeft = 0;   // bytes of the current fragment still to come
  bool inFragment = false;     // the current fragment's header is whole
  bool lastFragment = false;
  std::vector<uint8_t> record;  // the record's bytes so far (fragment headers removed)
  uint32_t limit = LAN_RECORD_MAX;
};

// Takes bytes from data[0..size) into the record being assembled and stops at the end of a whole
// record, so that a record's procedure runs before the next record's bytes are read. *used gets
// the bytes taken. After Whole, the caller uses the record and calls lanRecordNext; after Broken
// the stream cannot be followed any further and the connection must end.
LanRecordStatus lanRecordTake(LanRecordIn* in, const uint8_t* data, size_t size, size_t* used);
// Clears a whole record, ready for the next.
void lanRecordNext(LanRecordIn* in);
// True while some bytes of a record (a header byte at least) have come but not the whole record.
bool lanRecordStarted(const LanRecordIn& in);
// Appends payload as one record to out, in fragments of at most LAN_RECORD_FRAGMENT bytes.
void lanRecordFrame(const uint8_t* payload, size_t size, std::vector<uint8_t>* out);
