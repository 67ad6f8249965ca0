// Simulated abundance data and retention-time weighting: the selection by number against the
// engine model (what goes out, what does not, the current ids after a refusal or a failed
// exchange), the generators against reference values computed with Python's math, and the peak
// tables' invariants and listed entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_fake_data.h"
#include "firmware/engine/ae_fake_spectra.h"
#include "firmware/engine/ae_fake_tables.h"
#include "tests/firmware/engine/ae_fake_data_reference.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

// Gives the bit pattern of a float, for two uses: the engine's blocks hold floats as 32-bit words,
// and the reference checks demand equal bits, which also tells -0.0 from 0.0. Copying the bytes
// avoids reading the float through a pointer of another type.
uint32_t fbits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// Starts each test with a running engine, 20 steps per AMU and both selection ids at 0. Tests
// count the engine's frames before and after a call and compare the difference, since the count is
// not 0 after the boot.
class AeFakeDataTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before the engine is booted.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    msConfig.massStep = 0.05;
    msConfig.minMass = 1.0;
    msConfig.maxMass = 800.0;
    ASSERT_EQ(AEUpdateConfiguration(), 0);
    ASSERT_EQ(aeFakeDataInitVars(), 0);
    msFakeData = 0;
    markTrace();
  }
  static size_t exchanges() { return engineFrames().size(); }
  static std::vector<uint32_t> fakeBlock() { return engineBlock(NEW_FAKE_ABUN_PARMS); }
  static std::vector<uint32_t> weightBlock() { return engineBlock(NEW_RT_WEIGHT_PARMS); }
  // The weighting id the module holds is not readable: selecting it again sends nothing.
  void expectCurrentWeightId(int16_t weightId) {
    // Passing the current fake data id leaves the weighting as the only possible reason for an
    // exchange. If the expected id is wrong, the call itself selects it, so the state has changed
    // after such a failure.
    const size_t before = exchanges();
    EXPECT_EQ(AESetupFakeData(AECurrentFakeData(), weightId), 0);
    EXPECT_EQ(exchanges(), before) << "weighting id " << weightId << " is not the current one";
  }
};

// ---- selection -------------------------------------------------------------------------------

struct FakeRow {
  int16_t id;
  AEFakeAbunGenerator generator;
};
const FakeRow fakeRows[] = {
    {0, nullptr},
    {1, TESTFakeAbundanceArrayFill},
    {2, MAXPFakeAbundanceArrayFill},
    {3, MAXP3FakeAbundanceArrayFill},
    {4, MAXP4FakeAbundanceArrayFill},
    {5, MAXP5FakeAbundanceArrayFill},
    {6, PFTBAFakeAbundanceArrayFill},
    {7, DFTPPFakeAbundanceArrayFill},
    {8, BFBFakeAbundanceArrayFill},
    {9, APESPFakeAbundanceArrayFill},
    {10, APESNFakeAbundanceArrayFill},
    {11, APCIPFakeAbundanceArrayFill},
    {12, APCINFakeAbundanceArrayFill},
};

TEST_F(AeFakeDataTest, EachIdInstallsItsGeneratorAndSendsItsTable) {
  std::vector<float> local(AE_FAKE_ABUN_ENTRIES);
  for (const FakeRow& row : fakeRows) {
    SCOPED_TRACE(row.id);
    // From DISABLE each time, so that every id differs from the current one (0 from 1).
    ASSERT_EQ(AESetupFakeData(row.id == 0 ? 1 : 0, 0), 0);
    // Drops the trace of the preparing selection, so that one set-up line is left to count.
    markTrace();
    const uint32_t sends = engineSends(NEW_FAKE_ABUN_PARMS);
    EXPECT_EQ(AESetupFakeData(row.id, 0), 0);
    EXPECT_EQ(AECurrentFakeData(), row.id);
    EXPECT_EQ(msFakeData, row.id != 0 ? 1 : 0);
    EXPECT_EQ(AECurrentFakeAbunGenerator(), row.generator);
    EXPECT_EQ(engineSends(NEW_FAKE_ABUN_PARMS), sends + 1);
    EXPECT_EQ(traced("AESFD: Setting up fake data, id=" + std::to_string(row.id)), 1);
    EXPECT_EQ(traced("AESFD: Setting up RT weights"), 0);
    if (row.generator == nullptr) continue;
    // The same generator fills a local table at 20 steps, and the sent block has to match it bit
    // for bit at sample points. Index 1380 is 69.0 AMU, 1381 is 69.05, and 15999 is the last value
    // sent.
    ASSERT_EQ(row.generator(local.data(), 20, AE_FAKE_ABUN_ENTRIES), 0);
    const std::vector<uint32_t> block = fakeBlock();
    // One leading word plus 800 x 20 = 16000 values.
    ASSERT_EQ(block.size(), 16001u);  // 1 to 800 AMU by 0.05
    for (uint32_t i : {0u, 10u, 1380u, 1381u, 4000u, 15999u})
      EXPECT_EQ(block[1 + i], fbits(local[i])) << i;
  }
}

// The period is 40 values, or 2 AMU at this step. A top at index i has the height i x 100, so
// index 10 gives 1000 and index 50 gives 5000, while the bottom at index 30 is 0.
TEST_F(AeFakeDataTest, TestDataAtTheConfiguredMassStep) {
  ASSERT_EQ(AESetupFakeData(AE_FAKE_TEST, 0), 0);
  const std::vector<uint32_t> block = fakeBlock();
  ASSERT_EQ(block.size(), 16001u);
  EXPECT_EQ(block[1 + 0], fbits(0.0f));
  EXPECT_EQ(block[1 + 10], fbits(1000.0f)) << "a quarter period: the top of the sine at 10 x 100";
  EXPECT_EQ(block[1 + 30], fbits(0.0f)) << "three quarters: the bottom";
  EXPECT_EQ(block[1 + 50], fbits(5000.0f)) << "the next period's top";
}

TEST_F(AeFakeDataTest, WeightingIdsInstallChrom1OrNone) {
  EXPECT_EQ(AESetupFakeData(0, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(traced("AESFD: Setting up RT weights, id=1"), 1);
  EXPECT_EQ(traced("AESFD: Setting up fake data"), 0);
  EXPECT_EQ(AECurrentRTWeightGenerator(), FillTESTRTWeightArray);
  EXPECT_EQ(AECurrentRTWeightCount(), 8192u);
  // Two leading words, then the 8192 weights. With weighting off the block is those two words
  // alone: the scale and a 0.
  EXPECT_EQ(weightBlock().size(), 8194u);
  EXPECT_EQ(msFakeData, 0) << "weighting alone is no fake data";

  EXPECT_EQ(AESetupFakeData(0, AE_RT_WEIGHT_DISABLE), 0);
  EXPECT_EQ(traced("AESFD: Setting up RT weights, id=0"), 1);
  EXPECT_EQ(AECurrentRTWeightGenerator(), nullptr);
  EXPECT_EQ(weightBlock(), (std::vector<uint32_t>{fbits(AE_RT_WEIGHT_SCALE), 0}));
}

// Each of the two ids is compared with the one held, and only a changed id causes an exchange: 2
// when both change, 1 when one does, 0 and no trace when neither does.
TEST_F(AeFakeDataTest, TheSameIdsAgainSendNothing) {
  size_t before = exchanges();
  EXPECT_EQ(AESetupFakeData(0, 0), 0) << "the ids at start-up";
  EXPECT_EQ(exchanges(), before);

  ASSERT_EQ(AESetupFakeData(AE_FAKE_PFTBA, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(exchanges(), before + 2);
  markTrace();
  before = exchanges();
  EXPECT_EQ(AESetupFakeData(AE_FAKE_PFTBA, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(exchanges(), before);
  EXPECT_EQ(traced("AESFD:"), 0);
  EXPECT_EQ(msFakeData, 1);

  // One id changed: one exchange.
  EXPECT_EQ(AESetupFakeData(AE_FAKE_BFB, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(exchanges(), before + 1);
  EXPECT_EQ(AESetupFakeData(AE_FAKE_BFB, AE_RT_WEIGHT_DISABLE), 0);
  EXPECT_EQ(exchanges(), before + 2);
}

// The fake data id is handled before the weighting id, and an unknown one ends the call: with
// 32767 and 5, both unknown, only the first is reported. A refused weighting id comes after the
// fake data step, so going from DFTPP to MAXP with -32768 still costs one exchange and leaves MAXP
// selected.
TEST_F(AeFakeDataTest, UnknownIdsAreRefusedAndTheCurrentIdsStay) {
  const struct {
    int16_t fakeId, weightId;
    const char* text;
    int16_t fakeAfter;  // the fake data step before a refused weighting id still counts
    int exchanges;
  } rows[] = {
      {13, 0, "Unknown fake data type requested (13).", AE_FAKE_DFTPP, 0},
      {-1, 0, "Unknown fake data type requested (-1).", AE_FAKE_DFTPP, 0},
      {32767, 5, "Unknown fake data type requested (32767).", AE_FAKE_DFTPP, 0},
      {AE_FAKE_DFTPP, 2, "Unknown RT weight type requested (2).", AE_FAKE_DFTPP, 0},
      {AE_FAKE_DFTPP, -1, "Unknown RT weight type requested (-1).", AE_FAKE_DFTPP, 0},
      {AE_FAKE_DISABLE, 9, "Unknown RT weight type requested (9).", AE_FAKE_DISABLE, 1},
      {AE_FAKE_MAXP, -32768, "Unknown RT weight type requested (-32768).", AE_FAKE_MAXP, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Forgets the ids of the previous row, so the following selection starts each row from DFTPP
    // and CHROM1 whatever the last row left.
    ASSERT_EQ(aeFakeDataInitVars(), 0);
    ASSERT_EQ(AESetupFakeData(AE_FAKE_DFTPP, AE_RT_WEIGHT_CHROM1), 0);
    posted().clear();
    const size_t before = exchanges();
    EXPECT_EQ(AESetupFakeData(row.fakeId, row.weightId), -1);
    EXPECT_TRUE(isPosted(row.text)) << postedTexts();
    EXPECT_EQ(postedCopy().size(), 1u) << postedTexts();
    EXPECT_EQ(exchanges(), before + row.exchanges);
    EXPECT_EQ(AECurrentFakeData(), row.fakeAfter);
    EXPECT_EQ(msFakeData, row.fakeAfter != 0 ? 1 : 0)
        << "the engine holds the selected fake data even when the weighting was refused";
    expectCurrentWeightId(AE_RT_WEIGHT_CHROM1);
  }
}

TEST_F(AeFakeDataTest, AFailedWeightExchangeIsTheResultAndKeepsTheWeightId) {
  ASSERT_EQ(AESetupFakeData(AE_FAKE_APESP, AE_RT_WEIGHT_DISABLE), 0);
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 2;
  engineInjectNext(refused);
  // The fake data id is unchanged, so the weighting is the one exchange of this call and meets the
  // injected status. The new id may be held only after a good answer; if it were stored earlier,
  // the repeat below would send nothing.
  EXPECT_NE(AESetupFakeData(AE_FAKE_APESP, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(AECurrentFakeData(), AE_FAKE_APESP);
  expectCurrentWeightId(AE_RT_WEIGHT_DISABLE);
  // Asked again, it is sent again.
  const size_t before = exchanges();
  EXPECT_EQ(AESetupFakeData(AE_FAKE_APESP, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(exchanges(), before + 1);
  expectCurrentWeightId(AE_RT_WEIGHT_CHROM1);
}

TEST_F(AeFakeDataTest, StartUpForgetsTheIdsSoTheNextSelectionSendsAgain) {
  ASSERT_EQ(AESetupFakeData(AE_FAKE_APCIN, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(aeFakeDataInitVars(), 0);
  EXPECT_EQ(AECurrentFakeData(), 0);
  const size_t before = exchanges();
  EXPECT_EQ(AESetupFakeData(AE_FAKE_APCIN, AE_RT_WEIGHT_CHROM1), 0);
  EXPECT_EQ(exchanges(), before + 2);
}

// ---- TEST ------------------------------------------------------------------------------------

template <size_t N>
void expectReference(AEFakeAbunGenerator generator, uint32_t stepsPerAmu,
                     const fakeref::Value (&rows)[N], const char* name) {
  // -7 marks entries the generator has not written, so a hole in its output shows as a mismatch.
  std::vector<float> table(AE_FAKE_ABUN_ENTRIES, -7.0f);
  ASSERT_EQ(generator(table.data(), stepsPerAmu, AE_FAKE_ABUN_ENTRIES), 0) << name;
  int wrong = 0;
  for (const fakeref::Value& row : rows) {
    // Bits are compared, without tolerance. The counter rises only on a mismatch, because &&
    // evaluates it last, so every wrong entry is counted but just the first five are listed.
    if (fbits(table[row.index]) != fbits(row.expected) && ++wrong <= 5)
      ADD_FAILURE() << name << "[" << row.index << "] = " << table[row.index] << ", expected "
                    << row.expected;
  }
  EXPECT_EQ(wrong, 0) << name;
}

TEST_F(AeFakeDataTest, TestSineAgainstTheReference) {
  expectReference(TESTFakeAbundanceArrayFill, 20, fakeref::test20, "test20");
  expectReference(TESTFakeAbundanceArrayFill, 7, fakeref::test7, "test7");
}

// 20 steps are still accepted and 21 refused with a message; 0 is refused without one. 4000000000
// lies above the signed 32-bit range, so a signed comparison would take it for a negative number
// and let it pass the upper limit.
TEST_F(AeFakeDataTest, TestRefusesMoreThanTwentyStepsPerAmuAndNone) {
  const struct {
    uint32_t steps;
    int result;
    bool posted;
  } rows[] = {{20, 0, false}, {1, 0, false}, {21, -1, true}, {4000000000u, -1, true},
              {0, -1, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.steps);
    posted().clear();
    std::vector<float> table(100, -7.0f);
    EXPECT_EQ(TESTFakeAbundanceArrayFill(table.data(), row.steps, 100), row.result);
    EXPECT_EQ(isPosted("Request for fake abun array with > 20 steps/AMU."), row.posted)
        << postedTexts();
    if (row.result != 0) {
      EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](float v) { return v == -7.0f; }))
          << "nothing written";
    }
  }
  // Through the selection at a mass step of 0.04 (25 steps per AMU): refused, the table sent as
  // it was.
  msConfig.massStep = 0.04;
  ASSERT_EQ(AEUpdateConfiguration(), 0);
  posted().clear();
  EXPECT_EQ(AESetupFakeData(AE_FAKE_TEST, 0), 0);
  EXPECT_TRUE(isPosted("Request for fake abun array with > 20 steps/AMU.")) << postedTexts();
}

// ---- MAXP ------------------------------------------------------------------------------------

TEST_F(AeFakeDataTest, MaxpPatternsRepeatAtAnyStepsPerAmu) {
  const float values[5] = {1000000.0f, 100000.0f, 10000.0f, 1000.0f, 100.0f};
  const struct {
    AEFakeAbunGenerator generator;
    uint32_t period;
  } rows[] = {{MAXPFakeAbundanceArrayFill, 2},
              {MAXP3FakeAbundanceArrayFill, 3},
              {MAXP4FakeAbundanceArrayFill, 4},
              {MAXP5FakeAbundanceArrayFill, 5}};
  for (const auto& row : rows) {
    // Both tables have one entry more than the count passed, so a write past the end would replace
    // its -7 and fail the comparison.
    std::vector<float> expected(AE_FAKE_ABUN_ENTRIES + 1, -7.0f);
    for (uint32_t i = 0; i < AE_FAKE_ABUN_ENTRIES; ++i) expected[i] = values[i % row.period];
    // Steps of 0 and 1000 are accepted here, unlike in TEST, as the pattern follows the index and
    // not the mass. With period 3, index 4 takes values[1], 100000, at any step count.
    for (uint32_t steps : {20u, 1u, 0u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "period " << row.period << ", steps " << steps);
      std::vector<float> table(AE_FAKE_ABUN_ENTRIES + 1, -7.0f);
      ASSERT_EQ(row.generator(table.data(), steps, AE_FAKE_ABUN_ENTRIES), 0);
      EXPECT_EQ(table, expected) << "the pattern repeated, nothing past the count";
    }
  }
}

// ---- peak tables -----------------------------------------------------------------------------

struct TableRow {
  const char* name;
  const AEFakePeak* peaks;
  uint32_t count;
};
const TableRow tableRows[] = {
    {"PFTBA", PFTBA, AE_PFTBA_PEAKS}, {"DFTPP", DFTPP, AE_DFTPP_PEAKS},
    {"BFB", BFB, AE_BFB_PEAKS},       {"APESP", APESP, AE_APESP_PEAKS},
    {"APESN", APESN, AE_APESN_PEAKS}, {"APCIP", APCIP, AE_APCIP_PEAKS},
    {"APCIN", APCIN, AE_APCIN_PEAKS},
};

using Entries = std::vector<std::pair<uint16_t, uint16_t>>;
// Turns a table into pairs, which a test can compare and print as a whole. Masses are in tenths of
// an AMU, so {510, 4596} is 51.0 AMU.
Entries entriesOf(const AEFakePeak* peaks, uint32_t count) {
  Entries out;
  for (uint32_t k = 0; k < count; ++k) out.emplace_back(peaks[k].massTenths, peaks[k].abundance);
  return out;
}

// Masses must rise strictly, so a duplicate fails as well as a wrong order. Abundances lie in 1 to
// 9999, and exactly one entry per table reaches 9999.
TEST(AeFakeSpectra, SortedCountedWithOneBasePeakOf9999) {
  for (const TableRow& t : tableRows) {
    SCOPED_TRACE(t.name);
    uint32_t basePeaks = 0;
    for (uint32_t k = 0; k < t.count; ++k) {
      if (k > 0) {
        EXPECT_LT(t.peaks[k - 1].massTenths, t.peaks[k].massTenths) << k;
      }
      EXPECT_GT(t.peaks[k].abundance, 0) << k;
      EXPECT_LE(t.peaks[k].abundance, 9999) << k;
      basePeaks += t.peaks[k].abundance == 9999;
    }
    EXPECT_EQ(basePeaks, 1u);
  }
}

TEST(AeFakeSpectra, CalibrantTablesHoldTheirGivenEntries) {
  const Entries dftpp = {{510, 4596},  {770, 4979},  {1070, 1087}, {1100, 2376}, {1270, 4425},
                         {1290, 1581}, {1860, 1062}, {1980, 9999}, {2060, 2037}, {2240, 1038},
                         {2440, 873},  {2550, 4732}, {2740, 367},  {2750, 2409}, {2760, 255},
                         {2960, 424},  {3230, 130},  {3650, 159},  {4230, 327},  {4240, 66},
                         {4410, 910},  {4420, 7533}, {4430, 1491}, {4440, 143}};
  EXPECT_EQ(entriesOf(DFTPP, AE_DFTPP_PEAKS), dftpp);
  const Entries bfb = {{370, 440},  {470, 228},  {490, 306},  {500, 1566},
                       {740, 1009}, {750, 3855}, {870, 601},  {880, 573},
                       {940, 935},  {950, 9907}, {960, 685},  {1300, 51},
                       {1740, 9999}, {1750, 728}, {1760, 9750}, {1770, 661}};
  EXPECT_EQ(entriesOf(BFB, AE_BFB_PEAKS), bfb);

  const Entries pftbaLarge = {{280, 115},   {690, 9999},  {700, 113},   {1000, 481},
                              {1140, 205},  {1190, 677},  {1310, 4386}, {1320, 155},
                              {1690, 425},  {1810, 170},  {2140, 109},  {2190, 5587},
                              {2200, 225},  {2640, 1483}, {3760, 103},  {4140, 430},
                              {4260, 203},  {4640, 365},  {5020, 664},  {5760, 103},
                              {6140, 159}};
  // Entries of 100 and more are compared one by one, the smaller ones only by their extremes, 3
  // and 89. The two start values, 0xFFFF and 0, give way to the first small entry.
  Entries large;
  uint16_t smallest = 0xFFFF, largestSmall = 0;
  for (const AEFakePeak& p : PFTBA) {
    EXPECT_EQ(p.massTenths % 10, 0) << "whole masses: " << p.massTenths;
    if (p.abundance >= 100) {
      large.emplace_back(p.massTenths, p.abundance);
    } else {
      smallest = std::min(smallest, p.abundance);
      largestSmall = std::max(largestSmall, p.abundance);
    }
  }
  EXPECT_EQ(large, pftbaLarge);
  EXPECT_EQ(smallest, 3);
  EXPECT_EQ(largestSmall, 89);
  EXPECT_EQ(PFTBA[0].massTenths, 260);
  EXPECT_EQ(PFTBA[AE_PFTBA_PEAKS - 1].massTenths, 6330);
}

TEST(AeFakeSpectra, SourceTablesHoldTheirFirstLastAndLargestEntries) {
  const struct {
    const AEFakePeak* peaks;
    uint32_t count;
    std::pair<uint16_t, uint16_t> first, last;
    Entries largest;  // descending abundance
  } rows[] = {
      {APESP, AE_APESP_PEAKS, {1130, 12}, {28306, 18},
       {{21218, 9999}, {15219, 6965}, {27218, 6588}, {9220, 5097}, {21228, 4502}, {6220, 4294},
        {3221, 4054}}},
      {APESN, AE_APESN_PEAKS, {690, 200}, {29506, 11},
       {{22338, 9999}, {16339, 7638}, {6020, 5297}, {28338, 4879}, {22348, 4835}, {1130, 3857},
        {10340, 3675}}},
      {APCIP, AE_APCIP_PEAKS, {540, 21}, {22218, 8},
       {{9220, 9999}, {6220, 8508}, {1210, 6393}, {15220, 4424}, {3220, 3643}, {21218, 3205},
        {9230, 2021}}},
      {APCIN, AE_APCIN_PEAKS, {650, 4}, {22558, 2},
       {{8060, 9999}, {13059, 7153}, {18059, 5984}, {5560, 3502}, {18069, 2349}, {13069, 1927},
        {1190, 1912}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first.first);
    Entries all = entriesOf(row.peaks, row.count);
    EXPECT_EQ(all.front(), row.first);
    EXPECT_EQ(all.back(), row.last);
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Keeps one entry more than the list names. That extra one must be strictly smaller than the
    // last listed, so for APESP the eighth largest lies below 4054 and no equal peak has been left
    // out.
    all.resize(row.largest.size() + 1);
    EXPECT_EQ(Entries(all.begin(), all.end() - 1), row.largest);
    EXPECT_LT(all.back().second, row.largest.back().second) << "the listed peaks stay largest";
  }
}

// The table is one block of 22 peaks used three times, each time 5 minutes later and with heights
// of 1.0, 0.9 and 0.8 of the first. Entry 24 is block 1, peak 2: 1.4 + 5 = 6.4 minutes and 0.6 x
// 0.9 = 0.54.
TEST(AeFakeSpectra, ChromatogramFollowsItsRule) {
  const struct {
    float time, height;
  } block[22] = {{0.5f, 1.0f}, {1.0f, 1.0f}, {1.4f, 0.6f}, {2.0f, 1.0f}, {2.3f, 0.7f},
                 {2.6f, 0.4f}, {3.0f, 1.0f}, {3.2f, 0.8f}, {3.4f, 0.6f}, {3.6f, 0.4f},
                 {3.8f, 0.2f}, {4.0f, 1.0f}, {4.1f, 0.9f}, {4.2f, 0.8f}, {4.3f, 0.7f},
                 {4.4f, 0.6f}, {4.5f, 0.5f}, {4.6f, 0.4f}, {4.7f, 0.3f}, {4.8f, 0.2f},
                 {4.9f, 0.1f}, {5.0f, 1.0f}};
  for (uint32_t b = 0; b < 3; ++b) {
    for (uint32_t k = 0; k < 22; ++k) {
      const AEChromPeak& p = TESTW[22 * b + k];
      SCOPED_TRACE(22 * b + k);
      EXPECT_NEAR(p.time, block[k].time + 5.0f * b, 1e-6);
      EXPECT_NEAR(p.height, block[k].height * (1.0f - 0.1f * b), 1e-6);
      EXPECT_EQ(p.halfWidth, 1.0f / 24.0f);
    }
  }
  // Also covers the joints between blocks, such as 5.0 followed by 5.5.
  for (uint32_t k = 1; k < AE_TESTW_PEAKS; ++k) EXPECT_LT(TESTW[k - 1].time, TESTW[k].time);
  EXPECT_EQ(TESTW[0].time, 0.5f);
  EXPECT_EQ(TESTW[AE_TESTW_PEAKS - 1].time, 15.0f);
  EXPECT_EQ(TESTW[24].time, 6.4f);
  EXPECT_EQ(TESTW[24].height, 0.54f);
}

TEST(AeFakeSpectra, CheckedInTablesAreWhatTheScriptMakes) {
  // The script runs as a child process and its exit status carries the answer: 0 means that the
  // check passed. The test therefore needs a Python interpreter at run time.
  const std::string command = std::string(PYTHON3) + " " + FAKE_SPECTRA_TOOL + " --check";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(AeFakeSpectra, CheckedInReferenceIsWhatItsScriptMakes) {
  const std::string command = std::string(PYTHON3) + " " + FAKE_DATA_REFERENCE_TOOL + " --check";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// ---- narrow peaks ----------------------------------------------------------------------------

float narrowShare(int d) {
  // The share of the centre's height at d tenths from it: d = 1 gives sqrt(2/3) = 0.8165 and d = 2
  // gives sqrt(1/3) = 0.5774, with 0 reached at d = 3. Beyond 3 the root's argument is negative
  // and the result is not a number. The division is done in float and only the root in double.
  return static_cast<float>(std::sqrt(static_cast<double>((3.0f - d) / 3.0f)));
}

TEST_F(AeFakeDataTest, NarrowPeaksAgainstTheReference) {
  expectReference(PFTBAFakeAbundanceArrayFill, 20, fakeref::pftba20, "pftba20");
  expectReference(PFTBAFakeAbundanceArrayFill, 10, fakeref::pftba10, "pftba10");
  expectReference(BFBFakeAbundanceArrayFill, 20, fakeref::bfb20, "bfb20");
  expectReference(DFTPPFakeAbundanceArrayFill, 3, fakeref::dftpp3, "dftpp3");
}

TEST_F(AeFakeDataTest, NarrowPeakWalkEdges) {
  // At 10 steps per AMU value i is the mass i tenths.
  std::vector<float> table(AE_FAKE_ABUN_ENTRIES);
  ASSERT_EQ(PFTBAFakeAbundanceArrayFill(table.data(), 10, AE_FAKE_ABUN_ENTRIES), 0);
  const float base = 9999.0f, next = 113.0f;  // 69 and 70 AMU
  const float last = PFTBA[AE_PFTBA_PEAKS - 1].abundance;
  // The rows lie around the two neighbours 69 and 70 AMU and at both ends of the table. 692 is 2
  // tenths above 690 and 698 is 2 below 700, so each takes its share from a different entry.
  const struct {
    uint32_t tenths;
    float expected;
  } rows[] = {
      {690, 100.0f * base},                  // the centre: 100 x the abundance exactly
      {689, narrowShare(1) * 100.0f * base}, // 81.65 %
      {691, narrowShare(1) * 100.0f * base},
      {688, narrowShare(2) * 100.0f * base}, // 57.74 %
      {692, narrowShare(2) * 100.0f * base},
      {693, 0.0f},  // 3 tenths above 69 and 7 below 70: the walk ends at 70 with nothing
      {697, 0.0f},
      {698, narrowShare(2) * 100.0f * next},
      {700, 100.0f * next},
      {255, 0.0f},  // below the first entry
      {6332, narrowShare(2) * 100.0f * last},
      {6333, 0.0f},  // past the last entry: the table's end
      {65535, 0.0f},
  };
  // EXPECT_FLOAT_EQ allows a few units in the last place, since the expected products may be
  // rounded in another order than the generator's.
  for (const auto& row : rows) EXPECT_FLOAT_EQ(table[row.tenths], row.expected) << row.tenths;
  // Literal shares guard against an error that narrowShare and the generator have in common.
  EXPECT_NEAR(table[689] / (100.0f * base), 0.8165f, 1e-4);
  EXPECT_NEAR(table[688] / (100.0f * base), 0.5774f, 1e-4);

  // At 20 steps per AMU: 69.05 reads as 69.1 (halves upward), 68.95 as 69.0.
  ASSERT_EQ(PFTBAFakeAbundanceArrayFill(table.data(), 20, AE_FAKE_ABUN_ENTRIES), 0);
  EXPECT_EQ(table[1380], 100.0f * base);
  EXPECT_EQ(table[1381], table[1382]);
  EXPECT_EQ(table[1379], table[1380]);
  EXPECT_EQ(table[1386], 0.0f) << "69.3 AMU";
}

// A mass is an index divided by the steps, so 0 has no meaning and must be refused. The marker
// values show that the refusal comes before the first write.
TEST_F(AeFakeDataTest, SpectraRefuseZeroStepsPerAmu) {
  for (AEFakeAbunGenerator g : {PFTBAFakeAbundanceArrayFill, BFBFakeAbundanceArrayFill,
                                APESPFakeAbundanceArrayFill, APCINFakeAbundanceArrayFill}) {
    std::vector<float> table(64, -7.0f);
    EXPECT_EQ(g(table.data(), 0, 64), -1);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](float v) { return v == -7.0f; }));
  }
}

// ---- Gaussian peaks --------------------------------------------------------------------------

TEST_F(AeFakeDataTest, GaussianPeaksAgainstTheReference) {
  expectReference(APESPFakeAbundanceArrayFill, 20, fakeref::apesp20, "apesp20");
  // 13 steps put centres between values: 2121.8 AMU falls at index 27583.4. At 20 steps each tenth
  // is two whole indices, so the centres lie on values.
  expectReference(APESPFakeAbundanceArrayFill, 13, fakeref::apesp13, "apesp13");
  expectReference(APCINFakeAbundanceArrayFill, 20, fakeref::apcinPair, "apcinPair");
}

TEST_F(AeFakeDataTest, GaussianFullWidthAtHalfMaximumIsPointSixAmu) {
  // APESP's base peak at 2121.8 AMU, alone within 0.9 AMU: at 20 steps per AMU value i is at
  // i twentieths.
  for (const AEFakePeak& p : APESP) {
    // Checks the condition the test rests on. Each peak reaches 9 twentieths to either side, so
    // two peaks more than 9 tenths apart, at least 20 twentieths, cannot share a value.
    if (p.massTenths != 21218) {
      ASSERT_GT(std::abs(p.massTenths - 21218), 9) << p.massTenths;
    }
  }
  std::vector<float> table(AE_FAKE_ABUN_ENTRIES);
  ASSERT_EQ(APESPFakeAbundanceArrayFill(table.data(), 20, AE_FAKE_ABUN_ENTRIES), 0);
  const uint32_t centre = 2 * 21218;
  EXPECT_EQ(table[centre], 100.0f * 9999.0f);
  // The half maximum lies 6 values from the centre, as a full width of 0.6 AMU is 12 values at 20
  // steps.
  EXPECT_NEAR(table[centre - 6] / table[centre], 0.5, 1e-4) << "0.3 AMU below";
  EXPECT_NEAR(table[centre + 6] / table[centre], 0.5, 1e-4) << "0.3 AMU above";
  EXPECT_GT(table[centre + 9], 0.0f);
  EXPECT_EQ(table[centre + 10], 0.0f) << "9 twentieths either side";
  EXPECT_EQ(table[centre - 10], 0.0f);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(table[centre - k], table[centre + k]) << k;
}

TEST_F(AeFakeDataTest, OverlappingGaussianPeaksAdd) {
  // The first two APCIN entries less than 0.9 AMU apart.
  uint32_t k = 0;
  while (k + 1 < AE_APCIN_PEAKS && APCIN[k + 1].massTenths - APCIN[k].massTenths > 8) ++k;
  // The search stops at a gap of 8 tenths or less, 16 twentieths. Two reaches of 9 then overlap in
  // at least 3 values, where a gap of 9 tenths would leave one.
  ASSERT_LT(k + 1, AE_APCIN_PEAKS) << "the table has overlapping peaks";
  const AEFakePeak& a = APCIN[k];
  const AEFakePeak& b = APCIN[k + 1];
  // Turns the width at half maximum into a standard deviation in steps: 12 / 2.35482 = 5.096.
  const double sigma = 0.6 * 20 / 2.35482;
  // The share in percent at an offset in steps: 100 at 0, about 50 at 6. The exponential is
  // rounded to float before the multiplication, and the order of roundings can affect the last
  // bits of the expected value.
  auto shape = [&](int offset) {
    const double z = offset / sigma;
    return static_cast<float>(100.0 * static_cast<float>(std::exp(-z * z / 2)));
  };
  std::vector<float> table(AE_FAKE_ABUN_ENTRIES);
  ASSERT_EQ(APCINFakeAbundanceArrayFill(table.data(), 20, AE_FAKE_ABUN_ENTRIES), 0);
  int both = 0;
  for (int p = 2 * b.massTenths - 9; p <= 2 * a.massTenths + 9; ++p) {
    // Only these two entries reach p (checked: no third one within 9 twentieths).
    int reaching = 0;
    // Counts the entries whose reach includes p. A third peak would add to the sum and spoil the
    // expected value, so such places are skipped.
    for (const AEFakePeak& q : APCIN) reaching += std::abs(p - 2 * q.massTenths) <= 9;
    if (reaching != 2) continue;
    const float expected = shape(p - 2 * a.massTenths) * static_cast<float>(a.abundance) +
                           shape(p - 2 * b.massTenths) * static_cast<float>(b.abundance);
    EXPECT_FLOAT_EQ(table[p], expected) << p;
    EXPECT_GT(table[p], shape(p - 2 * a.massTenths) * static_cast<float>(a.abundance));
    ++both;
  }
  // Without this check the test would pass even if each place had been skipped.
  EXPECT_GT(both, 0);
}

// ---- weighting -------------------------------------------------------------------------------

template <size_t N>
void expectWeights(float start, float step, const fakeref::Value (&rows)[N], const char* name) {
  std::vector<float> table(AE_RT_WEIGHT_ENTRIES, -7.0f);
  ASSERT_EQ(FillTESTRTWeightArray(AE_RT_WEIGHT_ENTRIES, start, step, table.data()), 0);
  int wrong = 0;
  for (const fakeref::Value& row : rows) {
    if (fbits(table[row.index]) != fbits(row.expected) && ++wrong <= 5)
      ADD_FAILURE() << name << "[" << row.index << "] = " << table[row.index] << ", expected "
                    << row.expected;
  }
  EXPECT_EQ(wrong, 0) << name;
}

TEST_F(AeFakeDataTest, Chrom1AgainstTheReference) {
  // At 0.0005 minute a step, 8192 values reach about 4.1 minutes; at 0.00218453 they reach about
  // 17.9, past the last peak at 15.0.
  expectWeights(0.0f, 0.0005f, fakeref::chrom1Fine, "chrom1Fine");
  expectWeights(0.0f, 0.00218453f, fakeref::chrom1Coarse, "chrom1Coarse");
}

TEST_F(AeFakeDataTest, Chrom1PeaksAndRipple) {
  constexpr double pi = std::numbers::pi;
  auto ripple = [](double t) { return 0.005 * (1.0 - std::cos(2400.0 * pi * t)); };
  const double h = 1.0 / 24.0;
  // The cases sit at centres, just inside the edges, just outside one and in gaps. 4.05 lies in a
  // narrow gap: the peak at 4.0 ends at 4.0417 and the one at 4.1 begins at 4.0583. The peak at
  // 14.9 is 0.1 x 0.8 = 0.08 high.
  const struct {
    double t;
    double centre, height;  // the peak whose window holds t (height 0: none)
  } rows[] = {
      {0.5, 0.5, 1.0},           {0.5 - h + 1e-5, 0.5, 1.0}, {0.5 + h - 1e-5, 0.5, 1.0},
      {0.52, 0.5, 1.0},          {0.7, 0, 0},                {0.0, 0, 0},
      {1.4, 1.4, 0.6},           {5.5, 5.5, 0.9},            {10.5, 10.5, 0.8},
      {14.9, 14.9, 0.08},        {15.0, 15.0, 0.8},          {15.0 + h + 1e-5, 0, 0},
      {16.0, 0, 0},              {4.05, 0, 0},               {4.1 - h + 1e-5, 4.1, 0.9},
  };
  for (const auto& row : rows) {
    // The generator takes floats, so the expected value is worked out from the same rounded time;
    // the fast ripple would otherwise add to the difference.
    const float t = static_cast<float>(row.t);
    // Within its window a peak falls from its height at the centre to half of it at the edges.
    const double peak = row.height * 0.5 * (std::cos((t - row.centre) / (2 * h) * pi) + 1.0);
    float w = -7.0f;
    ASSERT_EQ(FillTESTRTWeightArray(1, t, 0.0f, &w), 0);
    EXPECT_NEAR(w, peak + ripple(t), 2e-5) << row.t;
    EXPECT_GE(w - peak, -1e-6) << "the ripple never goes below zero";
    EXPECT_LE(w - peak, 0.01 + 1e-6) << "nor above 0.01";
  }
  // The ripple's period is 1/1200 minute (0.05 s).
  float w[3];
  // 0.7 minutes is clear of the peaks, and 2400 x 0.7 = 1680 half turns put the ripple at its
  // minimum there. A step of 1/2400 minute is half a period, so w[0] is near 0 and w[1] near 0.01.
  ASSERT_EQ(FillTESTRTWeightArray(3, 0.7f, 1.0f / 2400.0f, w), 0);
  EXPECT_NEAR(w[0], ripple(0.7f), 2e-6);
  EXPECT_NEAR(w[1] - w[0], ripple(0.7f + 1.0f / 2400.0f) - ripple(0.7f), 2e-5);
}

TEST_F(AeFakeDataTest, FlatWeightingIsOne) {
  // The extra entry keeps its -7 only if nothing is written past the count.
  std::vector<float> table(AE_RT_WEIGHT_ENTRIES + 1, -7.0f);
  ASSERT_EQ(FillNULLRTWeightArray(AE_RT_WEIGHT_ENTRIES, 0.0f, 0.01f, table.data()), 0);
  for (uint32_t i = 0; i < AE_RT_WEIGHT_ENTRIES; ++i) ASSERT_EQ(table[i], 1.0f) << i;
  EXPECT_EQ(table[AE_RT_WEIGHT_ENTRIES], -7.0f);
}

}  // namespace
