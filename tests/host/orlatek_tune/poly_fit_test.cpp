// The least-squares fit and the parabola vertex: the cases worked by hand, and every case of the
// vectors numpy computed (tools/reference/poly_fit_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/orlatek/poly_fit.h"

namespace {

// Checks PolyFitLeastSquares and ParabolaVertexFit on small inputs with known answers, then on a
// file of reference cases. A negative order asks for a fit through the origin, with the constant
// term held at 0. The vertex fit reports the vertex and its half-width separately: it can succeed
// and still give -1 for the half-width. For the reference cases readVectors parses the lines and
// polynomial evaluates both sets of coefficients.
TEST(PolyFit, StraightLineAndThroughTheOrigin) {
  const double x[] = {1.0, 2.0, 3.0};
  // These points lie on y = 1 + 2x, so the residual must vanish.
  const double y[] = {3.0, 5.0, 7.0};
  PolyFitResult line;
  ASSERT_EQ(PolyFitLeastSquares(x, y, 3, 1, &line), 0);
  EXPECT_NEAR(line.c[0], 1.0, 1e-12);
  EXPECT_NEAR(line.c[1], 2.0, 1e-12);
  EXPECT_NEAR(line.residual, 0.0, 1e-20);
  EXPECT_DOUBLE_EQ(line.m[0][2], line.c[0]) << "the solution stands in the right-hand column";

  PolyFitResult origin;
  // Through the origin the slope is sum xy / sum x^2 = (3 + 10 + 21) / (1 + 4 + 9) = 34 / 14.
  ASSERT_EQ(PolyFitLeastSquares(x, y, 3, -1, &origin), 0);
  EXPECT_EQ(origin.c[0], 0.0);
  EXPECT_NEAR(origin.c[1], 34.0 / 14.0, 1e-12);
  // The inverse of the normal matrix stays for the caller: here 1 / sum x^2.
  EXPECT_NEAR(origin.m[1][1], 1.0 / 14.0, 1e-15);
}

TEST(PolyFit, SingularAndTooHighOrders) {
  const double x[] = {2.0, 2.0, 2.0};
  const double y[] = {1.0, 2.0, 3.0};
  PolyFitResult r;
  // The normal matrix is {3, 6; 6, 12}, with determinant 36 - 36 = 0.
  EXPECT_EQ(PolyFitLeastSquares(x, y, 3, 1, &r), -1) << "all points at one x";
  EXPECT_EQ(PolyFitLeastSquares(x, y, 0, 0, &r), -1) << "no points";
  const double x5[] = {1, 2, 3, 4, 5, 6};
  // Six points are enough for order 5, so it is the order that is refused here, not a lack of
  // data.
  EXPECT_EQ(PolyFitLeastSquares(x5, x5, 6, 5, &r), -1) << "the matrix holds order 4 at most";
  EXPECT_EQ(PolyFitLeastSquares(x5, x5, 6, -5, &r), -1);
}

TEST(ParabolaVertex, UpwardsAndTooFewPoints) {
  const double x[] = {1.0, 2.0, 3.0, 4.0};
  const double up[] = {5.0, 2.0, 1.0, 2.0};
  double vertex = 123.0;
  double half = 7.0;
  // The points follow (x - 3)^2 + 1, which has a lowest point and no peak. On this failure the
  // half-width is set to -1 but the vertex keeps its old value.
  EXPECT_EQ(ParabolaVertexFit(x, up, 4, &vertex, &half), -1);
  EXPECT_EQ(half, -1.0);
  EXPECT_EQ(vertex, 123.0);

  // 5 - (x - 3)^2 at 1, 2 and 3: three points fix the three coefficients exactly, with the vertex
  // on the last point.
  const double down[] = {1.0, 4.0, 5.0};
  ASSERT_EQ(ParabolaVertexFit(x, down, 3, &vertex, &half), 0);
  EXPECT_NEAR(vertex, 3.0, 1e-9);
  EXPECT_EQ(half, -1.0) << "no degrees of freedom left";

  // A perfect parabola: no residual, so no variance and no half-width.
  const double x4[] = {1.0, 2.0, 3.0, 4.0};
  const double exact[] = {-1.0, 2.0, 3.0, 2.0};
  ASSERT_EQ(ParabolaVertexFit(x4, exact, 4, &vertex, &half), 0);
  EXPECT_NEAR(vertex, 3.0, 1e-9);
  EXPECT_EQ(half, -1.0);
}

struct Case {
  std::string kind;
  int order = 0;
  std::vector<double> x, y, expected;
};

// A line holds the kind, the order for "fit" only, the point count n, n x values, n y values and
// then the expected results up to the end of the line. A file that does not open gives an empty
// list, which the calling test refuses.
std::vector<Case> readVectors() {
  std::vector<Case> cases;
  std::ifstream in(POLY_FIT_VECTORS);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Case c;
    fields >> c.kind;
    if (c.kind == "fit") fields >> c.order;
    size_t n = 0;
    fields >> n;
    c.x.resize(n);
    c.y.resize(n);
    for (double& v : c.x) fields >> v;
    for (double& v : c.y) fields >> v;
    double v = 0.0;
    while (fields >> v) c.expected.push_back(v);
    cases.push_back(c);
  }
  return cases;
}

// Horner's scheme from c[4] down, so the five coefficients must all be set, with 0 for unused
// orders. For 1 + 2x at x = 3 the value runs 0, 0, 0, 2, 7.
double polynomial(const double* c, double x) {
  double value = 0.0;
  for (int k = 4; k >= 0; --k) value = value * x + c[k];
  return value;
}

TEST(PolyFit, AgreesWithNumpy) {
  const std::vector<Case> cases = readVectors();
  ASSERT_FALSE(cases.empty()) << POLY_FIT_VECTORS;
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.x.size());
    if (c.kind == "fit") {
      // Five coefficients, c0 to c4, and the residual at place 5.
      ASSERT_EQ(c.expected.size(), 6u);
      PolyFitResult r;
      ASSERT_EQ(PolyFitLeastSquares(c.x.data(), c.y.data(), n, c.order, &r), 0) << c.order;
      if (c.order < 0) {
        EXPECT_EQ(r.c[0], 0.0);
      }
      // The largest |y| scales the tolerance, so curves of any height are held to the same
      // relative error.
      double spread = 0.0;
      for (double y : c.y) spread = std::fmax(spread, std::fabs(y));
      // The fitted curves agree at every point; the coefficients of the low orders directly. The
      // normal equations lose digits that numpy's orthogonal solver keeps: hence 1e-6.
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(polynomial(r.c, c.x[i]), polynomial(c.expected.data(), c.x[i]),
                    1e-6 * spread + 1e-9)
            << "order " << c.order << " point " << i;
      }
      if (std::abs(c.order) <= 2) {
        for (int k = 0; k <= 4; ++k) {
          EXPECT_NEAR(r.c[k], c.expected[k], 1e-6 * std::fabs(c.expected[k]) + 1e-9)
              << "order " << c.order << " c" << k;
        }
      }
      EXPECT_NEAR(r.residual, c.expected[5], 1e-6 * c.expected[5] + 1e-9) << c.order;
    } else {
      // The return value, the vertex and the half-width, in that order.
      ASSERT_EQ(c.expected.size(), 3u);
      double vertex = 0.0;
      double half = 0.0;
      const int result = ParabolaVertexFit(c.x.data(), c.y.data(), n, &vertex, &half);
      EXPECT_EQ(result, static_cast<int>(c.expected[0])) << n;
      // After a failure the vertex is not a result, so only the return value is compared.
      if (result == 0) {
        EXPECT_NEAR(vertex, c.expected[1], 1e-7 * std::fabs(c.expected[1])) << n;
      }
      if (c.expected[2] < 0.0) {
        EXPECT_EQ(half, -1.0) << n;
      } else {
        EXPECT_NEAR(half, c.expected[2], 1e-4 * c.expected[2]) << n;
      }
    }
  }
}

}  // namespace
