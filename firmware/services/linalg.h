// Small numerical routines for calibration work: rounding, determinant and inverse of a square
// matrix, the weighted least-squares polynomial fit with its chi-square, polynomial values in four
// precisions, the apex of a parabola through three points, and the cubic spline through up to 34
// points. Arithmetic is IEEE double unless a routine says otherwise; single-precision inputs and
// outputs are converted at the edges.
//
// None of these routines produces a NaN or an infinity as a result: singular systems take the
// routine's own failure path, and values that cannot give a finite result are refused with a
// posted -310. Any task may call; nothing blocks and nothing is allocated.
#pragma once

#include <cstdint>

// Matrices are doubles stored row by row in a fixed 34 x 34 array; a routine for order n uses the
// leading n x n block.
constexpr uint16_t LINALG_MAX_ORDER = 34;
using LinalgMatrix = double[LINALG_MAX_ORDER][LINALG_MAX_ORDER];

// The C library already owns the global name; this is the firmware's rounding rule.
namespace linalg {
// The nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3). A value that is not a
// finite number posts -310 and gives 0.
double round(double v);
}  // namespace linalg

// Gaussian elimination in place; the matrix is left reduced. Returns the determinant, 0 for a
// singular matrix or one whose determinant is not a finite number; an order above 34 posts -310
// and gives 0 with the matrix untouched.
double Determinant(LinalgMatrix& a, uint16_t n);

// Gauss-Jordan inversion with full pivoting, in place. Returns the determinant with the matrix
// replaced by its inverse; 0 when the matrix is singular or its inverse is not finite (the matrix
// is then left partly changed). An order above 34 posts -310 and gives 0, matrix untouched.
double Inverse(LinalgMatrix& a, uint16_t n);

// Weighted least squares for y = a[0] + a[1] x + ... + a[terms-1] x^(terms-1), 1 to 34 terms.
// mode < 0: statistical weights 1/|y| (1 for y = 0); mode 0: unit weights; mode > 0: 1/sigma^2.
// chiSquare is the reduced chi-square, 0 when points equal terms (an exact fit has no degrees of
// freedom). A singular system (fewer points than terms included) gives every a[l] = 0 and
// chi-square 0. A point with a value or weight that is not finite, a result that is not finite
// or a term count out of range posts -310 and gives the same zeros.
void PolynomialFit(const float x[], const float y[], const float sigma[], uint16_t points,
                   uint16_t terms, int16_t mode, float a[], float* chiSquare);
void PolynomialFitD(const double x[], const double y[], const double sigma[], uint16_t points,
                    uint16_t terms, int16_t mode, double a[], double* chiSquare);

// Sum of c[i] x^i for i < terms (0 for no terms). PolynomialValue computes in double,
// PolynomialValueSingle in single, PolynomialValueD in double, PolynomialValueSingleD rounds the
// coefficients and x to single and computes in single. A result that is not finite in the
// returned precision posts -310 and gives 0.
float PolynomialValue(const float c[], uint16_t terms, float x);
float PolynomialValueSingle(const float c[], uint16_t terms, float x);
double PolynomialValueD(const double c[], uint16_t terms, double x);
float PolynomialValueSingleD(const double c[], uint16_t terms, double x);

// The apex of the parabola through three points, normally equally spaced with x[1] in the middle.
// Points on a line (curvature below 1e-10) give the middle point. Points that give no finite apex
// post -310 and give (0, 0).
void ParabolaApex(const double x[3], const double y[3], double* apexX, double* apexY);

// Slopes d[0..n-1] at the knots of the cubic through (x[i], y[i]), x increasing. The slope
// equations are those of equally spaced knots, where the curve is the natural cubic spline; over
// uneven knots it still passes through every knot and keeps straight lines straight.
// More than 34 points posts -222; fewer than 2, equal neighbouring knots or values that are not
// finite post an error too; d is then unchanged.
void SplineFit(const float x[], const float y[], uint16_t n, float d[]);

// The spline's value at xv, with xv clamped into [x[0], x[n-1]]. One knot gives y[0]; no knots,
// an xv that is not a number or two equal knots around xv post -310 (the last gives y[k]).
float SplineValue(const float x[], const float y[], uint16_t n, const float d[], float xv);
