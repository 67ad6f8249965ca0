// The calibrant time-out CSTO and the injection-valve watch MSV.
#include "firmware/control/inlet_watchdogs.h"

#include <algorithm>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

constexpr uint16_t RDY_SUBSET_CALIBRANT = 16;
constexpr uint32_t CSTO_PERIOD_USEC = 1000000;
constexpr uint32_t MSV_PERIOD_USEC = 500000;

// Left on while the MS is not on, and neither moved nor looked at: the calibrant goes off.
void cstoCheck() {
  if (!rdyLevelIncludes(RDY_SUBSET_CALIBRANT)) return;
  const double sinceOn = SecSinceAcqLevelOn();
  const double sinceCds = SecSinceCDSState();
  Parm* csto = parmMnemonicPtr("csto");
  const double limit = csto != nullptr ? parmOnValue(csto) : 0.0;
  if (limit <= 0.0 || std::min(sinceOn, sinceCds) <= limit) return;
  traceMsg("cstoEngine: CS Timeout.  Shuting down calibrant system . . .");
  traceMsg("cstoEngine: Since (o=%.1lf, c=%.1lf), csto=%.1lf", sinceOn, sinceCds, limit);
  // The change of "cds" reaches its hook in this process, which holds "CDS" already.
  acqLevelSet(ACQ_LEVEL_OFF, RDY_SUBSET_CALIBRANT);
}

}  // namespace

void cstoEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    // Without the lock (posted there) the check is skipped and nothing is given back.
    if (LockCDS(0) == 0) {
      CatchLongJump([] { cstoCheck(); });
      UnlockCDS();
    }
    YieldCPU(CSTO_PERIOD_USEC);
  }
}

void msvEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  CatchLongJump([] {
    const int16_t found = sensorMnemonicIndex("msvalve");
    if (found < 0) errorRaise(ERR_SYSTEM, "MSV Error: No 'msvalve' sensor mnemonic defined.");
    const auto valve = static_cast<uint16_t>(found);
    bool noted = false;  // the reading of the first pass since run starts were enabled
    double before = 0.0;
    for (;;) {
      if (instRunStartsEnabled()) {
        if (!noted) {
          before = getLastSensorValue(valve);
          noted = true;
        }
        const double now = getLastSensorValue(valve);
        // Load to inject; a valve already at inject starts nothing until it has been back.
        if (before == 0.0 && now != 0.0) {
          traceMsg("MSV: MS Valve switched from LOAD -> INJECT.");
          startRunFromInstrument(0.0);
        }
        before = now;
      } else {
        noted = false;
      }
      YieldCPU(MSV_PERIOD_USEC);
    }
  });
}
