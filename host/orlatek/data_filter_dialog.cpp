// The data filter dialog (see data_filter_dialog.h).
#include "host/orlatek/data_filter_dialog.h"

#include "host/orlatek/app_state.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/resources/scan_dialogs_ids.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kTemplateNameText = 1086;  // "DATAFILTER"
constexpr int kButtonVariable = 2290;    // "_BUTTON"
constexpr int kHelpTopic = 1326;
constexpr int kWindowsError = 8500;
constexpr double kKindStandard = 0.0;
constexpr double kKindEnhanced = 4.0;

// What was in force when the dialog opened: Cancel puts it back.
struct FilterKept {
  double kind = 0.0;
  double parameter = 0.0;
};

// Writes the live record at the click, so OK has nothing left to store and Cancel has to undo. The
// parameter returns to 0.0 even when the chosen kind is clicked again.
void filterChoose(HWND dialog, int button, double kind) {
  CheckRadioButton(dialog, IDC_FILTER_STANDARD, IDC_FILTER_ENHANCED, button);
  LiveTune.tuneMassBlock.dataFilterKind = kind;
  LiveTune.tuneMassBlock.dataFilterParameter = 0.0;
}

}  // namespace

INT_PTR CALLBACK DataFilterDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* kept = reinterpret_cast<FilterKept*>(lParam);
      // Later WM_COMMAND messages carry a control in lParam, so the pointer is kept with the
      // dialog. It stays valid because the structure lives in DataFilterDialogRun, which waits for
      // the modal dialog to end.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      const TuneMassBlock& block = LiveTune.tuneMassBlock;
      // Rounded so that the exact comparisons with 0.0 and 4.0 below can match; the rounded kind
      // is also what Cancel puts back.
      kept->kind = DoubleRoundHalfAway(block.dataFilterKind);
      kept->parameter = block.dataFilterParameter;
      // Kinds 1 to 3 have no button: neither is checked.
      if (kept->kind == kKindStandard) CheckDlgButton(dialog, IDC_FILTER_STANDARD, BST_CHECKED);
      if (kept->kind == kKindEnhanced) CheckDlgButton(dialog, IDC_FILTER_ENHANCED, BST_CHECKED);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      switch (id) {
        case IDC_FILTER_STANDARD:
          if (HIWORD(wParam) == BN_CLICKED) filterChoose(dialog, id, kKindStandard);
          return TRUE;
        case IDC_FILTER_ENHANCED:
          if (HIWORD(wParam) == BN_CLICKED) filterChoose(dialog, id, kKindEnhanced);
          return TRUE;
        case IDOK:
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL: {
          const auto* kept =
              reinterpret_cast<const FilterKept*>(GetWindowLongPtrA(dialog, DWLP_USER));
          // The pointer is null until WM_INITDIALOG has stored it.
          if (kept != nullptr) {
            LiveTune.tuneMassBlock.dataFilterKind = kept->kind;
            LiveTune.tuneMassBlock.dataFilterParameter = kept->parameter;
          }
          EndDialog(dialog, 0);
          return TRUE;
        }
        case IDC_FILTER_HELP:
          cp_WinHelp(dialog, HELP_CONTEXT, kHelpTopic);
          return TRUE;
      }
      // Other control ids leave the switch and return FALSE, which tells the dialog manager that
      // the message was not handled.
      break;
    }
  }
  return FALSE;
}

int DataFilterDialogRun() {
  const std::string name = StringTableText(kTemplateNameText);
  FilterKept kept;
  const INT_PTR result = DialogBoxParamA(cpv_hInst, name.c_str(), FrameWindow, DataFilterDlgProc,
                                         reinterpret_cast<LPARAM>(&kept));
  // Leaves before "_BUTTON" is set, so the variable keeps its earlier value when no dialog
  // appeared.
  if (result == -1) return kWindowsError;
  cp_SetScalarById(kButtonVariable, result == 1 ? 1.0 : 0.0);
  return 0;
}
