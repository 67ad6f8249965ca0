// The battery-backed RAM store: a handful of named values that change often and must survive
// power loss (the Heron maintenance counters; on the Quill family only the image's version id).
// Callers read and change a RAM image by entry name under the resource BBR; the task BBRU writes
// the whole image back every 60 s, and a caller may write it back at once.
//
// Stored layout (big-endian, reached only in halfword accesses at even offsets): the image's
// entry values back to back from byte 0 (at most 46 bytes, an even count n), then at byte 46 the
// u16 byte count n and at byte 48 the u16 sum of the n image bytes. An image is recognised by the
// u32 version id in its first four bytes and that sum.
//
// Context: initBbramMemory runs in the boot task; the other calls in any task (they wait on BBR up
// to the standard wait). Nothing here runs from a device thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

constexpr uint16_t BBRAM_TYPE_U8 = 1;
constexpr uint16_t BBRAM_TYPE_U32 = 2;
constexpr uint16_t BBRAM_TYPE_DOUBLE = 3;
constexpr size_t BBRAM_IMAGE_MAX = 46;     // bytes of entries the trailer leaves
constexpr size_t BBRAM_COUNT_OFFSET = 46;  // u16 image byte count
constexpr size_t BBRAM_SUM_OFFSET = 48;    // u16 byte sum
constexpr size_t BBRAM_MIN_SIZE = 50;

// One row of an entry table. Offset and value are filled at start-up.
struct BbramEntry {
  const char* name;     // lower case
  uint16_t type;        // BBRAM_TYPE_*
  uint16_t reserved;
  uint32_t offset;      // byte offset in the image
  const char* deflt;    // types 1, 2: hexadecimal (0x optional); 3: a decimal real number
  uint8_t value[8];     // the parsed default, or the stored value of a recognised image (BE)
};

// One row of a revision table; the last row of a table is the revision the firmware writes.
struct BbramRevision {
  uint32_t versionid;
  uint16_t count;  // entries, filled at start-up
  uint16_t bytes;  // image bytes, filled at start-up
  BbramEntry* entries;
};

struct BbramEntryInfo {
  const char* name;
  uint16_t type;
  uint32_t offset;
};

struct BbramEntryInfoList {
  uint32_t versionid;
  uint16_t count;
  BbramEntryInfo* rows;
};

extern BbramEntry zqQ5aBbramEntries[];
extern BbramRevision zqQ5aBbramRev[];
extern BbramEntry zqQ8aBbramEntries[];
extern BbramRevision zqQ8aBbramRev[];

// Nonzero: each write-back is traced. A shell variable.
extern int BBRAMTracing;

// Power-on: parse the tables of the family, recognise, migrate or default the stored image, write
// it back and start BBRU; failures that leave the store unusable raise -310. A later power-on
// start keeps the resource, the task and the live image, and only writes the image back. 0.
int initBbramMemory(uint8_t powerOn);
// 0; -1 unknown name (-222 posted) or BBR not had; -3 unknown entry type. Changes the image only.
int updateBbramValue(const char* name, double value);
// 0; -1 unknown name or type (-222 posted) or BBR not had; *value left alone on a failure.
int getBbramValue(const char* name, double* value);
// Writes the image and its trailer. 0; -1 when BBR or the write failed (posted).
int reburnBbramMemory();
// Appends one info row at the cursor with the used byte count as its offset, advancing both;
// raises -310 when the entry would end beyond byte 46.
void appendBbramEntryInfo(BbramEntryInfo** cursor, const char* name, uint16_t type,
                          uint16_t* count, uint32_t* usedBytes);
// Body of task BBRU.
void bbruEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

// The resource BBR (null before the first power-on start).
OsSemId bbramResource();

// Tests only: ends BBRU, releases BBR and the image, so the next power-on start builds the
// store anew from what the battery-backed RAM holds.
void bbramStoreForget();
