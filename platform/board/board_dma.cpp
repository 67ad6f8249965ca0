// Cache-safe (DMA) memory: zero-filled blocks that the device models fill as the board's DMA
// engines would, recorded so that a release of anything else is refused instead of corrupting
// the heap, and so the memory map knows them. Each block has a bus address for its life.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/board/board_internal.h"

namespace {

constexpr size_t DMA_ALIGN = 32;  // whole cache lines, as the board's allocator hands out

struct DmaBlock {
  size_t bytes;
  uint32_t bus;  // the block's bus address (0 when the bus space was full)
};

struct DmaBlocks {
  std::mutex m;
  std::map<uintptr_t, DmaBlock> blocks;  // by address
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
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  uint32_t busAddress = boardsim::busAssign(address, bytes);
  std::lock_guard<std::mutex> g(dma().m);
  dma().blocks[address] = DmaBlock{bytes, busAddress};
  return block;
}

int cacheDmaFree(void* block) {
  {
    std::lock_guard<std::mutex> g(dma().m);
    auto it = dma().blocks.find(reinterpret_cast<uintptr_t>(block));
    if (it == dma().blocks.end()) return -1;
    if (it->second.bus != 0) boardsim::busRelease(it->second.bus);
    dma().blocks.erase(it);
  }
  std::free(block);
  return 0;
}

int cacheFlush(CacheType, void*, size_t) { return 0; }
int cacheInvalidate(CacheType, void*, size_t) { return 0; }

namespace boardsim {

bool dmaContains(uintptr_t address, size_t length) {
  std::lock_guard<std::mutex> g(dma().m);
  auto it = dma().blocks.upper_bound(address);
  if (it == dma().blocks.begin()) return false;
  --it;
  return rangeInside(address, length, it->first, it->second.bytes);
}

bool dmaBlockOf(uintptr_t address, uintptr_t* blockHost, uint32_t* blockBus) {
  std::lock_guard<std::mutex> g(dma().m);
  auto it = dma().blocks.upper_bound(address);
  if (it == dma().blocks.begin()) return false;
  --it;
  if (!rangeInside(address, 1, it->first, it->second.bytes) || it->second.bus == 0) return false;
  *blockHost = it->first;
  *blockBus = it->second.bus;
  return true;
}

}  // namespace boardsim
