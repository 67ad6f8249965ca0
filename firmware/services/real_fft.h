// Real Fourier transforms for filter design: a radix-2 fast transform for power-of-two lengths and
// a direct transform for any length. Both work in place on a caller's single-precision array and
// share one convention: forward turns real samples into an amplitude spectrum, reverse turns the
// first half of a real, symmetric spectrum back into real samples.
//
// All transform arithmetic is single precision (sines and cosines are evaluated in double and
// rounded). Working arrays live on the caller's stack; nothing is allocated. Any task may call.
#pragma once

#include <cstdint>

// Greatest working length of either transform: forward n <= 256, reverse n <= 128 (the reverse
// working length is about 2n).
constexpr uint16_t REAL_FFT_MAX_POINTS = 256;

// Forward (direction >= 0): data[0..n-1] real samples in, data[i] = |X[i]| / n out for all n bins;
// n must be a power of two from 1 to 256. Reverse (direction < 0): data[0..n-1] the first half of
// a symmetric spectrum in; the working sequence is data[0..n-1], 0, data[n-1..1] (N = 2n) and
// data[i] = x[i] for i < n out; n must be a power of two from 1 to 128.
// Returns 0, or -310 after posting the size error; the data is then unchanged. A result that is
// not a finite number (non-finite or overflowing input) is refused the same way.
int ComputeRealFFT(uint16_t n, float data[], int32_t direction);

// The direct transform, same convention, any n from 1: forward N = n; reverse N = 2n - 1 with the
// working sequence data[0..n-1], data[n-1..1] (no middle zero). Costs N^2 sines and cosines.
// Returns 0, or -310 after posting the size error (data unchanged).
int ComputeRealDFT(uint16_t n, float data[], int16_t direction);

// The sine table of the fast transform: table[i] = sin(2 pi i / N) for i < N, N a power of two,
// built from its first quarter so that the symmetric entries are exact. The cosine of index i is
// read as table[N/4 + i] (for N >= 4).
void ComputeTrig(uint16_t N, float table[]);

// The decimation-in-frequency butterfly passes over re/im[0..N-1] in place, N a power of two;
// results come out in bit-reversed order. sign >= 0 multiplies by exp(-2 pi i nk/N) (forward),
// sign < 0 by exp(+2 pi i nk/N). sines and cosines need N/2 entries each.
void DoButterflyPasses(uint16_t N, float re[], float im[], const float sines[],
                       const float cosines[], int16_t sign);
