// The "Ramp Parameters" dialog of the tune editor (editor_ramp.h).
#include "host/orlatek/editor_ramp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "host/orlatek/config_load.h"
#include "host/orlatek/dialog_fields.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Edits the ramp definitions directly in the live tune-mass block and can put them back. Opening
// copies the block's definitions into a backup held in the dialog's user slot and fills the rows;
// a field is limited and stored when it loses the focus. OK and Cancel just leave a close code and
// do not destroy the window. The restore happens on WM_DESTROY, and only if the code is 2.
constexpr int kHelpTopic = 1304;
constexpr int kMemoryProblem = 8502;
constexpr int kConfigLabelItem = 4;
constexpr int kLabelCompared = 20;   // characters of each label that are compared
constexpr int kFieldsLast = 469;
constexpr int kSmoothingLeast = 5;
constexpr int kSmoothingMost = 101;

// What Cancel puts back, taken when the dialog opens. Kept in the dialog's user slot.
struct RampBackup {
  ParamRampDef ramps[kParamCount];
  double smoothingPoints;
};

int labelId(int parameter) { return IDC_RAMP_LABEL_FIRST + parameter; }
// Each parameter has three consecutive ids: column 0 start, 1 stop, 2 step. The stop of parameter
// 4 is the first id plus 13; fieldCommit reverses this by dividing by 3.
int fieldId(int parameter, int column) { return IDC_RAMP_FIELD_FIRST + 3 * parameter + column; }

// The label stands for the whole row: a parameter without one in the template is skipped when the
// dialog is filled.
bool hasRow(HWND window, int parameter) {
  return GetDlgItem(window, labelId(parameter)) != nullptr;
}

void rowEnable(HWND window, int parameter, BOOL enable) {
  for (int column = 0; column < 3; ++column) {
    if (HWND field = GetDlgItem(window, fieldId(parameter, column))) EnableWindow(field, enable);
  }
}

void rowHide(HWND window, int parameter) {
  ShowWindow(GetDlgItem(window, labelId(parameter)), SW_HIDE);
  for (int column = 0; column < 3; ++column) {
    if (HWND field = GetDlgItem(window, fieldId(parameter, column))) ShowWindow(field, SW_HIDE);
  }
}

void valueShow(HWND window, int id, int parameter, double value) {
  char text[64] = "";
  ParamValueFormat(parameter, value, text, sizeof text, 0);
  SetDlgItemTextA(window, id, BlanksTrim(text).c_str());
}

// The first `count` characters of `text` without its mnemonic marks, in upper case.
std::string labelKey(const char* text, int count) {
  std::string key;
  for (int k = 0; k < count && text[k] != '\0'; ++k) {
    if (text[k] != '&') key += static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
  }
  return key;
}

// Whether the configuration's label should replace the template's: they read differently, or
// the configuration's label brings a mnemonic of its own.
bool labelsDiffer(const char* templateLabel, const char* configLabel, int count) {
  // The search stops at the terminator or after `count` characters, so an ampersand beyond the
  // compared part does not count.
  const size_t looked = strnlen(configLabel, static_cast<size_t>(count));
  if (std::memchr(configLabel, '&', looked) != nullptr) return true;
  return labelKey(templateLabel, count) != labelKey(configLabel, count);
}

void labelChoose(HWND window, int parameter) {
  char shown[kLabelCompared + 1] = "";
  GetDlgItemTextA(window, labelId(parameter), shown, sizeof shown);
  char configured[kLabelCompared + 1] = "";
  int size = sizeof configured;
  // When the configuration gives no label, the template's stays.
  if (kelcfg_GetMSParms(ConfigHandle(), kConfigLabelItem, parameter, configured, &size) != 0) {
    return;
  }
  // Guarantees a terminated string of at most 20 characters, whatever was filled in.
  configured[kLabelCompared] = '\0';
  if (labelsDiffer(shown, configured, kLabelCompared)) {
    SetDlgItemTextA(window, labelId(parameter), configured);
  }
}

// Returns 0 or the status that EditorOpeningFail gets. The close code is cleared first, because
// closeAsked accepts a code only while it is 0.
int opening(HWND window) {
  if (TuneEditor != nullptr) TuneEditor->closeCodes[kEditorRamp] = 0;
  if (const int status = DialogListAdd(window); status != 0) return status;
  HLOCAL memory = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, sizeof(RampBackup));
  auto* backup = static_cast<RampBackup*>(memory);
  if (backup == nullptr) return kMemoryProblem;
  const TuneMassBlock& block = LiveTune.tuneMassBlock;
  std::copy(std::begin(block.paramRampDefs), std::end(block.paramRampDefs), backup->ramps);
  backup->smoothingPoints = block.rampSmoothingPoints;
  // The slot is set only once the backup is filled, so closing a dialog that failed before this
  // point finds null and restores nothing.
  SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(backup));

  const int32_t points = DoubleRoundHalfAway(block.rampSmoothingPoints);
  SetDlgItemInt(window, IDC_RAMP_SMOOTH, static_cast<UINT>(points), TRUE);
  for (int i = 0; i < static_cast<int>(kParamCount); ++i) {
    if (!hasRow(window, i)) continue;
    const ParamDef& def = LiveTune.paramDefs[i];
    if (def.available == 0 || def.rampable == 0) {
      rowHide(window, i);
      continue;
    }
    const ParamRampDef& ramp = block.paramRampDefs[i];
    valueShow(window, fieldId(i, 0), i, ramp.rampStart);
    valueShow(window, fieldId(i, 1), i, ramp.rampStop);
    valueShow(window, fieldId(i, 2), i, ramp.rampStep);
    labelChoose(window, i);
  }
  // A ramp may already be running when the dialog opens. RampAction's disabling message went only
  // to a dialog open at that time, so the row is disabled here as well.
  if (TuneEditor != nullptr && TuneEditor->rampParameter >= 0 &&
      TuneEditor->rampParameter < static_cast<int>(kParamCount)) {
    rowEnable(window, TuneEditor->rampParameter, FALSE);
  }
  return 0;
}

// A start, stop or step field lost the focus: its value within the parameter's limits and
// the ramp's other two values, stored and shown again.
void fieldCommit(HWND window, int id) {
  // Each value is held against the other two as stored, so the order of entry matters. Moving a
  // ramp of 10 to 20 with step 1 up to 30 to 40 needs the stop first; a start of 30 typed first is
  // cut to 19.
  const int parameter = (id - IDC_RAMP_FIELD_FIRST) / 3;
  const int column = (id - IDC_RAMP_FIELD_FIRST) % 3;
  if (parameter < 0 || parameter >= static_cast<int>(kParamCount)) return;
  const ParamDef& def = LiveTune.paramDefs[parameter];
  ParamRampDef& ramp = LiveTune.tuneMassBlock.paramRampDefs[parameter];
  // Start and stop may lie one step outside the parameter's range: 0 to 100 with step 0.5 allows
  // -0.5 to 100.5.
  const double lowest = def.minimum - def.step;
  const double highest = def.maximum + def.step;
  double value = 0.0;
  switch (column) {
    case 0:
      value = ramp.rampStart;
      DialogDoubleGet(window, id, "%g", lowest, highest, &value, 0);
      ParamValueLimit(parameter, 1, &value);
      // Leaves room for at least one step before the stop: with stop 50 and step 5, a start of 48
      // becomes 45. If that falls under the lowest value, the lowest value wins.
      value = std::max(std::min(value, ramp.rampStop - ramp.rampStep), lowest);
      ramp.rampStart = value;
      break;
    case 1:
      value = ramp.rampStop;
      DialogDoubleGet(window, id, "%g", lowest, highest, &value, 0);
      ParamValueLimit(parameter, 1, &value);
      // The mirror case: with start 10 and step 5, a stop of 12 becomes 15, but no more than the
      // highest value.
      value = std::min(std::max(value, ramp.rampStart + ramp.rampStep), highest);
      ramp.rampStop = value;
      break;
    default:
      value = ramp.rampStep;
      DialogDoubleGet(window, id, "%g", def.step / 2.0, (def.maximum - def.minimum) + def.step,
                      &value, 0);
      ParamSnapToStep(parameter, &value);
      // The step is at least the parameter's own step and at most the distance from start to stop.
      // The distance is applied last, so it wins when the two conflict.
      value = std::min(std::max(value, def.step), ramp.rampStop - ramp.rampStart);
      ramp.rampStep = value;
      break;
  }
  valueShow(window, id, parameter, value);
}

void smoothingCommit(HWND window) {
  BOOL number = FALSE;
  const int typed = static_cast<int>(GetDlgItemInt(window, IDC_RAMP_SMOOTH, &number, TRUE));
  double& points = LiveTune.tuneMassBlock.rampSmoothingPoints;
  // Empty or unreadable text keeps the stored count, and the next line shows it again. The number
  // is read as signed, so a negative entry arrives below 1 and turns smoothing off.
  if (number) points = RampSmoothingPointsLimit(typed);
  SetDlgItemInt(window, IDC_RAMP_SMOOTH, static_cast<UINT>(DoubleRoundHalfAway(points)), TRUE);
}

void closeAsked(HWND window, int32_t code) {
  // The first code stands: a Cancel that arrives after OK cannot turn the close into a restore.
  if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorRamp] == 0) {
    TuneEditor->closeCodes[kEditorRamp] = code;
  }
  // Both buttons go dead, since the window stays until it is destroyed elsewhere.
  EnableWindow(GetDlgItem(window, IDOK), FALSE);
  EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
}

void closing(HWND window) {
  DialogListRemove(window);
  DialogPositionSave(kEditorRamp);
  auto* backup = reinterpret_cast<RampBackup*>(GetWindowLongPtrA(window, DWLP_USER));
  // Happens when opening failed before the backup was kept; there is then nothing to restore or
  // free.
  if (backup == nullptr) return;
  SetWindowLongPtrA(window, DWLP_USER, 0);
  // Any other code, including 0 when neither button was used, keeps the edited values.
  if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorRamp] == 2) {
    TuneMassBlock& block = LiveTune.tuneMassBlock;
    std::copy(std::begin(backup->ramps), std::end(backup->ramps), block.paramRampDefs);
    block.rampSmoothingPoints = backup->smoothingPoints;
  }
  // LocalFree returns null on success and the handle on failure.
  if (LocalFree(LocalHandle(backup)) != nullptr) EditorBackupFreeFail(window);
}

}  // namespace

int RampSmoothingPointsLimit(int typed) {
  if (typed < 1) return 0;
  int points = typed < kSmoothingLeast ? kSmoothingLeast : std::min(typed, kSmoothingMost);
  // Integer division drops to the even number below and 1 is added: 6 gives 7, and 7 stays 7. The
  // cap is odd itself, so 100 and 101 both give 101 and the result does not pass it.
  return points / 2 * 2 + 1;
}

INT_PTR CALLBACK RampDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      if (const int status = opening(window); status != 0) EditorOpeningFail(window, status);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id >= IDC_RAMP_FIELD_FIRST && id <= kFieldsLast) {
        // Other notifications are taken but ignored, so a half-typed number is not limited while
        // the user is still typing.
        if (HIWORD(wParam) == EN_KILLFOCUS) fieldCommit(window, id);
        return TRUE;
      }
      switch (id) {
        case IDC_RAMP_SMOOTH:
          if (HIWORD(wParam) == EN_KILLFOCUS) smoothingCommit(window);
          return TRUE;
        case IDOK:
          closeAsked(window, 1);
          return TRUE;
        case IDCANCEL:
          closeAsked(window, 2);
          return TRUE;
        case IDC_EDITOR_HELP:
          cp_WinHelp(window, HELP_CONTEXT, kHelpTopic);
          return TRUE;
        default:
          return FALSE;
      }
    }
    case EDITOR_MSG_STATUS:
      // wParam is unsigned, so this one comparison bounds the index on both sides.
      if (wParam < kParamCount) rowEnable(window, static_cast<int>(wParam), lParam > 0);
      return TRUE;
    case WM_ACTIVATE:
      cp_SetActiveDialog(LOWORD(wParam) == WA_INACTIVE ? nullptr : window);
      // FALSE leaves the default activation handling, such as restoring the focus, to the dialog
      // manager.
      return FALSE;
    case WM_DESTROY:
      closing(window);
      return TRUE;
    default:
      return FALSE;
  }
}
