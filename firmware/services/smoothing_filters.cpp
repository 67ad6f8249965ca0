// Smoothing filter coefficients: Gaussian and Savitzky-Golay kernels, and the low-pass filter
// designed from the amplitude spectrum of a set of Gaussian peaks.
#include "firmware/services/smoothing_filters.h"

#include <cmath>
#include <vector>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/real_fft.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// Peak set of the low-pass design: three peaks in 64 samples, a 39-sample peak template.
constexpr uint16_t kPeakSetPoints = 64;
constexpr uint16_t kPeakSetPeaks = 3;
constexpr int kTemplatePoints = 39;
constexpr int kTemplateCentre = 19;

int giveIdentity(uint16_t* count, float c[]) {
  *count = 1;
  c[0] = 1.0f;
  return ERR_SYSTEM;
}

// Clamps a count computed in floating point into [min, max] (max wins when min > max) before
// it becomes an integer, so that no width, however large, overflows the conversion.
int clampCount(double raw, uint16_t min, uint16_t max) {
  if (raw < min) raw = min;
  if (raw > max) raw = max;
  return static_cast<int>(raw);
}

int clampCount(int raw, uint16_t min, uint16_t max) {
  if (raw < min) raw = min;
  if (raw > max) raw = max;
  return raw;
}

// The design steps of the low-pass filter; any failure unwinds to the caller's frame.
uint16_t designLowPass(float dm, float pw, float sp, float f0p, float af0w, uint16_t min,
                       uint16_t max, float c[]) {
  if (!std::isfinite(f0p) || !std::isfinite(af0w)) {
    errorRaise(ERR_SYSTEM, "Low-pass filter shape f0p=%f, af0w=%f is not usable.", f0p, af0w);
  }
  float s[kPeakSetPoints];
  ThrowOnStatus(GetGausPeakSet(dm, pw, sp, kPeakSetPeaks, kPeakSetPoints, s));

  int apex = -1;
  for (int k = 1; k < kPeakSetPoints; k++) {
    if (s[k] < s[k - 1]) {
      apex = k - 1;
      break;
    }
  }
  if (apex < 0) errorRaise(ERR_SYSTEM, "Low-pass filter peak set has no apex.");

  // Half-width at a tenth of the apex, counted no further than the start of the signal.
  int w = 1;
  while (w < kPeakSetPoints && apex - w - 1 >= 0 && !(s[apex - w - 1] <= 0.1f * s[apex])) w++;

  double spacingRaw = std::ceil(static_cast<double>(sp / dm));
  if (spacingRaw > 1e6) spacingRaw = 1e6;
  if (spacingRaw < -1e6) spacingRaw = -1e6;
  const int spacing = static_cast<int>(spacingRaw);
  const int half = spacing >= 2 * w ? w : spacing - w;
  const int count = clampCount(2 * half + 1, min, max);
  if (count < 1) {
    errorRaise(ERR_SYSTEM, "Low-pass filter of %d coefficients cannot be made.", count);
  }

  ThrowOnStatus(ComputeRealFFT(kPeakSetPoints, s, 1));
  float total = 0.0f;
  for (int k = 0; k < kPeakSetPoints / 2; k++) total += s[k];
  const float target = (1.0f - f0p) * total;
  // When the zero-frequency bin alone holds the fraction f0p, the pass band is that bin: the
  // cut-off the search would reach at its last bin.
  float cutoff = 0.0f;
  float running = 0.0f;
  for (int k = kPeakSetPoints / 2 - 1; k >= 1; k--) {
    running += s[k];
    if (running > target) {
      cutoff = static_cast<float>(k - 1) / 32.0f;
      break;
    }
  }

  const int points = count / 2 + 1;
  const int pass = static_cast<int>(cutoff * static_cast<float>(count) / 2.0f) + 1;
  std::vector<float> h(static_cast<size_t>(points));
  for (int j = 0; j < points; j++) {
    if (j <= pass) {
      h[j] = 1.0f;
    } else if (j == pass + 1) {
      h[j] = 0.0f;
    } else if (af0w >= 0) {
      h[j] = static_cast<float>(j - pass - 1) / static_cast<float>(points - pass - 2) * af0w;
    } else {
      h[j] = j == pass + 2 ? -af0w : 0.0f;
    }
  }
  ThrowOnStatus(ComputeRealDFT(static_cast<uint16_t>(points), h.data(), -1));

  const int centre = count / 2;
  for (int k = 0; k <= centre; k++) {
    c[centre + k] = h[k];
    c[centre - k] = h[k];
  }
  double sum = 0.0;
  for (int k = 0; k < count; k++) sum += c[k];
  if (sum == 0.0 || !std::isfinite(sum)) {
    errorRaise(ERR_SYSTEM, "Low-pass filter of %d coefficients adds up to %g.", count, sum);
  }
  for (int k = 0; k < count; k++) c[k] = static_cast<float>(c[k] / sum);
  return static_cast<uint16_t>(count);
}

}  // namespace

void ComputeGausFilterCoefficients(float fwhm, uint16_t count, float c[]) {
  const int centre = (count + 1) / 2 - 1;
  if (!(fwhm > 0.0f) || !std::isfinite(fwhm)) {
    postError(ERR_SYSTEM, "Gaussian filter width %f is not a positive number.", fwhm);
    for (int k = 0; k < count; k++) c[k] = k == centre ? 1.0f : 0.0f;
    return;
  }
  const double sigma = fwhm / FILTER_GAUSS_FWHM_RATIO;
  double sum = 0.0;
  for (int k = 0; k < count; k++) {
    const double z = (k - centre) / sigma;
    c[k] = static_cast<float>(std::exp(-z * z / 2.0));
    sum += c[k];
  }
  // The centre term is exp(0) = 1, so the sum is never below 1.
  for (int k = 0; k < count; k++) c[k] = static_cast<float>(c[k] / sum);
}

int ComputeSGFilterCoefficients(uint16_t type, uint16_t count, float c[]) {
  if (type != FILTER_SG_QUARTIC && type != FILTER_SG_QUADRATIC) {
    postError(ERR_SYSTEM, "Savitzky-Golay filter of type %d is not known.", type);
    return ERR_SYSTEM;
  }
  if (count == 0) {
    postError(ERR_SYSTEM, "Savitzky-Golay filter of %d points cannot be made.", count);
    return ERR_SYSTEM;
  }
  // Whole numbers throughout; double holds them exactly far beyond any usable count.
  const double m = (count - 1) / 2;
  const int centre = (count + 1) / 2 - 1;
  const double m2 = m * m, m3 = m2 * m, m4 = m3 * m;
  double sum = 0.0;
  for (int k = 0; k < count; k++) {
    const double i = k - centre, i2 = i * i;
    double v;
    if (type == FILTER_SG_QUARTIC) {
      v = ((15 * m4 + 30 * m3 - 35 * m2 - 50 * m + 12) - 35 * (2 * m2 + 2 * m - 3) * i2 +
           63 * i2 * i2) /
          ((2 * m + 5) * (2 * m + 3) * (2 * m + 1) * (2 * m - 1) * (2 * m - 3));
    } else {
      v = 3 * ((3 * m2 + 3 * m - 1) - 5 * i2) / ((2 * m + 3) * (2 * m + 1) * (2 * m - 1));
    }
    c[k] = static_cast<float>(v);
    sum += v;
  }
  if (sum == 0.0 || !std::isfinite(sum)) {
    postError(ERR_SYSTEM, "Savitzky-Golay filter of %d points adds up to %g.", count, sum);
    return ERR_SYSTEM;
  }
  for (int k = 0; k < count; k++) c[k] = static_cast<float>(c[k] / sum);
  return 0;
}

int GetGausPeakSet(float dm, float pw, float sp, uint16_t peaks, uint16_t points,
                   float signal[]) {
  if (!(dm > 0.0f) || !(pw > 0.0f) || !std::isfinite(dm) || !std::isfinite(pw) ||
      !std::isfinite(sp)) {
    postError(ERR_SYSTEM, "Peak set of width %f and spacing %f at step %f cannot be made.", pw, sp,
              dm);
    return ERR_SYSTEM;
  }
  const double sigma = static_cast<double>(pw / dm) / FILTER_GAUSS_FWHM_RATIO;
  float g[kTemplatePoints];
  double sum = 0.0;
  for (int j = 0; j < kTemplatePoints; j++) {
    const double z = (j - kTemplateCentre) / sigma;
    g[j] = static_cast<float>(std::exp(-z * z / 2.0));
    sum += g[j];
  }
  for (int j = 0; j < kTemplatePoints; j++) g[j] = static_cast<float>(g[j] / sum);

  for (int i = 0; i < points; i++) signal[i] = 0.0f;
  const int odd = peaks | 1;
  const float spacing = sp / dm;
  for (int p = 0; p < odd; p++) {
    const int steps = p - odd / 2;
    // The middle peak sits at the middle whatever the spacing (0 x inf would be no position).
    const float at = static_cast<float>(points / 2) +
                     (steps == 0 ? 0.0f : static_cast<float>(steps) * spacing);
    // A peak this far out touches no sample, and its position would not fit an int.
    if (!(std::fabs(at) < 1e7f)) continue;
    const int pos = static_cast<int>(at);
    const int first = pos - kTemplateCentre < 0 ? 0 : pos - kTemplateCentre;
    const int last = pos + kTemplateCentre < points ? pos + kTemplateCentre : points - 1;
    for (int i = first; i <= last; i++) signal[i] += g[i - pos + kTemplateCentre];
  }
  return 0;
}

void ComputeLowPassFilterCoefficients(float dm, float pw, float sp, float f0p, float af0w,
                                      uint16_t min, uint16_t max, uint16_t* count, float c[]) {
  traceMsg("CLPFC: dm=%f, pw=%f, sp=%f, f0p=%f, af0w=%f", dm, pw, sp, f0p, af0w);
  uint16_t made = 0;
  const int32_t caught =
      CatchLongJump([&] { made = designLowPass(dm, pw, sp, f0p, af0w, min, max, c); });
  if (caught != 0) {
    giveIdentity(count, c);
    return;
  }
  *count = made;
}

int ComputeFilterCoefficients(uint16_t type, const float params[5], uint16_t min, uint16_t max,
                              uint16_t* count, float coefficients[]) {
  switch (type) {
    case FILTER_GAUSSIAN: {
      const double fwhm = params[0], halfWidth = params[1];
      if (!(fwhm > 0.0) || !std::isfinite(fwhm) || !std::isfinite(halfWidth)) {
        postError(ERR_SYSTEM, "Gaussian filter of width %f and half-width %f cannot be made.", fwhm,
                  halfWidth);
        return giveIdentity(count, coefficients);
      }
      int n = clampCount(std::trunc(2.0 * halfWidth * fwhm / FILTER_GAUSS_FWHM_RATIO), min, max);
      n = 2 * (n / 2) + 1;
      *count = static_cast<uint16_t>(n);
      ComputeGausFilterCoefficients(params[0], *count, coefficients);
      return 0;
    }
    case FILTER_SG_QUARTIC:
    case FILTER_SG_QUADRATIC: {
      const double points = params[0];
      if (std::isnan(points)) {
        postError(ERR_SYSTEM, "Savitzky-Golay filter count is not a number.");
        return giveIdentity(count, coefficients);
      }
      const int n = clampCount(std::trunc(points), min, max);
      if (ComputeSGFilterCoefficients(type, static_cast<uint16_t>(n), coefficients) != 0) {
        return giveIdentity(count, coefficients);
      }
      *count = static_cast<uint16_t>(n);
      return 0;
    }
    case FILTER_LOW_PASS:
      ComputeLowPassFilterCoefficients(params[0], params[1], params[2], params[3], params[4], min,
                                       max, count, coefficients);
      return 0;
    default:
      return 0;
  }
}
