// The "Select Tune File" dialog and its preview of a tune file's settings (see file_select.h).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "host/orlatek/file_names.h"
#include "host/orlatek/file_read.h"
#include "host/orlatek/file_select.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/resources/file_dialogs_ids.h"
#include "host/orlatek/tune_file.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/text_util.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Failures of the preview travel up as nonzero statuses, and the dialog then ends with that status
// as its result in place of IDOK or IDCANCEL.
constexpr int kReadError = 8264;    // "Error reading from file %s"
constexpr int kAccessError = 8271;  // "Problem accessing the file %s."
constexpr int kMemory = 8502;       // "Memory problem."
constexpr int kHelpTopic = 1333;

// The gas texts have consecutive ids, which lets ciSettingsShow compute the id from the gas type.
constexpr int kTextMethane = 1079;  // ... 1082 "Other"
constexpr int kTextNone = 1083;
constexpr int kTextValveA = 1084;
constexpr int kTextValveB = 1085;
constexpr int kTextNotAvailable = 1088;
constexpr int kTextDegrees = 1089;
constexpr int kTextMicroAmps = 1090;
constexpr int kTextElectronVolts = 1091;
constexpr int kTextVolts = 1092;
constexpr int kTextNotSet = 1093;
constexpr int kTextPercent = 1094;

constexpr const char* kLabelDefault = "---";

// The user values of the tune-mass block that hold the CI settings.
constexpr int kUserGasType = 5;
constexpr int kUserFlowRate = 13;
constexpr int kUserGasValve = 14;
// What an EI file counts as for all three.
constexpr double kNoCiSettings = -2.0;
// The largest flow shown as a number (an integer part that fits).
constexpr double kFlowMax = 1e9;

constexpr int kParamEmission = 2;
constexpr int kParamMultiplier = 7;
constexpr int kParamElectronEnergy = 14;
constexpr int kParamPolarity = 15;

// A parameter value of the file as the live definition shows it, with its unit.
std::string paramText(const TuneRecord& file, int parameter, int unit) {
  char number[32] = "";
  ParamValueFormat(parameter, file.paramValues[parameter], number, sizeof number, 0);
  // The unit is joined without a space, so any gap between number and unit has to come from the
  // string table.
  return BlanksTrim(number) + StringTableText(unit);
}

std::string zoneText(const TuneRecord& file, int zone) {
  char text[64] = "";
  std::snprintf(text, sizeof text, "%d %s", file.zoneSetpoints[zone],
                StringTableText(kTextDegrees).c_str());
  return BlanksTrim(text);
}

// The file's date as ctime writes it (without the newline); "Not Available" for time 0.
std::string modifiedText(const std::string& path) {
  // A failed attribute query leaves seconds at 0 and so ends in the "Not Available" text.
  WIN32_FILE_ATTRIBUTE_DATA data;
  time_t seconds = 0;
  if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    const uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns ticks
    // ticks is unsigned, so subtracting the epoch from an earlier time would wrap to a huge
    // number; such a time leaves seconds at 0. A time 25000000 ticks after the epoch gives 2
    // seconds, the fraction being dropped.
    if (ticks > kUnixEpoch) seconds = static_cast<time_t>((ticks - kUnixEpoch) / 10000000ull);
  }
  const char* text = seconds != 0 ? std::ctime(&seconds) : nullptr;
  if (text == nullptr) return StringTableText(kTextNotAvailable);
  // ctime returns a static buffer that later calls overwrite, so the text is copied before its
  // newline is removed.
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The CI settings of a type-4 file (labels 118 to 120).
void ciSettingsShow(HWND dialog, const TuneRecord& file) {
  const double* user = file.tuneMassBlock.userValues;
  const bool ci = file.ionizationMode == 1;
  const double flow = ci ? user[kUserFlowRate] : kNoCiSettings;
  const double valve = ci ? user[kUserGasValve] : kNoCiSettings;
  const double gas = ci ? user[kUserGasType] : kNoCiSettings;
  // An EI file has -2.0 in all three values, so testing the flow alone is enough to put dashes in
  // all three labels.
  if (flow == kNoCiSettings) {
    for (int id : {IDC_SELTUNE_FLOW, IDC_SELTUNE_GAS_VALVE, IDC_SELTUNE_GAS}) {
      SetDlgItemTextA(dialog, id, kLabelDefault);
    }
    return;
  }
  // -1.0 is "not set"; so is any other value that is no percentage (the unset -1e99).
  if (!(flow >= 0.0 && flow <= kFlowMax)) {
    // The negated range test also catches NaN, for which both comparisons are false. The cast to
    // int in the other branch therefore gets a number that fits.
    SetDlgItemTextA(dialog, IDC_SELTUNE_FLOW, StringTableText(kTextNotSet).c_str());
  } else {
    char text[64] = "";
    // The cast drops the fraction: a flow of 20.7 shows as 20.
    std::snprintf(text, sizeof text, "%d %s", static_cast<int>(flow),
                  StringTableText(kTextPercent).c_str());
    SetDlgItemTextA(dialog, IDC_SELTUNE_FLOW, BlanksTrim(text).c_str());
  }
  const int valveText = valve == 1.0 ? kTextValveA : (valve == 2.0 ? kTextValveB : kTextNone);
  SetDlgItemTextA(dialog, IDC_SELTUNE_GAS_VALVE, StringTableText(valveText).c_str());
  // A gas value of 2.0 gives type 2 and text 1079 + 2 - 1 = 1080. Values below 1.0, from 5.0 up,
  // or NaN give type 0 and the "none" text.
  const int gasType = gas >= 1.0 && gas < 5.0 ? static_cast<int>(gas) : 0;
  const int gasText = gasType >= 1 ? kTextMethane + gasType - 1 : kTextNone;
  SetDlgItemTextA(dialog, IDC_SELTUNE_GAS, StringTableText(gasText).c_str());
}

void settingsShow(HWND dialog, const TuneRecord& file) {
  SetDlgItemTextA(dialog, IDC_SELTUNE_EMV, paramText(file, kParamMultiplier, kTextVolts).c_str());
  std::string type = "EI";
  // Polarity counts only when the ionization mode is not 0: parameter 15 at 0.0 gives PCI, another
  // value NCI.
  if (file.ionizationMode != 0) type = file.paramValues[kParamPolarity] == 0.0 ? "PCI" : "NCI";
  SetDlgItemTextA(dialog, IDC_SELTUNE_TYPE, type.c_str());
  SetDlgItemTextA(dialog, IDC_SELTUNE_SOURCE, zoneText(file, 0).c_str());
  SetDlgItemTextA(dialog, IDC_SELTUNE_QUAD, zoneText(file, 1).c_str());
  if (ModelIsQ7()) SetDlgItemTextA(dialog, IDC_SELTUNE_XFERLINE, zoneText(file, 5).c_str());
  SetDlgItemTextA(dialog, IDC_SELTUNE_EMISSION,
                  paramText(file, kParamEmission, kTextMicroAmps).c_str());
  SetDlgItemTextA(dialog, IDC_SELTUNE_ENERGY,
                  paramText(file, kParamElectronEnergy, kTextElectronVolts).c_str());
  // On other models the three CI labels keep the dashes that TuneFilePreviewShow put there.
  if (ModelIsQ7()) ciSettingsShow(dialog, file);
}

// Reads the record's bytes of the file; 0 or the status pushed.
int recordRead(const std::string& path, uint8_t* image) {
  // image must have room for kTuneRecordSize bytes. The order of the tests picks the message: no
  // open gives the access error, a failed or short read the read error, and a failed close after a
  // full read the access error again.
  const FileBytes read = FileBytesRead(path, image, kTuneRecordSize);
  if (!read.opened) return FileErrorPush(kAccessError, path.c_str());
  if (read.failed || read.count < kTuneRecordSize) return FileErrorPush(kReadError, path.c_str());
  if (!read.closed) return FileErrorPush(kAccessError, path.c_str());
  return 0;
}

// The entries of the list: the tune directory's "*.u" files without special attributes.
void filesList(HWND list) {
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  // Directory and pattern are joined as they are, so TuneDirectory has to end with its separator.
  const std::string pattern = TuneDirectory + "*.u";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  // Without a match the list stays empty; dialogOpen then finds no entry and disables OK.
  if (search == INVALID_HANDLE_VALUE) return;
  constexpr DWORD kNotReadWrite = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  do {
    // A single bit of the mask is enough to keep an entry out, so a read-only tune file is not
    // listed.
    if ((found.dwFileAttributes & kNotReadWrite) == 0) {
      SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(found.cFileName));
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

std::string listEntry(HWND list, LRESULT index) {
  const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return std::string();
  // LB_GETTEXTLEN does not count the terminating null that LB_GETTEXT writes, so the buffer gets
  // one character more and is cut back afterwards.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// The entry at `index` made the current tune file and previewed; 0 or the preview's status.
int entryChoose(HWND dialog, LRESULT index) {
  // TuneFilePath is the state the dialog's steps share: the preview reads the file it names, and
  // dialogAccept later takes the chosen name from it. It must be set before the preview runs.
  TuneFilePath = TuneDirectory + listEntry(GetDlgItem(dialog, IDC_SELTUNE_FILES), index);
  return TuneFilePreviewShow(dialog);
}

void dialogOpen(HWND dialog) {
  SetDlgItemTextA(dialog, IDC_SELTUNE_DIRECTORY, TuneDirectory.c_str());
  HWND list = GetDlgItem(dialog, IDC_SELTUNE_FILES);
  filesList(list);
  char name[kFilePathSize] = "";
  const int status = cp_GetString("tunefilename$", name, sizeof name);
  if (status != 0) {
    EndDialog(dialog, status);
    return;
  }
  // A start index of -1 searches the whole list. The match is on the full string, without regard
  // to case.
  const LRESULT index = SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(name));
  if (index == LB_ERR) {
    // Nothing is selected at this point, so OK stays off until SelectTuneDlgProc handles a change
    // of selection.
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    return;
  }
  // LB_SETCURSEL sends no LBN_SELCHANGE, so the entry is chosen directly below to set the path and
  // fill the preview.
  SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  if (const int preview = entryChoose(dialog, index); preview != 0) EndDialog(dialog, preview);
}

void dialogAccept(HWND dialog) {
  std::string directory;
  std::string file;
  PathSplit(&directory, &file, TuneFilePath);
  // The name goes in without its directory, the form in which dialogOpen looks it up among the
  // list entries.
  cp_SetString("tunefilename$", file.c_str());
  EndDialog(dialog, IDOK);
}

}  // namespace

int TuneFilePreviewShow(HWND dialog) {
  // Counts through the ids by number, so those from IDC_SELTUNE_EMV to IDC_SELTUNE_ENERGY must
  // stay consecutive. The dashes come first so that a failure further down leaves no settings of
  // the file shown before.
  for (int id = IDC_SELTUNE_EMV; id <= IDC_SELTUNE_ENERGY; ++id) {
    SetDlgItemTextA(dialog, id, kLabelDefault);
  }
  for (int id : {IDC_SELTUNE_FLOW, IDC_SELTUNE_GAS_VALVE, IDC_SELTUNE_GAS}) {
    SetDlgItemTextA(dialog, id, kLabelDefault);
  }
  const std::string path = TuneFilePath;
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kTuneRecordSize]);
  // The nothrow allocation gives null on failure, which becomes a status like the other errors
  // instead of an exception.
  if (image == nullptr) return kMemory;
  if (const int status = recordRead(path, image.get()); status != 0) return status;
  auto file = std::make_unique<TuneRecord>();
  TuneRecordDecode(image.get(), *file);
  // The status is held until the date is shown: a record that fails the check still gets its date,
  // while its settings stay dashes.
  const int status = TuneRecordCheck(*file);
  SetDlgItemTextA(dialog, IDC_SELTUNE_MODIFIED, modifiedText(path).c_str());
  if (status != 0) return status;
  settingsShow(dialog, *file);
  return 0;
}

INT_PTR CALLBACK SelectTuneDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      dialogOpen(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_SELTUNE_FILES: {
          if (HIWORD(wParam) != LBN_SELCHANGE && HIWORD(wParam) != LBN_DBLCLK) return FALSE;
          HWND list = GetDlgItem(dialog, IDC_SELTUNE_FILES);
          const LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
          if (index == LB_ERR) return TRUE;
          // A double click accepts the path set when the entry was selected and does not run the
          // preview again.
          if (HIWORD(wParam) == LBN_DBLCLK) {
            dialogAccept(dialog);
            return TRUE;
          }
          EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
          // A file that cannot be read or fails the check closes the dialog with its status.
          if (const int status = entryChoose(dialog, index); status != 0) EndDialog(dialog, status);
          return TRUE;
        }
        case IDOK:
          dialogAccept(dialog);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        case IDC_SELTUNE_HELP:
          cp_WinHelp(dialog, HELP_CONTEXT, kHelpTopic);
          return TRUE;
      }
      break;
  }
  return FALSE;
}
