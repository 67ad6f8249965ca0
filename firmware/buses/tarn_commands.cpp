// The serial command bus as the firmware uses it: the lock, the request forms, discovery and the
// identification table, lookup by identification, per-node error texts, the reply comparison
// and the nodes' self-test. Every request is one transaction of the driver.
#include "firmware/buses/tarn_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/buses/tarn_bus.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

// Shared result of discovery: findCommandBusDevices clears and fills the slots, AdrOfBusID
// searches them and testCommandBus walks them. A zero first byte is what marks a slot as having no
// node, so a slot must be cleared whenever its node is dropped.
uint8_t IDString[TARN_ID_SLOTS][TARN_ID_BYTES];
uint8_t IgnoreTARN = 0;

namespace {

// Discovery waits this long for each address, 2 ms, since an absent node can only be noticed by
// its silence.
constexpr uint32_t IDENTIFY_WAIT_USEC = 2000;
constexpr uint32_t SELF_TEST_POLL_USEC = 5000000;
constexpr uint8_t CMD_IDENTIFY = 0;
constexpr uint8_t CMD_SELF_TEST = 1;
// 32 checksum bytes (four words reported, four words calculated) and then one result byte, at
// index 32 of a full reply.
constexpr int SELF_TEST_BYTES = 33;
constexpr size_t VERIFY_DETAIL_MAX = 79;

// The eight Issue forms all end here, so the transaction's status is noted for the calling task in
// one place. It takes no lock: the caller must already hold the bus.
int32_t request(uint8_t address, uint8_t command, uint8_t* d1, uint16_t l1, uint8_t* d2,
                uint16_t l2, uint8_t* d3, uint16_t l3, uint8_t* d4, uint16_t l4, uint8_t* reply,
                uint16_t capacity, uint16_t* got, uint32_t pollLimitUsec, uint8_t loud) {
  return NoteStatus(BusWriteReadSub(address, command, d1, l1, d2, l2, d3, l3, d4, l4, reply,
                                    capacity, got, pollLimitUsec, loud));
}

// A text's characters as a data block (the bus never writes through it).
uint8_t* textBytes(const char* text) {
  return reinterpret_cast<uint8_t*>(const_cast<char*>(text != nullptr ? text : ""));
}

// The frame's u16 count covers the command as well as the data, so the text is capped at 65534
// characters: 65534 + 1 = 65535 still fits, while one more would wrap the count to 0. A longer
// text is cut without a message.
uint16_t textLength(const char* text) {
  return static_cast<uint16_t>(text != nullptr ? std::min<size_t>(std::strlen(text), 0xFFFE) : 0);
}

// Prints the 16 naming characters one by one because a reply that fills the 32-byte slot leaves no
// terminating NUL for %s to stop at.
void traceNode(const char* verb, const uint8_t* s, int address) {
  traceMsg("   %s %c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c at address %d.", verb, s[0], s[1], s[2], s[3],
           s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15], address);
}

// Big-endian, whatever the alignment: 12 34 56 78 (hex) gives 0x12345678. The casts come before
// the shifts because a byte of 0x80 or more, promoted to int, would overflow when shifted by 24.
uint32_t wordAt(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

int LockCommandBus(uint32_t usec) {
  const uint32_t least = ServicesRecommendedTimeout();
  // The null test comes first, so a call made before the lock exists is reported like a timeout
  // and no null handle reaches LockResource.
  if (TarnBus.cbus == nullptr || LockResource(TarnBus.cbus, 1, std::max(usec, least)) != 0) {
    postError(ERR_SYSTEM, "Error locking Command Bus.");
    return -1;
  }
  return 0;
}

int UnlockCommandBus() { return UnlockResource(TarnBus.cbus); }

int32_t IssueBusCommand(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                        uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                        uint32_t pollLimitUsec) {
  // With a null reply and capacity 0 there is nowhere to store reply data; only the status comes
  // back.
  return request(address, command, data1, len1, data2, len2, data3, len3, nullptr, 0, nullptr, 0,
                 nullptr, pollLimitUsec, 1);
}

int32_t IssueBusCommandQuiet(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                             uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                             uint32_t pollLimitUsec) {
  return request(address, command, data1, len1, data2, len2, data3, len3, nullptr, 0, nullptr, 0,
                 nullptr, pollLimitUsec, 0);
}

int32_t IssueBusCommandString(uint8_t address, uint8_t command, const char* text,
                              uint32_t pollLimitUsec) {
  return request(address, command, textBytes(text), textLength(text), nullptr, 0, nullptr, 0,
                 nullptr, 0, nullptr, 0, nullptr, pollLimitUsec, 1);
}

int32_t IssueBusCommandStringQuiet(uint8_t address, uint8_t command, const char* text,
                                   uint32_t pollLimitUsec) {
  return request(address, command, textBytes(text), textLength(text), nullptr, 0, nullptr, 0,
                 nullptr, 0, nullptr, 0, nullptr, pollLimitUsec, 0);
}

int32_t IssueBusQuery(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                      uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                      uint8_t* data4, uint16_t len4, uint8_t* reply, uint16_t capacity,
                      uint16_t* got, uint32_t pollLimitUsec) {
  return request(address, command, data1, len1, data2, len2, data3, len3, data4, len4, reply,
                 capacity, got, pollLimitUsec, 1);
}

int32_t IssueBusQueryQuiet(uint8_t address, uint8_t command, uint8_t* data1, uint16_t len1,
                           uint8_t* data2, uint16_t len2, uint8_t* data3, uint16_t len3,
                           uint8_t* data4, uint16_t len4, uint8_t* reply, uint16_t capacity,
                           uint16_t* got, uint32_t pollLimitUsec) {
  return request(address, command, data1, len1, data2, len2, data3, len3, data4, len4, reply,
                 capacity, got, pollLimitUsec, 0);
}

int32_t IssueBusQueryString(uint8_t address, uint8_t command, const char* text, uint8_t* reply,
                            uint16_t capacity, uint16_t* got, uint32_t pollLimitUsec) {
  return request(address, command, textBytes(text), textLength(text), nullptr, 0, nullptr, 0,
                 nullptr, 0, reply, capacity, got, pollLimitUsec, 1);
}

int32_t IssueBusQueryStringQuiet(uint8_t address, uint8_t command, const char* text,
                                 uint8_t* reply, uint16_t capacity, uint16_t* got,
                                 uint32_t pollLimitUsec) {
  return request(address, command, textBytes(text), textLength(text), nullptr, 0, nullptr, 0,
                 nullptr, 0, reply, capacity, got, pollLimitUsec, 0);
}

// Builds the identify transaction from the driver's own steps, not through request, so a silent
// address does not become the task's last status. The order matters: the header must be queued
// before the un-address character, which starts the final transmission, and only then is there a
// reply to wait for.
int DeviceAtAddress(uint8_t address, uint8_t* slot) {
  cbIdle();
  // Count 1 is the command byte alone, without data. Report level 0 keeps the expected silence of
  // empty addresses from being posted.
  cbBeginFrame(address, CMD_IDENTIFY, 1, 0);
  // Cursor, remaining capacity and count are passed by address through all three steps, so
  // whatever data arrives is placed in the slot one after the other and never beyond its 32 bytes.
  uint8_t* cursor = slot;
  uint16_t capacityLeft = TARN_ID_BYTES;
  uint16_t got = 0;
  int32_t status = cbSendHeader(&cursor, &capacityLeft, &got);
  if (status == 0) status = cbSendUnaddress(&cursor, &capacityLeft, &got);
  if (status == 0) status = waitForCBEventSub(IDENTIFY_WAIT_USEC, 1, &cursor, &capacityLeft, &got);
  // Runs after a failure too, so that descriptors left ready by an unanswered probe do not carry
  // over into the next one.
  cbIdle();
  return status == 0 ? 1 : 0;
}

int findCommandBusDevices() {
  TqTimerValue start;
  readTqTimer(&start);
  bool found = false;
  for (uint8_t address = 1; address <= TARN_MAX_NODE_ADDRESS; ++address) {
    uint8_t* slot = IDString[address];
    // Cleared before the probe, so a node found by an earlier discovery does not stay listed once
    // it stops answering.
    std::memset(slot, 0, TARN_ID_BYTES);
    if (!DeviceAtAddress(address, slot)) continue;
    if (IgnoreTARN) {
      traceNode("Ignoring", slot, address);
      // DeviceAtAddress has already written the answer into the slot; clearing it hides the node
      // from lookup and self-test. As found stays false, a run that ignores everything returns -1.
      std::memset(slot, 0, TARN_ID_BYTES);
    } else {
      found = true;
      traceNode("Found", slot, address);
    }
  }
  traceMsg("   Processed addresses 0-%d in %ld usec.", TARN_MAX_NODE_ADDRESS,
           static_cast<long>(timeSince(&start)));
  return found ? 0 : -1;
}

uint8_t AdrOfBusID(const char* id) {
  if (id == nullptr) id = "";
  const size_t n = std::min<size_t>(std::strlen(id), TARN_ID_COMPARED);
  // The lowest matching address wins when two nodes share a name. An empty id compares 0 bytes,
  // matches at address 0 at once and so gives the same 0 as no match.
  for (int address = 0; address < TARN_ID_SLOTS - 1; ++address) {
    if (std::memcmp(IDString[address], id, n) == 0) return static_cast<uint8_t>(address);
  }
  return 0;
}

int RegisterCommandBusErrorString(uint8_t address, uint8_t code, const char* text) {
  // Only the address needs a range check: the table has 8 rows, but 256 columns, which a uint8_t
  // code cannot exceed.
  if (address > TARN_MAX_NODE_ADDRESS) {
    postError(ERR_SYSTEM, "Attempted to register error for adr = %d, max = %d", address,
              TARN_MAX_NODE_ADDRESS);
    return -1;
  }
  TARNErrorList[address][code] = text != nullptr ? text : "";
  return 0;
}

int VerifyBusResponse(const uint8_t* expected, uint16_t length) {
  if (length == 0 || expected == nullptr) return 0;
  // Skips the reply's u16 length to reach its data. The buffer belongs to the driver and is reused
  // by the next transaction, so compare before giving up the bus lock.
  const uint8_t* received = TarnBus.rxBuffer != nullptr ? TarnBus.rxBuffer + 2 : nullptr;
  int k = 0;
  for (int i = 0; i < length; ++i) {
    // Without a receive buffer the first position already counts as different, giving k = 1.
    if (received == nullptr || expected[i] != received[i]) {
      k = i + 1;
      break;
    }
  }
  if (k == 0) return 0;
  // One pair "expected/received" per position; a position past the compared bytes shows "-".
  auto pair = [&](int position) -> std::string {
    if (position < 1 || position > length || received == nullptr) return "-";
    return std::to_string(expected[position - 1]) + "/" + std::to_string(received[position - 1]);
  };
  std::string detail;
  auto pairs = [&](int from, int to) {
    for (int p = from; p <= to; ++p) {
      if (p != from) detail += ',';
      detail += pair(p);
    }
  };
  if (length <= 3) {
    pairs(1, length);
  } else if (length == 4) {
    // Four bytes: the fourth pair is written with a comma, as it always has been.
    pairs(1, 3);
    // For example, expected 1 2 3 4 against received 1 2 3 9 reads "1/1,2/2,3/3,4,9".
    detail += ',';
    if (received != nullptr) {
      detail += std::to_string(expected[3]);
      detail += ',';
      detail += std::to_string(received[3]);
    } else {
      detail += '-';
    }
  } else if (k == 1) {
    pairs(1, 1);
  } else if (k == 2) {
    pairs(1, 3);
  } else {
    // Two positions either side of the difference: with length 10, k = 5 shows 3 to 7, and k = 10
    // shows 8 to 12, where 11 and 12 appear as "-".
    pairs(k - 2, k + 2);
  }
  if (detail.size() > VERIFY_DETAIL_MAX) detail.resize(VERIFY_DETAIL_MAX);
  postError(ERR_SYSTEM, "TARN verify error @ byte %d of %d: %s.", k, static_cast<int>(length),
            detail.c_str());
  return k;
}

int testCommandBus() {
  for (int address = 0; address < TARN_ID_SLOTS - 1; ++address) {
    if (IDString[address][0] == 0) continue;
    traceMsg("Performing self-tests on command bus node at adr %d . . .", address);
    uint8_t reply[SELF_TEST_BYTES] = {};
    uint16_t got = 0;
    // A node whose transaction fails is passed over and the remaining nodes are still tested.
    if (BusWriteReadSub(static_cast<uint8_t>(address), CMD_SELF_TEST, nullptr, 0, nullptr, 0,
                        nullptr, 0, nullptr, 0, reply, SELF_TEST_BYTES, &got, SELF_TEST_POLL_USEC,
                        1) != 0)
      continue;
    // A reply without data has no result byte: the node cannot have passed.
    if (got == 0) {
      postError(ERR_SYSTEM, "Only %d bytes received for TARN ROM error.", 0);
      continue;
    }
    // The result is the last byte received. Bit 0 reports RAM and bit 1 ROM, tested separately, so
    // a value of 3 posts both failures.
    const uint8_t result = reply[got - 1];
    if (result & 0x01) postError(ERR_SYSTEM, "TARN controller (@ %d) failed RAM test.", address);
    if (result & 0x02) {
      postError(ERR_SYSTEM, "TARN controller (@ %d) failed ROM test.", address);
      if (got <= 32) postError(ERR_SYSTEM, "Only %d bytes received for TARN ROM error.", got);
      // The array was zeroed for each node, so words that a short reply did not deliver are traced
      // as 0.
      traceMsg("TARN[%d] CSUM 0x%08x%08x%08x%08x, Calc 0x%08x%08x%08x%08x", address,
               wordAt(reply), wordAt(reply + 4), wordAt(reply + 8), wordAt(reply + 12),
               wordAt(reply + 16), wordAt(reply + 20), wordAt(reply + 24), wordAt(reply + 28));
    }
  }
  return 0;
}
