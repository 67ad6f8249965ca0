// The board's boot flash: four 8-bit flash chips side by side on the 32-bit bus behind the boot
// chip select (bank 0, valid from reset), one chip per byte lane: lane 0 is the most significant
// byte of the big-endian word, the lowest byte address. The firmware reaches it only through the
// board's chip-select window with 32-bit accesses; this header is for the controller's set-up and
// tests, never for firmware.
//
// Each lane decodes its own write cycles at lane address = byte offset / 4, as its chip sees them:
// AA at 0x5555 and 55 at 0x2AAA unlock; then A0 and a data write program the byte (old AND new:
// flash only clears bits); 80, the unlock again and 30 at a sector erase that sector of the chip to
// 0xFF; 10 at 0x5555 erases the whole chip; any other cycle returns the lane to reading. While a
// lane is busy a read of it gives the complement of bit 7 of the data being programmed (the other
// bits 0), or 0 while erasing, and writes to it are ignored; once its time is up (kernel time,
// judged at each access) it reads the array again. Every access costs virtual time
// (BootFlashKnobs::accessUs), so a polling loop that never blocks still sees the clock move.
//
// The array is kept in the state folder's bootflash.bin in bus order, replaced whole (temporary
// file, flushed, renamed) once changes have paused for a second of real time, and at every
// bootFlashCommit. A process killed within that second loses the last changes, as a power cut
// does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t BOOT_FLASH_BUS = 0x2800000;      // the boot bank's base
constexpr uint32_t BOOT_FLASH_WINDOW = 0x800000;    // the chip-select window, 8 MB
constexpr uint32_t BOOT_FLASH_SIZE = 0x400000;      // the array: four chips of 1 MB side by side
constexpr uint32_t BOOT_FLASH_SECTOR = 0x40000;     // 16 sectors of 256 KB (64 KB of each chip)
constexpr const char* BOOT_FLASH_FILE = "bootflash.bin";

// Opens the array from <stateFolder>/bootflash.bin (bus order, BOOT_FLASH_SIZE bytes). A missing
// file is made from the factory state: the build's factory boot image in sector 0, the rest
// erased (0xFF). Attaches the window at BOOT_FLASH_BUS (detaching an earlier one first), resets
// the lanes to reading, the log and the knobs. 0, or -1 with *error (file of another size,
// unreadable, cannot be made).
int bootFlashAttach(const std::string& stateFolder, std::string* error);
// Detaches the window after a commit (tests).
void bootFlashDetach();
// Writes pending changes now (temporary file, rename). 0, or -1 when the file cannot be written.
// Changes are otherwise committed by the model itself once they have paused for a second (real
// time).
int bootFlashCommit();
// True when the array's first 256 bytes are all 0xFF (a board whose burn failed after the erase).
bool bootFlashBlank();
// The service call: the array back to its factory state, committed. 0 or -1.
int bootFlashRestoreFactory();
// The build's factory boot image (what sector 0 holds in the factory state; BOOT_FLASH_SECTOR
// bytes, deterministic, made by the build).
const std::vector<uint8_t>& bootFlashFactoryImage();
