/*
 * Keeps a global block and its lock pointer in step: the locking variant sizes the block first and
 * then locks it, and resizing or freeing unlocks it beforehand. A pointer taken from *lock is
 * therefore void after a reallocation. ScanDataValid is cleared whichever handle is passed.
 */
#include "host/orlatek/data_buffer.h"

HGLOBAL DataBufferHandle = nullptr;
void* DataBufferLock = nullptr;
uint32_t DataRecordSize = kDataRecordSizeDefault;
int32_t ScanDataValid = 0;

namespace {

void unlockInto(HGLOBAL handle, void** lock) {
  if (lock == nullptr) return;
  if (*lock != nullptr) GlobalUnlock(handle);
  *lock = nullptr;
}

}  // namespace

int GlobalBufferEnsure(HGLOBAL* handle, void** lock, uint32_t bytes) {
  uint32_t needed = bytes;
  if (needed == 0) {
    needed = DataRecordSize;
  } else if (needed % 16 != 0) {
    // For 100 bytes the remainder is 4, so 12 are added to make 112.
    needed += 16 - needed % 16;
  }
  if (*handle == nullptr) {
    if (lock != nullptr) *lock = nullptr;
    HGLOBAL made = GlobalAlloc(GMEM_MOVEABLE, needed);
    if (made == nullptr) return 5007;
    *handle = made;
    ScanDataValid = 0;
    return 0;
  }
  const SIZE_T size = GlobalSize(*handle);
  if (bytes == 0 && size <= kDataRecordSizeMax && size >= needed) return 0;
  unlockInto(*handle, lock);
  HGLOBAL moved = GlobalReAlloc(*handle, needed, GMEM_MOVEABLE);
  if (moved == nullptr) return 5008;
  *handle = moved;
  ScanDataValid = 0;
  return 0;
}

int GlobalBufferEnsureLocked(HGLOBAL* handle, void** lock, uint32_t bytes) {
  if (const int status = GlobalBufferEnsure(handle, lock, bytes); status != 0) return status;
  // Still set when the block was left alone; locking again would raise a lock count that one
  // unlock does not clear.
  if (*lock != nullptr) return 0;
  void* at = GlobalLock(*handle);
  if (at == nullptr) return 5004;
  *lock = at;
  return 0;
}

int GlobalBufferFree(HGLOBAL* handle, void** lock) {
  if (*handle == nullptr) {
    if (lock != nullptr) *lock = nullptr;
    return 0;
  }
  unlockInto(*handle, lock);
  if (GlobalFree(*handle) != nullptr) return 5006;
  *handle = nullptr;
  ScanDataValid = 0;
  return 0;
}
