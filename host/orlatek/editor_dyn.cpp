// The dynamic-ramping dialog of the tune editor (editor_dyn.h).
#include "host/orlatek/editor_dyn.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "host/orlatek/dialog_fields.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kLensCount = 5;
constexpr int kShownPairs = 6;
constexpr int kShownValues = 2 * kShownPairs;  // the twelve fields
constexpr int kLensNameSize = 10;
constexpr int kHelpTopic = 1335;
constexpr int kMemoryProblem = 8502;
constexpr const char* kNoValue = "0.0";

// The lens parameters by combo item: instrument types 0 to 3, and type 4.
constexpr int kLensParams[kLensCount] = {12, 5, 1, 3, 4};
// Only items 0 and 2 differ between the two lists. The numbers index the live parameter
// definitions and values.
constexpr int kLensParamsQ7[kLensCount] = {1, 5, 17, 3, 4};

struct DynLens {
  char name[kLensNameSize];
  int16_t decimals;
  double minimum;
  double maximum;
};

// What the table held when the dialog opened: Cancel puts it back.
struct DynBackupEntry {
  int16_t inUse;
  int16_t paramIndex;
  int16_t functionKind;
  double massSpacing;
  int16_t valueCount;
  double values[kShownValues];
};
struct DynBackup {
  int16_t rampingEnabled;
  DynBackupEntry entries[kDynamicRampEntries];
};

// One index serves the combo items, this table and the entries of the ramp table, so the three
// must keep the same order.
DynLens DynLensTable[kLensCount];
// Allocated while the dialog is open. Null tells dialogClose that no backup was taken, so there is
// nothing to keep or put back.
DynBackup* backup = nullptr;
int currentLens = 0;
// Send Values Now was pressed: the table may have reached the instrument since.
bool valuesSent = false;

DynamicRampTable& table() { return LiveTune.dynamicRamp; }

int lensOf(int lens) { return std::clamp(lens, 0, kLensCount - 1); }

// The pairs of an entry, as far as its value count and its values reach.
int pairsOf(const DynamicRampEntry& entry) {
  // A count outside the array is cut to it, and an odd count loses its unpaired value: 11 values
  // make 5 pairs.
  return std::clamp<int>(entry.valueCount, 0, static_cast<int>(kDynamicRampValues)) / 2;
}

// "%.Nf" with the lens's decimals.
void settingFormat(int lens, char* format, size_t size) {
  // Two decimals give "%.2f". The limit of one digit keeps the result well within the callers' 16
  // characters.
  const int decimals = std::clamp<int>(DynLensTable[lensOf(lens)].decimals, 0, 9);
  std::snprintf(format, size, "%%.%if", decimals);
}

// Built at each opening, because the names, decimals and limits come from the live parameter
// definitions and the list depends on the model.
void lensTableBuild() {
  const int* params = ModelIsQ7() ? kLensParamsQ7 : kLensParams;
  for (int k = 0; k < kLensCount; ++k) {
    DynLens& lens = DynLensTable[k];
    const ParamDef& def = LiveTune.paramDefs[params[k]];
    ParamLabelGet(params[k], lens.name, sizeof lens.name);
    lens.decimals = def.formatCode;
    lens.minimum = def.minimum;
    lens.maximum = def.maximum;
  }
}

int backupTake() {
  if (backup == nullptr) {
    backup = static_cast<DynBackup*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, sizeof(DynBackup)));
    if (backup == nullptr) return kMemoryProblem;
  }
  backup->rampingEnabled = table().rampingEnabled;
  for (size_t e = 0; e < kDynamicRampEntries; ++e) {
    const DynamicRampEntry& entry = table().entries[e];
    DynBackupEntry& kept = backup->entries[e];
    kept.inUse = entry.inUse;
    kept.paramIndex = entry.paramIndex;
    kept.functionKind = entry.functionKind;
    kept.massSpacing = entry.massSpacing;
    kept.valueCount = entry.valueCount;
    // Twelve values are enough, since the dialog's fields and DynLensShow write no value beyond
    // them.
    std::copy(entry.values, entry.values + kShownValues, kept.values);
  }
  return 0;
}

// Puts the backup back: the twelve first values of each entry (the others stay as they are).
void backupRestore() {
  if (backup == nullptr) return;
  table().rampingEnabled = backup->rampingEnabled;
  for (size_t e = 0; e < kDynamicRampEntries; ++e) {
    DynamicRampEntry& entry = table().entries[e];
    const DynBackupEntry& kept = backup->entries[e];
    entry.inUse = kept.inUse;
    entry.paramIndex = kept.paramIndex;
    entry.functionKind = kept.functionKind;
    entry.massSpacing = kept.massSpacing;
    entry.valueCount = kept.valueCount;
    std::copy(kept.values, kept.values + kShownValues, entry.values);
  }
}

void backupFree(HWND window) {
  if (backup == nullptr) return;
  HLOCAL memory = LocalHandle(backup);
  // The pointer is cleared before the memory is freed, so it is not left dangling when the failure
  // is reported. LocalFree returns null on success.
  backup = nullptr;
  if (LocalFree(memory) != nullptr) EditorBackupFreeFail(window);
}

// Looks through the whole table, not just the lens shown.
int anyEntryInUse() {
  for (const DynamicRampEntry& entry : table().entries) {
    if (entry.inUse != 0) return 1;
  }
  return 0;
}

// The current entry becomes six pairs long; ramping is enabled while any entry is in use.
void DynEntryFinish() {
  table().entries[lensOf(currentLens)].valueCount = kShownValues;
  table().rampingEnabled = static_cast<int16_t>(anyEntryInUse());
}

// The main dialog shows the current entry's parameter again (as "VAR" while it is ramped).
void mainFieldRefresh() {
  HWND main = EditorDialogs[kEditorMain];
  if (main == nullptr) return;
  const int parameter = table().entries[lensOf(currentLens)].paramIndex;
  // An entry with a parameter number out of range is passed over, as it would index outside the
  // values.
  if (parameter < 0 || parameter >= static_cast<int>(kParamCount)) return;
  // The value travels as a whole number of thousandths: 12.345 is sent as 12345.
  SendMessageA(main, EDITOR_MSG_PARAM_SET, static_cast<WPARAM>(parameter),
               static_cast<LPARAM>(std::lround(LiveTune.paramValues[parameter] * 1000.0)));
}

// The finished table goes to the instrument with the next parameter send.
void blockMarkPending() {
  if (TuneEditor != nullptr) TuneEditor->pendingWork |= kPendingMask;
  DynamicRampPending = 1;
}

// Averages the settings only, the odd positions, over the pairs the entry counts: 10, 20 and 30
// show 20. An entry without pairs shows the fixed text, which also avoids dividing by zero.
void averageShow(HWND window, int lens) {
  const DynamicRampEntry& entry = table().entries[lens];
  const int pairs = pairsOf(entry);
  if (pairs == 0) {
    SetDlgItemTextA(window, IDC_DYN_AVERAGE, kNoValue);
    return;
  }
  double sum = 0.0;
  for (int j = 0; j < pairs; ++j) sum += entry.values[2 * j + 1];
  char format[16];
  settingFormat(lens, format, sizeof format);
  char text[64];
  std::snprintf(text, sizeof text, format, sum / pairs);
  SetDlgItemTextA(window, IDC_DYN_AVERAGE, text);
}

// The mass fields are not touched here; dialogOpen disables them and nothing in the dialog enables
// them again.
void settingsEnable(HWND window, bool enable) {
  for (int j = 0; j < kShownPairs; ++j) {
    EnableWindow(GetDlgItem(window, IDC_DYN_VOLTAGE_FIRST + 2 * j), enable ? TRUE : FALSE);
  }
  EnableWindow(GetDlgItem(window, IDC_DYN_AVERAGE), enable ? TRUE : FALSE);
}

// A mass or setting field left after editing: read within its limits, stored, shown again.
void fieldCommit(HWND window, int id) {
  const LRESULT item = SendDlgItemMessageA(window, IDC_DYN_LENS, CB_GETCURSEL, 0, 0);
  if (item == CB_ERR) return;
  const int lens = lensOf(static_cast<int>(item));
  DynamicRampEntry& entry = table().entries[lens];
  // The twelve fields must have consecutive control ids, mass and setting in turn, because the id
  // difference is used as the position in the values. Field 4 is the mass of the third pair, field
  // 5 its setting.
  const int index = id - IDC_DYN_MASS_FIRST;
  // Starts as the stored value, which DialogDoubleGet is given together with the limits.
  double value = entry.values[index];
  if (index % 2 == 0) {
    DialogDoubleGet(window, id, "%.2f", LiveTune.minimumMass, LiveTune.maximumMass, &value, 1);
  } else {
    char format[16];
    settingFormat(lens, format, sizeof format);
    DialogDoubleGet(window, id, format, DynLensTable[lens].minimum, DynLensTable[lens].maximum,
                    &value, 1);
  }
  entry.values[index] = value;
  averageShow(window, lens);
}

void dialogOpen(HWND window) {
  int status = DialogListAdd(window);
  if (TuneEditor != nullptr) TuneEditor->closeCodes[kEditorDynParms] = 0;
  valuesSent = false;
  // The backup has to be taken before DynLensShow below, which can already write zeros into the
  // live table.
  if (status == 0) status = backupTake();
  // On failure the dialog is left unfilled. If no backup exists by then, dialogClose leaves the
  // table alone.
  if (status != 0) {
    EditorOpeningFail(window, status);
    return;
  }
  lensTableBuild();
  SendDlgItemMessageA(window, IDC_DYN_LENS, CB_RESETCONTENT, 0, 0);
  for (const DynLens& lens : DynLensTable) {
    SendDlgItemMessageA(window, IDC_DYN_LENS, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(lens.name));
  }
  SendDlgItemMessageA(window, IDC_DYN_LENS, CB_SETCURSEL, 0, 0);
  for (int j = 0; j < kShownPairs; ++j) {
    EnableWindow(GetDlgItem(window, IDC_DYN_MASS_FIRST + 2 * j), FALSE);
  }
  DynLensShow(window, 0);
}

void dialogClose(HWND window) {
  DialogListRemove(window);
  DialogPositionSave(kEditorDynParms);
  // Code 1 keeps the edits; everything else restores the backup, including 0, when neither button
  // was pressed, and a missing editor, which counts as Cancel.
  const int code = TuneEditor != nullptr ? TuneEditor->closeCodes[kEditorDynParms] : 2;
  if (backup != nullptr) {
    if (code == 1) {
      table().rampingEnabled = static_cast<int16_t>(anyEntryInUse());
      // The lens on display has not been finished by a lens change, so that is done here, before
      // the main dialog is refreshed and the table marked.
      DynEntryFinish();
      mainFieldRefresh();
      blockMarkPending();
    } else {
      // The edits went straight into the live table, so Cancel has to write the old contents back.
      backupRestore();
      // What Send Values Now marked goes out as the table is again.
      if (valuesSent) blockMarkPending();
    }
  }
  backupFree(window);
}

// Only records the answer and does not destroy the window; dialogClose reads the code at
// WM_DESTROY. The first answer stands, and both buttons are disabled so that a second cannot be
// given.
void closeAsk(HWND window, int code) {
  if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorDynParms] == 0) {
    TuneEditor->closeCodes[kEditorDynParms] = code;
  }
  EnableWindow(GetDlgItem(window, IDOK), FALSE);
  EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
}

void commandRun(HWND window, int id, int notification) {
  if (id >= IDC_DYN_MASS_FIRST && id < IDC_DYN_MASS_FIRST + kShownValues) {
    // Values are stored when a field loses the focus, not at each keystroke.
    if (notification == EN_KILLFOCUS) fieldCommit(window, id);
    return;
  }
  switch (id) {
    case IDC_DYN_ENABLE:
      if (notification == BN_CLICKED) {
        const bool checked = IsDlgButtonChecked(window, IDC_DYN_ENABLE) == BST_CHECKED;
        // The entry changes at once, but the table's overall switch follows only when
        // DynEntryFinish runs.
        table().entries[lensOf(currentLens)].inUse = checked ? 1 : 0;
        settingsEnable(window, checked);
      }
      break;
    case IDC_DYN_LENS:
      if (notification == CBN_SELCHANGE) {
        const LRESULT item = SendDlgItemMessageA(window, IDC_DYN_LENS, CB_GETCURSEL, 0, 0);
        // The lens being left must be finished first, because DynLensShow moves currentLens to the
        // new one.
        DynEntryFinish();
        mainFieldRefresh();
        if (item != CB_ERR) DynLensShow(window, static_cast<int>(item));
      }
      break;
    case IDC_DYN_SEND:
      if (notification == BN_CLICKED) {
        // The entry is finished before it is marked, so the table that goes out has its six pairs
        // and the right overall switch.
        DynEntryFinish();
        mainFieldRefresh();
        blockMarkPending();
        valuesSent = true;
      }
      break;
    case IDOK:
      closeAsk(window, 1);
      break;
    case IDCANCEL:
      closeAsk(window, 2);
      break;
    case IDC_EDITOR_HELP:
      cp_WinHelp(window, HELP_CONTEXT, kHelpTopic);
      break;
    default:
      break;
  }
}

}  // namespace

// Makes a lens current and fills the dialog from its entry. A number out of range is clamped to
// the nearest lens. It also writes to the live table, so a backup must exist before it is called.
void DynLensShow(HWND window, int lens) {
  lens = lensOf(lens);
  currentLens = lens;
  DynamicRampEntry& entry = table().entries[lens];
  SetDlgItemTextA(window, IDC_DYN_LENS_NAME, DynLensTable[lens].name);
  CheckDlgButton(window, IDC_DYN_ENABLE, entry.inUse != 0 ? BST_CHECKED : BST_UNCHECKED);
  const int shown = std::min(pairsOf(entry), kShownPairs);
  // The fields past the entry's pairs show 0.0, and the record holds what they show: finishing
  // the entry makes all six pairs count.
  for (int i = 2 * shown; i < kShownValues; ++i) entry.values[i] = 0.0;
  // The average covers only the pairs the entry counts so far; the zeros just filled in join it
  // once the entry is finished.
  averageShow(window, lens);
  char format[16];
  settingFormat(lens, format, sizeof format);
  for (int j = 0; j < kShownPairs; ++j) {
    char text[64] = "0.0";
    if (j < shown) std::snprintf(text, sizeof text, "%.2f", entry.values[2 * j]);
    SetDlgItemTextA(window, IDC_DYN_MASS_FIRST + 2 * j, text);
    std::snprintf(text, sizeof text, "%s", kNoValue);
    if (j < shown) std::snprintf(text, sizeof text, format, entry.values[2 * j + 1]);
    SetDlgItemTextA(window, IDC_DYN_VOLTAGE_FIRST + 2 * j, text);
  }
  // Needed when the call does not come from the combo, as after a mid-mass correction.
  // CB_SETCURSEL raises no CBN_SELCHANGE, so this does not lead back into commandRun.
  SendDlgItemMessageA(window, IDC_DYN_LENS, CB_SETCURSEL, static_cast<WPARAM>(lens), 0);
  settingsEnable(window, entry.inUse != 0);
}

INT_PTR CALLBACK DynParmsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      dialogOpen(window);
      return TRUE;
    case WM_DESTROY:
      dialogClose(window);
      return TRUE;
    case WM_ACTIVATE:
      // The dialog is named while it is active and withdrawn when it loses activation. FALSE
      // leaves the default handling of the message in place.
      cp_SetActiveDialog(LOWORD(wParam) != WA_INACTIVE ? window : nullptr);
      return FALSE;
    case WM_COMMAND:
      commandRun(window, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case EDITOR_MSG_MID_MASS:
      // The mid-mass correction rewrites entry 0, so the dialog turns to that lens and reads it
      // afresh.
      DynLensShow(window, 0);
      return TRUE;
    default:
      return FALSE;
  }
}
