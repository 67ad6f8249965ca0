// Decimal records, powers of ten and number text of the parser library: conversions between
// 64-bit integers, floating values and the lexer's decimal record, and the exponent-form text
// of floating values that the NR3 responses use. Pure functions; any context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/parser/scpi_objects.h"

extern const ScpiDecimal bcdzero;
extern const double epwr10[32];  // 10^0 .. 10^31
extern const double npwr10[32];  // 10^0 .. 10^-31
extern const double xpwr10[10];  // 10^(32j)

// 64-bit integers and floating values. Halves round up (away from zero for signed values).
double uint64tod(uint64_t v);
float uint64tof(uint64_t v);
double int64tod(int64_t v);
float int64tof(int64_t v);
// The magnitude (sign ignored) rounded half up; 2^64 and more saturate, tiny magnitudes give 0.
uint64_t dtouint64(double x);
uint64_t ftouint64(float x);
// Round half away from zero, saturating at the signed limits; NaN gives 0.
int64_t dtoint64(double x);
int64_t ftoint64(float x);

// Decimal records and integers.
void bcdtouint64(uint64_t* r, const ScpiDecimal* record);
void bcdtoint64(int64_t* r, const ScpiDecimal* record);
int32_t bcdtol(const ScpiDecimal* record);
void ultobcd(uint32_t v, ScpiDecimal* record);
void ltobcd(int32_t v, ScpiDecimal* record);
void uint64tobcd(uint64_t v, ScpiDecimal* record);
void int64tobcd(int64_t v, ScpiDecimal* record);
// Reads a decimal text; returns the position after it.
const char* atobcd(const char* text, ScpiDecimal* record);
double bcdtod(const ScpiDecimal* record);
void dtobcd(double x, ScpiDecimal* record);

// 10^n for -319 <= n <= 319 (beyond, the nearest of 0 and infinity).
double getPower10(int n);
// floor(log10 |x|) for a nonzero finite x.
int MSDpwr10(double x);

// Decimal record to f64 with the exponent raised by adjust first (the record keeps the change):
// 1 without a result when the exponent is then below -322 or above 292, else 0.
int cvt_BCD2Float64(ScpiDecimal* record, double* result, int adjust);
int cvt_Float642BCD(double x, ScpiDecimal* record);

// x in exponent form: sign, one digit, '.', D-1 digits, 'E', signed exponent of at least E
// digits, keeping no digit finer than 10^R and at most K digits. Returns 0, or 1 (buffer left
// empty) for a value that is not finite or a buffer too small for the text.
constexpr size_t CVT_FLOAT_BUFFER = 48;
int cvt_Float642String(double x, char* buffer, size_t size, int D, int E, int R, int K);

// The identification text of the arithmetic component (64-bit words and decimals).
extern const char* const arith_ident;
