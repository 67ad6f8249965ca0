// 64-bit arithmetic, decimal records, powers of ten and the exponent-form number text.
#include "firmware/parser/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "firmware/parser/arith64.h"

namespace {

// Digits fill the sixteen places from the left and the rest stay 0. The value is the sixteen-digit
// integer times ten to the exponent: "15" with -15 is 1500000000000000e-15, or 1.5. Digits past
// the sixteenth are dropped.
ScpiDecimal record(int sign, const std::string& digits, int exponent) {
  ScpiDecimal r{};
  r.sign = static_cast<int16_t>(sign);
  for (size_t i = 0; i < digits.size() && i < 16; ++i) r.digits[i] = static_cast<uint8_t>(digits[i] - '0');
  r.exponent = static_cast<int16_t>(exponent);
  return r;
}

std::string digitsOf(const ScpiDecimal& d) {
  std::string s;
  for (uint8_t x : d.digits) s.push_back(static_cast<char>('0' + x));
  return s;
}

TEST(Arith64, ShiftsRotatesAndDivisionEdges) {
  const uint64_t one = 1;
  uint64_t u;
  // C++ leaves shifts by 64 or more and by negative counts undefined, so these results are the
  // functions' own rule: a full left shift gives 0 and a negative count changes nothing.
  left64(&u, &one, 64);
  EXPECT_EQ(u, 0u);
  left64(&u, &one, -3);
  EXPECT_EQ(u, 1u);
  const int64_t minus = -8;
  int64_t s;
  right64(&s, &minus, 1);
  EXPECT_EQ(s, -4);
  // A signed right shift fills with the sign, so a count beyond the width ends at -1 for negative
  // numbers.
  right64(&s, &minus, 70);
  EXPECT_EQ(s, -1);
  const uint64_t top = uint64_t{1} << 63;
  uright64(&u, &top, 63);
  EXPECT_EQ(u, 1u);
  uright64(&u, &top, 64);
  EXPECT_EQ(u, 0u);
  rotate64(&u, &one, -1);
  EXPECT_EQ(u, top);
  EXPECT_EQ(rotate32(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(rotate32(1u, -1), 0x80000000u);

  struct DivCase {
    int64_t a, b, q, r;
  };
  // Quotients are cut toward zero and the remainder takes the sign of the dividend: -7 / 2 is -3
  // with -1 left. INT64_MIN / -1 does not fit and yields INT64_MIN with remainder 0, a case where
  // the built-in operator is undefined.
  const DivCase cases[] = {{7, 2, 3, 1},     {-7, 2, -3, -1},        {7, -2, -3, 1},
                           {INT64_MIN, INT64_MIN, 1, 0}, {5, INT64_MIN, 0, 5},
                           {INT64_MIN, -1, INT64_MIN, 0}};
  for (const DivCase& c : cases) {
    int64_t q, r;
    div64(&q, &c.a, &c.b);
    mod64(&r, &c.a, &c.b);
    EXPECT_EQ(q, c.q) << c.a << "/" << c.b;
    EXPECT_EQ(r, c.r) << c.a << "%" << c.b;
  }
  int64_t p;
  const int64_t a = -3, b = 5;
  mpy64(&p, &a, &b);
  EXPECT_EQ(p, -15);
  EXPECT_EQ(cmpr64(&a, &b), -1);
  const uint64_t ua = UINT64_MAX, ub = 1;
  EXPECT_EQ(ucmpr64(&ua, &ub), 1);
}

TEST(Decimal, IntegerAndFloatingConversionsRoundHalves) {
  // Halves go away from zero, values beyond the range stop at the limit, and NaN becomes 0. The
  // unsigned conversion uses the magnitude, so -2.5 gives 3.
  EXPECT_EQ(dtoint64(-2.5), -3);
  EXPECT_EQ(dtoint64(2.4999), 2);
  EXPECT_EQ(dtoint64(1e30), INT64_MAX);
  EXPECT_EQ(dtoint64(-1e30), INT64_MIN);
  EXPECT_EQ(dtoint64(std::nan("")), 0);
  EXPECT_EQ(dtouint64(-2.5), 3u);
  EXPECT_EQ(dtouint64(1e30), UINT64_MAX);
  EXPECT_EQ(dtouint64(1e-17), 0u);
  // 2^53 + 1 has a dropped half: it rounds up, not to even
  EXPECT_EQ(uint64tod((uint64_t{1} << 53) + 1), 9007199254740994.0);
  EXPECT_EQ(uint64tod(UINT64_MAX), 18446744073709551616.0);
  EXPECT_EQ(int64tod(INT64_MIN), -9223372036854775808.0);
  // The same tie for float: 2^24 + 1 lies midway between two floats and the upper one is taken.
  EXPECT_EQ(uint64tof((uint64_t{1} << 24) + 1), 16777218.0f);
}

TEST(Decimal, RecordsAndIntegers) {
  struct Case {
    ScpiDecimal r;
    uint64_t unsignedValue;
    int64_t signedValue;
    int32_t longValue;
  };
  // One record feeds three conversions with different limits. "1" with exponent 4 is 10^19, which
  // fits the unsigned type but not the signed one. The unsigned result ignores the sign, so the
  // record for -1.5e0-style ties such as -2.5 gives 3 there and -3 in the signed forms. The long
  // conversion stops at -2147483647, one short of the type's minimum.
  const Case cases[] = {
      {record(0, "15", -15), 2, 2, 2},
      {record(1, "25", -15), 3, -3, -3},
      {record(0, "5", -16), 1, 1, 1},  // 0.5: no integer digits, first digit 5
      {record(0, "4999", -16), 0, 0, 0},
      {record(0, "2", 4), UINT64_MAX, INT64_MAX, 2147483647},   // 20 integer digits
      {record(0, "19", 4), UINT64_MAX, INT64_MAX, 2147483647},  // 20 digits, beyond 2^64 - 1
      {record(0, "1", 4), 10000000000000000000u, INT64_MAX, 2147483647},
      {record(1, "9223372036854776", 3), 9223372036854776000u, INT64_MIN, -2147483647},
      {record(0, "3", -6), 3000000000u, 3000000000, 2147483647},
  };
  for (const Case& c : cases) {
    uint64_t u;
    int64_t s;
    bcdtouint64(&u, &c.r);
    bcdtoint64(&s, &c.r);
    SCOPED_TRACE(digitsOf(c.r) + " e" + std::to_string(c.r.exponent));
    EXPECT_EQ(u, c.unsignedValue);
    EXPECT_EQ(s, c.signedValue);
    EXPECT_EQ(bcdtol(&c.r), c.longValue);
  }
  ScpiDecimal out;
  // Seventeen digits do not fit a record: the last one, 7, rounds the sixteenth up from 6 to 7,
  // and exponent 1 restores the magnitude.
  int64tobcd(12345678901234567, &out);
  EXPECT_EQ(digitsOf(out), "1234567890123457");
  EXPECT_EQ(out.exponent, 1);
  // Twenty digits keep sixteen; the dropped 1615 rounds down and the exponent becomes 4.
  uint64tobcd(UINT64_MAX, &out);
  EXPECT_EQ(digitsOf(out), "1844674407370955");
  EXPECT_EQ(out.exponent, 4);
  int64tobcd(INT64_MIN, &out);
  EXPECT_EQ(digitsOf(out), "9223372036854776");
  EXPECT_EQ(out.exponent, 3);
  EXPECT_EQ(out.sign, 1);
  uint64tobcd(99999999999999999u, &out);  // the rounding carry adds a digit
  EXPECT_EQ(digitsOf(out), "1000000000000000");
  EXPECT_EQ(out.exponent, 2);
  ltobcd(-42, &out);
  EXPECT_EQ(digitsOf(out), "4200000000000000");
  EXPECT_EQ(out.exponent, -14);
  EXPECT_EQ(out.sign, 1);
}

TEST(Decimal, FloatingRecords) {
  EXPECT_EQ(bcdtod(&bcdzero), 0.0);
  const ScpiDecimal r123 = record(0, "123", -15);
  EXPECT_EQ(bcdtod(&r123), 1.23);
  const ScpiDecimal r9 = record(0, "9", 1);
  EXPECT_EQ(bcdtod(&r9), 9e16);
  // 2.5e-315 is a subnormal double, so this covers results below the normal range.
  const ScpiDecimal tiny = record(1, "25", -330);
  EXPECT_EQ(bcdtod(&tiny), -2.5e-315);

  ScpiDecimal out;
  dtobcd(1.5, &out);
  EXPECT_EQ(digitsOf(out), "1500000000000000");
  EXPECT_EQ(out.exponent, -15);
  dtobcd(-0.001, &out);
  EXPECT_EQ(out.sign, 1);
  EXPECT_EQ(digitsOf(out), "1000000000000000");
  EXPECT_EQ(out.exponent, -18);
  dtobcd(1e300, &out);
  EXPECT_EQ(digitsOf(out), "1000000000000000");
  EXPECT_EQ(out.exponent, 285);

  // Returns the first character it did not use. Leading zeros do not take up digit places.
  const char* rest = atobcd("-0012.50E+3xyz", &out);
  EXPECT_STREQ(rest, "xyz");
  EXPECT_EQ(out.sign, 1);
  EXPECT_EQ(bcdtod(&out), -12500.0);

  ScpiDecimal adjust = record(0, "1", -15);
  double x = 0;
  // The third argument is added to the record's exponent: -15 + 2 is -13, so 1 becomes 100. A
  // second call with the same record would start from the changed exponent.
  EXPECT_EQ(cvt_BCD2Float64(&adjust, &x, 2), 0);
  EXPECT_EQ(x, 100.0);
  EXPECT_EQ(adjust.exponent, -13);  // the record keeps the change
  // The sixteen-digit integer 10^15 times 10^300 is 10^315, too large for a double, so the call
  // returns 1.
  ScpiDecimal far = record(0, "1", 300);
  EXPECT_EQ(cvt_BCD2Float64(&far, &x, 0), 1);
}

TEST(Decimal, TypedDecimalsReadAsTheNearestDouble) {
  // Each text reads as the double the C library reads from it: multiplying the digits by an
  // inexact power of ten (10^-2 is not a double) rounded twice and was one unit off.
  const char* texts[] = {"0.57", "12.37", "-0.57", "0.1", "0.3", "2.675", "1.005",
                         "123456.789", "9.999999999999999", "0.000123", "1e-5", "4.35",
                         "1.797693134862315e308", "2.225073858507201e-308", "4.9e-324",
                         "5e-320", "1234567890123456e-20", "8.589973e9"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ScpiDecimal r;
    atobcd(text, &r);
    EXPECT_EQ(bcdtod(&r), std::strtod(text, nullptr));
  }
  // Every shortest text of up to 16 digits of random doubles of every magnitude.
  std::mt19937_64 random(20261215);
  // The upper bound is the bit pattern of the largest finite double, so infinities, NaNs and
  // negative numbers cannot occur. Drawing the bits evenly spreads the values over the exponents.
  std::uniform_int_distribution<uint64_t> bits(0, 0x7FEFFFFFFFFFFFFFull);
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = bits(random);
    double x;
    std::memcpy(&x, &b, sizeof x);
    char text[40];
    // Precision cycles from 1 to 16 digits, as many as a record holds.
    std::snprintf(text, sizeof text, "%.*g", 1 + i % 16, x);
    ScpiDecimal r;
    atobcd(text, &r);
    double adjusted = 0.0;
    if (cvt_BCD2Float64(&r, &adjusted, 0) != 0) continue;  // outside the converter's range
    ASSERT_EQ(adjusted, std::strtod(text, nullptr)) << text;
  }
}

TEST(Decimal, ExponentFormDigitsAreTheCLibrarysRounding) {
  // With no resolution or digit limit the text is printf's "%+.*E" to the digit: every rounding,
  // tie and carry of the mantissa, for all digit counts, signs and two-digit exponents.
  std::mt19937_64 random(20261214);
  // These bounds keep the exponent to two digits, which is what printf writes and what the width 2
  // below asks for.
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-90, 90);
  // Fixed values for the awkward cases: both zeros, ties such as 2.5 and 0.125, and 999999.5,
  // whose carry runs through all digits.
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, 9.5, 0.125, 1e-5, 999999.5, 1.0 / 3};
  for (int i = 0; i < 20000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  for (double x : values) {
    for (int D = 2; D <= 17; ++D) {
      char ours[CVT_FLOAT_BUFFER];
      char theirs[64];
      // Resolution 10^-400 is finer than any double and the limit of 40 exceeds the 17 digits
      // used, so neither alters the text. D counts all digits, while printf counts those after the
      // point, hence D - 1 below.
      ASSERT_EQ(cvt_Float642String(x, ours, sizeof ours, D, 2, -400, 40), 0);
      std::snprintf(theirs, sizeof theirs, "%+.*E", D - 1, x);
      ASSERT_STREQ(ours, theirs) << x << " with " << D << " digits";
    }
  }
}

TEST(Decimal, PowersAndMagnitudes) {
  EXPECT_EQ(MSDpwr10(1000.0), 3);
  // The power comes from the true leading digit without rounding: 999.9 stays at 2.
  EXPECT_EQ(MSDpwr10(999.9), 2);
  EXPECT_EQ(MSDpwr10(-0.05), -2);
  EXPECT_EQ(MSDpwr10(1e-310), -310);
  EXPECT_EQ(MSDpwr10(1.7976931348623157e308), 308);
  EXPECT_EQ(getPower10(0), 1.0);
  EXPECT_EQ(getPower10(-3), 1e-3);
  EXPECT_DOUBLE_EQ(getPower10(100), 1e100);
  EXPECT_DOUBLE_EQ(getPower10(-100), 1e-100);
  // Powers outside the double range run to infinity or to 0.
  EXPECT_TRUE(std::isinf(getPower10(400)));
  EXPECT_EQ(getPower10(-400), 0.0);
}

TEST(Decimal, ExponentFormText) {
  struct Case {
    double x;
    int D, E, R, K;
    const char* text;
  };
  // D is the number of digits, E the least exponent width, R the power of ten to which the value
  // is rounded, and K the limit on significant digits. With R at 0, 123.456 becomes 123, still
  // written with six digits. With K at 7, a third shows seven threes and then zeros. The carry of
  // 9.9996 to 10.00 raises the exponent.
  const Case cases[] = {
      {123.456, 6, 2, -2, 15, "+1.23460E+02"},
      {123.456, 6, 2, 0, 15, "+1.23000E+02"},
      {9.9996, 4, 2, -3, 15, "+1.000E+01"},
      {125.0, 9, 3, -308, 15, "+1.25000000E+002"},
      {0.7, 4, 2, 0, 15, "+1.000E+00"},   // rounds up to the resolution
      {0.3, 4, 2, 0, 15, "+0.000E+00"},   // below the resolution
      {-99.96, 4, 2, -1, 15, "-1.000E+02"},
      {1.0 / 3, 9, 3, -308, 7, "+3.33333300E-001"},
      // Exponent widths: at least E digits, more when the exponent needs them.
      {1e300, 3, 1, -308, 15, "+1.00E+300"},
      {1.5e-5, 3, 4, -308, 15, "+1.50E-0005"},
      {-2.5e-300, 2, 2, -308, 15, "-2.5E-300"},
      {0.0, 2, 1, -308, 15, "+0.0E+0"},
  };
  for (const Case& c : cases) {
    char text[CVT_FLOAT_BUFFER];
    SCOPED_TRACE(c.text);
    ASSERT_EQ(cvt_Float642String(c.x, text, sizeof text, c.D, c.E, c.R, c.K), 0);
    EXPECT_STREQ(text, c.text);
  }
  char text[CVT_FLOAT_BUFFER];
  EXPECT_EQ(cvt_Float642String(std::nan(""), text, sizeof text, 9, 3, -308, 15), 1);
  EXPECT_EQ(cvt_Float642String(HUGE_VAL, text, sizeof text, 9, 3, -308, 15), 1);
  // The text needs 16 characters and a terminator, so a buffer of 8 is refused.
  EXPECT_EQ(cvt_Float642String(1.0, text, 8, 9, 3, -308, 15), 1);
}

}  // namespace
