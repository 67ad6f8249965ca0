// Limits, step snapping and display of the MS parameters of the live tune record, by their
// parameter definitions. No Windows header: this also builds natively.
#pragma once

#include <cstddef>

constexpr int kParamRangeStatus = 8270;  // "The valid range for %s is %s"

// Rounds *value to a multiple of the parameter's step, to the nearer one (halves away from 0),
// keeping the sign; no clamping. A parameter without a positive step leaves the value.
void ParamSnapToStep(int parameter, double* value);

// Limits *value to the parameter's range with a tolerance of a step / 8: below it the value
// becomes the minimum and 8270 is returned; above it the maximum and 1. Otherwise, with `snap`
// set, the value is rounded to the step counted from the minimum; then it is clamped into the
// range and 0 returned.
int ParamValueLimit(int parameter, int snap, double* value);

// The value as its parameter shows it: "POS"/"NEG" (format code -2), "ON"/"OFF" (-1), or a
// right-aligned fixed-point number with the code's decimals in a field of 4 (no decimals), 6 (1
// to 3) or 8 (4 or more) characters; a non-zero `width` replaces that field width. The text is
// cut to fit `size`.
void ParamValueFormat(int parameter, double value, char* buffer, size_t size, int width);
