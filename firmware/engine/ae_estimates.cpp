// Acquisition time estimates on scratch parameter blocks.
#include "firmware/engine/ae_estimates.h"

#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"

namespace {
// Scratch blocks are taken from the heap: a 26760-byte block is more than the firmware's
// task stacks should carry.
std::vector<uint32_t> scratchBlock() { return std::vector<uint32_t>(AE_ACQ_PARMS_WORDS, 0); }

const uint32_t* signalAt(const uint32_t* block, int i) {
  return block + AE_HDR_WORDS + AE_SIG_WORDS * i;
}
const uint32_t* rangeAt(const uint32_t* sig, int r) {
  return sig + AE_SIG_RANGES + AE_RANGE_WORDS * r;
}

// The pass time of one range of a scratch signal block, times its passes when asked; 0.0 when
// the fill fails or the range is not in the block.
double rangeTime(const AcqSignalInfo* signal, uint16_t range, bool withPasses) {
  std::vector<uint32_t> sig(AE_SIG_WORDS, 0);
  if (AE_FillInAcqSignalParms(signal, sig.data()) != 0 || range >= signal->nRanges) return 0.0;
  const uint32_t* w = rangeAt(sig.data(), range);
  const double pass = AE_AcqRangeRetraceUsec(w);
  return withPasses ? pass * w[AE_R_PASSES] : pass;
}
}  // namespace

double EstimatedAcqTime(const AcqRecipe* recipe) {
  std::vector<uint32_t> block = scratchBlock();
  if (AE_FillInAcqParms(recipe, block.data()) != 0) return 0.0;
  return static_cast<double>(static_cast<int32_t>(block[AE_HDR_SET_USEC]));
}

double EstimatedInterSetTime(const AcqRecipe* recipe) {
  std::vector<uint32_t> block = scratchBlock();
  if (AE_FillInAcqParms(recipe, block.data()) != 0) return 0.0;
  const uint32_t n = block[AE_HDR_N_SIGNALS];
  if (n == 0) return static_cast<double>(block[AE_HDR_INTER_SET]);
  const uint32_t* first = signalAt(block.data(), 0);
  const uint32_t* last = signalAt(block.data(), static_cast<int>(n) - 1);
  const uint32_t lastRanges = last[AE_SIG_N_RANGES];
  double t = static_cast<double>(first[AE_SIG_FLYBACK]) + last[AE_SIG_EXTRA] +
             block[AE_HDR_INTER_SET];
  if (first[AE_SIG_N_RANGES] > 0) t += rangeAt(first, 0)[AE_R_SETTLE];
  if (lastRanges > 0) t += rangeAt(last, static_cast<int>(lastRanges) - 1)[AE_R_SPARE];
  return t;
}

double EstimatedRangeAcqTime(const AcqSignalInfo* signal, uint16_t range) {
  return rangeTime(signal, range, true);
}

double EstimatedRangeRetraceAcqTime(const AcqSignalInfo* signal, uint16_t range) {
  return rangeTime(signal, range, false);
}

float AEUsecPerSIMIteration(uint16_t nIons) {
  if (nIons == 0) return 0.0f;  // no ions: no iteration to time
  AcqRecipe recipe{};
  recipe.nSignals = 1;
  AcqSignalInfo& s = recipe.signals[0];
  s.code = 3;
  s.abundanceGain = 1.0f;
  s.nRanges = 1;
  AcqRange& r = s.ranges[0];
  r.usecPerTic = msConfig.oldUsecPerTic;
  r.nAverage = 1;
  r.repeatCount = 1;
  r.samples = nIons;
  r.preStartMass = r.filterStartMass = r.startMass = r.endMass = 10.0f;
  r.filterEndMass = r.postEndMass = r.nextStartMass = 10.0f;
  r.ceiling = 2147483647;
  r.nPoints = 30;
  std::vector<uint32_t> block = scratchBlock();
  double set = 0.0;
  if (AE_FillInAcqParms(&recipe, block.data()) == 0)
    set = static_cast<double>(static_cast<int32_t>(block[AE_HDR_SET_USEC]));
  return static_cast<float>((set - AEInterSetUsec()) / nIons);
}
