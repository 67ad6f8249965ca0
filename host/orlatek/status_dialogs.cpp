/*
 * Answers the messages of two dialogs, each handed one pointer in WM_INITDIALOG. The fault list
 * copies the text into its control at once; the equilibration dialog keeps the pointer in
 * DWLP_USER and writes through it on override.
 */
#include "host/orlatek/status_dialogs.h"

#include <cstdint>

#include "host/orlatek/resources/status_dialogs_ids.h"
#include "platform/host/zarn/zarn.h"

INT_PTR CALLBACK FaultListDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    const char* text = reinterpret_cast<const char*>(lParam);
    SetDlgItemTextA(dialog, IDC_FAULTLIST_TEXT, text != nullptr ? text : "");
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
    case IDCANCEL:  // the close box and Esc end the list as OK does
      EndDialog(dialog, IDOK);
      return TRUE;
    case IDC_FAULTLIST_SELECT_ALL:
      // 0 to -1 selects the whole text, which matters because WM_COPY copies only the selection.
      SendDlgItemMessageA(dialog, IDC_FAULTLIST_TEXT, EM_SETSEL, 0, -1);
      return TRUE;
    case IDC_FAULTLIST_COPY:
      SendDlgItemMessageA(dialog, IDC_FAULTLIST_TEXT, WM_COPY, 0, 0);
      return TRUE;
    case IDC_FAULTLIST_HELP:
      cp_WinHelp(nullptr, HELP_CONTEXT, kFaultListHelpTopic);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK EquilDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // The address is kept, not the flag, so the caller's int32 must outlive the dialog.
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == IDC_EQUIL_OVERRIDE) {
    auto* flag = reinterpret_cast<int32_t*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (flag != nullptr) *flag = 1;
    return TRUE;
  }
  return FALSE;
}
