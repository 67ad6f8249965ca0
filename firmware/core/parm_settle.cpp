// The settling time of a parameter change: HARD outputs from their constants, aliases and
// aggregates through what they stand for.
#include "firmware/core/parm_settle.h"

#include <cmath>

#include "firmware/core/parm_list.h"
#include "firmware/core/parm_read.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

// Whole microseconds of a time in seconds, saturated to the u32 (NaN and negative times give 0).
uint32_t usecOf(double seconds) {
  const double us = std::trunc(seconds * 1000000.0);
  if (!(us > 0.0)) return 0;
  if (us >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(us);
}

uint32_t addSaturated(uint32_t a, uint32_t b) { return b > 0xFFFFFFFFu - a ? 0xFFFFFFFFu : a + b; }

}  // namespace

uint32_t hardParmDelay(uint16_t signal, Parm* parm, double change) {
  // Checked for a change of 0 too: the constants are read from the HARD part whatever the change.
  requireHard(parm);
  double steps = 0.0;
  if (change != 0.0) {
    const double r = parmResolutionSS(signal, parm);
    const double span = parmMaxValueSS(signal, parm) - parmMinValueSS(signal, parm);
    double c = std::fabs(change);
    if (c > span) c = span;
    if (c < r) c = r;
    steps = std::trunc(c / r + 0.5);
  }
  return usecOf(parm->hard.fixedDelay + steps * parm->hard.stepDelay);
}

uint32_t parmDelay(uint16_t signal, Parm* parm, double change) {
  switch (parm->type) {
    case PARM_HARD:
      return hardParmDelay(signal, parm, change);
    case PARM_ALIAS: {
      // The size of the change is converted, not its sign: a conversion that clamps below 0
      // (mass to DAC code) would make every downward move cost only the fixed time.
      const double base =
          unaliasedParmValue(parm, std::fabs(change)) - unaliasedParmValue(parm, 0.0);
      Parm* end = unaliasedParm(parm);
      return end->type == PARM_ALIAS ? 0 : parmDelay(signal, end, base);
    }
    case PARM_AGGREGATE: {
      ParmList list;
      parmListInit(&list);
      if (parm->aggregate.expand != nullptr) parm->aggregate.expand(&list, signal, parm, change, 1);
      parmListFlushExtraStableDelay(&list);
      uint32_t total = 0;
      for (uint16_t i = 0; i < list.count; ++i) total = addSaturated(total, list.entry[i].waitUsec);
      return total;
    }
    default:
      return 0;
  }
}

uint32_t parmMaxDelay(Parm* parm) {
  return parmDelay(0, parm, parmMaxValueSS(0, parm) - parmMinValueSS(0, parm));
}

uint32_t parmStableDelayWQSS(ParmList* list, uint16_t signal, Parm* parm, double value) {
  return parmDelay(signal, parm, value - parmActValueWQSS(list, signal, parm));
}

uint32_t parmStableDelaySS(uint16_t signal, Parm* parm, double value) {
  return parmDelay(signal, parm, value - parmActValueSS(signal, parm));
}

uint32_t parmStableDelay(Parm* parm, double value) {
  if (parm->signalSpecific) {
    postError(ERR_SYSTEM, "Attempt to get 1 stable delay for signal-specific parm '%s'.",
              parm->mnemonic);
    return 0;
  }
  return parmStableDelaySS(0, parm, value);
}

uint32_t parmSignalChangeDelay(Parm* parm, uint16_t from, uint16_t to) {
  const double change = signedParmValue(to, parm, parmOnValueSS(to, parm)) -
                        signedParmValue(from, parm, parmOnValueSS(from, parm));
  return parmDelay(to, parm, change);
}
