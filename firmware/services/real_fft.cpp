// Real Fourier transforms: the radix-2 fast transform (sine table, butterfly passes, bit-reversed
// reordering) and the direct transform used for the odd lengths of filter design.
#include "firmware/services/real_fft.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "firmware/services/error_post.h"

namespace {

constexpr int kSizeError = -310;

bool isPowerOfTwo(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

unsigned log2Of(unsigned powerOfTwo) {
  unsigned bits = 0;
  while ((1u << bits) < powerOfTwo) bits++;
  return bits;
}

unsigned reverseBits(unsigned v, unsigned bits) {
  unsigned r = 0;
  for (unsigned b = 0; b < bits; b++) {
    r = (r << 1) | (v & 1u);
    v >>= 1;
  }
  return r;
}

// Checks the transform's length; posts and returns false when it cannot be transformed.
bool lengthUsable(const char* routine, bool forward, uint16_t n, bool needPowerOfTwo) {
  const char* dir = forward ? "fwd" : "rev";
  const int limit = forward ? REAL_FFT_MAX_POINTS : REAL_FFT_MAX_POINTS / 2;
  if (n > limit) {
    postError(kSizeError, "%s(%s) called for %d pts.  Must be <= %d.", routine, dir, n, limit);
    return false;
  }
  if (n == 0) {
    postError(kSizeError, "%s(%s) called for %d pts.  Must be >= %d.", routine, dir, n, 1);
    return false;
  }
  if (needPowerOfTwo && !isPowerOfTwo(n)) {
    postError(kSizeError, "%s(%s) called for %d pts.  Must be a power of 2.", routine, dir, n);
    return false;
  }
  return true;
}

// The results are checked before any of them is stored, so a refused transform leaves the
// caller's data as it was.
bool resultsFinite(const char* routine, bool forward, uint16_t n, const float out[]) {
  for (unsigned i = 0; i < n; i++) {
    if (!std::isfinite(out[i])) {
      postError(kSizeError, "%s(%s) of %d pts gives a value that is not finite.", routine,
                forward ? "fwd" : "rev", n);
      return false;
    }
  }
  return true;
}

}  // namespace

void ComputeTrig(uint16_t N, float table[]) {
  if (N < 4) {
    // Below four points there is no quarter to mirror; the only angles are 0 and pi.
    for (unsigned i = 0; i < N; i++) table[i] = 0.0f;
    return;
  }
  const double w = 2.0 * std::numbers::pi / N;
  const unsigned quarter = N / 4u, halfN = N / 2u;
  for (unsigned i = 0; i < quarter; i++) table[i] = static_cast<float>(std::sin(i * w));
  table[quarter] = 1.0f;
  for (unsigned i = quarter + 1; i < halfN; i++) table[i] = table[halfN - i];
  for (unsigned i = halfN; i < N; i++) table[i] = -table[i - halfN];
}

void DoButterflyPasses(uint16_t N, float re[], float im[], const float sines[],
                       const float cosines[], int16_t sign) {
  unsigned half = N / 2u, groups = 1;
  while (half > 0) {
    for (unsigned g = 0; g < groups; g++) {
      const unsigned base = g * 2u * half;
      for (unsigned k = 0; k < half; k++) {
        const unsigned j = base + k, t = k * groups;
        const float s = sign < 0 ? -sines[t] : sines[t];
        const float c = cosines[t];
        const float tr = re[j] - re[j + half];
        const float ti = im[j] - im[j + half];
        re[j] = re[j] + re[j + half];
        im[j] = im[j] + im[j + half];
        re[j + half] = ti * s + tr * c;
        im[j + half] = ti * c - tr * s;
      }
    }
    half /= 2u;
    groups *= 2u;
  }
}

int ComputeRealFFT(uint16_t n, float data[], int32_t direction) {
  const bool forward = direction >= 0;
  if (!lengthUsable("ComputeRealFFT", forward, n, true)) return kSizeError;

  float re[REAL_FFT_MAX_POINTS], im[REAL_FFT_MAX_POINTS], table[REAL_FFT_MAX_POINTS];
  uint16_t rev[REAL_FFT_MAX_POINTS];
  const unsigned N = forward ? n : 2u * n;
  for (unsigned i = 0; i < N; i++) im[i] = 0.0f;
  if (forward) {
    for (unsigned i = 0; i < N; i++) re[i] = data[i];
  } else {
    for (unsigned i = 0; i < n; i++) re[i] = data[i];
    re[n] = 0.0f;
    for (unsigned i = 1; i < n; i++) re[n + i] = data[n - i];
  }

  const unsigned bits = log2Of(N);
  for (unsigned i = 0; i < N; i++) rev[i] = static_cast<uint16_t>(reverseBits(i, bits));

  ComputeTrig(static_cast<uint16_t>(N), table);
  // The cosine view table + N/4 needs a whole quarter; two points only ever use angle 0.
  static const float kSinZero[1] = {0.0f}, kCosZero[1] = {1.0f};
  const float* sines = N >= 4 ? table : kSinZero;
  const float* cosines = N >= 4 ? table + N / 4u : kCosZero;
  // Only the sign of the direction matters: narrowing it could turn a reverse request forward.
  DoButterflyPasses(static_cast<uint16_t>(N), re, im, sines, cosines, forward ? 1 : -1);

  for (unsigned i = 0; i < N; i++) {
    if (rev[i] > i) {
      std::swap(re[i], re[rev[i]]);
      if (forward) std::swap(im[i], im[rev[i]]);
    }
  }

  float out[REAL_FFT_MAX_POINTS];
  for (unsigned i = 0; i < n; i++) {
    out[i] = forward ? std::sqrt(re[i] * re[i] + im[i] * im[i]) / static_cast<float>(n)
                     : re[i] / static_cast<float>(N);
  }
  if (!resultsFinite("ComputeRealFFT", forward, n, out)) return kSizeError;
  for (unsigned i = 0; i < n; i++) data[i] = out[i];
  return 0;
}

int ComputeRealDFT(uint16_t n, float data[], int16_t direction) {
  const bool forward = direction >= 0;
  if (!lengthUsable("ComputeRealDFT", forward, n, false)) return kSizeError;

  float re[REAL_FFT_MAX_POINTS];
  const unsigned N = forward ? n : 2u * n - 1u;
  for (unsigned i = 0; i < n; i++) re[i] = data[i];
  if (!forward) {
    for (unsigned i = 1; i < n; i++) re[n - 1 + i] = data[n - i];
  }

  const float w = static_cast<float>(2.0 * std::numbers::pi / N);
  float out[REAL_FFT_MAX_POINTS];
  for (unsigned k = 0; k < n; k++) {
    float accRe = 0.0f, accIm = 0.0f;
    for (unsigned j = 0; j < N; j++) {
      float angle = static_cast<float>(j * k) * w;
      if (forward) angle = -angle;
      accRe += re[j] * static_cast<float>(std::cos(static_cast<double>(angle)));
      if (forward) accIm += re[j] * static_cast<float>(std::sin(static_cast<double>(angle)));
    }
    out[k] = forward ? std::sqrt(accRe * accRe + accIm * accIm) / static_cast<float>(N)
                     : accRe / static_cast<float>(N);
  }
  if (!resultsFinite("ComputeRealDFT", forward, n, out)) return kSizeError;
  for (unsigned i = 0; i < n; i++) data[i] = out[i];
  return 0;
}
