// The tune editor's three corrections of the type-4 menu: Adjust Mass Axis, Adjust Widths and
// Mid-Mass Correction (editor_actions.h). Each profiles the tune masses into the Tune Graph,
// computes new values from what it measured, sends them and profiles again to show the result.
#include <cmath>
#include <initializer_list>
#include <string>

#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_actions.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_steps.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kTextDone = 2253;  // "Done."
// Pairs whose settings the mid-mass correction rewrites. Masses lie at the even positions of an
// entry's values and settings at the odd ones, so ten pairs cover values 0 to 19.
constexpr int kMidMassPairs = 10;
constexpr int kMidMassValuesNeeded = 12;  // pairs 0 to 5

// A NaN fails both comparisons and comes back unchanged, so a caller has to test for finite values
// itself, before or after the clamp.
double within(double value, double low, double high) {
  return value < low ? low : (value > high ? high : value);
}

bool allFinite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

// One correction's run: a display failure (returned by the handler: it ends the editor) kept
// apart from an instrument failure (it ends only the action). Each step is skipped after either.
struct Run {
  int display = 0;
  int instrument = 0;
  bool ok() const { return display == 0 && instrument == 0; }

  // Windows are counted from 0 but profiles from 1, so profile k uses window k - 1. A failure is
  // kept in `instrument`, and from then on ok() turns the remaining steps into no-ops.
  void acquire(int k) {
    if (ok()) instrument = ProfileAcquire(block().windows[k - 1], k, 1, 0);
  }
  void show(int k) {
    if (ok()) display = TuneGraphCellLoad(k, 1);
  }
  void profile(int k) {
    acquire(k);
    show(k);
  }
  void send() {
    if (ok()) instrument = ParametersSend(1);
  }
};

void acquiringShow() { StatusMessagePut(0, kTextAcquiring, AcquiringText().c_str()); }
// After a failure the acquiring text is left standing here; correctionEnd decides what follows.
void doneShow(const Run& run) {
  if (run.ok()) StatusMessagePut(0, kTextDone, nullptr);
}

// Profiles 1, 2 and 3 under the acquiring text, each shown as it comes.
void profilesShown(Run& run) {
  if (!run.ok()) return;
  acquiringShow();
  for (int k = 1; k <= 3; ++k) run.profile(k);
  doneShow(run);
}

// The common start: the shared buffer, no display, the windows recomputed, the parameters sent
// with the MS on, the Tune Graph open. False when the correction cannot go on.
bool correctionStart(Run& run) {
  run.display = GlobalBufferEnsure(&DataBufferHandle, nullptr, 0);
  if (run.display == 0) run.display = DisplayClose();
  if (run.display != 0) return false;
  // The windows come before the acquisitions, because Run::acquire passes them on as they stand in
  // the tune mass block.
  TuneMassWindowsUpdate();
  ProfileWindowPeakSet();
  // The Tune Graph bit is dropped because this run opens the graph itself below.
  TuneEditor->pendingWork &= ~kPendingTuneGraph;
  run.send();
  if (!run.ok()) return false;
  BusyCursorSet(nullptr, cpv_WaitCursor);
  TuneEditor->tuneMassCursor = 1;
  run.display = TuneGraphOpen(0, 0, 1, CharCellWidth, CharCellHeight);
  return run.ok();
}

// The end of a correction: a display failure returned, an instrument failure shown; otherwise
// the main dialog told with `message`, "Done." and the action ended.
int correctionEnd(const Run& run, UINT message) {
  // Reached on every path, also when the start failed before the wait cursor was set.
  BusyCursorSet(nullptr, cpv_ArrowCursor);
  // A display failure wins over an instrument failure and goes back to the caller without ending
  // the action here. An instrument failure is reported and 0 returned, so the editor stays open.
  if (run.display != 0) return run.display;
  if (run.instrument != 0) {
    ActionFail(run.instrument, 1);
    return 0;
  }
  // Posted, not sent: the main dialog handles it from its message queue, not inside this call. The
  // message carries no values.
  if (HWND main = EditorDialogs[kEditorMain]) PostMessageA(main, message, 0, 0);
  StatusMessagePut(0, kTextDone, nullptr);
  ActionEnd();
  return 0;
}

// An unreadable gaussian_mz counts as 0.0, which selects the base masses. Profile 1 alone decides
// for the pair, so it must have been acquired before this is asked.
bool centroidsUsed() {
  double gaussian = 0.0;
  if (cp_GetScalar("gaussian_mz", &gaussian) != 0) gaussian = 0.0;
  return CorrectionCentroidsUsed(gaussian, PeakStatsOf[1]);
}

// Profiles 1 and k + 1 under the acquiring text.
void pairProfiled(Run& run, int k) {
  if (!run.ok()) return;
  acquiringShow();
  run.profile(1);
  run.profile(k + 1);
  doneShow(run);
}

}  // namespace

std::string AcquiringText() {
  char text[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(text, sizeof text, kTextAcquiring);
  return std::string(text) + " ........";
}

// A centroid of exactly -1.0 counts as missing even when its valid flag is set.
bool CorrectionCentroidsUsed(double gaussianMz, const PeakStats& first) {
  return gaussianMz != 0.0 && first.centroidValid != 0 && first.centroid != -1.0;
}

// A peak without a valid centroid falls back to its own base mass, whatever was chosen for the
// pair.
double CorrectionPosition(const PeakStats& stats, bool centroids) {
  return centroids && stats.centroidValid != 0 ? stats.centroid : stats.baseMass;
}

// M1 and Mk are the true masses, m1 and mk the measured positions; r is the measured spacing over
// the true one. With 100 and 500 found at 100.2 and 500.6, r is 400.4 / 400 = 1.001: the gain
// changes by -0.001 times the scale and the offset by 100.1 - 100.2 = -0.1. Gain and offset are
// both input and output, and stay untouched when the call is refused.
int MassAxisCorrectionCompute(double M1, double Mk, double m1, double mk,
                              const MassAxisLimits& limits, double* gain, double* offset) {
  if (Mk == M1 || !allFinite({M1, Mk, m1, mk, *gain, *offset})) return kStatusMassesTooClose;
  const double r = (mk - m1) / (Mk - M1);
  const double newGain = *gain + (1.0 - r) * kCorrectionGainScale;
  const double newOffset = *offset + (r * M1 - m1);
  // Tested again because nearly equal masses can make the quotient overflow, and the clamp would
  // turn an infinity into a plausible limit.
  if (!allFinite({newGain, newOffset})) return kStatusMassesTooClose;
  *gain = within(newGain, limits.gainMinimum, limits.gainMaximum);
  *offset = within(newOffset, limits.offsetMinimum, limits.offsetMaximum);
  return 0;
}

// Fits a line through the two widths. For widths 0.8 at mass 100 and 1.0 at 500, s is 0.0005 and
// the line meets mass 0 at 0.8 - 0.05 = 0.75. The gain rises by s times the scale, and the offset
// moves by 0.75 minus the target width, so a line that starts too wide raises it.
int WidthsCorrectionCompute(double w1, double wk, double m1, double mk, const ParamDef& gainDef,
                            const ParamDef& offsetDef, double* gain, double* offset) {
  if (mk == m1 || !allFinite({w1, wk, m1, mk, *gain, *offset})) return kStatusImproperMasses;
  const double s = (wk - w1) / (mk - m1);
  double increment = s * kCorrectionGainScale;
  // Only a first peak wider than 1.0 damps the gain step: a width of 2.0 halves it, while 0.5
  // leaves it alone. The offset uses the undamped slope.
  if (w1 > 1.0) increment /= w1;
  const double newGain = *gain + increment;
  const double newOffset = *offset - ((kCorrectionTargetWidth - w1) + s * m1);
  if (!allFinite({newGain, newOffset})) return kStatusImproperMasses;
  *gain = within(newGain, gainDef.minimum, gainDef.maximum);
  *offset = within(newOffset, offsetDef.minimum, offsetDef.maximum);
  return 0;
}

// Checks what the computation reads: the masses of pairs 1 to 5, and that pair 3 differs from
// pairs 1 and 5, the two divisors. The mass of pair 0 is not read, so it is not tested.
bool MidMassEntryUsable(const DynamicRampEntry& entry) {
  if (entry.valueCount < kMidMassValuesNeeded) return false;
  const double* v = entry.values;
  if (!allFinite({v[2], v[4], v[6], v[8], v[10]})) return false;
  return v[2] != v[6] && v[10] != v[6];
}

// Bends a flat setting around pair 3. With widths 0.6, 0.5 and 0.6 the correction is 0.1; an
// offset of 2.0 then gives pair 3 a setting of 1.9. If pairs 1 to 3 have masses 100, 200 and 300,
// the slope is -0.0005 and pair 2 gets 1.95, provided the limits allow these values.
int MidMassCorrectionCompute(double w1, double w2, double w3, double offset,
                             const ParamDef& offsetDef, DynamicRampEntry* entry) {
  if (!MidMassEntryUsable(*entry) || !allFinite({w1, w2, w3, offset})) {
    return kStatusDataNotAvailable;
  }
  const double correction = (w1 + w3) / 2.0 - w2;
  // The work is done on a copy, so a refusal at the end leaves the caller's entry as it was.
  DynamicRampEntry out = *entry;
  double* v = out.values;
  // Each run starts from a flat line, which discards an earlier correction. Pairs 0, 1 and 5 to 9
  // keep this value.
  for (int j = 0; j < kMidMassPairs; ++j) v[2 * j + 1] = offset;
  const auto mass = [v](int j) { return v[2 * j]; };
  const auto setting = [v](int j) -> double& { return v[2 * j + 1]; };
  // Pair 3 has to be final, clamp included, before the slopes are taken, because pairs 2 and 4 are
  // interpolated towards it.
  setting(3) = within(setting(3) - correction, offsetDef.minimum, offsetDef.maximum);
  const double slopeLow = (setting(1) - setting(3)) / (mass(1) - mass(3));
  setting(2) = within(mass(2) * slopeLow + setting(1) - slopeLow * mass(1), offsetDef.minimum,
                      offsetDef.maximum);
  const double slopeHigh = (setting(5) - setting(3)) / (mass(5) - mass(3));
  setting(4) = within(mass(4) * slopeHigh + setting(5) - slopeHigh * mass(5), offsetDef.minimum,
                      offsetDef.maximum);
  // Checked after the clamping because within() lets a NaN through.
  for (int j = 0; j < kMidMassPairs; ++j) {
    if (!std::isfinite(setting(j))) return kStatusDataNotAvailable;
  }
  *entry = out;
  return 0;
}

// Two rounds: masses 1 and 2 first, then 1 and 3, the second starting from the gain and offset the
// first one sent. Tune masses are counted from 0 and peak statistics from 1, hence index k beside
// k + 1 for the same mass.
int MassAxisAdjust() {
  Run run;
  if (correctionStart(run)) {
    for (int k = 1; k <= 2 && run.ok(); ++k) {
      pairProfiled(run, k);
      if (!run.ok()) break;
      const bool centroids = centroidsUsed();
      // Local copies, so that a refused computation leaves the live gain and offset alone.
      double gain = LiveTune.massGain;
      double offset = LiveTune.massOffset;
      run.instrument = MassAxisCorrectionCompute(
          block().tuneMasses[0].mass, block().tuneMasses[k].mass,
          CorrectionPosition(PeakStatsOf[1], centroids),
          CorrectionPosition(PeakStatsOf[k + 1], centroids), LiveMassAxisLimits, &gain, &offset);
      if (!run.ok()) break;
      LiveTune.massGain = gain;
      LiveTune.massOffset = offset;
      // The new values go out in the send below, so the parameter bit need not stay set for them.
      TuneEditor->pendingWork &= ~kPendingParams;
      run.send();
    }
    profilesShown(run);
  }
  return correctionEnd(run, EDITOR_MSG_MASS_AXIS);
}

// The same two rounds as the mass axis, but on the widths at half height. Parameter 0 is the gain
// and parameter 1 the offset, each clamped to its own definition. The slope is taken over the
// measured positions, not the nominal masses.
int WidthsAdjust() {
  Run run;
  if (correctionStart(run)) {
    for (int k = 1; k <= 2 && run.ok(); ++k) {
      pairProfiled(run, k);
      if (!run.ok()) break;
      const bool centroids = centroidsUsed();
      double gain = LiveTune.paramValues[0];
      double offset = LiveTune.paramValues[1];
      run.instrument = WidthsCorrectionCompute(
          PeakStatsOf[1].width50, PeakStatsOf[k + 1].width50,
          CorrectionPosition(PeakStatsOf[1], centroids),
          CorrectionPosition(PeakStatsOf[k + 1], centroids), LiveTune.paramDefs[0],
          LiveTune.paramDefs[1], &gain, &offset);
      if (!run.ok()) break;
      LiveTune.paramValues[0] = gain;
      LiveTune.paramValues[1] = offset;
      TuneEditor->pendingWork &= ~kPendingParams;
      run.send();
    }
    profilesShown(run);
  }
  return correctionEnd(run, EDITOR_MSG_WIDTHS);
}

int MidMassCorrect() {
  DynamicRampTable& table = LiveTune.dynamicRamp;
  DynamicRampEntry& entry = table.entries[0];
  // Refused before anything changes: the correction reads pairs 1 to 5 and divides by the mass
  // differences 1 - 3 and 5 - 3.
  if (!MidMassEntryUsable(entry)) {
    // Returns without correctionEnd, as no cursor, graph or parameter has been touched yet.
    ActionFail(kStatusDataNotAvailable, 1);
    return 0;
  }
  Run run;
  if (correctionStart(run)) {
    if (entry.inUse != 0) {
      entry.inUse = 0;
      int16_t enabled = 0;
      // The overall switch is worked out again from the entries still in use, so other ramped
      // lenses keep ramping enabled.
      for (const DynamicRampEntry& other : table.entries) {
        if (other.inUse != 0) enabled = 1;
      }
      table.rampingEnabled = enabled;
    }
    acquiringShow();
    // All three profiles are acquired before the first is drawn, unlike in profilesShown, which
    // alternates the two.
    for (int k = 1; k <= 3; ++k) run.acquire(k);
    for (int k = 1; k <= 3; ++k) run.show(k);
    doneShow(run);
    if (run.ok()) {
      DynamicRampEntry corrected = entry;
      run.instrument = MidMassCorrectionCompute(PeakStatsOf[1].width50, PeakStatsOf[2].width50,
                                                PeakStatsOf[3].width50, LiveTune.paramValues[1],
                                                LiveTune.paramDefs[1], &corrected);
      if (run.ok()) {
        entry = corrected;
        entry.inUse = 1;
        table.rampingEnabled = 1;
        // The table is marked with DynamicRampPending before the send that follows, so the pending
        // bit for it is cleared instead of being left for later.
        TuneEditor->pendingWork &= ~kPendingMask;
        DynamicRampPending = 1;
        run.send();
      }
    }
    profilesShown(run);
  }
  return correctionEnd(run, EDITOR_MSG_MID_MASS);
}
