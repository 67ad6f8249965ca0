// Least-squares polynomial fit (order 0 to 4, optionally through the origin) and the vertex of a
// fitted parabola with its 95 % confidence half-width. No Windows header: this also builds
// natively.
#pragma once

constexpr int kPolyFitMaxOrder = 4;

// Magnitudes below this count as zero: a pivot, a parabola's curvature, a variance.
constexpr double kFitSmallestMagnitude = 1.1754943508222875e-38;

// Entries 1 to 30: two-sided 95 % quantiles of Student's t for that many degrees of freedom.
// Entry 0 holds 1000.0, the divisor that turns the configuration's ramp-stop integer into a value.
extern const double kStudentT95[31];

struct PolyFitResult {
  double c[kPolyFitMaxOrder + 1] = {};  // c[0] the constant term; c[0..order] set by the fit
  // Rows of 6: columns 0 to order the normal matrix, then its inverse; column order + 1 the
  // right-hand side, then the solution.
  double m[kPolyFitMaxOrder + 1][kPolyFitMaxOrder + 2] = {};
  double residual = 0.0;  // sum of squared residuals of the fitted polynomial
};

// Fits a polynomial of order |signedOrder| to the points; a negative order fits through the
// origin (c[0] = 0). 0, or -1 when the system is singular (or the order is above 4).
int PolyFitLeastSquares(const double* x, const double* y, int count, int signedOrder,
                        PolyFitResult* result);

// Fits a parabola and returns in *vertex the mass of its top; *halfWidth is the 95 % confidence
// half-width of the vertex, or -1.0 when it cannot be estimated. 0, or -1 when the fit fails or the
// parabola does not open downwards (then *vertex is unchanged).
int ParabolaVertexFit(const double* x, const double* y, int count, double* vertex,
                      double* halfWidth);
