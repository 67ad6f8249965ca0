// Cache-safe (DMA) memory: zero-filled blocks that the device models fill as the board's DMA
// engines would, recorded so that a release of anything else is refused instead of corrupting
// the heap, and so the memory map knows them.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/board/board_internal.h"

namespace {

constexpr size_t DMA_ALIGN = 32;  // whole cache lines, as the board's allocator hands out

struct DmaBlocks {
  std::mutex m;
  std::map<uintptr_t, size_t> blocks;  // address -> bytes
};

DmaBlocks& dma() {
  static DmaBlocks* table = new DmaBlocks;  // never destroyed: device threads may outlive main
  return *table;
}

}  // namespace

void* cacheDmaMalloc(size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - DMA_ALIGN) return nullptr;
  size_t rounded = (bytes + DMA_ALIGN - 1) / DMA_ALIGN * DMA_ALIGN;
  void* block = std::aligned_alloc(DMA_ALIGN, rounded);
  if (!block) return nullptr;
  std::memset(block, 0, rounded);
  std::lock_guard<std::mutex> g(dma().m);
  dma().blocks[reinterpret_cast<uintptr_t>(block)] = bytes;
  return block;
}

int cacheDmaFree(void* block) {
  {
    std::lock_guard<std::mutex> g(dma().m);
    if (dma().blocks.erase(reinterpret_cast<uintptr_t>(block)) == 0) return -1;
  }
  std::free(block);
  return 0;
}

namespace boardsim {

bool dmaContains(uintptr_t address, size_t length) {
  std::lock_guard<std::mutex> g(dma().m);
  auto it = dma().blocks.upper_bound(address);
  if (it == dma().blocks.begin()) return false;
  --it;
  return rangeInside(address, length, it->first, it->second);
}

}  // namespace boardsim
