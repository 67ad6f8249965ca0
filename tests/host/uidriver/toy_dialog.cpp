// The driver's toy program's dialog (see toy_dialog.h).
#include "tests/host/uidriver/toy_dialog.h"

#include <string>

#include "tests/host/uidriver/toy_dialog_ids.h"

namespace {

// Serves the modal dialog until a cancel or a confirmed save ends it; the value given to EndDialog
// becomes ToyDialogRun's result. TRUE marks a message as handled, FALSE leaves it to the system's
// default handling.
INT_PTR CALLBACK toyProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      // Asked in another case than the folder's name on disk: drive paths are Wine's, and
      // Windows' names do not depend on case.
      char path[MAX_PATH] = "c:\\toydata\\*.dat";
      // Fills the list box with the matching names. The call may rewrite the path it is given,
      // hence a writable array and not a literal.
      if (!DlgDirListA(dialog, path, IDC_FILES, 0, DDL_READWRITE)) {
        SetDlgItemTextA(dialog, IDC_STATUS, "No folder");
      }
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDM_CLEAR:
          SetDlgItemTextA(dialog, IDC_NAME, "");
          return TRUE;
        case IDC_FILES:
          // The list box reports other events under the same identifier; only a changed selection
          // updates the status.
          if (HIWORD(wParam) == LBN_SELCHANGE) {
            char file[MAX_PATH] = "";
            DlgDirSelectExA(dialog, file, sizeof file, IDC_FILES);
            SetDlgItemTextA(dialog, IDC_STATUS, (std::string("Picked ") + file).c_str());
          }
          return TRUE;
        case IDOK: {
          char name[64] = "";
          GetDlgItemTextA(dialog, IDC_NAME, name, sizeof name);
          const LRESULT index = SendDlgItemMessageA(dialog, IDC_FILES, LB_GETCURSEL, 0, 0);
          // Without a selection the index is LB_ERR (-1). The dialog stays open for another try.
          if (name[0] == '\0' || index < 0) {
            MessageBoxA(dialog, "Enter a name and pick a file.", "Toy Sample Picker", MB_OK);
            return TRUE;
          }
          char file[MAX_PATH] = "";
          SendDlgItemMessageA(dialog, IDC_FILES, LB_GETTEXT, static_cast<WPARAM>(index),
                              reinterpret_cast<LPARAM>(file));
          const std::string question = std::string("Save ") + name + " with " + file + "?";
          if (MessageBoxA(dialog, question.c_str(), "Toy Confirm", MB_YESNO | MB_ICONQUESTION) ==
              IDYES) {
            // The first row gives 100, the third 102, so a pick can't be mistaken for the cancel's
            // 1. Answering No keeps the dialog open.
            EndDialog(dialog, 100 + index);
          }
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, 1);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

INT_PTR ToyDialogRun(HINSTANCE instance) {
  return DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_TOY), nullptr, toyProc, 0);
}
