// Decimal records and powers of ten: the conversions behind the lexer's numbers, the builders'
// floating values and the value converter's decimal casts. Every rounding rule here is the
// library's own (halves up or away from zero), not the host's round-to-even.
#include "firmware/parser/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The arithmetic component's text lives here: this file is linked wherever numbers are parsed,
// the 64-bit words only where something uses them.
const char* const arith_ident = "@(#)Pyx Rev: 3.00 ; arith Rev 1.00";

const ScpiDecimal bcdzero = {0, {0}, -16};

const double epwr10[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                           1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                           1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
const double npwr10[32] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                           1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                           1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22, 1e-23,
                           1e-24, 1e-25, 1e-26, 1e-27, 1e-28, 1e-29, 1e-30, 1e-31};
const double xpwr10[10] = {1e0,   1e32,  1e64,  1e96,  1e128,
                           1e160, 1e192, 1e224, 1e256, 1e288};

namespace {

// round(2^20 x log10(1 + (i + 1) / 16)), the last one round(2^20 x log10 2).
constexpr int64_t lg10x20[16] = {27608,  53637,  78259,  101618, 123836, 145021,
                                 165264, 184645, 203235, 221096, 238282, 254844,
                                 270824, 286263, 301195, 315653};

constexpr double TWO63 = 9223372036854775808.0;
constexpr double TWO64 = 18446744073709551616.0;

int bitLength(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

// Keeps the top `keep` significant bits of v, rounding the dropped part half up; returns the
// kept mantissa and the binary exponent to scale it by.
uint64_t roundToBits(uint64_t v, int keep, int* shift) {
  const int bits = bitLength(v);
  *shift = 0;
  if (bits <= keep) return v;
  int s = bits - keep;
  uint64_t m = (v >> s) + ((v >> (s - 1)) & 1);
  if (m >> keep) {
    m >>= 1;
    ++s;
  }
  *shift = s;
  return m;
}

bool allZero(const ScpiDecimal* r) {
  for (uint8_t d : r->digits)
    if (d != 0) return false;
  return true;
}

// The record's magnitude rounded to an integer, saturating at 2^64 - 1.
uint64_t bcdMagnitude(const ScpiDecimal* r) {
  if (allZero(r)) return 0;
  const int i = r->exponent + SCPI_DECIMAL_DIGITS;
  if (i <= 0) return (i == 0 && r->digits[0] >= 5) ? 1 : 0;
  if (i >= 21 || (i == 20 && r->digits[0] > 1)) return UINT64_MAX;
  uint64_t acc = 0;
  const int whole = i < SCPI_DECIMAL_DIGITS ? i : SCPI_DECIMAL_DIGITS;
  for (int k = 0; k < whole; ++k) acc = acc * 10 + r->digits[k];
  if (i > SCPI_DECIMAL_DIGITS) {
    for (int k = SCPI_DECIMAL_DIGITS; k < i; ++k) {
      if (acc > UINT64_MAX / 10) return UINT64_MAX;
      acc *= 10;
    }
  } else if (i < SCPI_DECIMAL_DIGITS && r->digits[i] >= 5) {
    ++acc;
  }
  return acc;
}

void setExponent(ScpiDecimal* r, int32_t e) {
  r->exponent = static_cast<int16_t>(e < INT16_MIN ? INT16_MIN : (e > INT16_MAX ? INT16_MAX : e));
}

}  // namespace

double uint64tod(uint64_t v) {
  if (v <= UINT32_MAX) return static_cast<double>(static_cast<uint32_t>(v));
  int shift;
  const uint64_t m = roundToBits(v, 53, &shift);
  return std::ldexp(static_cast<double>(m), shift);
}

float uint64tof(uint64_t v) {
  int shift;
  const uint64_t m = roundToBits(v, 24, &shift);
  return std::ldexp(static_cast<float>(m), shift);
}

double int64tod(int64_t v) {
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return v < 0 ? -uint64tod(m) : uint64tod(m);
}

float int64tof(int64_t v) {
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  return v < 0 ? -uint64tof(m) : uint64tof(m);
}

uint64_t dtouint64(double x) {
  const double m = std::fabs(x);
  if (std::isnan(m) || m < std::ldexp(1.0, -54)) return 0;
  if (m >= TWO64) return UINT64_MAX;
  if (m >= std::ldexp(1.0, 52)) return static_cast<uint64_t>(m);  // already whole
  return static_cast<uint64_t>(std::floor(m + 0.5));
}

uint64_t ftouint64(float x) {
  const float m = std::fabs(x);
  if (std::isnan(m) || m < std::ldexp(1.0f, -25)) return 0;
  return dtouint64(m);
}

int64_t dtoint64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= TWO63) return INT64_MAX;
  if (x <= -TWO63) return INT64_MIN;
  double whole = std::trunc(x);
  const double fraction = x - whole;
  if (fraction >= 0.5) whole += 1.0;
  if (fraction <= -0.5) whole -= 1.0;
  if (whole >= TWO63) return INT64_MAX;
  return static_cast<int64_t>(whole);
}

int64_t ftoint64(float x) { return dtoint64(x); }

void bcdtouint64(uint64_t* r, const ScpiDecimal* record) { *r = bcdMagnitude(record); }

void bcdtoint64(int64_t* r, const ScpiDecimal* record) {
  const uint64_t m = bcdMagnitude(record);
  if (record->sign == 1) {
    *r = m >= (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(m);
  } else {
    *r = m >= (uint64_t{1} << 63) ? INT64_MAX : static_cast<int64_t>(m);
  }
}

int32_t bcdtol(const ScpiDecimal* record) {
  if (allZero(record)) return 0;
  const bool negative = record->sign == 1;
  const int i = record->exponent + SCPI_DECIMAL_DIGITS;
  if (i >= 11 || (i == 10 && record->digits[0] > 4)) return negative ? -2147483647 : 2147483647;
  int64_t v;
  bcdtoint64(&v, record);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void uint64tobcd(uint64_t v, ScpiDecimal* record) {
  if (v == 0) {
    *record = bcdzero;
    return;
  }
  uint8_t text[20];
  int n = 0;
  for (uint64_t t = v; t != 0; t /= 10) text[n++] = static_cast<uint8_t>(t % 10);
  // text holds the digits least significant first
  ScpiDecimal out = bcdzero;
  int exponent = n - SCPI_DECIMAL_DIGITS;
  const int kept = n < SCPI_DECIMAL_DIGITS ? n : SCPI_DECIMAL_DIGITS;
  for (int k = 0; k < kept; ++k) out.digits[k] = text[n - 1 - k];
  if (n > SCPI_DECIMAL_DIGITS && text[n - 1 - SCPI_DECIMAL_DIGITS] >= 5) {
    int k = SCPI_DECIMAL_DIGITS - 1;
    while (k >= 0 && out.digits[k] == 9) out.digits[k--] = 0;
    if (k >= 0) {
      ++out.digits[k];
    } else {  // the carry added a digit: 1 followed by zeros
      out.digits[0] = 1;
      ++exponent;
    }
  }
  out.exponent = static_cast<int16_t>(exponent);
  *record = out;
}

void int64tobcd(int64_t v, ScpiDecimal* record) {
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  uint64tobcd(m, record);
  if (v < 0) record->sign = 1;
}

void ultobcd(uint32_t v, ScpiDecimal* record) { uint64tobcd(v, record); }
void ltobcd(int32_t v, ScpiDecimal* record) { int64tobcd(v, record); }

const char* atobcd(const char* text, ScpiDecimal* record) {
  ScpiDecimal out = bcdzero;
  const char* p = text;
  if (*p == '-') {
    out.sign = 1;
    ++p;
  }
  int stored = 0;
  int32_t scale = 0;
  bool point = false;
  bool significant = false;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      if (!significant && c == '0') {
        if (point) --scale;
        continue;
      }
      significant = true;
      if (stored < SCPI_DECIMAL_DIGITS) {
        out.digits[stored++] = static_cast<uint8_t>(c - '0');
        if (point) --scale;
      } else if (!point) {
        ++scale;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  int32_t exponent = 0;
  if (*p == 'E' || *p == 'e') {
    const char* q = p + 1;
    while (*q == ' ') ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    while (*q == ' ') ++q;
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
        ++q;
      }
      if (negative) exponent = -exponent;
      p = q;
    }
  }
  if (!significant) {
    out = bcdzero;
  } else {
    scale -= SCPI_DECIMAL_DIGITS - stored;
    setExponent(&out, scale + exponent);
  }
  *record = out;
  return p;
}

double getPower10(int n) {
  if (n >= 0) {
    if (n <= 31) return epwr10[n];
    if (n <= 319) return epwr10[n % 32] * xpwr10[n / 32];
    return HUGE_VAL;
  }
  const int k = -n;
  if (k <= 31) return npwr10[k];
  if (k <= 319) return npwr10[k % 32] / xpwr10[k / 32];
  return 0.0;
}

int MSDpwr10(double x) {
  int binary;
  const double fraction = std::frexp(std::fabs(x), &binary);  // [0.5, 1)
  const int64_t e = binary - 1;
  const int m = static_cast<int>((fraction * 2.0 - 1.0) * 16.0);
  int k = static_cast<int>((e * 315653 + lg10x20[m < 0 ? 0 : (m > 15 ? 15 : m)]) >> 20);
  if (getPower10(k) > std::fabs(x)) --k;
  return k;
}

double bcdtod(const ScpiDecimal* record) {
  int n = SCPI_DECIMAL_DIGITS;
  while (n > 0 && record->digits[n - 1] == 0) --n;
  if (n == 0) return 0.0;
  const int i = record->exponent + SCPI_DECIMAL_DIGITS;
  // The n digits as an integer times 10^(i - n), rounded once to the nearest double (a tie to
  // the even one, as every reader of the text rounds it). Scaling by a power of ten in floating
  // point rounds twice (10^-2 itself is inexact), which stored a typed 0.57 one unit in the last
  // place off; a whole number past 2^53 rounded its ties up, away from the text's own double.
  char text[48];
  char* at = text;
  for (int k = 0; k < n; ++k) *at++ = static_cast<char>('0' + record->digits[k]);
  *at++ = 'e';
  at = std::to_chars(at, text + sizeof text, i - n).ptr;
  double value = 0.0;
  const std::from_chars_result read = std::from_chars(text, at, value);
  if (read.ec == std::errc::result_out_of_range) value = i - n > 0 ? HUGE_VAL : 0.0;
  return record->sign == 1 ? -value : value;
}

void dtobcd(double x, ScpiDecimal* record) {
  if (x == 0.0 || std::isnan(x)) {
    *record = bcdzero;
    return;
  }
  if (std::isinf(x)) x = x > 0 ? 1.7976931348623157e308 : -1.7976931348623157e308;
  const int k = MSDpwr10(x);
  const int s = 15 - k;
  double scaled = x;
  if (s > 307) {
    scaled = x * 1e307 * getPower10(s - 307);
  } else if (s != 0) {
    scaled = x * getPower10(s);
  }
  int64tobcd(dtoint64(scaled), record);
  setExponent(record, record->exponent - s);
}

int cvt_BCD2Float64(ScpiDecimal* record, double* result, int adjust) {
  const int32_t e = record->exponent + adjust;
  setExponent(record, e);
  if (e < -322 || e > 292) return 1;
  *result = bcdtod(record);
  return 0;
}

int cvt_Float642BCD(double x, ScpiDecimal* record) {
  dtobcd(x, record);
  return 0;
}

int cvt_Float642String(double x, char* buffer, size_t size, int D, int E, int R, int K) {
  if (size > 0) buffer[0] = '\0';
  if (!std::isfinite(x)) return 1;
  D = D < 2 ? 2 : (D > 32 ? 32 : D);
  E = E < 1 ? 1 : (E > 4 ? 4 : E);
  // The digits as "%+1.*E" prints them (to_chars with a precision rounds exactly as printf does),
  // at a fraction of its cost: sign, digit, '.', D - 1 digits, 'E', exponent.
  char text[80];
  text[0] = std::signbit(x) ? '-' : '+';
  const std::to_chars_result written =
      std::to_chars(text + 1, text + sizeof text - 1, std::fabs(x), std::chars_format::scientific, D - 1);
  *written.ptr = '\0';  // to_chars writes no terminator, and the exponent is read as a string
  text[D + 2] = 'E';
  int xe = std::atoi(text + D + 3);
  // Positions: 0 sign, 1 leading digit, 2 '.', then the other digits; move the leading digit
  // onto the '.' so the D digits lie in positions 2 .. D + 1, position 1 taking a carry.
  text[2] = text[1];
  int L = xe - R + 2;
  if (L > K + 1) L = K + 1;
  bool carriedOut = false;
  if (L > 0 && L <= D) {
    int p = L + 1;
    text[p] = static_cast<char>(text[p] + 5);
    while (p > 1 && text[p] > '9') {
      text[p] = static_cast<char>(text[p] - 10);
      --p;
      if (p == 1) {
        text[1] = '1';
        carriedOut = true;
        ++xe;
        if (L == 1) ++L;
        break;
      }
      text[p] = static_cast<char>(text[p] + 1);
    }
  }
  if (L <= 1) {
    xe = 0;
    L = 1;
  }
  for (int p = L + 1; p <= D + 1; ++p) text[p] = '0';
  if (!carriedOut) text[1] = text[2];
  text[2] = '.';
  // The exponent: its sign, then at least E digits (a |xe| of 309 or 324 fits any E).
  char* out = text + D + 3;
  *out++ = xe < 0 ? '-' : '+';
  char digits[8];
  int count = 0;
  for (unsigned magnitude = static_cast<unsigned>(xe < 0 ? -xe : xe); magnitude != 0 || count < E;
       magnitude /= 10u) {
    digits[count++] = static_cast<char>('0' + magnitude % 10u);
  }
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  const size_t length = static_cast<size_t>(out - text);
  if (length + 1 > size) return 1;
  std::memcpy(buffer, text, length + 1);
  return 0;
}
