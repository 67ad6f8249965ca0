// The acquisition-monitor tests: a monitor group runs against fourteen scans with fake analog
// readings and a baseline that changes from scan to scan; after every scan the engine's reported
// input values, each input's trigger and the group output are checked against what the
// harness's target records and the scan table say they must be.
#include "firmware/procedures/ae_selftest_acqmon.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "firmware/control/sensor.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

// Drives the engine's acquisition monitor through a table of scans and recomputes what it must
// report. testAEDPAcqMonitoring fills one group per variant, testAEDPAcqMonRngs turns mass pairs
// into a one-signal recipe, and testAEDPAcqMonitorSub loads the group and loops over the scans. In
// each scan it sets the fake analog counts and the baseline, acquires, reads a Snapshot, then
// checks each bound input's value and trigger, and last the group output. Snapshots and SlopeTimes
// carry over from scan to scan, so the scans must run in table order. A mismatch posts an error
// and leaves by LongJump with a STATUS code, which becomes the return value.
constexpr int32_t STATUS_KIND = 1;
constexpr int32_t STATUS_MASS_MISSING = 2;
constexpr int32_t STATUS_UNKNOWN_KIND = 6;
constexpr int32_t STATUS_VALUE = 7;
constexpr int32_t STATUS_COMBINE = 8;
constexpr int32_t STATUS_TRIGGER = 9;
constexpr int32_t STATUS_OUTPUT = 10;

constexpr uint16_t COMPARED_INPUTS = 23;  // 3 analog, 16 ion, 4 total ion
// A mask, not a bit position: it is ANDed with an input's status word.
constexpr uint32_t TRIGGER_BIT = 2;
constexpr float MASS_SLACK = 0.025f;      // half a mass DAC step

// The monitor's latest values as AEGetLastAcqMonValues hands them out.
struct Snapshot {
  // 0 doubles as "no snapshot yet": expectedTrigger computes no slope until the snapshot two scans
  // back has a time.
  uint32_t timeMs = 0;
  uint32_t output = 0;
  uint32_t status[ACQ_MON_INPUTS] = {};
  float value[ACQ_MON_INPUTS] = {};
  uint32_t outputs[ACQ_MON_OUTPUTS] = {};
};

// Per input: slope start, apex and predicted end in ms, 0 unset.
struct SlopeTimes {
  // Filled in the order start, apex, end, at most one stage per scan; cleared as a whole once the
  // input's trigger is no longer expected.
  uint32_t start = 0, apex = 0, end = 0;
};

// Times must ascend, because analogExpected walks back through them to apply a delay. The flow
// column climbs to 0.7 at 3.5 s, falls again, and jumps to 0.8 for the single scan at 6.5 s, so a
// 0.5 threshold is crossed more than once.
constexpr AcqMonScan SCANS[AE_ACQ_MON_SCANS] = {
    {0.5, 0.1, 0.1, 0.4, -0.0},     {1.0, 0.2, 0.2, 0.5, -10.0},    {1.5, 0.3, 0.3, 0.6, -100.0},
    {2.0, 0.4, 0.4, 0.7, -1000.0},  {2.5, 0.5, 0.4, 0.8, -10000.0}, {3.0, 0.6, 0.3, 0.9, -1000.0},
    {3.5, 0.7, 0.2, 1.0, -100.0},   {4.0, 0.6, 0.1, 0.9, -10.0},    {4.5, 0.5, 0.0, 0.8, -0.0},
    {5.0, 0.4, 0.1, 0.2, -2000.0},  {5.5, 0.3, 0.2, 0.8, -0.0},     {6.0, 0.2, 0.3, 0.7, -100.0},
    {6.5, 0.8, 0.4, 0.6, -1000.0},  {7.0, 0.2, 0.3, 0.5, -100.0}};

// The order matters: analogExpected takes selector 1, 2 or 3 as index 0, 1 or 2 of the sensors
// looked up from these names.
const char* const SENSORS[3] = {"iobflow", "iobaux", "iobdad"};

double reading(const AcqMonScan& scan, uint16_t selector) {
  switch (selector) {
    case ACQ_MON_IOBFLOW: return scan.flow;
    case ACQ_MON_IOBAUX: return scan.aux;
    case ACQ_MON_IOBDAD: return scan.dad;
    default: return 0.0;
  }
}

// The count a sensor's ADC gives for a reading, the reading first clamped to the sensor's range.
uint32_t fakeCount(int16_t sensor, double value) {
  // A negative index means the sensor was not found; the check must come before the cast to
  // unsigned.
  if (sensor < 0) return 0;
  const auto index = static_cast<uint16_t>(sensor);
  const double low = sensorMin(index), high = sensorMax(index);
  const double resolution = adcSensorResolution(index);
  // Written as a negated comparison so that a NaN resolution is rejected along with zero and
  // negative ones before the division.
  if (!(resolution > 0.0)) return 0;
  const double clamped = std::fmin(std::fmax(value, low), high);
  // Counts start at the low end of the range: with low -1, resolution 0.25 and reading 0.6 the
  // result is 1.6 / 0.25 = 6.4, cut to 6. The loss of up to one step has to fit in
  // analogExpected's tolerance.
  return static_cast<uint32_t>(std::trunc((clamped - low) / resolution));
}

char tf(bool b) { return b ? 'T' : 'F'; }

// A source's input value as the engine must report it for scan s: value and tolerance.
struct Expected {
  double value = 0.0;
  double tolerance = 0.0;
};

// Looks back in the table for the newest scan that is at least the source's delay old. With a
// delay of 1.5 s, scan 4 (2.5 s) has cutoff 1.0 s and uses scan 1, flow 0.2; scan 1 (1.0 s) has
// cutoff -0.5 s, finds nothing old enough and expects the sensor's low end.
Expected analogExpected(const AcqMonSource& src, const AcqMonScan* table, uint32_t s,
                        const int16_t sensors[3]) {
  const double delay = src.analogDelayOrWindow;
  const double cutoff = table[s].time - delay;
  // The walk also stops at scan 0 when that scan is still too new, so the time is compared with
  // the cutoff again before the reading is used.
  uint32_t d = s;
  while (d > 0 && table[d].time > cutoff) --d;
  Expected e;
  e.tolerance = 0.01;
  const uint16_t sel = src.analogTypeOrMask;
  // Selectors outside 1 to 3 must not index the array; they are treated like a sensor that was not
  // found.
  const int16_t sensor = sel >= 1 && sel <= 3 ? sensors[sel - 1] : -1;
  if (sensor < 0) {
    e.value = table[d].time <= cutoff ? reading(table[d], sel) : 0.0;
    return e;
  }
  // fakeCount measures from this low end, so it is also what a delayed input shows before any scan
  // is old enough.
  const double low = sensorMin(static_cast<uint16_t>(sensor));
  const double high = sensorMax(static_cast<uint16_t>(sensor));
  // The engine got the reading clamped to the sensor's range: so must the expectation be.
  if (table[d].time <= cutoff) e.value = std::fmin(std::fmax(reading(table[d], sel), low), high);
  else e.value = low;
  return e;
}

// Gathers one value over all the source's masses, so a maximum or sum spans every listed mass, not
// just the last. The points come from the target records, which must hold each listed mass within
// reach, otherwise the test ends here.
Expected ionExpected(const AcqMonSource& src, const float* masses, const float* abunds,
                     uint32_t count) {
  Expected e;
  // The minimum starts far above real abundances so that the first point replaces it; a maximum
  // starts at 0, so negative abundances never show.
  e.value = src.ionType == ACQ_MON_IONMIN ? 1.0e38 : 0.0;
  e.tolerance = 1.0;
  // For ion sources the shared field is the full window width: 0.4 gives half 0.2 and reach 0.225,
  // while 0 leaves just the 0.025 slack around the mass.
  const double half = src.analogDelayOrWindow / 2.0;
  const double reach = half + MASS_SLACK;
  for (uint16_t k = 0; k < src.massCount && k < ACQ_MON_MAX_MASSES; ++k) {
    const double m = src.masses[k];
    uint32_t p = 0;
    while (p < count && !(std::fabs(masses[p] - m) <= reach)) ++p;
    if (p == count) {
      postError(ERR_SYSTEM, "Error verifying acq mon ION input.  Mass %.2f not found.", m);
      LongJump(STATUS_MASS_MISSING);
    }
    // Takes the consecutive points from the first match and stops at the first one out of reach.
    // This needs points ordered by mass, upward or downward.
    for (; p < count && std::fabs(masses[p] - m) < reach; ++p) {
      const double a = abunds[p];
      switch (src.ionType) {
        case ACQ_MON_IONMAX:
          if (a > e.value) e.value = a;
          break;
        case ACQ_MON_IONMIN: {
          if (a < e.value) e.value = a;
          // A window wider than the points' spacing holds unsampled positions: they count 0.
          const double before = std::fabs(masses[p] - (p > 0 ? masses[p - 1] : 0.0f));
          // A missing neighbour counts as mass 0, so an end point looks far from it. With half 0.2
          // and neighbours 2 away the minimum becomes 0; with neighbours 0.1 away it stays the
          // smallest abundance.
          const double after = std::fabs(masses[p] - (p + 1 < count ? masses[p + 1] : 0.0f));
          if (half > 0.0 && half < before && half < after) e.value = 0.0;
          break;
        }
        case ACQ_MON_IONSUM:
          e.value += a;
          // Allows one unit of error per summed point on top of the base 1.0: three points give a
          // tolerance of 4.0.
          e.tolerance += 1.0;
          break;
        default:
          break;
      }
    }
  }
  return e;
}

// The trigger an input must show: threshold, slope over the last three snapshots with its start,
// apex and predicted end.
bool expectedTrigger(const AcqMonSource& src, uint16_t input, const Snapshot& now,
                     const Snapshot& prev, const Snapshot& prev2, SlopeTimes& t) {
  // Works on the values the engine reported, not the expected ones, so a difference within the
  // value tolerance cannot flip a threshold comparison.
  const double x0 = now.value[input], x1 = prev.value[input], x2 = prev2.value[input];
  const bool thresholdHit = x0 >= src.threshold;
  double slope = 0.0;
  // The first two scans have no third snapshot; their slope stays 0.
  if (prev2.timeMs != 0) {
    const uint32_t dt = now.timeMs - prev.timeMs;
    // Difference of the two neighbouring means, per second: values 100, 200, 400 with 500 ms
    // between the last two give (300 - 150) / 0.5 = 300. It assumes evenly spaced snapshots, since
    // just the latest interval is used.
    slope = ((x0 + x1) / 2.0 - (x1 + x2) / 2.0) / (dt / 1000.0);
  }
  bool slopeHit = false;
  // Before the start a steep enough rise is needed; from then until the end is predicted the slope
  // condition holds whatever the slope. The caller, not this function, sets start.
  if (t.start == 0) {
    slopeHit = slope >= src.slope;
  } else if (t.apex == 0) {
    slopeHit = true;
    if (slope <= 0.0) t.apex = now.timeMs;
  } else if (t.end == 0) {
    slopeHit = true;
    // Predicts a symmetric peak: start 1000 and apex 2500 give end 4000. The fall must be as steep
    // as the required rise before this happens.
    if (slope <= -src.slope) t.end = t.apex + (t.apex - t.start);
  } else {
    slopeHit = slope <= -src.slope;
  }
  bool hit = false;
  switch (src.triggerCombine) {
    case ACQ_MON_OR: hit = thresholdHit || slopeHit; break;
    case ACQ_MON_AND: hit = thresholdHit && slopeHit; break;
    case ACQ_MON_THRESHOLD: hit = thresholdHit; break;
    case ACQ_MON_SLOPE: hit = slopeHit; break;
    default:
      postError(ERR_SYSTEM, "Unknown acq monitor digital trigger combine type %d.",
                static_cast<int>(src.triggerCombine));
      LongJump(STATUS_COMBINE);
  }
  // Applies to every combine rule, threshold alone included, because the caller records a start
  // for any expected trigger. The end time itself still counts as triggered.
  if (t.end != 0) hit = hit && now.timeMs <= t.end;
  return hit;
}

// The source bound to an input: the k-th source of the input's kind, k its index in the kind.
const AcqMonSource* sourceOf(const AcqMonParams& group, uint16_t input) {
  const uint16_t kind = aeAcqMonInputKind(input);
  if (kind == 0) return nullptr;
  int k = aeAcqMonInputKindIndex(input);
  for (uint16_t i = 0; i < group.sourceCount && i < ACQ_MON_MAX_SOURCES; ++i) {
    if (group.sources[i].kind != kind) continue;
    if (k-- == 0) return &group.sources[i];
  }
  return nullptr;
}

}  // namespace

uint16_t aeAcqMonInputKind(uint16_t input) {
  if (input < ACQ_MON_MAX_ANALOG) return ACQ_MON_ANALOG;
  if (input < ACQ_MON_MAX_ANALOG + ACQ_MON_MAX_ION) return ACQ_MON_ION;
  if (input < ACQ_MON_MAX_ANALOG + ACQ_MON_MAX_ION + ACQ_MON_MAX_TIC) return ACQ_MON_TIC;
  return 0;
}

// Subtracts the inputs of the kinds before it: input 20 is 20 - 3 - 16 = 1, the second total ion
// input.
int16_t aeAcqMonInputKindIndex(uint16_t input) {
  switch (aeAcqMonInputKind(input)) {
    case ACQ_MON_ANALOG: return static_cast<int16_t>(input);
    case ACQ_MON_ION: return static_cast<int16_t>(input - ACQ_MON_MAX_ANALOG);
    case ACQ_MON_TIC: return static_cast<int16_t>(input - ACQ_MON_MAX_ANALOG - ACQ_MON_MAX_ION);
    default: return -1;
  }
}

const AcqMonScan* aeAcqMonScanTable() { return SCANS; }

const char* acqMonInputName(uint16_t input) {
  // Must be tested first: 31 lies beyond the three kinds and would otherwise come out as "UNK".
  if (input == 31) return "TIM";
  switch (aeAcqMonInputKind(input)) {
    case ACQ_MON_ANALOG: return "AIN";
    case ACQ_MON_ION: return "ION";
    case ACQ_MON_TIC: return "TIC";
    default: return "UNK";
  }
}

AcqMonParams* defAcqMonParams(AcqMonParams* group) {
  *group = AcqMonParams{};
  group->subsetCount = 1;
  for (uint16_t& op : group->subsetCombine) op = ACQ_MON_OR;
  group->sourceCount = 1;
  // Fills every slot, not just the first, so a variant that raises sourceCount sets only what
  // differs. It must still set the kind of each further source, as the template gives one to
  // sources[0] alone.
  for (AcqMonSource& s : group->sources) {
    s = AcqMonSource{};
    s.minPeakWidth = 10.0f;
    s.maxPeakWidth = 10.0f;
    s.triggerCombine = ACQ_MON_THRESHOLD;
    s.ionType = ACQ_MON_IONMAX;
  }
  group->sources[0].kind = ACQ_MON_ION;
  group->destinationCount = 1;
  for (AcqMonDestination& d : group->destinations) {
    d = AcqMonDestination{};
    d.activeHigh = 1;
    d.value2 = 10.0f;
  }
  return group;
}

// Loads the group, filter and run state, then repeats set inputs, acquire, read back and compare
// for each scan. The table must hold AE_ACQ_MON_SCANS rows. The first failing step or check
// decides the returned status.
int32_t testAEDPAcqMonitorSub(const AcqRecipe* recipe, const AcqMonParams* group, uint16_t nCoefs,
                              const float* coefs, const AcqMonScan* table) {
  int16_t sensors[3];
  for (int i = 0; i < 3; ++i) sensors[i] = sensorMnemonicIndex(SENSORS[i]);
  // A copy, because the baselines are rewritten before every scan and the caller's recipe is
  // const.
  AcqRecipe run = *recipe;
  const uint32_t room = 2 * aeSelfTestMaxPts() + 64;
  std::vector<float> targetMasses(room), targetAbunds(room), receivedAbunds(room);
  // Declared outside the scan loop because the slope and its start, apex and end build on earlier
  // scans; all begin at zero.
  Snapshot now, prev, prev2;
  SlopeTimes times[ACQ_MON_INPUTS];
  // Each step runs only if the one before succeeded; a failure skips the scans but still reaches
  // the clean-up at the end.
  int32_t status = AESetAcqMonParameters(group, 1);
  if (status == 0) status = AEUpdateTimeFilter(0, 0, nCoefs, coefs);
  if (status == 0) status = AENewRunState(1);
  if (status == 0) {
    status = CatchLongJump([&] {
      for (uint32_t s = 0; s < AE_ACQ_MON_SCANS; ++s) {
        const AcqMonScan& scan = table[s];
        // The fake readings and the baseline must be in place before the scan is acquired, and the
        // monitor's values are read only after it.
        ThrowOnStatus(AEUpdateFakeAcqMonAInValues(static_cast<float>(scan.time),
                                                  fakeCount(sensors[0], scan.flow),
                                                  fakeCount(sensors[1], scan.aux),
                                                  fakeCount(sensors[2], scan.dad)));
        for (uint16_t i = 0; i < run.nSignals && i < ACQ_MAX_SIGNALS; ++i)
          run.signals[i].baseline[0] = static_cast<float>(scan.base0);
        // The comparisons below use the target records; the received abundances only need
        // somewhere to go.
        AETestSignalData target, received;
        target.masses = targetMasses.data();
        target.abunds = targetAbunds.data();
        target.room = room;
        received.abunds = receivedAbunds.data();
        received.room = room;
        ThrowOnStatus(getTestSignalMassAbundances(&run, 1, &target, &received));
        bool subsets[ACQ_MON_MAX_SUBSETS];
        // Seeds each subset with the neutral value of its rule, true for AND and false for OR, so
        // a subset without sources stays at that value.
        for (uint16_t k = 0; k < ACQ_MON_MAX_SUBSETS; ++k)
          subsets[k] = group->subsetCombine[k] == ACQ_MON_AND;
        ThrowOnStatus(AEGetLastAcqMonValues(&now.timeMs, &now.output, now.status, now.value,
                                            now.outputs));
        for (uint16_t input = 0; input < COMPARED_INPUTS; ++input) {
          const AcqMonSource* src = sourceOf(*group, input);
          // An input without a source is not checked and takes no part in a subset.
          if (src == nullptr) continue;
          const uint16_t kind = aeAcqMonInputKind(input);
          if (kind == 0) {
            postError(ERR_SYSTEM, "Error determining acq monitor input type for idx=%d.", input);
            LongJump(STATUS_KIND);
          }
          Expected e;
          switch (kind) {
            case ACQ_MON_ANALOG:
              e = analogExpected(*src, table, s, sensors);
              break;
            case ACQ_MON_ION:
              e = ionExpected(*src, targetMasses.data(), targetAbunds.data(), target.total);
              break;
            case ACQ_MON_TIC:
              // Total ion is the sum of all target points, with one unit of tolerance for each
              // plus one: four points allow 5.0.
              e.tolerance = 1.0;
              for (uint32_t p = 0; p < target.total; ++p) {
                e.value += targetAbunds[p];
                e.tolerance += 1.0;
              }
              break;
            default:
              postError(ERR_SYSTEM, "Unknown acq monitor input type=%d for idx=%d.", kind, input);
              LongJump(STATUS_UNKNOWN_KIND);
          }
          const double got = now.value[input];
          // Checked before the trigger, which is worked out from this reported value. A difference
          // equal to the tolerance passes.
          if (std::fabs(e.value - got) > e.tolerance) {
            postError(ERR_SYSTEM, "Error verifying acq mon input: %-3s[%d]=%g/%g.",
                      acqMonInputName(input), aeAcqMonInputKindIndex(input), e.value, got);
            LongJump(STATUS_VALUE);
          }
          SlopeTimes& t = times[input];
          const bool want = expectedTrigger(*src, input, now, prev, prev2, t);
          const bool have = (now.status[input] & TRIGGER_BIT) != 0;
          if (want != have) {
            postError(ERR_SYSTEM, "Error verifying acq mon %d: t=%c/b=%c", input, tf(want),
                      tf(have));
            LongJump(STATUS_TRIGGER);
          }
          // The first triggered scan fixes the start and later ones leave it alone; a scan without
          // a trigger clears all three times, so the next hit begins a new cycle.
          if (want) {
            if (t.start == 0) t.start = now.timeMs;
          } else {
            t = SlopeTimes{};
          }
          // By now the reported trigger equals the expected one, so the output is built from
          // agreed states. An input whose subset number is out of range does not affect it.
          if (src->subset < ACQ_MON_MAX_SUBSETS) {
            bool& state = subsets[src->subset];
            if (group->subsetCombine[src->subset] == ACQ_MON_OR) state = state || have;
            else if (group->subsetCombine[src->subset] == ACQ_MON_AND) state = state && have;
          }
        }
        // prev must move to prev2 before it is overwritten. This waits until all inputs are done
        // so that they see the same three snapshots.
        prev2 = prev;
        prev = now;
        const uint16_t n = group->subsetCount < ACQ_MON_MAX_SUBSETS ? group->subsetCount
                                                                     : ACQ_MON_MAX_SUBSETS;
        // Subset 0's rule also joins the subsets: OR needs one of the first n, AND needs all of
        // them. With any other rule subset 0 alone is the output.
        bool output = subsets[0];
        if (group->subsetCombine[0] == ACQ_MON_OR || group->subsetCombine[0] == ACQ_MON_AND) {
          const bool all = group->subsetCombine[0] == ACQ_MON_AND;
          output = all;
          for (uint16_t k = 0; k < n; ++k) output = all ? output && subsets[k] : output || subsets[k];
        }
        if (output != (now.output != 0)) {
          postError(ERR_SYSTEM, "Error verifying acq mon: t=%c/b=%c", tf(output),
                    tf(now.output != 0));
          LongJump(STATUS_OUTPUT);
        }
      }
    });
  }
  // Runs after success and failure alike and leaves a single unity coefficient and run state 0.
  // The statuses of these calls are dropped so that the test's own result is returned.
  static const float one[1] = {1.0f};
  AEUpdateTimeFilter(0, 0, 1, one);
  AENewRunState(0);
  return status;
}

int32_t testAEDPAcqMonRngs(const AcqMonParams* group, uint16_t nCoefs, const float* coefs,
                           uint16_t nRanges, const float* lowMasses, const float* highMasses,
                           const AcqMonScan* table) {
  AcqRecipe recipe;
  defAcqParams(&recipe);
  AcqSignalInfo& sig = recipe.signals[0];
  sig.signal = 0;
  sig.code = 0;
  // Pairs beyond the recipe's capacity are left out.
  sig.nRanges = nRanges < ACQ_MAX_RANGES ? nRanges : ACQ_MAX_RANGES;
  const auto step = static_cast<int16_t>(-2);
  for (uint16_t r = 0; r < sig.nRanges; ++r) {
    AcqRange& range = sig.ranges[r];
    defRangeInfo(&range);
    const float low = lowMasses[r], high = highMasses[r];
    // Exact comparison works because callers pass the same array, or the same value, for both ends
    // of a fixed mass.
    if (low == high) {
      range.step = 0;
      range.preStartMass = range.filterStartMass = range.startMass = low;
      range.endMass = range.filterEndMass = range.postEndMass = range.nextStartMass = low;
      range.dataFlagA = 0;
    } else {
      range.step = step;
      range.startMass = range.filterStartMass = high;
      // The outer edges lie 2 beyond the data on both sides, and the axis then returns to the
      // start: low 16 and high 20 give 22, 20, 16, 14 and next 22.
      range.preStartMass = range.nextStartMass = high + 2.0f;
      range.endMass = range.filterEndMass = low;
      range.postEndMass = low - 2.0f;
      range.dataFlagA = 1;
    }
    range.dataFlagB = 1;
  }
  return testAEDPAcqMonitorSub(&recipe, group, nCoefs, coefs, table);
}

// Each variant starts again from defAcqMonParams, so nothing carries over in the group, and the
// first failure ends the run.
int32_t testAEDPAcqMonitoring() {
  traceMsg("Performing AE acquisition monitoring tests . . .");
  static const float one[1] = {1.0f};
  const AcqMonScan* table = aeAcqMonScanTable();
  AcqMonParams group;

  traceMsg("   Testing AcqMon1IonThesh . . .");
  {
    defAcqMonParams(&group);
    AcqMonSource& s = group.sources[0];
    s.kind = ACQ_MON_ION;
    s.threshold = 5000.0f;
    s.triggerCombine = ACQ_MON_THRESHOLD;
    s.ionType = ACQ_MON_IONMAX;
    s.analogDelayOrWindow = 0.0f;
    s.analogTypeOrMask = 1;
    s.massCount = 1;
    s.masses[0] = 16.0f;
    const float m[1] = {16.0f};
    const int32_t status = testAEDPAcqMonRngs(&group, 1, one, 1, m, m, table);
    if (status != 0) return status;
  }

  traceMsg("   Testing AcqMon3Ion1RngMAXSlope . . .");
  {
    defAcqMonParams(&group);
    AcqMonSource& s = group.sources[0];
    s.kind = ACQ_MON_ION;
    s.threshold = 0.0f;
    s.triggerCombine = ACQ_MON_SLOPE;
    s.slope = 10.0f;
    s.ionType = ACQ_MON_IONMAX;
    s.analogDelayOrWindow = 0.0f;
    s.analogTypeOrMask = 1;
    // All three masses must lie in the 16 to 20 range scanned below, or ionExpected would not find
    // them. The input's value is the largest abundance among the three.
    s.massCount = 3;
    s.masses[0] = 16.0f;
    s.masses[1] = 18.0f;
    s.masses[2] = 20.0f;
    const float low[1] = {16.0f}, high[1] = {20.0f};
    const int32_t status = testAEDPAcqMonRngs(&group, 1, one, 1, low, high, table);
    if (status != 0) return status;
  }

  // The remaining variants use analog inputs and run only on a Heron; elsewhere passing the first
  // two is success.
  if (!msIsHeron()) return 0;

  traceMsg("   Testing AcqMonAINFlowThresh . . .");
  {
    defAcqMonParams(&group);
    AcqMonSource& s = group.sources[0];
    s.kind = ACQ_MON_ANALOG;
    s.threshold = 0.5f;
    s.triggerCombine = ACQ_MON_THRESHOLD;
    s.analogTypeOrMask = ACQ_MON_IOBFLOW;
    s.analogDelayOrWindow = 0.0f;
    const float low[1] = {16.0f}, high[1] = {20.0f};
    const int32_t status = testAEDPAcqMonRngs(&group, 1, one, 1, low, high, table);
    if (status != 0) return status;
  }

  traceMsg("   Testing AcqMon4IonMAXTICAINDlyThresh . . .");
  {
    defAcqMonParams(&group);
    group.subsetCount = 4;
    group.subsetCombine[0] = ACQ_MON_OR;
    group.subsetCombine[1] = ACQ_MON_AND;
    group.subsetCombine[2] = ACQ_MON_OR;
    group.subsetCombine[3] = ACQ_MON_OR;
    group.sourceCount = 6;
    const struct {
      float mass, threshold;
      uint16_t subset;
    } ions[4] = {{16.0f, 5900.0f, 0}, {18.0f, 6300.0f, 0}, {20.0f, 6500.0f, 1}, {22.0f, 7000.0f, 1}};
    // 16 and 18 share the OR subset 0, so either is enough; 20 and 22 share the AND subset 1 and
    // must both trigger.
    for (int i = 0; i < 4; ++i) {
      AcqMonSource& s = group.sources[i];
      s.kind = ACQ_MON_ION;
      s.subset = ions[i].subset;
      s.threshold = ions[i].threshold;
      s.ionType = ACQ_MON_IONMAX;
      s.analogDelayOrWindow = 0.0f;
      s.massCount = 1;
      s.masses[0] = ions[i].mass;
    }
    AcqMonSource& tic = group.sources[4];
    tic.kind = ACQ_MON_TIC;
    tic.subset = 2;
    tic.threshold = 22000.0f;
    AcqMonSource& ain = group.sources[5];
    ain.kind = ACQ_MON_ANALOG;
    ain.subset = 3;
    ain.threshold = 0.5f;
    // Three scans of delay: the flow of 0.5 set at 2.5 s is expected at 4.0 s.
    ain.analogDelayOrWindow = 1.5f;
    for (int i = 0; i < 6; ++i) {
      group.sources[i].triggerCombine = ACQ_MON_THRESHOLD;
      // With slope 0, non-rising values are enough to set first the apex and then the end, so the
      // predicted end can still cut off a threshold trigger.
      group.sources[i].slope = 0.0f;
      // For the analog source this selects the first sensor, the flow reading.
      group.sources[i].analogTypeOrMask = 1;
    }
    // Passed as both low and high, which makes four fixed-mass ranges, one for each ion source.
    const float masses[4] = {16.0f, 18.0f, 20.0f, 22.0f};
    const int32_t status = testAEDPAcqMonRngs(&group, 1, one, 4, masses, masses, table);
    if (status != 0) return status;
  }
  return 0;
}
