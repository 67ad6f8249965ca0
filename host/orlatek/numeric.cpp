// Numeric conversions of the program (see numeric.h).
#include "host/orlatek/numeric.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kNearlyEqual = 1e-10;
constexpr double kHighLimit = 2147483646.0;
constexpr double kLowLimit = -2147483647.0;
constexpr double kFloatLimit = 3.4028235e38;  // a single-precision float's largest value

}  // namespace

// Two infinities of the same sign differ by NaN, which fails the comparison, so they do not count
// as equal.
int DoubleNearlyEqual(double a, double b) { return std::fabs(a - b) < kNearlyEqual ? 1 : 0; }

int32_t DoubleRoundHalfAway(double x) {
  const double shifted = x >= 0.0 ? x + 0.5 : x - 0.5;
  // Converting a double outside the int32 range (or NaN) is undefined behaviour in C++.
  if (std::isnan(shifted)) return 0;
  // The bounds lie one past each int32 limit because the cast truncates: 2147483647.2 becomes
  // 2147483647.7 and still converts to 2147483647.
  if (shifted >= 2147483648.0) return INT32_MAX;
  if (shifted <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(shifted);
}

int32_t DoubleToInt32Sat(double x) {
  double high = 0.0;
  double low = 0.0;
  IntRatioToDouble(2147483646, 1, &high);
  IntRatioToDouble(-2147483647, 1, &low);
  // NaN fails both comparisons and reaches DoubleRoundHalfAway, which gives 0. The limits act
  // before rounding: 2147483646.3 gives 2147483647, not 2147483646.
  if (x > high) return INT32_MAX;
  if (x < low) return INT32_MIN;
  return DoubleRoundHalfAway(x);
}

int32_t DoubleToInt32Clamp(double x) {
  if (x > kHighLimit) return INT32_MAX;
  if (x < kLowLimit) return INT32_MIN;
  return DoubleRoundHalfAway(x);
}

double ShortToDouble(int16_t value, double* out) {
  *out = static_cast<double>(value);
  return *out;
}

double* IntRatioToDouble(int32_t a, int32_t b, double* out) {
  *out = static_cast<double>(a) / static_cast<double>(b);
  return out;
}

int NumberTextParse(const char* text, double* value) {
  if (text == nullptr) return 0;
  double number = 0.0;
  int used = 0;
  // `%n` stores the characters consumed, leading white space included, and is not counted in the
  // result, so 1 means a number was read.
  if (std::sscanf(text, "%lf%n", &number, &used) != 1) return 0;
  // Written so that NaN fails too.
  if (!(number > -kFloatLimit && number < kFloatLimit)) return 0;
  for (const char* rest = text + used; *rest != '\0'; ++rest) {
    // The cast matters: isspace is undefined for a negative char. "12 V" is refused at the V.
    if (!std::isspace(static_cast<unsigned char>(*rest))) return 0;
  }
  *value = number;
  return 1;
}
