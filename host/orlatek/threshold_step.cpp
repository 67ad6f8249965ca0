// One round of the threshold search: the peaks of two tune masses are profiled and, until both
// reach their thresholds, the signal is raised: the repeller first (when included), then the
// electron multiplier once gain and offset are at their minimum, else the AMU offset and gain are
// lowered (wider, taller peaks). An overloaded detector lowers the multiplier and measures again.
#include <algorithm>

#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_step_common.h"
#include "host/orlatek/tune_steps.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kGain = 0;
constexpr int kOffset = 1;
constexpr int kRepeller = 3;
constexpr int kEmVolts = 7;
constexpr int kRepellerRampSteps = 5;
constexpr int kTextMultiplierLowered = 2514;

}  // namespace

// One call measures both masses and raises the signal at most once; with *done still 0 and status
// 0 the search goes on with another call, which downloads and measures again. *done 1 with status
// 0 also comes from a stop, so it alone does not prove that the thresholds were reached.
int ThresholdStep(int a, int b, int repeller, int resetAxis, int* done) {
  *done = 0;
  if (const int status = tune_step::SharedBufferEnsure(); status != 0) return status;
  TuneMassWindowsUpdate();
  TuneRecord& tune = LiveTune;
  TuneMassBlock& block = tune.tuneMassBlock;
  if (a < 1 || b < 1 || a > static_cast<int>(kTuneMassCount) ||
      b > static_cast<int>(kTuneMassCount)) {
    *done = 1;
    return kStatusDevelopment;
  }
  // Equal masses make b the low one; below, the low mass steers the offset and the high mass the
  // gain.
  const int lowK = block.tuneMasses[a - 1].mass < block.tuneMasses[b - 1].mass ? a : b;
  const int highK = lowK == a ? b : a;
  if (resetAxis != 0) {
    tune.massGain = 0.0;
    tune.massOffset = 0.0;
  }

  int status = 0;
  // Only the round's first ProfileAcquire gets reset 1; the second mass and repeats get 0.
  int reset = 1;
  double maxima[2] = {0.0, 0.0};
  const int ks[2] = {lowK, highK};
  for (int i = 0; i < 2 && *done == 0; ++i) {
    const int k = ks[i];
    int measured = 0;
    while (measured == 0 && *done == 0) {
      int check = 0;
      if (MsParamsDownloadAndCheck(&check) == 0) {
        // A detector overload is the multiplier's to answer below; anything else ends the round.
        if (tune_step::MsStatusProblem(check)) {
          ErrorClose(check);
        } else {
          status = check;
          *done = 1;
        }
      }
      if (*done == 0) {
        const int acquired = ProfileAcquire(block.windows[k - 1], k, reset, 1);
        reset = 0;
        if (acquired == 0) {
          tune_step::GraphCellLoad(k);
          measured = 1;
        } else if (tune_step::MsStatusProblem(acquired)) {
          char text[CP_MSG_SIZE] = "";
          cp_PrepPutMsg(CP_MSG_INFO, text, kTextMultiplierLowered, tune.paramValues[kEmVolts]);
          // A return other than 0 leaves measured at 0, so the loop downloads again and profiles
          // the same mass once more; 0 ends the round.
          ErrorClose(acquired);
          *done = measured = EmVoltageStepDown() == 0 ? 1 : 0;
        } else {
          status = acquired;
          *done = 1;
        }
      }
      // Checked after a good measurement too, so a stop ends the round before the settings below
      // change.
      if (cpv_state == CP_STATE_STOP) *done = 1;
    }
    if (measured != 0) maxima[i] = static_cast<double>(PeakStatsOf[k].maximum);
  }
  if (*done != 0 || status != 0) {
    *done = 1;
    return status;
  }

  const bool okL = maxima[0] >= block.tuneMasses[lowK - 1].threshold;
  const bool okH = maxima[1] >= block.tuneMasses[highK - 1].threshold;
  *done = okL && okH ? 1 : 0;
  if (*done != 0) return 0;

  const bool q7 = ModelIsQ7();
  const double gainDecrement = q7 ? 1.5 : 30.0;
  const double offsetDecrement = q7 ? 1.076 : 30.0;
  double* p = tune.paramValues;
  const ParamDef* defs = tune.paramDefs;
  const bool e = p[kEmVolts] >= defs[kEmVolts].maximum;
  const bool g = p[kGain] <= defs[kGain].minimum;
  bool o = p[kOffset] <= defs[kOffset].minimum;
  // A repeller left out counts as being at its maximum, so the search passes over it.
  const bool r = p[kRepeller] >= defs[kRepeller].maximum || repeller == 0;
  if (e && g && o && r) {
    *done = 1;
    return kStatusNotEnoughSignal;
  }
  if (!r) {
    // With a ramp step of 1, a value of 98 and a maximum of 100, min(103, 100) gives 100.
    p[kRepeller] = std::min(p[kRepeller] + kRepellerRampSteps *
                                               block.paramRampDefs[kRepeller].rampStep,
                            defs[kRepeller].maximum);
  } else if (g && o) {
    p[kEmVolts] = std::min(p[kEmVolts] + block.paramRampDefs[kEmVolts].rampStep,
                           defs[kEmVolts].maximum);
  } else {
    // The offset also falls for a high mass that is too weak once the gain can go no lower.
    if (!okL || g) p[kOffset] = std::max(p[kOffset] - offsetDecrement, defs[kOffset].minimum);
    // Read again after the step: an offset that has just reached its minimum lets the gain fall in
    // the same round, even when the high mass is strong enough.
    o = p[kOffset] <= defs[kOffset].minimum;
    if (!okH || o) p[kGain] = std::max(p[kGain] - gainDecrement, defs[kGain].minimum);
  }
  return status;
}
