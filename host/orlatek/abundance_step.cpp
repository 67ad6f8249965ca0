// One step of the electron-multiplier adjustment: the tune masses are profiled and the largest
// peak compared with the two target abundances; the multiplier goes one ramp step down or up, or
// the adjustment is done. A multiplier that has moved both ways ends it too.
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_step_common.h"
#include "host/orlatek/tune_steps.h"
#include "host/orlatek/tune_windows.h"

int AbundanceStep(double upper, double lower, int* done, int* lowered, int* raised, double* mass,
                  double* abundance) {
  *done = 0;
  if (const int status = tune_step::SharedBufferEnsure(); status != 0) return status;
  TuneMassWindowsUpdate();
  *abundance = 0.0;
  int status = 0;
  *done = MsParamsDownloadAndCheck(&status) != 0 ? 0 : 1;
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  const int count = block.tuneMassCount;
  for (int k = 1; k <= count && k <= static_cast<int>(kTuneMassCount) && *done == 0; ++k) {
    status = ProfileAcquire(block.windows[k - 1], k, k == 1 ? 1 : 0, 1);
    *done = status != 0 ? 1 : 0;
    if (status != 0) break;
    const PeakStats& stats = PeakStatsOf[k];
    if (static_cast<double>(stats.maximum) > *abundance) {
      *abundance = static_cast<double>(stats.maximum);
      *mass = stats.baseMass;
    }
    tune_step::GraphCellLoad(k);
  }
  if (*done != 0 && tune_step::MsStatusProblem(status)) {
    // The signal overloads the detector: one step down, and the status still goes back.
    *done = (EmVoltageStepDown() == 0 || (*raised != 0 && *lowered != 0)) ? 1 : 0;
    *lowered = 1;
    return status;
  }
  if (*done == 0 && status == 0) {
    if (*abundance > upper) {
      if (EmVoltageStepDown() != 0) {
        *lowered = 1;
      } else {
        status = kStatusMultiplierAtZero;
        *done = 1;
      }
    } else if (*abundance < lower) {
      const int moved = EmVoltageStepUp();
      *done = moved == 0 ? 1 : 0;
      if (moved != 0) *raised = 1;
    } else {
      *done = 1;
    }
  }
  if (*raised != 0 && *lowered != 0) *done = 1;
  return status;
}
