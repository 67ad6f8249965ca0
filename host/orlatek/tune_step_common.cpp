// What the tune steps share (see tune_step_common.h).
#include "host/orlatek/tune_step_common.h"

#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"

namespace tune_step {

// Small helpers for the tune steps that work on program-wide state: the one data buffer handle,
// the current fault state and the live record's graphics switch.
int SharedBufferEnsure() { return GlobalBufferEnsure(&DataBufferHandle, nullptr, 0); }

bool MsStatusProblem(int status) {
  // Status 0 ends the test before the error number is looked up.
  return status != 0 && ErrorNumberGet(status) == kStatusMsStatus && FaultStateCurrent() == 1;
}

void GraphCellLoad(int k) {
  if (LiveTune.graphicsOn != 0) TuneGraphCellLoad(k, 1);
}

}  // namespace tune_step
