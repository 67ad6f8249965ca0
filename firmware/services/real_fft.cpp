// Real Fourier transforms: the radix-2 fast transform (sine table, butterfly passes, bit-reversed
// reordering) and the direct transform used for the odd lengths of filter design.
#include "firmware/services/real_fft.h"

#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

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
    postError(ERR_SYSTEM, "%s(%s) called for %d pts.  Must be <= %d.", routine, dir, n, limit);
    return false;
  }
  if (n == 0) {
    postError(ERR_SYSTEM, "%s(%s) called for %d pts.  Must be >= %d.", routine, dir, n, 1);
    return false;
  }
  if (needPowerOfTwo && !isPowerOfTwo(n)) {
    postError(ERR_SYSTEM, "%s(%s) called for %d pts.  Must be a power of 2.", routine, dir, n);
    return false;
  }
  return true;
}

// The results are checked before any of them is stored, so a refused transform leaves the
// caller's data as it was.
bool resultsFinite(const char* routine, bool forward, uint16_t n, const float out[]) {
  for (unsigned i = 0; i < n; i++) {
    if (!std::isfinite(out[i])) {
      postError(ERR_SYSTEM, "%s(%s) of %d pts gives a value that is not finite.", routine,
                forward ? "fwd" : "rev", n);
      return false;
    }
  }
  return true;
}

// The fast transform's sine table and bit-reversal order for every power-of-two working length,
// built once: the same arithmetic as building them per call, so results are identical to the bit.
struct FftTables {
  float sines[2 * REAL_FFT_MAX_POINTS];     // ComputeTrig(N) at offset N (N a power of two)
  uint16_t reversed[2 * REAL_FFT_MAX_POINTS];  // bit-reversed index of i at offset N + i
};

const FftTables& fftTables() {
  static const FftTables tables = [] {
    FftTables t{};
    for (unsigned N = 1; N <= REAL_FFT_MAX_POINTS; N *= 2u) {
      ComputeTrig(static_cast<uint16_t>(N), t.sines + N);
      const unsigned bits = log2Of(N);
      for (unsigned i = 0; i < N; i++) t.reversed[N + i] = static_cast<uint16_t>(reverseBits(i, bits));
    }
    return t;
  }();
  return tables;
}

// The direct transform's terms for one working length N and direction: cos (and, forward, sin) of
// float(m) * w for every product m = j * k the transform forms. The angle is rounded in single
// precision before the double-precision cosine, so no periodic reduction of m would give the same
// bits; the table holds every m instead. cos is even and sin odd to the bit, so the forward
// transform's negated angle only flips the sine's sign.
struct DftTerms {
  unsigned N = 0;
  bool forward = false;
  std::vector<float> cosines, sines;
};

// The few lengths filter design uses stay cached; a caller that walks many lengths keeps only the
// most recent ones, so the cache never holds more than kDftCachedTables tables.
constexpr size_t kDftCachedTables = 6;

std::shared_ptr<const DftTerms> dftTerms(unsigned N, unsigned n, bool forward) {
  static std::mutex lock;
  static std::list<std::shared_ptr<const DftTerms>> recent;
  std::lock_guard<std::mutex> hold(lock);
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    if ((*it)->N == N && (*it)->forward == forward) {
      recent.splice(recent.begin(), recent, it);
      return recent.front();
    }
  }
  auto terms = std::make_shared<DftTerms>();
  terms->N = N;
  terms->forward = forward;
  const size_t products = static_cast<size_t>(N - 1u) * (n - 1u) + 1u;
  terms->cosines.resize(products);
  if (forward) terms->sines.resize(products);
  const float w = static_cast<float>(2.0 * std::numbers::pi / N);
  for (size_t m = 0; m < products; m++) {
    const float angle = static_cast<float>(m) * w;
    terms->cosines[m] = static_cast<float>(std::cos(static_cast<double>(angle)));
    if (forward) terms->sines[m] = static_cast<float>(std::sin(static_cast<double>(angle)));
  }
  recent.push_front(std::move(terms));
  if (recent.size() > kDftCachedTables) recent.pop_back();
  return recent.front();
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
  if (!lengthUsable("ComputeRealFFT", forward, n, true)) return ERR_SYSTEM;

  float re[REAL_FFT_MAX_POINTS], im[REAL_FFT_MAX_POINTS];
  const unsigned N = forward ? n : 2u * n;
  for (unsigned i = 0; i < N; i++) im[i] = 0.0f;
  if (forward) {
    for (unsigned i = 0; i < N; i++) re[i] = data[i];
  } else {
    for (unsigned i = 0; i < n; i++) re[i] = data[i];
    re[n] = 0.0f;
    for (unsigned i = 1; i < n; i++) re[n + i] = data[n - i];
  }

  const FftTables& tables = fftTables();
  const float* table = tables.sines + N;
  const uint16_t* rev = tables.reversed + N;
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
  if (!resultsFinite("ComputeRealFFT", forward, n, out)) return ERR_SYSTEM;
  for (unsigned i = 0; i < n; i++) data[i] = out[i];
  return 0;
}

int ComputeRealDFT(uint16_t n, float data[], int16_t direction) {
  const bool forward = direction >= 0;
  if (!lengthUsable("ComputeRealDFT", forward, n, false)) return ERR_SYSTEM;

  float re[REAL_FFT_MAX_POINTS];
  const unsigned N = forward ? n : 2u * n - 1u;
  for (unsigned i = 0; i < n; i++) re[i] = data[i];
  if (!forward) {
    for (unsigned i = 1; i < n; i++) re[n - 1 + i] = data[n - i];
  }

  const std::shared_ptr<const DftTerms> terms = dftTerms(N, n, forward);
  const float* cosines = terms->cosines.data();
  const float* sines = terms->sines.data();
  float out[REAL_FFT_MAX_POINTS];
  for (unsigned k = 0; k < n; k++) {
    float accRe = 0.0f, accIm = 0.0f;
    for (unsigned j = 0; j < N; j++) {
      const unsigned m = j * k;
      accRe += re[j] * cosines[m];
      if (forward) accIm += re[j] * -sines[m];
    }
    out[k] = forward ? std::sqrt(accRe * accRe + accIm * accIm) / static_cast<float>(N)
                     : accRe / static_cast<float>(N);
  }
  if (!resultsFinite("ComputeRealDFT", forward, n, out)) return ERR_SYSTEM;
  for (unsigned i = 0; i < n; i++) data[i] = out[i];
  return 0;
}
