// The boot-flash burner: burns a new boot-ROM image from the S-record file /flash/bootrom.hex into
// the controller's boot flash and reports every step on the calling task's standard output. It
// is loaded into a running controller and called from the shell; it uses no other module.
//
// The boot flash is four 8-bit chips side by side on the 32-bit bus, one per byte lane, at bus
// address ROMTORCH_FLASH_BASE: every command is one 32-bit word carrying the command byte in all
// four lanes, written at word index 0x5555 or 0x2AAA of the bank, and every word of the flash is
// reached through the board's bus calls. The image's records are checked whole before the first
// erase, so a file that cannot be burned leaves the flash as it was.
//
// Context: the calling shell task, which has the boot flash to itself for the run. The flash
// routines spin on their polls without sleeping, as the chips' timing asks.
#pragma once

#include <cstdint>

constexpr uint32_t ROMTORCH_FLASH_BASE = 0x2800000;
constexpr uint32_t ROMTORCH_SECTOR_BYTES = 0x40000;        // 64 KB of each of the four chips
constexpr uint32_t ROMTORCH_PROGRAMMABLE_BYTES = 0x200000;  // what a burn may write, from the base
constexpr const char* ROMTORCH_IMAGE_PATH = "/flash/bootrom.hex";

// The shell entry: warning, pre-scan, erase, program, verify; its outcome is printed.
void romtorch();

// 1 when the file is a complete image of S3 records ending in an S9 record that can be burned,
// with the lowest address of its data and the end of its highest record (address + length);
// else 0, with the reason printed.
int scan_srec(const char* path, uint32_t* lowest, uint32_t* highest);
// One pass over the image: pass 0 programs every word, pass 1 verifies it. 1 when the pass reached
// the end record without error, else 0.
int sread(int pass, const char* path);

// Erases sector `sector` of the bank at `base`. 1 done, 0 time-out (more than 1500 ticks).
int sector_erase(unsigned base, int sector);
// Programs one 32-bit word at byte offset `offset` of the bank. 1 done, 0 for an offset beyond
// the programmable 2 MB or a time-out (more than 10 ticks).
int program_word(unsigned base, unsigned offset, unsigned value);
// Erases the whole bank. 1 done, 0 time-out (more than 1500 ticks). The burn does not use it.
int bank_erase(unsigned base);
// Returns once the tick counter has advanced by `ticks`. The burn does not use it.
void wait_ms(unsigned ticks);
// The banner of a failure after the erase.
void fatalErrorMessage();
