// The boot-flash model's shared state: the array, the four lanes' command state, the log and the
// knobs (boot_flash.cpp), and what the store needs to commit the array (boot_flash_store.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/boot_flash/boot_flash.h"
#include "platform/devices/boot_flash/boot_flash_control.h"

namespace bootflash {

constexpr int LANES = 4;

// Where a lane's chip stands in its command sequence.
enum class Step {
  Reading,
  Unlocked1,     // AA at 0x5555 taken
  Unlocked2,     // 55 at 0x2AAA taken
  ProgramArmed,  // A0: the next write programs
  EraseArmed,    // 80
  EraseUnlocked1,
  EraseUnlocked2,  // the next write is 30 at a sector or 10 at 0x5555
};

enum class Busy { None, Programming, Erasing };

struct Lane {
  Step step = Step::Reading;
  Busy busy = Busy::None;
  uint64_t busyUntilUs = 0;  // kernel time the operation ends (UINT64_MAX: never)
  uint8_t programData = 0;   // the byte being programmed
};

struct Model {
  std::mutex m;  // everything below
  bool attached = false;
  std::string path;            // the state folder's bootflash.bin
  std::vector<uint8_t> array;  // bus order
  Lane lanes[LANES];
  std::deque<BootFlashEvent> log;
  BootFlashKnobs knobs;
  // The store: every change counts up `changes`; the committed file holds `committedChanges`.
  uint64_t changes = 0;
  uint64_t committedChanges = 0;
  std::condition_variable changed;  // the committer waits on it for a change to come
  bool committerIdle = false;       // the committer waits for a first change (not a pause)
};

Model& model();
// Called with the lock held after the array changed: the committer commits it once changes
// pause.
void arrayChangedLocked(Model& m);
// Window handlers attached by bootFlashAttach.
uint32_t windowRead(void* context, uint32_t offset);
void windowWrite(void* context, uint32_t offset, uint32_t value);
// The lanes back to reading, not busy.
void lanesResetLocked(Model& m);
// The factory state of the whole array.
std::vector<uint8_t> factoryArray();

}  // namespace bootflash
