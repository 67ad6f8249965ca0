// Mass and time filter definitions, their coefficient designs and the software application.
#include "firmware/engine/ae_filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/smoothing_filters.h"
#include "firmware/services/trace.h"

// Both arrays are indexed by signal, 0 to 3, and the functions below do not check that index. A
// definition passes from the update functions to the recompute functions, which design
// coefficients, and then to the Set functions, which write them both here and into AE_AcqParms.
FilterDefinition MassFilter[4];
FilterDefinition TimeFilter[4];

namespace {
// The weights add up to 1, so a flat stretch of signal keeps its height.
constexpr float ISTD_MASS[5] = {0.125f, 0.25f, 0.25f, 0.25f, 0.125f};
constexpr float ERES_MASS[7] = {-1.0f, 0.25f, 0.5f, 1.0f, 0.5f, 0.25f, -0.5f};

// Points into the live parameter block, so a write through it is what the next send carries.
uint32_t* signalWords(uint16_t signal) { return AE_AcqParms + AE_HDR_WORDS + AE_SIG_WORDS * signal; }

// The sample interval of a signal's scans in AMU: its first range's step (2 when it is 0) times
// the engine's mass step.
float sampleIntervalAmu(uint16_t signal) {
  // The step word is signed, and only its size matters for the spacing of samples.
  const int32_t step = static_cast<int32_t>(signalWords(signal)[AE_SIG_RANGES + AE_R_STEP]);
  float s = static_cast<float>(std::abs(step));
  if (s == 0.0f) s = 2.0f;
  // The configuration word holds the bits of a float: a range step of 2 with a mass step of 0.05
  // gives 0.1 AMU.
  return s * std::bit_cast<float>(aeConfigBlock[1]);
}

// The scan period in seconds: the last estimated set time, 10 s before there is one.
float scanPeriodSec() {
  const double usec = AELastEstimatedAcqUsec();
  return usec == 0.0 ? 10.0f : static_cast<float>(usec / 1000000.0);
}

// Entries past n keep their earlier values. The callers must keep n within the 20 places of parms.
void storeParms(FilterDefinition& f, uint16_t n, const float v[]) {
  f.nParms = n;
  for (uint16_t i = 0; i < n; ++i) f.parms[i] = v[i];
}

// The coefficient design of the types with one; count and coefficients (room for max + 2).
int32_t design(const FilterDefinition& f, bool mass, uint16_t signal, uint16_t max,
               uint16_t* count, float c[]) {
  // Parameters are read by position, whatever nParms says: two for GAUS, one for SGQQ and SGQC,
  // four for LOWP. The caller has to have supplied that many.
  float p[5] = {};
  uint16_t kind = f.type;
  switch (f.type) {
    case FILTER_GAUS:
      if (mass) {
        const float interval = sampleIntervalAmu(signal);
        // Turns a length in AMU into a number of samples: 0.6 AMU at an interval of 0.1 gives 6.
        // The result depends on the scan step, so a changed step needs a recompute.
        p[0] = f.parms[0] / interval;
        p[1] = f.parms[1];
        traceMsg("RecomputeMassFilter: [s=%d] stepSize=%g, p[0]=%g, p[1]=%g", signal,
                 static_cast<double>(interval), static_cast<double>(p[0]),
                 static_cast<double>(p[1]));
      } else {
        p[0] = f.parms[0] / scanPeriodSec();
        // The time form is counted in scans and held to at least 2: 15 s with a 10 s scan period
        // gives 1.5, which becomes 2.
        if (p[0] < 2.0f) p[0] = 2.0f;
        p[1] = f.parms[1];
      }
      break;
    case FILTER_SGQQ:
    case FILTER_SGQC:
      p[0] = f.parms[0];
      break;
    case FILTER_LOWP:
      // The low-pass design takes the sample spacing first, in AMU or seconds, and the four
      // parameters unscaled after it.
      p[0] = mass ? sampleIntervalAmu(signal) : scanPeriodSec();
      for (int k = 0; k < 4; ++k) p[1 + k] = f.parms[k];
      break;
    default:
      // Nothing has been designed at this point; the caller posts the error, since it knows
      // whether a mass or time filter was asked for.
      return -1;
  }
  ComputeFilterCoefficients(kind, p, 1, max, count, c);
  return 0;
}


bool tooManyParms(uint16_t nParms) {
  if (nParms <= AE_FILTER_MAX_PARMS) return false;
  postError(ERR_SYSTEM, "Attempt to define filter with more than %d parameters.",
            AE_FILTER_MAX_PARMS);
  return true;
}

void copyCoefs(const FilterDefinition& f, uint16_t limit, uint16_t* n, float coefs[]) {
  // On entry n is the caller's room, on return the filter's coefficient count. A returned count
  // above the room means the copy was cut short; spare room is filled with 0.0.
  const uint16_t room = *n;
  for (uint16_t i = 0; i < room; ++i) coefs[i] = i < limit ? f.coefs[i] : 0.0f;
  *n = f.nCoefs;
}
}  // namespace

void aeFiltersInit() {
  // Only the records are reset here, not the parameter block. A mass record holds the single 1.0
  // until RecomputeMassFilter replaces it with the five ISTD weights.
  for (FilterDefinition* t : {MassFilter, TimeFilter})
    for (int s = 0; s < 4; ++s) {
      std::memset(&t[s], 0, sizeof t[s]);
      t[s].type = FILTER_ISTD;
      t[s].nParms = 1;
      t[s].parms[0] = 1.0f;
      t[s].nCoefs = 1;
      t[s].coefs[0] = 1.0f;
    }
}

int32_t AEUpdateMassFilter(uint16_t signal, uint16_t type, uint16_t nParms, const float parms[]) {
  if (tooManyParms(nParms)) return -1;
  // Type and parameters are stored before the design runs, so an unknown type stays in the record
  // while the earlier coefficients remain in force.
  MassFilter[signal].type = type;
  storeParms(MassFilter[signal], nParms, parms);
  return RecomputeMassFilter(signal);
}

int32_t AEUpdateTimeFilter(uint16_t signal, uint16_t type, uint16_t nParms, const float parms[]) {
  if (tooManyParms(nParms)) return -1;
  TimeFilter[signal].type = type;
  storeParms(TimeFilter[signal], nParms, parms);
  return RecomputeTimeFilter(signal);
}

int32_t RecomputeMassFilter(uint16_t signal) {
  FilterDefinition& f = MassFilter[signal];
  float c[AE_FILTER_MAX_PARMS + 2] = {};
  uint16_t n = 0;
  switch (f.type) {
    case FILTER_COEF:
      // For this type the parameters are the coefficients themselves.
      n = f.nParms;
      for (uint16_t i = 0; i < n; ++i) c[i] = f.parms[i];
      break;
    case FILTER_ISTD:
      // Replaces whatever parameters the caller gave, so the record shows the weights really used.
      storeParms(f, 5, ISTD_MASS);
      n = 5;
      std::memcpy(c, ISTD_MASS, sizeof ISTD_MASS);
      break;
    case FILTER_ERES:
      storeParms(f, 7, ERES_MASS);
      n = 7;
      std::memcpy(c, ERES_MASS, sizeof ERES_MASS);
      break;
    default:
      if (design(f, true, signal, 18, &n, c) != 0) {
        postError(ERR_SYSTEM, "Unknown mass filter type requested (%d).", f.type);
        return -1;
      }
  }
  SetMassFilterParameters(signal, n, c);
  return 0;
}

int32_t RecomputeTimeFilter(uint16_t signal) {
  FilterDefinition& f = TimeFilter[signal];
  float c[AE_FILTER_MAX_PARMS + 2] = {};
  uint16_t n = 0;
  switch (f.type) {
    case FILTER_COEF:
      // Checked here because the general limit of 20 parameters is wider than the 9 coefficients
      // of a time filter.
      if (f.nParms > AE_TIME_FILTER_MAX) {
        postError(ERR_SYSTEM, "Attempt to define time filter with more than %d coefficients.",
                  AE_TIME_FILTER_MAX);
        return -1;
      }
      n = f.nParms;
      for (uint16_t i = 0; i < n; ++i) c[i] = f.parms[i];
      break;
    case FILTER_ISTD:
    case FILTER_ERES: {
      // Across scans both built-in types reduce to a single weight of 1.0, which leaves each scan
      // unsmoothed.
      const float one = 1.0f;
      storeParms(f, 1, &one);
      n = 1;
      c[0] = 1.0f;
      break;
    }
    default:
      if (design(f, false, signal, 8, &n, c) != 0) {
        postError(ERR_SYSTEM, "Unknown time filter type requested (%d).", f.type);
        return -1;
      }
  }
  return SetTimeFilterParameters(signal, n, c);
}

int32_t SetMassFilterParameters(uint16_t signal, uint16_t n, const float coefs[]) {
  // Refused before the first write, so the record and the parameter block keep the old filter and
  // stay in step.
  if (n > AE_MASS_FILTER_MAX) {
    postError(ERR_SYSTEM, "Attempt to define mass filter with more than %d coefficients.",
              AE_MASS_FILTER_MAX);
    return -1;
  }
  FilterDefinition& f = MassFilter[signal];
  uint32_t* sig = signalWords(signal);
  f.nCoefs = n;
  sig[AE_SIG_MASS_COUNT] = n;
  // Runs over all 19 places, not just n, so that going from a long filter to a short one leaves no
  // old coefficients behind.
  for (uint16_t i = 0; i < AE_MASS_FILTER_MAX; ++i) {
    f.coefs[i] = i < n ? coefs[i] : 0.0f;
    sig[AE_SIG_MASS_COEFS + i] = std::bit_cast<uint32_t>(f.coefs[i]);
  }
  return 0;
}

int32_t SetTimeFilterParameters(uint16_t signal, uint16_t n, const float coefs[]) {
  if (n > AE_TIME_FILTER_MAX) {
    postError(ERR_SYSTEM, "Attempt to define time filter with more than %d coefficients.",
              AE_TIME_FILTER_MAX);
    return -1;
  }
  FilterDefinition& f = TimeFilter[signal];
  uint32_t* sig = signalWords(signal);
  f.nCoefs = n;
  sig[AE_SIG_TIME_COUNT] = n;
  for (uint16_t i = 0; i < AE_MASS_FILTER_MAX; ++i) {
    f.coefs[i] = i < n ? coefs[i] : 0.0f;
    sig[AE_SIG_TIME_COEFS + i] = std::bit_cast<uint32_t>(f.coefs[i]);
  }
  // Comes last because AEHistoryMode is handed the signal's block, which must already hold the new
  // count and coefficients.
  sig[AE_SIG_HISTORY] = AEHistoryMode(sig);
  return 0;
}

int AEGetMassFilterParms(uint16_t signal, uint16_t* type, uint16_t* n, float parms[]) {
  const FilterDefinition& f = MassFilter[signal];
  *type = f.type;
  switch (f.type) {
    case FILTER_COEF:
      *n = f.nCoefs;
      for (uint16_t i = 0; i < f.nCoefs; ++i) parms[i] = f.coefs[i];
      break;
    case FILTER_GAUS: case FILTER_SGQQ: case FILTER_SGQC: case FILTER_LOWP:
      *n = f.nParms;
      for (uint16_t i = 0; i < f.nParms; ++i) parms[i] = f.parms[i];
      break;
    // The built-in types report no parameters, although RecomputeMassFilter stores 5 or 7 in the
    // record.
    case FILTER_ISTD: case FILTER_ERES:
      *n = 0;
      break;
    default:
      break;
  }
  return 0;
}

int AEGetTimeFilterParms(uint16_t signal, uint16_t* type, uint16_t* n, float parms[]) {
  const FilterDefinition& f = TimeFilter[signal];
  *type = f.type;
  // Apart from COEF, the count follows from the type and not from the stored nParms. An unknown
  // type returns with n and parms untouched.
  uint16_t count = 0;
  switch (f.type) {
    case FILTER_COEF:
      *n = f.nCoefs;
      for (uint16_t i = 0; i < f.nCoefs; ++i) parms[i] = f.coefs[i];
      return 0;
    case FILTER_GAUS: count = 2; break;
    case FILTER_SGQQ: case FILTER_SGQC: count = 1; break;
    case FILTER_LOWP: count = 4; break;
    case FILTER_ISTD: case FILTER_ERES: count = 0; break;
    default: return 0;
  }
  *n = count;
  for (uint16_t i = 0; i < count; ++i) parms[i] = f.parms[i];
  return 0;
}

int AEGetMassFilterCoefs(uint16_t signal, uint16_t* n, float coefs[]) {
  copyCoefs(MassFilter[signal], AE_MASS_FILTER_MAX, n, coefs);
  return 0;
}

int AEGetTimeFilterCoefs(uint16_t signal, uint16_t* n, float coefs[]) {
  copyCoefs(TimeFilter[signal], AE_TIME_FILTER_MAX, n, coefs);
  return 0;
}

uint16_t AEMaxMassFilterWidth() { return AE_MASS_FILTER_MAX; }
uint16_t AEMaxTimeFilterWidth() { return static_cast<uint16_t>(AE3DFilterDepth()); }

// The recipe is not consulted: the time and mass limits go into element 0 of each array, and other
// elements are left alone.
int AEFindMaxFullSpeedFilterWidth(const AcqRecipe*, uint16_t first[], uint16_t second[]) {
  first[0] = AE_TIME_FILTER_MAX;
  second[0] = AE_MASS_FILTER_MAX;
  return 0;
}

float AEFilterHalfWidth(uint16_t signal, int16_t step) {
  // Integer halving counts the neighbours on one side: 5 coefficients give 2, so with step 2 and a
  // mass step of 0.05 the half width is 0.2 AMU.
  const uint32_t n = signalWords(signal)[AE_SIG_MASS_COUNT];
  return static_cast<float>(static_cast<double>(n / 2) * std::abs(int32_t{step}) *
                            msConfig.massStep);
}

int32_t AEApplyCurrentFilter(uint16_t signal, float data[], uint16_t first, uint16_t last,
                             uint16_t count) {
  // The index last is used directly in the 200-entry buffer y, so 199 is the highest accepted. It
  // is not compared with count; data must reach that far.
  if (last >= AE_FILTER_APPLY_POINTS) {
    postError(ERR_SYSTEM, "Attempt to apply self-test filter to more than %d points.",
              AE_FILTER_APPLY_POINTS);
    return -1;
  }
  const uint32_t* sig = signalWords(signal);
  // The cap keeps the coefficient reads inside the filter's 19 words, whatever the count word
  // holds.
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(sig[AE_SIG_MASS_COUNT], 19));
  // Results are collected apart from data, because later points still need the unfiltered values
  // of their neighbours.
  double y[AE_FILTER_APPLY_POINTS] = {};
  for (int32_t i = first; i <= last; ++i) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
      // Centres the filter on i: with 5 coefficients, point 10 uses samples 8 to 12. Samples
      // before 0 or from count onward enter as 0.0, so values near the ends are pulled towards
      // zero.
      const int32_t j = i - n / 2 + k;
      const double x = (j >= 0 && j < count) ? static_cast<double>(data[j]) : 0.0;
      sum += x * static_cast<double>(std::bit_cast<float>(sig[AE_SIG_MASS_COEFS + k]));
    }
    y[i] = sum;
  }
  for (int32_t i = first; i <= last; ++i) data[i] = static_cast<float>(y[i]);
  return 0;
}
