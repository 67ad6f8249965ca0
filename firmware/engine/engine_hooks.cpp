// The engine's upward hooks and what each call does while its hook is missing.
#include "firmware/engine/engine_hooks.h"

#include <atomic>

#include "firmware/services/hook_call.h"

namespace {
// Decouples the acquisition engine from the layers above it through a table of atomic function
// pointers, one for each upward call. EngineHooksInstall fills slots from a struct,
// EngineHooksReset empties them all, and the wrappers load their slot once per call and supply a
// neutral result while it is null. A new hook therefore needs a slot, a line in install, a line in
// reset and a wrapper.
std::atomic<int32_t (*)()> restoreHook{nullptr};
std::atomic<uint32_t (*)(const AcqRecipe*)> expectedBytesHook{nullptr};
std::atomic<void (*)(OPCList*, uint16_t, const Parm*)> appendHook{nullptr};
std::atomic<bool (*)(const char*, double)> applyHook{nullptr};
std::atomic<bool (*)(OPCList*, const char*, double)> appendValueHook{nullptr};
std::atomic<void* (*)(uint16_t, uint32_t, uint32_t, uint8_t)> armHook{nullptr};
std::atomic<void (*)()> resetCountHook{nullptr};
std::atomic<void (*)()> stopCountHook{nullptr};
std::atomic<int32_t (*)()> countHook{nullptr};
std::atomic<int32_t (*)()> countIsrsHook{nullptr};
std::atomic<uint32_t (*)()> lastBytesHook{nullptr};
std::atomic<uint32_t (*)()> expectedWordsHook{nullptr};
std::atomic<uint8_t (*)()> runHook{nullptr};
std::atomic<uint16_t* (*)(uint32_t)> ballocHook{nullptr};
// The last three outputs run record words, type, count. EngineReadRecordPoints has to pass them in
// this order, and since two of them are uint32_t pointers the compiler would not notice a swap.
std::atomic<int32_t (*)(uint16_t, const void*, uint32_t, float*, float*, uint32_t, uint32_t*,
                        uint16_t*, uint32_t*)>
    readPointsHook{nullptr};
std::atomic<int (*)(uint8_t)> testVarsHook{nullptr};
std::atomic<int (*)(uint8_t)> testHook{nullptr};
std::atomic<int (*)(uint8_t)> testUseHook{nullptr};

// T is deduced from both arguments, so a struct field whose signature differs from its slot's does
// not compile.
template <typename T>
void take(std::atomic<T>& into, T from) {
  // Null means the caller has nothing to say about this slot; clearing is left to
  // EngineHooksReset.
  if (from != nullptr) into = from;
}
}  // namespace

// The slots are stored one by one, not as a unit: a call made from another task meanwhile can meet
// a new hook in one slot and the former one in the next.
void EngineHooksInstall(const EngineHooks& hooks) {
  take(restoreHook, hooks.restoreShutdownClearedParms);
  take(expectedBytesHook, hooks.totalExpectedDataBytes);
  take(appendHook, hooks.appendParmOPCs);
  take(applyHook, hooks.parmApplyValue);
  take(appendValueHook, hooks.appendParmValueOPCs);
  take(armHook, hooks.setExpectedDataWords);
  take(resetCountHook, hooks.msResetDataBusPacketCount);
  take(stopCountHook, hooks.msStopDataBusPacketCount);
  take(countHook, hooks.msDataBusPacketCount);
  take(countIsrsHook, hooks.msDataBusPacketCountISRs);
  take(lastBytesHook, hooks.msDataBusLastBytesReceived);
  take(expectedWordsHook, hooks.msDataBusExpectedDataWords);
  take(runHook, hooks.runInProgress);
  take(ballocHook, hooks.balloc);
  take(readPointsHook, hooks.readRecordPoints);
  take(testVarsHook, hooks.initAcquisitionEngineTestVars);
  take(testHook, hooks.initAcquisitionEngineTest);
  take(testUseHook, hooks.initAcquisitionEngineTestUse);
}

// Needed because install ignores null and so cannot undo itself. A slot left out here would keep
// its function after a test or a module stop.
void EngineHooksReset() {
  restoreHook = nullptr;
  expectedBytesHook = nullptr;
  appendHook = nullptr;
  applyHook = nullptr;
  appendValueHook = nullptr;
  armHook = nullptr;
  resetCountHook = nullptr;
  stopCountHook = nullptr;
  countHook = nullptr;
  countIsrsHook = nullptr;
  lastBytesHook = nullptr;
  expectedWordsHook = nullptr;
  runHook = nullptr;
  ballocHook = nullptr;
  readPointsHook = nullptr;
  testVarsHook = nullptr;
  testHook = nullptr;
  testUseHook = nullptr;
}

int32_t EngineRestoreShutdownClearedParms() { return hookOr(restoreHook.load(), 0); }

uint32_t EngineTotalExpectedDataBytes(const AcqRecipe* recipe) {
  return hookOr(expectedBytesHook.load(), 0, recipe);
}

void EngineAppendParmOPCs(OPCList* list, uint16_t signal, const Parm* parm) {
  hookRun(appendHook.load(), list, signal, parm);
}

bool EngineParmApplyValue(const char* name, double value) {
  return hookOr(applyHook.load(), false, name, value);
}

bool EngineAppendParmValueOPCs(OPCList* list, const char* name, double value) {
  return hookOr(appendValueHook.load(), false, list, name, value);
}

// Null covers both a missing hook and a reservation that failed, so the caller tests the pointer
// before using the buffer.
void* EngineSetExpectedDataWords(uint16_t dataType, uint32_t records, uint32_t points,
                                 uint8_t commit) {
  return hookOr(armHook.load(), nullptr, dataType, records, points, commit);
}

void EngineMSResetDataBusPacketCount() { hookRun(resetCountHook.load()); }

void EngineMSStopDataBusPacketCount() { hookRun(stopCountHook.load()); }

int32_t EngineMSDataBusPacketCount() { return hookOr(countHook.load(), -1); }

int32_t EngineMSDataBusPacketCountISRs() { return hookOr(countIsrsHook.load(), -1); }

uint32_t EngineMSDataBusLastBytesReceived() { return hookOr(lastBytesHook.load(), 0); }

uint32_t EngineMSDataBusExpectedDataWords() { return hookOr(expectedWordsHook.load(), 0); }

uint8_t EngineRunInProgress() { return hookOr(runHook.load(), 0); }

uint16_t* EngineBalloc(uint32_t words) { return hookOr(ballocHook.load(), nullptr, words); }

// The three outputs are zeroed before the call, so they hold defined values even when no reader is
// installed; all three pointers must be non-null.
int32_t EngineReadRecordPoints(uint16_t revision, const void* record, uint32_t words,
                               float* masses, float* abunds, uint32_t room, uint32_t* recordWords,
                               uint16_t* type, uint32_t* count) {
  *recordWords = 0;
  *type = 0;
  *count = 0;
  return hookOr(readPointsHook.load(), -1, revision, record, words, masses, abunds, room,
                recordWords, type, count);
}

// Looks at the first of the three test hooks alone; the other two may be set or null without
// changing the answer.
bool EngineTestModuleInstalled() { return testVarsHook.load() != nullptr; }

int EngineInitAcquisitionEngineTestVars(uint8_t powerOn) {
  return hookOr(testVarsHook.load(), 0, powerOn);
}

int EngineInitAcquisitionEngineTest(uint8_t powerOn) { return hookOr(testHook.load(), 0, powerOn); }

int EngineInitAcquisitionEngineTestUse(uint8_t powerOn) {
  return hookOr(testUseHook.load(), 0, powerOn);
}
