// The instrument-state vector. Every write and read checks the element against the table, its
// type code, and that the addressed element (offset + size x index) lies inside its group's
// block, so no caller-supplied index can reach memory outside the vector.
#include "firmware/parser/istate.h"

#include <cstdarg>
#include <cstring>

#include "platform/kernel/io.h"

// Implements the operations that is_open installs in the handle's function slots. After is_open,
// registerHandle supplies the memory managers, start allocates a zeroed block for each group, and
// init copies the initial values in; start fails on an unregistered handle, and init passes over a
// group without a block. Element reads and writes go through locate for type and bounds, then a
// plain copy or the element's get or set function moves the value. A write that changed something
// runs the group's change hook, then the registered signal function. Only the atomic forms take
// the lock by themselves.
const char* const is_ident = "@(#)Pyx Rev: 3.00 ; istate Rev 1.00";

namespace {

// Default signal function, installed by is_open and by registerFunction for a null function, so
// signalFn can be called without a null check.
void doNothing(PyxIStateHandle*, const IsvElement*, void*) {}

// The result starts as the element itself and its own index. A resolver can replace both; if it
// leaves u unchanged or sets it to null, the element stands, and a failure code goes straight back
// to the caller.
int16_t elementLookup(PyxIStateHandle* v, const IsvElement* e, uint16_t* index,
                      const IsvElement** usable) {
  *index = e->index;
  *usable = e;
  PyxResolver* resolver = v->table->elementResolver;
  if (resolver == nullptr) return hap_OK;
  const void* u = e;
  const int16_t r = resolver->resolve(resolver, e, e->index, &u);
  if (r != hap_OK) return r;
  if (u != e && u != nullptr) {
    *usable = static_cast<const IsvElement*>(u);
    *index = (*usable)->index;
  }
  return hap_OK;
}

int16_t groupLookup(PyxIStateHandle* v, const IsvGroup* g, uint16_t* index) {
  *index = g->groupIndex;
  PyxResolver* resolver = v->table->groupResolver;
  if (resolver == nullptr) return hap_OK;
  const void* u = g;
  const int16_t r = resolver->resolve(resolver, g, g->groupIndex, &u);
  if (r != hap_OK) return r;
  if (u != g && u != nullptr) *index = static_cast<const IsvGroup*>(u)->groupIndex;
  return hap_OK;
}

// Steps shared by writes and reads: the element, its type, its group block, and the address of
// element i, which must lie inside the block.
int16_t locate(PyxIStateHandle* v, const IsvElement* e, uint32_t i, uint8_t type,
               uint16_t* index, uint8_t** address) {
  // The group is needed below for both the block and its size, so an element without one is
  // refused at once.
  if (v == nullptr || e == nullptr || e->group == nullptr) return hap_fail;
  const IsvElement* usable;
  int16_t r = elementLookup(v, e, index, &usable);
  if (r != hap_OK) return r;
  uint16_t groupIndex;
  r = groupLookup(v, e->group, &groupIndex);
  if (r != hap_OK) return r;
  const IsvTable* t = v->table;
  // The table must hold the resolved descriptor at its own index, so a descriptor that belongs to
  // another table is refused before an address is formed. The type code has to match exactly;
  // nothing is converted.
  if (*index >= t->elementCount || t->elements[*index] != usable || usable->type != type) {
    return hap_fail;
  }
  // A null entry means start has not allocated this group's block, so there is no memory to
  // address.
  if (groupIndex >= t->groupCount || v->groupBlocks[groupIndex] == nullptr) return hap_fail;
  if (e->dimensions != nullptr) {  // an array: at most its last flat index
    uint64_t last = 0;
    // The last flat index is the sum of stride x (limit - 1). With strides 3 and 1 and limits 2
    // and 3 it is 3 + 2 = 5, so i from 0 to 5 passes. A limit of 0 adds nothing, which keeps limit
    // - 1 from wrapping.
    for (uint16_t d = 0; d < e->dimensions->count; ++d) {
      const IsvDimension& dim = e->dimensions->dims[d];
      if (dim.limit > 0) last += uint64_t{dim.stride} * (dim.limit - 1);
    }
    if (i > last) return hap_fail;
  }
  // Computed in 64 bits so that a huge i cannot wrap around to a small end; even the largest
  // 32-bit operands still fit. Offset 8, size 4 and i 2 give 8 + 4 x 3 = 20, which a group of 20
  // bytes holds and one of 19 does not.
  const uint64_t end = uint64_t{e->offset} + uint64_t{e->size} * (uint64_t{i} + 1);
  if (end > e->group->size) return hap_fail;
  *address = static_cast<uint8_t*>(v->groupBlocks[groupIndex]) + e->offset +
             uint64_t{e->size} * i;
  return hap_OK;
}

int16_t safeWrite(PyxIStateHandle* v, const IsvElement* e, const void* source, uint32_t i,
                  uint8_t type) {
  uint16_t index;
  uint8_t* address;
  int16_t r = locate(v, e, i, type, &index, &address);
  if (r != hap_OK) return r;
  // Starts as changed, so a set function only has to clear it when the stored value stays the
  // same. A plain copy leaves it set and therefore notifies even when the bytes are equal.
  uint8_t changed = 1;
  if (e->kind == ISV_KIND_VALUE_FUNCTIONS) {
    if (e->set == nullptr) return hap_fail;
    r = e->set(v, v->cargo, e, index, e->type, e->size, i, address, source, &changed);
  } else {
    std::memmove(address, source, e->size);
  }
  // Notification follows the store, so the hook and the signal function see the new value. Under
  // safeWriteAtomic both run with the lock still held.
  if (r == hap_OK && changed) {
    if (e->group->changeHook != nullptr) e->group->changeHook(v, e);
    v->signalFn(v, e, v->signalArg);
  }
  return r;
}

int16_t safeRead(PyxIStateHandle* v, const IsvElement* e, void* destination, uint32_t i,
                 uint8_t type) {
  uint16_t index;
  uint8_t* address;
  const int16_t r = locate(v, e, i, type, &index, &address);
  if (r != hap_OK) return r;
  // The check for a get function comes after locate, so an element of this kind without one fails
  // even when its address is valid.
  if (e->kind == ISV_KIND_VALUE_FUNCTIONS) {
    if (e->get == nullptr) return hap_fail;
    return e->get(v, v->cargo, e, index, e->type, e->size, i, address, destination);
  }
  std::memmove(destination, address, e->size);
  return hap_OK;
}

// A null vector and a semaphore error both become hap_fail, after which the caller does not hold
// the lock.
int16_t lockVector(PyxIStateHandle* v) {
  return v != nullptr && os_lockSemaphore(v->lockSem) == 0 ? hap_OK : hap_fail;
}

int16_t unlockVector(PyxIStateHandle* v) {
  return v != nullptr && os_unlockSemaphore(v->lockSem) == 0 ? hap_OK : hap_fail;
}

// The lock spans the whole write, including the change hook and the signal. Without the lock
// nothing is written, and the result of unlocking is dropped so that the caller gets the write's
// own code.
int16_t safeWriteAtomic(PyxIStateHandle* v, const IsvElement* e, const void* source, uint32_t i,
                        uint8_t type) {
  if (lockVector(v) != hap_OK) return hap_fail;
  const int16_t r = safeWrite(v, e, source, i, type);
  unlockVector(v);
  return r;
}

int16_t safeReadAtomic(PyxIStateHandle* v, const IsvElement* e, void* destination, uint32_t i,
                       uint8_t type) {
  if (lockVector(v) != hap_OK) return hap_fail;
  const int16_t r = safeRead(v, e, destination, i, type);
  unlockVector(v);
  return r;
}

// Suffixes count from 1, whereas calcFlatIndex counts from 0. With strides 3 and 1 and limits 2
// and 3, suffixes 2 and 3 give 1 x 3 + 2 x 1 = 5. An element without dimensions, or a null suffix
// list, gives index 0; a suffix out of range gives -1. The list must hold one entry per dimension.
int32_t calcFlatSubopIndex(PyxIStateHandle*, const IsvElement* e, const int16_t* suffixes) {
  if (e == nullptr || e->dimensions == nullptr || suffixes == nullptr) return 0;
  int64_t flat = 0;
  for (uint16_t d = 0; d < e->dimensions->count; ++d) {
    const IsvDimension& dim = e->dimensions->dims[d];
    const int32_t s = suffixes[d];
    if (s < 1 || static_cast<uint32_t>(s) > dim.limit) return -1;
    flat += int64_t{s - 1} * dim.stride;
  }
  return flat > INT32_MAX ? -1 : static_cast<int32_t>(flat);
}

// Calls the signal function without a write, and without the group's change hook.
void signalElement(PyxIStateHandle* v, const IsvElement* e) {
  if (v != nullptr) v->signalFn(v, e, v->signalArg);
}

uint32_t getSize(PyxIStateHandle* v, const IsvElement* e) {
  return v != nullptr && e != nullptr ? e->size : 0;
}

PyxSemaphore* getSemaphore(PyxIStateHandle* v) { return v != nullptr ? v->lockSem : nullptr; }

// Copies the whole block, so destination must have room for g->size bytes. It takes no lock; a
// caller that needs a consistent picture while other tasks write must hold the lock around the
// call.
int16_t groupRead(PyxIStateHandle* v, const IsvGroup* g, void* destination) {
  if (v == nullptr || g == nullptr || destination == nullptr) return hap_fail;
  uint16_t index;
  const int16_t r = groupLookup(v, g, &index);
  if (r != hap_OK) return r;
  if (index >= v->table->groupCount || v->groupBlocks[index] == nullptr) return hap_fail;
  std::memcpy(destination, v->groupBlocks[index], g->size);
  return hap_OK;
}

// Expects exactly one int32_t argument per dimension, each counted from 0. Unlike
// calcFlatSubopIndex, it returns -1 for an element without dimensions.
int32_t calcFlatIndex(PyxIStateHandle* v, const IsvElement* e, int32_t n, ...) {
  if (v == nullptr || e == nullptr || e->dimensions == nullptr) return -1;
  if (e->dimensions->count != n) return -1;
  va_list args;
  va_start(args, n);
  int64_t flat = 0;
  for (int32_t d = 0; d < n; ++d) {
    const int32_t index = va_arg(args, int32_t);
    const IsvDimension& dim = e->dimensions->dims[d];
    if (index < 0 || static_cast<uint32_t>(index) >= dim.limit) {
      // Leaves the loop instead of returning, because va_end must still run after va_start.
      flat = -1;
      break;
    }
    flat += int64_t{index} * dim.stride;
  }
  va_end(args);
  return flat > INT32_MAX ? -1 : static_cast<int32_t>(flat);
}

// Valid means that the table entry at the element's own index is this very descriptor. No resolver
// is consulted.
int validIsid(PyxIStateHandle* v, const IsvElement* e) {
  if (v == nullptr || e == nullptr) return 0;
  return e->index < v->table->elementCount && v->table->elements[e->index] == e ? 1 : 0;
}

// Visits the groups region by region in list order and stops at the first result other than
// hap_OK, which becomes the result of the walk. regionSave and regionRecall depend on this order,
// since their write and read calls carry no group index.
template <typename Visit>
int16_t forEachGroup(const IsvRegion* regions, Visit visit) {
  for (const IsvRegion* region = regions; region != nullptr; region = region->next) {
    for (const IsvGroup* const* g = region->groups; g != nullptr && *g != nullptr; ++g) {
      const int16_t r = visit(*g);
      if (r != hap_OK) return r;
    }
  }
  return hap_OK;
}

int16_t start(PyxIStateHandle* v) {
  if (v == nullptr) return hap_fail;
  const IsvTable* t = v->table;
  if (t->trace != nullptr) t->trace(t->traceArg, "handle group array");
  return forEachGroup(t->regions, [&](const IsvGroup* g) -> int16_t {
    // Both indices are checked before they serve as subscripts. If a later group fails, the blocks
    // allocated so far stay in groupBlocks, where closeVector finds and frees them.
    if (g->handleIndex >= t->handleCount || g->groupIndex >= t->groupCount) return hap_fail;
    auto* mm = static_cast<PyxMemMgr*>(v->handles[g->handleIndex]);
    if (mm == nullptr) return hap_fail;
    void* block = mm->memMalloc(mm, g->size);
    if (block == nullptr) return hap_fail;
    // init leaves a group without initial data alone, so such a group keeps these zeros as its
    // starting state.
    std::memset(block, 0, g->size);
    // Stored under the group's own index without the resolver, which acts only on later lookups
    // and can direct them to another group's block.
    v->groupBlocks[g->groupIndex] = block;
    if (t->trace != nullptr) t->trace(t->traceArg, "\t%x", static_cast<unsigned>(
                                          reinterpret_cast<uintptr_t>(block)));
    return hap_OK;
  });
}

int16_t init(PyxIStateHandle* v, const IsvRegion* regions, int mode) {
  if (v == nullptr) {
    osPrintf("isvector->init: is == NULL\n");
    return hap_fail;
  }
  if (mode != ISV_BY_GROUP) {
    osPrintf("isvector->init: mode != ISV_BY_GROUP.  mode = %d\n", mode);
    return hap_fail;
  }
  // A null region list means every region of the table; a given list resets only its own groups.
  // The values are copied straight into the blocks, with no change hook and no signal.
  return forEachGroup(regions != nullptr ? regions : v->table->regions,
                      [&](const IsvGroup* g) -> int16_t {
                        uint16_t index;
                        const int16_t r = groupLookup(v, g, &index);
                        if (r != hap_OK) {
                          osPrintf("isvector->init: getGroupIndex --> %d\n", r);
                          return r;
                        }
                        // A group without a block or without initial data is skipped and does not
                        // count as a failure.
                        if (index < v->table->groupCount && v->groupBlocks[index] != nullptr &&
                            g->initial != nullptr) {
                          std::memcpy(v->groupBlocks[index], g->initial, g->size);
                        }
                        return hap_OK;
                      });
}

// Folds a resolver failure, an index out of range and an unallocated block into one null result,
// which save and recall treat as a failure.
void* blockOf(PyxIStateHandle* v, const IsvGroup* g) {
  uint16_t index;
  if (groupLookup(v, g, &index) != hap_OK || index >= v->table->groupCount) return nullptr;
  return v->groupBlocks[index];
}

int16_t regionSave(PyxIStateHandle* v, const IsvRegion* regions, IsvStore* store, int zero) {
  if (v == nullptr || store == nullptr || zero != 0) return hap_fail;
  store->rewindWrite(store, 0);
  int16_t r = store->status(store);
  if (r != hap_OK) return r;
  return forEachGroup(regions != nullptr ? regions : v->table->regions,
                      [&](const IsvGroup* g) -> int16_t {
                        void* block = blockOf(v, g);
                        if (block == nullptr) return hap_fail;
                        // The outcome is taken from status after the transfer, so a failed write
                        // ends the walk at this group.
                        store->write(store, block, g->size);
                        return store->status(store);
                      });
}

int16_t regionRecall(PyxIStateHandle* v, const IsvRegion* regions, IsvStore* store) {
  if (v == nullptr || store == nullptr) return hap_fail;
  const IsvRegion* list = regions != nullptr ? regions : v->table->regions;
  // The store receives the region list before the first read, and the walk below uses that same
  // list. Recalled data goes straight into the blocks without hooks or signals, and a failure
  // midway leaves the earlier groups already recalled.
  store->rewindRead(store, list);
  int16_t r = store->status(store);
  if (r != hap_OK) return r;
  return forEachGroup(list, [&](const IsvGroup* g) -> int16_t {
    void* block = blockOf(v, g);
    if (block == nullptr) return hap_fail;
    store->read(store, block);
    return store->status(store);
  });
}

// Accepts a single name, the one for the signal function. A null function switches notification
// off by restoring doNothing.
int16_t registerFunction(PyxIStateHandle* v, const char* name, IsvSignalFn fn, void* arg) {
  if (v == nullptr || name == nullptr || std::strcmp(name, scpiname::istateSignal) != 0) {
    return hap_fail;
  }
  v->signalFn = fn != nullptr ? fn : doNothing;
  v->signalArg = arg;
  return hap_OK;
}

// With nothing registered the result is doNothing, not null; null means a wrong name or a missing
// vector.
IsvSignalFn getFunction(PyxIStateHandle* v, const char* name, void** arg) {
  if (v == nullptr || name == nullptr || std::strcmp(name, scpiname::istateSignal) != 0) {
    return nullptr;
  }
  if (arg != nullptr) *arg = v->signalArg;
  return v->signalFn;
}

uint8_t getType(PyxIStateHandle* v, const IsvElement* e) {
  return v != nullptr && e != nullptr ? e->type : 255;
}

int16_t registerHandle(PyxIStateHandle* v, const char* name, void* handle) {
  if (v == nullptr || name == nullptr || handle == nullptr) return hap_fail;
  // The cargo name is tested before the table's names and kept in its own field, so it needs no
  // slot in the handle table.
  if (std::strcmp(name, scpiname::cargo) == 0) {
    v->cargo = handle;
    return hap_OK;
  }
  bool matched = false;
  // The loop runs on after a match, so each slot that carries this name receives the handle.
  // getHandle returns the first such slot.
  for (uint16_t i = 0; i < v->table->handleCount; ++i) {
    if (v->table->handleNames[i] != nullptr && std::strcmp(v->table->handleNames[i], name) == 0) {
      v->handles[i] = handle;
      matched = true;
    }
  }
  return matched ? hap_OK : hap_fail;
}

void* getHandle(PyxIStateHandle* v, const char* name) {
  if (v == nullptr || name == nullptr) return nullptr;
  if (std::strcmp(name, scpiname::cargo) == 0) return v->cargo;
  for (uint16_t i = 0; i < v->table->handleCount; ++i) {
    if (v->table->handleNames[i] != nullptr && std::strcmp(v->table->handleNames[i], name) == 0) {
      return v->handles[i];
    }
  }
  return nullptr;
}

// No task may still be using the vector here, since the semaphore goes first and the handle itself
// last.
int16_t closeVector(PyxIStateHandle* v) {
  if (v == nullptr) return hap_fail;
  PyxMemMgr* mm = v->memmgr;
  os_deleteSemaphore(mm, v->lockSem);
  forEachGroup(v->table->regions, [&](const IsvGroup* g) -> int16_t {
    if (g->groupIndex < v->table->groupCount && v->groupBlocks[g->groupIndex] != nullptr &&
        g->handleIndex < v->table->handleCount && v->handles[g->handleIndex] != nullptr) {
      // Each block goes back to the memory manager that start took it from, so the registered
      // managers must outlive the vector. The handle array is freed only after this walk because
      // the walk reads it.
      auto* owner = static_cast<PyxMemMgr*>(v->handles[g->handleIndex]);
      owner->memFree(owner, v->groupBlocks[g->groupIndex]);
      v->groupBlocks[g->groupIndex] = nullptr;
    }
    return hap_OK;
  });
  mm->memFree(mm, v->groupBlocks);
  mm->memFree(mm, v->handles);
  mm->memFree(mm, v);
  return hap_OK;
}

// Loads both values through memcpy, so neither pointer has to be aligned for T. It only ever
// clears changed and relies on the caller to have set it to 1.
template <typename T>
int16_t setCompared(void* address, const void* source, uint8_t* changed) {
  T now;
  T next;
  std::memcpy(&now, address, sizeof(T));
  std::memcpy(&next, source, sizeof(T));
  if (now == next) {  // floating NaN never compares equal: always a change
    *changed = 0;
    return hap_OK;
  }
  std::memcpy(address, &next, sizeof(T));
  return hap_OK;
}

}  // namespace

PyxIStateHandle* is_open(PyxMemMgr* mm, const IsvTable* table) {
  if (mm == nullptr || table == nullptr) return nullptr;
  auto* v = static_cast<PyxIStateHandle*>(mm->memMalloc(mm, sizeof(PyxIStateHandle)));
  if (v == nullptr) return nullptr;
  std::memset(v, 0, sizeof *v);
  // At least one slot is requested, so a table without groups or handles does not lead to an
  // allocation of zero bytes.
  const size_t groups = table->groupCount > 0 ? table->groupCount : 1;
  const size_t handles = table->handleCount > 0 ? table->handleCount : 1;
  v->groupBlocks = static_cast<void**>(mm->memMalloc(mm, groups * sizeof(void*)));
  v->handles = static_cast<void**>(mm->memMalloc(mm, handles * sizeof(void*)));
  v->lockSem = os_createLockingSemaphore(mm, "isLk");
  if (v->groupBlocks == nullptr || v->handles == nullptr || v->lockSem == nullptr) {
    if (v->lockSem != nullptr) os_deleteSemaphore(mm, v->lockSem);
    mm->memFree(mm, v->groupBlocks);
    mm->memFree(mm, v->handles);
    mm->memFree(mm, v);
    return nullptr;
  }
  // Null entries are how the other functions recognise a missing block or handle, so both arrays
  // must be cleared before use.
  std::memset(v->groupBlocks, 0, groups * sizeof(void*));
  std::memset(v->handles, 0, handles * sizeof(void*));
  v->safeWrite = safeWrite;
  v->safeWriteAtomic = safeWriteAtomic;
  v->safeRead = safeRead;
  v->safeReadAtomic = safeReadAtomic;
  v->calcFlatSubopIndex = calcFlatSubopIndex;
  v->signal = signalElement;
  v->lock = lockVector;
  v->unlock = unlockVector;
  v->getSize = getSize;
  v->getSemaphore = getSemaphore;
  v->groupRead = groupRead;
  v->calcFlatIndex = calcFlatIndex;
  v->validIsid = validIsid;
  v->start = start;
  v->init = init;
  v->regionSave = regionSave;
  v->regionRecall = regionRecall;
  v->registerFunction = registerFunction;
  v->getFunction = getFunction;
  v->getType = getType;
  v->registerHandle = registerHandle;
  v->getHandle = getHandle;
  v->is_close = closeVector;
  v->table = table;
  v->memmgr = mm;
  v->signalFn = doNothing;
  return v;
}

// The copies use sizeof(T) and ignore the size argument, so an element that uses one of these
// pairs must have exactly that size.
#define ISV_TYPED(name, T)                                                                   \
  int16_t isv_stdSvalue##name(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t, \
                              uint32_t, uint32_t, void* address, const void* source,        \
                              uint8_t* changed) {                                           \
    return setCompared<T>(address, source, changed);                                        \
  }                                                                                         \
  int16_t isv_stdGvalue##name(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t, \
                              uint32_t, uint32_t, const void* address, void* destination) { \
    std::memcpy(destination, address, sizeof(T));                                           \
    return hap_OK;                                                                          \
  }
// Unsigned types serve for the integers because the set function only tests for equality, which
// gives the same answer for signed values of the same width.
ISV_TYPED(Int8, uint8_t)
ISV_TYPED(Boolean, uint8_t)
ISV_TYPED(Int16, uint16_t)
ISV_TYPED(Int32, uint32_t)
ISV_TYPED(GEnum, uint32_t)
ISV_TYPED(Float32, float)
ISV_TYPED(Float64, double)
#undef ISV_TYPED

int16_t isv_stdSvalueMemcpy(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t,
                            uint32_t size, uint32_t, void* address, const void* source,
                            uint8_t* changed) {
  // Compares raw bytes, so two structures that differ only in padding count as different and cause
  // a notification.
  if (std::memcmp(address, source, size) == 0) {
    *changed = 0;
    return hap_OK;
  }
  std::memmove(address, source, size);
  return hap_OK;
}

int16_t isv_stdGvalueMemcpy(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t,
                            uint32_t size, uint32_t, const void* address, void* destination) {
  std::memmove(destination, address, size);
  return hap_OK;
}

int16_t isv_stdSvalueStrncpy(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t,
                             uint32_t size, uint32_t, void* address, const void* source,
                             uint8_t* changed) {
  char* stored = static_cast<char*>(address);
  const char* text = static_cast<const char*>(source);
  // The comparison ends at the terminator, so bytes stored after it do not count as a difference.
  if (std::strncmp(stored, text, size) == 0) {
    *changed = 0;
    return hap_OK;
  }
  // Shorter text is padded with zeros: with size 4, "AB" is stored as A, B, 0, 0. Text of size
  // characters or more fills the field without a terminator, so whoever reads it must stop at
  // size.
  std::strncpy(stored, text, size);
  return hap_OK;
}

int16_t isv_stdGvalueStrncpy(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t,
                             uint32_t size, uint32_t, const void* address, void* destination) {
  std::strncpy(static_cast<char*>(destination), static_cast<const char*>(address), size);
  return hap_OK;
}
