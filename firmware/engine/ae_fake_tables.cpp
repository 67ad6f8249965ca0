// The fake-abundance and retention-time weight tables: their generators with one level of
// restore, the blocks sent to the engine, and the weight lookup.
#include "firmware/engine/ae_fake_tables.h"

#include <cstring>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_port.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

namespace {

// The table stays allocated while setups and restores swap the generator that fills it. One
// earlier generator is remembered, so after A, B and then C are installed, B is the one a restore
// brings back.
struct FakeAbun {
  float* table;
  AEFakeAbunGenerator current, previous;
  uint32_t length, previousLength;
};
// Follows the same one-level scheme as FakeAbun. A count of 0 means no weighting: the block goes
// out with its two header words alone and the lookup gives 1.0.
struct RTWeights {
  float* table;
  AERTWeightGenerator current, previous;
  uint32_t count, previousCount;
};
FakeAbun fake;
RTWeights weights;

// Copies the bits without converting the number, because the engine blocks are made of 32-bit
// words: 1.0f becomes 0x3F800000.
uint32_t floatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

uint32_t pointsPerAmu() {
  // The negated comparison sends a NaN step to 0 as well as zero and negative ones.
  if (!(msConfig.massStep > 0.0)) return 0;
  // Adding 0.5 makes the truncating cast round to nearest: a step of 0.05 gives 20.5 and so 20
  // points.
  const double points = 1.0 / msConfig.massStep + 0.5;
  // Clamped before the cast, since converting a double beyond the uint32_t range is undefined.
  return points >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(points);
}

void fillFake() {
  if (fake.current != nullptr && fake.table != nullptr)
    fake.current(fake.table, pointsPerAmu(), fake.length);
}

// Minutes per weight: 256 x 20000 processor cycles, each step rounded to f32 as the engine does.
float weightStepMinutes() {
  if (TesselBoardSpeed == 0) return 0.0f;
  // The divisor 60000000 below turns microseconds into minutes, so with a speed in hertz this
  // value is in microseconds: 39062500 gives 512, the product is 131072 and the step about
  // 0.0021845 minutes.
  const float cycleNs = static_cast<float>(20000000000.0 / TesselBoardSpeed);
  const float product = 256.0f * cycleNs;
  return static_cast<float>(product / 60000000.0);
}

}  // namespace

int AESetupFakeDataArray(AEFakeAbunGenerator generator) {
  fake.previous = fake.current;
  fake.previousLength = fake.length;
  fake.current = generator;
  fake.length = AE_FAKE_ABUN_ENTRIES;
  fillFake();
  AE_UpdateFakeAbunParms();
  return 0;
}

int AERestorePreviousFakeDataArray() {
  fake.current = fake.previous;
  fake.length = fake.previousLength;
  // With the slot emptied, a second restore in a row leaves no generator and length 0, so an empty
  // table is sent.
  fake.previous = nullptr;
  fake.previousLength = 0;
  fillFake();
  AE_UpdateFakeAbunParms();
  return 0;
}

int32_t AE_UpdateFakeAbunParms() {
  uint32_t n = fake.length < aeConfigBlock[2] ? fake.length : aeConfigBlock[2];
  if (fake.table == nullptr) n = 0;
  // The count word is present even when n is 0, which is how an empty table reaches the engine.
  std::vector<uint32_t> block(1 + n);
  block[0] = n;
  for (uint32_t i = 0; i < n; ++i) block[1 + i] = floatWord(fake.table[i]);
  return AESendCommand(NEW_FAKE_ABUN_PARMS, block.data(), 1 + n);
}

uint32_t AEMaxFakeAbunTableSize() { return AE_FAKE_ABUN_ENTRIES; }

int32_t AESetupRTWeighting(AERTWeightGenerator generator) {
  weights.previous = weights.current;
  weights.previousCount = weights.count;
  weights.current = generator;
  weights.count = generator != nullptr ? AE_RT_WEIGHT_ENTRIES : 0;
  return fillInRTWeightArray();
}

int32_t AERestorePreviousRTWeighting() {
  weights.current = weights.previous;
  weights.count = weights.previousCount;
  weights.previous = nullptr;
  weights.previousCount = 0;
  return fillInRTWeightArray();
}

int32_t fillInRTWeightArray() {
  if (weights.current != nullptr && weights.table != nullptr)
    weights.current(static_cast<uint16_t>(weights.count), 0.0f, weightStepMinutes(),
                    weights.table);
  return AE_UpdateRTWeightParms();
}

int32_t AE_UpdateRTWeightParms() {
  // Bounds the reads below to the allocated table.
  uint32_t n = weights.count < AE_RT_WEIGHT_ENTRIES ? weights.count : AE_RT_WEIGHT_ENTRIES;
  if (weights.table == nullptr) n = 0;
  std::vector<uint32_t> block(2 + n);
  block[0] = floatWord(AE_RT_WEIGHT_SCALE);
  block[1] = n;
  for (uint32_t i = 0; i < n; ++i) block[2 + i] = floatWord(weights.table[i]);
  return AESendCommand(NEW_RT_WEIGHT_PARMS, block.data(), 2 + n);
}

float AERTWeightValue(float rtMinutes) {
  if (weights.count == 0 || weights.table == nullptr) return 1.0f;
  const float tickStep = static_cast<float>(static_cast<float>(256.0f * 0.512f) / 60000.0f);
  // Adding 0.5 picks the nearest entry: 1 minute is 457.76 steps, 458.26 after the addition, so
  // index 458.
  const float position = rtMinutes / tickStep + 0.5f;
  // The early return has ruled out a count of 0, so subtracting 1 cannot wrap; a full table gives
  // 8191.
  const uint32_t last = (weights.count < AE_RT_WEIGHT_ENTRIES ? weights.count
                                                              : AE_RT_WEIGHT_ENTRIES) - 1;
  // Past the table the weight stays at its last value; a position the cast cannot hold is
  // clamped first.
  uint32_t index = 0;
  // A NaN time fails both comparisons and keeps index 0.
  if (position >= static_cast<float>(last)) index = last;
  else if (position > 0.0f) index = static_cast<uint32_t>(position);
  const float w = weights.table[index];
  traceMsg("AERTWeightValue: rtMin=%7.3f, idx=%6ld, w=%f", static_cast<double>(rtMinutes),
           static_cast<long>(index), static_cast<double>(w));
  return w;
}

AEFakeAbunGenerator AECurrentFakeAbunGenerator() { return fake.current; }
uint32_t AECurrentFakeAbunLength() { return fake.length; }
AERTWeightGenerator AECurrentRTWeightGenerator() { return weights.current; }
uint32_t AECurrentRTWeightCount() { return weights.count; }

// Sends nothing itself. Until a rebuild the engine keeps what it last received, and
// AERestorePreviousRTWeighting can still bring the old weighting back.
void aeRTWeightingToPrevious() {
  weights.previous = weights.current;
  weights.previousCount = weights.count;
  weights.current = nullptr;
  weights.count = 0;
}

void aeFakeTablesInit() {
  // A second power-on start (tests) gives back the tables of the first.
  if (fake.table != nullptr) tqFree(fake.table);
  if (weights.table != nullptr) tqFree(weights.table);
  // Must follow the frees, because it also clears the table pointers.
  fake = FakeAbun{};
  weights = RTWeights{};
  fake.table = static_cast<float*>(
      tqMalloc(AE_FAKE_ABUN_ENTRIES * sizeof(float), "AE Fake Abundance Table"));
  // On failure the pointer stays null, which the fill and send functions check for; on success the
  // table starts at zero rather than with leftover heap contents.
  if (fake.table == nullptr)
    postError(ERR_SYSTEM, "Error allocating fake abundance table.");
  else std::memset(fake.table, 0, AE_FAKE_ABUN_ENTRIES * sizeof(float));
  weights.table = static_cast<float*>(
      tqMalloc(AE_RT_WEIGHT_ENTRIES * sizeof(float), "AE Real-Time Weight Table"));
  if (weights.table == nullptr)
    postError(ERR_SYSTEM, "Error allocating real-time weigth array.");
  else std::memset(weights.table, 0, AE_RT_WEIGHT_ENTRIES * sizeof(float));
}
