// The I/O-system top shell's Start dialog and About box.
#include "host/orlatek/io_top_dialogs.h"

#include <vector>

#include "host/orlatek/app_state.h"
#include "host/orlatek/io_top.h"
#include "host/orlatek/io_top_config.h"
#include "host/orlatek/resources/io_top_ids.h"

namespace {

constexpr UINT S_PROGRAM = 36866;
constexpr UINT M_START_FAILED = 1012;
// The buffer holds one more for the terminator; a longer Program setting is cut to 80 characters.
constexpr size_t kProgramMax = 80;

// Set by StartDlgProc and read by startChosen; -1 while no instrument is configured.
int choice = -1;  // the instrument the Start dialog starts (index in IoInstruments())

// Starts the instrument's program: [QVS,<number>] Program, found as a file (the program's folder,
// the current folder, the system folders, the PATH; ".exe" added when it has no extension), run
// directly with the number as its argument, so no text of the settings can change which program
// runs and no shell reads the line. False when it cannot be found or started.
bool programStart(const IoInstrument& instrument) {
  const std::string section = IoTopString(0) + "," + instrument.numberText;
  char program[kProgramMax + 1] = "";
  GetPrivateProfileStringA(section.c_str(), IoTopString(S_PROGRAM).c_str(), "", program,
                           sizeof program, "xdvquor.ini");
  if (program[0] == '\0') return false;
  char resolved[MAX_PATH] = "";
  const DWORD n = SearchPathA(nullptr, program, ".exe", sizeof resolved, resolved, nullptr);
  // SearchPathA returns 0 when nothing is found, and the size it needs when the buffer is too
  // small; in both cases `resolved` holds no usable path.
  if (n == 0 || n >= sizeof resolved) return false;
  // The quotes keep a path with blanks together as the program's first argument, as in "C:\My
  // Dir\p.exe" 3/a.
  std::string line = "\"";
  line += resolved;
  line += "\" ";
  line += IoTopStartArgument(instrument.number, instrument.hasDevices != 0);
  // CreateProcessA takes the command line as a writable buffer, so the string is copied together
  // with its terminator.
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // Without this flag the new program's startup ignores wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(instrument.showCode);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(resolved, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  // Closing the handles does not end the program; it only gives up this side's hold on it, as
  // nobody waits for it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void startChosen(HWND dialog) {
  const std::vector<IoInstrument>& instruments = IoInstruments();
  // The negative test comes first, because -1 cast to size_t would be a huge index.
  if (choice < 0 || static_cast<size_t>(choice) >= instruments.size()) return;
  const IoInstrument& instrument = instruments[static_cast<size_t>(choice)];
  if (!programStart(instrument)) {
    MessageBoxA(dialog, IoTopString(M_START_FAILED).c_str(), instrument.numberText.c_str(), MB_OK);
    return;
  }
  // The owner window is minimised only once the program has been started; after a failure it stays
  // as it is.
  ShowWindow(GetWindow(dialog, GW_OWNER), SW_MINIMIZE);
}

INT_PTR CALLBACK StartDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND list = GetDlgItem(dialog, IDC_IOTOP_INSTRUMENTS);
      for (const IoInstrument& instrument : IoInstruments()) {
        // The row picked later serves directly as an index into IoInstruments(), so the list box
        // must keep the order in which the names are added.
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(instrument.name.c_str()));
      }
      SendMessageA(list, LB_SETCURSEL, 0, 0);
      choice = IoInstruments().empty() ? -1 : 0;
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_IOTOP_INSTRUMENTS:
          if (HIWORD(wParam) == LBN_SELCHANGE) {
            const LRESULT picked =
                SendDlgItemMessageA(dialog, IDC_IOTOP_INSTRUMENTS, LB_GETCURSEL, 0, 0);
            // With no row selected the earlier choice stands.
            if (picked != LB_ERR) choice = static_cast<int>(picked);
          } else if (HIWORD(wParam) == LBN_DBLCLK) {
            // A double click takes the same path as the OK button.
            SendMessageA(dialog, WM_COMMAND, IDOK, 0);
          }
          return TRUE;
        case IDOK:
          startChosen(dialog);
          // Runs whether or not the start worked: after a failure the dialog closes once the
          // message box has been dismissed.
          EndDialog(dialog, IDOK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // FALSE leaves the message to the dialog manager's default handling.
  return FALSE;
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dialog, IDC_IOTOP_VERSION, kIoTopVersion);
      return TRUE;
    case WM_COMMAND:
      // IDCANCEL also arrives for the Esc key and the window's close box.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

HINSTANCE module() { return AppInstance != nullptr ? AppInstance : GetModuleHandleA(nullptr); }

}  // namespace

// Instrument 3 gives "3/a" with devices and "3" without.
std::string IoTopStartArgument(int number, bool hasDevices) {
  std::string argument = std::to_string(number);
  if (hasDevices) argument += "/a";
  return argument;
}

// Modal: returns only when the dialog has closed, by which time any chosen program has been
// started.
void IoTopStartDialogRun(HWND owner) {
  DialogBoxParamA(module(), MAKEINTRESOURCEA(IDD_IOTOP_START), owner, StartDlgProc, 0);
}

void IoTopAboutRun(HWND owner) {
  DialogBoxParamA(module(), MAKEINTRESOURCEA(IDD_IOTOP_ABOUT), owner, AboutDlgProc, 0);
}
