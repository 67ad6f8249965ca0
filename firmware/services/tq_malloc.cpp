// Tracked memory allocation: a list of every recorded block in address order with its size and
// label, records taken from a pool built at power-on, and the shell's map of the firmware's
// memory. Addresses and sizes are pointer-sized.
#include "firmware/services/tq_malloc.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/board/board.h"
#include "platform/kernel/io.h"

namespace {

// A host lock: the task-delete hook frees here from inside the kernel's delete path, and device
// threads allocate DMA blocks. Nothing that can block in the kernel runs while it is held.
std::mutex listLock;
TqMallocRecord* pool = nullptr;      // pool[0] is the free list's fixed head
TqMallocRecord* usedHead = nullptr;  // lowest address; circular list

void setLabel(TqMallocRecord* record, const char* label) {
  std::memset(record->label, 0, sizeof record->label);
  if (label != nullptr) std::strncpy(record->label, label, TQ_MALLOC_LABEL_MAX);
}

void linkBefore(TqMallocRecord* record, TqMallocRecord* at) {
  record->next = at;
  record->prev = at->prev;
  at->prev->next = record;
  at->prev = record;
}

void unlink(TqMallocRecord* record) {
  record->prev->next = record->next;
  record->next->prev = record->prev;
}

// A record for a new entry: from the pool, else allocated on its own; null without a pool.
TqMallocRecord* takeRecord() {
  if (pool == nullptr) return nullptr;
  TqMallocRecord* head = &pool[0];
  if (head->next != head) {
    TqMallocRecord* record = head->next;
    unlink(record);
    return record;
  }
  return static_cast<TqMallocRecord*>(std::calloc(1, sizeof(TqMallocRecord)));
}

void insertSorted(TqMallocRecord* record) {
  if (usedHead == nullptr) {
    record->next = record->prev = record;
    usedHead = record;
    return;
  }
  if (record->address < usedHead->address) {
    linkBefore(record, usedHead);
    usedHead = record;
    return;
  }
  TqMallocRecord* at = usedHead->next;
  while (at != usedHead && at->address <= record->address) at = at->next;
  linkBefore(record, at);  // at == usedHead: the end of the list
}

TqMallocRecord* findUsed(uintptr_t address) {
  if (usedHead == nullptr) return nullptr;
  TqMallocRecord* record = usedHead;
  do {
    if (record->address == address) return record;
    record = record->next;
  } while (record != usedHead);
  return nullptr;
}

void deleteUsed(uintptr_t address) {
  TqMallocRecord* record = findUsed(address);
  if (record == nullptr) return;
  if (record->next == record) {
    usedHead = nullptr;
  } else {
    if (record == usedHead) usedHead = record->next;
    unlink(record);
  }
  linkBefore(record, pool[0].next);  // back to the free list, right after its head
}

void recordBlock(uintptr_t address, size_t size, const char* label) {
  std::lock_guard<std::mutex> lock(listLock);
  TqMallocRecord* record = takeRecord();
  if (record == nullptr) return;  // left unrecorded
  record->address = address;
  record->size = size;
  setLabel(record, label);
  insertSorted(record);
}

uintptr_t addressOf(const void* block) { return reinterpret_cast<uintptr_t>(block); }

bool isPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The refusals a test asked for.
std::string refusedPrefix;
uint32_t refusalsLeft = 0;

bool refused(const char* label) {
  std::lock_guard<std::mutex> lock(listLock);
  if (refusalsLeft == 0 || label == nullptr ||
      std::strncmp(label, refusedPrefix.c_str(), refusedPrefix.size()) != 0)
    return false;
  --refusalsLeft;
  return true;
}

}  // namespace

void tqMallocRefuse(const char* prefix, uint32_t count) {
  std::lock_guard<std::mutex> lock(listLock);
  refusedPrefix = prefix != nullptr ? prefix : "";
  refusalsLeft = prefix != nullptr ? count : 0;
}

int initTqMalloc(uint8_t powerOn) {
  if (!powerOn) return 0;
  size_t bytes = sizeof(TqMallocRecord) * TQ_MALLOC_POOL_RECORDS;
  {
    std::lock_guard<std::mutex> lock(listLock);
    if (pool != nullptr) return 0;
    usedHead = nullptr;
    auto* block = static_cast<TqMallocRecord*>(std::calloc(1, bytes));
    if (block == nullptr) return -1;
    TqMallocRecord* head = &block[0];
    head->next = head->prev = head;
    for (int i = 1; i < TQ_MALLOC_POOL_RECORDS; ++i) linkBefore(&block[i], head);
    pool = block;
  }
  recordBlock(addressOf(pool), bytes + TQ_MALLOC_OVERHEAD, "MALLOC Info");
  return 0;
}

void* tqMalloc(size_t size, const char* label) {
  if (refused(label)) return nullptr;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  recordBlock(addressOf(block), size + TQ_MALLOC_OVERHEAD, label);
  return block;
}

void* tqMemalign(size_t size, size_t alignment, const char* label) {
  if (!isPowerOfTwo(alignment)) return nullptr;
  size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (rounded < size) return nullptr;
  void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  recordBlock(addressOf(block), size + TQ_MALLOC_OVERHEAD, label);
  return block;
}

void* tqCacheDmaMalloc(size_t size, const char* label) {
  void* block = cacheDmaMalloc(size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  recordBlock(addressOf(block), size + TQ_MALLOC_OVERHEAD, label);
  return block;
}

void tqFree(void* block) {
  if (block == nullptr) return;
  mlDelete(block);
  std::free(block);
}

void tqCacheDmaFree(void* block) {
  if (block == nullptr) return;
  mlDelete(block);
  cacheDmaFree(block);
}

void noteAllocBlock(const void* address, size_t size, const char* label) {
  {
    std::lock_guard<std::mutex> lock(listLock);
    TqMallocRecord* record = findUsed(addressOf(address));
    if (record != nullptr) {
      record->size = size;
      return;
    }
  }
  recordBlock(addressOf(address), size, label);
}

int noteFreeBlock(const void* address) { return mlDelete(address); }

void noteReallocBlock(const void* oldAddress, const void* newAddress, size_t size,
                      const char* label) {
  mlDelete(oldAddress);
  noteAllocBlock(newAddress, size, label);
}

bool mallocFound(const void* address, TqMallocRecord* copy) {
  std::lock_guard<std::mutex> lock(listLock);
  TqMallocRecord* record = findUsed(addressOf(address));
  if (record == nullptr) return false;
  if (copy != nullptr) *copy = *record;
  return true;
}

int mlInsert(TqMallocRecord* record) {
  std::lock_guard<std::mutex> lock(listLock);
  insertSorted(record);
  return 0;
}

int mlDelete(const void* address) {
  std::lock_guard<std::mutex> lock(listLock);
  if (pool != nullptr) deleteUsed(addressOf(address));
  return 0;
}

int printTQMalloc() {
  // Copied first: printing may block on the console, and the list's lock must never be held
  // across a blocking call.
  std::vector<TqMallocRecord> records;
  {
    std::lock_guard<std::mutex> lock(listLock);
    if (usedHead != nullptr) {
      TqMallocRecord* record = usedHead;
      do {
        records.push_back(*record);
        record = record->next;
      } while (record != usedHead);
    }
  }
  if (records.empty()) {
    osPrintf("<NULL>\n");
    return 0;
  }
  uintptr_t end = 0;
  for (const TqMallocRecord& record : records) {
    if (end < record.address) {
      osPrintf("%-40s 0x%08lx - 0x%08lx <%8zu>\n", "...", static_cast<unsigned long>(end),
               static_cast<unsigned long>(record.address - 1),
               static_cast<size_t>(record.address - end));
    }
    osPrintf("%-40s 0x%08lx - 0x%08lx [%8zu]\n", record.label,
             static_cast<unsigned long>(record.address),
             static_cast<unsigned long>(record.address + record.size - 1), record.size);
    end = record.address + record.size;
  }
  return 0;
}
