// Numeric conversions of the program: how macro values (doubles) become instrument values
// (32-bit integers), and when two doubles count as the same value. No Windows header: the
// conversions also build natively, where their tests run under the sanitizers.
#pragma once

#include <cstdint>

// 1 when |a - b| is below 1e-10, else 0.
int DoubleNearlyEqual(double a, double b);

// x >= 0: x + 0.5 truncated toward zero; x < 0: x - 0.5 truncated toward zero (2.5 gives 3,
// -2.5 gives -3). A result beyond the int32 range is held at its limit and NaN gives 0, where a
// plain conversion would be undefined.
int32_t DoubleRoundHalfAway(double x);

// Above 2147483646.0: INT32_MAX; below -2147483647.0: INT32_MIN; else DoubleRoundHalfAway.
// The limits are built as quotients with IntRatioToDouble.
int32_t DoubleToInt32Sat(double x);

// The same result as DoubleToInt32Sat, the limits held as double constants; the form the macro
// command handlers use.
int32_t DoubleToInt32Clamp(double x);

// Stores the value as a double at `out` and returns it.
double ShortToDouble(int16_t value, double* out);

// Stores a / b, divided as doubles, at `out` and returns `out`.
double* IntRatioToDouble(int32_t a, int32_t b, double* out);

// 1 when the text is one number: it starts (after white space) with a number readable with
// "%lf" whose value lies strictly between -3.4028235e38 and 3.4028235e38, and nothing but white
// space follows it; the value is then stored at `value`. Else 0 and `value` is untouched.
int NumberTextParse(const char* text, double* value);
