// Settling times of changes, the stable-until time and the parameter status report.
#include "firmware/control/parm_delay.h"

#include <cmath>

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_list.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

uint8_t stableValid = 0;
TqTimerValue stableUntil = {};

namespace {

void requireHard(const Parm* parm) {
  if (parm->type != PARM_HARD) errorRaise(ERR_SYSTEM, "Mass spec hardware parameter required");
}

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

int hardParmDelaySet(Parm* parm, double fixedSeconds, double secondsPerStep) {
  requireHard(parm);
  parm->hard.fixedDelay = fixedSeconds;
  parm->hard.stepDelay = secondsPerStep;
  return 0;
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
    postError(ERR_SYSTEM, "Attempt to get 1 stable delay for signal-specific parm '%s'.", parm->mnemonic);
    return 0;
  }
  return parmStableDelaySS(0, parm, value);
}

int parmDelaySet(Parm* parm, double fixedSeconds, double secondsPerStep) {
  Parm* target = parm;
  if (parm->type == PARM_ALIAS) {
    // A time per alias step is a time per (scale) base steps; the fixed time is the same.
    secondsPerStep /= unaliasedParmValue(parm, 1.0) - unaliasedParmValue(parm, 0.0);
    target = unaliasedParm(parm);
  }
  if (target->type != PARM_HARD) {
    postError(ERR_SYSTEM, "Attempt to set delay values of non-HARD parm '%s'.", target->mnemonic);
    return -1;
  }
  return hardParmDelaySet(target, fixedSeconds, secondsPerStep);
}

void parmExtendStableUntil(uint32_t usec) {
  if (usec == 0) return;
  TqTimerValue t;
  readTqTimer(&t);
  timeAdd(&t, usec);
  if (timeCmp(&t, &stableUntil) > 0) {
    stableUntil = t;
    stableValid = 1;
  }
}

void parmStableReset() {
  stableValid = 0;
  readTqTimer(&stableUntil);
}

int parmWaitForAllStable() {
  if (stableValid) {
    const TqTimerValue until = stableUntil;
    waitUntil(&until);
    stableValid = 0;
    clearParmFaultMask();  // faults ignored while the parameters settled count again
  }
  return 0;
}

double parmStableSecRemaining(uint16_t signal, Parm* parm) {
  const uint32_t full = parmDelay(signal, parm, parmMaxValueSS(0, parm) - parmMinValueSS(0, parm));
  const uint32_t elapsed = timeSince(&unaliasedParm(parm)->lastChange);
  if (full < elapsed) return 0.0;
  return (full - elapsed) / 1000000.0;
}

int parmGetStatus(uint16_t signal, Parm* parm, double* value, uint16_t size, char* text,
                  double* seconds) {
  uint16_t slot = parm->signalSpecific ? CurrentEditSignal() : 0;
  if (slot >= MS_SIGNAL_SLOTS) slot = 0;
  Parm* end = unaliasedParm(parm);
  if (end->type != PARM_HARD || end->getStatus == nullptr) {
    *value = parm->slot[slot].act;
    if (size > 0) text[0] = '\0';
    *seconds = end->type == PARM_HARD ? parmStableSecRemaining(signal, end) : 0.0;
    return 0;
  }
  *value = 0.0;
  *seconds = 0.0;
  if (end->getStatus->status != nullptr) end->getStatus->status(value, size, text, seconds);
  return 0;
}
