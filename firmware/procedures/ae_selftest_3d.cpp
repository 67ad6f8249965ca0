// The time ("3D") filter's scan-and-compare core: a short series of scans while the engine's
// abundance offset changes from scan to scan, the filtered expectation computed from the
// unfiltered targets of the individual scans, and the comparison with what the engine delivered;
// and the recipe the short check and the 3D family build for it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// One abundance offset per scan: a pass runs nCoefs + 3 scans, so at most 10 coefficients.
constexpr float OFFSETS[] = {5, 15, 45, 65, 80, 80, 80, 80, 80, 65, 45, 15, 5};
constexpr uint32_t N_OFFSETS = sizeof OFFSETS / sizeof OFFSETS[0];
// filterPass indexes OFFSETS by scan and runs nCoefs + 3 scans. With 13 offsets and 10
// coefficients the last index is 12, the end of the table, so lengthening a pass means adding
// offsets.
constexpr uint16_t MAX_COEFS = N_OFFSETS - 3;

// getTestSignalMassAbundances has already traced the records when it returns this status, so
// filterPass does not add its own trace for it.
constexpr int32_t STATUS_HARNESS_CHECK = 3;
constexpr int32_t STATUS_COUNT = 11;
constexpr int32_t STATUS_VALUE = 12;

// The lists of one scan, both sides, with their own stores.
struct ScanLists {
  // The target and received lists below point into these stores. A copied ScanLists would still
  // point into the original's stores, so filterPass sizes its vector once and handles the elements
  // by reference.
  std::vector<float> targetAbunds;
  std::vector<float> receivedAbunds;
  AETestSignalData target;
  AETestSignalData received;
  std::vector<float> expected;  // per signal block, from target.start[i]
  uint32_t targetPoints[ACQ_MAX_SIGNALS] = {};  // the target's points before a quiet scan's 0
};

// The signal number is stored unsigned, and a block with a negative value such as 0xFFFF, read as
// -1, is inactive. Such blocks get no filter, count no record and are left out of the comparison.
bool isActive(const AcqSignalInfo& signal) { return static_cast<int16_t>(signal.signal) >= 0; }

uint16_t signalCount(const AcqRecipe* recipe) {
  return std::min<uint16_t>(recipe->nSignals, ACQ_MAX_SIGNALS);
}

// One range with dataFlagB set is enough for the whole signal block to be expected as filtered;
// without one, the expectation is the scan's own target.
bool timeFiltered(const AcqSignalInfo& signal) {
  const uint16_t ranges = std::min<uint16_t>(signal.nRanges, ACQ_MAX_RANGES);
  for (uint16_t r = 0; r < ranges; ++r)
    if (signal.ranges[r].dataFlagB != 0) return true;
  return false;
}

void traceScans(const AcqRecipe* recipe, uint16_t nCoefs, const std::vector<ScanLists>& scans) {
  // Starts at the first scan that should deliver points, since the ones before have their target
  // count set to 0. With 5 coefficients that is scan 4 of 0 to 7.
  for (uint32_t s = nCoefs - 1u; s < scans.size(); ++s) {
    const ScanLists& l = scans[s];
    for (uint16_t i = 0; i < signalCount(recipe); ++i) {
      long t[6] = {};
      long b[6] = {};
      for (uint32_t p = 0; p < 6; ++p) {
        // The size check matters when the pass failed before the expectations were computed:
        // expected is then still empty and the trace shows 0.
        if (p < l.target.count[i] && l.target.start[i] + p < l.expected.size())
          t[p] = aeTestNearest(l.expected[l.target.start[i] + p]);
        if (p < l.received.count[i]) b[p] = aeTestNearest(l.receivedAbunds[l.received.start[i] + p]);
      }
      traceMsg("T[%2d/%1d](%d) =  %5ld , %5ld , %5ld , %5ld , %5ld , %5ld ",
                  static_cast<int>(s), i, static_cast<int>(l.target.count[i]), t[0], t[1], t[2],
                  t[3], t[4], t[5]);
      traceMsg("B[%2d/%1d](%d) = [%5ld],[%5ld],[%5ld],[%5ld],[%5ld],[%5ld]",
                  static_cast<int>(s), i, static_cast<int>(l.received.count[i]), b[0], b[1], b[2],
                  b[3], b[4], b[5]);
    }
  }
}

// One pass for one recipe: scans, checks, traces, restores. The pass's status.
int32_t filterPass(uint16_t nCoefs, const float* coefs, const AcqRecipe* recipe) {
  const uint16_t signals = signalCount(recipe);
  uint32_t active = 0;
  // Active signals with code 0 are counted apart because their records are still awaited during
  // the quiet scans, when the other signals' records are held back.
  uint32_t headerless = 0;
  for (uint16_t i = 0; i < signals; ++i) {
    if (!isActive(recipe->signals[i])) continue;
    ++active;
    if (recipe->signals[i].code == 0) ++headerless;
  }
  const uint32_t room = aeTestPointRoom(recipe);
  // nCoefs - 1 scans to fill the filter, then four whose output is compared. Five coefficients
  // give 8 scans: 0 to 3 quiet, 4 to 7 delivering.
  std::vector<ScanLists> scans(nCoefs + 3u);
  for (ScanLists& l : scans) {
    l.targetAbunds.assign(room, 0.0f);
    l.receivedAbunds.assign(room, 0.0f);
    l.target.abunds = l.targetAbunds.data();
    l.target.room = room;
    l.received.abunds = l.receivedAbunds.data();
    l.received.room = room;
  }
  // Failures inside unwind to this frame, so the offset and the time filters are put back below
  // whatever happened.
  const int32_t caught = CatchLongJump([&] {
    for (uint16_t i = 0; i < signals; ++i)
      if (isActive(recipe->signals[i])) ThrowOnStatus(AEUpdateTimeFilter(i, 0, nCoefs, coefs));
    for (uint32_t s = 0; s < scans.size(); ++s) {
      // A different offset makes the scans' abundances differ, so a coefficient applied to the
      // wrong scan can show up in the sum. The offset must be set before the call below, which
      // both predicts the target and runs the scan.
      ThrowOnStatus(AEUpdateAbunCorrParameters(OFFSETS[s]));
      // The number passed on is how many records to wait for. In a quiet scan without any
      // headerless signal it is 0, which makes getTestScanData wait for the engine to become idle
      // instead of for a record.
      const bool quiet = s + 1 < nCoefs;
      ThrowOnStatus(getTestSignalMassAbundances(
          recipe, static_cast<int32_t>(quiet ? headerless : active), &scans[s].target,
          &scans[s].received));
      // No filtered point is due before the filter has seen nCoefs scans.
      for (uint16_t i = 0; i < signals; ++i) {
        // The true count is kept before it is zeroed, because later scans still need the quiet
        // scans' targets as filter history.
        scans[s].targetPoints[i] = scans[s].target.count[i];
        if (quiet) scans[s].target.count[i] = 0;
      }
    }
    // All counts are checked before any value. A quiet scan must therefore have delivered nothing,
    // and the value loop can index the received list by the target's count.
    for (uint32_t s = 0; s < scans.size(); ++s) {
      for (uint16_t i = 0; i < signals; ++i) {
        if (!isActive(recipe->signals[i])) continue;
        const uint32_t got = scans[s].received.count[i];
        const uint32_t want = scans[s].target.count[i];
        if (got != want) {
          postError(ERR_SYSTEM, "Error verifying 3DF: scan=%d/sig=%d got %d pts instead of %d.",
                    static_cast<int>(s), i, static_cast<int>(got), static_cast<int>(want));
          LongJump(STATUS_COUNT);
        }
      }
    }
    for (uint32_t s = 0; s < scans.size(); ++s) {
      ScanLists& l = scans[s];
      l.expected.assign(room, 0.0f);
      for (uint16_t i = 0; i < signals; ++i) {
        if (!isActive(recipe->signals[i])) continue;
        const bool filtered = timeFiltered(recipe->signals[i]);
        // Quiet scans have count 0 and are skipped, so each sum has its full history. With
        // coefficients 0.25, 0.5 and 0.25, scan 2 expects 0.25 of scan 2, 0.5 of scan 1 and 0.25
        // of scan 0.
        for (uint32_t p = 0; p < l.target.count[i]; ++p) {
          float sum = 0.0f;
          if (filtered) {
            // Coefficient 0 weighs the newest scan; scans before the first weigh nothing.
            for (uint32_t k = 0; k < nCoefs && k <= s; ++k) {
              const ScanLists& back = scans[s - k];
              const uint32_t at = back.target.start[i] + p;
              sum += coefs[k] * (p < back.targetPoints[i] ? back.targetAbunds[at] : 0.0f);
            }
          } else {
            sum = l.targetAbunds[l.target.start[i] + p];
          }
          l.expected[l.target.start[i] + p] = sum;
        }
      }
    }
    for (uint32_t s = 0; s < scans.size(); ++s) {
      const ScanLists& l = scans[s];
      for (uint16_t i = 0; i < signals; ++i) {
        if (!isActive(recipe->signals[i])) continue;
        for (uint32_t p = 0; p < l.target.count[i]; ++p) {
          const float ev = l.expected[l.target.start[i] + p];
          const float gv = l.receivedAbunds[l.received.start[i] + p];
          // Both sides are cut to whole numbers, 12.9 to 12, and negatives are raised to 0 first
          // because converting a negative float to unsigned is undefined.
          const auto e = static_cast<uint32_t>(std::max(ev, 0.0f));
          const auto g = static_cast<uint32_t>(std::max(gv, 0.0f));
          const double diff = std::fabs(static_cast<double>(g) - static_cast<double>(e));
          // Fails only when off by more than 2 counts and by more than 0.5 percent. Against 1000,
          // 1004 passes and 1006 fails; against 100, 102 passes and 103 fails. An expected 0 makes
          // the quotient infinite, so 3 counts or more fail.
          if (diff > 2.0 && diff / static_cast<double>(e) > 0.005) {
            postError(ERR_SYSTEM, "Error verifying 3D filtering: scan=%d/sig=%d/pt=%d = %ld/%ld",
                      static_cast<int>(s), i, static_cast<int>(p + 1), static_cast<long>(g),
                      static_cast<long>(e));
            LongJump(STATUS_VALUE);
          }
        }
      }
    }
  });
  if (caught != 0 && caught != STATUS_HARNESS_CHECK) traceScans(recipe, nCoefs, scans);
  AEUpdateAbunCorrParameters(0.0f);
  // A single coefficient of 1 passes each scan through unchanged, which leaves no time filtering
  // behind for the next test.
  static const float one[1] = {1.0f};
  for (uint16_t i = 0; i < signals; ++i)
    if (isActive(recipe->signals[i])) AEUpdateTimeFilter(i, 0, 1, one);
  return caught;
}

}  // namespace

int32_t testAEDP3DFilterSubLL(uint16_t nCoefs, const float* coefs, const AcqRecipe* recipe,
                              const AcqRecipe* secondRecipe) {
  // Checked before the run state is touched, so a refused call returns without having to undo
  // anything. Zero also arrives here when aeTest3DCoefs finds too little filter depth.
  if (nCoefs == 0 || nCoefs > MAX_COEFS) {
    postError(ERR_SYSTEM, "3D filtering test with %d coefs: 1 to %d supported.",
              static_cast<int>(nCoefs), static_cast<int>(MAX_COEFS));
    return -1;
  }
  AENewRunState(1);
  int32_t status = filterPass(nCoefs, coefs, recipe);
  if (secondRecipe != nullptr) {
    // The second recipe runs even after the first has failed, but the first failure's status is
    // the one returned.
    const int32_t second = filterPass(nCoefs, coefs, secondRecipe);
    if (status == 0) status = second;
  }
  AENewRunState(0);
  return status;
}

int32_t testAEDP3DFilterSub(uint16_t nCoefs, const float* coefs, float startMass, float endMass,
                            float massStep, uint16_t repeats, uint8_t filterOn) {
  AcqRecipe recipe;
  defAcqParams(&recipe);
  AcqRange& range = recipe.signals[0].ranges[0];
  // Equal masses count as upward: 16.0 to 16.0 gives a pre-start of 14.0, a post-end of 16.5 and a
  // next start of 17.0. Downward from 16.0 to 15.5 they are 18.0, 15.0 and 14.5.
  const bool up = endMass >= startMass;
  // The step is a whole number of configured mass steps with the fraction cut off, negative when
  // scanning down; a massStep of 0 gives step 0.
  auto step = static_cast<int16_t>(std::trunc(std::fabs(massStep) / msConfig.massStep));
  range.nAverage = repeats;
  range.step = up ? step : static_cast<int16_t>(-step);
  range.preStartMass = up ? startMass - 2.0f : startMass + 2.0f;
  range.filterStartMass = startMass;
  range.startMass = startMass;
  range.endMass = endMass;
  range.filterEndMass = endMass;
  range.postEndMass = up ? endMass + 0.5f : endMass - 0.5f;
  range.nextStartMass = up ? endMass + 1.0f : endMass - 1.0f;
  range.dataFlagA = filterOn;
  range.dataFlagB = 1;
  return testAEDP3DFilterSubLL(nCoefs, coefs, &recipe, nullptr);
}

uint32_t aeTestPointRoom(const AcqRecipe* recipe) {
  // Sized on a copy, since fillInMaxNoPeaks writes into the recipe it is given. If it fails, no
  // points are added and the room is just the 64 spare ones.
  AcqRecipe sized = *recipe;
  uint32_t points = 0;
  if (fillInMaxNoPeaks(&sized) == 0) {
    for (uint16_t s = 0; s < signalCount(&sized); ++s) {
      const AcqSignalInfo& signal = sized.signals[s];
      for (uint16_t r = 0; r < std::min<uint16_t>(signal.nRanges, ACQ_MAX_RANGES); ++r)
        points += signal.ranges[r].nPoints;
    }
  }
  return 2 * points + 64;
}

long aeTestNearest(float value) {
  // Halves round upward: 2.5 becomes 3 and -2.5 becomes -2.
  const double d = std::floor(static_cast<double>(value) + 0.5);
  return static_cast<long>(std::clamp(d, -2147483648.0, 2147483647.0));
}

uint16_t aeTest3DCoefs(float* coefs) {
  const uint16_t width = AEMaxTimeFilterWidth();
  // The width test keeps a depth of 0 from wrapping to a huge count. A depth of 6 gives n = 5 and
  // weights 1, 2, 3, 2, 1 over 9; an even n is lopsided, 4 giving 1, 2, 3, 2 over 8.
  const uint16_t n = width > 1 ? std::min<uint16_t>(width - 1, AE_TEST_MAX_COEFS) : 0;
  const int half = n / 2;
  float weights[AE_TEST_MAX_COEFS] = {};
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    weights[i] = static_cast<float>(half + 1 - std::abs(i - half));
    sum += weights[i];
  }
  for (int i = 0; i < n; ++i) coefs[i] = weights[i] / sum;
  return n;
}

namespace {

struct FilterVariant {
  // Used as the trace format itself, so each text must hold exactly one %d, for the coefficient
  // count.
  const char* trace;
  float start;
  float end;
  float massStep;
  uint16_t repeats;
  uint8_t filterOn;
};

constexpr FilterVariant variants[] = {
    {"   Testing 3DFilteringDwn (%d coefs) . . .", 16.0f, 15.5f, 0.1f, 1, 1},
    {"   Testing 3DFilteringUp (%d coefs) . . .", 15.5f, 16.0f, 0.1f, 1, 1},
    {"   Testing 3DFilteringDwn.15 (%d coefs) . . .", 16.0f, 15.0f, 0.15f, 1, 1},
    {"   Testing 3DFilteringDwn.15Avg (%d coefs) . . .", 16.0f, 15.0f, 0.15f, 3, 1},
    {"   Testing 3DFilteringDwnSim (%d coefs) . . .", 16.0f, 16.0f, 0.0f, 1, 0},
    {"   Testing 3DFilteringDwnDSim (%d coefs) . . .", 15.5f, 16.0f, 0.05f, 1, 0},
};

}  // namespace

int32_t testAEDP3DFiltering() {
  float coefs[AE_TEST_MAX_COEFS] = {};
  const uint16_t n = aeTest3DCoefs(coefs);
  traceMsg("Performing AE 3D filtering tests . . .");
  int32_t status = 0;
  for (const FilterVariant& v : variants) {
    traceMsg(v.trace, static_cast<int>(n));
    // Every variant builds a fresh recipe from the defaults, so unlike the 2D rows none inherits
    // settings from the one before.
    status = testAEDP3DFilterSub(n, coefs, v.start, v.end, v.massStep, v.repeats, v.filterOn);
    if (status != 0) break;
  }
  NoteStatus(status);
  return status;
}
