// Tracked memory allocation: every block the firmware allocates is recorded with its address,
// size and a label in one list kept in address order, so that the shell can print a map of the
// firmware's memory. Blocks are zero-filled. Records come from a pool built at power-on.
//
// Context: any thread; the lists have a lock of their own that is never held across a kernel
// call, so the task-delete hook may free here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t TQ_MALLOC_OVERHEAD = 8;  // added to the requested size of a recorded block
constexpr int TQ_MALLOC_LABEL_MAX = 39;
constexpr int TQ_MALLOC_POOL_RECORDS = 1024;

struct TqMallocRecord {
  TqMallocRecord* next;
  TqMallocRecord* prev;
  uintptr_t address;
  size_t size;
  char label[40];
};

int initTqMalloc(uint8_t powerOn);   // 0; -1 when the pool cannot be allocated
void* tqMalloc(size_t size, const char* label);
void* tqMemalign(size_t size, size_t alignment, const char* label);
void* tqCacheDmaMalloc(size_t size, const char* label);
void tqFree(void* block);
void tqCacheDmaFree(void* block);
// Records kept for blocks allocated elsewhere (the parser's memory manager).
void noteAllocBlock(const void* address, size_t size, const char* label);
int noteFreeBlock(const void* address);
void noteReallocBlock(const void* oldAddress, const void* newAddress, size_t size,
                      const char* label);
// A copy of the record of an address; false when the address is not recorded.
bool mallocFound(const void* address, TqMallocRecord* copy);
int mlInsert(TqMallocRecord* record);
int mlDelete(const void* address);
// Shell command: prints the map. 0.
int printTQMalloc();
// Tests only: the next `count` tqMalloc calls whose label begins with `prefix` fail as an exhausted
// heap would (null, nothing recorded). A null prefix or a count of 0 ends it.
void tqMallocRefuse(const char* prefix, uint32_t count);
