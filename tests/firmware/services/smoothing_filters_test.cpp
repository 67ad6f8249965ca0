// Smoothing filter coefficients against reference kernels (numpy Gaussians, scipy's
// Savitzky-Golay coefficients, a double-precision low-pass design) and the filters' limits,
// failures and identity fall-back.
#include "firmware/services/smoothing_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "tests/firmware/services/posted_entries.h"
#include "tests/firmware/services/smoothing_filters_reference.h"

namespace {

using namespace smoothing_ref;

// Checks the coefficient functions from two sides: the values they compute and the array slots
// they must leave alone. Buffers are filled with this sentinel before a call, so a stray or
// missing write shows afterwards. ComputeFilterCoefficients picks the count from the parameters
// and the limits, while the Gaussian, Savitzky-Golay and peak-set functions called directly take
// it from the test. Failures are judged by return value, by output and by the entries the
// fixture's background hook has caught, which is why loops over bad inputs clear those entries
// before each row.
constexpr float kUntouched = -12345.0f;

class SmoothingFiltersTest : public ServicesTest {
 protected:
  // Searches a copy taken under the lock, so the list itself is not held during the search.
  bool hasPosted(int code, const std::string& text) {
    return entryPosted(postedCopy(), code, text);
  }
};

TEST_F(SmoothingFiltersTest, KernelsMatchReference) {
  for (const KernelCase& k : kKernelCases) {
    SCOPED_TRACE(k.name);
    // The array holds max + 1 values; the rest of the buffer must stay as it was.
    std::vector<float> c(k.max + 8, kUntouched);
    uint16_t count = 0;
    ASSERT_EQ(0, ComputeFilterCoefficients(static_cast<uint16_t>(k.type), k.params,
                                           static_cast<uint16_t>(k.min),
                                           static_cast<uint16_t>(k.max), &count, c.data()));
    ASSERT_EQ(k.count, count);
    double sum = 0.0;
    for (int i = 0; i < count; i++) {
      // 3e-7 is about two and a half times the float epsilon of 1.19e-7, so little more than
      // rounding error passes.
      EXPECT_NEAR(k.c[i], c[i], 3e-7) << "coefficient " << i;
      sum += c[i];
    }
    // Coefficients that add up to one leave the level of a flat signal unchanged.
    EXPECT_NEAR(1.0, sum, 1e-6);
    // The buffer has max + 8 slots, so seven sentinels lie beyond the max + 1 values that may be
    // written.
    for (size_t i = static_cast<size_t>(k.max) + 1; i < c.size(); i++) {
      EXPECT_EQ(kUntouched, c[i]) << "written past max + 1 at " << i;
    }
  }
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(SmoothingFiltersTest, GaussianCountsFollowTheWidthAndLimits) {
  struct Row {
    float fwhm, halfWidth;
    uint16_t min, max, count;
  };
  // The limits apply before the count is made odd. For the second row 2 x 3 x 3 / 2.35482 = 7.64
  // gives 7, the limit cuts it to 2 and the last step makes it 3. An even max can therefore be
  // exceeded by one.
  const Row rows[] = {
      {4.0f, 3.0f, 3, 25, 11},  // 2 x 3 x 4 / 2.35482 = 10.19 -> 10 -> odd 11
      {3.0f, 3.0f, 1, 2, 3},    // an even limit grows by one
      {3.0f, 3.0f, 1, 4, 5},
      {1.0f, 0.5f, 4, 18, 5},   // raised to the least, then made odd
      {1.0f, -3.0f, 1, 18, 1},  // a negative half-width computes a negative count
      {1e30f, 1e30f, 1, 18, 19},  // a width beyond any integer still clamps
  };
  for (const Row& row : rows) {
    const float params[5] = {row.fwhm, row.halfWidth, 0, 0, 0};
    // The caller's array needs max + 1 places, as the last row shows: a max of 18 yields 19
    // coefficients.
    std::vector<float> c(row.max + 2, kUntouched);
    uint16_t count = 0;
    EXPECT_EQ(0, ComputeFilterCoefficients(FILTER_GAUSSIAN, params, row.min, row.max, &count,
                                           c.data()));
    EXPECT_EQ(row.count, count) << row.fwhm << " " << row.halfWidth;
    // Symmetric, largest in the middle.
    for (int i = 0; i < count; i++) EXPECT_FLOAT_EQ(c[i], c[count - 1 - i]);
    // Integer division finds the centre of an odd count: 11 / 2 = 5 leaves five values on either
    // side.
    EXPECT_EQ(c[count / 2], *std::max_element(c.begin(), c.begin() + count));
  }
}

TEST_F(SmoothingFiltersTest, SavitzkyGolayCountsAreClampedNotMadeOdd) {
  struct Row {
    uint16_t type;
    float points;
    uint16_t min, max, count;
  };
  // The fraction is dropped before the limits apply, so 5.9 points become 5 and not 6. Unlike the
  // Gaussian, an even result such as 6 or 8 is kept as it is.
  const Row rows[] = {
      {FILTER_SG_QUADRATIC, 5.9f, 1, 25, 5}, {FILTER_SG_QUADRATIC, 31.0f, 1, 25, 25},
      {FILTER_SG_QUARTIC, 2.0f, 7, 25, 7},   {FILTER_SG_QUARTIC, 9.0f, 1, 8, 8},
      {FILTER_SG_QUADRATIC, 6.0f, 1, 25, 6}, {FILTER_SG_QUADRATIC, 1.0f, 1, 25, 1},
  };
  for (const Row& row : rows) {
    const float params[5] = {row.points, 0, 0, 0, 0};
    std::vector<float> c(row.max + 2, kUntouched);
    uint16_t count = 0;
    EXPECT_EQ(0, ComputeFilterCoefficients(row.type, params, row.min, row.max, &count, c.data()));
    EXPECT_EQ(row.count, count) << row.points;
    // The start value 0.0 makes the sum run in double; an integer 0 would truncate each partial
    // sum.
    EXPECT_NEAR(1.0, std::accumulate(c.begin(), c.begin() + count, 0.0), 1e-6) << row.points;
  }
}

TEST_F(SmoothingFiltersTest, SavitzkyGolayKernelsOfTheLiterature) {
  // The classic tables: the quadratic of 5 points and the quartic of 7 points.
  float c[7];
  // The divisors below are the sums of the integer weights, 35 and 231, which scale each kernel to
  // a total of one.
  ASSERT_EQ(0, ComputeSGFilterCoefficients(FILTER_SG_QUADRATIC, 5, c));
  const double quadratic[] = {-3, 12, 17, 12, -3};
  for (int i = 0; i < 5; i++) EXPECT_NEAR(quadratic[i] / 35, c[i], 1e-7) << i;
  ASSERT_EQ(0, ComputeSGFilterCoefficients(FILTER_SG_QUARTIC, 7, c));
  const double quartic[] = {5, -30, 75, 131, 75, -30, 5};
  for (int i = 0; i < 7; i++) EXPECT_NEAR(quartic[i] / 231, c[i], 1e-7) << i;
}

TEST_F(SmoothingFiltersTest, OtherTypesLeaveEverythingAlone) {
  const float params[5] = {4, 3, 1, 1, 1};
  for (uint16_t type : {0, 1, 6, 7, 65535}) {
    float c[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    uint16_t count = 77;
    // An unknown type is not reported as an error. Zero comes back and count keeps its 77, so a
    // caller cannot tell from the result that nothing was computed.
    EXPECT_EQ(0, ComputeFilterCoefficients(type, params, 1, 3, &count, c));
    EXPECT_EQ(77, count);
    for (float v : c) EXPECT_EQ(kUntouched, v);
  }
}

TEST_F(SmoothingFiltersTest, UnusableParametersGiveTheIdentityFilter) {
  struct Row {
    const char* name;
    uint16_t type;
    float params[5];
    uint16_t min, max;
    int result;
    const char* message;
  };
  // Every row ends with the identity filter, but the result differs: the Gaussian and
  // Savitzky-Golay rows return -310, while the low-pass rows return 0 and show their failure only
  // as a posted entry. The least count of 0 matters where 0.5 points truncate to 0, since a least
  // of 1 would raise it to a usable count. Limits of 300 and 300 force a length whose half plus
  // one, 151, exceeds the 128 points of the transform.
  const Row rows[] = {
      {"Gaussian of no width", FILTER_GAUSSIAN, {0, 3, 0, 0, 0}, 1, 18, -310,
       "Gaussian filter of width 0.000000"},
      {"Gaussian of NaN width", FILTER_GAUSSIAN, {NAN, 3, 0, 0, 0}, 1, 18, -310,
       "Gaussian filter of width nan"},
      {"Gaussian of infinite half-width", FILTER_GAUSSIAN, {4, INFINITY, 0, 0, 0}, 1, 18, -310,
       "cannot be made."},
      {"Savitzky-Golay of no points", FILTER_SG_QUADRATIC, {0.5f, 0, 0, 0, 0}, 0, 18, -310,
       "Savitzky-Golay filter of 0 points cannot be made."},
      {"Savitzky-Golay of NaN points", FILTER_SG_QUARTIC, {NAN, 0, 0, 0, 0}, 1, 18, -310,
       "Savitzky-Golay filter count is not a number."},
      // The low-pass design's own failure path is the identity filter.
      {"low-pass with no step", FILTER_LOW_PASS, {0, 0.6f, 1, 0.9f, 0}, 1, 18, 0,
       "Peak set of width 0.600000 and spacing 1.000000 at step 0.000000 cannot be made."},
      {"low-pass with NaN width", FILTER_LOW_PASS, {0.1f, NAN, 1, 0.9f, 0}, 1, 18, 0,
       "cannot be made."},
      {"low-pass with NaN fraction", FILTER_LOW_PASS, {0.1f, 0.6f, 1, NAN, 0}, 1, 18, 0,
       "Low-pass filter shape f0p=nan, af0w=0.000000 is not usable."},
      {"low-pass too long to design", FILTER_LOW_PASS, {0.1f, 0.6f, 1.03f, 0.9f, 0}, 300, 300, 0,
       "ComputeRealDFT(rev) called for 151 pts.  Must be <= 128."},
      {"low-pass of no coefficients", FILTER_LOW_PASS, {0.1f, 0.5f, 0.33f, 0.9f, 0}, 0, 18, 0,
       "Low-pass filter of 0 coefficients cannot be made."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Several rows share the text "cannot be made.", so an entry left from an earlier row could
    // satisfy a later one.
    posted().clear();
    std::vector<float> c(row.max + 2, kUntouched);
    uint16_t count = 0;
    EXPECT_EQ(row.result,
              ComputeFilterCoefficients(row.type, row.params, row.min, row.max, &count, c.data()));
    // The identity overrides the limits: the count is 1 even where the least is 300.
    EXPECT_EQ(1, count);
    EXPECT_EQ(1.0f, c[0]);
    EXPECT_TRUE(hasPosted(-310, row.message));
  }
}

TEST_F(SmoothingFiltersTest, LowPassDesignIsTraced) {
  const float params[5] = {0.1f, 0.6f, 1.03f, 0.9f, 0.0f};
  // A max of 18 needs max + 1 = 19 places.
  float c[19];
  uint16_t count = 0;
  ComputeFilterCoefficients(FILTER_LOW_PASS, params, 1, 18, &count, c);
  bool traced = false;
  for (const std::string& line : traceLines(MainTraceBuffer())) {
    // The line is cut to the ring's width; its start names the design's inputs.
    traced = traced || line.find("CLPFC: dm=0.100000, pw=0.600000, sp=1.030000") != std::string::npos;
  }
  EXPECT_TRUE(traced);
}

TEST_F(SmoothingFiltersTest, GaussianKernelOfNoWidthIsTheCentreAlone) {
  float c[5];
  // The length is the caller's here, so the kernel stays five long with its one at index 2,
  // whereas the fall-back of ComputeFilterCoefficients shrinks to a single value at index 0.
  ComputeGausFilterCoefficients(-1.0f, 5, c);
  const float expected[] = {0, 0, 1, 0, 0};
  for (int i = 0; i < 5; i++) EXPECT_EQ(expected[i], c[i]);
  EXPECT_TRUE(hasPosted(-310, "Gaussian filter width -1.000000 is not a positive number."));
}

TEST_F(SmoothingFiltersTest, SavitzkyGolayOfAnotherTypeIsRefused) {
  float c[5] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
  // Called directly, the function refuses a foreign type with -310 and writes nothing, while
  // ComputeFilterCoefficients passes over unknown types with 0.
  EXPECT_EQ(-310, ComputeSGFilterCoefficients(FILTER_GAUSSIAN, 5, c));
  for (float v : c) EXPECT_EQ(kUntouched, v);
  EXPECT_TRUE(hasPosted(-310, "Savitzky-Golay filter of type 2 is not known."));
}

TEST_F(SmoothingFiltersTest, PeakSetsMatchReference) {
  for (const PeakSetCase& p : kPeakSetCases) {
    std::vector<float> signal(p.points, kUntouched);
    ASSERT_EQ(0, GetGausPeakSet(p.dm, p.pw, p.sp, static_cast<uint16_t>(p.peaks),
                                static_cast<uint16_t>(p.points), signal.data()));
    for (int i = 0; i < p.points; i++) {
      EXPECT_NEAR(p.signal[i], signal[i], 1e-7) << p.sp << " sample " << i;
    }
  }
}

TEST_F(SmoothingFiltersTest, PeakSetsFarApartKeepOnlyTheMiddlePeak) {
  // Neighbours beyond the signal (or infinitely far) touch no sample; the middle peak stays.
  for (float sp : {1000.0f, 1e30f}) {
    std::vector<float> alone(64), spread(64);
    ASSERT_EQ(0, GetGausPeakSet(0.1f, 0.6f, sp, 5, 64, spread.data()));
    ASSERT_EQ(0, GetGausPeakSet(0.1f, 0.6f, sp, 1, 64, alone.data()));
    // The single-peak signal is the reference. The comparison is exact, so a far neighbour may not
    // shift a sample by even one rounding step.
    EXPECT_EQ(alone, spread) << sp;
  }
  std::vector<float> tiny(64);
  // At this step the spacing is 1 / 1e-38 = 1e38 samples, far beyond any integer type yet still
  // finite as a float. Only the success of the call is checked.
  ASSERT_EQ(0, GetGausPeakSet(1e-38f, 0.6f, 1.0f, 3, 64, tiny.data()));
}

TEST_F(SmoothingFiltersTest, PeakSetsRefuseUnusableWidths) {
  struct Row {
    float dm, pw, sp;
  };
  // NaN needs its own row because it compares false with everything, so a test such as pw <= 0
  // alone would let it through.
  for (const Row& row : {Row{0, 1, 1}, Row{-0.1f, 1, 1}, Row{0.1f, 0, 1}, Row{0.1f, NAN, 1},
                         Row{INFINITY, 1, 1}, Row{0.1f, 1, INFINITY}}) {
    posted().clear();
    std::vector<float> signal(16, kUntouched);
    EXPECT_EQ(-310, GetGausPeakSet(row.dm, row.pw, row.sp, 3, 16, signal.data()));
    for (float v : signal) EXPECT_EQ(kUntouched, v);
    EXPECT_TRUE(hasPosted(-310, "cannot be made."));
  }
}

}  // namespace
