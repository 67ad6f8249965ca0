// The peak-width adjustment: the peaks of tune mass 1 and a second tune mass are profiled and the
// AMU gain (parameter 0: the widths' slope over the mass) and AMU offset (parameter 1: the width
// at mass 0) are moved until both widths lie near the target of the first tune mass's width
// level and near each other.
#include <cmath>
#include <cstdio>

#include "host/orlatek/display_window.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_step_common.h"
#include "host/orlatek/tune_steps.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Brings two peak widths to their target by repeated passes over the live tune record. Each pass
// downloads the parameters, profiles the lower and then the higher mass, and reads the widths from
// PeakStatsOf; it then either changes the multiplier voltage, stops, or corrects gain and offset
// in LiveTune. The outer loop reports each pass, limits their number and snaps the two parameters
// to their steps at the end.
constexpr int kGain = 0;
constexpr int kOffset = 1;
constexpr int kEmVolts = 7;
constexpr int kTextWidths = 2212;
constexpr int kTextMultiplierRaised = 2484;
constexpr int kTextAdjustment = 2489;

double clampTo(double value, double low, double high) {
  return value < low ? low : (value > high ? high : value);
}

// The width of tune mass k at the level chosen by `level` (1: 10 %, else 50 %).
double widthAt(int k, int level) {
  return level != 0 ? PeakStatsOf[k].width10 : PeakStatsOf[k].width50;
}

// Shows string `code` as a message of kind 0 with its text traced.
int messageTraced(int code, const char* text) {
  StatusMessagePut(CP_MSG_INFO, code, text);
  return TraceLineWrite(text);
}

}  // namespace

int PeakWidthsStep(int a, int b, double* widthHigh, double* widthLow, int* stop, int* changed,
                   int mode) {
  TuneRecord& tune = LiveTune;
  TuneMassBlock& block = tune.tuneMassBlock;
  // Both numbers index the tune masses as a - 1 and b - 1, so they are checked before any use.
  if (a < 1 || b < 1 || a > static_cast<int>(kTuneMassCount) ||
      b > static_cast<int>(kTuneMassCount)) {
    *stop = 1;
    return kStatusDevelopment;
  }
  const bool q7 = ModelIsQ7();
  double maxd = q7 ? 2.5 : 50.0;
  double gainFactor = block.widthGainFactor;
  double offsetFactor = block.widthOffsetFactor;
  double scalar = 0.0;
  // A macro variable that exists overrides the default: brmaxd the largest change per pass, brgfac
  // and brofac the two divisors.
  if (cp_GetScalar("brmaxd", &scalar) == 0) maxd = scalar;
  if (cp_GetScalar("brgfac", &scalar) == 0) gainFactor = scalar;
  if (cp_GetScalar("brofac", &scalar) == 0) offsetFactor = scalar;
  // The level of tune mass a picks the width and the targets for both peaks.
  const int level = block.tuneMasses[a - 1].peakWidthLevel;
  const double* targets = level != 0 ? block.widthTargets10 : block.widthTargets50;

  const int lowK = block.tuneMasses[b - 1].mass < block.tuneMasses[a - 1].mass ? b : a;
  const int highK = lowK == a ? b : a;
  const double mL = block.tuneMasses[lowK - 1].mass;
  const double mH = block.tuneMasses[highK - 1].mass;

  int status = 0;
  // The span divides both corrections below. It is cut to whole amu, so 9.9 is refused and 10.0
  // passes; a equal to b gives 0 and is refused too.
  if (std::trunc(mH - mL) < 10.0) {
    *stop = 1;
    status = kStatusMassesTooClose;
  } else {
    *stop = MsParamsDownloadAndCheck(&status) != 0 ? 0 : 1;
  }

  // Each tune mass profiled, then the download that the next profile or step needs.
  double maxima[2] = {0.0, 0.0};
  // The order must match that of widths: the lower mass fills widthLow, though widthHigh comes
  // first in the parameter list.
  const int ks[2] = {lowK, highK};
  double* widths[2] = {widthLow, widthHigh};
  for (int i = 0; i < 2 && *stop == 0; ++i) {
    const int k = ks[i];
    status = ProfileAcquire(block.windows[k - 1], k, i == 0 ? 1 : 0, 1);
    *stop = status != 0 ? 1 : 0;
    if (tune_step::MsStatusProblem(status)) *changed = EmVoltageStepDown();
    if (*stop != 0) break;
    tune_step::GraphCellLoad(k);
    *widths[i] = widthAt(k, level);
    maxima[i] = static_cast<double>(PeakStatsOf[k].maximum);
    *stop = MsParamsDownloadAndCheck(&status) != 0 ? 0 : 1;
  }

  const double wLo = *widthLow;
  const double wHi = *widthHigh;
  if (*stop == 0) {
    const double dLH = std::fabs(wLo - wHi);
    const double dL = std::fabs(wLo - targets[0]);
    const double dH = std::fabs(wHi - targets[0]);
    // Mode 0 only measures: with stop set here, neither the voltage nor gain and offset are
    // touched, and the widths go back to the caller.
    if (mode == 0) *stop = 1;
    if (*stop == 0 && *changed == 0) {
      // Thresholds are cut to whole numbers, so 1000.9 acts as 1000. A nonzero result from the
      // voltage step skips the rest of this pass, and the peaks are profiled again before any
      // width is corrected.
      if (maxima[0] < std::trunc(block.tuneMasses[lowK - 1].widthThreshold) ||
          maxima[1] < std::trunc(block.tuneMasses[highK - 1].widthThreshold)) {
        *changed = EmVoltageStepUp();
      }
    }
    // targets holds the wanted width, its tolerance and the largest difference between the peaks.
    // With 0.50, 0.05 and 0.03, widths of 0.53 and 0.47 each pass alone but differ by 0.06, so the
    // adjustment goes on.
    if (*stop == 0 && *changed == 0 && dLH <= targets[2] && dL <= targets[1] &&
        dH <= targets[1]) {
      *stop = 1;
      ErrorClose(status);
      status = 0;
    }
  }
  if (*stop == 0 && *changed == 0) {
    const ParamDef& gainDef = tune.paramDefs[kGain];
    const ParamDef& offsetDef = tune.paramDefs[kOffset];
    const double g = tune.paramValues[kGain];
    const double o = tune.paramValues[kOffset];
    const double narrow = targets[0] - targets[1];
    const double wide = targets[0] + targets[1];
    // Lower gain and offset widen the peaks here, so with both at their minimum nothing is left to
    // widen them. The tests that follow may replace this status, the last match winning.
    if (g <= gainDef.minimum && o <= offsetDef.minimum && wLo < narrow && wHi < narrow) {
      status = kStatusPeaksTooNarrow;
    }
    if (wHi > wLo && g >= gainDef.maximum) status = kStatusHighPeakTooWide;
    if (wLo > wide && wHi > wide && o >= offsetDef.maximum) status = kStatusPeaksTooLarge;

    // Widths 0.50 at mass 100 and 0.60 at mass 500 with a factor of 0.0005 give 0.10 / (400 x
    // 0.0005) = 0.5, so the gain rises.
    double dG = clampTo((wHi - wLo) / ((mH - mL) * gainFactor), -maxd, maxd);
    // Two zero widths carry no slope, so a fixed step down replaces the computed 0.
    if (wLo <= 0.0 && wHi <= 0.0) dG = q7 ? -0.5 : -10.0;
    tune.paramValues[kGain] = clampTo(g + dG, gainDef.minimum, gainDef.maximum);
    // The straight line through the two widths, at mass 0.
    const double w0 = (mH * wLo - mL * wHi) / (mH - mL);
    // With the same widths w0 is (500 x 0.50 - 100 x 0.60) / 400 = 0.475; a target of 0.50 and a
    // factor of 0.05 lower the offset by 0.5.
    const double dO = clampTo((w0 - targets[0]) / offsetFactor, -maxd, maxd);
    tune.paramValues[kOffset] = clampTo(o + dO, offsetDef.minimum, offsetDef.maximum);
    // Stops only after the limited values have been stored, so they stay in the tune record.
    if (status != 0) *stop = 1;
  }
  // A span from 10 to below 100 amu is only a notice: it leaves stop alone and never hides another
  // status.
  if (status == 0 && std::trunc(mH - mL) < 100.0) status = kStatusCalibrationNarrow;
  return status;
}

int PeakWidthsAdjust(int k, int option) {
  TuneRecord& tune = LiveTune;
  double widthLow = 0.0;
  double widthHigh = 0.0;
  // An option of 0 or less makes a single measuring pass; a positive one is the largest number of
  // passes.
  const int mode = option > 0 ? 1 : 0;
  TuneMassWindowsUpdate();
  ProfileWindowPeakSet();

  char text[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(text, sizeof text, kTextAdjustment);
  if (const int status = messageTraced(kTextAdjustment, text); status != 0) return status;
  if (tune.graphicsOn != 0) {
    DisplayCloseQuiet();
    if (const int status = TuneGraphOpen(0, 0, 1, CharCellWidth, CharCellHeight); status != 0) {
      return status;
    }
  }

  int iteration = 1;
  int stop = 0;
  int changed = 0;
  while (stop == 0) {
    const int status = PeakWidthsStep(1, k, &widthHigh, &widthLow, &stop, &changed, mode);
    // A stop request takes effect after the pass, which is still reported, and ends through the
    // normal exit.
    if (OperationStopRequested() != 0) stop = 1;
    if (status != 0 && status != kStatusCalibrationNarrow) {
      DisplayCloseQuiet();
      return status;
    }
    if (status == kStatusCalibrationNarrow) {
      cp_PrepMsgLen(text, sizeof text, kStatusCalibrationNarrow);
      if (const int traced = messageTraced(kStatusCalibrationNarrow, text); traced != 0) {
        return traced;
      }
    }
    int code = kTextWidths;
    if (changed == 0) {
      cp_PrepMsgLen(text, sizeof text, kTextWidths, tune.paramValues[kGain],
                    tune.paramValues[kOffset], widthLow, widthHigh);
    } else {
      code = kTextMultiplierRaised;
      cp_PrepMsgLen(text, sizeof text, kTextMultiplierRaised, tune.paramValues[kEmVolts]);
      // Cleared so that the next pass may correct the widths again.
      changed = 0;
    }
    if (const int traced = messageTraced(code, text); traced != 0) return traced;
    ++iteration;
    // With option 3 the counter reaches 4 after the third unfinished pass, which ends the
    // adjustment without snapping the parameters.
    if (iteration > option && option >= 1 && stop == 0) {
      cp_PrepMsgLen(text, sizeof text, kStatusWidthsNotConstant);
      StatusMessagePut(CP_MSG_ERROR, kStatusWidthsNotConstant, text);
      TraceLineWriteQuiet(text);
      return kStatusWidthsNotConstant;
    }
  }
  ParamSnapToStep(kGain, &tune.paramValues[kGain]);
  ParamSnapToStep(kOffset, &tune.paramValues[kOffset]);
  return 0;
}
