// The engine's two smoothing filters per signal: a mass filter across neighbouring samples of a
// scan (up to 19 coefficients) and a time filter across successive scans (up to 9). Each signal
// keeps the definition of both (type and parameters); the coefficients are designed from it and
// written into the signal's block of the parameter block, which carries them to the engine with
// the next send. Also the software application of a mass filter for the self-test's records.
//
// Context: parser tasks, the boot task and the self-test; the records have no lock of their own.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

enum FilterType : uint16_t {
  FILTER_COEF = 0, FILTER_ISTD = 1, FILTER_GAUS = 2, FILTER_SGQQ = 3, FILTER_SGQC = 4,
  FILTER_LOWP = 5, FILTER_ERES = 6
};

constexpr uint16_t AE_FILTER_MAX_PARMS = 20;
constexpr uint16_t AE_MASS_FILTER_MAX = 19;
constexpr uint16_t AE_TIME_FILTER_MAX = 9;
constexpr uint16_t AE_FILTER_APPLY_POINTS = 200;

struct FilterDefinition {
  uint16_t type;
  uint16_t nParms;
  float parms[AE_FILTER_MAX_PARMS];
  uint16_t nCoefs;
  float coefs[AE_MASS_FILTER_MAX];
};

extern FilterDefinition MassFilter[4];
extern FilterDefinition TimeFilter[4];

// More than 20 parameters are refused (-310, -1) before anything is stored.
int32_t AEUpdateMassFilter(uint16_t signal, uint16_t type, uint16_t nParms, const float parms[]);
int32_t AEUpdateTimeFilter(uint16_t signal, uint16_t type, uint16_t nParms, const float parms[]);
int32_t RecomputeMassFilter(uint16_t signal);
int32_t RecomputeTimeFilter(uint16_t signal);
int32_t SetMassFilterParameters(uint16_t signal, uint16_t n, const float coefs[]);
int32_t SetTimeFilterParameters(uint16_t signal, uint16_t n, const float coefs[]);
int AEGetMassFilterParms(uint16_t signal, uint16_t* type, uint16_t* n, float parms[]);
int AEGetTimeFilterParms(uint16_t signal, uint16_t* type, uint16_t* n, float parms[]);
int AEGetMassFilterCoefs(uint16_t signal, uint16_t* n, float coefs[]);
int AEGetTimeFilterCoefs(uint16_t signal, uint16_t* n, float coefs[]);
uint16_t AEMaxMassFilterWidth();
uint16_t AEMaxTimeFilterWidth();
int AEFindMaxFullSpeedFilterWidth(const AcqRecipe* recipe, uint16_t first[], uint16_t second[]);
float AEFilterHalfWidth(uint16_t signal, int16_t step);
int32_t AEApplyCurrentFilter(uint16_t signal, float data[], uint16_t first, uint16_t last,
                             uint16_t count);
// Power-on: every record ISTD with one parameter and one coefficient 1.0, the rest 0.0.
void aeFiltersInit();
