// Mass rounding and checks, abundance conversions and packing, and the stable sort.
#include "firmware/control/ms_utils.h"

#include <cmath>

#include "firmware/core/ms_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"

namespace {
// x + 0.5 truncated, kept in double: a count far outside any integer type stays a number.
double nearest(double x) { return std::trunc(x + 0.5); }

// The rounded value as u32; NaN and values below 0 give 0, values beyond the type its maximum
// (a float-to-integer conversion out of range is undefined).
uint32_t roundedU32(double x) {
  const double r = nearest(x);
  // The negated comparison is deliberate: every comparison with NaN is false, so a plain r <= 0.0
  // would let NaN through to the cast.
  if (!(r > 0.0)) return 0;
  if (r >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(r);
}

constexpr double MAX_MASS_STEPS = 32767.0;
}  // namespace

double actualMassStep(double step) {
  // The count is taken on the magnitude and the sign put back at the end, so steps up and down
  // round alike: with a massStep of 0.1, a step of -0.26 becomes 3 counts and returns -0.3.
  double n = nearest(std::fabs(step) / msConfig.massStep);
  if (n < 1.0) n = 1.0;
  if (n > MAX_MASS_STEPS) n = MAX_MASS_STEPS;
  return (step < 0.0 ? -n : n) * msConfig.massStep;
}

double actualMass(double mass) { return nearest(mass / msConfig.massStep) * msConfig.massStep; }

bool validMass(double mass) { return msConfig.minMass <= mass && mass <= msConfig.maxMass; }

bool validMassRange(double low, double high) {
  return validMass(low) && validMass(high) && low < high;
}

void checkMass(double mass) {
  if (validMass(mass)) return;
  postError(ERR_DATA_OUT_OF_RANGE, "Invalid mass %.2lf specified.", mass);
  LongJump(ERR_DATA_OUT_OF_RANGE);
}

void checkMassRange(double low, double high) {
  if (validMassRange(low, high)) return;
  postError(ERR_DATA_OUT_OF_RANGE, "Invalid mass range [%.2lf:%.2lf] specified.", low, high);
  LongJump(ERR_DATA_OUT_OF_RANGE);
}

float fUnloggedAbundance(uint32_t count) {
  const double k1 = msConfig.abunK1, k2 = msConfig.abunK2;
  return static_cast<float>(k1 * (std::exp2(count * k2) - 1.0));
}

// The result passes through a float, so above 2^24 (16777216) the integer carries only the float's
// 24 significant bits.
uint32_t unloggedAbundance(uint32_t count) { return roundedU32(fUnloggedAbundance(count)); }

float fLoggedAbundance(uint32_t abundance) {
  const double k1 = msConfig.abunK1, k2 = msConfig.abunK2;
  return static_cast<float>(std::log2(abundance / k1 + 1.0) / k2);
}

uint32_t loggedAbundance(uint32_t abundance) { return roundedU32(fLoggedAbundance(abundance)); }

uint16_t packedAbundance(uint32_t abundance) {
  double x = abundance;
  uint16_t e = 0;
  // The test is on the rounded mantissa, so one that rounds up to 16384 cannot spill into the
  // exponent bits. 100000 packs as e = 1, m = 12500 (28884). 131068 / 8 = 16383.5 rounds to 16384,
  // so it is divided again and packs as e = 2, m = 2048.
  while (nearest(x) > 16383.0) {
    x /= 8.0;
    if (++e > 3) return 0xFFFF;
  }
  return static_cast<uint16_t>((e << 14) + static_cast<uint16_t>(nearest(x)));
}

uint32_t unpackedAbundance(uint16_t packed) {
  return static_cast<uint32_t>(packed & 0x3FFF) << (3 * (packed >> 14));
}

void mgSort(void* first, uint32_t count, uint32_t size, int (*compare)(const void*, const void*)) {
  auto* base = static_cast<unsigned char*>(first);
  // Each pass carries the largest remaining element to position last - 1, so the next pass can
  // stop one earlier. There is no early exit: the cost is count x (count - 1) / 2 compares even on
  // sorted data.
  for (uint32_t last = count; last > 1; --last) {
    for (uint32_t i = 0; i + 1 < last; ++i) {
      unsigned char* a = base + static_cast<size_t>(i) * size;
      unsigned char* b = a + size;
      if (compare(a, b) > 0) {
        for (uint32_t k = 0; k < size; ++k) {
          const unsigned char t = a[k];
          a[k] = b[k];
          b[k] = t;
        }
      }
    }
  }
}

// value & (value - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero would
// pass that test, hence the separate check.
bool validPower2(uint16_t value) { return value != 0 && (value & (value - 1)) == 0; }
