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
bool nvramContains(uintptr_t address, size_t length);

}  // namespace boardsim
