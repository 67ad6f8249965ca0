// Fuzz target: the stored images of the battery-backed RAM store and the flash parameter store,
// as a power-on start reads them: recognised by version id and sum, migrated from an older
// revision or defaulted, and written back. Input byte 0 chooses the store (bit 0: flash) and the
// family whose tables apply (bit 1: Quill); the rest goes to the region's start, except that for
// the flash its last 8 bytes are the trailer at the region's end (word count and sum) and for the
// battery-backed RAM its last 4 bytes are the trailer at byte 46 (byte count and sum), so that a
// mutation keeps the trailer where the reader looks for it.
//
// Checks: a start never fails on what the region holds; a second power-on start on what the first
// wrote back writes back the very same bytes (a written image is recognised as it was written,
// and nothing in it moves or changes on the way).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/trace.h"
#include "firmware/services/tq_malloc.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/temp_state_folder.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/services/task_info.h"

namespace {

// A small flash sector: every burn outside a write bracket commits the whole region's file.
BoardConfig board() {
  BoardConfig config;
  config.flashRegionSize = 4096;
  return config;
}

TempStateFolder& folder() {
  static TempStateFolder f;
  return f;
}

bool quill = false;
uint8_t isQuill() { return quill ? 1 : 0; }
// Every parameter and zone exists with a value of its own, so that the flash store burns.
int valueGet(const char* name, double* value) {
  *value = static_cast<double>(std::strlen(name));
  return 0;
}
int valueSet(const char*, double) { return 0; }

void installHooks() {
  BusHooks hooks;
  hooks.msIsQuill = isQuill;
  hooks.parmOnValueGet = valueGet;
  hooks.parmOnValueSet = valueSet;
  hooks.zoneSetpointGet = valueGet;
  hooks.zoneSetpointSet = valueSet;
  hooks.zoneToleranceGet = valueGet;
  hooks.zoneToleranceSet = valueSet;
  BusHooksInstall(hooks);
}

std::vector<uint8_t> region(bool flash) {
  std::vector<uint8_t> bytes(flash ? bspFlashRegionSize() : bspBBRamSize());
  const int status = flash ? bspFlashRegionRead(0, bytes.data(), bytes.size())
                           : bspBBRamRead(0, bytes.data(), bytes.size());
  if (status != 0) __builtin_trap();
  return bytes;
}

// A power-on start of the store; the region's bytes afterwards.
std::vector<uint8_t> powerOn(bool flash) {
  const int32_t caught = CatchLongJump([&] {
    if ((flash ? initFlashMemory(1) : initBbramMemory(1)) != 0) __builtin_trap();
  });
  if (caught != 0) __builtin_trap();
  return region(flash);
}

// Forgets the stores, and waits until the battery-backed RAM's writer task has ended: a deleted
// task ends when it next runs, which this task, running at a higher priority, must let happen.
void forget() {
  bbramStoreForget();
  flashStoreForget();
  for (int tick = 0; osTaskNameToId("BBRU") != OS_ERROR; ++tick) {
    if (tick > 600) __builtin_trap();
    osTaskDelay(1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The regions commit to files at every write-back: keep them in memory where there is room.
  if (std::getenv("TMPDIR") == nullptr) setenv("TMPDIR", "/dev/shm", 1);
  osClockConfigure(OsClockMode::Virtual, 60);
  if (folder().path.empty() || osTaskAdopt("tMain", 100) <= 0 || initTqMalloc(1) != 0)
    __builtin_trap();
  SinitProcessControl(1);
  SinitResourceControl(1);
  SinitTrace(1);
  initRunEventLog(1);
  InitProcessInfo(0, 0);
  if (osFsConfigure(folder().path) != OS_OK || boardConfigure(board()) != 0) __builtin_trap();
  osTaskStdSet(0, OS_STD_OUT, [](const char*, size_t) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool flash = (data[0] & 1) != 0;
  quill = (data[0] & 2) != 0;
  installHooks();
  forget();
  // A fresh board: the battery-backed RAM zero, the flash sector erased. (The board is configured
  // once: a new configuration keeps the earlier regions' memory for good.)
  const std::vector<uint8_t> zeros(bspBBRamSize(), 0);
  if (bspBBRamWrite(0, zeros.data(), zeros.size()) != 0) __builtin_trap();
  if (flash_eraseSectorLL(bspFlashRsBase(), 0, bspFlashRsSize()) != 0) __builtin_trap();
  const uint8_t* body = data + 1;
  size_t length = size - 1;
  const size_t trailer = flash ? FLASH_TRAILER_BYTES : 4;
  std::vector<uint8_t> tail;
  if (length >= trailer) {
    tail.assign(body + length - trailer, body + length);
    length -= trailer;
  }
  if (flash) {
    const size_t room = bspFlashRegionSize() - FLASH_TRAILER_BYTES;
    if (length > room) length = room;
    if (bspFlashWriteBegin() != 0) __builtin_trap();
    if (length > 0 && bspFlashRegionWrite(0, body, length) != 0) __builtin_trap();
    if (!tail.empty() &&
        bspFlashRegionWrite(bspFlashRegionSize() - FLASH_TRAILER_BYTES, tail.data(), tail.size()) != 0)
      __builtin_trap();
    if (bspFlashWriteEnd() != 0) __builtin_trap();
  } else {
    if (length > BBRAM_COUNT_OFFSET) length = BBRAM_COUNT_OFFSET;
    if (length > 0 && bspBBRamWrite(0, body, length) != 0) __builtin_trap();
    if (!tail.empty() && bspBBRamWrite(BBRAM_COUNT_OFFSET, tail.data(), tail.size()) != 0)
      __builtin_trap();
  }

  const std::vector<uint8_t> first = powerOn(flash);
  forget();
  const std::vector<uint8_t> second = powerOn(flash);
  if (first != second) __builtin_trap();
  forget();
  return 0;
}
