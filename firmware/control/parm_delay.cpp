// The settling constants, the stable-until time and the parameter status report.
#include "firmware/control/parm_delay.h"

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

// Clearing the flag leaves the last time in stableUntil, so the two must be read together: the
// time alone does not tell that a wait is pending.
uint8_t stableValid = 0;
TqTimerValue stableUntil = {};

int hardParmDelaySet(Parm* parm, double fixedSeconds, double secondsPerStep) {
  requireHard(parm);
  parm->hard.fixedDelay = fixedSeconds;
  parm->hard.stepDelay = secondsPerStep;
  return 0;
}

int parmDelaySet(Parm* parm, double fixedSeconds, double secondsPerStep) {
  Parm* target = parm;
  // The difference between the base values for 1 and 0 cancels the offset and leaves the scale. If
  // one alias unit is 10 base units, 0.5 s per alias step is stored as 0.05 s per base step.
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
  // Changes overlap rather than add up: with 10 s still pending, a change needing 4 s moves
  // nothing.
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
  // With nothing pending the call returns at once and leaves the fault mask as it is.
  if (stableValid) {
    const TqTimerValue until = stableUntil;
    waitUntil(&until);
    stableValid = 0;
    clearParmFaultMask();  // faults ignored while the parameters settled count again
  }
  return 0;
}

double parmStableSecRemaining(uint16_t signal, Parm* parm) {
  // The range is signal 0's, whichever signal is asked for.
  const uint32_t full = parmDelay(signal, parm, parmMaxValueSS(0, parm) - parmMinValueSS(0, parm));
  const uint32_t elapsed = timeSince(&unaliasedParm(parm)->lastChange);
  // Compared before the unsigned subtraction, which would wrap once the time is over. With 2000000
  // needed and 500000 elapsed, 1.5 s remain.
  if (full < elapsed) return 0.0;
  return (full - elapsed) / 1000000.0;
}

int parmGetStatus(uint16_t signal, Parm* parm, double* value, uint16_t size, char* text,
                  double* seconds) {
  // The slot comes from the edit signal; the signal argument serves only the remaining seconds.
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
  // Only the newest hook is called. Value and seconds are preset to 0, but the text is not, so the
  // hook has to write it.
  if (end->getStatus->status != nullptr) end->getStatus->status(value, size, text, seconds);
  return 0;
}
