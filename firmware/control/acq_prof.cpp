// The profile and capture fills, their one-signal recipes and complete acquisitions. The profile fill runs the scan
// fill's range steps (acq_scan.h) on its own copies of the ranges.
#include "firmware/control/acq_prof.h"

#include <cmath>

#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/trace.h"

namespace {

constexpr uint32_t CEILING = 0x7FFFFFFF;
// The Quill family's profile records saturate below the full 31 bits.
constexpr uint32_t QUILL_PROFILE_CEILING = 0x7FFE00;
// The count goes into the 16-bit nPoints field, so this is the largest one that field can hold.
constexpr int32_t RECORD_POINT_LIMIT = 0xFFFF;

// Span between two masses in DAC steps, as the difference of two converted positions. With the
// calibration it gives the calibrated span; with zeros for masgs and masos it gives the
// uncalibrated span that the span correction compares against.
int32_t dacSpan(double low, double high, int16_t masgs, int16_t masos) {
  return static_cast<int32_t>(amuToDac(static_cast<float>(high), masgs, masos)) -
         static_cast<int32_t>(amuToDac(static_cast<float>(low), masgs, masos));
}

}  // namespace

// Works in two passes: the first sets each range's step, edges and point count, the second needs
// the sample periods that SetSampleRates chooses in between.
int32_t profFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t masgs,
                                int16_t masos, uint16_t nRanges, const double lows[],
                                const double highs[], double step, uint16_t samples,
                                uint16_t nAverage, uint8_t dataFlag, uint8_t spanCorrection,
                                uint8_t rateAsScan) {
  // Must come first: a count above 31 would overrun the local copies below.
  if (acqCheckRanges(nRanges, lows, highs) != 0) return -1;
  acqScanSignalFields(block, signal, ACQ_PROFILE_CODE, nRanges, lows, highs, 0);
  // Span correction moves range ends; the caller's arrays stay as they were.
  double lo[ACQ_MAX_RANGES];
  double hi[ACQ_MAX_RANGES];
  // Copied in full before the main loop, because range 0 looks at the last range as its
  // predecessor.
  for (uint16_t i = 0; i < nRanges; ++i) {
    lo[i] = lows[i];
    hi[i] = highs[i];
  }
  for (uint16_t i = 0; i < nRanges; ++i) {
    AcqRange& r = block->ranges[i];
    // Example: a 100 AMU range spanning 2000 calibrated steps has 20 per AMU, so a 0.1 AMU step
    // gives 20 * 0.1 + 0.5 = 2.5 before the conversion to a count. The magnitude of step is used
    // here; its sign comes back on k.
    const int32_t calibrated = dacSpan(lo[i], hi[i], masgs, masos);
    // A range with equal ends has no span to scale the step by: it steps by one.
    const double steps =
        hi[i] == lo[i] ? 1.0 : calibrated / (hi[i] - lo[i]) * std::fabs(step) + 0.5;
    int16_t k = acqDacStepCount(steps);
    // Keeps the positive size for the span correction, since k turns negative for a downward
    // range.
    const int32_t size = k;
    if (step < 0.0) k = static_cast<int16_t>(-k);
    if (spanCorrection) {
      // Only a calibration that shrank the span is made up for; one that widened it (e < 0)
      // leaves the range as it is.
      int32_t e = dacSpan(lo[i], hi[i], 0, 0) - calibrated;
      // Only whole steps are added: with e = 17 and size = 5 the far end moves by 15 DAC steps,
      // and with e = 3 it stays. The far end is the high one going up and the low one going down.
      if (e >= size) {
        e -= e % size;
        if (k > 0)
          hi[i] += e * msConfig.massStep;
        else
          lo[i] -= e * msConfig.massStep;
      }
    }
    r.nAverage = nAverage;
    r.rangeIndex = i;
    r.repeatCount = 1;
    r.samples = samples;
    r.step = k;
    // The range before the first is the last one; a single range is its own predecessor.
    const uint16_t p = i == 0 ? nRanges - 1 : i - 1;
    acqScanRangeEdges(&r, lo[i], hi[i], lo[p], hi[p], k, acqFilterHalfWidth(signal, k), masgs,
                      masos);
    r.threshold = 0;
    // The parameter holds an exponent: 3 gives 8. The result is -1 when the model lacks the
    // parameter or its value is outside 0 to 30.
    r.burst = acqPowerOfTwo("burst", signal, -1.0f);
    r.dataFlagA = r.dataFlagB = dataFlag;
    r.peakDetect = 0;
    r.ceiling = msIsQuill() ? QUILL_PROFILE_CEILING : CEILING;
    const int32_t n = acqRangePoints(&r, k, masgs, masos);
    const int32_t limit = msConfig.dataFormat == 1 ? ACQ_PROFILE_POINT_LIMIT : RECORD_POINT_LIMIT;
    // Tested in 32 bits before the narrowing below, where 65536 points would become 0.
    if (n > limit) {
      postError(ERR_DATA_OUT_OF_RANGE,
                "Invalid profile requested . . . could generate more than %ld pts.",
                static_cast<long>(limit));
      return -1;
    }
    r.nPoints = static_cast<uint16_t>(n);
  }
  acqLinkNextStarts(block, nRanges);
  // At scan rate the scan speeds apply while the periods are chosen.
  if (rateAsScan) block->code = ACQ_SCAN_CODE;
  // The code selects the speed table: on the Quill family with log-amplifier version 0, one sample
  // per step gives 2500 AMU/s as a scan but 746 as a profile. The profile code is put back before
  // the status is looked at, so a refusal leaves it in place too.
  const int32_t status = SetSampleRates(block);
  block->code = ACQ_PROFILE_CODE;
  if (status != 0) return status;
  for (uint16_t i = 0; i < nRanges; ++i) {
    AcqRange& r = block->ranges[i];
    r.dynamicMassOffset = AEDynamicMassOffsetAMU(block, i);
    // Zero samples count as one, as in SetSampleRates, which also keeps the division below
    // defined.
    const double samplesPerStep = r.samples == 0 ? 1.0 : static_cast<double>(r.samples);
    traceMsg("profFillInAcqParams: dacOffset(%.2f AMU/sec) = %.2f AMU",
             1000000.0 / static_cast<double>(r.usecPerTic) * r.step * msConfig.massStep /
                 samplesPerStep,
             static_cast<double>(r.dynamicMassOffset));
  }
  return 0;
}

int32_t profFillInAcqParms(AcqRecipe* recipe, uint16_t nRanges, const double lows[],
                           const double highs[], double step, uint16_t samples, uint16_t nAverage,
                           uint8_t dataFlag, uint8_t spanCorrection, uint8_t rateAsScan) {
  // The header goes first because the fill below takes masgs and masos from it.
  acqFillInAcqHeaderParms(recipe);
  recipe->nSignals = 1;
  return profFillInAcqSignalInfo(&recipe->signals[0], 0, recipe->masgs, recipe->masos, nRanges,
                                 lows, highs, step, samples, nAverage, dataFlag, spanCorrection,
                                 rateAsScan);
}

// The two calibration arguments are unused: the mass is stored as given, with no DAC step or span
// to work out.
int32_t capFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t, int16_t,
                               float mass, uint16_t nPoints, float period, uint16_t delayMode,
                               float delay) {
  if (!axisMassAttainable(mass)) {
    postError(ERR_MASS_NOT_ATTAINABLE, "Mass not attainable by instrument");
    return -1;
  }
  block->signal = signal;
  block->code = ACQ_CAPTURE_CODE;
  block->abundanceGain = acqAbundanceGain(signal);
  for (float& b : block->baseline) b = 0.0f;
  block->timeBurst = 0.0f;
  block->reserved = 0;
  block->nRanges = 1;
  AcqRange& r = block->ranges[0];
  r.nAverage = 1;
  r.rangeIndex = 0;
  r.repeatCount = 1;
  // Widened before negating, so counts above 32767 keep their value.
  r.samples = -static_cast<int32_t>(nPoints);
  r.step = 0;
  // Any mode other than ACQ_DELAY_TO_REACH takes the given delay: 0.5 s becomes 500000 usec, and a
  // negative or NaN delay becomes 0.
  const uint32_t wait = delayMode == ACQ_DELAY_TO_REACH ? axisDelayToReach(mass)
                                                        : acqUsecOf(static_cast<double>(delay));
  block->flybackDelay = r.moveDelay = r.retraceDelay = wait;
  // All edges share one mass, so the range has no ramp.
  r.preStartMass = r.filterStartMass = r.startMass = r.endMass = mass;
  r.filterEndMass = r.postEndMass = r.nextStartMass = mass;
  r.threshold = 0;
  r.burst = acqPowerOfTwo("burst", signal, -1.0f);
  r.dataFlagA = r.dataFlagB = 0;
  r.peakDetect = 0;
  r.ceiling = CEILING;
  r.nPoints = nPoints;
  // In other data formats the 16-bit count is the only limit.
  if (msConfig.dataFormat == 1 && nPoints > ACQ_CAPTURE_POINT_LIMIT) {
    postError(ERR_DATA_OUT_OF_RANGE,
              "Invalid capture requested . . . could generate more than %ld points.",
              static_cast<long>(ACQ_CAPTURE_POINT_LIMIT));
    return -1;
  }
  // The period is taken directly, 0.001 s giving 1000 usec, so a period set with
  // SetFixedUsecPerTic has no effect on captures.
  r.usecPerTic = static_cast<float>(static_cast<double>(period) * 1000000.0);
  r.dynamicMassOffset = AEDynamicMassOffsetAMU(block, 0);
  return 0;
}

int32_t capFillInAcqParms(AcqRecipe* recipe, float mass, uint16_t nPoints, float period,
                          uint16_t delayMode, float delay) {
  acqFillInAcqHeaderParms(recipe);
  recipe->nSignals = 1;
  return capFillInAcqSignalInfo(&recipe->signals[0], 0, recipe->masgs, recipe->masos, mass,
                                nPoints, period, delayMode, delay);
}

int32_t profAcq(uint16_t nRanges, const double lows[], const double highs[], double step,
                uint16_t samples, uint16_t nAverage, uint8_t dataFlag, uint8_t spanCorrection,
                uint8_t rateAsScan, int32_t iterations) {
  AcqRecipe recipe{};
  acqRaiseIfFailed(profFillInAcqParms(&recipe, nRanges, lows, highs, step, samples, nAverage,
                                      dataFlag, spanCorrection, rateAsScan));
  // Stays false when an acquisition is already running; the release step then leaves that
  // acquisition's axis lock and position alone.
  bool locked = false;
  acqRaiseIfFailed(acqAcquireSetupLocking(&recipe, 1, 1, 1, &locked));
  // A negative count is a time limit rather than a number of runs, and executes at least once.
  acqRaiseIfFailed(acqIterateAndRelease(iterations, locked));
  return 0;
}

int32_t capAcq(float mass, uint16_t nPoints, float period, uint16_t delayMode, float delay,
               uint8_t commitData) {
  AcqRecipe recipe{};
  acqRaiseIfFailed(capFillInAcqParms(&recipe, mass, nPoints, period, delayMode, delay));
  // Done only after the fill succeeded, so a refused capture leaves the latched faults as they
  // were.
  clearLatchedFaults();
  bool locked = false;
  acqRaiseIfFailed(acqAcquireSetupLocking(&recipe, 0, 0, commitData, &locked));
  acqRaiseIfFailed(acqIterateAndRelease(1, locked));
  // Reached only after a successful capture, since each failure above raises.
  if (msIsQuill()) acqRaiseIfFailed(PreventNextMassAxisTimeout());
  return 0;
}
