// What the board's own files share: each concern's start-up step and its part of the memory map.
// Not for use outside platform/board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/board/board.h"

namespace boardsim {

// True when [address, address + length) lies inside the range [base, base + size).
inline bool rangeInside(uintptr_t address, size_t length, uintptr_t base, size_t size) {
  return base != 0 && address >= base && address - base <= size && length <= size - (address - base);
}

// Start-up steps called by boardConfigure with the state folder; each returns 0 or -1.
int clockOpen(const std::string& stateFolder);
int nvramOpen(const std::string& stateFolder, const BoardConfig& config);

bool dmaContains(uintptr_t address, size_t length);
// The DMA block holding the address: its start and bus address. False when none.
bool dmaBlockOf(uintptr_t address, uintptr_t* blockHost, uint32_t* blockBus);

// Register-write watchers (board_units): what a write meets (REG_WATCH_* bits; 0 for a register
// nobody watches, answered without a lock), and the watchers' calls after the write is stored.
constexpr unsigned REG_WATCH_CALL = 1;          // a watcher is to be called
constexpr unsigned REG_WATCH_ONE_TO_CLEAR = 2;  // the write clears the bits it sets
unsigned regWatchedAs(uint32_t offset, uint32_t width);
void regWritten(uint32_t offset, uint32_t width, uint32_t written);
// True when [busAddress, busAddress + length) lies inside one window (a unit's check before it
// takes data it could not deliver).
bool busWindowHolds(uint32_t busAddress, size_t length);
// Bus windows of DMA blocks: a bus address for the block's life (0 when the space is full).
uint32_t busAssign(uintptr_t host, size_t length);
void busRelease(uint32_t busAddress);
// The SCC2 unit's reset at boardConfigure: registers its watchers once and forgets its state.
void scc2Reset();
// The interface unit's interrupt lines and the IDMA unit, reset likewise.
void siuReset();
void idmaReset();
// The SPI unit, reset likewise (it forgets its channel's initialisation and any transfer).
void spiReset();
// The communication processor's INIT RX AND TX PARAMETERS command for the SPI channel, as the
// CPCR watcher of the SCC2 unit meets it (before it clears FLG).
void spiInitCommand();
bool nvramContains(uintptr_t address, size_t length);
// Copies between a bus range and a buffer when the range lies inside the window of one DMA block
// (windows boardBusMap opened onto other memory do not count); false, nothing copied, otherwise.
bool dmaBusContains(uint32_t busAddress, size_t length);
bool dmaBusRead(uint32_t busAddress, void* out, size_t length);
bool dmaBusWrite(uint32_t busAddress, const void* data, size_t length);
// The end of the bus space that DMA blocks and mapped windows take their addresses from.
uint32_t busSpaceEnd();

}  // namespace boardsim
