// The controller board's support package as the firmware sees it: identification, the
// processor's internal register block, the free-running microsecond timer, the real-time clock,
// cache-safe (DMA) memory, the Ethernet address, and the battery-backed RAM and flash regions.
//
// The board is simulated. Its identity is settable (boardConfigure) with the defaults of a
// third-generation board; the clock and timer follow the kernel's clock; the real-time clock and
// the nonvolatile regions are kept in files of the board's state folder, so settings survive a
// restart of the controller and the host's own clock is never touched.
//
// Contexts: every call may be made from a task or a device-model thread and none blocks, except
// where a call says otherwise. boardConfigure runs at start-up, before the firmware or any device
// model uses the board, and nothing else may run while it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BoardConfig {
  uint32_t version = 1;                   // what tq3Version() reports (1 = third generation)
  std::string model = "Tessel III TQ3 MPC860";  // what sysModel() reports
  uint32_t plprcr = 12u << 20;            // PLL and reset control word: MF in its upper 12 bits
  uint8_t ethernet[6] = {0x00, 0x80, 0x2f, 0x10, 0x20, 0x30};
  // What sysBspRev() reports. The capital 'T' marks the revision of third-generation boards,
  // whose flash disk is saved with diskFlash (the update tool chooses its command by it).
  std::string bspRevision = "TQ3 1.2/3";
  size_t bbramSize = 32 * 1024;           // battery-backed RAM window, bytes
  size_t flashRegionSize = 64 * 1024;     // flash parameter region, bytes
};

// Sets the board's identity and opens its state (files under the kernel's state folder, see
// osFsConfigure): resets the internal registers (PLPRCR from the configuration), opens the
// battery-backed RAM and flash region files (made when missing; see the regions below) and loads
// the real-time clock. 0, or -1 when there is no state folder or a file cannot be made or read.
// Call once at start-up, after osFsConfigure; again only in tests (earlier addresses of the
// regions are then gone).
int boardConfigure(const BoardConfig& config);
const BoardConfig& boardConfig();
// The configuration of a board of that version (what tq3Version() reports): the defaults, with the
// board-support revision text that matches it. Only version 1 boards carry the capital 'T' in
// that text (the update tool saves their flash disk with diskFlash, every other with flashDisk).
BoardConfig boardConfigForVersion(uint32_t version);

// ---- identification -------------------------------------------------------------------------
uint32_t tq3Version();
const char* sysModel();
const char* sysBspRev();
void sysCpmEnetAddr(uint8_t address[6]);

// ---- the processor's internal registers ------------------------------------------------------
// A simulated 64 KB block of the processor's internal registers. Registers are big-endian, as on
// the board; firmware reads and writes them through these calls with offsets from the block base.
// A device model's thread sees a task's write at once. Accesses beyond the block read 0 and
// write nothing.
constexpr size_t BOARD_IMMR_SIZE = 0x10000;
constexpr uint32_t BOARD_IMMR_PLPRCR = 0x284;
uintptr_t vxImmrGet();
uint8_t immrRead8(uint32_t offset);
uint16_t immrRead16(uint32_t offset);
uint32_t immrRead32(uint32_t offset);
void immrWrite8(uint32_t offset, uint8_t value);
void immrWrite16(uint32_t offset, uint16_t value);
void immrWrite32(uint32_t offset, uint32_t value);
// The guarded section for read-modify-write of the internal registers: interrupt delivery is
// deferred (osIntLock) from the outermost begin to its matching end, so a handler never sees a
// half-changed register. Counted; an end without a begin is ignored. Context: task or handler.
void beginMPURegAccess();
void endMPURegAccess();
// Processor clock from the PLL word in PLPRCR: (MF + 1) x 4 MHz, in Hz (saturating) and in MHz.
uint32_t boardProcessorHz();
uint32_t MPUMHz();

// ---- memory map -----------------------------------------------------------------------------
// True when [address, address + length) lies wholly inside one region of the simulated board's
// memory map (internal registers, battery-backed RAM, flash region, DMA memory blocks).
bool boardAddressValid(uintptr_t address, size_t length);

// The same map by 32-bit bus address, as a bus master (and the host's peek and poke commands)
// reaches it: the internal registers at BOARD_IMMR_BUS, the battery-backed RAM at BOARD_BBRAM_BUS
// and the flash parameter sector at BOARD_FLASH_BUS (each as large as its region), all above the
// top of RAM, and every DMA block at the bus address it has for its life (boardBusAddress). The
// windows boardBusMap opens onto other memory and the chip-select windows of device models are
// not part of it. Bytes are in memory order: a word is read and written high byte first, the
// board's order. Context: task or device thread; nothing blocks.
constexpr uint32_t BOARD_BBRAM_BUS = 0xFA000000;
constexpr uint32_t BOARD_FLASH_BUS = 0xFC000000;
constexpr uint32_t BOARD_IMMR_BUS = 0xFF000000;
enum class BoardMemRegion { None, Registers, BBRam, Flash, Dma };
// The region that holds [busAddress, busAddress + length) wholly; None for length 0 or a range
// that no one region holds.
BoardMemRegion boardMemRegion(uint32_t busAddress, size_t length);
// Copies out of the map. The registers are read as the firmware reads them (widths 1, 2 and 4 in
// one access, others byte by byte). False, nothing read, outside one region.
bool boardMemRead(uint32_t busAddress, void* out, size_t length);
// Copies into the map: the registers are written through the register calls (their watchers see
// the write as the firmware's), the battery-backed RAM commits at once, and the flash sector is
// not writable here (it changes only by erase and burn). False, nothing written, for the flash
// sector, a range outside one region or a failed commit.
bool boardMemWrite(uint32_t busAddress, const void* data, size_t length);
// The top of the board's RAM as a bus address: every DMA block's bus address lies below it.
uint32_t sysMemTop();

// ---- timer and real-time clock ---------------------------------------------------------------
// Microseconds since the board started (the kernel clock's microseconds), 64-bit, never backwards.
uint64_t tmr860Read();
// Microseconds from a tmr860Read() value to now, as the 32-bit count the firmware keeps.
uint32_t tmr860UsecSince(uint64_t start);
// The real-time clock: calendar fields (year 1970-2099, month 1-12, day 1 to the month's length,
// hour 0-23, minute 0-59, second 0-59). The clock runs with the kernel clock from the last time
// set; the state folder keeps that time and the kernel time it was set at. After a restart of the
// controller (or of the kernel clock) it resumes from the time last set: the board cannot know how
// long it was off, since the host clock is never read. Never set: 1970-01-01 00:00:00 at start. Both return 0, or -1 for a null pointer, fields out of
// range or a clock file that cannot be written (nothing is changed then), or before boardConfigure.
int rtcGetDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second);
int rtcSetDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second);

// ---- cache-safe memory ------------------------------------------------------------------------
// Zero-filled blocks that device models may fill by DMA; nullptr for 0 bytes or no memory.
void* cacheDmaMalloc(size_t bytes);
int cacheDmaFree(void* block);   // 0, or -1 for a block not from cacheDmaMalloc
// The processor's cache operations on [address, address + bytes). The simulated board has no
// cache between the processor and its devices (a device model sees every store at once), so both
// only report success (0): a driver that flushes before a device reads and invalidates before it
// reads a device's data keeps working unchanged. Context: any; never blocks.
enum CacheType : int { INSTRUCTION_CACHE = 0, DATA_CACHE = 1 };
int cacheFlush(CacheType cache, void* address, size_t bytes);
int cacheInvalidate(CacheType cache, void* address, size_t bytes);

// ---- nonvolatile regions ---------------------------------------------------------------------
// Battery-backed RAM and the flash parameter region, each a byte window in memory backed by a
// file of the state folder ("bbram", "flashregion"). A new battery-backed RAM file is zero, a new
// flash file erased (0xFF); an existing file keeps its size whatever the configuration says (a
// console line says so), so layouts that end at a region's end never move.
// A file only ever changes whole (a commit: temporary file, flushed, renamed over it, folder
// flushed), so a kill leaves it as before or after a commit. Inside a write bracket, writes,
// erases and burns stay in the window and the bracket's outermost end commits them at once;
// outside a bracket each commits by itself. A commit with nothing changed writes nothing; a
// failed commit leaves the file and makes the window show it again (the write did not take).
// Stores made straight through the window pointer reach the file at the region's next commit.
// Reads and writes are bounded by the region; out-of-range access gives -1 and changes nothing.
// Context: tasks (a commit writes files); no call waits on a kernel object.
size_t bspBBRamSize();
int bspBBRamRead(size_t offset, void* buffer, size_t length);
int bspBBRamWrite(size_t offset, const void* data, size_t length);   // 0, or -1
// The firmware's own access to the battery-backed RAM: one halfword at an even offset, high byte
// first, as the board's 16-bit port gives it. 0, or -1 (odd or outside offset, null value).
int bspBBRamRead16(size_t offset, uint16_t* value);
int bspBBRamWrite16(size_t offset, uint16_t value);
// Write brackets, nestable; each begin needs its end. End: 0, or -1 when its commit failed (or
// without a begin).
int bspBBRamWriteBegin();
int bspBBRamWriteEnd();
size_t bspFlashRegionSize();
int bspFlashRegionRead(size_t offset, void* buffer, size_t length);
int bspFlashRegionWrite(size_t offset, const void* data, size_t length);
int bspFlashWriteBegin();
int bspFlashWriteEnd();

// The same regions as the firmware addresses them. The battery-backed RAM window holds the bytes
// high byte first at even offsets; the flash region is read in place and changed only by erasing
// and burning, as flash is: an erase sets bytes to 0xFF and a burn can only clear bits, so a burn
// over bytes not erased fails (-1) leaving the AND of old and new.
// Base and start are the same address: the region is the flash device's parameter sector.
// Erase and burn: 0, or -1 for another base, a range outside the region or a failed commit.
uintptr_t bspBBRamStart();
uintptr_t bspFlashRsBase();
uintptr_t bspFlashRsStart();
size_t bspFlashRsSize();
int flash_eraseSectorLL(uintptr_t base, size_t offset, size_t size);
int flash_burnBytesLL(uintptr_t base, size_t offset, const void* source, size_t count);

// ---- flash disk ------------------------------------------------------------------------------
// The save routines of the flash disk (diskFlash on third-generation boards, flashDisk on
// others). The flash disk here is a folder of the state folder written through at once, so both
// only report success (0). ideFsPartitions: the number of active partitions of the controller's
// disk (the flash disk: 1).
int diskFlash();
int flashDisk();
int ideFsPartitions();
