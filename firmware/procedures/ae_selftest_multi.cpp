// The multiple-signal tests: recipes of two and three signals (scan signals, an inactive signal
// kept in its place, a selected-ion signal of three ions) run on the TEST fake data, first
// checked record by record, then through the time filter's scan-and-compare core. Only for an
// instrument whose configuration allows more than one signal.
#include <cstdint>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/trace.h"

namespace {

// A signal block at the test defaults: gain 1.0, no baselines or burst, every range at its
// defaults, one range in use.
AcqSignalInfo defaultSignal() {
  AcqRecipe recipe;
  defAcqParams(&recipe);
  AcqSignalInfo signal = recipe.signals[0];
  for (AcqRange& range : signal.ranges) defRangeInfo(&range);
  signal.nRanges = 1;
  return signal;
}

// The mass filter on the scan ranges (a step), the time filter on every range in use.
void setFilterFlags(AcqRecipe* recipe) {
  for (uint16_t s = 0; s < recipe->nSignals && s < ACQ_MAX_SIGNALS; ++s) {
    AcqSignalInfo& signal = recipe->signals[s];
    for (uint16_t r = 0; r < signal.nRanges && r < ACQ_MAX_RANGES; ++r) {
      signal.ranges[r].dataFlagA = signal.ranges[r].step != 0 ? 1 : 0;
      signal.ranges[r].dataFlagB = 1;
    }
  }
}

// The test-recipe default with its blocks still to be filled in: n of them in use.
void emptyRecipe(AcqRecipe* recipe, uint16_t n) {
  defAcqParams(recipe);
  recipe->nSignals = n;
}

// The three-signal recipe of a scan signal, an inactive scan signal and three ions.
void scanOffSim3Ion(AcqRecipe* recipe) {
  emptyRecipe(recipe, 3);
  dsScnSignal(&recipe->signals[0], 1, 1, 17.7f, 18.0f);
  dsScnSignal(&recipe->signals[1], -1, 1, 16.7f, 17.0f);
  dsSIMSignal(&recipe->signals[2], 3, 10.0f, 9.0f, 8.0f);
}

}  // namespace

AcqSignalInfo* dsScnSignal(AcqSignalInfo* out, int16_t signal, uint16_t code, float lowMass,
                           float highMass) {
  *out = defaultSignal();
  out->signal = static_cast<uint16_t>(signal);
  out->code = code;
  AcqRange& range = out->ranges[0];
  range.step = -2;
  range.preStartMass = static_cast<float>(static_cast<double>(highMass) + 0.2);
  range.filterStartMass = highMass;
  range.startMass = highMass;
  range.endMass = lowMass;
  range.filterEndMass = lowMass;
  range.postEndMass = static_cast<float>(static_cast<double>(lowMass) - 0.2);
  range.nextStartMass = static_cast<float>(static_cast<double>(lowMass) - 2.0);
  return out;
}

AcqSignalInfo* dsSIMSignal(AcqSignalInfo* out, int16_t signal, float mass0, float mass1,
                           float mass2) {
  *out = defaultSignal();
  out->signal = static_cast<uint16_t>(signal);
  out->code = 3;
  out->nRanges = 3;
  const float masses[3] = {mass0, mass1, mass2};
  for (uint16_t k = 0; k < 3; ++k) {
    AcqRange& range = out->ranges[k];
    range.step = 0;
    range.preStartMass = range.filterStartMass = range.startMass = masses[k];
    range.endMass = range.filterEndMass = range.postEndMass = range.nextStartMass = masses[k];
  }
  return out;
}

int32_t testAEDualSignals() {
  if (msConfig.maxSignals <= 1) return 0;
  traceMsg("Performing AE multiple signal tests . . .");
  // Recipes are large (every block holds all its ranges): two at a time at most.
  AcqRecipe recipe;

  traceMsg("   Testing NoHeaderScanScan . . .");
  emptyRecipe(&recipe, 2);
  dsScnSignal(&recipe.signals[0], 1, 0, 17.7f, 18.0f);
  dsScnSignal(&recipe.signals[1], 2, 0, 9.7f, 10.0f);
  int32_t status = aeRunTestRecipe(&recipe, "NoHeaderScanScan");
  if (status != 0) return status;

  traceMsg("   Testing ScanSim3Ion . . .");
  emptyRecipe(&recipe, 2);
  dsScnSignal(&recipe.signals[0], 1, 1, 17.7f, 18.0f);
  dsSIMSignal(&recipe.signals[1], 2, 10.0f, 9.0f, 8.0f);
  status = aeRunTestRecipe(&recipe, "ScanSim3Ion");
  if (status != 0) return status;

  // Reported under the label of the variant before it.
  traceMsg("   Testing ScanOffSim3Ion . . .");
  scanOffSim3Ion(&recipe);
  status = aeRunTestRecipe(&recipe, "ScanSim3Ion");
  if (status != 0) return status;

  float coefs[AE_TEST_MAX_COEFS] = {};
  const uint16_t n = aeTest3DCoefs(coefs);

  traceMsg("   Testing ScanOffSim3Ion3DF . . .");
  scanOffSim3Ion(&recipe);
  setFilterFlags(&recipe);
  status = testAEDP3DFilterSubLL(n, coefs, &recipe, nullptr);
  if (status != 0) return status;

  // Two scan signals and the three ions with the filter flags clear (the time filter's quiet
  // start still holds back their early scans), then the default recipe with both filters on
  // its range.
  traceMsg("   Testing ScanSim3Ion2ScanScanSim3Ion3DF . . .");
  emptyRecipe(&recipe, 3);
  dsScnSignal(&recipe.signals[0], 1, 1, 17.7f, 18.0f);
  dsScnSignal(&recipe.signals[1], 2, 1, 16.7f, 17.0f);
  dsSIMSignal(&recipe.signals[2], 3, 10.0f, 9.0f, 8.0f);
  AcqRecipe second;
  defAcqParams(&second);
  setFilterFlags(&second);
  return testAEDP3DFilterSubLL(n, coefs, &recipe, &second);
}
