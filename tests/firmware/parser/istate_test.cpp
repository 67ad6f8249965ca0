// Instrument-state vector: type-checked, bounds-checked writes and reads, change notification,
// flat indexes, start and init, and region save and recall through a store.
#include "firmware/parser/istate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/parser/pyx_os.h"

namespace {

// Exercises an instrument-state vector through the function pointers in its handle, using a small
// table of one group and two elements. The memory manager is opened on the first call and shared
// by the tests, which pass it to is_open and register it under the name ramHandle. Vector does the
// setup in order: open, register the handle, start, initialise, then register the signal function.
// Writes report changes through two file-level counters that Vector resets, so a test must build
// its Vector before it counts. The save and recall test adds a store in memory that plays back the
// blocks it was given.
PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

// These are globals because countHook is a plain function without a user argument. countSignal
// instead gets the address of its counter from registerFunction.
int hookCalls = 0;
int signals = 0;
void countHook(PyxIStateHandle*, const IsvElement*) { ++hookCalls; }
void countSignal(PyxIStateHandle*, const IsvElement*, void* arg) {
  ++*static_cast<int*>(arg);
}

// The block is 24 bytes: eight i16 array values in the first 16, then four zero i16 that serve as
// two i32 values for kPair.
const int16_t kInitial[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
const IsvGroup kGroup = {0, 0, sizeof kInitial, kInitial, countHook};
// Each pair is a step and a count. The first index moves 4 elements and has 2 values, the second
// moves 1 and has 4.
const IsvDimension kDims[] = {{4, 2}, {1, 4}};
const IsvDimensions kShape = {2, kDims};
// An array of 8 i16 (2 x 4) through the standard value functions, and plain 4-byte copies
// after it.
const IsvElement kArray = {ISV_KIND_VALUE_FUNCTIONS, SCPI_DT_I16, 0, 0, 2, &kGroup, &kShape,
                           isv_stdGvalueInt16, isv_stdSvalueInt16};
// Starts at byte 16, right behind the array, with 4 bytes per value. Indexes 0 and 1 end at byte
// 24, the size of the group, so index 2 is outside.
const IsvElement kPair = {0, SCPI_DT_I32, 1, 16, 4, &kGroup, nullptr, nullptr, nullptr};
// Shares the group but is left out of kElements, so lookups must reject it although its offset
// lies within the block.
const IsvElement kStranger = {0, SCPI_DT_I32, 7, 0, 4, &kGroup, nullptr, nullptr, nullptr};
const IsvElement* const kElements[] = {&kArray, &kPair};
// The null pointer ends the group list.
const IsvGroup* const kGroups[] = {&kGroup, nullptr};
const IsvRegion kRegion = {kGroups, nullptr};
const char* const kNames[] = {"ramHandle", "ramHandle"};
const IsvTable kTable = {nullptr, nullptr, nullptr, nullptr, 2, 1, 2, kElements, kNames, &kRegion};

struct Vector {
  PyxIStateHandle* v;
  Vector() {
    v = is_open(memmgr(), &kTable);
    v->registerHandle(v, "ramHandle", memmgr());
    v->start(v);
    v->init(v, nullptr, ISV_BY_GROUP);
    v->registerFunction(v, scpiname::istateSignal, countSignal, &signals);
    // The counters are cleared last, so calls made during setup do not show up in a test's counts.
    hookCalls = 0;
    signals = 0;
  }
  ~Vector() { v->is_close(v); }
};

TEST(IState, WritesAreCheckedByTypeIndexAndBounds) {
  Vector vec;
  PyxIStateHandle* v = vec.v;
  const int16_t value = 42;
  struct Case {
    const IsvElement* element;
    uint32_t index;
    uint8_t type;
    int16_t result;
  };
  // The array's last index is 7, at bytes 14 and 15. Index 0x80000000 times 2 bytes is 0 in 32-bit
  // arithmetic, so a check made only on the byte offset would take it for element 0.
  const Case cases[] = {
      {&kArray, 7, SCPI_DT_I16, hap_OK},
      {&kArray, 8, SCPI_DT_I16, hap_fail},           // past the array's last element
      {&kArray, 0x80000000u, SCPI_DT_I16, hap_fail},  // an index that would wrap the address
      {&kArray, 0, SCPI_DT_I32, hap_fail},           // another type code
      {&kPair, 0, SCPI_DT_I32, hap_OK},
      {&kPair, 1, SCPI_DT_I32, hap_OK},
      {&kPair, 2, SCPI_DT_I32, hap_fail},            // past the group's block
      {&kStranger, 0, SCPI_DT_I32, hap_fail},        // not in the element list
      {nullptr, 0, SCPI_DT_I32, hap_fail},
  };
  for (const Case& c : cases) {
    // The i32 cases copy four bytes, so they need a source of that width; the int16_t value would
    // be read past its end.
    int32_t wide = value;
    const void* source = c.type == SCPI_DT_I16 ? static_cast<const void*>(&value) : &wide;
    EXPECT_EQ(v->safeWrite(v, c.element, source, c.index, c.type), c.result) << c.index;
  }
  // Twelve i16 match the 24 bytes that groupRead copies for the group.
  int16_t back[12];
  ASSERT_EQ(v->groupRead(v, &kGroup, back), hap_OK);
  EXPECT_EQ(back[7], 42);
  EXPECT_EQ(back[0], 1);  // failed writes changed nothing
  int16_t read = 0;
  EXPECT_EQ(v->safeRead(v, &kArray, &read, 8, SCPI_DT_I16), hap_fail);
  EXPECT_EQ(v->safeReadAtomic(v, &kArray, &read, 7, SCPI_DT_I16), hap_OK);
  EXPECT_EQ(read, 42);
}

TEST(IState, OnlyAChangedValueIsNotified) {
  Vector vec;
  PyxIStateHandle* v = vec.v;
  // Equal to the initial value at index 2, so the write succeeds without reaching the hook or the
  // signal.
  const int16_t same = 3;
  const int16_t other = 30;
  EXPECT_EQ(v->safeWrite(v, &kArray, &same, 2, SCPI_DT_I16), hap_OK);
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(signals, 0);
  EXPECT_EQ(v->safeWriteAtomic(v, &kArray, &other, 2, SCPI_DT_I16), hap_OK);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(signals, 1);
  const int32_t plain = 5;  // plain copies always count as a change
  EXPECT_EQ(v->safeWrite(v, &kPair, &plain, 0, SCPI_DT_I32), hap_OK);
  EXPECT_EQ(v->safeWrite(v, &kPair, &plain, 0, SCPI_DT_I32), hap_OK);
  // One signal came from the array and two from the plain copies, although the second copy wrote
  // the same 5.
  EXPECT_EQ(signals, 3);
}

TEST(IState, FlatIndexes) {
  Vector vec;
  PyxIStateHandle* v = vec.v;
  // Suboperation indexes count from 1: {2, 3} gives (2 - 1) * 4 + (3 - 1) = 6. In {3, 1} the first
  // index exceeds its count of 2, so the result is -1.
  const int16_t s23[] = {2, 3};
  const int16_t s31[] = {3, 1};
  EXPECT_EQ(v->calcFlatSubopIndex(v, &kArray, s23), 6);
  EXPECT_EQ(v->calcFlatSubopIndex(v, &kArray, s31), -1);
  // An element without a shape yields 0 whatever the indexes are.
  EXPECT_EQ(v->calcFlatSubopIndex(v, &kPair, s23), 0);
  // Here the indexes count from 0 and follow their number: 1 * 4 + 3 = 7. Index 2 in the first
  // dimension is out of range, and passing one index for a two-dimensional element also gives -1.
  EXPECT_EQ(v->calcFlatIndex(v, &kArray, 2, 1, 3), 7);
  EXPECT_EQ(v->calcFlatIndex(v, &kArray, 2, 2, 0), -1);
  EXPECT_EQ(v->calcFlatIndex(v, &kArray, 1, 0), -1);
  EXPECT_EQ(v->validIsid(v, &kPair), 1);
  EXPECT_EQ(v->validIsid(v, &kStranger), 0);
  EXPECT_EQ(v->getType(v, &kArray), SCPI_DT_I16);
  EXPECT_EQ(v->getType(v, nullptr), 255);
}

TEST(IState, InitByAnotherModeChangesNothing) {
  Vector vec;
  PyxIStateHandle* v = vec.v;
  const int16_t other = 99;
  v->safeWrite(v, &kArray, &other, 0, SCPI_DT_I16);
  // The refused mode must leave the 99 in place. Only the group mode below copies the initial
  // values back, which turns element 0 into 1 again.
  EXPECT_EQ(v->init(v, nullptr, 1), hap_fail);
  int16_t read = 0;
  v->safeRead(v, &kArray, &read, 0, SCPI_DT_I16);
  EXPECT_EQ(read, 99);
  EXPECT_EQ(v->init(v, nullptr, ISV_BY_GROUP), hap_OK);
  v->safeRead(v, &kArray, &read, 0, SCPI_DT_I16);
  EXPECT_EQ(read, 1);
}

TEST(IState, HandlesByName) {
  Vector vec;
  PyxIStateHandle* v = vec.v;
  int cargo = 0;
  // A name that is neither in the table nor a known one is refused, and so is a null pointer under
  // a valid name. The cargo name is accepted although kNames does not list it.
  EXPECT_EQ(v->registerHandle(v, "nothing", &cargo), hap_fail);
  EXPECT_EQ(v->registerHandle(v, "ramHandle", nullptr), hap_fail);
  EXPECT_EQ(v->registerHandle(v, scpiname::cargo, &cargo), hap_OK);
  EXPECT_EQ(v->getHandle(v, scpiname::cargo), &cargo);
  EXPECT_EQ(v->getHandle(v, "ramHandle"), memmgr());
  void* arg = nullptr;
  // The lookup returns the function and hands back the argument registered with it, here the
  // counter set up by Vector.
  EXPECT_EQ(v->getFunction(v, scpiname::istateSignal, &arg), countSignal);
  EXPECT_EQ(arg, &signals);
  EXPECT_EQ(v->getFunction(v, "other", &arg), nullptr);
  EXPECT_EQ(v->registerFunction(v, "other", countSignal, nullptr), hap_fail);
}

// A store that keeps the blocks written, in order.
struct MemoryStore {
  // Must stay the first member: the callbacks receive a pointer to ops, and storeOf casts it back
  // to the whole store.
  IsvStore ops{};
  std::vector<std::string> blocks;
  size_t next = 0;
  int16_t state = hap_OK;
};
MemoryStore* storeOf(IsvStore* s) { return reinterpret_cast<MemoryStore*>(s); }

TEST(IState, RegionSaveAndRecall) {
  MemoryStore store;
  store.ops.write = [](IsvStore* s, const void* data, uint32_t size) -> int16_t {
    storeOf(s)->blocks.emplace_back(static_cast<const char*>(data), size);
    return hap_OK;
  };
  store.ops.rewindWrite = [](IsvStore* s, int) -> int16_t {
    storeOf(s)->blocks.clear();
    return hap_OK;
  };
  store.ops.read = [](IsvStore* s, void* data) -> int16_t {
    MemoryStore* m = storeOf(s);
    // Blocks come back in the order they were written. Reading more blocks than were saved makes
    // at() throw instead of copying stray memory.
    const std::string& b = m->blocks.at(m->next++);
    std::memcpy(data, b.data(), b.size());
    return hap_OK;
  };
  store.ops.rewindRead = [](IsvStore* s, const IsvRegion*) -> int16_t {
    storeOf(s)->next = 0;
    return hap_OK;
  };
  store.ops.status = [](IsvStore* s) -> int16_t { return storeOf(s)->state; };

  Vector vec;
  PyxIStateHandle* v = vec.v;
  const int16_t saved = 1234;
  v->safeWrite(v, &kArray, &saved, 5, SCPI_DT_I16);
  // A nonzero last argument is refused. The successful save that follows must leave one block, for
  // the one group in the region.
  EXPECT_EQ(v->regionSave(v, nullptr, &store.ops, 1), hap_fail);
  ASSERT_EQ(v->regionSave(v, nullptr, &store.ops, 0), hap_OK);
  ASSERT_EQ(store.blocks.size(), 1u);
  // Puts element 5 back to its initial 6, so a later 1234 can only have come from the store.
  v->init(v, nullptr, ISV_BY_GROUP);
  ASSERT_EQ(v->regionRecall(v, nullptr, &store.ops), hap_OK);
  int16_t read = 0;
  v->safeRead(v, &kArray, &read, 5, SCPI_DT_I16);
  EXPECT_EQ(read, 1234);
  // The write callbacks still succeed, so the failure of this save comes from the store's status
  // alone.
  store.state = hap_fail;
  EXPECT_EQ(v->regionSave(v, nullptr, &store.ops, 0), hap_fail);
}

TEST(IState, AnEmptyTableStartsAndInitialises) {
  const IsvRegion empty = {nullptr, nullptr};
  const char* const names[] = {"ramHandle", "ramHandle"};
  // Has names but no elements, and its region has no group list, so start and init must cope with
  // null lists. This test opens and closes the vector itself because Vector is tied to kTable.
  const IsvTable table = {nullptr, nullptr, nullptr, nullptr, 2, 0, 0, nullptr, names, &empty};
  PyxIStateHandle* v = is_open(memmgr(), &table);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->registerHandle(v, "ramHandle", memmgr()), hap_OK);
  EXPECT_EQ(v->start(v), hap_OK);
  EXPECT_EQ(v->init(v, nullptr, ISV_BY_GROUP), hap_OK);
  EXPECT_EQ(v->is_close(v), hap_OK);
  EXPECT_EQ(is_open(nullptr, &table), nullptr);
  EXPECT_EQ(is_open(memmgr(), nullptr), nullptr);
}

}  // namespace
