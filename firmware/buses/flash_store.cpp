// The flash parameter store: start-up (tables, reset image, recognising the sector among the
// family's revisions, migrating by name, applying stored values to parameters and zones), access
// by name under the store's own mutex, and the write-back that erases and burns the sector in one
// board write bracket only when the image, its word count or its sum differ from the sector's.
#include "firmware/buses/flash_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_tables.h"
#include "firmware/buses/nv_bytes.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"

// The row arrays start empty and are filled by loadRows once the model family is known. Each must
// have room for its rows plus one empty row that ends the table.
FlashEntry zqQ5aFlashEntries0003[flashtables::QUILL_ROWS_MAX];
FlashEntry zqQ5aFlashEntries0004[flashtables::QUILL_ROWS_MAX];
FlashEntry zqQ5aFlashEntries0005[flashtables::QUILL_ROWS_MAX];
// Revisions stand oldest first, and the last one is the layout the firmware writes. The entry and
// word counts start at 0 and are worked out by firstPowerOn. A new revision also needs a loadRows
// call and a higher revCount in chooseTables.
FlashRevision zqQ5aFlashRev[] = {
    {0x00000003, 0, 0, zqQ5aFlashEntries0003},
    {0x00000004, 0, 0, zqQ5aFlashEntries0004},
    {0x00000005, 0, 0, zqQ5aFlashEntries0005},
};
FlashEntry zqQ8aFlashEntries0011[flashtables::HERON_ROWS_MAX];
FlashEntry zqQ8aFlashEntries0012[flashtables::HERON_ROWS_MAX];
FlashEntry zqQ8aFlashEntries0013[flashtables::HERON_ROWS_MAX];
FlashEntry zqQ8aFlashEntries0014[flashtables::HERON_ROWS_MAX];
FlashEntry zqQ8aFlashEntries0015[flashtables::HERON_ROWS_MAX];
FlashEntry zqQ8aFlashEntries0016[flashtables::HERON_ROWS_MAX];
FlashRevision zqQ8aFlashRev[] = {
    {0x00010011, 0, 0, zqQ8aFlashEntries0011}, {0x00010012, 0, 0, zqQ8aFlashEntries0012},
    {0x00010013, 0, 0, zqQ8aFlashEntries0013}, {0x00010014, 0, 0, zqQ8aFlashEntries0014},
    {0x00010015, 0, 0, zqQ8aFlashEntries0015}, {0x00010016, 0, 0, zqQ8aFlashEntries0016},
};

namespace {

using namespace flashtables;

constexpr const char* FLASH_UTILS_VERSION = "Flash parameter store, images 0x00000005/0x00010016";

// All state of the store. Both images are arrays of 16-bit words in the layout of the last
// revision once start-up is over, and info describes that same layout. After start-up, main is
// read and changed under lock.
struct Store {
  // Set only near the end of firstPowerOn, so a start that raises earlier is begun again from the
  // tables at the next power-on.
  bool built = false;
  FlashRevision* revs = nullptr;
  int revCount = 0;
  uint16_t* main = nullptr;
  uint16_t* reset = nullptr;
  uint32_t words = 0;    // the store's word count
  uint32_t largest = 0;  // the largest revision's
  FlashEntryInfoList* info = nullptr;
  OsSemId lock = nullptr;
  bool memoryOnlyNoted = false;
  char text[80] = {};  // traced values
};

Store store;

template <size_t N>
void loadRows(FlashEntry* entries, const std::array<Row, N>& rows) {
  // Values and offsets are left at zero here; firstPowerOn fills them. Reloading the rows also
  // drops stored values that an earlier recognition copied into them.
  for (size_t i = 0; i < N; ++i) {
    entries[i] = FlashEntry{rows[i].name, rows[i].type, 0, 0, rows[i].map, 0, rows[i].deflt, 0, {}};
  }
  // The null name of this extra row is what stops the entry loop in firstPowerOn.
  entries[N] = FlashEntry{};
}

// ---- words and bytes --------------------------------------------------------------------------

void wordsToBytes(const uint16_t* words, size_t count, uint8_t* out) {
  // The high byte goes first whatever the processor's own byte order: word 0x1234 becomes bytes
  // 0x12, 0x34. Offsets in an image count words, so the byte position in the sector is twice the
  // offset.
  for (size_t k = 0; k < count; ++k) {
    out[2 * k] = static_cast<uint8_t>(words[k] >> 8);
    out[2 * k + 1] = static_cast<uint8_t>(words[k]);
  }
}

void bytesToWords(const uint8_t* bytes, size_t count, uint16_t* out) {
  for (size_t k = 0; k < count; ++k) {
    out[k] = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  }
}

uint32_t byteSum(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

uint32_t imageSum(const uint16_t* words, size_t count) {
  uint32_t sum = 0;
  // Adds the two halves of each word, which gives the same total as byteSum over the big-endian
  // bytes: 0x1234 adds 0x12 + 0x34 = 0x46. The two functions must stay in step, or sectorDiffers
  // would report a difference after every burn.
  for (size_t k = 0; k < count; ++k) sum += (words[k] >> 8) + (words[k] & 0xFFu);
  return sum;
}

// Raises for an unknown type, so a faulty table row stops start-up before it can shift the offsets
// of the rows after it. entryBytes returns 0 for the same case instead.
uint32_t entryWords(uint16_t type) {
  uint32_t words = typeWords(type);
  if (words == 0)
    errorRaise(ERR_SYSTEM, "Flash memory size request for unknown entry type = %d.", type);
  return words;
}

uint32_t entryBytes(uint16_t type) { return typeWords(type) * 2; }

void parseDefault(const FlashEntry& e, uint8_t out[40]) {
  std::memset(out, 0, 40);
  switch (e.type) {
    case FLASH_TYPE_U32:
      // Base 16 applies with or without a 0x prefix, so a default written "10" means 16.
      nvPutU32(out, static_cast<uint32_t>(std::strtoul(e.deflt, nullptr, 16)));
      break;
    case FLASH_TYPE_DOUBLE:
      nvPutDouble(out, std::strtod(e.deflt, nullptr));
      break;
    case FLASH_TYPE_TEXT:
      // The buffer was zeroed first and one byte fewer than the field is copied, so a default that
      // is too long is cut and still ends in a NUL.
      std::strncpy(reinterpret_cast<char*>(out), e.deflt, FLASH_TEXT_BYTES - 1);
      break;
    default:
      errorRaise(ERR_SYSTEM, "Flash memory value request for unknown entry type = %d.", e.type);
  }
}

// The result lives in the one shared buffer store.text and lasts only until the next call, so two
// values cannot be shown in one trace line.
const char* valueText(uint16_t type, const uint8_t* bytes) {
  switch (type) {
    case FLASH_TYPE_U32:
      std::snprintf(store.text, sizeof store.text, "0x%08lx",
                    static_cast<unsigned long>(nvGetU32(bytes)));
      break;
    case FLASH_TYPE_DOUBLE:
      std::snprintf(store.text, sizeof store.text, "%lg", nvGetDouble(bytes));
      break;
    default:
      // The precision stops the print at the field's end, since text read from a sector need not
      // contain a NUL.
      std::snprintf(store.text, sizeof store.text, "%.*s", static_cast<int>(FLASH_TEXT_BYTES),
                    reinterpret_cast<const char*>(bytes));
      break;
  }
  return store.text;
}

// An entry's value bytes in an image, and back.
void putEntry(uint16_t* image, const FlashEntry& e, const uint8_t* bytes) {
  bytesToWords(bytes, typeWords(e.type), image + e.offset);
}

void getEntry(const uint16_t* image, uint32_t offset, uint16_t type, uint8_t* out) {
  wordsToBytes(image + offset, typeWords(type), out);
}

// The high half comes first: version id 0x00010016 is held as words 0x0001, 0x0016.
uint32_t imageU32(const uint16_t* image, uint32_t offset) {
  return static_cast<uint32_t>(image[offset]) << 16 | image[offset + 1];
}

void setImageU32(uint16_t* image, uint32_t offset, uint32_t value) {
  image[offset] = static_cast<uint16_t>(value >> 16);
  image[offset + 1] = static_cast<uint16_t>(value);
}

// Searches the current revision's list only, so a name that existed just in an older revision is
// unknown here. The returned row belongs to the store and goes away with flashStoreForget.
const FlashEntryInfo* lookUp(const char* name) {
  if (store.info == nullptr || name == nullptr) return nullptr;
  int16_t at = mnemonicIndex(name, store.info->rows, sizeof(FlashEntryInfo), store.info->count);
  return at < 0 ? nullptr : &store.info->rows[at];
}

// Holds the store's mutex for one call; ok false when the wait failed (posted by the lock).
struct FlashHold {
  bool ok;
  FlashHold() {
    // Before the first power-on there is no lock, so ok is false and callers fail without waiting.
    // Each caller must test ok before it touches the image.
    ok = store.lock != nullptr && LockResource(store.lock, 1, ServicesRecommendedTimeout()) == 0;
  }
  ~FlashHold() {
    if (ok) UnlockResource(store.lock);
  }
  FlashHold(const FlashHold&) = delete;
  FlashHold& operator=(const FlashHold&) = delete;
};

// The board's flash write bracket: erase and burns of one write-back reach the region's file as
// one commit, closed on every path out, an unwind included.
struct FlashWriteBracket {
  bool open = true;
  FlashWriteBracket() { bspFlashWriteBegin(); }
  ~FlashWriteBracket() {
    if (open) bspFlashWriteEnd();
  }
  int end() {
    // Cleared before the call so that the destructor does not close the bracket a second time. Use
    // end when the result of the commit matters; the destructor throws it away.
    open = false;
    return bspFlashWriteEnd();
  }
  FlashWriteBracket(const FlashWriteBracket&) = delete;
  FlashWriteBracket& operator=(const FlashWriteBracket&) = delete;
};

std::vector<uint8_t> readSector() {
  std::vector<uint8_t> sector(bspFlashRsSize());
  if (bspFlashRegionRead(bspFlashRsStart() - bspFlashRsBase(), sector.data(), sector.size()) != 0) {
    // A failed read is made to look like an erased sector. At start-up its count and sum match
    // nothing, so defaults are used; at a write-back it differs from the image, so the sector is
    // burned again.
    sector.assign(sector.size(), 0xFF);
  }
  return sector;
}

// ---- applying values to parameters and zones --------------------------------------------------

// The value of a map-1 to map-3 entry applied where it belongs (nothing when that is missing).
void useFlashEntry(const FlashEntry& e) {
  if (e.type != FLASH_TYPE_DOUBLE) return;
  uint8_t bytes[8];
  // The value is taken from the main image and not from the entry's own value field, so the image
  // must already hold it; setFlashEntry therefore stores first and applies second.
  getEntry(store.main, e.offset, e.type, bytes);
  const double v = nvGetDouble(bytes);
  switch (e.map) {
    case FLASH_MAP_PARM:
      BusParmOnValueSet(e.name, v);
      break;
    case FLASH_MAP_ZONE:
      BusZoneSetpointSet(e.name, v);
      break;
    case FLASH_MAP_TOLERANCE:
      // A tolerance entry is named with one character in front of the zone's name, so the zone is
      // found by skipping it.
      BusZoneToleranceSet(e.name + 1, v);
      break;
    default:
      break;
  }
}

void setFlashEntry(const FlashEntry& e, const uint8_t* bytes) {
  traceMsg("iFM: Older '%s' available.  Using '%s' . . .", e.name, valueText(e.type, bytes));
  putEntry(store.main, e, bytes);
  useFlashEntry(e);
}

// A double's current value from its parameter or zone; false when that does not exist.
bool liveValue(const FlashEntry& e, double* v) {
  switch (e.map) {
    case FLASH_MAP_PARM:
      return BusParmOnValueGet(e.name, v) == 0;
    case FLASH_MAP_ZONE:
      return BusZoneSetpointGet(e.name, v) == 0;
    case FLASH_MAP_TOLERANCE:
      return BusZoneToleranceGet(e.name + 1, v) == 0;
    default:
      return false;
  }
}

// Into an image: the parsed default, or for entries of a parameter or zone its current value
// (the parsed default while that does not exist, never left-over words of another layout).
void defaultInto(uint16_t* image, const FlashEntry& e, bool trace) {
  uint8_t bytes[40];
  // Starts from the parsed default, so an entry whose parameter or zone does not answer still gets
  // a defined value.
  std::memcpy(bytes, e.value, sizeof bytes);
  double v = 0.0;
  switch (e.map) {
    case FLASH_MAP_OWN:
      if (trace) traceMsg("iFM: Older '%s' unavail. Default as locl '%s' . . .", e.name, e.deflt);
      break;
    case FLASH_MAP_PARM:
      // The live value wins over the table's default when the parameter exists. It is already in
      // force there, which is why defaultFlashEntry only stores it and does not apply it.
      if (liveValue(e, &v)) {
        if (trace) traceMsg("iFM: Older '%s' unavail. Default as parm '%lg' . . .", e.name, v);
        nvPutDouble(bytes, v);
      }
      break;
    case FLASH_MAP_ZONE:
      if (liveValue(e, &v)) {
        if (trace) traceMsg("iFM: Older '%s' unavail. Default as zone '%lg' . . .", e.name, v);
        nvPutDouble(bytes, v);
      }
      break;
    case FLASH_MAP_TOLERANCE:
      if (trace) traceMsg("iFM: Older '%s' unavail. Default as the current tolerance.", e.name);
      if (liveValue(e, &v)) nvPutDouble(bytes, v);
      break;
    default:
      postError(ERR_SYSTEM, "Unknown entry map type = %d init'ing flash memory.", e.map);
      return;
  }
  putEntry(image, e, bytes);
}

void defaultFlashEntry(const FlashEntry& e) { defaultInto(store.main, e, true); }

// ---- write-back -------------------------------------------------------------------------------

// The sector differs from the image: its words, its word count or its sum (a write-back whose
// trailer burn failed is repaired by the next one).
bool sectorDiffers(const std::vector<uint8_t>& sector) {
  const size_t size = sector.size();
  // Says "differs" when the image and trailer cannot fit, which also keeps the reads below inside
  // the sector.
  if (size < FLASH_TRAILER_BYTES || store.words * 2 > size - FLASH_TRAILER_BYTES) return true;
  std::vector<uint16_t> stored(store.words);
  bytesToWords(sector.data(), store.words, stored.data());
  return std::memcmp(stored.data(), store.main, store.words * 2) != 0 ||
         nvGetU32(sector.data() + size - 8) != store.words ||
         nvGetU32(sector.data() + size - 4) != imageSum(store.main, store.words);
}

// The caller must hold the store's lock, or be sure that nobody else changes the image while it is
// compared and burned.
int reburnLocked() {
  // Without the hooks, entries for parameters and zones may hold plain defaults, and burning them
  // would replace good stored values. The call still returns 0, so success does not prove that the
  // sector was written; the trace appears once.
  if (!BusParmZoneAccessInstalled()) {
    if (!store.memoryOnlyNoted) traceMsg("rFM: No parameter access; image kept in memory only.");
    store.memoryOnlyNoted = true;
    return 0;
  }
  const std::vector<uint8_t> sector = readSector();
  if (!sectorDiffers(sector)) return 0;
  // The burn count is in words 2 and 3. It goes up only after the comparison: raising it earlier
  // would make the image differ each time and wear the flash on every call. The carry crosses
  // words, so 0x0000, 0xFFFF becomes 0x0001, 0x0000.
  setImageU32(store.main, 2, imageU32(store.main, 2) + 1);
  setImageU32(store.reset, 2, imageU32(store.reset, 2) + 1);

  const uintptr_t base = bspFlashRsBase();
  const size_t offset = bspFlashRsStart() - base;
  const size_t size = sector.size();
  std::vector<uint8_t> bytes(store.words * 2);
  // Converted after the count was raised, so the bytes and the sum computed from them include the
  // new count.
  wordsToBytes(store.main, store.words, bytes.data());
  uint8_t count[4], sum[4];
  nvPutU32(count, store.words);
  nvPutU32(sum, byteSum(bytes.data(), bytes.size()));

  FlashWriteBracket bracket;
  int status = flash_eraseSectorLL(base, offset, size);
  if (status != 0) {
    postError(ERR_SYSTEM, "Error erasing flash sector.");
    // The early return leaves the bracket open; its destructor closes it.
    return status;
  }
  status = flash_burnBytesLL(base, offset, bytes.data(), bytes.size());
  // The trailer follows the image, and each burn is skipped once one has failed.
  if (status == 0) status = flash_burnBytesLL(base, offset + size - 8, count, 4);
  if (status == 0) status = flash_burnBytesLL(base, offset + size - 4, sum, 4);
  // The bracket is closed even after a failed burn, but its result counts only when the burns
  // succeeded, so the first failure is the one returned.
  const int committed = bracket.end();
  if (status == 0) status = committed;
  if (status != 0) postError(ERR_SYSTEM, "Error burning flash parameters.");
  return status;
}

// ---- start-up ---------------------------------------------------------------------------------

void chooseTables() {
  if (BusMsIsQuill()) {
    loadRows(zqQ5aFlashEntries0003, quill0003);
    loadRows(zqQ5aFlashEntries0004, quill0004);
    loadRows(zqQ5aFlashEntries0005, quill0005);
    store.revs = zqQ5aFlashRev;
    store.revCount = 3;
  } else {
    loadRows(zqQ8aFlashEntries0011, heron0011);
    loadRows(zqQ8aFlashEntries0012, heron0012);
    loadRows(zqQ8aFlashEntries0013, heron0013);
    loadRows(zqQ8aFlashEntries0014, heron0014);
    loadRows(zqQ8aFlashEntries0015, heron0015);
    loadRows(zqQ8aFlashEntries0016, heron0016);
    store.revs = zqQ8aFlashRev;
    store.revCount = 6;
  }
}

// Steps 7 to 10 of the start-up and the repeated power-on: the control level is 0 while stored
// values are applied, and restored whatever happens.
template <typename Body>
void withControlLevelZero(Body&& body) {
  // The level is read before it is lowered, so the caller's level is what comes back.
  const uint16_t level = BusMsControlLevel();
  BusNoteNewControlLevel(0);
  // A raise inside the body is caught here so that the level can be restored first, then passed
  // on. If restoring fails as well, the body's own error is the one raised.
  const int32_t caught = CatchLongJump(body);
  const int32_t restored = BusNoteNewControlLevel(level);
  if (caught != 0) LongJump(caught);
  if (restored != 0) LongJump(restored);
}

void firstPowerOn() {
  chooseTables();
  const size_t size = bspFlashRsSize();
  // Room is counted in 16-bit words, like offsets and revision sizes, and is 0 when the sector
  // cannot even hold the trailer.
  const uint32_t room = size < FLASH_TRAILER_BYTES ? 0 : (size - FLASH_TRAILER_BYTES) / 2;

  uint32_t largest = 0;
  for (int r = 0; r < store.revCount; ++r) {
    FlashRevision& rev = store.revs[r];
    uint32_t used = 0;
    uint16_t n = 0;
    for (FlashEntry* e = rev.entries; e->name != nullptr; ++e, ++n) {
      parseDefault(*e, e->value);
      // Entries are packed in table order with no gaps. Two U32 entries followed by a double get
      // word offsets 0, 2 and 4 and use 8 words. Inserting or reordering rows therefore moves
      // every later entry, and that calls for a new revision.
      e->offset = used;
      used += entryWords(e->type);
    }
    rev.count = n;
    rev.words = static_cast<uint16_t>(used);
    if (used > largest) largest = used;
  }

  const FlashRevision& cur = store.revs[store.revCount - 1];
  // Header and rows share one block, so a single tqFree releases both.
  auto* list = static_cast<FlashEntryInfoList*>(tqMalloc(
      sizeof(FlashEntryInfoList) + cur.count * sizeof(FlashEntryInfo), "Flash Entry Info List"));
  if (list == nullptr) errorRaise(ERR_SYSTEM, "Error allocating flash memory entry set list.");
  list->versionid = cur.versionid;
  list->rows = reinterpret_cast<FlashEntryInfo*>(list + 1);
  list->count = 0;
  uint32_t used = 0;
  for (uint16_t i = 0; i < cur.count; ++i) {
    const FlashEntry& e = cur.entries[i];
    const uint32_t words = entryWords(e.type);
    // Only the current layout must fit, because it is the one written. An older revision that is
    // too long is passed over during recognition. The list is freed before raising because
    // errorRaise does not come back.
    if (used + words > room) {
      tqFree(list);
      errorRaise(ERR_SYSTEM, "Error defining flash entry '%s' (%d words): out of memory.", e.name,
                 static_cast<int>(words));
    }
    list->rows[list->count++] = FlashEntryInfo{e.name, e.type, used};
    used += words;
  }

  // Sized for the largest revision, since an older and longer image may be loaded whole before it
  // is migrated to the current layout.
  store.main = static_cast<uint16_t*>(tqMalloc(largest * 2, "Flash Image Main Copy"));
  if (store.main == nullptr) {
    tqFree(list);
    errorRaise(ERR_SYSTEM, "Error allocating %d-byte flash memory RAM image.",
               static_cast<int>(largest * 2));
  }
  store.reset = static_cast<uint16_t*>(tqMalloc(largest * 2, "Flash Image Reset Copy"));
  if (store.reset == nullptr) {
    tqFree(list);
    tqFree(store.main);
    store.main = nullptr;
    errorRaise(ERR_SYSTEM, "Error allocating %d-byte flash memory RAM image reset.",
               static_cast<int>(largest * 2));
  }
  if (store.lock == nullptr) store.lock = RegisterResource("FLSH", 1, 1);
  if (store.lock == nullptr) errorRaise(ERR_SYSTEM, "Can't install flash memory resource.");
  store.info = list;
  store.largest = largest;
  store.words = largest;

  // Must come before stored values are applied: the reset image then takes the values parameters
  // and zones had at this moment, which clearFlashMemory later brings back.
  for (uint16_t i = 0; i < cur.count; ++i) defaultInto(store.reset, cur.entries[i], false);

  // Recognise the sector.
  const std::vector<uint8_t> sector = readSector();
  // In a sector under 8 bytes there is no trailer; the all-ones count is above any room, so the
  // sector is ignored.
  const uint32_t storedCount = size >= 8 ? nvGetU32(sector.data() + size - 8) : 0xFFFFFFFFu;
  const uint32_t storedSum = size >= 8 ? nvGetU32(sector.data() + size - 4) : 0xFFFFFFFFu;
  const FlashRevision* recognised = nullptr;
  for (int r = 0; r < store.revCount && recognised == nullptr; ++r) {
    const FlashRevision& rev = store.revs[r];
    // The size test comes first because it keeps the sum inside the sector. The sum is taken over
    // the length this revision's table gives, so both the length and the version id have to fit.
    if (rev.words <= room && byteSum(sector.data(), rev.words * 2u) == storedSum &&
        nvGetU32(sector.data()) == rev.versionid) {
      recognised = &rev;
    }
  }
  uint8_t keptBurns[40] = {};
  bool burnsKept = false;
  if (recognised != nullptr) {
    traceMsg("iFM: Flash Image Revision = 0x%08lx recognized.  Loading . . .",
             static_cast<unsigned long>(recognised->versionid));
    bytesToWords(sector.data(), recognised->words, store.main);
    for (uint16_t i = 0; i < recognised->count; ++i) {
      FlashEntry& e = recognised->entries[i];
      // The stored bytes replace the parsed defaults in the old revision's rows. Migration needs
      // this copy: it writes the new layout into the same main image, which may overwrite old
      // words before they are read.
      std::memcpy(e.value, sector.data() + 2 * e.offset, entryBytes(e.type));
    }
  } else if (storedCount <= room && byteSum(sector.data(), storedCount * 2) == storedSum) {
    traceMsg("iFM: Flash Image unrecognized but valid.  Loading numburns . . .");
    bytesToWords(sector.data(), 4, store.main);
    std::memcpy(keptBurns, sector.data() + 4, 4);
    burnsKept = nvGetU32(keptBurns) != 0;
  } else {
    traceMsg("iFM: Flash Image unrecognized. Ignoring . . .");
  }

  withControlLevelZero([&] {
    store.info->versionid = cur.versionid;
    // From here on the store has the current revision's size; until now it had the largest one's.
    store.words = cur.words;
    for (uint16_t i = 0; i < cur.count; ++i) {
      const FlashEntry& e = cur.entries[i];
      // The sector already has the current layout and was loaded whole, so its values only need
      // applying.
      if (recognised == &cur) {
        useFlashEntry(e);
        continue;
      }
      const FlashEntry* old = nullptr;
      if (recognised != nullptr) {
        for (uint16_t j = 0; j < recognised->count && old == nullptr; ++j) {
          if (std::strcmp(recognised->entries[j].name, e.name) == 0) old = &recognised->entries[j];
        }
      }
      // A name alone is not enough: if the type changed between revisions, the old bytes would
      // have another length and meaning, so the entry gets its default.
      if (old != nullptr && old->type == e.type) {
        setFlashEntry(e, old->value);
      } else if (recognised == nullptr && burnsKept && std::strcmp(e.name, "numburns") == 0) {
        setFlashEntry(e, keptBurns);
      } else {
        defaultFlashEntry(e);
      }
    }
    // Written after the loop, because migrating by name may have put an older id into these words.
    // With the wrong id, the next start could not recognise the image as this revision.
    setImageU32(store.main, 0, cur.versionid);
    store.built = true;
    FlashHold hold;
    // The sector is written only if it differs, so a normal start with a current image burns
    // nothing. When the lock is not had, the store still counts as built and a later write-back
    // does the work.
    if (hold.ok) reburnLocked();
  });
}

// Started again after a stop: the control core's tables were rebuilt from their defaults, so the
// live image's values are applied again; the image itself is kept.
void repeatedPowerOn() {
  const FlashRevision& cur = store.revs[store.revCount - 1];
  // The lock is held inside the body, so it is released before the control level goes back up.
  // Without it nothing is applied or written, and the start still reports 0.
  withControlLevelZero([&] {
    FlashHold hold;
    if (!hold.ok) return;
    for (uint16_t i = 0; i < cur.count; ++i) useFlashEntry(cur.entries[i]);
    reburnLocked();
  });
}

}  // namespace

int initFlashMemory(uint8_t powerOn) {
  traceMsg("iFM: %s", FLASH_UTILS_VERSION);
  // Any other start only traces the version; tables, image and sector are left alone.
  if (!powerOn) return 0;
  if (store.built) {
    repeatedPowerOn();
  } else {
    firstPowerOn();
  }
  return 0;
}

// Takes no lock: callers working on the main image hold it already. The image must have the
// current revision's layout, because the offsets come from its list. Only RAM changes; a
// write-back is a separate call.
int updateFlashEntryBytes(uint16_t* image, const char* name, uint16_t size, const void* value) {
  const FlashEntryInfo* e = lookUp(name);
  if (e == nullptr) {
    postError(ERR_DATA_OUT_OF_RANGE, "Request to update unknown flash memory entry '%s'.",
              name ? name : "");
    return -1;
  }
  uint8_t bytes[40] = {};
  switch (e->type) {
    case FLASH_TYPE_U32: {
      // Leaving the switch by break leads to the size error at the end, so a wrong size or a null
      // value changes nothing and returns -3.
      if (size != 4 || value == nullptr) break;
      uint32_t v;
      // Numbers arrive in the processor's byte order and perhaps unaligned, so they are copied out
      // before being stored big-endian.
      std::memcpy(&v, value, 4);
      nvPutU32(bytes, v);
      bytesToWords(bytes, 2, image + e->offset);
      return 0;
    }
    case FLASH_TYPE_DOUBLE: {
      if (size != 8 || value == nullptr) break;
      double v;
      std::memcpy(&v, value, 8);
      nvPutDouble(bytes, v);
      bytesToWords(bytes, 4, image + e->offset);
      return 0;
    }
    case FLASH_TYPE_TEXT:
      // The field's last byte is always its NUL: a text that needs it is refused whole rather
      // than kept without its last character.
      if (size > FLASH_TEXT_BYTES - 1) {
        postError(ERR_DATA_OUT_OF_RANGE, "Flash memory entry '%s' text longer than %d characters.",
                  e->name, static_cast<int>(FLASH_TEXT_BYTES - 1));
        return -2;
      }
      if (size > 0 && value == nullptr) break;
      // The buffer began as zeros and the whole field is stored, so a shorter text leaves no
      // remains of a longer one: 2 characters are followed by zeros to the end. Size 0 empties the
      // field and may come with a null value.
      if (size > 0) std::memcpy(bytes, value, size);
      bytes[FLASH_TEXT_BYTES - 1] = 0;
      bytesToWords(bytes, 20, image + e->offset);
      return 0;
    default:
      break;
  }
  postError(ERR_DATA_OUT_OF_RANGE, "Flash memory entry '%s' takes %d bytes, not %d.", e->name,
            static_cast<int>(entryBytes(e->type)), size);
  return -3;
}

int getFlashEntryBytes(const uint16_t* image, const char* name, uint16_t size, void* out,
                       uint8_t verbose) {
  const FlashEntryInfo* e = lookUp(name);
  if (e == nullptr) {
    if (verbose)
      postError(ERR_DATA_OUT_OF_RANGE, "Request to get unknown flash memory entry '%s'.",
                name ? name : "");
    return -1;
  }
  const uint32_t bytes = entryBytes(e->type);
  // Numbers need their exact size, while a text needs a buffer of at least the full field, since
  // all of it is copied however short the text is.
  const bool fits = e->type == FLASH_TYPE_TEXT ? size >= bytes : size == bytes;
  if (!fits || out == nullptr || bytes == 0) {
    if (verbose) {
      postError(ERR_SYSTEM, "Error copying %d bytes of %d-byte flash memory entry '%s'.", size,
                static_cast<int>(bytes), e->name);
    }
    return -2;
  }
  uint8_t be[40];
  getEntry(image, e->offset, e->type, be);
  if (e->type == FLASH_TYPE_U32) {
    const uint32_t v = nvGetU32(be);
    std::memcpy(out, &v, 4);
  } else if (e->type == FLASH_TYPE_DOUBLE) {
    const double v = nvGetDouble(be);
    std::memcpy(out, &v, 8);
  } else {
    std::memcpy(out, be, FLASH_TEXT_BYTES);
  }
  return 0;
}

int updateFlashValue(const char* name, uint16_t size, const void* value) {
  // Tested before the lock because no lock exists before the first power-on; FlashHold alone would
  // fail without posting anything.
  if (!store.built) {
    postError(ERR_DATA_OUT_OF_RANGE, "Request to update unknown flash memory entry '%s'.",
              name ? name : "");
    return -1;
  }
  FlashHold hold;
  if (!hold.ok) return -1;
  return updateFlashEntryBytes(store.main, name, size, value);
}

int getFlashValue(const char* name, uint16_t size, void* out) {
  if (!store.built) {
    postError(ERR_DATA_OUT_OF_RANGE, "Request to get unknown flash memory entry '%s'.",
              name ? name : "");
    return -1;
  }
  FlashHold hold;
  if (!hold.ok) return -1;
  return getFlashEntryBytes(store.main, name, size, out, 1);
}

// For callers that can do without the value: an unknown name gives -1 and an entry that is not 8
// bytes long gives -2, neither of them posted.
int getFlashDoubleIfAvailable(const char* name, double* out) {
  FlashHold hold;
  if (!hold.ok || store.main == nullptr) return -1;
  return getFlashEntryBytes(store.main, name, 8, out, 0);
}

bool flashValueExists(const char* name) {
  FlashHold hold;
  // The lock is tested first, so the list is searched only while held. A lock that could not be
  // had also reads as false.
  return hold.ok && lookUp(name) != nullptr;
}

namespace {

// A double from a parameter or zone into its entry, when both exist.
// The entry's own (lower-case) name is what the hook is asked for.
int storeLive(const char* name, int (*get)(const char*, double*)) {
  FlashHold hold;
  if (!hold.ok) return 0;
  const FlashEntryInfo* e = lookUp(name);
  double v = 0.0;
  // Returns 0 whether or not anything was stored, so the result says nothing about the entry. The
  // hook runs while the store's lock is held.
  if (e == nullptr || get(e->name, &v) != 0) return 0;
  updateFlashEntryBytes(store.main, e->name, 8, &v);
  return 0;
}

// An entry's double applied through a setter, when the entry exists.
// skip: leading characters of the entry's name that the target's name leaves out.
int applyStored(const char* name, size_t skip, int (*set)(const char*, double)) {
  FlashHold hold;
  if (!hold.ok || store.main == nullptr) return 0;
  const FlashEntryInfo* e = lookUp(name);
  double v = 0.0;
  // The length test makes sure that some name is left after skipping: with skip 1 a one-character
  // entry would give an empty zone name.
  if (e == nullptr || std::strlen(e->name) <= skip ||
      getFlashEntryBytes(store.main, e->name, 8, &v, 0) != 0) {
    return 0;
  }
  set(e->name + skip, v);
  return 0;
}

}  // namespace

// The update calls copy a live value into the image, and the get calls below go the other way,
// from the image to the parameter or zone. Neither writes the sector.
int updateFlashParmValue(const char* name) { return storeLive(name, BusParmOnValueGet); }
int updateFlashZoneValue(const char* zone) { return storeLive(zone, BusZoneSetpointGet); }
int getFlashParmValue(const char* name) { return applyStored(name, 0, BusParmOnValueSet); }
int getFlashZoneValue(const char* zone) { return applyStored(zone, 0, BusZoneSetpointSet); }
// Skips 1 character because a tolerance entry's name is the zone's name with one character in
// front.
int getFlashTolrValue(const char* name) { return applyStored(name, 1, BusZoneToleranceSet); }

int reburnFlashMemory() {
  FlashHold hold;
  if (!hold.ok) return -1;
  if (!store.built) return 0;
  return reburnLocked();
}

int clearFlashMemory() {
  FlashHold hold;
  if (!hold.ok) return -1;
  if (!store.built) return 0;
  // Both images have the current layout, so one copy replaces every entry. The parameters follow
  // only after a successful write-back; when that fails they keep their values although the image
  // has changed.
  std::memcpy(store.main, store.reset, store.words * 2);
  const int status = reburnLocked();
  if (status != 0) return status;
  for (uint16_t i = 0; i < store.info->count; ++i) {
    const FlashEntryInfo& e = store.info->rows[i];
    double v = 0.0;
    // The get serves only to ask whether a parameter of this name exists; its value is then
    // overwritten by the one from the image.
    if (e.type == FLASH_TYPE_DOUBLE && BusParmOnValueGet(e.name, &v) == 0) {
      getFlashEntryBytes(store.main, e.name, 8, &v, 0);
      BusParmOnValueSet(e.name, v);
    }
  }
  return 0;
}

int clearFlashCodeImage() {
  postError(ERR_SYSTEM, "Erasing flash code image not support with old mechanism.");
  return -1;
}

// Erases the sector only. The RAM image stays as it is, so the next write-back finds a difference
// and burns it again.
int eraseFlash() {
  FlashHold hold;
  if (!hold.ok) return -1;
  FlashWriteBracket bracket;
  int status = flash_eraseSectorLL(bspFlashRsBase(), bspFlashRsStart() - bspFlashRsBase(),
                                   bspFlashRsSize());
  const int committed = bracket.end();
  if (status == 0) status = committed;
  if (status != 0) postError(ERR_SYSTEM, "Error erasing flash sector.");
  return status;
}

// Hands out the live image without locking, null before the first power-on. Readers should hold
// flashStoreLock while using it, and the pointer is dead after flashStoreForget.
const uint16_t* flashMainImage() { return store.main; }
// Counts 16-bit words; the image has twice as many bytes.
uint32_t flashImageWords() { return store.words; }
OsSemId flashStoreLock() { return store.lock; }

void flashStoreForget() {
  if (store.lock != nullptr) UnRegisterResource(store.lock);
  if (store.main != nullptr) tqFree(store.main);
  if (store.reset != nullptr) tqFree(store.reset);
  if (store.info != nullptr) tqFree(store.info);
  // Puts every field back to its start value, built included, so the next power-on runs
  // firstPowerOn and reads the sector afresh. No other task may be using the store at this point,
  // as its lock and images are already gone.
  store = Store{};
}
