// The data-file information dialogs DATAFILEINFO and ACQUIREDATA (see file_select.h).
#include <windows.h>

#include <cstdio>
#include <string>

#include "host/orlatek/file_select.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/resources/file_dialogs_ids.h"
#include "host/orlatek/text_util.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Handles a modal dialog that loads run settings from command-processor variables into its fields
// and writes them back on OK. Choosing scans or minutes enables one number field and disables the
// other, and that enabled state later decides which number is stored. Numbers are checked when a
// field loses the focus and again on OK, while Cancel writes nothing. The scan field may be
// absent, so the code looks for it before using it.
constexpr int kTextTimeWarning = 2283;  // "Time reported for scans are subject to uncertainties."
constexpr int kHelpTopic = 1323;

// The texts: their variables' names by string number and the longest text each field takes.
struct TextField {
  int id;
  int nameText;
  // Does not count the terminating zero, so the reads pass maxLength + 1. The text buffers hold 64
  // bytes, which limits this to 63.
  int maxLength;
};
constexpr TextField kTextFields[] = {
    {IDC_FILEINFO_OPERATOR, 2294, 29},  // "_OPERATOR$"
    {IDC_FILEINFO_SAMPLE, 2295, 45},    // "_DATANAME$"
    {IDC_FILEINFO_MISC, 2296, 45},      // "_MISCINFO$"
};

// The run's length: by scan count or by minutes, each with its default and limits.
struct NumberField {
  int id;
  const char* variable;
  double fallback;  // when the variable is missing or the field holds no number
  double low;
  double high;
};
constexpr NumberField kScans = {IDC_FILEINFO_SCANS, "TRUN_NSCANS", 5.0, 1.0, 32000.0};
constexpr NumberField kMinutes = {IDC_FILEINFO_MINUTES, "TRUN_DURATION", 1.0, 0.1, 9999.0};

double scalarOr(const char* name, double fallback) {
  double value = fallback;
  // The status is ignored, so the fallback holds only if cp_GetScalar leaves the value alone when
  // it finds no variable.
  cp_GetScalar(name, &value);
  return value;
}

double clamped(double value, double low, double high) {
  return value < low ? low : (value > high ? high : value);
}

void numberShow(HWND dialog, int id, const char* format, double value) {
  char text[64] = "";
  std::snprintf(text, sizeof text, format, value);
  SetDlgItemTextA(dialog, id, text);
}

// The field's number: its default when it holds none, else clamped to its limits.
double fieldCheck(HWND dialog, const NumberField& field) {
  char text[64] = "";
  GetDlgItemTextA(dialog, field.id, text, sizeof text);
  double value = 0.0;
  // For scans, 40000 gives 32000 and 0 gives 1, while text that does not parse gives 5.
  if (!NumberTextParse(text, &value)) return field.fallback;
  return clamped(value, field.low, field.high);
}

void fieldRecheck(HWND dialog, const NumberField& field) {
  numberShow(dialog, field.id, "%.1lf", fieldCheck(dialog, field));
}

// An absent field counts as not in use, just like one that runKindSet has disabled.
bool fieldInUse(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr && IsWindowEnabled(control);
}

// Checks the button of the run's kind and enables its field only.
void runKindSet(HWND dialog, int button) {
  // This clears each radio button whose id lies between the two given ones, so no unrelated button
  // may get an id in that range.
  CheckRadioButton(dialog, IDC_FILEINFO_BY_SCANS, IDC_FILEINFO_BY_TIME, button);
  if (HWND scans = GetDlgItem(dialog, IDC_FILEINFO_SCANS); scans != nullptr) {
    EnableWindow(scans, button == IDC_FILEINFO_BY_SCANS);
  }
  EnableWindow(GetDlgItem(dialog, IDC_FILEINFO_MINUTES), button == IDC_FILEINFO_BY_TIME);
}

void dialogOpen(HWND dialog) {
  for (const TextField& field : kTextFields) {
    SendDlgItemMessageA(dialog, field.id, EM_LIMITTEXT, static_cast<WPARAM>(field.maxLength), 0);
    char text[64] = "";
    const int status = cp_GetStringById(field.nameText, text, field.maxLength + 1);
    // A value too long for the field is accepted, so the part delivered is still shown; after
    // another failure the field starts empty.
    if (status != 0 && status != CP_ST_TOO_LONG) text[0] = '\0';
    SetDlgItemTextA(dialog, field.id, text);
  }
  if (GetDlgItem(dialog, kScans.id) != nullptr) {
    // Clamping comes before the conversion to int, which would be undefined for a number out of
    // its range. The conversion cuts the fraction: 7.9 shows as 7.
    const double scans =
        clamped(scalarOr(kScans.variable, kScans.fallback), kScans.low, kScans.high);
    char text[32] = "";
    std::snprintf(text, sizeof text, "%d", static_cast<int>(scans));
    SetDlgItemTextA(dialog, kScans.id, text);
  }
  double minutes = scalarOr(kMinutes.variable, kMinutes.fallback);
  if (minutes < kMinutes.low) minutes = kMinutes.low;
  numberShow(dialog, kMinutes.id, "%.1lf", minutes);
  // Without the variable the run counts as one by scans.
  runKindSet(dialog,
             scalarOr("SCANNUMON", 1.0) != 0.0 ? IDC_FILEINFO_BY_SCANS : IDC_FILEINFO_BY_TIME);
}

void dialogAccept(HWND dialog) {
  for (const TextField& field : kTextFields) {
    char text[64] = "";
    GetDlgItemTextA(dialog, field.id, text, field.maxLength + 1);
    const std::string name = StringTableText(field.nameText);
    cp_SetString(name.c_str(), text);
    cp_SetTopVariable(name.c_str());
  }
  const bool byScans = IsDlgButtonChecked(dialog, IDC_FILEINFO_BY_SCANS) == BST_CHECKED;
  cp_SetScalar("SCANNUMON", byScans ? 1.0 : 0.0);
  for (const NumberField& field : {kScans, kMinutes}) {
    // Only the enabled field is stored, so the variable of the other kind keeps its earlier value.
    // The number is checked again because Enter can trigger OK while the field still has the
    // focus, before EN_KILLFOCUS has corrected its text.
    if (fieldInUse(dialog, field.id)) cp_SetScalar(field.variable, fieldCheck(dialog, field));
  }
}

}  // namespace

INT_PTR CALLBACK DataFileInfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      dialogOpen(dialog);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      switch (id) {
        case IDC_FILEINFO_BY_SCANS:
          if (code == BN_CLICKED) runKindSet(dialog, id);
          return TRUE;
        case IDC_FILEINFO_BY_TIME:
          if (code == BN_CLICKED) {
            // The box only informs: its answer is not used, and the switch to minutes follows in
            // either case.
            MessageBoxA(dialog, StringTableText(kTextTimeWarning).c_str(), "Tune",
                        MB_OK | MB_ICONINFORMATION);
            runKindSet(dialog, id);
          }
          return TRUE;
        case IDC_FILEINFO_SCANS:
        case IDC_FILEINFO_MINUTES:
          // Rewriting the field shows the user the number that OK will take. One decimal is kept,
          // so 2.34 minutes becomes 2.3, and 0.04 is raised to 0.1.
          if (code == EN_KILLFOCUS) fieldRecheck(dialog, id == kScans.id ? kScans : kMinutes);
          return TRUE;
        case IDOK:
          dialogAccept(dialog);
          // The fields are read before the dialog ends; IDOK becomes the result of the call that
          // opened it.
          EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDC_FILEINFO_HELP:
          cp_WinHelp(dialog, HELP_CONTEXT, kHelpTopic);
          return TRUE;
      }
      break;
    }
  }
  return FALSE;
}
