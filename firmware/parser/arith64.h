// 64-bit integer arithmetic of the parser library: the wrapping, shifting, dividing and comparing
// rules the decimal conversions and the timer rely on, with results written through a reference
// that may be one of the operands. Pure functions; any context.
#pragma once

#include <cstdint>

void add64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void sub64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void neg64(uint64_t* r, const uint64_t* a);
void and64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void or64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void xor64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void not64(uint64_t* r, const uint64_t* a);
// Shift left by n; n >= 64 gives 0, n <= 0 leaves a.
void left64(uint64_t* r, const uint64_t* a, int n);
// Arithmetic shift right; n > 63 gives all sign bits, n <= 0 leaves a.
void right64(int64_t* r, const int64_t* a, int n);
// Logical shift right; n > 63 gives 0, n <= 0 leaves a.
void uright64(uint64_t* r, const uint64_t* a, int n);
// Rotate left by n modulo 64; a negative n rotates right.
void rotate64(uint64_t* r, const uint64_t* a, int n);
uint32_t rotate32(uint32_t v, int n);
// Products modulo 2^64 (the signed one through the magnitudes).
void umpy64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void mpy64(int64_t* r, const int64_t* a, const int64_t* b);
// Quotients truncated toward zero. A divisor of -2^63 gives 1 for a dividend of -2^63, else 0.
// Callers never divide by zero; a zero divisor gives 0 instead of a trap.
void udiv64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void div64(int64_t* r, const int64_t* a, const int64_t* b);
// a - (a / b) x b: the remainder has the dividend's sign.
void umod64(uint64_t* r, const uint64_t* a, const uint64_t* b);
void mod64(int64_t* r, const int64_t* a, const int64_t* b);
// -1, 0 or 1 for a below, equal to or above b.
int cmpr64(const int64_t* a, const int64_t* b);
int ucmpr64(const uint64_t* a, const uint64_t* b);
void ltoint64(int64_t* r, int32_t v);
void ultoint64(uint64_t* r, uint32_t v);
