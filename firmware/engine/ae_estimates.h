// Time estimates of acquisitions that are not sent: the parameter block's own fill and timing
// rules run on scratch blocks, so an estimate equals the set time the engine is later told.
// Nothing here changes the current block, its last copy or the last estimate, or sends anything.
//
// Context: parser tasks (a scratch block lives on the caller's stack).
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

// µs; 0.0 when the fill fails.
double EstimatedAcqTime(const AcqRecipe* recipe);
double EstimatedInterSetTime(const AcqRecipe* recipe);
double EstimatedRangeAcqTime(const AcqSignalInfo* signal, uint16_t range);
double EstimatedRangeRetraceAcqTime(const AcqSignalInfo* signal, uint16_t range);
// µs of one selected-ion iteration over nIons ions at the configured sample period; 0.0 for no
// ions.
float AEUsecPerSIMIteration(uint16_t nIons);
