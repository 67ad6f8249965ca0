// The instrument-state vector (handle name "istate"): typed elements grouped in memory blocks,
// written and read by descriptor with a type check, a bounds check, an optional lock and a
// change notification; regions of groups can be saved to and recalled from a store. Writes and
// reads run in the calling task; the atomic forms and lock/unlock serialise tasks that share it.
#pragma once

#include <cstdint>

#include "firmware/parser/pyx_os.h"
#include "firmware/parser/scpi_objects.h"

struct IsvElement;

using IsvChangeHook = void (*)(PyxIStateHandle* vector, const IsvElement* element);
using IsvSignalFn = void (*)(PyxIStateHandle* vector, const IsvElement* element, void* arg);
using IsvTraceFn = void (*)(void* arg, const char* format, ...);
using IsvSetValue = int16_t (*)(PyxIStateHandle* vector, void* cargo, const IsvElement* element,
                                uint16_t index, uint8_t type, uint32_t size, uint32_t i,
                                void* address, const void* source, uint8_t* changed);
using IsvGetValue = int16_t (*)(PyxIStateHandle* vector, void* cargo, const IsvElement* element,
                                uint16_t index, uint8_t type, uint32_t size, uint32_t i,
                                const void* address, void* destination);

struct IsvGroup {
  uint16_t handleIndex;  // the registered handle (memory manager) that holds the block
  uint16_t groupIndex;   // slot in the vector's block array
  uint32_t size;
  const void* initial;   // size bytes
  IsvChangeHook changeHook;
};

struct IsvDimension {
  uint32_t stride;  // in elements
  uint32_t limit;
};
struct IsvDimensions {
  uint16_t count;
  const IsvDimension* dims;
};

constexpr uint8_t ISV_KIND_VALUE_FUNCTIONS = 4;

struct IsvElement {
  uint8_t kind;  // ISV_KIND_VALUE_FUNCTIONS: through get and set; else a plain copy
  uint8_t type;  // data type code
  uint16_t index;
  uint32_t offset;  // in the group's block
  uint32_t size;    // of one element
  const IsvGroup* group;
  const IsvDimensions* dimensions;
  IsvGetValue get;
  IsvSetValue set;
};

struct IsvRegion {
  const IsvGroup* const* groups;  // null-terminated
  const IsvRegion* next;
};

struct IsvTable {
  PyxResolver* elementResolver;
  PyxResolver* groupResolver;
  IsvTraceFn trace;
  void* traceArg;
  uint16_t handleCount;
  uint16_t groupCount;
  uint16_t elementCount;  // entries of the element list
  const IsvElement* const* elements;
  const char* const* handleNames;
  const IsvRegion* regions;
};

// The store of regionSave and regionRecall (slots 0, 3, 5, 8 and 15 are used).
struct IsvStore {
  int16_t (*write)(IsvStore* store, const void* data, uint32_t size);
  void* reserved1[2];
  int16_t (*rewindWrite)(IsvStore* store, int zero);
  void* reserved4;
  int16_t (*read)(IsvStore* store, void* data);
  void* reserved6[2];
  int16_t (*rewindRead)(IsvStore* store, const IsvRegion* regions);
  void* reserved9[6];
  int16_t (*status)(IsvStore* store);
};

constexpr int ISV_BY_GROUP = 0;

struct PyxIStateHandle {
  int16_t (*safeWrite)(PyxIStateHandle*, const IsvElement*, const void* source, uint32_t index,
                       uint8_t type);
  int16_t (*safeWriteAtomic)(PyxIStateHandle*, const IsvElement*, const void* source,
                             uint32_t index, uint8_t type);
  int16_t (*safeRead)(PyxIStateHandle*, const IsvElement*, void* destination, uint32_t index,
                      uint8_t type);
  int16_t (*safeReadAtomic)(PyxIStateHandle*, const IsvElement*, void* destination,
                            uint32_t index, uint8_t type);
  int32_t (*calcFlatSubopIndex)(PyxIStateHandle*, const IsvElement*, const int16_t* suffixes);
  void (*signal)(PyxIStateHandle*, const IsvElement*);
  int16_t (*lock)(PyxIStateHandle*);
  int16_t (*unlock)(PyxIStateHandle*);
  uint32_t (*getSize)(PyxIStateHandle*, const IsvElement*);
  PyxSemaphore* (*getSemaphore)(PyxIStateHandle*);
  int16_t (*groupRead)(PyxIStateHandle*, const IsvGroup*, void* destination);
  int32_t (*calcFlatIndex)(PyxIStateHandle*, const IsvElement*, int32_t n, ...);
  int (*validIsid)(PyxIStateHandle*, const IsvElement*);
  int16_t (*start)(PyxIStateHandle*);
  int16_t (*init)(PyxIStateHandle*, const IsvRegion* regions, int mode);
  int16_t (*regionSave)(PyxIStateHandle*, const IsvRegion* regions, IsvStore* store, int zero);
  int16_t (*regionRecall)(PyxIStateHandle*, const IsvRegion* regions, IsvStore* store);
  int16_t (*registerFunction)(PyxIStateHandle*, const char* name, IsvSignalFn function,
                              void* arg);
  IsvSignalFn (*getFunction)(PyxIStateHandle*, const char* name, void** arg);
  uint8_t (*getType)(PyxIStateHandle*, const IsvElement*);
  int16_t (*registerHandle)(PyxIStateHandle*, const char* name, void* handle);
  void* (*getHandle)(PyxIStateHandle*, const char* name);
  int16_t (*is_close)(PyxIStateHandle*);
  const IsvTable* table;
  void** groupBlocks;
  PyxMemMgr* memmgr;
  void** handles;
  PyxSemaphore* lockSem;
  IsvSignalFn signalFn;
  void* signalArg;
  void* cargo;
};

PyxIStateHandle* is_open(PyxMemMgr* mm, const IsvTable* table);

// The standard value functions: set compares first and copies only a different value.
#define ISV_VALUE_FUNCTIONS(name)                                                            \
  int16_t isv_stdSvalue##name(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t, \
                              uint32_t, uint32_t, void*, const void*, uint8_t*);            \
  int16_t isv_stdGvalue##name(PyxIStateHandle*, void*, const IsvElement*, uint16_t, uint8_t, \
                              uint32_t, uint32_t, const void*, void*);
ISV_VALUE_FUNCTIONS(Int8)
ISV_VALUE_FUNCTIONS(Boolean)
ISV_VALUE_FUNCTIONS(Int16)
ISV_VALUE_FUNCTIONS(Int32)
ISV_VALUE_FUNCTIONS(GEnum)
ISV_VALUE_FUNCTIONS(Float32)
ISV_VALUE_FUNCTIONS(Float64)
ISV_VALUE_FUNCTIONS(Memcpy)
ISV_VALUE_FUNCTIONS(Strncpy)
#undef ISV_VALUE_FUNCTIONS

extern const char* const is_ident;
