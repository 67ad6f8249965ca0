// Mass rounding and checks, abundance conversions and packing, the stable sort and the
// power-of-two test, on the configuration record's defaults and on the calibrated amplifier's.
#include <cmath>
#include <cstring>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/control/ms_utils.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

class MsUtilsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    msConfig = MsConfig{};
  }
  void TearDown() override {
    msConfig = MsConfig{};
    ServicesTest::TearDown();
  }
};

TEST_F(MsUtilsTest, MassStepsAndMasses) {
  struct Row {
    double step, actual;
  } steps[] = {
      {0.01, 0.05}, {-0.12, -0.10}, {0.0, 0.05}, {-0.0, 0.05}, {0.074, 0.05}, {0.076, 0.10},
      {1638.35, 1638.35}, {5000.0, 1638.35}, {-5000.0, -1638.35}, {1e300, 1638.35},
  };
  for (const Row& r : steps) EXPECT_NEAR(actualMassStep(r.step), r.actual, 1e-9) << r.step;
  struct MassRow {
    double mass, actual;
  } masses[] = {{3300.0, 3300.0}, {100.024, 100.0}, {100.025, 100.05}, {0.0, 0.0},
                {65535 * 0.05 + 1000.0, 65535 * 0.05 + 1000.0}};
  for (const MassRow& r : masses) EXPECT_NEAR(actualMass(r.mass), r.actual, 1e-9) << r.mass;
  msConfig.massStep = 0.1;
  EXPECT_NEAR(actualMassStep(-0.26), -0.3, 1e-12);
  EXPECT_NEAR(actualMassStep(1e6), 3276.7, 1e-9);
}

TEST_F(MsUtilsTest, MassChecks) {
  msConfig.minMass = 10.0;
  msConfig.maxMass = 800.0;
  struct Row {
    double mass;
    bool valid;
  } rows[] = {{10.0, true}, {800.0, true}, {9.99, false}, {800.01, false}, {NAN, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(validMass(r.mass), r.valid) << r.mass;
    posted().clear();
    const int32_t caught = CatchLongJump([&] { checkMass(r.mass); });
    EXPECT_EQ(caught, r.valid ? 0 : -222) << r.mass;
    EXPECT_EQ(postedCopy().size(), r.valid ? 0u : 1u) << r.mass;
  }
  posted().clear();
  EXPECT_EQ(CatchLongJump([] { checkMass(5.0); }), -222);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Invalid mass 5.00 specified."));

  struct RangeRow {
    double low, high;
    bool valid;
  } ranges[] = {{100.0, 100.0, false}, {100.0, 100.05, true}, {200.0, 100.0, false},
                {10.0, 800.0, true},    {5.0, 100.0, false},   {100.0, 900.0, false}};
  for (const RangeRow& r : ranges) {
    EXPECT_EQ(validMassRange(r.low, r.high), r.valid) << r.low << ":" << r.high;
    const int32_t caught = CatchLongJump([&] { checkMassRange(r.low, r.high); });
    EXPECT_EQ(caught, r.valid ? 0 : -222) << r.low << ":" << r.high;
  }
  posted().clear();
  EXPECT_EQ(CatchLongJump([] { checkMassRange(100.0, 100.0); }), -222);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Invalid mass range [100.00:100.00] specified."));
}

TEST_F(MsUtilsTest, AbundanceConversions) {
  // The default amplifier: 256 counts an octave from 100.
  struct Row {
    uint32_t count;
    double abundance;
  } rows[] = {{0, 0.0}, {256, 100.0}, {512, 300.0}, {2560, 102300.0}, {128, 100.0 * (std::sqrt(2.0) - 1.0)}};
  for (const Row& r : rows) {
    EXPECT_NEAR(fUnloggedAbundance(r.count), r.abundance, r.abundance * 1e-6 + 1e-4) << r.count;
    EXPECT_EQ(unloggedAbundance(r.count), static_cast<uint32_t>(r.abundance + 0.5)) << r.count;
    EXPECT_NEAR(static_cast<double>(loggedAbundance(unloggedAbundance(r.count))), r.count, 1.0)
        << r.count;
  }
  // The calibrated amplifier's constants: 265 counts double the abundance (plus k1).
  msConfig.abunK1 = 370.0f;
  msConfig.abunK2 = 1.0f / 265.0f;
  EXPECT_NEAR(fUnloggedAbundance(265), 370.0, 1e-3);
  EXPECT_NEAR(fUnloggedAbundance(530), 1110.0, 1e-3);
  EXPECT_NEAR(fLoggedAbundance(1110), 530.0, 1e-3);
  for (uint32_t n : {0u, 1u, 265u, 1000u, 4000u, 6000u})
    EXPECT_NEAR(static_cast<double>(loggedAbundance(unloggedAbundance(n))), n, 1.0) << n;
  // Out of the integer range the rounded forms saturate instead of wrapping.
  EXPECT_EQ(unloggedAbundance(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(unloggedAbundance(20000), 0xFFFFFFFFu);
}

TEST_F(MsUtilsTest, PackingAbundances) {
  struct Row {
    uint32_t abundance;
    uint16_t packed;
  } rows[] = {
      {0, 0},
      {16383, 16383},
      {16384, 0x4800},
      {16383 * 8 + 3, 0x7FFF},
      {16383 * 8 + 4, 0x8800},                  // 16383.5 rounds up and moves on
      {16383 * 512 + 255, 0xFFFF},              // the largest that packs: mantissa 16383, e 3
      {16383 * 512 + 256, 0xFFFF},              // saturated
      {0xFFFFFFFFu, 0xFFFF},
  };
  for (const Row& r : rows) EXPECT_EQ(packedAbundance(r.abundance), r.packed) << r.abundance;
  EXPECT_EQ(unpackedAbundance(0xFFFF), 8388096u);
  EXPECT_EQ(unpackedAbundance(0x4800), 16384u);
  EXPECT_EQ(unpackedAbundance(0x8001), 64u);
  // Packing and unpacking gives the abundance back within half the exponent's step.
  for (uint32_t a : {1u, 16383u, 20000u, 131071u, 1000000u, 8388351u}) {
    const uint16_t p = packedAbundance(a);
    const double half = std::pow(8.0, p >> 14) / 2.0;
    EXPECT_LE(std::fabs(static_cast<double>(unpackedAbundance(p)) - a), half) << a;
  }
}

struct Keyed {
  int key;
  int order;
};

int byKey(const void* a, const void* b) {
  return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
}

TEST_F(MsUtilsTest, SortIsStableAndInPlace) {
  std::vector<Keyed> v = {{5, 0}, {1, 1}, {5, 2}, {3, 3}, {1, 4}, {5, 5}, {0, 6}, {3, 7}};
  mgSort(v.data(), static_cast<uint32_t>(v.size()), sizeof(Keyed), byKey);
  const std::vector<std::pair<int, int>> expected = {{0, 6}, {1, 1}, {1, 4}, {3, 3},
                                                     {3, 7}, {5, 0}, {5, 2}, {5, 5}};
  ASSERT_EQ(v.size(), expected.size());
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].key, expected[i].first) << i;
    EXPECT_EQ(v[i].order, expected[i].second) << i;
  }
  // Odd element sizes are swapped byte by byte; 0 and 1 elements are left alone.
  char text[] = "dbca";
  mgSort(text, 4, 1, [](const void* a, const void* b) {
    return *static_cast<const char*>(a) - *static_cast<const char*>(b);
  });
  EXPECT_STREQ(text, "abcd");
  char three[][3] = {{'z', 'z', 1}, {'a', 'a', 2}};
  mgSort(three, 2, 3, [](const void* a, const void* b) { return std::memcmp(a, b, 2); });
  EXPECT_EQ(three[0][2], 2);
  EXPECT_EQ(three[1][2], 1);
  mgSort(text, 1, 1, nullptr);  // one element: no comparison is made
  mgSort(nullptr, 0, 4, nullptr);
}

TEST_F(MsUtilsTest, PowersOfTwo) {
  struct Row {
    uint16_t value;
    bool power;
  } rows[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, true}, {6, false},
              {1024, true}, {32768, true}, {32769, false}, {65535, false}};
  for (const Row& r : rows) EXPECT_EQ(validPower2(r.value), r.power) << r.value;
}

}  // namespace
