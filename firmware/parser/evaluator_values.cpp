// Value routines of the evaluator's state-vector targets: rounding to a resolution, wrapping into
// a range, and snapping to or stepping along decade series (1, 1-3, 1-2-5, 1-1.5-2-3-5-7.5).
// Intermediate results are widened so that no range or rounding overflows.
#include <cmath>
#include <cstdint>

#include "firmware/parser/evaluator.h"
#include "firmware/parser/istate.h"

namespace {

struct Series {
  int members[6];  // the series' members within one decade, as two-digit values
  int count;
  int thresholds[6];  // m up to thresholds[i] snaps to members[i]; above the last: next decade
};

const Series* seriesOf(int series) {
  static const Series one = {{10}, 1, {50}};
  static const Series two = {{10, 30}, 2, {15, 65}};
  static const Series three = {{10, 20, 50}, 3, {15, 35, 75}};
  static const Series six = {{10, 15, 20, 30, 50, 75}, 6, {12, 17, 25, 40, 62, 87}};
  switch (series) {
    case 1: return &one;
    case 2: return &two;
    case 3: return &three;
    case 6: return &six;
    default: return nullptr;
  }
}

// Snaps to a member: its index and decade (value = members[index] * 10^exponent).
bool snap(double value, const Series* s, int* index, int* exponent) {
  if (!(value > 0.0) || !std::isfinite(value)) return false;
  int e = static_cast<int>(std::floor(std::log10(value))) - 1;
  double m = value / std::pow(10.0, e);
  // Guard against a quotient a hair below the exact two-digit value.
  m = std::floor(m * (1.0 + 1e-12));
  if (m >= 100.0) {
    ++e;
    m = std::floor(m / 10.0);
  } else if (m < 10.0) {
    --e;
    m *= 10.0;
  }
  for (int i = 0; i < s->count; ++i) {
    if (m <= s->thresholds[i]) {
      *index = i;
      *exponent = e;
      return true;
    }
  }
  *index = 0;
  *exponent = e + 1;
  return true;
}

double memberValue(const Series* s, int index, int exponent) {
  return s->members[index] * std::pow(10.0, exponent);
}

int64_t wrap(int64_t value, int64_t low, int64_t high) {
  const int64_t range = high - low + 1;
  if (range <= 0) return value;
  if (value < low) return high - ((low - value - 1) % range);
  if (value > high) return low + ((value - high - 1) % range);
  return value;
}

}  // namespace

int32_t se_roundLong(int32_t value, int32_t resolution) {
  if (resolution <= 0) return value;
  const int64_t v = value;
  const int64_t r = resolution;
  const int64_t q = v >= 0 ? (v + r / 2) / r : -((-v + r / 2) / r);
  const int64_t rounded = q * r;
  if (rounded > INT32_MAX) return static_cast<int32_t>(rounded - r);
  if (rounded < INT32_MIN) return static_cast<int32_t>(rounded + r);
  return static_cast<int32_t>(rounded);
}

uint32_t se_roundUInt32(uint32_t value, uint32_t resolution) {
  if (resolution == 0) return value;
  const uint64_t r = resolution;
  const uint64_t rounded = (static_cast<uint64_t>(value) + r / 2) / r * r;
  return rounded > UINT32_MAX ? static_cast<uint32_t>(rounded - r) : static_cast<uint32_t>(rounded);
}

int32_t se_wrap_int(int32_t value, int32_t low, int32_t high) {
  return static_cast<int32_t>(wrap(value, low, high));
}

uint32_t se_wrap_uint(uint32_t value, uint32_t low, uint32_t high) {
  return static_cast<uint32_t>(wrap(value, low, high));
}

int16_t se_setCardinalValue(double* value, int series) {
  const Series* s = seriesOf(series);
  if (s == nullptr || value == nullptr) return hap_systemError;
  int index = 0;
  int exponent = 0;
  if (!snap(*value, s, &index, &exponent)) return hap_systemError;
  *value = memberValue(s, index, exponent);
  return hap_OK;
}

int16_t se_stepCardinalValue(double* value, int series, uint8_t up) {
  const Series* s = seriesOf(series);
  if (s == nullptr || value == nullptr) return hap_systemError;
  int index = 0;
  int exponent = 0;
  if (!snap(*value, s, &index, &exponent)) return hap_systemError;
  if (up != 0) {
    if (++index == s->count) {
      index = 0;
      ++exponent;
    }
  } else if (--index < 0) {
    index = s->count - 1;
    --exponent;
  }
  *value = memberValue(s, index, exponent);
  return hap_OK;
}

int32_t se_getIndex(PyxIStateHandle* istate, const void* a, const int16_t* b, int flag) {
  if (flag == 0 || istate == nullptr) return 0;
  return istate->calcFlatSubopIndex(istate, static_cast<const IsvElement*>(a), b);
}
