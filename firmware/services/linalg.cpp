// Linear algebra and fits for calibration: rounding, determinant, inverse, weighted polynomial
// fit, polynomial values, parabola apex and the natural cubic spline.
#include "firmware/services/linalg.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

// The range is tested on the double before any narrowing, because converting a value beyond
// FLT_MAX to float is undefined.
bool fitsSingle(double v) { return std::isfinite(v) && std::fabs(v) <= FLT_MAX; }

bool orderUsable(const char* routine, uint16_t n) {
  if (n <= LINALG_MAX_ORDER) return true;
  postError(ERR_SYSTEM, "%s called for order %d.  Must be <= %d.", routine, n, LINALG_MAX_ORDER);
  return false;
}

double notFinite(const char* routine) {
  postError(ERR_SYSTEM, "%s result is not a finite number.", routine);
  return 0.0;
}

// The weight of point i. A negative mode takes 1/|y|, with 1 for y = 0, so y = -4 weighs 0.25;
// mode 0 weighs all points alike; a positive mode takes 1/sigma squared. sigma is read in the
// positive mode alone.
template <typename Real>
double weightOf(int16_t mode, Real y, const Real sigma[], unsigned i) {
  if (mode < 0) {
    if (y < 0) return 1.0 / -static_cast<double>(y);
    if (y == 0) return 1.0;
    return 1.0 / static_cast<double>(y);
  }
  if (mode == 0) return 1.0;
  // A zero sigma has no finite weight; the caller refuses the point.
  const double s2 = static_cast<double>(sigma[i]) * sigma[i];
  return s2 != 0.0 ? 1.0 / s2 : HUGE_VAL;
}

// Both fits share the double-precision solve; Real is the precision of the caller's arrays,
// and the coefficients must fit it.
template <typename Real>
void polynomialFit(const char* routine, const Real x[], const Real y[], const Real sigma[],
                   uint16_t points, uint16_t terms, int16_t mode, Real a[], Real* chiSquare) {
  // Writes all terms entries of a, even when terms is refused as too large, so the caller's array
  // must be that long in any case.
  auto giveZeros = [&] {
    for (unsigned l = 0; l < terms; l++) a[l] = 0;
    *chiSquare = 0;
  };
  if (terms == 0 || terms > LINALG_MAX_ORDER) {
    postError(ERR_SYSTEM, "%s called for %d terms.  Must be 1 to %d.", routine, terms,
              LINALG_MAX_ORDER);
    giveZeros();
    return;
  }
  // Fewer points than terms leave the normal equations singular; rounding could still give a
  // tiny nonzero determinant and meaningless coefficients, so take the singular path directly.
  if (points < terms) {
    giveZeros();
    return;
  }

  // sumx[k] gathers w * x^k and sumy[k] gathers w * y * x^k. The normal matrix needs powers up to
  // 2 * (terms - 1), so three terms take the five sums x^0 to x^4.
  double sumx[2 * LINALG_MAX_ORDER - 1] = {}, sumy[LINALG_MAX_ORDER] = {}, chisq = 0;
  const unsigned nx = 2u * terms - 1u;
  for (unsigned i = 0; i < points; i++) {
    const double xi = x[i], yi = y[i], w = weightOf(mode, y[i], sigma, i);
    if (!std::isfinite(xi) || !std::isfinite(yi) || !std::isfinite(w)) {
      postError(ERR_SYSTEM, "%s point %d has a value or weight that is not finite.", routine, i);
      giveZeros();
      return;
    }
    double xt = w;
    for (unsigned k = 0; k < nx; k++) {
      sumx[k] += xt;
      xt *= xi;
    }
    double yt = w * yi;
    for (unsigned k = 0; k < terms; k++) {
      sumy[k] += yt;
      yt *= xi;
    }
    // Starts chi-square as the weighted sum of y squared; the fitted part is worked in once the
    // coefficients are known, so the points need no second pass.
    chisq += w * yi * yi;
  }

  LinalgMatrix m;
  // Determinant reduces its matrix in place, so the normal matrix has to be built afresh before
  // each call.
  auto buildNormal = [&] {
    for (unsigned j = 0; j < terms; j++)
      for (unsigned k = 0; k < terms; k++) m[j][k] = sumx[j + k];
  };
  buildNormal();
  // Zero stands for a singular matrix and also for a determinant that is not finite. Either way
  // the fit ends in zeros here without a post.
  const double delta = Determinant(m, terms);
  if (delta == 0) {
    giveZeros();
    return;
  }
  double coef[LINALG_MAX_ORDER];
  // Cramer's rule: coefficient l is the determinant with column l replaced by the right-hand side,
  // divided by delta.
  for (unsigned l = 0; l < terms; l++) {
    buildNormal();
    for (unsigned j = 0; j < terms; j++) m[j][l] = sumy[j];
    coef[l] = Determinant(m, terms) / delta;
  }
  // Expands the sum of w * (y - fit)^2 into the y squared sum, minus twice the coefficients times
  // sumy, plus the coefficient products times sumx.
  for (unsigned j = 0; j < terms; j++) {
    chisq -= 2 * coef[j] * sumy[j];
    for (unsigned k = 0; k < terms; k++) chisq += coef[j] * coef[k] * sumx[j + k];
  }
  // Chi-square per degree of freedom: five points and three terms divide by 2. With as many points
  // as terms there is no freedom left, and 0 avoids the division by zero.
  const double chi = points > terms ? chisq / (points - terms) : 0.0;

  // All results are checked before the first is stored, so the caller gets either a complete fit
  // or all zeros. For float callers the values must also fit the narrower type.
  bool usable = sizeof(Real) == sizeof(float) ? fitsSingle(chi) : std::isfinite(chi);
  for (unsigned l = 0; l < terms && usable; l++)
    usable = sizeof(Real) == sizeof(float) ? fitsSingle(coef[l]) : std::isfinite(coef[l]);
  if (!usable) {
    notFinite(routine);
    giveZeros();
    return;
  }
  for (unsigned l = 0; l < terms; l++) a[l] = static_cast<Real>(coef[l]);
  *chiSquare = static_cast<Real>(chi);
}

// Coefficients run from the constant term upwards: c = {1, 2, 3} at x = 2 gives 1 + 4 + 12 = 17.
// Sum sets the precision of the powers and the total.
template <typename Sum, typename Coef>
Sum polynomialSum(const Coef c[], uint16_t terms, Sum x) {
  if (terms == 0) return 0;
  Sum sum = static_cast<Sum>(c[0]), power = x;
  for (unsigned i = 1; i < terms; i++) {
    sum += static_cast<Sum>(c[i]) * power;
    power = power * x;
  }
  return sum;
}

}  // namespace

double linalg::round(double v) {
  if (!std::isfinite(v)) return notFinite("round");
  // Halves away from zero, without the 32-bit limit and the v + 0.5 rounding slip of the
  // add-and-truncate form.
  return std::round(v);
}

// Gaussian elimination in place: the determinant is the product of the pivots, and the contents of
// a are lost. Order 0 gives the empty product, 1.
double Determinant(LinalgMatrix& a, uint16_t n) {
  if (!orderUsable("Determinant", n)) return 0.0;
  double det = 1.0;
  for (unsigned k = 0; k < n; k++) {
    if (a[k][k] == 0) {
      // A zero pivot is replaced by a later column with a nonzero element in row k; each exchange
      // flips the sign. If there is none, the rest of the row is zero and so is the determinant.
      // Rows above k are not read again and need no swap.
      unsigned col = k + 1;
      while (col < n && a[k][col] == 0) col++;
      if (col >= n) return 0.0;
      for (unsigned i = k; i < n; i++) std::swap(a[i][col], a[i][k]);
      det = -det;
    }
    det *= a[k][k];
    for (unsigned i = k + 1; i < n; i++)
      for (unsigned j = k + 1; j < n; j++) a[i][j] = a[i][j] - a[i][k] * a[k][j] / a[k][k];
  }
  // A NaN or an overflowed determinant is no determinant; callers divide by it.
  return std::isfinite(det) ? det : 0.0;
}

double Inverse(LinalgMatrix& a, uint16_t n) {
  if (!orderUsable("Inverse", n)) return 0.0;
  unsigned ik[LINALG_MAX_ORDER], jk[LINALG_MAX_ORDER];
  double det = 1.0;
  for (unsigned k = 0; k < n; k++) {
    // Ties go to the last element scanned; NaN elements never become the pivot.
    double amax = 0.0, pivot = 0.0;
    ik[k] = k;
    jk[k] = k;
    for (unsigned i = k; i < n; i++) {
      for (unsigned j = k; j < n; j++) {
        if (std::fabs(a[i][j]) >= amax && std::fabs(a[i][j]) > 0.0) {
          amax = std::fabs(a[i][j]);
          pivot = a[i][j];
          ik[k] = i;
          jk[k] = j;
        }
      }
    }
    if (pivot == 0.0) return 0.0;
    const unsigned pr = ik[k], pc = jk[k];
    // One side of each exchange is negated, which leaves the determinant unchanged, so det needs
    // no separate sign.
    if (pr != k) {
      for (unsigned j = 0; j < n; j++) {
        const double saved = a[k][j];
        a[k][j] = a[pr][j];
        a[pr][j] = -saved;
      }
    }
    if (pc != k) {
      for (unsigned i = 0; i < n; i++) {
        const double saved = a[i][k];
        a[i][k] = a[i][pc];
        a[i][pc] = -saved;
      }
    }
    // The order matters: column k is scaled first, the other elements then use it with the still
    // unscaled row k, and row k is divided last.
    for (unsigned i = 0; i < n; i++)
      if (i != k) a[i][k] = -a[i][k] / pivot;
    for (unsigned i = 0; i < n; i++) {
      if (i == k) continue;
      for (unsigned j = 0; j < n; j++)
        if (j != k) a[i][j] = a[i][j] + a[i][k] * a[k][j];
    }
    for (unsigned j = 0; j < n; j++)
      if (j != k) a[k][j] = a[k][j] / pivot;
    a[k][k] = 1.0 / pivot;
    det *= pivot;
  }
  // Undoes the exchanges in reverse order. A row exchange in the matrix becomes a column exchange
  // in its inverse, and the other way round, so ik now drives columns and jk rows.
  for (unsigned kk = n; kk-- > 0;) {
    const unsigned r = ik[kk], c = jk[kk];
    if (r > kk) {
      for (unsigned i = 0; i < n; i++) {
        const double saved = a[i][kk];
        a[i][kk] = -a[i][r];
        a[i][r] = saved;
      }
    }
    if (c > kk) {
      for (unsigned j = 0; j < n; j++) {
        const double saved = a[kk][j];
        a[kk][j] = -a[c][j];
        a[c][j] = saved;
      }
    }
  }
  if (!std::isfinite(det)) return 0.0;
  for (unsigned i = 0; i < n; i++)
    for (unsigned j = 0; j < n; j++)
      if (!std::isfinite(a[i][j])) return 0.0;
  return det;
}

void PolynomialFit(const float x[], const float y[], const float sigma[], uint16_t points,
                   uint16_t terms, int16_t mode, float a[], float* chiSquare) {
  polynomialFit("PolynomialFit", x, y, sigma, points, terms, mode, a, chiSquare);
}

void PolynomialFitD(const double x[], const double y[], const double sigma[], uint16_t points,
                    uint16_t terms, int16_t mode, double a[], double* chiSquare) {
  polynomialFit("PolynomialFitD", x, y, sigma, points, terms, mode, a, chiSquare);
}

// Sums in double and narrows at the end, so large intermediate powers do no harm if the result
// itself fits a float.
float PolynomialValue(const float c[], uint16_t terms, float x) {
  const double v = polynomialSum<double>(c, terms, static_cast<double>(x));
  return fitsSingle(v) ? static_cast<float>(v) : static_cast<float>(notFinite("PolynomialValue"));
}

// Works in single precision throughout, so a power can overflow where PolynomialValue succeeds: x
// = 1e20 with three terms already overflows at x squared.
float PolynomialValueSingle(const float c[], uint16_t terms, float x) {
  const float v = polynomialSum<float>(c, terms, x);
  return std::isfinite(v) ? v : static_cast<float>(notFinite("PolynomialValueSingle"));
}

double PolynomialValueD(const double c[], uint16_t terms, double x) {
  const double v = polynomialSum<double>(c, terms, x);
  return std::isfinite(v) ? v : notFinite("PolynomialValueD");
}

// Takes double inputs but narrows x and each coefficient before use, giving single-precision
// arithmetic like PolynomialValueSingle.
float PolynomialValueSingleD(const double c[], uint16_t terms, double x) {
  if (terms == 0) return 0.0f;
  // Rounding a double beyond the single range is undefined; such input has no single result.
  if (!fitsSingle(x)) return static_cast<float>(notFinite("PolynomialValueSingleD"));
  const float xs = static_cast<float>(x);
  float sum = 0.0f, power = xs;
  for (unsigned i = 0; i < terms; i++) {
    if (!fitsSingle(c[i])) return static_cast<float>(notFinite("PolynomialValueSingleD"));
    const float ci = static_cast<float>(c[i]);
    if (i == 0) {
      sum = ci;
    } else {
      sum += ci * power;
      power = power * xs;
    }
  }
  return std::isfinite(sum) ? sum : static_cast<float>(notFinite("PolynomialValueSingleD"));
}

// Apex of the parabola through three evenly spaced points, maximum or minimum. For x = {10, 11,
// 12} and y = {0, 3, 2}, d = -2 and c = -8, so t = 0.25 and the apex is at 11.25 with height
// 3.125.
void ParabolaApex(const double x[3], const double y[3], double* apexX, double* apexY) {
  const double d = y[0] - y[2];
  const double c = 2.0 * (y[0] - 2.0 * y[1] + y[2]);
  double ax, ay;
  // With almost no curvature the points lie on a line and have no apex; the middle point is
  // returned instead of dividing by a tiny c. The limit is absolute, in the units of y.
  if (std::fabs(c) < 1e-10) {
    ax = x[1];
    ay = y[1];
  } else {
    ay = y[1] - d * d / (4.0 * c);
    const double t = d / c;
    ax = t < 0 ? x[1] + t * (x[2] - x[1]) : x[1] - t * (x[0] - x[1]);
  }
  if (!std::isfinite(ax) || !std::isfinite(ay)) {
    notFinite("ParabolaApex");
    ax = 0.0;
    ay = 0.0;
  }
  *apexX = ax;
  *apexY = ay;
}

// Finds the curve's slope at each knot, which SplineValue takes as d. On any error d is left
// untouched, so a caller cannot tell failure from d unless it preset the array.
void SplineFit(const float x[], const float y[], uint16_t n, float d[]) {
  if (n > LINALG_MAX_ORDER) {
    postError(ERR_DATA_OUT_OF_RANGE, "Spline fit requested of more than 34 points.");
    return;
  }
  if (n < 2) {
    postError(ERR_DATA_OUT_OF_RANGE, "Spline fit requested of fewer than 2 points.");
    return;
  }
  float s[LINALG_MAX_ORDER] = {};
  for (unsigned i = 0; i < n; i++) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
      postError(ERR_SYSTEM, "Spline fit point %d is not a finite number.", i);
      return;
    }
  }
  // s[i] is the secant slope from knot i - 1 to knot i; s[0] stays unused. A slope that overflows
  // is refused under the same message as coinciding knots.
  for (unsigned i = 1; i < n; i++) {
    const float h = x[i] - x[i - 1];
    if (h != 0.0f) s[i] = (y[i] - y[i - 1]) / h;
    if (h == 0.0f || !std::isfinite(s[i])) {
      postError(ERR_SYSTEM, "Spline fit knots %d and %d coincide.", i - 1, i);
      return;
    }
  }

  LinalgMatrix m;
  for (unsigned i = 0; i < n; i++)
    for (unsigned j = 0; j < n; j++) m[i][j] = 0.0;
  // The end rows state zero curvature at the ends, the inner rows equal curvature on both sides of
  // a knot, for equal knot spacing. Two points with secant slope 2 give 2a + b = 6 and a + 2b = 6,
  // so both slopes are 2.
  m[0][0] = 2.0;
  m[0][1] = 1.0;
  for (unsigned i = 1; i + 1 < n; i++) {
    m[i][i - 1] = 1.0;
    m[i][i] = 4.0;
    m[i][i + 1] = 1.0;
  }
  m[n - 1][n - 2] = 1.0;
  m[n - 1][n - 1] = 2.0;
  if (Inverse(m, n) == 0.0) {
    postError(ERR_SYSTEM, "Spline fit matrix of %d points could not be inverted.", n);
    return;
  }

  // The slope equations of the natural spline carry three times the secant slopes; without the
  // factor the curve between knots bends even for points on a straight line.
  float b[LINALG_MAX_ORDER];
  b[0] = 3.0f * s[1];
  for (unsigned i = 1; i + 1 < n; i++) b[i] = 3.0f * (s[i] + s[i + 1]);
  b[n - 1] = 3.0f * s[n - 1];

  // Slopes are collected here first, so d changes only once all of them have proved finite.
  float out[LINALG_MAX_ORDER];
  for (unsigned i = 0; i < n; i++) {
    float acc = 0.0f;
    for (unsigned j = 0; j < n; j++) acc += static_cast<float>(m[i][j] * b[j]);
    if (!std::isfinite(acc)) {
      notFinite("SplineFit");
      return;
    }
    out[i] = acc;
  }
  for (unsigned i = 0; i < n; i++) d[i] = out[i];
}

// Evaluates the cubic between the two knots around xv from their values and slopes. The knots must
// ascend, since both the clamping and the search rely on it.
float SplineValue(const float x[], const float y[], uint16_t n, const float d[], float xv) {
  if (n == 0) {
    postError(ERR_SYSTEM, "Spline value requested of a spline without points.");
    return 0.0f;
  }
  if (n == 1) return y[0];
  if (std::isnan(xv)) {
    postError(ERR_SYSTEM, "Spline value requested at a point that is not a number.");
    return 0.0f;
  }
  // Beyond the end knots the curve is not extrapolated: the end value is held.
  if (xv < x[0]) xv = x[0];
  if (xv > x[n - 1]) xv = x[n - 1];
  // Stops at the first knot not below xv, so k stays within 1 to n - 1 and a point on an inner
  // knot uses the interval to its left.
  unsigned k = 1;
  while (k < n - 1u && !(xv <= x[k])) k++;
  const float h = x[k] - x[k - 1];
  if (h == 0.0f) {
    postError(ERR_SYSTEM, "Spline value requested between knots %d and %d that coincide.", k - 1,
              k);
    return y[k];
  }
  const float s = (y[k] - y[k - 1]) / h;
  const float t = (xv - x[k - 1]) / h;
  // Linear interpolation plus a correction that vanishes at both knots and wherever both end
  // slopes equal the secant slope. With h = 1, y from 0 to 1 and slopes 1 and 0, the midpoint
  // gives 0.5 + 0.125 = 0.625.
  const float v = t * y[k] + (1.0f - t) * y[k - 1] +
                  h * t * (1.0f - t) * ((d[k - 1] - s) * (1.0f - t) - (d[k] - s) * t);
  return std::isfinite(v) ? v : static_cast<float>(notFinite("SplineValue"));
}
