// The data-processing families of the engine self-test. A family is a table of sub-tests, each
// a name and the changes it makes to the family's one recipe; the changes accumulate, so the
// order of the rows is part of what is tested. Two sub-tests need more than a change of fields:
// "FilterNullWidth" swaps signal 0's mass filter for the run and always puts it back, and the
// long peak-detection scan takes its edges from the configured mass range.
#include "firmware/procedures/ae_selftest_dp.h"

#include <cstdio>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/linalg.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

struct SubTest {
  const char* name;
  void (*change)(AcqRecipe& recipe);
};

AcqRange& range0(AcqRecipe& recipe) { return recipe.signals[0].ranges[0]; }

// The six edges in scan order, then the mass the axis moves to after the range.
void setEdges(AcqRecipe& recipe, float sampleStart, float filterStart, float dataStart,
              float dataEnd, float filterEnd, float sampleEnd, float nextMass) {
  const float edges[6] = {sampleStart, filterStart, dataStart, dataEnd, filterEnd, sampleEnd};
  aeTestSetEdges(&range0(recipe), edges, nextMass);
}

// One sub-test: its changes, its trace line when the family traces them, then the run.
int32_t runSubTest(AcqRecipe& recipe, const SubTest& sub, bool traced) {
  sub.change(recipe);
  if (traced) traceMsg("   Testing %s . . .", sub.name);
  return aeRunTestRecipe(&recipe, sub.name);
}

template <size_t N>
int32_t runSubTests(AcqRecipe& recipe, const SubTest (&subs)[N], bool traced) {
  for (const SubTest& sub : subs) {
    const int32_t status = runSubTest(recipe, sub, traced);
    if (status != 0) return status;
  }
  return 0;
}

// A family of sub-tests on one recipe laid from the test defaults.
template <size_t N>
int32_t runFamily(const char* title, const SubTest (&subs)[N], bool traced) {
  traceMsg("%s", title);
  AcqRecipe recipe;
  defAcqParams(&recipe);
  return runSubTests(recipe, subs, traced);
}

const SubTest unlogAndPack[] = {
    {"AbunUnlog",
     [](AcqRecipe& r) { setEdges(r, 10.2f, 10.0f, 10.0f, 9.7f, 9.7f, 9.5f, 6.0f); }},
    {"AbunUnlogPack", [](AcqRecipe& r) { r.signals[0].abundanceGain = 1000.0f; }},
};

const SubTest massAxisLag[] = {
    {"MassAxisLagDn",
     [](AcqRecipe& r) {
       range0(r).step = -2;
       setEdges(r, 13.0f, 11.0f, 10.0f, 9.0f, 8.0f, 6.0f, 6.0f);
       range0(r).dynamicMassOffset = 0.3f;
     }},
    {"MassAxisLagUp",
     [](AcqRecipe& r) {
       range0(r).step = 2;
       setEdges(r, 6.0f, 8.0f, 9.0f, 10.0f, 11.0f, 13.0f, 6.0f);
       range0(r).dynamicMassOffset = -0.3f;
     }},
};

const SubTest burstFiltering[] = {
    {"BurstFilterDn",
     [](AcqRecipe& r) { setEdges(r, 10.2f, 10.0f, 10.0f, 9.7f, 9.7f, 9.5f, 6.0f); }},
    {"BurstFilterUp",
     [](AcqRecipe& r) {
       range0(r).step = 2;
       setEdges(r, 9.5f, 9.7f, 9.7f, 10.0f, 10.0f, 10.2f, 11.0f);
     }},
};

const SubTest filtering[] = {
    {"FilterZeroFill",
     [](AcqRecipe& r) {
       setEdges(r, 18.0f, 16.0f, 16.0f, 12.0f, 12.0f, 11.0f, 10.0f);
       range0(r).dataFlagA = 1;
     }},
    {"FilterOverScan",
     [](AcqRecipe& r) { setEdges(r, 18.0f, 16.0f, 15.0f, 13.0f, 12.0f, 11.0f, 10.0f); }},
};
// Runs with the recipe as the rows above left it; only the mass filter changes.
const SubTest filterNullWidth = {"FilterNullWidth", [](AcqRecipe&) {}};

const SubTest dynamicOffset[] = {
    {"DynamicOffsetUnfltrd",
     [](AcqRecipe& r) { setEdges(r, 12.4f, 12.2f, 12.0f, 9.7f, 9.5f, 9.3f, 6.0f); }},
    {"DynamicOffsetFltrd", [](AcqRecipe& r) { range0(r).dataFlagA = 1; }},
    {"DynamicOffsetPeaks", [](AcqRecipe& r) { range0(r).peakDetect = 1; }},
};

const SubTest thresholding[] = {
    {"Threshold",
     [](AcqRecipe& r) {
       setEdges(r, 22.0f, 20.0f, 20.0f, 12.0f, 12.0f, 11.0f, 10.0f);
       range0(r).threshold = 1000;
     }},
    {"ThresholdPeaks", [](AcqRecipe& r) { range0(r).peakDetect = 1; }},
    {"ThresholdFilterPeaks", [](AcqRecipe& r) { range0(r).dataFlagA = 1; }},
};

// The baseline of "AbundanceBaseOffset": a cubic through nine (20 x mass, baseline) points from
// 19.0 down to 15.0 AMU.
void setBaselineFit(AcqRecipe& r) {
  static const float baseline[9] = {10.0f, 8.0f, 3.0f, 1.0f, 0.0f, 7.0f, 8.0f, 8.5f, 9.0f};
  float x[9];
  for (int i = 0; i < 9; ++i) x[i] = 20.0f * (19.0f - 0.5f * static_cast<float>(i));
  float chiSquare = 0.0f;
  PolynomialFit(x, baseline, nullptr, 9, 4, 0, r.signals[0].baseline, &chiSquare);
}

const SubTest gainOffset[] = {
    {"MassOffset", [](AcqRecipe& r) { r.masos = 7; }},
    {"AbundanceGain",
     [](AcqRecipe& r) {
       r.signals[0].abundanceGain = 100.0f;
       setEdges(r, 20.0f, 19.0f, 19.0f, 15.0f, 15.0f, 14.0f, 14.0f);
     }},
    {"AbundanceGainOverflow", [](AcqRecipe& r) { range0(r).ceiling = 578496; }},
    {"AbundanceBaseOffset",
     [](AcqRecipe& r) {
       r.signals[0].abundanceGain = 1.0f;
       range0(r).ceiling = 2147483647u;
       setBaselineFit(r);
     }},
};

// The long scan's edges: the instrument's range, cut to 1600 AMU above its minimum mass, less
// 0.2, 0.4 and 0.6 AMU at each end.
void setLongScan(AcqRecipe& recipe) {
  const float lo = static_cast<float>(msConfig.minMass);
  float hi = static_cast<float>(msConfig.maxMass);
  if (hi - lo > 1600.0f) hi = lo + 1600.0f;
  const double l = lo, h = hi;
  setEdges(recipe, static_cast<float>(h - 0.2), static_cast<float>(h - 0.4),
           static_cast<float>(h - 0.6), static_cast<float>(l + 0.6), static_cast<float>(l + 0.4),
           static_cast<float>(l + 0.2), lo);
  range0(recipe).dataFlagA = 0;
}

}  // namespace

int32_t testAEDPUnlogAndPack() {
  return runFamily("Performing DP unlogging and mass/abundance packing tests . . .", unlogAndPack,
                   false);
}

int32_t testAEDPMassAxisLag() {
  return runFamily("Performing DP mass axis lag tests . . .", massAxisLag, false);
}

int32_t testAEDPBurstFiltering() {
  return runFamily("Performing DP burst filtering tests . . .", burstFiltering, false);
}

int32_t testAEDPFiltering() {
  traceMsg("Performing DP abundance filtering tests . . .");
  AcqRecipe recipe;
  defAcqParams(&recipe);
  const int32_t status = runSubTests(recipe, filtering, true);
  if (status != 0) return status;
  uint16_t type = 0;
  uint16_t nParms = 0;
  float parms[AE_FILTER_MAX_PARMS] = {};
  AEGetMassFilterParms(0, &type, &nParms, parms);
  static const float unity[1] = {1.0f};
  const int32_t caught = CatchLongJump([&] {
    ThrowOnStatus(AEUpdateMassFilter(0, FILTER_COEF, 1, unity));
    ThrowOnStatus(runSubTest(recipe, filterNullWidth, true));
  });
  // Put back on every path: the configured filter outlives the self-test.
  AEUpdateMassFilter(0, type, nParms, parms);
  return caught;
}

int32_t testAEDPDynamicOffsetTracking() {
  return runFamily("Performing DP dynamic offset tests . . .", dynamicOffset, true);
}

int32_t testAEDPPeakDetectingSub(uint16_t peakFind, const char* prefix, uint8_t longScan) {
  struct Row {
    const char* format;
    void (*change)(AcqRecipe& recipe);
  };
  static const Row rows[] = {
      {"%sPeakDetectUnfiltered",
       [](AcqRecipe& r) { setEdges(r, 22.0f, 20.0f, 20.0f, 12.0f, 12.0f, 11.0f, 10.0f); }},
      {"%sPeakDetectFiltered", [](AcqRecipe& r) { range0(r).dataFlagA = 1; }},
      {"%sPeakDetectFilteredOverScan",
       [](AcqRecipe& r) { setEdges(r, 12.4f, 12.2f, 12.0f, 9.7f, 9.5f, 9.3f, 6.0f); }},
      {"%sPeakDetectUnfilteredOverScanLong", setLongScan},
  };
  AcqRecipe recipe;
  defAcqParams(&recipe);
  range0(recipe).peakDetect = peakFind;
  for (const Row& row : rows) {
    if (row.change == setLongScan && longScan == 0) break;
    char name[80];
    std::snprintf(name, sizeof name, row.format, prefix);
    const int32_t status = runSubTest(recipe, SubTest{name, row.change}, true);
    if (status != 0) return status;
  }
  return 0;
}

int32_t testAEDPPeakDetecting() {
  traceMsg("Performing DP abundance peak detection tests . . .");
  const int32_t status = testAEDPPeakDetectingSub(1, "3Pt", 1);
  if (status != 0) return status;
  return testAEDPPeakDetectingSub(2, "5Pt", 0);
}

int32_t testAEDPThresholding() {
  return runFamily("Performing DP abundance thresholding tests . . .", thresholding, true);
}

int32_t testAEDPMassAbunGainOffset() {
  return runFamily("Performing DP mass/abundance gain/offset tests . . .", gainOffset, true);
}
