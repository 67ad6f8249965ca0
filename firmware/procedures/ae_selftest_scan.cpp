// The scan operation tests: direction, DAC steps per point, reads per point, range repetition,
// a range at high mass and a long range, each on records without header and each from the test
// defaults, so nothing carries over between rows.
#include <cmath>
#include <cstdint>

#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// One scan sub-test as plain data: applyRow copies it into the first range of the first signal,
// and whatever the row does not name stays at the defAcqParams default.
struct ScanRow {
  const char* name;
  uint16_t repeats;
  int32_t reads;
  // The sign sets the direction and must agree with the edge order: ScnDwn pairs -2 with 10.2 down
  // to 9.5, ScnUp pairs 2 with 9.5 up to 10.2.
  int16_t step;
  float edges[6];  // sample, filter, data start; data, filter, sample end
  float nextMass;
};

constexpr ScanRow rows[] = {
    {"ScnDwn", 1, 1, -2, {10.2f, 10.0f, 10.0f, 9.7f, 9.7f, 9.5f}, 6.0f},
    {"ScnUp", 1, 1, 2, {9.5f, 9.7f, 9.7f, 10.0f, 10.0f, 10.2f}, 6.0f},
    {"ScnDwn3Rd", 1, 3, -2, {10.2f, 10.0f, 10.0f, 9.7f, 9.7f, 9.5f}, 6.0f},
    {"ScnDwn3Rp", 3, 1, -2, {10.2f, 10.0f, 10.0f, 9.7f, 9.7f, 9.5f}, 6.0f},
    {"ScanHigh", 1, 1, -2, {410.5f, 410.0f, 410.0f, 409.0f, 409.0f, 408.8f}, 408.0f},
    {"ScnDwnStep1", 1, 1, -1, {10.2f, 10.0f, 10.0f, 9.7f, 9.7f, 9.5f}, 6.0f},
    {"ScnUpStep1", 1, 1, 1, {9.5f, 9.7f, 9.7f, 10.0f, 10.0f, 10.2f}, 6.0f},
    {"ScnDwnStep3", 1, 1, -3, {10.2f, 10.0f, 10.0f, 9.4f, 9.4f, 9.2f}, 6.0f},
    {"ScnUpStep3", 1, 1, 3, {9.2f, 9.4f, 9.4f, 10.0f, 10.0f, 10.2f}, 6.0f},
    {"ScnLong", 1, 1, -2, {700.2f, 700.0f, 700.0f, 50.0f, 50.0f, 49.8f}, 6.0f},
};

void applyRow(const ScanRow& row, AcqRange* range) {
  range->nAverage = row.repeats;
  range->moveDelay = 0;
  range->retraceDelay = 0;
  range->samples = row.reads;
  range->step = row.step;
  aeTestSetEdges(range, row.edges, row.nextMass);
}

}  // namespace

// Stores the masses as given, neither sorted nor checked against the step, so the caller orders
// them for its scan direction. The array parameter is really a pointer: six readable floats are
// required.
void aeTestSetEdges(AcqRange* range, const float edges[6], float nextMass) {
  range->preStartMass = edges[0];
  range->filterStartMass = edges[1];
  range->startMass = edges[2];
  range->endMass = edges[3];
  range->filterEndMass = edges[4];
  range->postEndMass = edges[5];
  range->nextStartMass = nextMass;
}

int32_t aeRunTestRecipe(AcqRecipe* recipe, const char* name) {
  uint16_t* target = nullptr;
  uint32_t targetWords = 0;
  // A status thrown by either step ends the lambda and comes back here, so the comparison never
  // starts with a target that was not built.
  const int32_t caught = CatchLongJump([&] {
    ThrowOnStatus(fillInMaxNoPeaks(recipe));
    SetTotalExpectedDataWords(recipe, 0);
    ThrowOnStatus(FillInAcquireTarget(recipe, 0, &target, &targetWords));
  });
  if (caught != 0) return caught;
  // Runs outside the catch above, so an unwind from here passes to the caller's own CatchLongJump,
  // as in testAEAcquisition.
  return performAERecipe(recipe, target, targetWords, name);
}

int32_t testAEDPScanning() {
  traceMsg("Performing IC operations tests . . .");
  for (const ScanRow& row : rows) {
    AcqRecipe recipe;
    defAcqParams(&recipe);
    traceMsg("   Testing %s . . .", row.name);
    applyRow(row, &recipe.signals[0].ranges[0]);
    const int32_t status = aeRunTestRecipe(&recipe, row.name);
    // The first failure skips the remaining rows, and testAEAcquisition then skips the
    // data-processing families too.
    if (status != 0) return status;
  }
  return 0;
}
