// The flash parameter store: the instrument's permanent settings in one sector of the board's
// flash (name and serial number, the burn count, permanent power-on values of parameters, zone
// setpoints and tolerances, the mass-axis lag coefficients, maintenance limits, the last ten
// clock changes), held as a RAM image of 16-bit words with named entries. Callers change entries
// by name and ask for a write-back, which erases and burns the sector only when it differs.
//
// Stored layout (big-endian): w image words from the sector's start (each entry at its word
// offset: a u32 as two words, a double as four, a text as 40 bytes NUL-padded whose last byte is
// 0), the u32 word count w at size - 8 and the u32 byte sum of the 2w image bytes at size - 4.
// An image is recognised by the u32 version id at its start and that sum.
//
// The store never burns while the parameter and zone hooks are missing (bus_hooks.h): entries of
// parameters and zones would be burnt as 0.0. Until then its image lives in memory only.
//
// Context: tasks. Every call below but initFlashMemory takes the store's own mutex (waiting up to
// the standard wait); hooks to parameters and zones run while it is held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/sem.h"

constexpr uint16_t FLASH_TYPE_U32 = 1;
constexpr uint16_t FLASH_TYPE_DOUBLE = 2;
constexpr uint16_t FLASH_TYPE_TEXT = 3;
constexpr uint16_t FLASH_MAP_OWN = 0;
constexpr uint16_t FLASH_MAP_PARM = 1;       // the parameter's signal-0 on-value
constexpr uint16_t FLASH_MAP_ZONE = 2;       // the zone's setpoint
constexpr uint16_t FLASH_MAP_TOLERANCE = 3;  // the tolerance of the zone named without char 1
constexpr size_t FLASH_TEXT_BYTES = 40;
constexpr size_t FLASH_TRAILER_BYTES = 8;

// One row of an entry table. Offset and value are filled at start-up.
struct FlashEntry {
  const char* name;
  uint16_t type;  // FLASH_TYPE_*
  uint16_t reserved;
  uint32_t offset;  // word offset in the image
  uint16_t map;     // FLASH_MAP_*
  uint16_t reserved2;
  const char* deflt;  // u32: hexadecimal (0x optional); double: decimal; text: copied
  uint32_t reserved3;
  uint8_t value[40];  // parsed default, or the stored value of a recognised image (BE)
};

// One row of a revision table; the last row is the revision the firmware writes.
struct FlashRevision {
  uint32_t versionid;
  uint16_t count;  // entries, filled at start-up
  uint16_t words;  // image words, filled at start-up
  FlashEntry* entries;
};

struct FlashEntryInfo {
  const char* name;
  uint16_t type;
  uint32_t offset;
};

struct FlashEntryInfoList {
  uint32_t versionid;
  uint16_t count;
  FlashEntryInfo* rows;
};

extern FlashRevision zqQ5aFlashRev[];  // Quill, 3 revisions
extern FlashRevision zqQ8aFlashRev[];  // every other model, 6 revisions

// Power-on: builds the tables and images, recognises, migrates or defaults the sector, applies
// stored values to parameters and zones and writes back; failures that leave the store unusable
// raise -310. A later power-on start keeps the images and applies the live values again. 0.
int initFlashMemory(uint8_t powerOn);

// By name (any case). update: 0; -1 unknown (-222); -2 text longer than 40 (-222); -3 size not
// the entry's (-222). get: 0; -1 unknown (-222); -2 size not the entry's (-310). size: 4 for a
// u32, 8 for a double, the text's length (update) or at least 40 (get) for a text.
int updateFlashValue(const char* name, uint16_t size, const void* value);
int getFlashValue(const char* name, uint16_t size, void* out);
// As getFlashValue with 8 bytes, posting nothing; *out untouched when there is no such double.
int getFlashDoubleIfAvailable(const char* name, double* out);
bool flashValueExists(const char* name);
// Parameter and zone values in and out of their entries; each does nothing when the parameter,
// zone or entry is missing. 0.
int updateFlashParmValue(const char* name);
int updateFlashZoneValue(const char* zone);
int getFlashParmValue(const char* name);
int getFlashZoneValue(const char* zone);
int getFlashTolrValue(const char* name);
// Writes the image to the sector if it differs (image words, word count or sum). 0 or the
// failing step's status (posted).
int reburnFlashMemory();
// Back to the reset image, written back; then every parameter entry applied. 0 or a status.
int clearFlashMemory();
int clearFlashCodeImage();  // -1, posted
int eraseFlash();           // 0, or the erase's status (posted)

// Byte-level access to a RAM image (main or reset) behind the calls above; the caller holds the
// store's mutex. verbose 0: getFlashEntryBytes posts nothing.
int updateFlashEntryBytes(uint16_t* image, const char* name, uint16_t size, const void* value);
int getFlashEntryBytes(const uint16_t* image, const char* name, uint16_t size, void* out,
                       uint8_t verbose);

// Tests: the main image, the store's word count and mutex; and forgetting the store so that the
// next power-on start builds it anew from the sector.
const uint16_t* flashMainImage();
uint32_t flashImageWords();
OsSemId flashStoreLock();
void flashStoreForget();
