// The tune editor's repeating passes (profile, scan), the calibrations and the single instrument
// actions (editor_actions.h). The ramp is in editor_ramp_start.cpp, the three corrections in
// editor_corrections.cpp.
#include "host/orlatek/editor_actions.h"

#include <string>

#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/peak_profile.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/spectrum_display.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_steps.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

// Carries out one pass or one single action per call, with the state between calls held in the
// editor. A positive currentAction marks the first pass of a repeating action, and a successful
// pass turns it negative, which tells later calls that their display is open. The handlers make
// the instrument ready, acquire or calibrate, and then show the result. Instrument errors are
// reported through ActionFail and give 0, while display and buffer failures are returned to the
// caller. Bits in pendingWork make a running pass send parameters or rebuild its display.
int32_t EditorNoPeaksAllowed = 0;

namespace {

constexpr int kTextScan = 2203;          // "Scan: %.2lf - %.2lf Samples: %u Thresh: %lu"
constexpr int kTextDone = 2253;          // "Done."
constexpr int kTextPeakShape = 2301;     // "Peak shape measurement."
constexpr int kTextAutoDip = 2304;       // "AutoDip of RF complete : %.1f"
constexpr int kNoPeaksRetryMs = 1000;
constexpr double kScalarTolerance = 1e-10;

// TuneEditor must not be null while a handler runs; every handler here that uses the editor's
// state goes through this reference.
TuneEditorState& editor() { return *TuneEditor; }
TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

// The message is posted, not sent, so the action goes on without waiting for the dialog. Without a
// main dialog nothing is posted.
void postMain(UINT message) {
  if (HWND main = EditorDialogs[kEditorMain]) PostMessageA(main, message, 0, 0);
}

void doneShow() { StatusMessagePut(0, kTextDone, nullptr); }

// An instrument failure ends the action: shown in the status line, closed.
void instrumentFailure(int status) { ActionFail(status, 1); }

// The instrument made ready for a repeating pass: the parameters with MS on on the first pass,
// pending parameters sent on later ones, else the MS switched on when it answers off.
int instrumentReady(bool first) {
  if (first || (editor().pendingWork & kPendingParams) != 0) return ParametersSend(first ? 1 : 0);
  int error = 0;
  // The MS is switched on again only when the query itself succeeded and answered 0. A failed
  // query returns its error, so that it is not mistaken for an MS that is off.
  if (MsOnQuery(&error) == 0 && error == 0) return ParametersSend(1);
  return error;
}

void noPeaksFlagRead() {
  double value = 0.0;
  // The flag is written on each reading: a scalar that is missing or not 1.0 clears a permission
  // given earlier.
  EditorNoPeaksAllowed =
      cp_GetScalar("NOPEAKOK", &value) == 0 && value > 1.0 - kScalarTolerance &&
              value < 1.0 + kScalarTolerance
          ? 1
          : 0;
}

// The scan's status text, with or without the trailing dots.
std::string scanText(const ScanParams& params, bool dots) {
  char text[CP_MSG_SIZE] = "";
  // The casts through the unsigned type of the same width stop sign extension: a samples code of
  // -1 would print as 65535.
  cp_PrepMsgLen(text, sizeof text, kTextScan, params.lowMass, params.highMass,
                static_cast<unsigned>(static_cast<uint16_t>(params.samplesCode)),
                static_cast<unsigned long>(static_cast<uint32_t>(params.threshold)));
  return dots ? std::string(text) + " ......." : std::string(text);
}

// The spectrum display after a successful scan: opened on the first pass, else given the new
// settings and record. A display failure is returned.
int spectrumShow(const ScanParams& params, bool first, bool displayReset) {
  // The first pass opens the display and then fills it. currentAction turns negative only when
  // both succeed, so the display is not taken as open after a failure.
  if (first) {
    int status = SpectrumDisplayOpen(params, &SpectrumDisplayScale, params.scanType,
                                     ScanPrintFlag, 0);
    if (status == 0) status = SpectrumDisplayUpdate(params, 1);
    if (status == 0) editor().currentAction = -kActionScan;
    return status;
  }
  // The range, threshold and samples can be edited while scans repeat, so the open display is
  // given the current values before it draws the new record.
  if (SpectrumState != nullptr) {
    SpectrumState->lowMass = params.lowMass;
    SpectrumState->highMass = params.highMass;
    SpectrumState->threshold = static_cast<uint32_t>(params.threshold);
    SpectrumState->samples = params.samplesCode;
    SpectrumState->showRatios = ScanPrintFlag;
  }
  return SpectrumDisplayUpdate(params, displayReset ? 1 : 0);
}

}  // namespace

// Makes one scan: close the old display on the first pass, ready the instrument, acquire, show. A
// scan without peaks can be tolerated, and then the action stays alive for another try.
int ScanAction() {
  TuneEditorState& s = editor();
  ScanParams& params = block().scanParams;
  params.runtimeReference = &DataBufferHandle;
  const bool first = s.currentAction > 0;
  if (first) {
    if (const int status = DisplayClose(); status != 0) return status;
  }
  // Taken before instrumentReady, so the decision to read the no-peaks flag does not depend on
  // what the sending does to the pending bit.
  const bool sending = first || (s.pendingWork & kPendingParams) != 0;
  int status = instrumentReady(first);
  if (sending) noPeaksFlagRead();
  bool displayReset = false;
  if (status == 0) {
    StatusMessagePut(0, kTextScan, scanText(params, true).c_str());
    if ((s.pendingWork & kPendingScanDisplay) != 0) {
      // The bit is cleared before the scan and the request carried on in displayReset, so a range
      // change marked during the scan is kept for the next pass.
      s.pendingWork &= ~kPendingScanDisplay;
      displayReset = true;
    }
    status = ScanAcquireScandata(params, 1, 1);
  }
  // Tolerated only for the no-peaks status. The message is shown, its status closed and the
  // display taken down, and after a wait of 1000 ms the 0 returned lets the editor go on.
  if (status != 0 && EditorNoPeaksAllowed != 0 && ErrorNumberGet(status) == kStatusNoPeaks) {
    StatusLineSet(1, status, 1);
    ErrorClose(status);
    DisplayCloseQuiet();
    // The display was just closed, so the sign goes back to positive and the next pass opens it
    // anew.
    if (s.currentAction == -kActionScan) s.currentAction = kActionScan;
    tqil_Wait(IoHandle, nullptr, 0, 0, 0, kNoPeaksRetryMs);
    return 0;
  }
  if (status != 0) {
    instrumentFailure(status);
    return 0;
  }
  if (const int shown = spectrumShow(params, first, displayReset); shown != 0) return shown;
  StatusMessagePut(0, kTextScan, scanText(params, false).c_str());
  return 0;
}

// Acquires one tune mass per call and moves the cursor on, so the masses take turns. On the first
// pass, or when the graph is marked, the buffer and windows are prepared before the graph is
// opened, and the turn starts at mass 1.
int ProfileAction() {
  TuneEditorState& s = editor();
  const bool first = s.currentAction > 0;
  if (first || (s.pendingWork & kPendingTuneGraph) != 0) {
    if (const int status = GlobalBufferEnsure(&DataBufferHandle, nullptr, 0); status != 0) {
      return status;
    }
    TuneMassWindowsUpdate();
    ProfileWindowPeakSet();
    s.pendingWork &= ~kPendingTuneGraph;
    if (const int status = DisplayClose(); status != 0) return status;
    if (const int status = TuneGraphOpen(0, 0, 1, CharCellWidth, CharCellHeight); status != 0) {
      return status;
    }
    s.tuneMassCursor = 1;
  }
  int status = instrumentReady(first);
  if (status == 0) {
    StatusMessagePut(0, kTextAcquiring, AcquiringText().c_str());
    const int count = block().tuneMassCount;
    // The number of tune masses may have become smaller since the last pass; a cursor beyond it
    // starts again at 1, which keeps the index into the windows valid.
    if (s.tuneMassCursor < 1 || s.tuneMassCursor > count) s.tuneMassCursor = 1;
    const int k = s.tuneMassCursor;
    status = ProfileAcquire(block().windows[k - 1], k, 1, 0);
    if (status == 0) {
      doneShow();
      if (const int loaded = TuneGraphCellLoad(k, 1); loaded != 0) return loaded;
      s.currentAction = -kActionProfile;
      s.ratioPending = 0;
      // Wraps from the last mass to the first: with 3 masses 1 gives 2, 2 gives 3, and 3 gives 3 %
      // 3 + 1 = 1.
      s.tuneMassCursor = s.tuneMassCursor % count + 1;
    }
  }
  if (status != 0) instrumentFailure(status);
  return 0;
}

// Calibrates tune mass 1 against each further mass in turn. With a single tune mass the loop does
// not run and the action ends as done.
int MassAxisAction() {
  int status = ParametersSend(1);
  bool warned = false;
  if (status == 0) {
    BusyCursorSet(nullptr, cpv_WaitCursor);
    for (int i = 2; i <= block().tuneMassCount && status == 0; ++i) {
      status = MassAxisCalibrate(1, i);
      // The narrow-calibration status is only a warning. It is closed and set to 0 so that the
      // loop continues, and `warned` brings its text back at the end.
      if (ErrorNumberGet(status) == kStatusCalibrationNarrow) {
        ErrorClose(status);
        status = 0;
        warned = true;
      }
      // A stop leaves the loop with no error, so what was calibrated so far is still announced to
      // the main dialog.
      if (OperationStopRequested() != 0) break;
    }
    BusyCursorSet(nullptr, cpv_ArrowCursor);
  }
  if (status != 0) {
    instrumentFailure(status);
    return 0;
  }
  postMain(EDITOR_MSG_MASS_AXIS);
  StatusMessagePut(0, warned ? kStatusCalibrationNarrow : kTextDone, nullptr);
  ActionEnd();
  return 0;
}

int WidthsAction() {
  constexpr int kWidthsMass = 3;
  constexpr int kWidthsIterations = 50;
  int status = ParametersSend(1);
  // Runs only after the parameters were sent; either failure ends the action before the main
  // dialog is told of new widths.
  if (status == 0) status = PeakWidthsAdjust(kWidthsMass, kWidthsIterations);
  if (status != 0) {
    instrumentFailure(status);
    return 0;
  }
  postMain(EDITOR_MSG_WIDTHS);
  ActionEnd();
  return 0;
}

int PeakProfilesUpdate() {
  int status = ParametersSend(1);
  if (status == 0) {
    BusyCursorSet(nullptr, cpv_WaitCursor);
    StatusMessagePut(0, kTextPeakShape, nullptr);
    status = PeakShapeMeasure();
    // The arrow cursor comes back before the status is looked at, so a failed measurement does not
    // leave the wait cursor on.
    BusyCursorSet(nullptr, cpv_ArrowCursor);
  }
  if (status != 0) {
    instrumentFailure(status);
    return 0;
  }
  doneShow();
  ActionEnd();
  return 0;
}

int AutoDipAction() {
  int status = ParametersSend(1);
  // The frequency is filled by AutoDipRead and shown only when both steps succeeded, so the
  // starting 0.0 is not reported after a failure.
  double frequency = 0.0;
  if (status == 0) {
    BusyCursorSet(nullptr, cpv_WaitCursor);
    status = AutoDipRead(&frequency);
    BusyCursorSet(nullptr, cpv_ArrowCursor);
  }
  if (status != 0) {
    instrumentFailure(status);
    return 0;
  }
  char text[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(text, sizeof text, kTextAutoDip, frequency);
  StatusMessagePut(0, kTextAutoDip, text);
  ActionEnd();
  return 0;
}
