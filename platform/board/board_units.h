// What the board's processor units and the device models behind them share: watchers of writes
// to the internal registers, the 32-bit bus addresses through which a unit reaches memory, and the
// board-wide event sequence that numbers the entries of every model's log.
//
// Firmware writes registers with immrWrite*; a unit that must act on a write (a command register,
// a "write one to clear" event register) watches it. A unit never dereferences a firmware
// pointer: buffer words in its descriptors are bus addresses, and it copies through the bounded
// windows below, so a stale or wild address reads nothing instead of host memory.
//
// Contexts: every call may be made from a task or a device thread and none blocks. Watchers run
// in the writing thread after the register holds its new value, with no board lock held; a
// watcher must not block (it may run in a task holding the run token).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- register-write watchers ------------------------------------------------------------------

enum class BoardRegMode {
  Plain,       // the written value is stored
  OneToClear,  // each 1 written clears that bit; 0 bits leave it (event and in-service registers)
};

// Called after a write that overlaps the watched range: the offset and width of the write as the
// firmware made it and the value it wrote (before one-to-clear is applied).
using BoardRegWatcher = void (*)(void* context, uint32_t offset, uint32_t width, uint32_t written);

// Watches [offset, offset + width) of the internal registers. A watcher may be null (only the
// mode is wanted). 0, or -1 for a range outside the block.
int boardRegWatch(uint32_t offset, uint32_t width, BoardRegMode mode, BoardRegWatcher watcher,
                  void* context);
// Removes every watch registered with the context.
void boardRegUnwatch(void* context);
// The unit's own change of a register: clears, then sets bits in one step, without watchers and
// without one-to-clear. Returns the new value (0 for a range outside the block). width 1, 2 or 4.
uint32_t boardRegModify(uint32_t offset, uint32_t width, uint32_t clearBits, uint32_t setBits);

// ---- bus addresses ----------------------------------------------------------------------------

// The bus address of a byte inside a cacheDmaMalloc block (each block has one for its life), or 0
// when the pointer is not inside one.
uint32_t boardBusAddress(const void* pointer);
// A bus address for [pointer, pointer + length) of other memory, valid until boardBusUnmap. Inside
// a DMA block it is the block's own address (unmapping it then does nothing). 0 for a null pointer,
// a length of 0 or no free bus space.
uint32_t boardBusMap(const void* pointer, size_t length);
// Ends a window made by boardBusMap. 0; -1 when no window starts at that address.
int boardBusUnmap(uint32_t busAddress);
// Unit side: copies between a bus range and the unit's buffer. False (nothing copied) unless the
// whole range lies inside one window. A window ended meanwhile is never touched.
bool boardBusRead(uint32_t busAddress, void* out, size_t length);
bool boardBusWrite(uint32_t busAddress, const void* data, size_t length);
// Windows now open (DMA blocks included).
size_t boardBusWindowCount();

// ---- event sequence ---------------------------------------------------------------------------

// The next number of the board-wide event sequence (1, 2, ...): every model numbers its log
// entries from it, so the order of events across models can be checked.
uint64_t boardEventSequenceNext();

// ---- chip-select windows ------------------------------------------------------------------------
// A device on the processor's external bus at a bus address: 32-bit registers reached by the
// firmware through boardCsRead32/boardCsWrite32, or byte ports (an 8-bit device) reached through
// boardCsRead8/boardCsWrite8. A window answers only while one of the memory controller's base
// registers (BR0..BR7 at 0x100 + 8n) holds its base with the valid bit (base | 1); otherwise reads
// give all ones (0xFFFFFFFF, 0xFF) and writes go nowhere, as on an unmapped bus. An access of a
// width the device has no handler for reads all ones and writes nothing likewise.
// The device's handlers run in the accessing thread (a task, or the IDMA unit's thread), with no
// board lock held, and get the byte offset into the window; they must not block.
struct BoardCsDevice {
  uint32_t (*read)(void* context, uint32_t offset) = nullptr;
  void (*write)(void* context, uint32_t offset, uint32_t value) = nullptr;
  void* context = nullptr;
  uint8_t (*read8)(void* context, uint32_t offset) = nullptr;
  void (*write8)(void* context, uint32_t offset, uint8_t value) = nullptr;
  // Optional: `count` 32-bit reads of one register in a row, as a bus master's burst makes them,
  // in one call (the device need not take its own lock per word). Returns the words read (less
  // than count only when the device stops the burst). Without it a burst is `count` reads.
  size_t (*readBurst)(void* context, uint32_t offset, uint32_t* words, size_t count) = nullptr;
};
constexpr uint32_t BOARD_BR0 = 0x100;
constexpr uint32_t BOARD_OR0 = 0x104;
// The boot chip select (bank 0) is valid from reset, as on the processor, so that the boot flash
// answers before any firmware runs: base 0x2800000, a 32-bit port (PS = 00), valid; its option
// register's address mask spans 8 MB. The board's configuration loads them.
constexpr uint32_t BOARD_BOOT_BUS = 0x2800000;
constexpr uint32_t BOARD_BOOT_BR0 = BOARD_BOOT_BUS | 1u;
constexpr uint32_t BOARD_BOOT_OR0 = 0xFF800000u;
// Attaches a device at [base, base + size). 0, or -1 for a window that overlaps another.
int boardCsAttach(uint32_t base, uint32_t size, const BoardCsDevice& device);
// Removes the window at that base (nothing when none).
void boardCsDetach(uint32_t base);
uint32_t boardCsRead32(uint32_t busAddress);
// A burst of `count` 32-bit reads of one register (a FIFO) into words; the count read. Context:
// task or device thread; never blocks.
size_t boardCsReadBurst32(uint32_t busAddress, uint32_t* words, size_t count);
void boardCsWrite32(uint32_t busAddress, uint32_t value);
// Byte access (an 8-bit port). Context: task or device thread; never blocks.
uint8_t boardCsRead8(uint32_t busAddress);
void boardCsWrite8(uint32_t busAddress, uint8_t value);

// ---- interrupt lines of the interface unit (SIU) ------------------------------------------------
// External line IRQn has its bit 0x80000000 >> (2n) in SIPEND, SIMASK and SIEL and the
// operating-system vector 2n. A raise latches the bit in SIPEND (write one to clear); the vector
// is delivered once per raise while SIMASK has the bit (also when SIMASK is set later), from the
// board's own interrupt thread, which holds the virtual clock until the handler has run.
constexpr uint32_t BOARD_SIPEND = 0x010;
constexpr uint32_t BOARD_SIMASK = 0x014;
constexpr uint32_t BOARD_SIEL = 0x018;
constexpr uint32_t boardIrqBit(int irq) { return 0x80000000u >> (2 * irq); }
constexpr int boardIrqVector(int irq) { return 2 * irq; }
void boardIrqRaise(int irq);
// Delivers an operating-system vector from the board's interrupt thread (units whose interrupt
// is raised in a task's thread, where osIntDeliver may not be called).
void boardIntDeliverLater(int vector);
