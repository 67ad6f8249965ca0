// Resource locks: one mutex per lock of the table, single takes, ordered multi-lock requests
// under the object's own mutex, and the lock lists of function codes. A request that fails
// part-way gives back the locks it had already taken, in reverse order.
#include "firmware/parser/resource_locks.h"

// Takes and gives back mutexes that are picked by lock descriptor. rl_open builds one mutex per
// table entry, plus a mutex and a scratch array of the handle's own; the lock functions then lead
// to take and give, which check the descriptor before they touch a mutex. Requests with an
// argument list go through multi, which sorts the descriptors in the scratch array, while
// rl_lockResources and rl_unlockResources walk a ready list.
const char* const rl_ident = "@(#)Pyx Rev: 3.00 ; rlock Rev 1.00";

namespace {

// The table must hold this very descriptor at its index, so one from another table is refused even
// when its index fits. The index test has to come before the two array reads.
bool valid(const PyxRLockHandle* rl, const LockDescriptor* d) {
  return rl != nullptr && d != nullptr && rl->count > 0 && d->index < rl->count &&
         rl->table->locks[d->index] == d && rl->mutexes[d->index] != nullptr;
}

int16_t take(PyxRLockHandle* rl, const LockDescriptor* d) {
  if (!valid(rl, d)) return hap_fail;
  return os_lockSemaphore(rl->mutexes[d->index]) == 0 ? hap_OK : hap_fail;
}

int16_t give(PyxRLockHandle* rl, const LockDescriptor* d) {
  if (!valid(rl, d)) return hap_fail;
  return os_unlockSemaphore(rl->mutexes[d->index]) == 0 ? hap_OK : hap_fail;
}

// Gives back locks[0 .. taken-1], the last taken first.
void giveBack(PyxRLockHandle* rl, const LockDescriptor* const* locks, int taken) {
  for (int i = taken - 1; i >= 0; --i) give(rl, locks[i]);
}

// Collects, checks and sorts n descriptors, then takes (or gives back) them all.
int16_t multi(PyxRLockHandle* rl, uint16_t n, va_list args, bool locking) {
  if (rl == nullptr || rl->table == nullptr || rl->count == 0 || n == 0) return hap_fail;
  // A single lock needs no sorting, so it bypasses both the own mutex and the scratch array.
  if (n == 1) {
    const auto* d = va_arg(args, const LockDescriptor*);
    return locking ? take(rl, d) : give(rl, d);
  }
  // The scratch array has one entry per lock of the table; a larger n would write past its end.
  if (n > rl->count) return hap_fail;
  // The scratch array is shared by all callers of this handle; own keeps two requests from mixing
  // their descriptors in it.
  if (os_lockSemaphore(rl->own) != 0) return hap_fail;
  int16_t result = hap_OK;
  for (uint16_t i = 0; i < n; ++i) {
    const auto* d = va_arg(args, const LockDescriptor*);
    // The descriptors are all checked before the first of these mutexes is touched, so a bad one
    // fails the request with no lock changed.
    if (!valid(rl, d)) {
      result = hap_fail;
      break;
    }
    rl->scratch[i] = d;
  }
  if (result == hap_OK) {
    // Ascending order keys for taking, descending for giving back.
    for (uint16_t i = 0; i + 1 < n; ++i) {
      for (uint16_t j = static_cast<uint16_t>(i + 1); j < n; ++j) {
        // Exchange sort: keys 30, 10, 20 become 10, 20, 30 for taking and 30, 20, 10 for giving
        // back.
        const bool swap = locking ? rl->scratch[j]->orderKey < rl->scratch[i]->orderKey
                                  : rl->scratch[j]->orderKey > rl->scratch[i]->orderKey;
        if (swap) {
          const LockDescriptor* t = rl->scratch[i];
          rl->scratch[i] = rl->scratch[j];
          rl->scratch[j] = t;
        }
      }
    }
    for (uint16_t i = 0; i < n; ++i) {
      if (locking) {
        if (take(rl, rl->scratch[i]) != hap_OK) {
          // Here i is the number already taken: a failure at i = 2 gives back entry 1, then entry
          // 0.
          giveBack(rl, rl->scratch, i);
          result = hap_fail;
          break;
        }
      } else if (give(rl, rl->scratch[i]) != hap_OK) {
        result = hap_fail;
        break;
      }
    }
  }
  os_unlockSemaphore(rl->own);
  return result;
}

// Also serves a half-built handle: count stays 0 until the arrays exist, and mutexes not yet
// created are null.
void freeAll(PyxRLockHandle* rl) {
  PyxMemMgr* mm = rl->memmgr;
  if (rl->mutexes != nullptr) {
    for (uint16_t i = 0; i < rl->count; ++i) {
      if (rl->mutexes[i] != nullptr) os_deleteSemaphore(mm, rl->mutexes[i]);
    }
    mm->memFree(mm, rl->mutexes);
  }
  if (rl->own != nullptr) os_deleteSemaphore(mm, rl->own);
  if (rl->scratch != nullptr) mm->memFree(mm, rl->scratch);
  mm->memFree(mm, rl);
}

}  // namespace

PyxRLockHandle* rl_open(PyxMemMgr* mm, const RlLockTable* table) {
  if (mm == nullptr || table == nullptr) return nullptr;
  auto* rl = static_cast<PyxRLockHandle*>(mm->memCalloc(mm, 1, sizeof(PyxRLockHandle)));
  if (rl == nullptr) return nullptr;
  *rl = PyxRLockHandle{rl_lock,         rl_unlock,   rl_varLock, rl_varUnlock,
                       rl_vLock,        rl_vUnlock,  rl_getSemaphore, rl_close,
                       rl_lockResources, rl_unlockResources, table, mm, nullptr, 0,
                       nullptr,         nullptr};
  // At least one element is requested, so a table without locks still opens; lock requests on it
  // then fail because count is 0.
  const size_t n = table->count > 0 ? table->count : 1;
  rl->own = os_createLockingSemaphore(mm, "rlock");
  rl->scratch = static_cast<const LockDescriptor**>(mm->memCalloc(mm, n, sizeof(void*)));
  rl->mutexes = static_cast<PyxSemaphore**>(mm->memCalloc(mm, n, sizeof(void*)));
  bool ok = rl->own != nullptr && rl->scratch != nullptr && rl->mutexes != nullptr;
  if (ok) {
    // Set before the loop so that freeAll also reaches the mutexes created before a failure.
    rl->count = table->count;
    for (uint16_t i = 0; i < table->count && ok; ++i) {
      rl->mutexes[i] = os_createLockingSemaphore(mm, "rlock");
      ok = rl->mutexes[i] != nullptr;
    }
  }
  if (!ok) {
    freeAll(rl);
    return nullptr;
  }
  return rl;
}

int16_t rl_lock(PyxRLockHandle* rl, const LockDescriptor* d) { return take(rl, d); }
int16_t rl_unlock(PyxRLockHandle* rl, const LockDescriptor* d) { return give(rl, d); }

int16_t rl_varLock(PyxRLockHandle* rl, uint32_t n, ...) {
  va_list args;
  va_start(args, n);
  // The range test precedes the narrowing: 65537 would otherwise turn into 1 and lock a single
  // descriptor.
  const int16_t result = n <= UINT16_MAX ? rl_vLock(rl, static_cast<uint16_t>(n), args) : hap_fail;
  va_end(args);
  return result;
}

int16_t rl_varUnlock(PyxRLockHandle* rl, uint32_t n, ...) {
  va_list args;
  va_start(args, n);
  const int16_t result = n <= UINT16_MAX ? rl_vUnlock(rl, static_cast<uint16_t>(n), args) : hap_fail;
  va_end(args);
  return result;
}

int16_t rl_vLock(PyxRLockHandle* rl, uint16_t n, va_list args) { return multi(rl, n, args, true); }
int16_t rl_vUnlock(PyxRLockHandle* rl, uint16_t n, va_list args) {
  return multi(rl, n, args, false);
}

// The mutex still belongs to the handle, and rl_close deletes it.
PyxSemaphore* rl_getSemaphore(PyxRLockHandle* rl, const LockDescriptor* d) {
  return valid(rl, d) ? rl->mutexes[d->index] : nullptr;
}

int16_t rl_close(PyxRLockHandle* rl) {
  if (rl == nullptr) return hap_fail;
  freeAll(rl);
  return hap_OK;
}

// Takes the locks in list order without sorting, so the list must already run in ascending order
// keys to agree with multi. An empty list succeeds with nothing taken, provided the table has
// locks.
int16_t rl_lockResources(PyxRLockHandle* rl, const RlLockList* list) {
  if (rl == nullptr || list == nullptr || rl->count == 0) return hap_fail;
  for (uint16_t i = 0; i < list->count; ++i) {
    if (take(rl, list->locks[i]) != hap_OK) {
      giveBack(rl, list->locks, i);
      return hap_fail;
    }
  }
  return hap_OK;
}

int16_t rl_unlockResources(PyxRLockHandle* rl, const RlLockList* list) {
  if (rl == nullptr || list == nullptr || rl->count == 0) return hap_fail;
  // The counter is signed because the loop ends below 0; an empty list starts at -1 and gives
  // nothing back.
  for (int i = list->count - 1; i >= 0; --i) {
    if (give(rl, list->locks[i]) != hap_OK) return hap_fail;
  }
  return hap_OK;
}
