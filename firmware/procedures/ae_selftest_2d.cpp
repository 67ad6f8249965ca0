// The 2D filtering tests: the engine's abundance filter along the mass axis (signal 0's mass
// filter), with and without filter margins and at the low edge of the mass range down to mass 0,
// first with the mass filter as configured, then with a 19-coefficient filter of the test's own.
// The rows change signal 0's range 0 in turn and their changes stay in force for the next row.
#include <cstdint>

#include "firmware/core/acq_recipe.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// What a row sets: its edges and next mass when setEdges, its peak detection unless KEEP.
struct FilterRow {
  const char* name;
  bool setEdges;
  float edges[6];  // sample, filter, data start; data, filter, sample end
  float nextMass;
  int16_t peakFind;
};

constexpr int16_t KEEP = -1;

// The rows with the configured mass filter, in order.
constexpr FilterRow configuredRows[] = {
    {"2DF5PtWithTails", true, {10.0f, 8.0f, 7.0f, 6.2f, 5.2f, 3.2f}, 10.0f, 0},
    {"2DF5PtNoTails", true, {10.0f, 7.0f, 7.0f, 6.2f, 6.2f, 3.2f}, 10.0f, KEEP},
    {"2DF5PtLowEdge+2", true, {2.1f, 2.1f, 2.1f, 1.3f, 1.1f, 1.1f}, 2.1f, 1},
    {"2DF5PtLowEdge", true, {1.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, 1.1f, 0},
};

// The rows with the test filter: the first runs the last recipe unchanged.
constexpr FilterRow testFilterRows[] = {
    {"2DF19PtLowEdge", false, {}, 0.0f, KEEP},
    {"2DF19PtMass0", true, {1.0f, 0.8f, 0.8f, 0.0f, 0.0f, 0.0f}, 1.0f, KEEP},
};

constexpr uint16_t TEST_FILTER_COEFS = 19;

void applyRow(const FilterRow& row, AcqRange* range) {
  if (row.setEdges) aeTestSetEdges(range, row.edges, row.nextMass);
  if (row.peakFind != KEEP) range->peakDetect = static_cast<uint16_t>(row.peakFind);
}

// Applies, traces and runs one row; 0 or its status.
int32_t runRow(const FilterRow& row, AcqRecipe* recipe) {
  applyRow(row, &recipe->signals[0].ranges[0]);
  traceMsg("   Testing %s . . .", row.name);
  return aeRunTestRecipe(recipe, row.name);
}

}  // namespace

int32_t testAEDP2DFiltering() {
  traceMsg("Performing AE 2D filtering tests . . .");
  AcqRecipe recipe;
  defAcqParams(&recipe);
  // The first row switches the mass filter on; the others keep it.
  recipe.signals[0].ranges[0].dataFlagA = 1;
  for (const FilterRow& row : configuredRows) {
    const int32_t status = runRow(row, &recipe);
    if (status != 0) return status;
  }

  uint16_t savedType = 0;
  uint16_t savedCount = AE_FILTER_MAX_PARMS;  // room in, count out
  float savedParms[AE_FILTER_MAX_PARMS] = {};
  const int got = AEGetMassFilterParms(0, &savedType, &savedCount, savedParms);
  if (got != 0) return got;
  // A count past the room cannot have been stored; the restore puts back what was read.
  if (savedCount > AE_FILTER_MAX_PARMS) savedCount = AE_FILTER_MAX_PARMS;

  const int32_t caught = CatchLongJump([&] {
    // Not symmetric on purpose: the engine and the model must agree on the coefficient order.
    float coefs[TEST_FILTER_COEFS];
    for (uint16_t k = 0; k < TEST_FILTER_COEFS; ++k)
      coefs[k] = static_cast<float>(k) / static_cast<float>(TEST_FILTER_COEFS);
    ThrowOnStatus(AEUpdateMassFilter(0, FILTER_COEF, TEST_FILTER_COEFS, coefs));
    for (const FilterRow& row : testFilterRows) ThrowOnStatus(runRow(row, &recipe));
  });
  AEUpdateMassFilter(0, savedType, savedCount, savedParms);
  return caught;
}
