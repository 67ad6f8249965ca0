// Least-squares polynomial fit and parabola vertex (see poly_fit.h).
#include "host/orlatek/poly_fit.h"

#include <cmath>

// Sums of powers of x build the normal equations, which are inverted in place and multiplied by
// the right-hand side to give the coefficients. The inverse and the residual stay in the result
// because the vertex fit reads both after its order 2 fit: they give the variance of the vertex,
// and this table gives the factor that turns it into a half-width.
const double kStudentT95[31] = {
    1000.0, 12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
    2.201,  2.179,  2.16,  2.145, 2.131, 2.12,  2.11,  2.101, 2.093, 2.086, 2.08,
    2.074,  2.069,  2.064, 2.06,  2.056, 2.052, 2.048, 2.045, 2.042};

int PolyFitLeastSquares(const double* x, const double* y, int count, int signedOrder,
                        PolyFitResult* result) {
  const int order = signedOrder < 0 ? -signedOrder : signedOrder;
  if (order > kPolyFitMaxOrder) return -1;
  const int rhs = order + 1;
  PolyFitResult& r = *result;

  // A matrix cell takes the sum at row + col, so order 2 needs the powers 0 to 4.
  double s[2 * kPolyFitMaxOrder + 1] = {};
  double t[kPolyFitMaxOrder + 1] = {};
  for (int i = 0; i < count; ++i) {
    double power = 1.0;
    for (int k = 0; k <= 2 * order; ++k) {
      s[k] += power;
      if (k <= order) t[k] += y[i] * power;
      power *= x[i];
    }
  }
  for (int row = 0; row <= order; ++row) {
    for (int col = 0; col <= order; ++col) r.m[row][col] = s[row + col];
    r.m[row][rhs] = t[row];
  }
  // Row 0 becomes the equation c[0] = 0. The 1.0 in column 0 of the other rows then multiplies a
  // zero, so it does not change the solution.
  if (signedOrder < 0) {
    for (int col = 0; col <= order; ++col) r.m[0][col] = col == 0 ? 1.0 : 0.0;
    r.m[0][rhs] = 0.0;
    for (int row = 1; row <= order; ++row) r.m[row][0] = 1.0;
  }

  // Gauss-Jordan inversion in place, pivots in order.
  for (int p = 0; p <= order; ++p) {
    const double pivot = r.m[p][p];
    // The negated test also rejects a NaN pivot, along with zero and negative ones.
    if (!(pivot >= kFitSmallestMagnitude)) return -1;
    r.m[p][p] = 1.0;
    for (int col = 0; col <= order; ++col) r.m[p][col] /= pivot;
    for (int row = 0; row <= order; ++row) {
      if (row == p) continue;
      const double f = r.m[row][p];
      r.m[row][p] = 0.0;
      for (int col = 0; col <= order; ++col) r.m[row][col] -= f * r.m[p][col];
    }
  }
  double solution[kPolyFitMaxOrder + 1] = {};
  for (int row = 0; row <= order; ++row) {
    for (int col = 0; col <= order; ++col) solution[row] += r.m[row][col] * r.m[col][rhs];
  }
  for (int row = 0; row <= order; ++row) {
    r.m[row][rhs] = solution[row];
    r.c[row] = solution[row];
  }

  r.residual = 0.0;
  for (int i = 0; i < count; ++i) {
    double fitted = 0.0;
    for (int k = order; k >= 0; --k) fitted = fitted * x[i] + r.c[k];
    const double d = y[i] - fitted;
    r.residual += d * d;
  }
  return 0;
}

int ParabolaVertexFit(const double* x, const double* y, int count, double* vertex,
                      double* halfWidth) {
  *halfWidth = -1.0;
  PolyFitResult fit;
  if (PolyFitLeastSquares(x, y, count, 2, &fit) != 0) return -1;
  const double c1 = fit.c[1];
  const double c2 = fit.c[2];
  if (-c2 < kFitSmallestMagnitude) return -1;
  const double top = -c1 / (2.0 * c2);
  *vertex = top;

  // Three coefficients use up three points: 5 points leave 2 degrees and the factor 4.303, while 3
  // points leave none and *halfWidth stays -1.0.
  int freedom = count - 3;
  if (freedom > 0 && std::fabs(c1) > kFitSmallestMagnitude) {
    const double s2 = fit.residual / freedom;
    const double v11 = fit.m[1][1];
    const double v22 = fit.m[2][2];
    const double v12 = fit.m[1][2];
    // Error propagation for -c1 / (2 c2): the relative variances of both coefficients less twice
    // their covariance term, scaled by the squared vertex.
    const double variance =
        top * top * s2 * (v11 / (c1 * c1) + v22 / (c2 * c2) - 2.0 * v12 / (c1 * c2));
    if (freedom > 30) freedom = 30;
    if (variance > kFitSmallestMagnitude) *halfWidth = std::sqrt(variance) * kStudentT95[freedom];
  }
  return 0;
}
