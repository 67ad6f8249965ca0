// Test control of the boot-flash model (boot_flash.h): the array itself, the log of the write
// cycles the chips took, and the knobs that set its timing and its faults. Used by tests and the
// controller's set-up only. Context: any thread; none blocks.
#pragma once

#include <cstdint>
#include <vector>

// The whole array in bus order (BOOT_FLASH_SIZE bytes); empty when not attached.
std::vector<uint8_t> bootFlashArray();
// Test set-up: overwrite bytes of the array (bus order) directly, no command cycles, committed like
// any change.
void bootFlashArrayPut(uint32_t offset, const std::vector<uint8_t>& bytes);

enum class BootFlashAction {
  Cycle,         // a step of an unlock or set-up sequence
  Program,       // the write programmed its lanes
  SectorErase,   // 0x30 at a sector: `sector` says which
  ChipErase,     // 0x10 at 0x5555
  Reset,         // an unexpected cycle: the lane returned to reading
  WhileBusy,     // written while the lane was busy (ignored)
  OutsideArray,  // beyond the 4 MB array inside the window: ignored
};
struct BootFlashEvent {
  uint64_t timeUs = 0;    // kernel time
  uint64_t sequence = 0;  // boardEventSequenceNext()
  uint32_t offset = 0;    // byte offset into the window
  uint32_t value = 0;     // the word written
  BootFlashAction action = BootFlashAction::Cycle;  // what lane 0 (most significant byte) made of it
  uint8_t lanes = 0;      // bit n set: lane n (byte n of the big-endian word) took `action`
  int sector = -1;        // SectorErase: the sector (offset / BOOT_FLASH_SECTOR)
};
// Every write cycle since the attach or the last clear, oldest first (newest 65536 kept).
std::vector<BootFlashEvent> bootFlashLog();
void bootFlashClearLog();
// The action's name as the log shows it ("Cycle", "Program", ...).
const char* bootFlashActionName(BootFlashAction action);

struct BootFlashKnobs {
  uint64_t accessUs = 1;          // virtual time every read or write costs (osClockAdvanceUs)
  uint64_t programUs = 10;        // busy time of a byte's programming
  uint64_t sectorEraseUs = 500000;
  uint64_t chipEraseUs = 8000000;
  bool eraseNeverEnds = false;    // an erase stays busy for ever
  int64_t stuckOffset = -1;       // a byte of the array (bus order offset) whose stuckBits stay 1
  uint8_t stuckBits = 0x01;
  bool slowProgramming = false;   // programming takes 250 ms (over 10 ticks at 60 Hz)
  bool programmingIgnored = false;// the program command completes at once and changes nothing
};
BootFlashKnobs bootFlashKnobs();
void bootFlashKnobsSet(const BootFlashKnobs& knobs);  // reset to defaults at every attach
