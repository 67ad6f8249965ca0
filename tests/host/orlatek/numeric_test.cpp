// The numeric conversions as tables: rounding half away from zero, saturation at the int32
// limits (the quotient-built and the constant form must agree), near-equality.
#include <cmath>
#include <cstdint>
#include <limits>

#include "host/orlatek/numeric.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// Runs the numeric conversions over tables of inputs and expected results: rounding, saturation,
// near-equality and number text, with a few direct checks for the helpers that store through a
// pointer. The two saturating forms go through one table in one loop, so a row on which they
// disagree fails by itself. No state passes between the tests, so they can run in any order.
TEST(Numeric, RoundHalfAwayFromZero) {
  struct Case {
    double x;
    int32_t expected;
  };
  const Case cases[] = {
      {2.5, 3},         {-2.5, -3},         {-2.4, -2},   {2.4, 2},
      {0.0, 0},         {-0.0, 0},          {0.49999, 0}, {-0.5, -1},
      {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DoubleRoundHalfAway(c.x), c.expected) << c.x;
}

TEST(Numeric, SaturationAtTheInt32Limits) {
  struct Case {
    double x;
    int32_t expected;
  };
  // Saturation sets in just past one short of the limit: 2147483646.0 is kept, but 2147483646.4,
  // which plain rounding would bring back to 2147483646, already gives INT32_MAX. The negative
  // side does the same past -2147483647.
  const Case cases[] = {
      {3e9, INT32_MAX},
      {-3e9, INT32_MIN},
      {2147483646.0, 2147483646},
      {2147483646.4, INT32_MAX},
      {-2147483647.0, -2147483647},
      {-2147483647.2, INT32_MIN},
      {std::numeric_limits<double>::infinity(), INT32_MAX},
      {-std::numeric_limits<double>::infinity(), INT32_MIN},
      {2.5, 3},
      {-2.5, -3},
      {-2.4, -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleToInt32Sat(c.x), c.expected) << c.x;
    EXPECT_EQ(DoubleToInt32Clamp(c.x), c.expected) << c.x;
  }
}

TEST(Numeric, NearlyEqualBelowOneTenBillionth) {
  struct Case {
    double a;
    double b;
    int expected;
  };
  // The near pairs stand in both orders, because a check without the absolute value would take 1.0
  // - (1.0 + 1e-9), a negative number, for a small difference.
  const Case cases[] = {
      {1.0, 1.0 + 1e-11, 1},
      {1.0 + 1e-11, 1.0, 1},
      {1.0, 1.0 + 1e-9, 0},
      {1.0 + 1e-9, 1.0, 0},
      {-5.0, -5.0, 1},
      {0.0, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DoubleNearlyEqual(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(Numeric, ShortAndRatioStoreWhereTheyAreTold) {
  double stored = 0.0;
  EXPECT_EQ(ShortToDouble(-32768, &stored), -32768.0);
  EXPECT_EQ(stored, -32768.0);
  double ratio = 0.0;
  EXPECT_EQ(IntRatioToDouble(7, 2, &ratio), &ratio);
  EXPECT_EQ(ratio, 3.5) << "divided as doubles, not as integers";
  EXPECT_EQ(*IntRatioToDouble(INT32_MIN, -1, &ratio), 2147483648.0) << "no integer overflow";
}

TEST(Numeric, NumberTextIsOneNumberAndNothingElse) {
  struct Case {
    const char* text;
    int accepted;
    double value;  // when accepted
  };
  // The largest float, about 3.40282347e38, lies between the accepted 3.4028234e38 and the refused
  // 3.4028235e38: the range is that of a float, although the result is a double.
  const Case cases[] = {
      {"12  ", 1, 12.0},     {"  -3.25\t", 1, -3.25}, {"1e3", 1, 1000.0},
      {"3.4028234e38", 1, 3.4028234e38},
      {"3 x", 0, 0},         {"1e39", 0, 0},           {"-1e39", 0, 0},
      {"3.4028235e38", 0, 0}, {"", 0, 0},              {"   ", 0, 0},
      {"x3", 0, 0},          {"nan", 0, 0},            {"inf", 0, 0},
      {"1.5.2", 0, 0},
  };
  for (const Case& c : cases) {
    // A marker no row parses to: refused text must leave it, so storing 0 before refusing would
    // fail.
    double value = -7.0;
    EXPECT_EQ(NumberTextParse(c.text, &value), c.accepted) << "'" << c.text << "'";
    EXPECT_EQ(value, c.accepted ? c.value : -7.0) << "'" << c.text << "'";
  }
  double value = -7.0;
  EXPECT_EQ(NumberTextParse(nullptr, &value), 0);
}

}  // namespace
