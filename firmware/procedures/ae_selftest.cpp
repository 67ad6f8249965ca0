// The self-test harness: the test area reserved in the data buffer, the run-and-compare step,
// the capture of a recipe's records and their split into per-signal masses and abundances.
#include "firmware/procedures/ae_selftest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/ae_test_checks.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

// The test statics: one set for the whole firmware, owned by the self-test that runs.
struct SelfTestArea {
  uint32_t maxPts = 0;
  uint32_t areaWords = 0;  // E: words of the receive area and of the target area each
  uint16_t* receive = nullptr;
  uint16_t* target = nullptr;
  float* fake = nullptr;
  float* arrays[4] = {};
};
SelfTestArea area;
std::vector<float> fakeStore;
std::vector<float> arrayStore;

// The largest record of the tests: one record without header of maxPts + 20 points.
constexpr uint16_t TEST_RECORD_TYPE = 0;

uint32_t computeMaxPts() {
  if (!(msConfig.massStep > 0.0) || !(msConfig.maxMass > 0.0)) return 9;
  return static_cast<uint32_t>(msConfig.maxMass / msConfig.massStep) + 9;
}

void traceBothRecords(const uint16_t* target, uint32_t targetWords, const uint16_t* received,
                      uint32_t receivedWords) {
  traceMsg("performAERecipe: vvvvvvvvvv Data record expected vvvvvvvvvv");
  traceBuffer(target, targetWords);
  traceMsg("performAERecipe: vvvvvvvvvv Data record received vvvvvvvvvv");
  traceBuffer(received, receivedWords);
}

// Polls the engine until its set has run and its package has left, for at most the time the
// engine is given to finish a previous acquisition (a later run reports one still going).
void waitEngineIdle() {
  TqTimerValue start;
  readTqTimer(&start);
  while (AE_Acquiring() && timeSince(&start) <= AE_EXEC_PREVIOUS_WAIT_USEC)
    YieldCPU(AE_EXEC_POLL_USEC);
}

[[noreturn]] void failExecution(int32_t status) {
  postError(ERR_SYSTEM, "Error executing acquisition engine test recipe = %d.",
            static_cast<int>(status));
  LongJump(status);
}

// One record's pairs in the configured revision, at most room of them; *recordWords how far
// the record reaches. 0, or -1 after posting.
int32_t readRecordPairs(const uint16_t* record, uint32_t words, float* masses, float* abunds,
                        uint32_t room, uint32_t* count, uint32_t* recordWords) {
  uint16_t type = 0;
  const int32_t status = EngineReadRecordPoints(msConfig.dataFormat, record, words, masses,
                                                abunds, room, recordWords, &type, count);
  if (status == -2) {
    postError(ERR_SYSTEM, "Attempt to check multi-signal data unsupported type: %d",
              static_cast<int>(type));
    return -1;
  }
  if (status != 0) {
    postError(ERR_SYSTEM, "Attempt to check multi-signal data unsupported data format: %d",
              static_cast<int>(msConfig.dataFormat));
    return -1;
  }
  return 0;
}

// Splits the records of one execution per signal block into the side's lists, never past the
// side's room; unwinds with the first failure.
void splitRecords(const AcqRecipe* recipe, const uint16_t* records, uint32_t words,
                  AETestSignalData* side) {
  uint32_t at = 0;
  uint32_t position = side->total;
  const uint16_t signals = std::min<uint16_t>(recipe->nSignals, ACQ_MAX_SIGNALS);
  for (uint16_t s = 0; s < signals; ++s) {
    side->start[s] = position;
    side->count[s] = 0;
    if (static_cast<int16_t>(recipe->signals[s].signal) < 0) continue;
    if (records == nullptr || at >= words) continue;
    const uint32_t room = side->room > position ? side->room - position : 0;
    uint32_t count = 0;
    uint32_t length = 0;
    float* masses = side->masses != nullptr ? side->masses + position : nullptr;
    ThrowOnStatus(readRecordPairs(records + at, words - at, masses, side->abunds + position, room,
                                  &count, &length));
    if (length == 0) break;
    side->count[s] = count;
    position += count;
    side->total += count;
    at += length;
  }
}

}  // namespace

// From the configured range at every call: a self-test on another range must not see the limit
// of the one before.
uint32_t aeSelfTestMaxPts() { return computeMaxPts(); }
uint32_t aeSelfTestAreaWords() { return area.areaWords; }
uint16_t* aeSelfTestReceiveArea() { return area.receive; }
float* aeSelfTestFakeCopy() { return area.fake; }

int32_t setupBuffers() {
  const uint32_t maxPts = computeMaxPts();
  EngineSetExpectedDataWords(TEST_RECORD_TYPE, 1, maxPts + 20, 0);
  const uint32_t e = (EngineMSDataBusExpectedDataWords() + 1) & ~1u;
  // Only what the DMA and the comparison need lies in the data buffer: the receive and target
  // areas. The model's fake copy and scratch arrays never take DMA data and would not fit
  // beside them on the largest mass range (above the whole buffer in revision 2), so they live
  // in memory of their own. The model reads its fake copy by DAC code: it holds a whole code
  // range even when maxPts is smaller.
  const uint32_t words = 2 * e;
  uint16_t* start = EngineBalloc(words);
  if (start == nullptr) {
    postError(ERR_SYSTEM, "Error allocating %ld bytes of data buffer space for tests.",
              static_cast<long>(2L * words));
    return -1;
  }
  // Armed again: the test DMA lands at the start of the test area.
  EngineSetExpectedDataWords(TEST_RECORD_TYPE, 1, maxPts + 20, 0);
  const uint32_t fakeEntries = std::max(maxPts, AE_TEST_FAKE_CODES);
  fakeStore.assign(fakeEntries, 0.0f);
  arrayStore.assign(4 * static_cast<size_t>(maxPts), 0.0f);
  area.maxPts = maxPts;
  area.areaWords = e;
  area.receive = start;
  area.target = start + e;
  area.fake = fakeStore.data();
  for (uint32_t i = 0; i < 4; ++i) area.arrays[i] = arrayStore.data() + i * maxPts;
  AETestAreas areas;
  areas.target = area.target;
  areas.targetWords = e;
  areas.fake = area.fake;
  areas.pointMasses = area.arrays[0];
  areas.pointAbunds = area.arrays[1];
  areas.peakMasses = area.arrays[2];
  areas.peakAbunds = area.arrays[3];
  areas.scratchLength = maxPts;
  aeSetTestAreas(areas);
  return 0;
}

int32_t performAERecipe(const AcqRecipe* recipe, const uint16_t* target, uint32_t targetWords,
                        const char* name) {
  const uint32_t limit = 2 * aeSelfTestMaxPts();
  if (targetWords >= limit) {
    postError(ERR_SYSTEM, "performAERecipe/%s: recipe will produce > %d words.", name,
              static_cast<int>(limit));
    return -1;
  }
  auto* received = static_cast<uint16_t*>(SetTotalExpectedDataWords(recipe, 0));
  if (received != nullptr) {
    const uint32_t clear = area.areaWords != 0 ? std::min(limit, area.areaWords) : limit;
    std::memset(received, 0, sizeof(uint16_t) * clear);
  }
  uint32_t receivedWords = 0;
  const int32_t caught = CatchLongJump([&] {
    // Nowhere to land (posted by the data bus): nothing could be compared.
    if (received == nullptr) LongJump(-1);
    const int32_t status = AEExecuteRecipe(recipe, 1);
    if (status != 0) failExecution(status);
    float tolerance = 0.005f;
    if (recipe->masgs != 0) tolerance += static_cast<float>(msConfig.massStep);
    receivedWords = EngineMSDataBusLastBytesReceived() / 2;
    const int32_t check =
        msConfig.dataFormat == 1
            ? checkDataRecsAgainstTgtR1(received, receivedWords, target, targetWords, tolerance,
                                        name)
            : checkDataRecsAgainstTgtR2(received, receivedWords, target, targetWords, tolerance,
                                        name);
    if (check != 0) {
      traceBothRecords(target, targetWords, received, receivedWords);
      LongJump(-1);
    }
  });
  if (caught == 3) traceBothRecords(target, targetWords, received, receivedWords);
  if (caught != 0)
    postError(ERR_SYSTEM, "Error performing acquisition engine test recipe = %d.",
              static_cast<int>(caught));
  return caught;
}

int32_t getTestScanData(const AcqRecipe* recipe, uint16_t** received, uint32_t* words,
                        int32_t scans) {
  auto* buffer = static_cast<uint16_t*>(SetTotalExpectedDataWords(recipe, 0));
  *received = buffer;
  *words = 0;
  const int32_t caught = CatchLongJump([&] {
    if (buffer == nullptr) LongJump(-1);
    int32_t status = 0;
    if (scans > 0) {
      status = AEExecuteRecipe(recipe, scans);
    } else if (scans == 0) {
      // Nothing to count (every record held back, as in a time filter's quiet start): the
      // set's package still comes, and what was received is known only once it has.
      status = AEExecuteRecipe(recipe, 0);
      if (status == 0) waitEngineIdle();
    } else {
      status = AEExecuteRecipe(recipe, 0);
      if (status == 0) {
        delayUsec(static_cast<uint32_t>(-static_cast<int64_t>(scans)));
        AENoteNowAcquiring(0);
      }
    }
    if (status != 0) failExecution(status);
  });
  *words = EngineMSDataBusLastBytesReceived() / 2;
  return caught;
}

int32_t extractMassAbunVals(const uint16_t* record, uint32_t words, float* masses, float* abunds,
                            uint32_t* count, uint32_t room) {
  uint32_t recordWords = 0;
  return readRecordPairs(record, words, masses, abunds, room, count, &recordWords);
}

int32_t getTestSignalMassAbundances(const AcqRecipe* recipe, int32_t scans,
                                    AETestSignalData* target, AETestSignalData* received) {
  uint16_t* targetRecords = nullptr;
  uint32_t targetWords = 0;
  uint16_t* receivedRecords = nullptr;
  uint32_t receivedWords = 0;
  const int32_t caught = CatchLongJump([&] {
    AcqRecipe working = *recipe;
    ThrowOnStatus(fillInMaxNoPeaks(&working));
    if (SetTotalExpectedDataWords(&working, 0) == nullptr) LongJump(-1);
    ThrowOnStatus(FillInAcquireTarget(&working, 0, &targetRecords, &targetWords));
    splitRecords(&working, targetRecords, targetWords, target);
    ThrowOnStatus(getTestScanData(&working, &receivedRecords, &receivedWords, scans));
    splitRecords(&working, receivedRecords, receivedWords, received);
  });
  if (caught == 3) traceBothRecords(targetRecords, targetWords, receivedRecords, receivedWords);
  return caught;
}
