// The fake-abundance and retention-time weight tables against the engine model: the generators'
// arguments, the blocks sent, one level of restore, the weight lookup at and past the table's
// end, and the tables missing after a failed allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_fake_tables.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/engine/engine_board_fixture.h"

namespace {

uint32_t fbits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// One entry per generator call, in order. Both kinds of generator share the type, so the meaning
// of a and b depends on which one made the entry.
struct Call {
  int generator;
  uint32_t a, b;  // fake: points per AMU, length; weights: count, step bits
  float start;
};
// The generators are plain function pointers and can't carry a context, so they log into this
// shared list. SetUp empties it for each test, and some tests empty it again before the step they
// observe.
std::vector<Call>& calls() {
  static std::vector<Call> c;
  return c;
}

// Fake generators: entry i = generator x 1000 + i.
template <int G>
int fakeGen(float table[], uint32_t pointsPerAmu, uint32_t length) {
  calls().push_back({G, pointsPerAmu, length, 0.0f});
  // The value names both generator and index: entry 4 of generator 3 is 3004. A sent block thus
  // shows which generator filled the table and whether an entry was shifted.
  for (uint32_t i = 0; i < length; ++i) table[i] = static_cast<float>(G * 1000 + i);
  return 0;
}

// Weight generators: weight i = generator + i.
template <int G>
int weightGen(uint16_t count, float start, float step, float table[]) {
  // The step is kept as its bit pattern, so that the test compares it exactly.
  calls().push_back({G, count, fbits(step), start});
  for (uint32_t i = 0; i < count; ++i) table[i] = static_cast<float>(G + i);
  return 0;
}

class AeFakeTablesTest : public EngineBoardTest {
 protected:
  void SetUp() override {
    EngineBoardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    // These masses decide how much of the fake table is sent: 800.0 divided by 0.05 gives 16000
    // points, which the assertion on aeConfigBlock[2] confirms before a test relies on it.
    msConfig.massStep = 0.05;
    msConfig.minMass = 1.0;
    msConfig.maxMass = 800.0;
    ASSERT_EQ(AEUpdateConfiguration(), 0);
    ASSERT_EQ(aeConfigBlock[2], 16000u);
    calls().clear();
    // Saved because one test changes the processor speed; TearDown puts it back even if that test
    // fails.
    speed_ = TesselBoardSpeed;
    markTrace();
  }
  void TearDown() override {
    TesselBoardSpeed = speed_;
    // Lifts a refusal that a failed test left behind, before the base tears down the board.
    tqMallocRefuse(nullptr, 0);
    EngineBoardTest::TearDown();
  }
  static std::vector<uint32_t> fakeBlock() { return engineBlock(NEW_FAKE_ABUN_PARMS); }
  static std::vector<uint32_t> weightBlock() { return engineBlock(NEW_RT_WEIGHT_PARMS); }
  uint32_t speed_ = 0;
};

// The generator fills the whole table of 65536 entries at 20 points per mass unit, but only the
// 16000 up to the maximum mass are sent. The block starts with the count, so table entry i stands
// at word i + 1 and the last one is entry 15999.
TEST_F(AeFakeTablesTest, GeneratorFillsAtThePointsPerAmuAndOnlyTheConfiguredMassesGoOut) {
  EXPECT_EQ(AEMaxFakeAbunTableSize(), 65536u);
  EXPECT_EQ(AESetupFakeDataArray(fakeGen<1>), 0);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].a, 20u);
  EXPECT_EQ(calls()[0].b, 65536u);
  const std::vector<uint32_t> block = fakeBlock();
  ASSERT_EQ(block.size(), 16001u);
  EXPECT_EQ(block[0], 16000u);
  EXPECT_EQ(block[1], fbits(1000.0f));
  EXPECT_EQ(block[16000], fbits(1000.0f + 15999.0f));
}

// There is one current and one previous generator. The second install moves the first generator to
// the previous slot, and the restore brings it back, calls it again and empties that slot.
TEST_F(AeFakeTablesTest, TwoInstallsAndTwoRestores) {
  ASSERT_EQ(AESetupFakeDataArray(fakeGen<1>), 0);
  ASSERT_EQ(AESetupFakeDataArray(fakeGen<2>), 0);
  EXPECT_EQ(fakeBlock()[1], fbits(2000.0f));
  calls().clear();

  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  EXPECT_EQ(AECurrentFakeAbunGenerator(), fakeGen<1>);
  ASSERT_EQ(calls().size(), 1u) << "the restored generator refills the table";
  EXPECT_EQ(calls()[0].generator, 1);
  EXPECT_EQ(calls()[0].b, 65536u);
  EXPECT_EQ(fakeBlock()[1], fbits(1000.0f));

  // The previous slot was emptied: the second restore installs none, length 0.
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  EXPECT_EQ(AECurrentFakeAbunGenerator(), nullptr);
  EXPECT_EQ(AECurrentFakeAbunLength(), 0u);
  // An empty table is still sent, as a count of 0, so the engine doesn't keep using the old
  // values.
  EXPECT_EQ(fakeBlock(), std::vector<uint32_t>{0});
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(AeFakeTablesTest, InstallingNoneResendsTheValuesTheTableHas) {
  ASSERT_EQ(AESetupFakeDataArray(fakeGen<3>), 0);
  const uint32_t sends = engineSends(NEW_FAKE_ABUN_PARMS);
  // Installing no generator leaves the table's contents alone, yet the block goes out again. Word
  // 5 is entry 4 of generator 3, hence 3004.
  EXPECT_EQ(AESetupFakeDataArray(nullptr), 0);
  EXPECT_EQ(engineSends(NEW_FAKE_ABUN_PARMS), sends + 1);
  const std::vector<uint32_t> block = fakeBlock();
  ASSERT_EQ(block.size(), 16001u);
  EXPECT_EQ(block[5], fbits(3004.0f));
}

TEST_F(AeFakeTablesTest, AFailedSendStillReturnsZero) {
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 2;
  engineInjectNext(refused);
  EXPECT_EQ(AESetupFakeDataArray(fakeGen<1>), 0);
  EXPECT_TRUE(isPosted("status = 0x00000002")) << postedTexts();
  // Injected a second time, since the first send used up the refusal. The two calls differ: the
  // fake table posts the failure and returns 0, the weighting hands the status back.
  engineInjectNext(refused);
  EXPECT_NE(AESetupRTWeighting(weightGen<1>), 0) << "the weighting returns the send's status";
}

TEST_F(AeFakeTablesTest, WeightingOfNoneSendsTheScaleAndNoWeights) {
  EXPECT_EQ(AESetupRTWeighting(nullptr), 0);
  // The block is a scale of 1/256, then the count, then the weights. With no generator the count
  // is 0 and nothing follows.
  EXPECT_EQ(weightBlock(), (std::vector<uint32_t>{fbits(0.00390625f), 0}));
  EXPECT_TRUE(calls().empty());
}

TEST_F(AeFakeTablesTest, WeightGeneratorGetsTheEngineTableStep) {
  // A 50 MHz processor: 20000 cycles are 400 µs, 256 of them 0.1024 s.
  TesselBoardSpeed = 50000000;
  EXPECT_EQ(AESetupRTWeighting(weightGen<5>), 0);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].a, 8192u);
  EXPECT_EQ(calls()[0].start, 0.0f);
  // The step is in minutes: 256 times 400 µs is 102400 µs, divided by 60000000. The expression
  // repeats the float and double mix, because the comparison is by bits.
  EXPECT_EQ(calls()[0].b, fbits(static_cast<float>(102400.0f / 60000000.0)));
  const std::vector<uint32_t> block = weightBlock();
  // 8192 weights after the two words of scale and count.
  ASSERT_EQ(block.size(), 8194u);
  EXPECT_EQ(block[0], fbits(0.00390625f));
  EXPECT_EQ(block[1], 8192u);
  EXPECT_EQ(block[2], fbits(5.0f));
  EXPECT_EQ(block[8193], fbits(5.0f + 8191.0f));
}

TEST_F(AeFakeTablesTest, WeightLookup) {
  // Without a weighting each lookup gives the neutral weight 1.0.
  EXPECT_EQ(AERTWeightValue(3.0f), 1.0f);
  EXPECT_EQ(traced("AERTWeightValue:"), 0) << "no weighting: no trace";

  ASSERT_EQ(AESetupRTWeighting(weightGen<100>), 0);
  // The engine tick's table step: 256 x 512 µs in minutes.
  const float t = static_cast<float>(256.0f * 0.512f) / 60000.0f;
  // The index is the time divided by the step, rounded to the nearest: 10.4 steps give entry 10
  // and 10.6 give 11. Times below zero use entry 0, and times past the end use entry 8191.
  const struct {
    float rtMinutes;
    float weight;
  } rows[] = {
      {0.0f, 100.0f},
      {10.0f * t, 110.0f},
      {10.4f * t, 110.0f},
      {10.6f * t, 111.0f},
      {8191.0f * t, 100.0f + 8191.0f},
      {8192.0f * t, 100.0f + 8191.0f},  // past the table: the last weight
      {1.0e6f, 100.0f + 8191.0f},
      {-2.0f, 100.0f},
  };
  for (const auto& r : rows) EXPECT_EQ(AERTWeightValue(r.rtMinutes), r.weight) << r.rtMinutes;
  EXPECT_EQ(traced("AERTWeightValue: rtMin=  0.000, idx=     0, w=100.000000"), 1);
  // Three rows end at the last entry: 8191 steps, 8192 steps and the very long time.
  EXPECT_EQ(traced("idx=  8191, w=8291.000000"), 3);
}

TEST_F(AeFakeTablesTest, WeightingRestoreAndTheStartUpsMoveToPrevious) {
  ASSERT_EQ(AESetupRTWeighting(weightGen<1>), 0);
  ASSERT_EQ(AESetupRTWeighting(weightGen<2>), 0);
  calls().clear();
  // The restore calls the earlier generator again for all 8192 weights. The second restore finds
  // the previous slot empty and sends a count of 0.
  EXPECT_EQ(AERestorePreviousRTWeighting(), 0);
  EXPECT_EQ(AECurrentRTWeightGenerator(), weightGen<1>);
  EXPECT_EQ(AECurrentRTWeightCount(), 8192u);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(weightBlock()[2], fbits(1.0f));
  EXPECT_EQ(AERestorePreviousRTWeighting(), 0);
  EXPECT_EQ(AECurrentRTWeightCount(), 0u);
  EXPECT_EQ(weightBlock(), (std::vector<uint32_t>{fbits(0.00390625f), 0}));

  // The start-up's step: the current weighting becomes previous and an empty table goes out.
  ASSERT_EQ(AESetupRTWeighting(weightGen<3>), 0);
  // The move has to come before the fill: the fill works from the current slot, which is then
  // empty, so it sends no weights. Generator 3 stays in the previous slot, and the restore at the
  // end brings it back.
  aeRTWeightingToPrevious();
  EXPECT_EQ(fillInRTWeightArray(), 0);
  EXPECT_EQ(weightBlock(), (std::vector<uint32_t>{fbits(0.00390625f), 0}));
  EXPECT_EQ(AERTWeightValue(1.0f), 1.0f);
  EXPECT_EQ(AERestorePreviousRTWeighting(), 0);
  EXPECT_EQ(weightBlock()[2], fbits(3.0f));
}

TEST_F(AeFakeTablesTest, TablesThatCouldNotBeAllocatedAreSentEmpty) {
  // Two refusals, one for each table. Each failure posts its own message and the initialisation
  // goes on.
  tqMallocRefuse("AE ", 2);
  posted().clear();
  aeFakeTablesInit();
  EXPECT_TRUE(isPosted("Error allocating fake abundance table.")) << postedTexts();
  EXPECT_TRUE(isPosted("Error allocating real-time weigth array.")) << postedTexts();
  // A missing table is no error for the caller: the install returns 0, sends an empty block and
  // doesn't call the generator, which would otherwise write through a null pointer.
  EXPECT_EQ(AESetupFakeDataArray(fakeGen<1>), 0);
  EXPECT_EQ(fakeBlock(), std::vector<uint32_t>{0});
  EXPECT_EQ(AESetupRTWeighting(weightGen<1>), 0);
  EXPECT_EQ(weightBlock(), (std::vector<uint32_t>{fbits(0.00390625f), 0}));
  EXPECT_TRUE(calls().empty()) << "no generator writes into a missing table";
  EXPECT_EQ(AERTWeightValue(1.0f), 1.0f);
  // The refusal has to be lifted before the second initialisation, which allocates the tables
  // again for the tests that follow.
  tqMallocRefuse(nullptr, 0);
  aeFakeTablesInit();
}

}  // namespace
