// The controller's system memory partition as the firmware's diagnostics see it: the free and
// allocated bytes and blocks of the heap that every task allocates from.
//
// Context: any thread; never blocks. The figures are a snapshot; other threads may allocate
// while it is taken.
#pragma once

#include <cstddef>

struct OsMemPartStats {
  size_t totalBytes = 0;  // bytes the partition holds (allocated + free)
  size_t freeBytes = 0;
  size_t freeBlocks = 0;
  size_t topFreeBytes = 0;  // free bytes at the partition's end, given back when it shrinks
  size_t allocBytes = 0;
};

OsMemPartStats osMemPartStatsGet();
