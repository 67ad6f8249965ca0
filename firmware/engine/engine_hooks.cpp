// The engine's upward hooks and what each call does while its hook is missing.
#include "firmware/engine/engine_hooks.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<int32_t (*)()> restoreHook{nullptr};
std::atomic<bool (*)(const char*, uint16_t, double*)> parmOnValueHook{nullptr};
std::atomic<uint32_t (*)(const AcqRecipe*)> expectedBytesHook{nullptr};
std::atomic<const char* (*)(const Parm*)> mnemonicHook{nullptr};
std::atomic<uint32_t (*)(uint16_t, const Parm*, double, int)> dacBitsHook{nullptr};
std::atomic<double (*)(uint16_t, const Parm*, double)> dacUnitsHook{nullptr};
std::atomic<double (*)(uint16_t, const Parm*)> minHook{nullptr};
std::atomic<double (*)(uint16_t, const Parm*)> maxHook{nullptr};
std::atomic<const Parm* (*)(uint16_t)> walkHook{nullptr};
std::atomic<bool (*)(const Parm*, uint32_t)> differHook{nullptr};
std::atomic<void (*)(OPCList*, uint16_t, const Parm*)> appendHook{nullptr};
std::atomic<uint32_t (*)(const Parm*)> maxDelayHook{nullptr};
std::atomic<uint32_t (*)(const Parm*, uint16_t, uint16_t)> changeDelayHook{nullptr};
std::atomic<bool (*)(const char*, const char*)> optionHook{nullptr};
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
  if (hooks.restoreShutdownClearedParms != nullptr) restoreHook = hooks.restoreShutdownClearedParms;
  if (hooks.parmOnValue != nullptr) parmOnValueHook = hooks.parmOnValue;
  if (hooks.totalExpectedDataBytes != nullptr) expectedBytesHook = hooks.totalExpectedDataBytes;
  if (hooks.parmMnemonic != nullptr) mnemonicHook = hooks.parmMnemonic;
  if (hooks.parmToDacBits != nullptr) dacBitsHook = hooks.parmToDacBits;
  if (hooks.parmToDacUnits != nullptr) dacUnitsHook = hooks.parmToDacUnits;
  if (hooks.parmMinValueSS != nullptr) minHook = hooks.parmMinValueSS;
  if (hooks.parmMaxValueSS != nullptr) maxHook = hooks.parmMaxValueSS;
  if (hooks.signalSpecificMseParm != nullptr) walkHook = hooks.signalSpecificMseParm;
  if (hooks.parmOnValuesDifferBySignal != nullptr) differHook = hooks.parmOnValuesDifferBySignal;
  if (hooks.appendParmOPCs != nullptr) appendHook = hooks.appendParmOPCs;
  if (hooks.parmMaxDelay != nullptr) maxDelayHook = hooks.parmMaxDelay;
  if (hooks.parmSignalChangeDelay != nullptr) changeDelayHook = hooks.parmSignalChangeDelay;
  if (hooks.optionIs != nullptr) optionHook = hooks.optionIs;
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
  parmOnValueHook = nullptr;
  expectedBytesHook = nullptr;
  mnemonicHook = nullptr;
  dacBitsHook = nullptr;
  dacUnitsHook = nullptr;
  minHook = nullptr;
  maxHook = nullptr;
  walkHook = nullptr;
  differHook = nullptr;
  appendHook = nullptr;
  maxDelayHook = nullptr;
  changeDelayHook = nullptr;
  optionHook = nullptr;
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

bool EngineParmOnValue(const char* name, uint16_t signal, double* value) {
  auto hook = parmOnValueHook.load();
  return hook != nullptr && hook(name, signal, value);
}

uint32_t EngineTotalExpectedDataBytes(const AcqRecipe* recipe) {
  auto hook = expectedBytesHook.load();
  return hook != nullptr ? hook(recipe) : 0;
}

const char* EngineParmMnemonic(const Parm* parm) {
  auto hook = mnemonicHook.load();
  return hook != nullptr ? hook(parm) : "";
}

uint32_t EngineParmToDacBits(uint16_t signal, const Parm* parm, double value, int polarity) {
  auto hook = dacBitsHook.load();
  return hook != nullptr ? hook(signal, parm, value, polarity) : 0;
}

double EngineParmToDacUnits(uint16_t signal, const Parm* parm, double value) {
  auto hook = dacUnitsHook.load();
  return hook != nullptr ? hook(signal, parm, value) : 0.0;
}

double EngineParmMinValueSS(uint16_t signal, const Parm* parm) {
  auto hook = minHook.load();
  return hook != nullptr ? hook(signal, parm) : -HUGE_VAL;
}

double EngineParmMaxValueSS(uint16_t signal, const Parm* parm) {
  auto hook = maxHook.load();
  return hook != nullptr ? hook(signal, parm) : HUGE_VAL;
}

const Parm* EngineSignalSpecificMseParm(uint16_t k) {
  auto hook = walkHook.load();
  return hook != nullptr ? hook(k) : nullptr;
}

bool EngineParmOnValuesDifferBySignal(const Parm* parm, uint32_t signalMask) {
  auto hook = differHook.load();
  return hook != nullptr && hook(parm, signalMask);
}

void EngineAppendParmOPCs(OPCList* list, uint16_t signal, const Parm* parm) {
  auto hook = appendHook.load();
  if (hook != nullptr) hook(list, signal, parm);
}

uint32_t EngineParmMaxDelay(const Parm* parm) {
  auto hook = maxDelayHook.load();
  return hook != nullptr ? hook(parm) : 0;
}

uint32_t EngineParmSignalChangeDelay(const Parm* parm, uint16_t from, uint16_t to) {
  auto hook = changeDelayHook.load();
  return hook != nullptr ? hook(parm, from, to) : 0;
}

bool EngineOptionIs(const char* name, const char* value) {
  auto hook = optionHook.load();
  return hook != nullptr && hook(name, value);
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
