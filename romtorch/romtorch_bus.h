// The burner's only way to the boot flash: a 32-bit store or load on the board's bus. The data
// cache would hold a store back or answer a load from an old line, so every store is flushed to
// the chips and every load fetched from them, a word at a time.
#pragma once

#include <cstdint>

#include "platform/board/board.h"
#include "platform/board/board_units.h"

inline void romtorchFlashWrite(uint32_t address, uint32_t value) {
  boardCsWrite32(address, value);
  cacheFlush(DATA_CACHE, reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 4);
}

inline uint32_t romtorchFlashRead(uint32_t address) {
  cacheInvalidate(DATA_CACHE, reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 4);
  return boardCsRead32(address);
}
