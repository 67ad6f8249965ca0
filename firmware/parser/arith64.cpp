// 64-bit integer arithmetic of the parser library. The edge rules (shift counts out of range,
// the most negative divisor, remainder signs) are the library's own and differ from C++'s
// undefined cases, so each is spelled out here on unsigned words.
#include "firmware/parser/arith64.h"

namespace {
// Works modulo 2^64 on unsigned words, where overflow wraps by definition, and converts back to
// signed at the end. The signed product and quotient split their operands into magnitude and sign
// and rejoin them with withSign; the remainders are built on the quotients. Operands are read
// before the result is written, so r may name one of them. -2^63 has the magnitude 2^63, which
// only the unsigned type can hold.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
int64_t withSign(uint64_t magnitude, bool negative) {
  return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}
}  // namespace

void add64(uint64_t* r, const uint64_t* a, const uint64_t* b) { *r = *a + *b; }
void sub64(uint64_t* r, const uint64_t* a, const uint64_t* b) { *r = *a - *b; }
void neg64(uint64_t* r, const uint64_t* a) { *r = 0 - *a; }
void and64(uint64_t* r, const uint64_t* a, const uint64_t* b) { *r = *a & *b; }
void or64(uint64_t* r, const uint64_t* a, const uint64_t* b) { *r = *a | *b; }
void xor64(uint64_t* r, const uint64_t* a, const uint64_t* b) { *r = *a ^ *b; }
void not64(uint64_t* r, const uint64_t* a) { *r = ~*a; }

void left64(uint64_t* r, const uint64_t* a, int n) {
  if (n <= 0) { *r = *a; return; }
  *r = n >= 64 ? 0 : *a << n;
}

void right64(int64_t* r, const int64_t* a, int n) {
  if (n <= 0) { *r = *a; return; }
  const uint64_t u = static_cast<uint64_t>(*a);
  // Fills the n vacated top bits: -8 shifted by 1 gives 0x7F...FC logically, and sign << 63
  // restores bit 63, giving -4.
  const uint64_t sign = (u >> 63) ? ~uint64_t{0} : 0;
  if (n > 63) { *r = static_cast<int64_t>(sign); return; }
  *r = static_cast<int64_t>((u >> n) | (sign << (64 - n)));
}

void uright64(uint64_t* r, const uint64_t* a, int n) {
  if (n <= 0) { *r = *a; return; }
  *r = n > 63 ? 0 : *a >> n;
}

void rotate64(uint64_t* r, const uint64_t* a, int n) {
  // Brings a negative n into 0..63: -1 becomes 63. k == 0 is kept apart because a shift by 64 is
  // undefined.
  const int k = ((n % 64) + 64) % 64;
  *r = k == 0 ? *a : (*a << k) | (*a >> (64 - k));
}

uint32_t rotate32(uint32_t v, int n) {
  const int k = ((n % 32) + 32) % 32;
  return k == 0 ? v : (v << k) | (v >> (32 - k));
}

void umpy64(uint64_t* r, const uint64_t* a, const uint64_t* b) { *r = *a * *b; }

void mpy64(int64_t* r, const int64_t* a, const int64_t* b) {
  *r = withSign(magnitude(*a) * magnitude(*b), (*a < 0) != (*b < 0));
}

void udiv64(uint64_t* r, const uint64_t* a, const uint64_t* b) { *r = *b == 0 ? 0 : *a / *b; }

// -2^63 by -1 has the magnitude 2^63 and no minus sign, which wraps to -2^63 instead of trapping.
void div64(int64_t* r, const int64_t* a, const int64_t* b) {
  if (*b == INT64_MIN) { *r = *a == INT64_MIN ? 1 : 0; return; }
  if (*b == 0) { *r = 0; return; }
  *r = withSign(magnitude(*a) / magnitude(*b), (*a < 0) != (*b < 0));
}

void umod64(uint64_t* r, const uint64_t* a, const uint64_t* b) {
  uint64_t q;
  udiv64(&q, a, b);
  *r = *a - q * *b;
}

void mod64(int64_t* r, const int64_t* a, const int64_t* b) {
  int64_t q;
  // For -7 by 2 the quotient is -3 and the remainder -7 + 6 = -1; a zero divisor returns the
  // dividend.
  div64(&q, a, b);
  *r = static_cast<int64_t>(static_cast<uint64_t>(*a) - static_cast<uint64_t>(q) * static_cast<uint64_t>(*b));
}

int cmpr64(const int64_t* a, const int64_t* b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }
int ucmpr64(const uint64_t* a, const uint64_t* b) { return *a < *b ? -1 : (*a > *b ? 1 : 0); }
void ltoint64(int64_t* r, int32_t v) { *r = v; }
void ultoint64(uint64_t* r, uint32_t v) { *r = v; }
