// Linear algebra and fits against numpy/scipy and exact rational arithmetic (reference
// vectors), and the refusals that keep NaNs, overflows and out-of-range counts out of results.
#include "firmware/services/linalg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/firmware/services/linalg_reference.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

using namespace linalg_ref;

// Puts the determinant, inverse, polynomial, parabola and spline routines through stored reference
// cases and small tables of hand-made rows. A test copies a case into local arrays, calls the
// routine on them and compares the outputs with a tolerance scaled to the data, or exactly where
// the answer must be exact. Outputs are often preset to values such as -1 or -99, so a result that
// was not written shows up. Refusals are read back through the posted entries the fixture
// collects, and loops that expect a message from each row clear these first, or an earlier row's
// message could satisfy a later one.
class LinalgTest : public ServicesTest {
 protected:
  // Searches a copy of the entries for one with this code and this text anywhere in it, so callers
  // may pass just a fragment of the message.
  bool hasPosted(int code, const std::string& text) {
    return entryPosted(postedCopy(), code, text);
  }

  // Copies n by n elements, packed row after row, into the leading block of the fixed-size matrix.
  // With n = 2, m[1][0] comes from rows[2].
  static void load(LinalgMatrix& m, const double* rows, int n) {
    // The whole matrix is refilled on each load, so nothing left by a larger case or an earlier
    // call can stand in for the marker value.
    for (int i = 0; i < LINALG_MAX_ORDER; i++)
      for (int j = 0; j < LINALG_MAX_ORDER; j++) m[i][j] = -99.0;  // outside the block
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) m[i][j] = rows[i * n + j];
  }
};

TEST_F(LinalgTest, RoundsHalvesAwayFromZero) {
  struct Row {
    double v, expected;
  };
  // The values near 3e9 and 5e12 do not fit a signed 32-bit integer, so rounding by way of one
  // would fail here. For -0.4 a result of -0.0 passes too, since it compares equal to 0.0.
  const Row rows[] = {{2.5, 3.0},       {-2.5, -3.0},  {-0.4, 0.0},
                      {0.4999999999999999, 0.0},  // v + 0.5 would round up to 1 first
                      {7.0, 7.0},       {-7.5, -8.0},  {3e9 + 0.5, 3e9 + 1.0},
                      {-5e12 - 0.5, -5e12 - 1.0}};
  for (const Row& row : rows) EXPECT_EQ(row.expected, linalg::round(row.v)) << row.v;
}

TEST_F(LinalgTest, RoundRefusesWhatIsNotANumber) {
  for (double v : {NAN, INFINITY, -INFINITY}) {
    // Cleared for each value, so the message must come from this call and not from the one before.
    posted().clear();
    EXPECT_EQ(0.0, linalg::round(v));
    EXPECT_TRUE(hasPosted(-310, "round result is not a finite number."));
  }
}

TEST_F(LinalgTest, DeterminantAndInverseMatchReference) {
  for (const MatrixCase& c : kMatrixCases) {
    SCOPED_TRACE(c.name);
    LinalgMatrix m;
    load(m, c.a, c.order);
    // The tolerance is relative to the determinant, so a reference case with determinant zero
    // would demand an exact zero.
    EXPECT_NEAR(c.det, Determinant(m, static_cast<uint16_t>(c.order)), 1e-10 * std::fabs(c.det));

    // Loaded afresh so that Inverse starts from the case's own elements, whatever Determinant did
    // to m. Inverse returns the determinant and leaves the inverse in m.
    load(m, c.a, c.order);
    EXPECT_NEAR(c.det, Inverse(m, static_cast<uint16_t>(c.order)), 1e-10 * std::fabs(c.det));
    // Errors in an inverse follow its largest element, so small elements are held to a tolerance
    // based on that one and not on their own size.
    double largest = 0.0;
    for (int k = 0; k < c.order * c.order; k++) largest = std::max(largest, std::fabs(c.inverse[k]));
    for (int i = 0; i < c.order; i++)
      for (int j = 0; j < c.order; j++)
        EXPECT_NEAR(c.inverse[i * c.order + j], m[i][j], 1e-11 * largest) << i << "," << j;
    // Nothing outside the leading block is touched.
    if (c.order < LINALG_MAX_ORDER) {
      // One element just below the block and one just right of it are sampled. At the full order
      // there is no such row or column, and the index would run past the matrix.
      EXPECT_EQ(-99.0, m[c.order][0]);
      EXPECT_EQ(-99.0, m[0][c.order]);
    }
  }
}

TEST_F(LinalgTest, SingularAndUnusableMatricesGiveZero) {
  struct Row {
    const char* name;
    int order;
    std::vector<double> a;
    // Zero stands both for a singular matrix and for one whose elements or result are not finite.
    double det;  // Determinant's result
  };
  const double big = 1e200;
  // The first row has determinant 0*5 - 3*2 = -6 in spite of its zero leading element, so it must
  // be solved and not taken for singular. In the dependent rows, the second is twice the first. In
  // the last row each element is finite, but 1e200 cubed is 1e600, far above the largest double of
  // about 1.8e308.
  const std::vector<Row> rows = {
      {"zero diagonal, column exchange", 2, {0, 3, 2, 5}, -6.0},
      {"zero first row", 2, {0, 0, 1, 2}, 0.0},
      {"dependent rows", 3, {1, 2, 3, 2, 4, 6, 1, 0, 1}, 0.0},
      {"all zero", 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
      {"NaN element", 2, {1, NAN, 2, 3}, 0.0},
      {"infinite element", 2, {INFINITY, 1, 2, 3}, 0.0},
      {"overflowing determinant", 3, {big, 0, 0, 0, big, 0, 0, 0, big}, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LinalgMatrix m;
    load(m, row.a.data(), row.order);
    EXPECT_EQ(row.det, Determinant(m, static_cast<uint16_t>(row.order)));
    load(m, row.a.data(), row.order);
    const double inverseDet = Inverse(m, static_cast<uint16_t>(row.order));
    // A refusal must be exactly zero, while a real determinant from Inverse may differ by a few
    // units in the last place.
    if (row.det == 0.0) {
      EXPECT_EQ(0.0, inverseDet);
    } else {
      EXPECT_DOUBLE_EQ(row.det, inverseDet);
    }
  }
}

TEST_F(LinalgTest, OrdersAboveTheLimitAreRefusedUntouched) {
  LinalgMatrix m;
  for (auto& row : m) std::fill(std::begin(row), std::end(row), 1.0);
  // A zero pivot among ones makes even the first elimination step visible: a column exchange would
  // swap m[0][0] and m[0][1], and the two checks at the end would fail.
  m[0][0] = 0.0;
  EXPECT_EQ(0.0, Determinant(m, 35));
  EXPECT_EQ(0.0, Inverse(m, 35));
  EXPECT_TRUE(hasPosted(-310, "Determinant called for order 35.  Must be <= 34."));
  EXPECT_TRUE(hasPosted(-310, "Inverse called for order 35.  Must be <= 34."));
  EXPECT_EQ(0.0, m[0][0]);
  EXPECT_EQ(1.0, m[0][1]);
}

TEST_F(LinalgTest, PolynomialFitsMatchReference) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.name);
    // Sigmas matter only in a positive mode. In the other modes s stays all zeros, which a
    // weighted fit refuses, so a good result also shows that they were ignored.
    const bool weighted = c.mode > 0;
    std::vector<double> coef(c.terms, -1.0);
    double chi = -1.0;
    // The reference data are doubles. The single-precision branch narrows them into float vectors
    // and widens the results again, so one set of checks below serves both routines.
    if (c.single) {
      std::vector<float> x(c.x, c.x + c.points), y(c.y, c.y + c.points), s(c.points, 0.0f);
      if (weighted) s.assign(c.sigma, c.sigma + c.points);
      std::vector<float> a(c.terms, -1.0f);
      float chiSingle = -1.0f;
      PolynomialFit(x.data(), y.data(), s.data(), static_cast<uint16_t>(c.points),
                    static_cast<uint16_t>(c.terms), static_cast<int16_t>(c.mode), a.data(),
                    &chiSingle);
      coef.assign(a.begin(), a.end());
      chi = chiSingle;
    } else {
      std::vector<double> s(c.points, 0.0);
      if (weighted) s.assign(c.sigma, c.sigma + c.points);
      PolynomialFitD(c.x, c.y, s.data(), static_cast<uint16_t>(c.points),
                     static_cast<uint16_t>(c.terms), static_cast<int16_t>(c.mode), coef.data(),
                     &chi);
    }
    // Results stored in single precision carry its rounding; the normal equations solved by
    // determinants lose a few more digits than the reference's orthogonal solve.
    const double rel = c.single ? 2e-6 : 1e-9;
    // In an ill-conditioned case quite different coefficients can give nearly the same curve, so
    // the coefficients are left out and only the fitted values and chi-square are compared, more
    // loosely.
    if (c.conditioned) {
      for (int l = 0; l < c.terms; l++)
        EXPECT_NEAR(c.a[l], coef[l], rel * (1.0 + std::fabs(c.a[l]))) << "a[" << l << "]";
    }
    // Fitted values are judged against the largest y, since a point near zero on a tall curve
    // still carries the rounding of the tall part. The added 1 keeps the tolerance from vanishing
    // for small data.
    double yScale = 0.0;
    for (int i = 0; i < c.points; i++) yScale = std::max(yScale, std::fabs(c.y[i]));
    for (int i = 0; i < c.points; i++) {
      EXPECT_NEAR(c.fitted[i], PolynomialValueD(coef.data(), static_cast<uint16_t>(c.terms), c.x[i]),
                  (c.conditioned ? rel : 1e-4) * (1.0 + yScale))
          << "fitted value at point " << i;
    }
    // Chi-square is built from differences between nearly equal numbers, so an ill-conditioned
    // case gets a tolerance of 1e-3 in place of the 1e-4 used for the fitted values.
    EXPECT_NEAR(c.chiSquare, chi, (c.conditioned ? rel : 1e-3) * (1.0 + c.chiSquare));
  }
}

TEST_F(LinalgTest, PolynomialFitThroughExactPointsHasNoChiSquare) {
  // Three points on y = 1 + 2x with two terms (one degree of freedom), and three points with
  // three terms (none): both fits are exact.
  const float x[] = {0.0f, 1.0f, 2.0f}, y[] = {1.0f, 3.0f, 5.0f};
  float a[3] = {-1, -1, -1}, chi = -1;
  PolynomialFit(x, y, nullptr, 3, 2, 0, a, &chi);
  EXPECT_NEAR(1.0f, a[0], 1e-6);
  EXPECT_NEAR(2.0f, a[1], 1e-6);
  EXPECT_NEAR(0.0f, chi, 1e-9);
  // Three points less three terms leave zero degrees of freedom. Chi-square must then be exactly
  // 0, where dividing by that count would give NaN or infinity.
  PolynomialFit(x, y, nullptr, 3, 3, 0, a, &chi);
  EXPECT_NEAR(1.0f, a[0], 1e-6);
  EXPECT_NEAR(2.0f, a[1], 1e-6);
  EXPECT_NEAR(0.0f, a[2], 1e-6);
  EXPECT_EQ(0.0f, chi);
}

TEST_F(LinalgTest, UnusablePolynomialFitsGiveZeros) {
  struct Row {
    const char* name;
    std::vector<double> x, y, sigma;
    int terms, mode;
    const char* posted;  // nullptr: the singular path, nothing posted
  };
  // The row with 35 terms has 40 points, so the number of terms is the only reason to refuse it.
  // In the last row the inputs are finite, but the square of 1e200 is 1e400, which no double
  // holds.
  const std::vector<Row> rows = {
      {"fewer points than terms", {1, 2}, {3, 4}, {}, 3, 0, nullptr},
      {"every x alike", {2, 2, 2, 2}, {1, 2, 3, 4}, {}, 2, 0, nullptr},
      {"no terms", {1, 2, 3}, {1, 2, 3}, {}, 0, 0, "called for 0 terms.  Must be 1 to 34."},
      {"35 terms", std::vector<double>(40, 1.0), std::vector<double>(40, 1.0), {}, 35, 0,
       "called for 35 terms.  Must be 1 to 34."},
      {"zero sigma", {1, 2, 3}, {1, 2, 3}, {1, 0, 1}, 2, 1, "point 1 has a value or weight"},
      {"NaN value", {1, 2, 3}, {1, NAN, 3}, {}, 2, 0, "point 1 has a value or weight"},
      {"infinite x", {1, INFINITY, 3}, {1, 2, 3}, {}, 2, -1, "point 1 has a value or weight"},
      {"overflowing sums", {1e200, 2e200, 3e200}, {1, 2, 3}, {}, 2, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    posted().clear();
    const uint16_t n = static_cast<uint16_t>(row.x.size());
    // At least one element is kept even for zero terms, so that a.data() points at real storage.
    std::vector<double> a(std::max(row.terms, 1), -1.0);
    double chi = -1.0;
    PolynomialFitD(row.x.data(), row.y.data(), row.sigma.empty() ? nullptr : row.sigma.data(), n,
                   static_cast<uint16_t>(row.terms), static_cast<int16_t>(row.mode), a.data(),
                   &chi);
    // All coefficients must be zero, not just those that failed, so a caller never sees a mix of
    // old and new values. With zero terms only chi is left to check.
    for (int l = 0; l < row.terms; l++) EXPECT_EQ(0.0, a[l]) << l;
    EXPECT_EQ(0.0, chi);
    if (row.posted != nullptr) {
      EXPECT_TRUE(hasPosted(-310, row.posted));
    }

    // The single-precision fit takes the same path.
    std::vector<float> xf(row.x.begin(), row.x.end()), yf(row.y.begin(), row.y.end());
    std::vector<float> sf(row.sigma.begin(), row.sigma.end()), af(a.size(), -1.0f);
    float chiF = -1.0f;
    PolynomialFit(xf.data(), yf.data(), sf.empty() ? nullptr : sf.data(), n,
                  static_cast<uint16_t>(row.terms), static_cast<int16_t>(row.mode), af.data(),
                  &chiF);
    for (int l = 0; l < row.terms; l++) EXPECT_EQ(0.0f, af[l]) << l;
    EXPECT_EQ(0.0f, chiF);
  }
}

TEST_F(LinalgTest, PolynomialFitResultsBeyondSinglePrecisionAreRefused) {
  // A slope of 1e39 fits a double but not a float.
  const float x[] = {0.0f, 1e-30f, 2e-30f}, y[] = {0.0f, 1e9f, 2e9f};
  // The slope is 1e9 / 1e-30 = 1e39, and the largest float is about 3.4e38. One result that cannot
  // be narrowed zeroes the whole set, chi included.
  float a[2] = {-1, -1}, chi = -1;
  PolynomialFit(x, y, nullptr, 3, 2, 0, a, &chi);
  EXPECT_EQ(0.0f, a[0]);
  EXPECT_EQ(0.0f, a[1]);
  EXPECT_EQ(0.0f, chi);
  EXPECT_TRUE(hasPosted(-310, "PolynomialFit result is not a finite number."));
}

TEST_F(LinalgTest, PolynomialValuesInEveryPrecision) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.value);
    const uint16_t terms = static_cast<uint16_t>(c.terms);
    std::vector<float> cf(c.c, c.c + c.terms);
    const float x = static_cast<float>(c.x);
    // Float evaluation rounds at each term, so the allowance grows with their number. For 3 terms
    // and a value of 9 it is 4e-7 * 10 * 3 = 1.2e-5.
    const double single = 4e-7 * (1.0 + std::fabs(c.value)) * c.terms;
    EXPECT_NEAR(c.value, PolynomialValueD(c.c, terms, c.x), 1e-15 * (1.0 + std::fabs(c.value)));
    // Exact equality is asked for: PolynomialValue has to match the double-precision result
    // narrowed once at the end, which a sum kept in floats would often miss.
    EXPECT_EQ(static_cast<float>(PolynomialValueD(c.c, terms, c.x)),
              PolynomialValue(cf.data(), terms, x));
    EXPECT_NEAR(c.value, PolynomialValueSingle(cf.data(), terms, x), single);
    // The two single-precision routines must agree to the bit, whether the coefficients arrive as
    // floats or as doubles.
    EXPECT_EQ(PolynomialValueSingle(cf.data(), terms, x),
              PolynomialValueSingleD(c.c, terms, c.x));
  }
}

TEST_F(LinalgTest, PolynomialValueEdges) {
  // The arrays hold a 5 although zero terms are requested, so reading a coefficient anyway would
  // return 5 and not 0. An empty polynomial is a valid request and posts nothing.
  const float none[1] = {5.0f};
  const double noneD[1] = {5.0};
  EXPECT_EQ(0.0f, PolynomialValue(none, 0, 2.0f));
  EXPECT_EQ(0.0f, PolynomialValueSingle(none, 0, 2.0f));
  EXPECT_EQ(0.0, PolynomialValueD(noneD, 0, 2.0));
  EXPECT_EQ(0.0f, PolynomialValueSingleD(noneD, 0, 2.0));
  EXPECT_TRUE(postedCopy().empty());

  // Results that the returned precision cannot hold are refused, not passed on as inf or NaN.
  const float c[] = {1.0f, 1e30f};
  const double cD[] = {1.0, 1e300};
  EXPECT_EQ(0.0f, PolynomialValue(c, 2, 1e10f));  // 1e40 fits a double, not a float
  EXPECT_EQ(0.0f, PolynomialValueSingle(c, 2, 1e10f));
  // 1e300 * 1e10 is 1e310, too large even for a double.
  EXPECT_EQ(0.0, PolynomialValueD(cD, 2, 1e10));
  EXPECT_EQ(0.0f, PolynomialValueSingleD(cD, 2, 1.0));  // 1e300 has no single value
  EXPECT_EQ(0.0f, PolynomialValue(c, 2, NAN));
  // The space after each name matters: without it, a message from PolynomialValueD would also
  // satisfy the search for PolynomialValue.
  for (const char* routine : {"PolynomialValue ", "PolynomialValueSingle ", "PolynomialValueD ",
                              "PolynomialValueSingleD "}) {
    EXPECT_TRUE(hasPosted(-310, std::string(routine) + "result is not a finite number."))
        << routine;
  }
}

TEST_F(LinalgTest, ParabolaApexMatchesTheExactVertex) {
  for (const ApexCase& c : kApexCases) {
    double ax = 0, ay = 0;
    ParabolaApex(c.x, c.y, &ax, &ay);
    // Adding 1 makes the tolerance absolute for an apex near zero and relative for a distant one.
    EXPECT_NEAR(c.apexX, ax, 1e-12 * (1 + std::fabs(c.apexX))) << c.x[0];
    EXPECT_NEAR(c.apexY, ay, 1e-12 * (1 + std::fabs(c.apexY))) << c.x[0];
  }
}

TEST_F(LinalgTest, ParabolaApexOfALineIsTheMiddlePoint) {
  struct Row {
    double y[3];
  };
  // Each row is a straight line: y0 - 2*y1 + y2 is zero, as in 1 - 4 + 3. The vertex formula would
  // divide by that, so the middle point must come back exactly as given.
  for (const Row& row : {Row{{1, 1, 1}}, Row{{1, 2, 3}}, Row{{0, 1e-11, 2e-11}}}) {
    const double x[3] = {4.0, 5.0, 6.0};
    double ax = 0, ay = 0;
    ParabolaApex(x, row.y, &ax, &ay);
    EXPECT_EQ(5.0, ax);
    EXPECT_EQ(row.y[1], ay);
  }
}

TEST_F(LinalgTest, ParabolaApexWithoutAFiniteApexIsRefused) {
  struct Row {
    double x[3], y[3];
  };
  // The last row has only finite coordinates, so checking the inputs alone is not enough; the
  // computed apex has to be tested as well.
  for (const Row& row : {Row{{0, 1, 2}, {1, NAN, 1}}, Row{{0, INFINITY, 2}, {1, 2, 1}},
                         Row{{0, 1, 2}, {1e300, -1e300, 1e-300}}}) {
    posted().clear();
    double ax = -1, ay = -1;
    ParabolaApex(row.x, row.y, &ax, &ay);
    EXPECT_EQ(0.0, ax);
    EXPECT_EQ(0.0, ay);
    EXPECT_TRUE(hasPosted(-310, "ParabolaApex result is not a finite number."));
  }
}

TEST_F(LinalgTest, SplineMatchesTheNaturalCubicSpline) {
  for (const SplineCase& c : kSplineCases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(c.x, c.x + c.n), y(c.y, c.y + c.n), d(c.n, -1.0f);
    double yScale = 0.0;
    for (int i = 0; i < c.n; i++) yScale = std::max(yScale, std::fabs(c.y[i]));
    SplineFit(x.data(), y.data(), static_cast<uint16_t>(c.n), d.data());
    // SplineFit leaves the slope of the curve at each knot in d, and SplineValue needs these
    // together with the same x and y.
    for (int i = 0; i < c.n; i++)
      EXPECT_NEAR(c.slopes[i], d[i], 5e-7 * (1 + std::fabs(c.slopes[i]))) << "slope " << i;
    for (int i = 0; i < c.probes; i++) {
      EXPECT_NEAR(c.value[i], SplineValue(x.data(), y.data(), static_cast<uint16_t>(c.n), d.data(),
                                          static_cast<float>(c.probe[i])),
                  5e-7 * (1 + yScale))
          << "at " << c.probe[i];
    }
  }
  // Nothing is cleared between the cases, so this covers each fit and each probe above.
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(LinalgTest, SplineOverUnevenKnotsPassesThemAndKeepsLinesStraight) {
  const float x[] = {0.0f, 1.0f, 2.5f, 4.0f, 7.0f};
  // The first set lies on y = 1 + 2x, for example 2.5 gives 6 and 7 gives 15. A line has no
  // curvature anywhere, so the natural spline must reproduce it with slope 2 at each knot, however
  // uneven the spacing.
  const float line[] = {1.0f, 3.0f, 6.0f, 9.0f, 15.0f}, bent[] = {1.0f, -2.0f, 0.5f, 4.0f, 3.0f};
  float d[5];
  SplineFit(x, line, 5, d);
  for (float slope : d) EXPECT_NEAR(2.0f, slope, 1e-6);
  // A step of 0.25 is exact in binary, so xv reaches 7.0 without drift and the last knot is tested
  // too.
  for (float xv = 0.0f; xv <= 7.0f; xv += 0.25f) {
    EXPECT_NEAR(1.0f + 2.0f * xv, SplineValue(x, line, 5, d, xv), 1e-5) << xv;
  }
  SplineFit(x, bent, 5, d);
  // An inner knot belongs to two pieces of the curve, and whichever is chosen must give the knot's
  // own y.
  for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(bent[i], SplineValue(x, bent, 5, d, x[i])) << i;
}

TEST_F(LinalgTest, SplineValueClampsIntoTheKnots) {
  const float x[] = {1.0f, 2.0f, 4.0f}, y[] = {5.0f, -1.0f, 2.0f};
  float d[3];
  SplineFit(x, y, 3, d);
  struct Row {
    float xv, expected;
  };
  // Points outside the knots take the y of the nearer end, without extrapolation and without an
  // error. That includes infinity, which is ordered against the knots, while NaN is not and is
  // refused.
  for (const Row& row : {Row{1.0f, 5.0f}, Row{0.0f, 5.0f}, Row{-1e30f, 5.0f}, Row{4.0f, 2.0f},
                         Row{9.0f, 2.0f}, Row{INFINITY, 2.0f}, Row{2.0f, -1.0f}}) {
    EXPECT_FLOAT_EQ(row.expected, SplineValue(x, y, 3, d, row.xv)) << row.xv;
  }
  // One point leaves no interval to interpolate in, so its y is the answer.
  const float single[] = {7.5f};
  EXPECT_EQ(7.5f, SplineValue(x, single, 1, d, 3.0f));
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(LinalgTest, UnusableSplinesArePostedAndLeaveTheSlopes) {
  struct Row {
    const char* name;
    std::vector<float> x, y;
    int code;
    const char* message;
  };
  // The 35 knots are distinct and finite, so the count, one above the limit of 34, is the only
  // thing wrong with them.
  std::vector<float> many(35), manyY(35, 1.0f);
  for (int i = 0; i < 35; i++) many[i] = static_cast<float>(i);
  const std::vector<Row> rows = {
      {"35 points", many, manyY, -222, "Spline fit requested of more than 34 points."},
      {"one point", {1.0f}, {2.0f}, -222, "Spline fit requested of fewer than 2 points."},
      {"no points", {}, {}, -222, "Spline fit requested of fewer than 2 points."},
      {"equal knots", {1, 2, 2, 3}, {0, 1, 2, 3}, -310, "Spline fit knots 1 and 2 coincide."},
      {"NaN value", {1, 2, 3}, {0, NAN, 2}, -310, "Spline fit point 1 is not a finite number."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    posted().clear();
    // The buffer is longer than the largest request, so a stray write for 35 points would land
    // inside it and be seen. Unlike a refused polynomial fit, which zeroes its results, a refused
    // spline fit leaves them as they were.
    std::vector<float> d(40, -7.0f);
    SplineFit(row.x.data(), row.y.data(), static_cast<uint16_t>(row.x.size()), d.data());
    for (float v : d) EXPECT_EQ(-7.0f, v);
    EXPECT_TRUE(hasPosted(row.code, row.message));
  }
}

TEST_F(LinalgTest, SplineValueRefusals) {
  // The slopes are written by hand because SplineFit refuses knots that coincide.
  const float x[] = {1.0f, 1.0f, 2.0f}, y[] = {3.0f, 4.0f, 5.0f}, d[] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(0.0f, SplineValue(x, y, 0, d, 1.0f));
  EXPECT_TRUE(hasPosted(-310, "Spline value requested of a spline without points."));
  EXPECT_EQ(0.0f, SplineValue(x, y, 3, d, NAN));
  EXPECT_TRUE(hasPosted(-310, "Spline value requested at a point that is not a number."));
  // 0.5 is before the first knot and is pulled up to 1.0, into the interval of zero width between
  // knots 0 and 1. The y of knot 1 is returned along with the error, where interpolating would
  // divide by zero.
  EXPECT_EQ(4.0f, SplineValue(x, y, 3, d, 0.5f));
  EXPECT_TRUE(hasPosted(-310, "between knots 0 and 1 that coincide."));
}

}  // namespace
