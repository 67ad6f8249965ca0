// The parser's work-area allocator: a stack of allocations over one block, released to marks.
#include "firmware/parser/work_area.h"

namespace {
size_t roundUp(size_t n) { return (n + SCPI_MEM_ALIGN - 1) & ~(SCPI_MEM_ALIGN - 1); }
}  // namespace

void scpi_memInit(uint8_t* area, uint32_t size, ScpiMemHeader* header) {
  // The header lives in the caller's record; the whole area is allocatable.
  header->next = area;
  header->last = area + (size & ~uint32_t{1}) - 1;
}

void* scpi_memAlloc(uint32_t n, ScpiMemHeader* header) {
  const size_t room = header->next <= header->last
                          ? static_cast<size_t>(header->last - header->next) + 1
                          : 0;
  const size_t need = roundUp(n);
  if (need > room) return nullptr;
  uint8_t* block = header->next;
  header->next += need;
  return block;
}

void* scpi_memAllocMax(uint32_t* room, ScpiMemHeader* header) {
  *room = header->next <= header->last
              ? static_cast<uint32_t>(header->last - header->next + 1)
              : 0;
  return header->next;
}

void* scpi_memReAlloc(void* block, uint32_t n, ScpiMemHeader* header) {
  header->next = static_cast<uint8_t*>(block) + roundUp(n);
  return block;
}

uint8_t* scpi_memMark(ScpiMemHeader* header) { return header->next; }

void scpi_memRelease(uint8_t* mark, ScpiMemHeader* header) { header->next = mark; }
