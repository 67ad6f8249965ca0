// The tune editor's "Tune & Display Parameters" dialog (editor_acq.h): opening it, taking its
// fields when they lose the focus, its radio buttons, closing it and putting back what Cancel
// undoes.
#include "host/orlatek/editor_acq.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "host/orlatek/dialog_fields.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Edits the live record's tune-mass block in place: a field that loses the focus is read, limited
// and stored at once, and a radio button is stored when it is clicked, so OK has nothing left to
// apply. Opening first copies the editable values into `backup`. OK and Cancel only leave a code
// in the editor's closeCodes, and the destruction of the window acts on it, copying the backup
// into the record for code 2. Changes are gathered as bits in the editor's pendingWork. The limits
// of the window, the step and the scan range depend on one another, so each commit works from the
// record's current values.
constexpr int kMemoryProblem = 8502;
// "Warning: Scan range is changed to prevent data overflow!"
constexpr int kScanRangeChanged = 2286;
constexpr DWORD kHelpContext = 1303;

// The smallest profile and scan step of each instrument type 0 to 4.
constexpr double kMinimumStep[5] = {0.05, 0.05, 0.05, 0.05, 0.05};
// This is only the floor: the commit of the window field raises the lower limit to the larger of
// the two step sizes when one of them exceeds 0.25.
constexpr double kWindowMinimum = 0.25;
constexpr double kWindowMaximum = 100.0;
constexpr double kScaleMaximum = 6400000.0;
constexpr double kAutoscaleTo = 1000000.0;
constexpr double kMassFactorMinimum = 0.1;
constexpr double kMassFactorMaximum = 100.0;
constexpr double kThresholdMaximum = 2147483647.0;
constexpr long kSamplesExponentMaximum = 7;
constexpr long kAveragesMinimum = 1;
constexpr long kAveragesMaximum = 9;

// The position in this table is the index into tuneMasses. fieldCommit gets the same index by
// subtracting IDC_ACQ_MASS_1, so the three ids must stay consecutive and in this order.
constexpr int kMassFields[kTuneMassCount] = {IDC_ACQ_MASS_1, IDC_ACQ_MASS_2, IDC_ACQ_MASS_3};

// The backup of the open dialog; null while none is open (and after a failed opening), so a
// field that loses the focus while the dialog is being destroyed changes nothing.
AcqBackup* backup = nullptr;

TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

// An instrument type outside 0 to 4 gets the entry of type 0, so the table is not read beyond its
// ends.
double minimumStep() {
  return InstrumentType >= 0 && InstrumentType < 5 ? kMinimumStep[InstrumentType] : kMinimumStep[0];
}

// Adds bits to those already waiting and clears none. Without an editor the record still changes,
// but no work is noted.
void marksAdd(uint32_t marks) {
  if (TuneEditor != nullptr) TuneEditor->pendingWork |= marks;
}

void fieldShow(HWND window, int field, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  SetDlgItemTextA(window, field, text);
}

void fieldShowInt(HWND window, int field, long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  SetDlgItemTextA(window, field, text);
}

// Stores `value` into `field` when it differs; a stored change sets the control's marks.
template <typename T>
void store(T& field, T value, int id) {
  // The comparison is exact, so a field that is merely left with its old value causes no work in
  // the editor.
  if (field == value) return;
  field = value;
  // The control's id carries the bits itself: 2455 is 0x997, and masked with 0x3E00 it leaves
  // 0x800. Renumbering a control therefore changes what its edit triggers.
  marksAdd(AcqChangeMarks(id));
}

// The step-size field edits the scan step when the peaks are detected from the scan (method not
// 0), else the profile step.
bool stepIsScan() { return block().peakDetectionMethod != 0; }

// The step may not exceed the half width of the window, taken as the larger of the fixed width and
// the relative width at tune mass 1. A fixed width of 0.5, a mass of 100 and a factor of 0.01 give
// 1.0.
double stepUpperLimit(bool scan) {
  const TuneMassBlock& b = block();
  double upper = std::max(b.windowFixedHalfWidth, b.tuneMasses[0].mass * b.windowRelativeFactor);
  // A data filter of kind 1 needs at least two scan points per filter width.
  if (scan && DoubleRoundHalfAway(b.dataFilterKind) == 1) {
    // With a limit of 1.0 so far and a filter parameter of 1.2 the limit drops to 0.6.
    upper = std::min(upper, b.dataFilterParameter / 2.0);
  }
  return upper;
}

// Percent, absolute and the scale factor can be used only when the mode is not 0. The fixed from
// and to fields are not in the list and keep their state.
void scaleControlsEnable(HWND window, int16_t mode) {
  const BOOL on = mode != 0 ? TRUE : FALSE;
  for (int id : {IDC_ACQ_PERCENT, IDC_ACQ_ABSOLUTE, IDC_ACQ_SCALE_FACTOR,
                 IDC_ACQ_SCALE_FACTOR_LABEL}) {
    EnableWindow(GetDlgItem(window, id), on);
  }
}

void scaleModeShow(HWND window, int16_t mode) {
  // A mode outside 0 to 2 would name a control outside the radio group, so the buttons are then
  // left alone. The three button ids must be consecutive in the order of the modes.
  if (mode >= 0 && mode <= 2) {
    CheckRadioButton(window, IDC_ACQ_SCALE_FIXED, IDC_ACQ_SCALE_AUTOSET,
                     IDC_ACQ_SCALE_FIXED + mode);
  }
  scaleControlsEnable(window, mode);
}

// Whatever a commit or a radio button can change must be copied here and in backupRestore, or
// Cancel would leave that change in the record. The scaling settings travel inside the tune-mass
// entries.
void backupTake(AcqBackup& to) {
  const TuneMassBlock& b = block();
  std::copy(std::begin(b.tuneMasses), std::end(b.tuneMasses), to.tuneMasses);
  to.profileStepSize = b.profileStepSize;
  to.windowFixedHalfWidth = b.windowFixedHalfWidth;
  to.profileAverages = b.profileAverages;
  to.scanStepSize = b.scanStepSize;
  to.lowMass = b.scanParams.lowMass;
  to.highMass = b.scanParams.highMass;
  to.threshold = b.scanParams.threshold;
  to.samplesCode = b.scanParams.samplesCode;
  to.averages = b.scanParams.averages;
}

void backupRestore(const AcqBackup& from) {
  TuneMassBlock& b = block();
  std::copy(std::begin(from.tuneMasses), std::end(from.tuneMasses), b.tuneMasses);
  b.profileStepSize = from.profileStepSize;
  b.windowFixedHalfWidth = from.windowFixedHalfWidth;
  b.profileAverages = from.profileAverages;
  b.scanStepSize = from.scanStepSize;
  b.scanParams.lowMass = from.lowMass;
  b.scanParams.highMass = from.highMass;
  b.scanParams.threshold = from.threshold;
  b.scanParams.samplesCode = from.samplesCode;
  b.scanParams.averages = from.averages;
  // The samples field sets one code for scan and profile, so the backup holds a single code and
  // both places receive it.
  b.profileSamplesCode = from.samplesCode;
}

void fieldsShow(HWND window) {
  const TuneMassBlock& b = block();
  for (size_t k = 0; k < kTuneMassCount; ++k) {
    fieldShow(window, kMassFields[k], "%.2lf", b.tuneMasses[k].mass);
  }
  fieldShow(window, IDC_ACQ_WINDOW, "%.1lf", b.windowFixedHalfWidth);
  fieldShow(window, IDC_ACQ_SCAN_FROM, "%.2lf", b.scanParams.lowMass);
  fieldShow(window, IDC_ACQ_SCAN_TO, "%.2lf", b.scanParams.highMass);
  // stepCommit makes the same choice between the two steps, so the field shows the value that an
  // edit will change.
  fieldShow(window, IDC_ACQ_STEP_SIZE, "%.2lf", stepIsScan() ? b.scanStepSize : b.profileStepSize);
  fieldShowInt(window, IDC_ACQ_SAMPLES, SamplesCodeToIndex(b.scanParams.samplesCode));
  fieldShowInt(window, IDC_ACQ_AVERAGES, b.profileAverages);
  fieldShowInt(window, IDC_ACQ_THRESHOLD, b.scanParams.threshold);
  // The scaling is shown from entry 1 alone, because edits and clicks write the same value to all
  // three entries.
  const TuneMassEntry& first = b.tuneMasses[0];
  fieldShow(window, IDC_ACQ_FIXED_FROM, "%.0lf", first.scaleFrom);
  fieldShow(window, IDC_ACQ_FIXED_TO, "%.0lf", first.scaleTo);
  fieldShow(window, IDC_ACQ_SCALE_FACTOR, "%.2lf", first.massFactor);
  CheckRadioButton(window, IDC_ACQ_ABSOLUTE, IDC_ACQ_PERCENT,
                   first.showAbundance != 0 ? IDC_ACQ_ABSOLUTE : IDC_ACQ_PERCENT);
  scaleModeShow(window, first.scaleMode);
}

// The close code is reset to 0 so that closeAsked can record the first answer of this opening. The
// backup is taken before the autoscale limits are written and before the fields are filled, so it
// holds the record as the dialog found it.
void dialogOpen(HWND window) {
  int status = DialogListAdd(window);
  if (TuneEditor != nullptr) TuneEditor->closeCodes[kEditorAcqParms] = 0;
  if (status == 0) {
    delete backup;
    backup = new (std::nothrow) AcqBackup{};
    if (backup == nullptr) {
      status = kMemoryProblem;
    } else {
      backupTake(*backup);
    }
  }
  if (status != 0) {
    EditorOpeningFail(window, status);
    return;
  }
  // An entry that is scaled to the data shows it from 0 to 1000000 until it is fixed again.
  for (TuneMassEntry& entry : block().tuneMasses) {
    // This happens after the backup, so Cancel brings back the former from and to values. No work
    // is marked for it.
    if (entry.scaleMode != 0) {
      entry.scaleFrom = 0.0;
      entry.scaleTo = kAutoscaleTo;
    }
  }
  fieldsShow(window);
}

// The value is read into a local and reaches the record only through store, so a change cannot
// miss its marks.
void massCommit(HWND window, int id, size_t k) {
  double value = block().tuneMasses[k].mass;
  DialogDoubleGet(window, id, "%.2lf", LiveTune.minimumMass, LiveTune.maximumMass, &value, 1);
  store(block().tuneMasses[k].mass, value, id);
}

// Scale factor, fixed from and fixed to are one value for all three entries.
void scaleValueCommit(HWND window, int id, double TuneMassEntry::*member, const char* format,
                      double lower, double upper) {
  double value = block().tuneMasses[0].*member;
  DialogDoubleGet(window, id, format, lower, upper, &value, 1);
  // Each entry is compared on its own: an entry that differed from the first is brought into line
  // even when the first one does not change.
  for (TuneMassEntry& entry : block().tuneMasses) store(entry.*member, value, id);
}

// Reads the step against its limits, snaps it, holds a scan step within its band and stores it.
// The field is written again at the end, because the stored step can differ from the typed one.
void stepCommit(HWND window, int id) {
  TuneMassBlock& b = block();
  const bool scan = stepIsScan();
  double& step = scan ? b.scanStepSize : b.profileStepSize;
  const double minimum = minimumStep();
  double value = step;
  DialogDoubleGet(window, id, "%.2lf", minimum, stepUpperLimit(scan), &value, 0);
  MassSnap(&value);
  // Only a changed step goes through the clamp. With a minimum of 0.05 the band is 0.10 to 0.15,
  // so a scan step read as 0.30 is stored as 0.15 and one of 0.05 as 0.10. The range check comes
  // after the store and so runs with the new step in the record.
  if (value != step) {
    // A scan step of two to three of the finest steps keeps a peak's shape without making the
    // scan's data larger than needed.
    if (scan) value = std::clamp(value, 2.0 * minimum, 3.0 * minimum);
    store(step, value, id);
    ScanRangeCheck(window);
  }
  fieldShow(window, id, "%.2lf", step);
}

void scanFromCommit(HWND window, int id) {
  ScanParams& s = block().scanParams;
  const double lower = LiveTune.minimumMass;
  // The low mass must stay one scan step below the high mass: with a high mass of 650, an
  // instrument maximum of 1000 and a step of 0.10 the limit is 649.90.
  const double upper = std::min(s.highMass, LiveTune.maximumMass) - block().scanStepSize;
  // When the limits leave no room the typed text is not read, and the field goes back to the
  // record's low mass.
  if (lower < upper) {
    double value = s.lowMass;
    DialogDoubleGet(window, id, "%.2lf", lower, upper, &value, 0);
    MassSnap(&value);
    store(s.lowMass, value, id);
  }
  fieldShow(window, id, "%.2lf", s.lowMass);
  // The check runs even when the low mass did not change. If the range is too wide it raises the
  // low mass and rewrites the field itself.
  ScanRangeCheck(window);
}

void scanToCommit(HWND window, int id) {
  ScanParams& s = block().scanParams;
  // The mirror of the low-mass limit: with a low mass of 50, an instrument minimum of 10 and a
  // step of 0.10 the high mass must be at least 50.10.
  const double lower = std::max(s.lowMass, LiveTune.minimumMass) + block().scanStepSize;
  const double upper = LiveTune.maximumMass;
  if (lower < upper) {
    double value = s.highMass;
    DialogDoubleGet(window, id, "%.2lf", lower, upper, &value, 0);
    MassSnap(&value);
    if (value != s.highMass) {
      store(s.highMass, value, id);
      // Raising the high mass can widen the range beyond what is allowed; the check then moves the
      // low mass, not the value just entered.
      ScanRangeCheck(window);
    }
  }
  fieldShow(window, id, "%.2lf", s.highMass);
}

// Each case takes its limits from the record at the moment the focus leaves, so the order in which
// fields are edited matters. An id that is no input field returns before the redraw.
void fieldCommit(HWND window, int id) {
  TuneMassBlock& b = block();
  const TuneMassEntry& first = b.tuneMasses[0];
  switch (id) {
    case IDC_ACQ_MASS_1:
    case IDC_ACQ_MASS_2:
    case IDC_ACQ_MASS_3:
      massCommit(window, id, static_cast<size_t>(id - IDC_ACQ_MASS_1));
      break;
    case IDC_ACQ_WINDOW: {
      double value = b.windowFixedHalfWidth;
      // A window narrower than a step would break the rule that stepUpperLimit keeps from the
      // other side: a scan step of 0.5 raises the lower limit from 0.25 to 0.5.
      const double lower = std::max({kWindowMinimum, b.profileStepSize, b.scanStepSize});
      DialogDoubleGet(window, id, "%.1lf", lower, kWindowMaximum, &value, 0);
      MassSnap(&value);
      store(b.windowFixedHalfWidth, value, id);
      fieldShow(window, id, "%.1lf", b.windowFixedHalfWidth);
      break;
    }
    case IDC_ACQ_SCALE_FACTOR:
      scaleValueCommit(window, id, &TuneMassEntry::massFactor, "%.2lf", kMassFactorMinimum,
                       kMassFactorMaximum);
      break;
    case IDC_ACQ_FIXED_FROM:
      scaleValueCommit(window, id, &TuneMassEntry::scaleFrom, "%.0lf", 0.0,
                       std::min(kScaleMaximum, first.scaleTo - 1.0));
      break;
    case IDC_ACQ_FIXED_TO:
      scaleValueCommit(window, id, &TuneMassEntry::scaleTo, "%.0lf",
                       std::max(0.0, first.scaleFrom + 1.0), kScaleMaximum);
      break;
    case IDC_ACQ_SAMPLES: {
      long exponent = SamplesCodeToIndex(b.scanParams.samplesCode);
      DialogIntGet(window, id, 1, 0, kSamplesExponentMaximum, &exponent, 1);
      // The field holds the exponent and the record the power of two: 3 gives 8, and the largest,
      // 7, gives 128, which fits the 16-bit code.
      const int16_t code = static_cast<int16_t>(1 << exponent);
      // A difference in either copy is enough to write both, so the scan and the profile leave
      // here with the same code.
      if (code != b.scanParams.samplesCode || code != b.profileSamplesCode) {
        b.scanParams.samplesCode = code;
        b.profileSamplesCode = code;
        marksAdd(AcqChangeMarks(id));
      }
      break;
    }
    case IDC_ACQ_AVERAGES: {
      long averages = b.profileAverages;
      DialogIntGet(window, id, 1, kAveragesMinimum, kAveragesMaximum, &averages, 1);
      if (averages != b.profileAverages || averages != b.scanParams.averages) {
        b.profileAverages = static_cast<int32_t>(averages);
        b.scanParams.averages = static_cast<int16_t>(averages);
        marksAdd(AcqChangeMarks(id));
      }
      break;
    }
    case IDC_ACQ_STEP_SIZE:
      stepCommit(window, id);
      break;
    case IDC_ACQ_THRESHOLD: {
      double value = b.scanParams.threshold;
      DialogDoubleGet(window, id, "%.1lf", 0.0, kThresholdMaximum, &value, 1);
      // The threshold is read as a double, since the helper works on doubles, and becomes a 32-bit
      // integer here; the upper limit is the largest value that type holds.
      store(b.scanParams.threshold, DoubleToInt32Sat(value), id);
      break;
    }
    case IDC_ACQ_SCAN_FROM:
      scanFromCommit(window, id);
      break;
    case IDC_ACQ_SCAN_TO:
      scanToCommit(window, id);
      break;
    default:
      return;
  }
  InvalidateRect(GetDlgItem(window, id), nullptr, TRUE);
}

// The mode is the button's distance from IDC_ACQ_SCALE_FIXED, giving 0, 1 or 2. Clicks do not go
// through store, so clicking the button that is already chosen sets the marks again.
void radioClicked(HWND window, int id) {
  if (id >= IDC_ACQ_SCALE_FIXED && id <= IDC_ACQ_SCALE_AUTOSET) {
    const int16_t mode = static_cast<int16_t>(id - IDC_ACQ_SCALE_FIXED);
    for (TuneMassEntry& entry : block().tuneMasses) entry.scaleMode = mode;
    scaleModeShow(window, mode);
  } else {
    const uint8_t absolute = id == IDC_ACQ_ABSOLUTE ? 1 : 0;
    for (TuneMassEntry& entry : block().tuneMasses) entry.showAbundance = absolute;
    CheckRadioButton(window, IDC_ACQ_ABSOLUTE, IDC_ACQ_PERCENT, id);
  }
  marksAdd(AcqChangeMarks(id));
}

// Records 1 for OK or 2 for Cancel, and only the first answer counts. The window is not destroyed
// here; both buttons are disabled so that no second answer comes while it is still open.
void closeAsked(HWND window, int id) {
  if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorAcqParms] == 0) {
    TuneEditor->closeCodes[kEditorAcqParms] = id == IDOK ? 1 : 2;
  }
  EnableWindow(GetDlgItem(window, IDOK), FALSE);
  EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
}

void dialogDestroyed(HWND window) {
  DialogListRemove(window);
  DialogPositionSave(kEditorAcqParms);
  if (backup != nullptr && TuneEditor != nullptr &&
      TuneEditor->closeCodes[kEditorAcqParms] == 2) {
    backupRestore(*backup);
    // The restore does not compare values, so it cannot tell which settings went back; the whole
    // mask is marked.
    marksAdd(kPendingMask);
  }
  delete backup;
  backup = nullptr;
}

}  // namespace

void ScanRangeCheck(HWND window) {
  double width = 0.0;
  MassRangeWidthGet(&width);
  ScanParams& s = block().scanParams;
  // The high mass stays and the low mass moves. With a width of 500 and a range of 50 to 650, 50
  // lies below 150, so the low mass becomes 150. The small tolerance keeps rounding in the
  // subtraction from raising the warning for a range that just fits.
  if (s.lowMass + 1e-10 < s.highMass - width) {
    s.lowMass = s.highMass - width;
    fieldShow(window, IDC_ACQ_SCAN_FROM, "%.2lf", s.lowMass);
    marksAdd(kPendingScanDisplay);
    StatusMessagePut(CP_MSG_INFO, kScanRangeChanged, nullptr);
    EditorBeep(0);
  }
}

INT_PTR CALLBACK AcqParmsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      dialogOpen(window);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      switch (id) {
        case IDOK:
        case IDCANCEL:
          closeAsked(window, id);
          return TRUE;
        case IDC_EDITOR_HELP:
          cp_WinHelp(window, HELP_CONTEXT, kHelpContext);
          return TRUE;
        case IDC_ACQ_SCALE_FIXED:
        case IDC_ACQ_SCALE_RELATIVE:
        case IDC_ACQ_SCALE_AUTOSET:
        case IDC_ACQ_ABSOLUTE:
        case IDC_ACQ_PERCENT:
          if (code == BN_CLICKED) radioClicked(window, id);
          return TRUE;
        default:
          // Notifications of other controls count only when the focus is lost and a backup exists;
          // the rest are reported as not handled.
          if (code == EN_KILLFOCUS && backup != nullptr) {
            fieldCommit(window, id);
            return TRUE;
          }
          return FALSE;
      }
    }
    case WM_ACTIVATE:
      // The low word tells whether the window gains or loses activation. FALSE leaves the default
      // handling of the message to the dialog manager.
      cp_SetActiveDialog(LOWORD(wParam) != WA_INACTIVE ? window : nullptr);
      return FALSE;
    case WM_DESTROY:
      dialogDestroyed(window);
      return TRUE;
    default:
      return FALSE;
  }
}
