// The scan groups' shared record, its lock, and the rules that keep its mass ranges within what
// the calibrated mass axis and the configured mass range allow: attainability, the recheck mark
// a calibration change sets, and the re-fit after a new configured mass range.
#include "firmware/commands/scan_groups.h"

#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/core/ms_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"

ScnParms* scnParms = nullptr;
OsSemId scnParmSet = nullptr;

ScnLock::ScnLock() {
  if (scnParmSet == nullptr || scnParms == nullptr) {
    errorRaise(ERR_SYSTEM, "SCN subsystem parameters not initialized.");
  }
  const int status = LockParmSet(scnParmSet, 0);
  if (status != 0) LongJump(status);
}

ScnLock::~ScnLock() { UnlockParmSet(scnParmSet); }

bool scanMassAttainable(double mass) { return axisMassAttainable(static_cast<float>(mass)); }

bool scanRangeAttainable(double low, double high) {
  return scanMassAttainable(low) && scanMassAttainable(high);
}

void scanRaiseNotAttainable() {
  errorRaise(ERR_MASS_NOT_ATTAINABLE, "Mass range not attainable by instrument");
}

void scanCheckGroupAttainable(const ScanGroup& group) {
  const uint16_t n = group.rangeCount <= SCN_RANGE_COUNT ? group.rangeCount : SCN_RANGE_COUNT;
  for (uint16_t r = 0; r < n; ++r) {
    if (!scanRangeAttainable(group.startMass[r], group.endMass[r])) scanRaiseNotAttainable();
  }
}

void recheckScanParms(ScanSignalSettings* settings) {
  ScnLock lock;
  scanCheckGroupAttainable(settings->groups[settings->activeGroup]);
  settings->recheck = 0;
}

void requestRecheck(uint16_t signal) {
  if (signal >= SCN_SIGNAL_COUNT) return;
  {
    ScnLock lock;
    scnParms->signals[signal].recheck = 1;
  }
  // Outside "SCN": the rebuild takes "ACQU" and then this root's lock again through FillIn.
  NoteNewAcquireRecipe();
}

double scanRefitMass(double mass) {
  if (mass < msConfig.minMass) mass = msConfig.minMass;
  if (mass >= msConfig.maxMass) mass = msConfig.maxMass;
  return mass;
}

void scanRefitAll() {
  ScnLock lock;
  const uint16_t last = msConfig.maxSignals < SCN_SIGNAL_COUNT ? msConfig.maxSignals
                                                                : SCN_SIGNAL_COUNT - 1;
  for (uint16_t s = 0; s <= last; ++s) {
    for (ScanGroup& g : scnParms->signals[s].groups) {
      if (g.rangeCount == 0) continue;
      for (uint16_t r = 0; r < g.rangeCount && r < SCN_RANGE_COUNT; ++r) {
        g.startMass[r] = scanRefitMass(g.startMass[r]);
        g.endMass[r] = scanRefitMass(g.endMass[r]);
      }
      g.step = g.stepCount * msConfig.massStep;
    }
  }
}

uint16_t scanLog2SampleCount(uint16_t samples) {
  if (samples <= 2) return 1;
  uint16_t count = 1;
  while (samples > 2) {
    samples /= 2;
    ++count;
  }
  return count;
}
