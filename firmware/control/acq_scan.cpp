// The scan and selected-ion fills, their one-signal recipes and complete acquisitions, with the
// range steps the profile fill shares.
#include "firmware/control/acq_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "firmware/control/acq_rtns.h"
#include "firmware/control/mass_axis.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

// Both fills put this same value, the largest a signed 32-bit integer holds, into the ceiling of
// each range.
constexpr uint32_t CEILING = 0x7FFFFFFF;
// Mass margin beyond the filter's edge that the axis gets to settle before the data start.
constexpr double SETTLE_MARGIN_AMU = 2.0;
// nPoints is 16 bits wide: a range with more points could not be sized for its transfer.
constexpr int32_t RECORD_POINT_LIMIT = 0xFFFF;

uint32_t settle(double from, double to) {
  return axisDelay(static_cast<float>(from), static_cast<float>(to));
}

// The sign of k does not matter here: ClippedMass widens the attainable masses by 10 x |step|, so
// an upward and a downward scan get the same limits.
float clip(double mass, int16_t k, int16_t masgs, int16_t masos) {
  return ClippedMass(static_cast<float>(mass), static_cast<float>(k), masgs, masos);
}

// The scan rate of a range for the trace, AMU/s, negative downward.
double scanRate(const AcqRange& r) {
  // A sample count of 0 is taken as 1 to keep the division defined. With 100 µs per tic, 2 DAC
  // steps of 0.05 AMU and 4 samples the rate is 10000 x 2 x 0.05 / 4 = 250 AMU/s.
  const double samples = r.samples == 0 ? 1.0 : static_cast<double>(r.samples);
  return 1000000.0 / static_cast<double>(r.usecPerTic) * r.step * msConfig.massStep / samples;
}

// Estimates over the filled ions only: the engine takes at most 30 ranges, and a block counting
// more ions than it fills would be refused (and posted) at every estimate.
class FilledRangesOnly {
 public:
  // Remembers the block's count before overwriting it; the destructor puts it back on whichever
  // path leaves the scope. The block is borrowed and must outlive the object.
  FilledRangesOnly(AcqSignalInfo* block, uint16_t filled) : block_(block), count_(block->nRanges) {
    block_->nRanges = filled;
  }
  // A copy would write the count back a second time, at a moment nobody chose, so copying is ruled
  // out.
  FilledRangesOnly(const FilledRangesOnly&) = delete;
  FilledRangesOnly& operator=(const FilledRangesOnly&) = delete;
  ~FilledRangesOnly() { block_->nRanges = count_; }

 private:
  AcqSignalInfo* block_;
  uint16_t count_;
};

}  // namespace

// ---- shared with the profile fill ---------------------------------------------------------------

int16_t acqDacStepCount(double steps) {
  // NaN needs its own test because it fails both comparisons and would reach the cast, where
  // converting it is undefined. The two bounds keep the cast within 16 bits, and 32767 can still
  // be negated by a caller scanning downward.
  if (std::isnan(steps) || steps < 1.0) return 1;
  if (steps >= 32767.0) return 32767;
  return static_cast<int16_t>(steps);
}

int32_t acqCheckRanges(uint16_t nRanges, const double lows[], const double highs[]) {
  // The block holds ACQ_MAX_RANGES ranges; more would be written past it.
  if (nRanges > ACQ_MAX_RANGES) {
    postError(ERR_SYSTEM, "Attempt to define more than %d acq. ranges in one signal.",
              ACQ_MAX_RANGES);
    return -1;
  }
  // Stops at the first range the axis cannot reach. Nothing has been written to a block by then,
  // and zero ranges pass.
  for (uint16_t i = 0; i < nRanges; ++i) {
    if (!axisRangeAttainable(static_cast<float>(lows[i]), static_cast<float>(highs[i]))) {
      postError(ERR_MASS_NOT_ATTAINABLE, "Mass range not attainable by instrument");
      return -1;
    }
  }
  return 0;
}

void acqScanSignalFields(AcqSignalInfo* block, uint16_t signal, uint16_t code, uint16_t nRanges,
                         const double lows[], const double highs[], uint8_t withBaselines) {
  block->signal = signal;
  block->code = code;
  block->abundanceGain = acqAbundanceGain(signal);
  if (withBaselines) {
    acqBaselines(signal, block->baseline);
  } else {
    for (float& b : block->baseline) b = 0.0f;
  }
  block->timeBurst = acqPowerOfTwo("tburst", signal, 0.0f);
  // The guard keeps an empty block from indexing lows[-1].
  block->flybackDelay = nRanges > 0 ? settle(lows[nRanges - 1], highs[0]) : 0;
  block->reserved = 0;
  block->nRanges = nRanges;
}

// Lays the edges outward from the data range in the direction of travel. For 100 to 200 AMU and a
// half width of 0.5, an upward scan gets pre-start 97.5, filter start 99.5 and filter end 202.5; a
// downward one gets 202.5, 200.5 and 97.5, before any clipping. The start and end masses
// themselves are not clipped, so the ranges must have passed acqCheckRanges.
void acqScanRangeEdges(AcqRange* r, double low, double high, double prevLow, double prevHigh,
                       int16_t k, float hw, int16_t masgs, int16_t masos) {
  const double width = hw;
  if (k >= 0) {
    r->startMass = static_cast<float>(low);
    r->endMass = static_cast<float>(high);
    r->moveDelay = settle(prevHigh, low);
    // The retrace runs from this range's end back to its own start, while the move delay comes
    // from the end of the previous range.
    r->retraceDelay = settle(high, low);
    r->filterStartMass = clip(low - width, k, masgs, masos);
    // Measured from the filter start after clipping, so near a limit of the axis the two edges can
    // meet and the settling margin shrinks to nothing.
    r->preStartMass = clip(r->filterStartMass - SETTLE_MARGIN_AMU, k, masgs, masos);
    r->filterEndMass = clip(high + width + SETTLE_MARGIN_AMU, k, masgs, masos);
  } else {
    r->startMass = static_cast<float>(high);
    r->endMass = static_cast<float>(low);
    r->moveDelay = settle(prevLow, high);
    r->retraceDelay = settle(low, high);
    r->filterStartMass = clip(high + width, k, masgs, masos);
    r->preStartMass = clip(r->filterStartMass + SETTLE_MARGIN_AMU, k, masgs, masos);
    r->filterEndMass = clip(low - width - SETTLE_MARGIN_AMU, k, masgs, masos);
  }
  // The filter end already includes the settling margin, so no more is added after it.
  r->postEndMass = clip(r->filterEndMass, k, masgs, masos);
}

void acqLinkNextStarts(AcqSignalInfo* block, uint16_t nRanges) {
  // Run this only once each range has its pre-start mass, since the last range reads the first
  // one's. A single range links to itself.
  for (uint16_t i = 0; i < nRanges; ++i)
    block->ranges[i].nextStartMass = block->ranges[i + 1 < nRanges ? i + 1 : 0].preStartMass;
}

float acqFilterHalfWidth(uint16_t signal, int16_t k) {
  return AEFilterHalfWidth(std::min<uint16_t>(signal, ACQ_MAX_SIGNALS - 1), k);
}

// Counts both ends, rounding a partial last step up: 10 DAC steps apart at k = 4 gives (10 - 1 +
// 4) / 4 + 1 = 4 points, and equal ends give 1. k must not be 0, which acqDacStepCount ensures for
// the scan fill.
int32_t acqRangePoints(const AcqRange* range, int16_t k, int16_t masgs, int16_t masos) {
  const int32_t d = std::abs(static_cast<int32_t>(amuToDac(range->startMass, masgs, masos)) -
                             static_cast<int32_t>(amuToDac(range->endMass, masgs, masos)));
  const int32_t size = std::abs(static_cast<int32_t>(k));
  return (d - 1 + size) / size + 1;
}

// ---- scan ---------------------------------------------------------------------------------------

int32_t scanFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t masgs,
                                int16_t masos, uint16_t nRanges, const double lows[],
                                const double highs[], double step, uint16_t nAverage,
                                uint16_t samples, const uint32_t thresholds[], uint8_t raw,
                                uint8_t dataFlag, uint16_t peakType, uint16_t code) {
  if (acqCheckRanges(nRanges, lows, highs) != 0) return -1;
  acqScanSignalFields(block, signal, code, nRanges, lows, highs, 1);
  // Adding 0.5 before the truncation rounds to the nearest DAC step: with a mass step of 0.05,
  // 0.12 AMU gives 2.9 and so 2, 0.13 AMU gives 3.1 and so 3. The sign is put back afterwards,
  // because acqDacStepCount turns anything below 1 into 1.
  int16_t k = acqDacStepCount(std::fabs(step) / msConfig.massStep + 0.5);
  if (step < 0.0) k = static_cast<int16_t>(-k);
  for (uint16_t i = 0; i < nRanges; ++i) {
    AcqRange& r = block->ranges[i];
    r.step = k;
    r.nAverage = nAverage;
    r.rangeIndex = 0;
    r.repeatCount = 1;
    r.samples = samples;
  }
  const float hw = acqFilterHalfWidth(signal, k);
  for (uint16_t i = 0; i < nRanges; ++i) {
    AcqRange& r = block->ranges[i];
    // The ranges are treated as a cycle, so the one before the first is the last: with three
    // ranges, i = 0 takes p = 2.
    const uint16_t p = i == 0 ? nRanges - 1 : i - 1;
    acqScanRangeEdges(&r, lows[i], highs[i], lows[p], highs[p], k, hw, masgs, masos);
    r.threshold = thresholds[i];
    r.burst = acqPowerOfTwo("burst", signal, 0.0f);
    r.dataFlagA = r.dataFlagB = dataFlag;
    r.peakDetect = raw ? 0 : peakType;
    r.ceiling = CEILING;
    int32_t n = acqRangePoints(&r, k, masgs, masos);
    // With peak detection the record is sized below the range's point count: 101 points become 51
    // for type 1 and 26 for type 2. Raw data keep the full count, and peakType is then not
    // checked.
    if (!raw) {
      if (peakType == 1) {
        n = n / 2 + 1;
      } else if (peakType == 2) {
        n = n / 4 + 1;
      } else {
        postError(ERR_DATA_OUT_OF_RANGE, "Unknown peak find type requested: %d.", peakType);
        return -1;
      }
    }
    // Code 7 escapes only the limit of data format 1. The 16-bit limit still holds for it, which
    // is what keeps the later cast to nPoints from losing bits.
    const bool limited = msConfig.dataFormat == 1 && code != ACQ_RAW_CODE;
    const int32_t limit = limited ? ACQ_SCAN_POINT_LIMIT : RECORD_POINT_LIMIT;
    if (n > limit) {
      postError(ERR_DATA_OUT_OF_RANGE,
                "Invalid scan requested . . . could generate more than %ld points.",
                static_cast<long>(limit));
      return -1;
    }
    r.nPoints = static_cast<uint16_t>(n);
  }
  acqLinkNextStarts(block, nRanges);
  // Needs the step and samples stored above, and has to come before the offsets: scanRate divides
  // by the usecPerTic it sets.
  const int32_t status = SetSampleRates(block);
  if (status != 0) return status;
  for (uint16_t i = 0; i < nRanges; ++i) {
    AcqRange& r = block->ranges[i];
    // With fake data the offset is zero and the engine is not asked for one.
    if (msFakeData != 0) {
      r.dynamicMassOffset = 0.0f;
      continue;
    }
    r.dynamicMassOffset = AEDynamicMassOffsetAMU(block, i);
    traceMsg("scanFillInAcqSignalInfo: dacOffset(%.2f AMU/sec) = %.2f AMU", scanRate(r),
             static_cast<double>(r.dynamicMassOffset));
  }
  return 0;
}

int32_t scanFillInAcqParms(AcqRecipe* recipe, uint16_t nRanges, const double lows[],
                           const double highs[], double step, uint16_t nAverage,
                           uint16_t samples, const uint32_t thresholds[], uint8_t raw,
                           uint8_t dataFlag, uint16_t peakType, uint16_t code) {
  // Comes first because the fill below reads masgs and masos back from the recipe to clip its
  // masses and count its points.
  acqFillInAcqHeaderParms(recipe);
  recipe->nSignals = 1;
  return scanFillInAcqSignalInfo(&recipe->signals[0], 0, recipe->masgs, recipe->masos, nRanges,
                                 lows, highs, step, nAverage, samples, thresholds, raw, dataFlag,
                                 peakType, code);
}

// ---- selected ions ------------------------------------------------------------------------------

int32_t simFillInAcqSignalInfo(AcqSignalInfo* block, uint16_t signal, int16_t masgs,
                               int16_t masos, uint16_t nIons, const SimIon ions[],
                               uint16_t dither) {
  // Checks the whole list, including ions past the 30 that get filled, before the block is
  // touched.
  for (uint16_t i = 0; i < nIons; ++i) {
    if (!axisMassAttainable(ions[i].mass)) {
      postError(ERR_MASS_NOT_ATTAINABLE, "SIM mass %.2f AMU not attainable by instrument.",
                static_cast<double>(ions[i].mass));
      return -1;
    }
  }
  block->signal = signal;
  block->code = ACQ_SIM_CODE;
  block->abundanceGain = acqAbundanceGain(signal);
  // Multiplies the gain by 2 to the power simConst, so 1.5 with simConst 3 becomes 12. The flag is
  // read once, at fill time; a ramp that starts or ends later does not change this block's gain.
  if (notLensRamping) block->abundanceGain = std::ldexp(block->abundanceGain, msConfig.simConst);
  for (float& b : block->baseline) b = 0.0f;
  block->timeBurst = acqPowerOfTwo("tburst", signal, 0.0f);
  block->flybackDelay = nIons > 0 ? settle(ions[nIons - 1].mass, ions[0].mass) : 0;
  block->reserved = 0;
  block->nRanges = nIons;
  if (msConfig.dataFormat == 1 && nIons > ACQ_SCAN_POINT_LIMIT) {
    postError(ERR_DATA_OUT_OF_RANGE,
              "Invalid SIM requested . . . could generate more than %ld points.",
              static_cast<long>(ACQ_SCAN_POINT_LIMIT));
    return -1;
  }

  const uint16_t filled = nIons < ACQ_MAX_SIM_IONS ? nIons : ACQ_MAX_SIM_IONS;
  const bool dithered = dither > 0;
  // The division is between integers, so an odd dither loses its last step: 5 with a mass step of
  // 0.05 sweeps 0.1 AMU either side.
  const double halfWindow = (dither / 2) * msConfig.massStep;
  for (uint16_t i = 0; i < filled; ++i) {
    AcqRange& r = block->ranges[i];
    const float mass = ions[i].mass;
    const float next = ions[i + 1 < nIons ? i + 1 : 0].mass;
    r.nAverage = 1;
    r.rangeIndex = 0;
    r.repeatCount = 1;
    r.samples = 1;
    r.moveDelay = settle(ions[i == 0 ? nIons - 1 : i - 1].mass, mass);
    r.retraceDelay = 0;
    r.startMass = r.endMass = mass;
    if (dithered) {
      r.step = -1;
      // The sweep goes down one DAC step at a time, so it starts at the window's upper edge and
      // ends at the lower.
      r.preStartMass = r.filterStartMass = clip(mass + halfWindow, r.step, masgs, masos);
      r.filterEndMass = r.postEndMass = clip(mass - halfWindow, r.step, masgs, masos);
      // Worked out from the ion list, since the next range is not filled yet and acqLinkNextStarts
      // could not read it here.
      r.nextStartMass = clip(next + halfWindow, r.step, masgs, masos);
    } else {
      r.step = 0;
      r.preStartMass = r.filterStartMass = r.filterEndMass = r.postEndMass = mass;
      r.nextStartMass = next;
    }
    r.threshold = 0;
    r.burst = 0.0f;
    r.dataFlagA = dithered ? 1 : 0;
    r.dataFlagB = 1;
    r.peakDetect = 0;
    r.ceiling = CEILING;
    // Each range carries the count of all ions, not a count of its own points.
    r.nPoints = nIons;
  }

  if (dithered) {
    for (uint16_t a = 0; a < filled; ++a) {
      const AcqRange& ra = block->ranges[a];
      for (uint16_t b = 0; b < filled; ++b) {
        if (a == b) continue;
        const AcqRange& rb = block->ranges[b];
        // Both bounds are inclusive, so windows that merely touch are refused, and so is an ion
        // listed twice. Each pair is tested in both orders, which catches a window lying wholly
        // inside another. Without dither, duplicates are accepted.
        const auto inside = [&](float m) { return ra.postEndMass <= m && m <= ra.preStartMass; };
        if (inside(rb.preStartMass) || inside(rb.postEndMass)) {
          postError(ERR_MASS_NOT_ATTAINABLE,
                    "Dithered SIM range for %.2f AMU overlaps range for %.2f AMU.",
                    static_cast<double>(ions[a].mass), static_cast<double>(ions[b].mass));
          return -1;
        }
      }
    }
  }

  // Runs while samples is still 1, and before the dwell loop, which needs the periods. Only the
  // filled ranges are passed, as the others hold nothing from this fill.
  const int32_t status = acqSetSampleRates(block, filled);
  if (status != 0) return status;
  // Stays in force to the end of the function, covering both loops; nRanges counts all ions again
  // on return.
  FilledRangesOnly estimate(block, filled);
  for (uint16_t i = 0; i < filled; ++i)
    block->ranges[i].dynamicMassOffset = AEDynamicMassOffsetAMU(block, i);
  for (uint16_t i = 0; i < filled; ++i) {
    AcqRange& r = block->ranges[i];
    const double w = static_cast<double>(ions[i].dwell) * 1000000.0;
    if (dithered) {
      // Passes over the window that fit the dwell; one more when it still fits whole.
      const double pass = EstimatedRangeRetraceAcqTime(block, i);
      // A dwell of 0.5 s with passes of 150000 µs gives 3.33, so 3 passes. An estimate of 0 is not
      // divided by and ends up as one pass.
      const double passes = pass > 0.0 ? std::trunc(w / pass) : 0.0;
      // Held between 1 and 65535: an ion whose dwell is shorter than one pass is still swept once,
      // and a long dwell cannot wrap the 16-bit count.
      r.repeatCount = passes >= 1.0 ? (passes < 65535.0 ? static_cast<uint16_t>(passes) : 65535)
                                    : 1;
      if (r.repeatCount < 65535 && EstimatedRangeAcqTime(block, i) + pass <= w) ++r.repeatCount;
    } else {
      // A dwell of 0.5 s at 200 µs per tic gives 2500 samples. The bounds are tested on the
      // double, before the cast, so a huge dwell cannot overflow it.
      const double n = std::trunc(w / static_cast<double>(r.usecPerTic));
      r.samples = n >= 1.0 ? (n < 2147483647.0 ? static_cast<int32_t>(n) : 2147483647) : 1;
      const int pipe = MSModelAbunPipeLen();
      // A pipe length of 4 takes 3 off, turning 2500 samples into 2497.
      if (pipe >= 1) r.samples -= pipe - 1;  // samples + 1 - pipe, without passing the top
    }
  }
  return 0;
}

int32_t simFillInAcqParms(AcqRecipe* recipe, uint16_t nIons, const SimIon ions[],
                          uint16_t dither) {
  acqFillInAcqHeaderParms(recipe);
  recipe->nSignals = 1;
  return simFillInAcqSignalInfo(&recipe->signals[0], 0, recipe->masgs, recipe->masos, nIons,
                                ions, dither);
}

// ---- complete acquisitions ----------------------------------------------------------------------

namespace {

// How long a SIM acquisition lets a lens ramp's first step settle, and what it sleeps without
// ions to watch.
constexpr uint32_t SIM_RAMP_SETTLE_USEC = 2000000;
constexpr uint32_t SIM_NO_IONS_USEC = 100000;

}  // namespace

int32_t scanAcq(uint16_t nRanges, const double lows[], const double highs[], double step,
                uint16_t nAverage, uint16_t samples, const uint32_t thresholds[], uint8_t raw,
                uint8_t dataFlag, uint16_t peakType, uint16_t code, int32_t iterations,
                uint8_t commitData, uint8_t verifyReady) {
  AcqRecipe recipe{};
  // A refused fill unwinds here, before the axis is locked or moved, so its partly written block
  // is never used.
  acqRaiseIfFailed(scanFillInAcqParms(&recipe, nRanges, lows, highs, step, nAverage, samples,
                                      thresholds, raw, dataFlag, peakType, code));
  // Stays false when the set-up finds another acquisition running; acqIterateAndRelease then
  // leaves that acquisition's lock alone.
  bool locked = false;
  acqRaiseIfFailed(acqAcquireSetupLocking(&recipe, verifyReady, 1, commitData, &locked));
  acqRaiseIfFailed(acqIterateAndRelease(iterations, locked));
  return 0;
}

int32_t simAcq(uint16_t nIons, const SimIon ions[], uint16_t dither, int32_t iterations) {
  // Returns before any recipe or lock exists; the fill itself would accept an empty list.
  if (nIons == 0) {
    delayUsec(SIM_NO_IONS_USEC);
    return 0;
  }
  AcqRecipe recipe{};
  acqRaiseIfFailed(simFillInAcqParms(&recipe, nIons, ions, dither));
  bool locked = false;
  acqRaiseIfFailed(acqAcquireSetupLocking(&recipe, 1, 1, 1, &locked));
  // The wait comes after the set-up, so any lock it took is held meanwhile. With no iterations
  // there is nothing to wait for.
  if (iterations != 0 && !notLensRamping) delayUsec(SIM_RAMP_SETTLE_USEC);
  // Unlike scanAcq, an error of the iterations or the release is returned, not raised, so the
  // caller has to look at it.
  return acqIterateAndRelease(iterations, locked);
}
