// The self-test harness: the test area reserved in the data buffer, the run-and-compare step,
// the capture of a recipe's records and their split into per-signal masses and abundances.
#include "firmware/engine/ae_selftest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config.h"
#include "firmware/control/ms_utils.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/ae_test_checks.h"
#include "firmware/engine/ae_test_records.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_post.h"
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

uint32_t be16At(const uint16_t* buffer, uint32_t word) {
  const auto* b = reinterpret_cast<const uint8_t*>(buffer);
  return static_cast<uint32_t>(b[2 * word]) << 8 | b[2 * word + 1];
}

uint32_t le32At(const uint8_t* b, uint32_t byte) {
  return static_cast<uint32_t>(b[byte]) | static_cast<uint32_t>(b[byte + 1]) << 8 |
         static_cast<uint32_t>(b[byte + 2]) << 16 | static_cast<uint32_t>(b[byte + 3]) << 24;
}

// A record's length in 16-bit words in the configured revision (0 when not even its length
// word is there).
uint32_t recordWords(const uint16_t* record, uint32_t words) {
  if (msConfig.dataFormat != 2) return words >= 1 ? be16At(record, 0) : 0;
  return words >= 2 ? le32At(reinterpret_cast<const uint8_t*>(record), 0) : 0;
}

// Revision 2: the type at byte 6; a record without header has its points from byte 8 to its end,
// scan and SIM records their count at byte 28 and points from byte 40. A point is a mass in
// 1/100 AMU of two bytes (three when the second has bit 7) and an abundance of seven bits a byte,
// low first, bit 7 marking that more follow, the last byte holding six.
int32_t extractRev2(const uint8_t* rec, uint32_t bytes, float* masses, float* abunds,
                    uint32_t room, uint32_t* count) {
  if (bytes < 8) return 0;
  const uint32_t type = static_cast<uint32_t>(rec[6]) | static_cast<uint32_t>(rec[7]) << 8;
  uint32_t at = 0;
  uint32_t limit = UINT32_MAX;
  if (type == 0) {
    at = 8;
  } else if (type == 1 || type == 3) {
    if (bytes < 40) return 0;
    limit = le32At(rec, 28);
    at = 40;
  } else {
    postError(-310, "Attempt to check multi-signal data unsupported type: %d",
              static_cast<int>(type));
    return -1;
  }
  uint32_t n = 0;
  while (n < limit && n < room && bytes - at >= 3) {
    uint32_t mass = rec[at] | static_cast<uint32_t>(rec[at + 1] & 0x7F) << 8;
    const bool third = (rec[at + 1] & 0x80) != 0;
    at += 2;
    if (third) {
      if (at >= bytes) break;
      mass |= static_cast<uint32_t>(rec[at++] & 0x7F) << 15;
    }
    uint64_t abund = 0;
    uint32_t shift = 0;
    bool complete = false;
    while (at < bytes && shift < 64) {
      const uint8_t b = rec[at++];
      if ((b & 0x80) != 0) {
        abund |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
        continue;
      }
      abund |= static_cast<uint64_t>(b & 0x3F) << shift;
      complete = true;
      break;
    }
    if (!complete) break;
    if (masses != nullptr) masses[n] = static_cast<float>(mass) / 100.0f;
    abunds[n] = static_cast<float>(abund);
    ++n;
  }
  *count = n;
  return 0;
}

// The (mass, abundance) pairs of one record in the configured revision, at most room of them.
int32_t extractPoints(const uint16_t* record, uint32_t words, float* masses, float* abunds,
                      uint32_t room, uint32_t* count) {
  *count = 0;
  if (msConfig.dataFormat == 2)
    return extractRev2(reinterpret_cast<const uint8_t*>(record), 2 * words, masses, abunds, room,
                       count);
  if (msConfig.dataFormat != 1) {
    postError(-310, "Attempt to check multi-signal data unsupported data format: %d",
              static_cast<int>(msConfig.dataFormat));
    return -1;
  }
  if (words < 5) return 0;
  const uint32_t type = be16At(record, 4) & 0xFF;
  uint32_t pairs = 0;
  uint32_t first = 0;
  if (type == 0) {
    pairs = (words - 5) / 2;
    first = 5;
  } else if (type == 1 || type == 3) {
    if (words < 9) return 0;
    pairs = be16At(record, 6);
    first = 9;
    // A count past the record's end reads only what is there.
    pairs = std::min(pairs, (words - first) / 2);
  } else {
    postError(-310, "Attempt to check multi-signal data unsupported type: %d",
              static_cast<int>(type));
    return -1;
  }
  pairs = std::min(pairs, room);
  for (uint32_t p = 0; p < pairs; ++p) {
    const uint32_t w = first + 2 * p;
    if (masses != nullptr) masses[p] = static_cast<float>(be16At(record, w)) / 20.0f;
    abunds[p] = static_cast<float>(unpackedAbundance(static_cast<uint16_t>(be16At(record, w + 1))));
  }
  *count = pairs;
  return 0;
}

void traceBothRecords(const uint16_t* target, uint32_t targetWords, const uint16_t* received,
                      uint32_t receivedWords) {
  traceMsg("performAERecipe: vvvvvvvvvv Data record expected vvvvvvvvvv");
  traceBuffer(target, targetWords);
  traceMsg("performAERecipe: vvvvvvvvvv Data record received vvvvvvvvvv");
  traceBuffer(received, receivedWords);
}

[[noreturn]] void failExecution(int32_t status) {
  postError(-310, "Error executing acquisition engine test recipe = %d.",
            static_cast<int>(status));
  LongJump(status);
}

// Splits the records of one execution per signal block into the side's lists; unwinds with
// the first failure.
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
    const uint32_t length = std::min(recordWords(records + at, words - at), words - at);
    if (length == 0) break;
    const uint32_t room = side->room > position ? side->room - position : 0;
    uint32_t count = 0;
    float* masses = side->masses != nullptr ? side->masses + position : nullptr;
    ThrowOnStatus(extractPoints(records + at, length, masses, side->abunds + position, room,
                                &count));
    side->count[s] = count;
    position += count;
    side->total += count;
    at += length;
  }
}

}  // namespace

// From the configured range at every call: a value kept from an earlier set-up would outlive a
// change of the range.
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
    postError(-310, "Error allocating %ld bytes of data buffer space for tests.",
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
    postError(-310, "performAERecipe/%s: recipe will produce > %d words.", name,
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
    postError(-310, "Error performing acquisition engine test recipe = %d.",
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
    if (scans >= 0) {
      status = AEExecuteRecipe(recipe, scans);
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
                            uint32_t* count) {
  return extractPoints(record, words, masses, abunds, UINT32_MAX, count);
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
