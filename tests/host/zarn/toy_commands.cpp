// The toy program's macro commands: one per way of declaring arguments (each describes what it
// received in TOYSEEN$), statuses with texts formatted by cp_PrepErrMsg, error objects, messages
// of each kind, a Yes/No question, a modeless panel and a command line handed over with message
// 1026.
#include <cstdio>
#include <string>

#include "platform/host/hostclock/hostclock.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/zarn/toy_program.h"
#include "tests/host/zarn/zarn_toy_ids.h"

namespace {

// Set by ToyCommandsRegister; it owns the question box and the panel and receives the lines
// TOYPOST hands over.
HWND toyFrame = nullptr;
// Null while no panel exists. WM_DESTROY clears it, so that TOYPANEL can create the panel again.
HWND panel = nullptr;
WNDPROC panelEditProc = nullptr;
// Counts over the whole program run; a panel opened again goes on from the old count.
int routed = 0;

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// What the handler received: "-" for an omitted slot, N<value>, T<text>, A<name>=<value>,
// M<rows>x<cols> (<name>), L<line>; joined by '|'.
int describe(double** args, int count) {
  // Slots keep their places, so the values 2.5, nothing and "ab" give "N2.5|-|Tab". The result
  // goes into a variable because a test can read it back after the line has run.
  std::string seen;
  for (int i = 0; i < count; ++i) {
    if (i > 0) seen += '|';
    const double* arg = args[i];
    if (arg == nullptr) {
      seen += '-';
      continue;
    }
    switch (cp_ArgKind(arg)) {
      case CP_ARG_NUMBER:
        seen += 'N';
        seen += number(*arg);
        break;
      case CP_ARG_TEXT:
        seen += std::string("T") + cp_ArgText(arg);
        break;
      case CP_ARG_NAME:
        seen += std::string("A") + cp_ArgText(arg) + "=" + number(*arg);
        break;
      case CP_ARG_MATRIX: {
        int rows = 0;
        int cols = 0;
        matrx_GetDim(cp_ArgObject(arg), &rows, &cols);
        seen += 'M';
        seen += std::to_string(rows);
        seen += 'x';
        seen += std::to_string(cols);
        seen += " (";
        seen += cp_ArgText(arg);
        seen += ')';
        break;
      }
      default:
        seen += "?";
        break;
    }
  }
  return cp_SetString("TOYSEEN$", seen.c_str());
}

int cmdPack(double** args) { return describe(args, 3); }
int cmdMat(double** args) { return describe(args, 1); }
int cmdSpecial(double** args) { return describe(args, 5); }
int cmdLine(double** args) {
  return cp_SetString("TOYSEEN$", (std::string("L") + cp_ArgText(args[0])).c_str());
}

// An omitted argument arrives as a null pointer; text and value turn it into "" and 0, so the
// handlers using them need no test of their own.
std::string text(double** args, int i) { return args[i] != nullptr ? cp_ArgText(args[i]) : ""; }
double value(double** args, int i) { return args[i] != nullptr ? *args[i] : 0.0; }

// cp_PrepErrMsg returns the number it was given, so the handler fails with that status while the
// formatted text is kept for showing it.
int cmdRange(double** args) {
  return cp_PrepErrMsg(IDS_VALID_RANGE, text(args, 0).c_str(), text(args, 1).c_str());
}

// The first value is cast to int because variable arguments are not converted to what the text
// expects: 1200, 1 and 1000 show as "Value 1200 is outside 1.0 to 1000.0".
int cmdLimit(double** args) {
  return cp_PrepErrMsg(IDS_LIMIT, static_cast<int>(value(args, 0)), value(args, 1),
                       value(args, 2));
}

// The argument itself becomes the command's status, its fraction dropped; 0 means success.
int cmdStatus(double** args) { return static_cast<int>(value(args, 0)); }

int cmdError(double** args) {
  const std::string t = text(args, 1);
  // The new error object's handle is returned as the status, and the processor closes the object
  // once its text is shown. An omitted or empty text is passed as null.
  return err_PushError(0, static_cast<int>(value(args, 0)), t.empty() ? nullptr : t.c_str());
}

int cmdMsg(double** args) {
  return cp_PutMsg(static_cast<int>(value(args, 0)), text(args, 1).c_str());
}

int cmdPrep(double** args) {
  char buffer[CP_MSG_SIZE];
  return cp_PrepPutMsg(static_cast<int>(value(args, 0)), buffer, IDS_MASS_DONE, value(args, 1));
}

int cmdAsk(double** args) {
  // MessageBoxA runs its own message loop, so the command does not return before the answer.
  // ANSWER becomes 6 for Yes and 7 for No.
  const int answer = MessageBoxA(toyFrame, text(args, 0).c_str(), "Toy Question",
                                 MB_YESNO | MB_ICONQUESTION);
  return cp_SetScalar("ANSWER", answer);
}

// Nothing fails here: the number is only stored, and the frame uses it at its next activation
// message.
int cmdFailNext(double** args) {
  ToyFailNextActivation(static_cast<int>(value(args, 0)));
  return 0;
}

int cmdPost(double** args) {
  char* buffer = cp_AllocCmdBuffer();
  if (buffer == nullptr) return CP_ST_NOMEM;
  // Copies at most CP_CMDBUF_SIZE - 1 characters and ends the text with a null, cutting a longer
  // line.
  lstrcpynA(buffer, text(args, 0).c_str(), CP_CMDBUF_SIZE);
  // A posted buffer belongs to the receiver, which frees it after the line has run. Only when the
  // post fails is it still ours to free.
  if (!PostMessageA(toyFrame, CP_WM_COMMANDLINE, 0, reinterpret_cast<LPARAM>(buffer))) {
    cp_FreeCmdBuffer(buffer);
    return IDS_WINDOWS;
  }
  return 0;
}

// The panel's field counts the characters that came through the dialog manager: IsDialogMessage
// asks the focused control's WM_GETDLGCODE with the message before it dispatches a WM_CHAR.
LRESULT CALLBACK panelEdit(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // lParam is null when the control is asked without a message, so it is tested before it is read
  // as one.
  if (message == WM_GETDLGCODE && lParam != 0 &&
      reinterpret_cast<const MSG*>(lParam)->message == WM_CHAR) {
    ++routed;
    std::string shown = "routed ";
    shown += std::to_string(routed);
    SetDlgItemTextA(GetParent(window), IDC_PANEL_ROUTED, shown.c_str());
  }
  return CallWindowProcA(panelEditProc, window, message, wParam, lParam);
}

// The panel's pad: the last mouse event on it, as PAD$ = "down X Y" (or move, up).
LRESULT CALLBACK padProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const char* what = message == WM_LBUTTONDOWN ? "down"
                     : message == WM_MOUSEMOVE ? "move"
                     : message == WM_LBUTTONUP ? "up"
                                               : nullptr;
  if (what != nullptr) {
    // The coordinates are signed 16-bit halves: without the cast, -1 would read as 65535.
    const std::string seen = std::string(what) + " " +
                             std::to_string(static_cast<short>(LOWORD(lParam))) + " " +
                             std::to_string(static_cast<short>(HIWORD(lParam)));
    cp_SetString("PAD$", seen.c_str());
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

std::string listEntry(HWND list) {
  const LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
  char entry[64] = "";
  // LB_GETCURSEL gives -1 when nothing is selected, and the entry then stays empty. LB_GETTEXT
  // takes no buffer size, so entries must be shorter than 64 characters.
  if (index >= 0) {
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(entry));
  }
  return entry;
}

INT_PTR CALLBACK panelProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // The old procedure is saved because panelEdit passes every message on to it; without that
      // the field would neither draw nor take text.
      panelEditProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrA(GetDlgItem(dialog, IDC_PANEL_EDIT), GWLP_WNDPROC,
                            reinterpret_cast<LONG_PTR>(panelEdit)));
      for (const char* entry : {"alpha", "beta", "gamma"}) {
        SendDlgItemMessageA(dialog, IDC_PANEL_LIST, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(entry));
      }
      return TRUE;
    case WM_HSCROLL:
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_PANEL_SCROLL)) {
        // LOWORD(wParam) is the scroll request code, such as a line or page step, and not the
        // position.
        cp_SetScalar("SCROLLED", LOWORD(wParam));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // Names the panel to the processor only while it is active, so that keys for other windows
      // do not go through its dialog manager.
      cp_SetActiveDialog(LOWORD(wParam) != WA_INACTIVE ? dialog : nullptr);
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_PANEL_LIST) {
        const std::string entry = listEntry(reinterpret_cast<HWND>(lParam));
        if (HIWORD(wParam) == LBN_SELCHANGE) cp_SetString("PICKED$", entry.c_str());
        if (HIWORD(wParam) == LBN_DBLCLK) cp_SetString("OPENED$", entry.c_str());
        return TRUE;
      }
      // The dialog manager turns Enter into IDOK when no default button takes it, and Esc into
      // IDCANCEL.
      if (LOWORD(wParam) == IDC_PANEL_APPLY || LOWORD(wParam) == IDOK) {
        char field[256] = "";
        GetDlgItemTextA(dialog, IDC_PANEL_EDIT, field, sizeof field);
        cp_SetString("PANEL$", field);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        // A modeless dialog is ended by DestroyWindow; EndDialog is for modal ones.
        DestroyWindow(dialog);
        return TRUE;
      }
      break;
    case WM_DESTROY:
      panel = nullptr;
      break;
    default:
      break;
  }
  return FALSE;
}

int cmdNewMatrix(double** args) {
  void* matrix = nullptr;
  int status = matrx_Create(&matrix, static_cast<int>(value(args, 1)),
                            static_cast<int>(value(args, 2)));
  if (status != 0) return status;
  status = cp_SetObject(text(args, 0).c_str(), matrix);
  // The name did not take the matrix, so it is still in our hands; the status returned remains the
  // one from cp_SetObject.
  if (status != 0) cp_OpCall(matrix, 0, nullptr, nullptr);
  return status;
}

int cmdTicks(double** args) {
  return cp_SetScalar(text(args, 0).c_str(), static_cast<double>(HostClockTicks()));
}

int cmdPanel(double**) {
  static bool padRegistered = false;
  // A class name can be registered only once per process. This comes before the dialog is created,
  // because creation fails when a control's class is unknown; a failed registration is tried again
  // at the next call.
  if (!padRegistered) {
    WNDCLASSA pad{};
    pad.lpfnWndProc = padProc;
    pad.hInstance = cpv_hInst;
    pad.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    pad.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    pad.lpszClassName = "ToyPad";
    padRegistered = RegisterClassA(&pad) != 0;
  }
  // A panel that is already open is left as it is, and the command still succeeds.
  if (panel == nullptr) {
    panel = CreateDialogParamA(cpv_hInst, MAKEINTRESOURCEA(IDD_TOY_PANEL), toyFrame, panelProc,
                               0);
  }
  return panel != nullptr ? 0 : IDS_WINDOWS;
}

}  // namespace

int ToyCommandsRegister(HWND frame) {
  toyFrame = frame;
  // The id is known only at run time and has to fit one byte, since it is packed into TOYMAT's
  // argument word and into the special list.
  const unsigned matrix = static_cast<unsigned>(cp_GetObjectClassId("MATRX")) & 0xFFu;
  const unsigned char special[] = {CP_TYPE_NUMBER, CP_TYPE_TEXT, CP_TYPE_NAME,
                                   static_cast<unsigned char>(matrix), CP_TYPE_NUMBER};
  // The number is the count of name, handler and argument word groups that follow. The compiler
  // cannot check it, so it must change with the list.
  int status = cp_AddCommands(
      15, "TOYPACK", cmdPack, 0xFFFE0100u, "TOYMAT", cmdMat, 0xFF00u | matrix, "TOYLINE",
      cmdLine, 0u, "TOYRANGE", cmdRange, 0xFF0101u, "TOYLIMIT", cmdLimit, 0xFF000000u,
      "TOYSTATUS", cmdStatus, 0xFF00u, "TOYERR", cmdError, 0xFF0100u, "TOYMSG", cmdMsg,
      0xFF0100u, "TOYPREP", cmdPrep, 0xFF0000u, "TOYASK", cmdAsk, 0xFF01u, "TOYFAILNEXT",
      cmdFailNext, 0xFF00u, "TOYPOST", cmdPost, 0xFF01u, "TOYPANEL", cmdPanel, 0xFFu, "TOYNEWMAT", cmdNewMatrix, 0xFF0000FEu,
      "TOYTICKS", cmdTicks, 0xFFFEu);
  if (status == 0) status = cp_AddSpecialCmd("TOYSPECIAL", cmdSpecial, 0, 5, special, 0, 0);
  return status;
}
