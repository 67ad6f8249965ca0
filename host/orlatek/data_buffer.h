// The one shared data-record buffer: a movable global memory block through which every scan, SIM,
// profile and capture record passes, its lock pointer, the current record size and whether it
// holds a valid record. Scan parameters and tune-mass windows refer to it through their run-time
// reference (the address of DataBufferHandle).
#pragma once

#include <windows.h>

#include <cstdint>

extern HGLOBAL DataBufferHandle;  // null until the first acquisition
extern void* DataBufferLock;      // null while not locked
// The record size a request of 0 bytes means: 8464 at load; set by the activation and the
// buffer-size command within 8464 to 65520.
constexpr uint32_t kDataRecordSizeDefault = 8464;
constexpr uint32_t kDataRecordSizeMax = 65520;
extern uint32_t DataRecordSize;
// Non-zero while the buffer holds a successfully acquired scan or SIM record.
extern int32_t ScanDataValid;

// Makes *handle a block of at least `bytes` (rounded up to a multiple of 16; 0: DataRecordSize).
// A missing block is allocated (5007 when that fails). An existing block is reallocated to the
// needed size when bytes were asked for explicitly, when it exceeds 65520 bytes or when it is
// smaller than needed, after unlocking it when *lock says it is locked (5008 when that fails: the
// old block stays). Allocating or reallocating clears ScanDataValid. `lock` may be null.
int GlobalBufferEnsure(HGLOBAL* handle, void** lock, uint32_t bytes);
// GlobalBufferEnsure, then the block locked into *lock unless it already is (5004 when that
// fails).
int GlobalBufferEnsureLocked(HGLOBAL* handle, void** lock, uint32_t bytes);
// Unlocks (when locked) and frees the block: 5006 when the free fails (the handle then stays).
// Without a block only the lock pointer is cleared. The record it held is no longer valid.
int GlobalBufferFree(HGLOBAL* handle, void** lock);

// A movable block locked for the length of one record's work (at() is null when the block is
// missing or cannot be locked), unlocked when it goes out of scope.
class BlockLock {
 public:
  explicit BlockLock(HGLOBAL block)
      : block_(block), at_(block != nullptr ? GlobalLock(block) : nullptr) {}
  ~BlockLock() {
    if (at_ != nullptr) GlobalUnlock(block_);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  void* at() const { return at_; }

 private:
  HGLOBAL block_;
  void* at_;
};
