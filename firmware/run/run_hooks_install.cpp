// The targets of the run hooks that the layers below run control provide: the engine's run time,
// the status light's run state, the stop of the zone ramps, the run-start step of the run event
// log (emptied on the Quill family) and the control core's automatic run-ready step. The
// acquisition monitor's and hold-off targets belong to the acquisition commands.
#include "firmware/access/instrument_hooks.h"
#include "firmware/control/ms_cal.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/status_light.h"
#include "firmware/control/zone.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/run_event_log.h"

namespace {

void quillClearsRunEventLog() {
  if (msIsQuill()) clearRunEventLog();
}

}  // namespace

void runHooksInstall() {
  InstrumentTargets targets;
  targets.setRunTime = AESetRunTime;
  targets.runLightState = SLupdateRunState;
  targets.stopZoneRamps = zoneStopRamps;
  targets.runStartEventLog = quillClearsRunEventLog;
  targets.autoRunReady = autoRunRdy;
  InstrumentTargetsInstall(targets);
}
