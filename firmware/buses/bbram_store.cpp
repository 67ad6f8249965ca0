// The battery-backed RAM store: its entry tables (data, with each revision's entry and byte counts
// checked at compile time), the start-up that recognises, migrates or defaults the stored image,
// access by name under BBR, the write-back and the task BBRU that repeats it every minute.
#include "firmware/buses/bbram_store.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/nv_bytes.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"

namespace {

// ---- the tables -------------------------------------------------------------------------------

struct BbramRow {
  const char* name;
  uint16_t type;
  // Text form of the default: the integer types are read as base 16, the double by strtod.
  const char* deflt;
};

// Gives 0 for an unknown type, which bbramRowsSound refuses at compile time and entryBytes turns
// into a raised error at run time.
constexpr uint32_t bbramTypeBytes(uint16_t type) {
  return type == BBRAM_TYPE_U8 ? 1 : type == BBRAM_TYPE_U32 ? 4 : type == BBRAM_TYPE_DOUBLE ? 8 : 0;
}

template <size_t N>
constexpr uint32_t bbramRowBytes(const std::array<BbramRow, N>& rows) {
  uint32_t bytes = 0;
  for (const BbramRow& row : rows) bytes += bbramTypeBytes(row.type);
  return bytes;
}

template <size_t N>
constexpr bool bbramRowsSound(const std::array<BbramRow, N>& rows) {
  // The total must be even because the image moves in halfwords, and versionid must come first as
  // a U32 because the start-up takes the revision from the first four stored bytes.
  const uint32_t bytes = bbramRowBytes(rows);
  bool typesKnown = true;
  for (const BbramRow& row : rows) typesKnown = typesKnown && bbramTypeBytes(row.type) != 0;
  return typesKnown && bytes <= BBRAM_IMAGE_MAX && bytes % 2 == 0 &&
         std::string_view(rows[0].name) == "versionid" && rows[0].type == BBRAM_TYPE_U32;
}

constexpr std::array<BbramRow, 1> q5aRows = {{
    {"versionid", BBRAM_TYPE_U32, "0x00000001"},
}};
static_assert(q5aRows.size() == 1 && bbramRowBytes(q5aRows) == 4 && bbramRowsSound(q5aRows));

// The versionid text must give the same number as the revision's id in zqQ8aBbramRev, which is
// what a stored image is compared with.
constexpr std::array<BbramRow, 6> q8aRows = {{
    {"versionid", BBRAM_TYPE_U32, "0x00010001"},
    {"poil_secs", BBRAM_TYPE_U32, "0x00000000"},
    {"gasc_mls", BBRAM_TYPE_U32, "0x00000000"},
    {"iono_secs", BBRAM_TYPE_U32, "0x00000000"},
    {"ssv_cycls", BBRAM_TYPE_U32, "0x00000000"},
    {"emul_cnts", BBRAM_TYPE_DOUBLE, "0.0"},
}};
static_assert(q8aRows.size() == 6 && bbramRowBytes(q8aRows) == 28 && bbramRowsSound(q8aRows));

// The largest image of every table: what the RAM image and a read of the stored bytes hold.
constexpr size_t BBRAM_LARGEST = 28;

// The state shared by the start-up, the access by name and the task BBRU. Once BBRU runs, the
// image is read and changed under bbr. A null bbr makes every access fail, and built stays true
// over a stop so that a restart keeps the live image.
struct Store {
  bool built = false;
  BbramRevision* revs = nullptr;
  int revCount = 0;
  uint8_t* image = nullptr;
  uint16_t largest = 0;  // bytes of the largest revision
  uint16_t count = 0;    // bytes of the current revision: what is written back
  // Byte sum of the first count bytes at the last write-back, stored beside the image so that the
  // next power-on can recognise it.
  uint16_t sum = 0;
  OsSemId bbr = nullptr;
  OsTaskId bbru = 0;
  // Maps the names of the current revision to type and offset. Its rows lie in the same
  // allocation, so one free releases both.
  BbramEntryInfoList* info = nullptr;
};

Store store;

// Fills a mutable entry table from its rows (names, types and defaults are data; offsets and
// values are the start-up's).
template <size_t N>
void loadRows(BbramEntry* entries, const std::array<BbramRow, N>& rows) {
  // Fills N entries and leaves the table's extra last one alone; its null name ends the walk in
  // firstPowerOn.
  for (size_t i = 0; i < N; ++i) {
    entries[i] = BbramEntry{rows[i].name, rows[i].type, 0, 0, rows[i].deflt, {}};
  }
}

// ---- values -----------------------------------------------------------------------------------

// The value bytes of a type from a default text.
void parseDefault(const BbramEntry& e, uint8_t out[8]) {
  // Clears all eight bytes first, so the ones a shorter type does not use are zero.
  std::memset(out, 0, 8);
  switch (e.type) {
    case BBRAM_TYPE_U8:
      out[0] = static_cast<uint8_t>(std::strtoul(e.deflt, nullptr, 16));
      break;
    case BBRAM_TYPE_U32:
      nvPutU32(out, static_cast<uint32_t>(std::strtoul(e.deflt, nullptr, 16)));
      break;
    case BBRAM_TYPE_DOUBLE:
      nvPutDouble(out, std::strtod(e.deflt, nullptr));
      break;
    default:
      errorRaise(ERR_SYSTEM, "Bbram memory value request for unknown entry type = %d.", e.type);
  }
}

uint32_t entryBytes(uint16_t type) {
  uint32_t bytes = bbramTypeBytes(type);
  if (bytes == 0)
    errorRaise(ERR_SYSTEM, "Bbram memory size request for unknown entry type = %d.", type);
  return bytes;
}

// A value as the traces show it.
void valueText(uint16_t type, const uint8_t* bytes, char* text, size_t size) {
  switch (type) {
    case BBRAM_TYPE_U8:
      std::snprintf(text, size, "0x%02x", bytes[0]);
      break;
    case BBRAM_TYPE_U32:
      std::snprintf(text, size, "0x%08lx", static_cast<unsigned long>(nvGetU32(bytes)));
      break;
    default:
      std::snprintf(text, size, "%lg", nvGetDouble(bytes));
      break;
  }
}

uint16_t byteSum(const uint8_t* bytes, size_t count) {
  // The sum is kept modulo 65536. For 28 bytes it is at most 28 x 255 = 7140, so nothing is cut at
  // the present sizes.
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

// Only posts and returns, unlike errorRaise, so the caller goes on with its remaining steps.
void postSizeRefusal(size_t first, size_t last, size_t size) {
  postError(ERR_SYSTEM, "Attempt to write BBRAM bytes [%d:%d] to available [%d:%d].",
            static_cast<int>(first), static_cast<int>(last), 0, static_cast<int>(size) - 1);
}

// Holds the battery-backed RAM's write bracket: its end commits the halfwords written, on every
// path out, an unwind included.
struct BbramWriteBracket {
  // Cleared by end() so that the destructor does not close the bracket a second time.
  bool open = true;
  BbramWriteBracket() { bspBBRamWriteBegin(); }
  ~BbramWriteBracket() {
    if (open) bspBBRamWriteEnd();
  }
  // The way to learn whether the commit succeeded; the destructor has to drop that status.
  int end() {
    open = false;
    return bspBBRamWriteEnd();
  }
  BbramWriteBracket(const BbramWriteBracket&) = delete;
  BbramWriteBracket& operator=(const BbramWriteBracket&) = delete;
};

// Reads count bytes from the RAM's start as halfwords.
void readHalfwords(uint8_t* out, size_t count) {
  // The high byte comes first: the halfword 0x1234 gives the bytes 0x12 and 0x34, the same order
  // in which writeImage packs them. An odd last byte would not be read, hence the even sizes
  // demanded of the tables.
  for (size_t k = 0; k + 1 < count; k += 2) {
    uint16_t word = 0;
    bspBBRamRead16(k, &word);
    out[k] = static_cast<uint8_t>(word >> 8);
    out[k + 1] = static_cast<uint8_t>(word);
  }
}

// Holds BBR for one access; ok is false (and the failure posted) when the wait failed.
struct BbrHold {
  // Must be tested before the image is touched, since construction succeeds even without the lock.
  // The destructor unlocks only what was locked.
  bool ok;
  BbrHold() {
    ok = store.bbr != nullptr && LockResource(store.bbr, 1, ServicesRecommendedTimeout()) == 0;
    if (!ok) postError(ERR_SYSTEM, "Error locking BBRAM resource.");
  }
  ~BbrHold() {
    if (ok) UnlockResource(store.bbr);
  }
  BbrHold(const BbrHold&) = delete;
  BbrHold& operator=(const BbrHold&) = delete;
};

const BbramEntryInfo* lookUp(const char* name) {
  // No list yet, or a null name, counts as an unknown entry. The list does not change after the
  // start-up, so callers search it before they take BBR.
  if (store.info == nullptr || name == nullptr) return nullptr;
  int16_t at = mnemonicIndex(name, store.info->rows, sizeof(BbramEntryInfo), store.info->count);
  return at < 0 ? nullptr : &store.info->rows[at];
}

// The image's halfwords and trailer written; the caller holds BBR. 0, or -1 (posted).
int writeImage() {
  const size_t size = bspBBRamSize();
  // Taken under the same hold of BBR as the writes below, so the stored sum belongs to exactly the
  // bytes stored with it.
  store.sum = byteSum(store.image, store.count);
  if (BBRAMTracing != 0) traceMsg("rBM: Rewriting bbram image . . .");
  BbramWriteBracket bracket;
  if (store.count > size) {
    postSizeRefusal(0, store.count - 1u, size);
  } else {
    for (size_t k = 0; k < store.count; k += 2) {
      bspBBRamWrite16(k, static_cast<uint16_t>(store.image[k] << 8 | store.image[k + 1]));
    }
  }
  if (size < BBRAM_MIN_SIZE) {
    postSizeRefusal(BBRAM_COUNT_OFFSET, BBRAM_MIN_SIZE - 1, size);
  } else {
    bspBBRamWrite16(BBRAM_COUNT_OFFSET, store.count);
    bspBBRamWrite16(BBRAM_SUM_OFFSET, store.sum);
  }
  // Ended by hand here because a failed commit must reach the caller.
  if (bracket.end() != 0) {
    postError(ERR_SYSTEM, "Error writing the bbram image to battery-backed RAM.");
    return -1;
  }
  return 0;
}

// Step 8 of the start-up for one entry of the current revision.
void fillEntry(const BbramEntry& e, const BbramRevision* recognised, bool current) {
  uint8_t* at = store.image + e.offset;
  const uint32_t bytes = bbramTypeBytes(e.type);
  char text[40];
  if (current) return;  // the image holds the stored values already
  // A stored value is carried over when the older revision has an entry of the same name and type,
  // wherever it lay in the old image. A changed type drops the value and the default below is
  // used.
  if (recognised != nullptr) {
    for (uint16_t i = 0; i < recognised->count; ++i) {
      const BbramEntry& old = recognised->entries[i];
      if (std::strcmp(old.name, e.name) != 0) continue;
      if (old.type == e.type) {
        valueText(old.type, old.value, text, sizeof text);
        traceMsg("iBM: Older '%s' available.  Using '%s' . . .", e.name, text);
        std::memcpy(at, old.value, bytes);
        return;
      }
      traceMsg("iBM: Older '%s' type incompatible.  Ignoring ...", e.name);
      break;
    }
  }
  traceMsg("iBM: Older '%s' unavail. Default as '%s' . . .", e.name, e.deflt);
  // Here e.value is still the parsed default, because stored values are loaded only into the
  // entries of the recognised revision.
  std::memcpy(at, e.value, bytes);
}

// Builds the store in an order the steps depend on: chip select before any access to the RAM,
// offsets before the image is sized, recognition before the image is filled, and the task last.
// Failed allocations and registrations are raised. As built is set at the very end, a start that
// failed is run again in full.
void firstPowerOn() {
  beginMPURegAccess();
  // The option register goes first, because the valid bit in BR5 switches the bank on.
  immrWrite32(0x12C, 0xFFFF07F2u);  // OR5
  immrWrite32(0x128, static_cast<uint32_t>(bspBBRamStart()) + 0x801u);  // BR5: valid, 16-bit
  endMPURegAccess();
  if (BusMsIsQuill()) {
    loadRows(zqQ5aBbramEntries, q5aRows);
    store.revs = zqQ5aBbramRev;
    store.revCount = 1;
  } else {
    loadRows(zqQ8aBbramEntries, q8aRows);
    store.revs = zqQ8aBbramRev;
    store.revCount = 1;
  }

  // A repeated start after a failure keeps the lock it already has.
  if (store.bbr == nullptr) store.bbr = RegisterResource("BBR", 1, 1);
  if (store.bbr == nullptr) errorRaise(ERR_SYSTEM, "Can't install BBRAM resource.");

  uint16_t largest = 0;
  for (int r = 0; r < store.revCount; ++r) {
    BbramRevision& rev = store.revs[r];
    uint32_t used = 0;
    uint16_t n = 0;
    // Offsets follow from the order of the rows. For the six-row table they come out as 0, 4, 8,
    // 12, 16 and 20, and used ends at 28.
    for (BbramEntry* e = rev.entries; e->name != nullptr; ++e, ++n) {
      parseDefault(*e, e->value);
      e->offset = used;
      used += entryBytes(e->type);
    }
    rev.count = n;
    rev.bytes = static_cast<uint16_t>(used);
    if (rev.bytes > largest) largest = rev.bytes;
    traceMsg("iBM: versionID=0x%08lx, numEntries=%d, nIW=%d",
             static_cast<unsigned long>(rev.versionid), rev.count, rev.bytes);
    for (uint16_t i = 0; i < rev.count; ++i) {
      const BbramEntry& e = rev.entries[i];
      if (e.type == BBRAM_TYPE_U8) {
        traceMsg("iBM: name='%s', type=%d, value='0x%02x', bofs=%d", e.name, e.type, e.value[0],
                 static_cast<int>(e.offset));
      } else if (e.type == BBRAM_TYPE_U32) {
        traceMsg("iBM: name='%s', type=%d, value='0x%08lx', bofs=%d", e.name, e.type,
                 static_cast<unsigned long>(nvGetU32(e.value)), static_cast<int>(e.offset));
      } else {
        traceMsg("iBM: name='%s', type=%d, value='%lg', bofs=%d", e.name, e.type,
                 nvGetDouble(e.value), static_cast<int>(e.offset));
      }
    }
  }

  store.image = static_cast<uint8_t*>(tqMalloc(largest, "BBRAM Image Main Copy"));
  if (store.image == nullptr) {
    errorRaise(ERR_SYSTEM, "Error allocating %d-byte bbram memory RAM image.", largest);
  }
  store.largest = largest;

  // What the battery-backed RAM holds.
  const size_t size = bspBBRamSize();
  // Stays zero when the RAM is too small to be read, and the version test below then finds no
  // match. A table that grows past BBRAM_LARGEST needs that constant raised too, since largest
  // bytes are read into this array.
  uint8_t stored[BBRAM_LARGEST] = {};
  uint16_t storedSum = 0;
  if (largest > size) {
    postSizeRefusal(0, largest - 1u, size);
  } else {
    readHalfwords(stored, largest);
  }
  if (size < BBRAM_MIN_SIZE) {
    postSizeRefusal(BBRAM_COUNT_OFFSET, BBRAM_MIN_SIZE - 1, size);
  } else {
    bspBBRamRead16(BBRAM_SUM_OFFSET, &storedSum);
  }

  const BbramRevision* recognised = nullptr;
  for (int r = 0; r < store.revCount && recognised == nullptr; ++r) {
    const BbramRevision& rev = store.revs[r];
    // The sum covers the revision's own length, so a shorter image is checked over its own bytes.
    // Both tests are needed: RAM full of zeros has the sum 0 and would match a stored 0, but no
    // revision has the id 0.
    if (byteSum(stored, rev.bytes) == storedSum && nvGetU32(stored) == rev.versionid) {
      recognised = &rev;
    }
  }
  if (recognised != nullptr) {
    traceMsg("iBM: Bbram Image Revision = 0x%08x recognized.  Loading . . .",
             static_cast<unsigned>(recognised->versionid));
    std::memcpy(store.image, stored, recognised->bytes);
    for (uint16_t i = 0; i < recognised->count; ++i) {
      BbramEntry& e = recognised->entries[i];
      // Replaces the parsed defaults with the stored values, from where fillEntry can take them
      // for a later revision.
      std::memcpy(e.value, stored + e.offset, bbramTypeBytes(e.type));
    }
  }

  // The last revision is the current one. Each table has a single revision at present, so
  // recognised is either this one or null, and the carrying over in fillEntry starts to matter
  // when a second is added.
  const BbramRevision& cur = store.revs[store.revCount - 1];
  const int32_t caught = CatchLongJump([&] {
    auto* list = static_cast<BbramEntryInfoList*>(
        tqMalloc(sizeof(BbramEntryInfoList) + cur.count * sizeof(BbramEntryInfo),
                 "BBRAM Entry Info List"));
    if (list == nullptr) errorRaise(ERR_SYSTEM, "Error allocating bbram memory entry set list.");
    list->versionid = cur.versionid;
    // The rows start right behind the header, in the space the allocation added for cur.count of
    // them.
    list->rows = reinterpret_cast<BbramEntryInfo*>(list + 1);
    list->count = 0;
    BbramEntryInfo* cursor = list->rows;
    uint32_t used = 0;
    // Appended in table order, so the offsets equal those computed above; fillEntry uses the
    // table's and the access by name uses the list's.
    for (uint16_t i = 0; i < cur.count; ++i) {
      appendBbramEntryInfo(&cursor, cur.entries[i].name, cur.entries[i].type, &list->count,
                           &used);
    }
    store.info = list;
    // Must be set before the write-back below, which sums and writes this many bytes.
    store.count = cur.bytes;
    for (uint16_t i = 0; i < cur.count; ++i) {
      fillEntry(cur.entries[i], recognised, recognised == &cur);
    }
    // Needed after a carry-over, because versionid is an entry like the others and would bring the
    // older revision's id with it.
    nvPutU32(store.image, cur.versionid);
    // Stores defaults and carried-over values at once, so the next power-on recognises the image.
    reburnBbramMemory();
  });
  if (caught != 0) LongJump(caught);

  // Started only now because its first act is a write-back, which needs the lock, the image and
  // its count.
  store.bbru = CreateProcess(bbruEngine, "BBRU", 0, 10, 0);
  if (store.bbru == 0) errorRaise(ERR_SYSTEM, "Can't install BBRAM update process.");
  BusRegisterProcWNMSTOE(store.bbru);
  store.built = true;
}

}  // namespace

// The element beyond the rows keeps its null name and marks the end of the table.
BbramEntry zqQ5aBbramEntries[q5aRows.size() + 1];
// The two zeros are the entry and byte counts, which firstPowerOn fills in.
BbramRevision zqQ5aBbramRev[] = {{0x00000001, 0, 0, zqQ5aBbramEntries}};
BbramEntry zqQ8aBbramEntries[q8aRows.size() + 1];
BbramRevision zqQ8aBbramRev[] = {{0x00010001, 0, 0, zqQ8aBbramEntries}};

int BBRAMTracing = 0;

// Does nothing unless powerOn is set. The first power-on builds the store; a later one writes the
// live image back and starts BBRU again if it has ended.
int initBbramMemory(uint8_t powerOn) {
  if (!powerOn) return 0;
  if (!store.built) {
    firstPowerOn();
    return 0;
  }
  // Started again after a stop: the live image is newer than what the RAM holds.
  reburnBbramMemory();
  if (!osTaskIdVerify(store.bbru)) {
    store.bbru = CreateProcess(bbruEngine, "BBRU", 0, 10, 0);
    if (store.bbru == 0) errorRaise(ERR_SYSTEM, "Can't install BBRAM update process.");
    BusRegisterProcWNMSTOE(store.bbru);
  }
  return 0;
}

// Moves the caller's cursor, row count and byte count on together. With 20 bytes used, a double
// gets offset 20 and the count becomes 28. The size is checked before anything is written, so a
// raise leaves the list as it was. The caller must have allocated room for the row.
void appendBbramEntryInfo(BbramEntryInfo** cursor, const char* name, uint16_t type,
                          uint16_t* count, uint32_t* usedBytes) {
  const uint32_t bytes = entryBytes(type);
  if (*usedBytes + bytes > BBRAM_IMAGE_MAX) {
    errorRaise(ERR_SYSTEM, "Error defining bbram entry '%s' (%d bytes): out of memory.", name,
               static_cast<int>(bytes));
  }
  **cursor = BbramEntryInfo{name, type, *usedBytes};
  ++*cursor;
  ++*count;
  *usedBytes += bytes;
}

// Changes the image in memory only; the value reaches the battery-backed RAM with the next
// write-back, which BBRU makes about once a minute. Returns -1 for an unknown name or a failed
// lock and -3 for an unknown type.
int updateBbramValue(const char* name, double value) {
  const BbramEntryInfo* e = lookUp(name);
  if (e == nullptr) {
    postError(ERR_DATA_OUT_OF_RANGE, "Request to update unknown bbram memory entry '%s'.",
              name ? name : "");
    return -1;
  }
  BbrHold hold;
  if (!hold.ok) return -1;
  uint8_t* at = store.image + e->offset;
  // Below 0, NaN included, counts as 0; truncation toward zero otherwise, up to the type's top.
  switch (e->type) {
    case BBRAM_TYPE_U8:
      // 300 is stored as 255, 7.9 as 7, and both -2 and NaN as 0. The test is written as a negated
      // comparison because NaN fails every ordered one, and the limits come before the cast
      // because converting a double outside the target's range is undefined.
      at[0] = !(value > 0) ? 0 : value >= 255.0 ? 255 : static_cast<uint8_t>(value);
      break;
    case BBRAM_TYPE_U32:
      nvPutU32(at, !(value > 0) ? 0u
                   : value >= 4294967295.0 ? 4294967295u
                                           : static_cast<uint32_t>(value));
      break;
    case BBRAM_TYPE_DOUBLE:
      nvPutDouble(at, value);
      break;
    default:
      postError(ERR_DATA_OUT_OF_RANGE, "Request to update unknown entry '%s' type %d.", e->name,
                e->type);
      return -3;
  }
  return 0;
}

// Reads the image in memory, so an update shows at once even if it is not yet written back. On
// failure the caller's value is left unchanged.
int getBbramValue(const char* name, double* value) {
  const BbramEntryInfo* e = lookUp(name);
  if (e == nullptr) {
    postError(ERR_DATA_OUT_OF_RANGE, "Request to get unknown bbram memory entry '%s'.",
              name ? name : "");
    return -1;
  }
  BbrHold hold;
  if (!hold.ok) return -1;
  const uint8_t* at = store.image + e->offset;
  double got = 0.0;
  switch (e->type) {
    case BBRAM_TYPE_U8:
      got = at[0];
      break;
    case BBRAM_TYPE_U32:
      got = nvGetU32(at);
      break;
    case BBRAM_TYPE_DOUBLE:
      got = nvGetDouble(at);
      break;
    default:
      postError(ERR_DATA_OUT_OF_RANGE, "Request to get unknown entry '%s' type %d.", e->name,
                e->type);
      return -1;
  }
  // A null pointer is allowed and leaves just the check that the entry exists and can be read.
  if (value != nullptr) *value = got;
  return 0;
}

// Holds BBR for the whole write, so an update waits and cannot fall between the sum and the bytes.
// A raise inside becomes the return value.
int reburnBbramMemory() {
  BbrHold hold;
  if (!hold.ok) return -1;
  int status = 0;
  const int32_t caught = CatchLongJump([&] { status = writeImage(); });
  return caught != 0 ? caught : status;
}

void bbruEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    // A raised error ends this pass only; the task waits its minute and tries again.
    CatchLongJump([] { reburnBbramMemory(); });
    YieldCPU(60000000);
  }
}

OsSemId bbramResource() { return store.bbr; }

// The task goes first, so that no write-back meets a freed image or lock. Nothing is written back
// here, so a caller that wants the latest updates kept calls reburnBbramMemory before. The reset
// clears built as well, and the next power-on builds everything anew from the stored bytes.
void bbramStoreForget() {
  if (store.bbru != 0 && osTaskIdVerify(store.bbru)) osTaskDelete(store.bbru);
  if (store.bbr != nullptr) UnRegisterResource(store.bbr);
  if (store.image != nullptr) tqFree(store.image);
  if (store.info != nullptr) tqFree(store.info);
  store = Store{};
  BBRAMTracing = 0;
}
