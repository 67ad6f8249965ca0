// The engine's upward hooks and what each call does while its hook is missing.
#include "firmware/engine/engine_hooks.h"

#include <atomic>

namespace {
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
std::atomic<int32_t (*)(uint16_t, const void*, uint32_t, float*, float*, uint32_t, uint32_t*,
                        uint16_t*, uint32_t*)>
    readPointsHook{nullptr};
std::atomic<int (*)(uint8_t)> testVarsHook{nullptr};
std::atomic<int (*)(uint8_t)> testHook{nullptr};
std::atomic<int (*)(uint8_t)> testUseHook{nullptr};

template <typename T>
void take(std::atomic<T>& into, T from) {
  if (from != nullptr) into = from;
}
}  // namespace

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

int32_t EngineRestoreShutdownClearedParms() {
  auto hook = restoreHook.load();
  return hook != nullptr ? hook() : 0;
}

uint32_t EngineTotalExpectedDataBytes(const AcqRecipe* recipe) {
  auto hook = expectedBytesHook.load();
  return hook != nullptr ? hook(recipe) : 0;
}

void EngineAppendParmOPCs(OPCList* list, uint16_t signal, const Parm* parm) {
  auto hook = appendHook.load();
  if (hook != nullptr) hook(list, signal, parm);
}

bool EngineParmApplyValue(const char* name, double value) {
  auto hook = applyHook.load();
  return hook != nullptr && hook(name, value);
}

bool EngineAppendParmValueOPCs(OPCList* list, const char* name, double value) {
  auto hook = appendValueHook.load();
  return hook != nullptr && hook(list, name, value);
}

void* EngineSetExpectedDataWords(uint16_t dataType, uint32_t records, uint32_t points,
                                 uint8_t commit) {
  auto hook = armHook.load();
  return hook != nullptr ? hook(dataType, records, points, commit) : nullptr;
}

void EngineMSResetDataBusPacketCount() {
  auto hook = resetCountHook.load();
  if (hook != nullptr) hook();
}

void EngineMSStopDataBusPacketCount() {
  auto hook = stopCountHook.load();
  if (hook != nullptr) hook();
}

int32_t EngineMSDataBusPacketCount() {
  auto hook = countHook.load();
  return hook != nullptr ? hook() : -1;
}

int32_t EngineMSDataBusPacketCountISRs() {
  auto hook = countIsrsHook.load();
  return hook != nullptr ? hook() : -1;
}

uint32_t EngineMSDataBusLastBytesReceived() {
  auto hook = lastBytesHook.load();
  return hook != nullptr ? hook() : 0;
}

uint32_t EngineMSDataBusExpectedDataWords() {
  auto hook = expectedWordsHook.load();
  return hook != nullptr ? hook() : 0;
}

uint8_t EngineRunInProgress() {
  auto hook = runHook.load();
  return hook != nullptr ? hook() : 0;
}

uint16_t* EngineBalloc(uint32_t words) {
  auto hook = ballocHook.load();
  return hook != nullptr ? hook(words) : nullptr;
}

int32_t EngineReadRecordPoints(uint16_t revision, const void* record, uint32_t words,
                               float* masses, float* abunds, uint32_t room, uint32_t* recordWords,
                               uint16_t* type, uint32_t* count) {
  *recordWords = 0;
  *type = 0;
  *count = 0;
  auto hook = readPointsHook.load();
  return hook != nullptr
             ? hook(revision, record, words, masses, abunds, room, recordWords, type, count)
             : -1;
}

bool EngineTestModuleInstalled() { return testVarsHook.load() != nullptr; }

int EngineInitAcquisitionEngineTestVars(uint8_t powerOn) {
  auto hook = testVarsHook.load();
  return hook != nullptr ? hook(powerOn) : 0;
}

int EngineInitAcquisitionEngineTest(uint8_t powerOn) {
  auto hook = testHook.load();
  return hook != nullptr ? hook(powerOn) : 0;
}

int EngineInitAcquisitionEngineTestUse(uint8_t powerOn) {
  auto hook = testUseHook.load();
  return hook != nullptr ? hook(powerOn) : 0;
}
