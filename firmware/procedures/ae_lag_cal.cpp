// The mass-axis lag calibration, as ae_lag_cal.h says: the profile runs of both passes, the
// apex of each profile, the lags' normalisation and fit, and the new coefficients' recording.
#include "firmware/procedures/ae_lag_cal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/buses/flash_store.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/procedures/ae_lag_profile.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/linalg.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// The rates serve three purposes in each pass: they set the dwell per point, they are the
// abscissae of the lag fit, and they are the points where the old and new curves are compared.
// They are in AMU/s and must hold AE_LAG_RATES entries.
constexpr float QUILL_RATES[AE_LAG_RATES] = {50,   100,  150,  200,  250,  300,  400,
                                             500,  700,  900,  1200, 1500, 1800, 2100,
                                             2500, 3000, 3600, 4300, 5100, 6250};
constexpr float HERON_RATES[AE_LAG_RATES] = {50,   100,  150,  200,  250,  300,  400,
                                             500,  600,  800,  1000, 1200, 1400, 1600,
                                             2000, 2400, 2800, 3200, 3600, 4000};

constexpr float HALF_WIDTH_AMU = 5.0f;   // the profile spans the calibrant mass +- this
constexpr float OUTER_AMU = 2.0f;        // sampled beyond the data edges
constexpr int16_t STEP_CODES = 2;        // mass-DAC counts per point
constexpr uint16_t REPEATS = 4;          // scans averaged into each record

// A calibration value as the recipe holds it: the on value truncated to an integer, kept within
// 32 bits on the way and then to 16.
int16_t truncatedI16(double value) {
  double t = std::trunc(value);
  // Written as a negated comparison so that NaN takes this branch too. NaN becomes -2147483648,
  // whose low 16 bits are zero, so the result is 0. A value of 40000.7 passes both limits as 40000
  // and then wraps to -25536 in 16 bits.
  if (!(t >= -2147483648.0)) t = -2147483648.0;
  if (t > 2147483647.0) t = 2147483647.0;
  return static_cast<int16_t>(static_cast<int32_t>(t));
}

void traceRecord(const AELagProfile& r) {
  traceMsg("AECMAL: status=0x%x,loMass=%d,hiMass=%d,noSamples=%d,noAvgs=%d", r.status,
           static_cast<int>(r.loMass), static_cast<int>(r.hiMass), r.noSamples, r.noAverages);
  traceMsg("AECMAL: maxAMass/MaxA=%d,%ld, minAMass/MinA=%d,%ld", static_cast<int>(r.maxAbundMass),
           static_cast<long>(r.maxAbund), static_cast<int>(r.minAbundMass),
           static_cast<long>(r.minAbund));
}

// The range's edges for the direction.
void setEdges(AcqRange& r, int direction, float lo, float hi) {
  // For a downward scan the roles swap. With lo 64 and hi 74 the step is -2, the scan starts at
  // 76, data runs from 74 to 64 and the travel ends at 62.
  const float low = lo, high = hi;
  const float start = direction > 0 ? low : high, end = direction > 0 ? high : low;
  const float outerStart = direction > 0 ? low - OUTER_AMU : high + OUTER_AMU;
  const float outerEnd = direction > 0 ? high + OUTER_AMU : low - OUTER_AMU;
  r.step = static_cast<int16_t>(direction * STEP_CODES);
  r.preStartMass = outerStart;
  r.filterStartMass = start;
  r.startMass = start;
  r.endMass = end;
  r.filterEndMass = end;
  r.postEndMass = outerEnd;
  r.nextStartMass = outerStart;
}

// One pass: the profile at every table rate, the lags, the fit and, when it changed, the new
// coefficients recorded. True when it changed.
bool runPass(AcqRecipe& recipe, int direction, const char* stem, float calibrantMass,
             const float rates[]) {
  AcqRange& range = recipe.signals[0].ranges[0];
  const float lo = calibrantMass - HALF_WIDTH_AMU, hi = calibrantMass + HALF_WIDTH_AMU;
  setEdges(range, direction, lo, hi);
  // The conversion uses the recipe's masgs and masos, so the caller must have filled them in
  // before a pass begins.
  const uint16_t dStart = amuToDac(range.startMass, recipe.masgs, recipe.masos);
  const uint16_t dEnd = amuToDac(range.endMass, recipe.masgs, recipe.masos);
  const int32_t distance = std::abs(int32_t{dStart} - int32_t{dEnd});
  const auto expected = static_cast<uint16_t>(
      std::ceil(static_cast<double>(distance) / std::abs(int32_t{range.step})));
  // Leaves about ten percent of headroom over the expected count. A distance of 1001 counts at 2
  // per point gives 501 expected points and room for 553.
  range.nPoints = static_cast<uint16_t>((expected + 1) * 1.1 + 1.0);

  auto* record = static_cast<uint8_t*>(SetTotalExpectedDataWords(&recipe, 0));
  if (record == nullptr) LongJump(-1);  // the data bus has posted its allocation error
  // The records of every rate land here, within the space armed for them.
  const uint32_t roomWords = EngineMSDataBusExpectedDataWords();
  const uint16_t revision = msConfig.dataFormat == 2 ? 2 : 1;

  float lags[AE_LAG_RATES] = {};
  std::vector<uint32_t> abundances;
  const double massStep = msConfig.massStep;
  for (uint16_t i = 0; i < AE_LAG_RATES; ++i) {
    // This reduces to massStep * |step| * 1e6 / rate, the microseconds spent on one point. With a
    // massStep of 0.05 and 1000 AMU/s, each two-count point lasts 100.
    range.usecPerTic = static_cast<float>(
        1.0 / ((1.0 / massStep) * (1.0 / std::abs(int32_t{range.step})) * rates[i] * 1e-6));
    // The space is the same for every rate: a record that does not come must not leave the
    // previous rate's record to be read as this one's.
    std::memset(record, 0, 4);
    const int32_t status = AEExecuteRecipe(&recipe, 1);
    if (status != 0) LongJump(status);
    AELagProfile profile;
    aeLagReadProfile(record, roomWords, revision, &profile);
    // Does not return for an unusable record, so the lines below can rely on at least the expected
    // number of points.
    aeLagCheckProfile(profile, expected);
    abundances.resize(profile.pointsHeld);
    for (uint32_t k = 0; k < profile.pointsHeld; ++k)
      abundances[k] = aeLagProfileAbundance(profile, k);
    // getApexMass takes a 16-bit count. Without the cap, 65537 points would wrap to 1.
    const uint16_t count =
        static_cast<uint16_t>(profile.pointsHeld > 0xFFFF ? 0xFFFF : profile.pointsHeld);
    float apex = 0.0f;
    getApexMass(abundances.data(), count, static_cast<float>(profile.loMassAmu),
                static_cast<float>(profile.hiMassAmu), &apex);
    // Positive when the apex was read below the calibrant's true mass.
    lags[i] = calibrantMass - apex;
  }

  // Must precede the fit: the coefficients describe lag relative to the pass's extreme, not the
  // absolute mass error. The traces below show these shifted values as well.
  aeLagNormalise(lags, AE_LAG_RATES, direction);
  float c[3] = {};
  float sigma[AE_LAG_RATES];
  // Equal sigmas give every rate the same weight in the fit.
  for (float& s : sigma) s = 1.0f;
  float chiSquare = 0.0f;
  PolynomialFit(rates, lags, sigma, AE_LAG_RATES, 3, 0, c, &chiSquare);
  for (uint16_t i = 0; i < AE_LAG_RATES; ++i) {
    traceMsg(lags[i] >= 0.0f ? "AECMAL: At %5.0f AMU/S, %7.2f is %.5f[%.5f] too high."
                             : "AECMAL: At %5.0f AMU/S, %7.2f is %.5f[%.5f] too low.",
             static_cast<double>(direction * rates[i]), static_cast<double>(calibrantMass),
             static_cast<double>(lags[i]), static_cast<double>(PolynomialValue(c, 3, rates[i])));
  }
  for (int k = 0; k < 3; ++k) traceMsg("AECMAL: Coeff[%d]=%.10g", k, static_cast<double>(c[k]));

  char names[3][16];
  float old[3];
  for (int k = 0; k < 3; ++k) {
    // The stem and index form the parameter name, such as malu0 to malu2 for the upward pass. The
    // old values are read here, before anything is overwritten.
    std::snprintf(names[k], sizeof names[k], "%s%d", stem, k);
    old[k] = static_cast<float>(parmOnValueGet(names[k]));
  }
  if (!aeLagPassChanged(old, c, rates, AE_LAG_RATES, direction)) {
    traceMsg("AECMAL: Mass axis lag coefs did not change, using old . . .");
    return false;
  }
  traceMsg("AECMAL: Mass axis lag coefs changed, recording . . .");
  for (int k = 0; k < 3; ++k) {
    // The flash value is updated after the on value has been set, so a failing status leaves
    // before that name's flash update.
    ThrowOnStatus(parmOnValueSet(parmGetPtr(names[k]), c[k], 1));
    updateFlashParmValue(names[k]);
  }
  return true;
}

}  // namespace

// The returned table has static storage and AE_LAG_RATES entries; the caller must not free it.
const float* aeLagRates(bool quill) { return quill ? QUILL_RATES : HERON_RATES; }

// Takes the midpoint of the two half-height crossings rather than the highest sample, so the
// result can fall between samples. For {0, 20, 60, 100, 60, 40, 0, 0} the half height is 50 and
// the crossings are at 1.75 and 4.5, giving position 3.125. Over 64 to 74 AMU that is 64 + 3.125 /
// 8 * 10, about 67.906.
void getApexMass(const uint32_t a[], uint16_t count, float startMass, float endMass,
                 float* apexMass) {
  const char* const before = "Error processing profile: half-height point before apex not acquired.";
  const char* const after = "Error processing profile: half-height point after apex not acquired.";
  // Half-height points on both sides of the apex need at least three points.
  if (count < 3) {
    postError(ERR_DATA_OUT_OF_RANGE, "%s", before);
    LongJump(-1);
  }
  uint16_t m = 0;
  for (uint16_t i = 1; i < count; ++i)
    if (a[i] > a[m]) m = i;  // ties: the first stays
  const float half = static_cast<float>(static_cast<double>(static_cast<float>(a[m])) / 2.0);
  // A flat or all-zero profile also ends here, because no later sample exceeds the first.
  if (m == 0) {
    postError(ERR_DATA_OUT_OF_RANGE, "%s", before);
    LongJump(-1);
  }
  if (m == count - 1) {
    postError(ERR_DATA_OUT_OF_RANGE, "%s", after);
    // The status tells the sides apart: -1 for a missing point before the apex, -2 for one after
    // it.
    LongJump(-2);
  }
  uint16_t j = static_cast<uint16_t>(m - 1);
  while (j != 0 && static_cast<float>(a[j]) > half) --j;
  // Reaching the first sample counts as a failure even if it is at or below half height, so the
  // crossing must be bracketed from index 1 or later. The search on the other side treats the last
  // sample the same way.
  if (j == 0) {
    postError(ERR_DATA_OUT_OF_RANGE, "%s", before);
    LongJump(-1);
  }
  uint16_t k = static_cast<uint16_t>(m + 1);
  while (k < count - 1 && static_cast<float>(a[k]) > half) ++k;
  if (k == count - 1) {
    postError(ERR_DATA_OUT_OF_RANGE, "%s", after);
    LongJump(-2);
  }
  // a[j] <= half < a[j + 1] and a[k] <= half < a[k - 1]: the differences are positive.
  const float xL = static_cast<float>(j) + (half - static_cast<float>(a[j])) /
                                               static_cast<float>(a[j + 1] - a[j]);
  // Interpolates back from k towards the apex, mirroring the left side.
  const float xR = static_cast<float>(k) - (half - static_cast<float>(a[k])) /
                                               static_cast<float>(a[k - 1] - a[k]);
  const double p = (static_cast<double>(xL) + static_cast<double>(xR)) / 2.0;
  const float span = endMass - startMass;
  *apexMass = static_cast<float>(static_cast<double>(startMass) +
                                 (p / count) * static_cast<double>(span));
}

void aeLagNormalise(float lags[], uint16_t n, int direction) {
  if (n == 0) return;
  float extreme = lags[0];
  for (uint16_t i = 1; i < n; ++i)
    extreme = direction > 0 ? std::fmax(extreme, lags[i]) : std::fmin(extreme, lags[i]);
  for (uint16_t i = 0; i < n; ++i) {
    lags[i] -= extreme;
    // Residues inside the band are set to exactly zero, so they do not enter the fit as small
    // lags.
    if (std::fabs(lags[i]) < AE_LAG_ZERO_BAND) lags[i] = 0.0f;
  }
}

// Compares the curves at the table rates instead of the coefficients themselves, since
// coefficients can differ while the lag they predict hardly moves. One rate that moves by
// AE_LAG_CHANGE or more is enough.
bool aeLagPassChanged(const float oldCoefs[3], const float newCoefs[3], const float rates[],
                      uint16_t n, int direction) {
  // There is no early return, so the trace lists every rate even after a change is found.
  bool changed = false;
  for (uint16_t i = 0; i < n; ++i) {
    const float was = PolynomialValue(oldCoefs, 3, rates[i]);
    const float now = PolynomialValue(newCoefs, 3, rates[i]);
    const float moved = std::fabs(now - was);
    traceMsg("AECMAL: Lag for %5.0f AMU/S %8.5f --> %8.5f  [%8.5f]",
             static_cast<double>(direction * rates[i]), static_cast<double>(was),
             static_cast<double>(now), static_cast<double>(moved));
    if (moved >= AE_LAG_CHANGE) changed = true;
  }
  return changed;
}

void aeLagCheckProfile(const AELagProfile& r, uint32_t expectedPoints) {
  // Tested first because runPass clears the start of the record before each scan, and a record
  // that never arrived must be reported as such before its other fields are judged.
  if (r.noWords == 0) {
    postError(ERR_SYSTEM, "Error executing profile scan to calibrate mass axis lag.");
    LongJump(-1);
  }
  // Posts no error of its own; the record's details go to the trace and the caller sees -1.
  if (r.status != 0) {
    traceRecord(r);
    LongJump(-1);
  }
  if (r.pointsHeld < expectedPoints) {
    postError(ERR_SYSTEM, "Only %d of %d profile points received calibrating mass axis lag.",
              static_cast<int>(r.pointsHeld), static_cast<int>(expectedPoints));
    traceRecord(r);
    LongJump(-1);
  }
  // A zero mass at the maximum is taken to mean that no peak was found, so no apex search is
  // attempted.
  if (r.maxAbundMass == 0) {
    postError(ERR_SYSTEM, "No maximum abundance found in profile calibrating mass axis lag.");
    LongJump(-1);
  }
}

int32_t AECalibrateMassAxisLag(float calibrantMass) {
  AcqRecipe recipe;
  defAcqParams(&recipe);
  const float* rates = aeLagRates(msIsQuill());
  bool reburn = false;
  // Every failure ends here: the status is returned, never thrown further.
  return CatchLongJump([&] {
    // Both passes share this recipe. The calibration values, signal code and averaging set here
    // stay in force, while runPass rewrites the range's edges, step, point space and dwell.
    recipe.masgs = truncatedI16(parmOnValueGet("masgs"));
    recipe.masos = truncatedI16(parmOnValueGet("masos"));
    verifyMsRdy();
    recipe.signals[0].code = 2;  // profile
    recipe.signals[0].ranges[0].nAverage = REPEATS;
    if (runPass(recipe, +1, "malu", calibrantMass, rates)) reburn = true;
    if (runPass(recipe, -1, "mald", calibrantMass, rates)) reburn = true;
    // One reburn covers both passes and is skipped when neither changed anything. A failure in
    // either pass leaves before this point.
    if (reburn) {
      traceMsg("AECMAL: Reburning flash values . . .");
      reburnFlashMemory();
    }
  });
}
