// The time-burst filtering tests: scans of one headerless range while the engine's abundance
// offset jumps from scan to scan, so that some scans carry bursts; the expectation is the
// harness's unfiltered per-scan targets one scan late, bursts rejected, then time-filtered, and
// it is compared with what the engine delivered.
#include "firmware/procedures/ae_selftest_tburst.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// One abundance offset per scan; a variant runs nCoefs + 4 scans.
constexpr float OFFSETS[] = {-0.0f,     -50000.0f, -100.0f, -0.0f,  -70000.0f,
                             -1000.0f,  -60000.0f, -59000.0f, -10.0f, -2000.0f,
                             -20.0f,    -30000.0f, -2000.0f,  -100.0f};
constexpr uint32_t N_OFFSETS = sizeof OFFSETS / sizeof OFFSETS[0];
// The offset table caps the filter length: 14 offsets less the 4 scans beyond the coefficient
// count leave 10 coefficients.
constexpr uint16_t MAX_COEFS = N_OFFSETS - 4;

constexpr int32_t STATUS_HARNESS_CHECK = 3;
constexpr int32_t STATUS_QUIET = 11;
constexpr int32_t STATUS_VALUE = 12;

// One scan's lists, both sides, with their own stores.
struct ScanLists {
  // The abunds pointers of target and received are set to the data of these two vectors, so
  // neither vector may be resized once they are wired.
  std::vector<float> targetAbunds;
  std::vector<float> receivedAbunds;
  AETestSignalData target;
  AETestSignalData received;
};

// A value truncated toward zero, kept within long's range.
long truncated(float v) {
  const double d = std::trunc(static_cast<double>(v));
  return static_cast<long>(std::clamp(d, -2147483648.0, 2147483647.0));
}

void traceScans(uint32_t quiet, const std::vector<std::vector<float>>& expected,
                const std::vector<ScanLists>& scans) {
  // Earlier scans have no expectation; their lists in expected stay empty.
  for (uint32_t s = quiet; s < scans.size(); ++s) {
    const ScanLists& l = scans[s];
    long t[6] = {};
    long b[6] = {};
    for (uint32_t p = 0; p < 6; ++p) {
      if (p < expected[s].size()) t[p] = aeTestNearest(expected[s][p]);
      if (p < l.received.count[0]) b[p] = aeTestNearest(l.receivedAbunds[l.received.start[0] + p]);
    }
    traceMsg("T[%d](%d) = %8ld,%8ld,%8ld,%8ld,%8ld,%8ld", static_cast<int>(s),
             static_cast<int>(expected[s].size()), t[0], t[1], t[2], t[3], t[4], t[5]);
    traceMsg("B[%d](%d) = %8ld,%8ld,%8ld,%8ld,%8ld,%8ld", static_cast<int>(s),
             static_cast<int>(l.received.count[0]), b[0], b[1], b[2], b[3], b[4], b[5]);
  }
}

}  // namespace

void aeTimeBurstReject(float factor, std::vector<std::vector<float>>& scans) {
  const double b = factor;
  // s increases and the result is written in place, so before may already hold a replaced value
  // while after is still as given. Writing the bound as s + 1 < size keeps an empty list from
  // wrapping around.
  for (size_t s = 2; s + 1 < scans.size(); ++s) {
    const std::vector<float>& before = scans[s - 1];
    const std::vector<float>& after = scans[s + 1];
    for (size_t p = 0; p < scans[s].size(); ++p) {
      if (p >= before.size() || p >= after.size()) continue;
      const double x = scans[s][p], l = before[p], r = after[p];
      // The strict comparison leaves a point alone when it and its neighbours are all 0. With
      // factor 2 and neighbours 10 and 14, a 50 exceeds 20 and 28 and becomes 12; a 28 stays.
      if (x > b * l && x > b * r) scans[s][p] = static_cast<float>((l + r) / 2.0);
    }
  }
}

int32_t testAEDPTimeBurstFilterSub(int16_t tburst, uint16_t nCoefs, const float* coefs,
                                   float startMass, float endMass, float massStep, uint16_t reads,
                                   uint16_t repeats) {
  if (nCoefs == 0 || nCoefs > MAX_COEFS) {
    postError(ERR_SYSTEM, "Time burst filtering test with %d coefs: 1 to %d supported.",
              static_cast<int>(nCoefs), static_cast<int>(MAX_COEFS));
    return -1;
  }
  const uint32_t scanCount = nCoefs + 4u;
  // Scans before this index must deliver nothing and the rest are compared. One coefficient gives
  // 5 scans with 0 and 1 quiet; three give 7 scans with 0 to 2 quiet. Since quiet is never below
  // nCoefs, the filter sum below reaches back no further than late[1].
  const uint32_t quiet = nCoefs > 1 ? nCoefs : 2u;
  const auto factor = static_cast<float>(std::pow(2.0, tburst));

  AcqRecipe recipe;
  defAcqParams(&recipe);
  recipe.signals[0].timeBurst = factor;
  AcqRange& range = recipe.signals[0].ranges[0];
  const bool up = endMass >= startMass;
  // A whole multiple of the configured mass step, rounded down but at least 1, because the target
  // builder samples just one code for a step of 0. With a configured step of 0.1, 0.15 gives 1.
  const auto step = static_cast<int16_t>(
      std::max(1.0, std::trunc(std::fabs(massStep) / msConfig.massStep)));
  range.nAverage = repeats;
  range.samples = reads;
  range.step = up ? step : static_cast<int16_t>(-step);
  // The outer edges lie beyond the data window on the sides the scan comes from and goes to, so
  // their signs follow the direction: 16.0 down to 15.5 gives 18.0 before, 15.0 after and 14.5 for
  // the next start.
  range.preStartMass = up ? startMass - 2.0f : startMass + 2.0f;
  range.filterStartMass = startMass;
  range.startMass = startMass;
  range.endMass = endMass;
  range.filterEndMass = endMass;
  range.postEndMass = up ? endMass + 0.5f : endMass - 0.5f;
  range.nextStartMass = up ? endMass + 1.0f : endMass - 1.0f;
  // With this flag at 0 the target builder does not run the current filter over its points, which
  // leaves the filtering to the sums below.
  range.dataFlagA = 0;
  range.dataFlagB = 1;

  const uint32_t room = aeTestPointRoom(&recipe);
  std::vector<ScanLists> scans(scanCount);
  for (ScanLists& l : scans) {
    l.targetAbunds.assign(room, 0.0f);
    l.receivedAbunds.assign(room, 0.0f);
    l.target.abunds = l.targetAbunds.data();
    l.target.room = room;
    l.received.abunds = l.receivedAbunds.data();
    l.received.room = room;
  }
  std::vector<std::vector<float>> expected(scanCount);

  const int32_t caught = CatchLongJump([&] {
    ThrowOnStatus(AEUpdateTimeFilter(0, 0, nCoefs, coefs));
    ThrowOnStatus(AENewRunState(1));
    for (uint32_t s = 0; s < scanCount; ++s) {
      // Has to precede the scan: the target builder subtracts the current offset from its points,
      // so an offset of -50000 lifts them by 50000.
      ThrowOnStatus(AEUpdateAbunCorrParameters(OFFSETS[s]));
      ThrowOnStatus(getTestSignalMassAbundances(&recipe, 1, &scans[s].target, &scans[s].received));
    }
    // The expectations come before the checks so that a failure traces them. The engine gives
    // each scan one scan late: scan s carries input s - 1, the extra slot the last input.
    std::vector<std::vector<float>> late(scanCount + 1);
    for (uint32_t s = 0; s < scanCount; ++s) {
      const ScanLists& l = scans[s];
      const float* first = l.targetAbunds.data() + l.target.start[0];
      late[s + 1].assign(first, first + l.target.count[0]);
    }
    late[0] = late[1];
    // Rejection runs before the sums, so that a burst reaches the filter as the mean of its
    // neighbours and not at full height.
    aeTimeBurstReject(factor, late);
    for (uint32_t s = quiet; s < scanCount; ++s) {
      expected[s].assign(late[s].size(), 0.0f);
      for (uint32_t p = 0; p < late[s].size(); ++p) {
        float sum = 0.0f;
        // The newest scan takes coefs[0]. With three coefficients, scan 3 sums late[3], late[2]
        // and late[1], which are inputs 2, 1 and 0; a point an older scan lacks adds 0.
        for (uint32_t k = 0; k < nCoefs; ++k)
          sum += coefs[k] * (p < late[s - k].size() ? late[s - k][p] : 0.0f);
        expected[s][p] = sum;
      }
    }
    for (uint32_t s = 0; s < quiet; ++s) {
      if (scans[s].received.count[0] != 0) {
        postError(ERR_SYSTEM, "Error verifying time burst filtering: scan %d received for ntc=%d.",
                  static_cast<int>(s + 1), static_cast<int>(nCoefs));
        LongJump(STATUS_QUIET);
      }
    }
    for (uint32_t s = quiet; s < scanCount; ++s) {
      const ScanLists& l = scans[s];
      for (uint32_t p = 0; p < expected[s].size(); ++p) {
        // A point the engine did not deliver counts as 0.
        const float got = p < l.received.count[0] ? l.receivedAbunds[l.received.start[0] + p]
                                                  : 0.0f;
        const long e = truncated(expected[s][p]);
        const long g = truncated(got);
        const double diff = std::fabs(static_cast<double>(g) - static_cast<double>(e));
        // Both limits must be passed to fail. Expected 1000 and received 1004 differ by 4 but only
        // 0.4 %, which passes; 100 and 103 fail at 3 %. Testing e == 0 first avoids dividing by 0.
        if (diff > 2.0 && (e == 0 || diff / std::fabs(static_cast<double>(e)) > 0.005)) {
          postError(ERR_SYSTEM, "Error verifying time burst filtering: scan %d, point %d = %ld/%ld",
                    static_cast<int>(s), static_cast<int>(p + 1), g, e);
          LongJump(STATUS_VALUE);
        }
      }
    }
  });
  if (caught != 0 && caught != STATUS_HARNESS_CHECK) traceScans(quiet, expected, scans);
  // Reached on success and failure alike, because CatchLongJump turns a jump inside the lambda
  // into a status. The statuses of these calls are not looked at, so caught keeps the first
  // failure.
  AEUpdateAbunCorrParameters(0.0f);
  static const float one[1] = {1.0f};
  AEUpdateTimeFilter(0, 0, 1, one);
  AENewRunState(0);
  return caught;
}

int32_t testAEDPTimeBurstFiltering() {
  struct Variant {
    const char* name;
    bool triangular;
    float start, end, step;
    uint16_t reads, repeats;
  };
  static const Variant variants[] = {
      {"TBFilteringDwn", false, 16.0f, 15.5f, 0.1f, 1, 1},
      {"TBFilteringUp", false, 15.5f, 16.0f, 0.1f, 1, 1},
      {"TBFilteringDwn.15", false, 16.0f, 15.0f, 0.15f, 1, 1},
      {"TBFilteringDwn.15Smp", false, 16.0f, 15.0f, 0.15f, 3, 1},
      {"TBFilteringDwn.15Avg", false, 16.0f, 15.0f, 0.15f, 1, 3},
      {"TBFilteringDwn3D", true, 16.0f, 15.5f, 0.1f, 1, 1},
  };
  static const float one[1] = {1.0f};
  float triangle[AE_TEST_MAX_COEFS] = {};
  const uint16_t n = aeTest3DCoefs(triangle);
  traceMsg("Performing AE Time Burst filtering tests . . .");
  int32_t status = 0;
  for (const Variant& v : variants) {
    if (v.triangular) traceMsg("   Testing %s (%d coefs) . . .", v.name, static_cast<int>(n));
    else traceMsg("   Testing %s . . .", v.name);
    // A burst exponent of 1 means factor 2. The single coefficient 1.0 passes the scans through
    // unchanged, so those variants test the rejection by itself.
    status = testAEDPTimeBurstFilterSub(1, v.triangular ? n : 1, v.triangular ? triangle : one,
                                        v.start, v.end, v.step, v.reads, v.repeats);
    if (status != 0) break;
  }
  NoteStatus(status);
  return status;
}
