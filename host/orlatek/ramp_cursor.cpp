// The ramp display's cursor: snapping the picked value to a ramp point, telling the tune editor,
// the window procedure that drags the cursor line across a plot window, and the RAMPCURSOR dialog
// that accepts the picked value as the parameter's (see ramp_display.h).
#include <windowsx.h>

#include <algorithm>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/ramp_acquire.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/resources/scan_dialogs_ids.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

// The picked value of the ramp display lives in its last curve, and this code moves it between
// mouse, plot and tune parameters. During a drag the window procedure merely draws an exclusive-or
// line; the release leaves the pixel in the shared state and forces a paint, in which RampPlotDraw
// turns the pixel into a value, snaps it here and notifies. The dialog hooks its plot control with
// the same procedure, and its ending decides whether the curve's value goes to LiveTune or is
// taken back from it.
constexpr int kWindowsError = 8500;
constexpr int kTextParameterSet = 2210;  // "Parameter set at %.2lf."
constexpr int kHelpTopic = 1300;
constexpr const char* kTemplateName = "RAMPCURSOR";

RampCurve* lastCurve() {
  if (RampDisplay == nullptr || RampDisplay->curveCount < 1) return nullptr;
  return &RampDisplay->curves[RampDisplay->curveCount - 1];
}

// The dialog's ending: the plot control gets its own procedure back.
void dialogEnd(HWND dialog, INT_PTR result) {
  RampCursorInstall(nullptr);
  EndDialog(dialog, result);
}

}  // namespace

int RampCursorSnap(int set) {
  RampCurve* curve = lastCurve();
  if (curve == nullptr) return 0;
  const RampDisplayState& state = *RampDisplay;
  int index = 0;
  // A zero step cannot divide, so such a ramp stays on point 0.
  if (state.rampStep != 0.0) {
    index = DoubleToInt32Clamp((curve->value - state.rampStart) / state.rampStep);
  }
  // The inner maximum keeps the upper bound from falling below 0, which std::clamp requires.
  index = std::clamp(index, 0, std::max(state.pointCount - 1, 0));
  if (set != 0) curve->value = state.rampStart + index * state.rampStep;
  return index;
}

void RampCursorNotify(HWND window, UINT message) {
  const RampCurve* curve = lastCurve();
  if (curve == nullptr || window == nullptr) return;
  // The value travels in thousandths, 12.5 as 12500, because the message carries an integer.
  // Posting lets the paint that calls this finish without waiting for the receiver.
  PostMessageA(window, message, static_cast<WPARAM>(RampDisplay->parameter),
               static_cast<LPARAM>(DoubleToInt32Clamp(1000.0 * curve->value)));
}

void RampCursorNotifySet(HWND window, UINT message) {
  if (RampDisplay == nullptr) return;
  RampDisplay->notifyWindow = window;
  RampDisplay->notifyMessage = message;
}

// At most one window is hooked at a time: the old hook is undone before a new one is set, and a
// null window just undoes it.
void RampCursorInstall(HWND window) {
  if (RampDisplay == nullptr) return;
  RampDisplayState& state = *RampDisplay;
  if (state.cursorWindow != nullptr) {
    // The hooked window may have been destroyed already; then the stored handles are simply
    // dropped.
    if (IsWindow(state.cursorWindow) && state.previousProc != nullptr) {
      SetWindowLongPtrA(state.cursorWindow, GWLP_WNDPROC,
                        reinterpret_cast<LONG_PTR>(state.previousProc));
    }
    state.cursorWindow = nullptr;
    state.previousProc = nullptr;
  }
  state.dragging = 0;
  if (window == nullptr) return;
  state.previousProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RampCursorWndProc)));
  // A null return means that the procedure was not replaced, so the window is not recorded as
  // hooked.
  if (state.previousProc != nullptr) state.cursorWindow = window;
}

// Exclusive-or with white inverts the pixels, so a second call with the same x restores them.
// Erasing therefore needs the exact x of the last drawing.
void RampCursorLineDraw(HDC dc, const RECT& rect, int x) {
  const int oldRop = SetROP2(dc, R2_XORPEN);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(WHITE_PEN));
  MoveToEx(dc, x, rect.top, nullptr);
  LineTo(dc, x, rect.bottom);
  SelectObject(dc, oldPen);
  SetROP2(dc, oldRop);
}

// The first line of a drag must pass `erasePrevious` as 0: nothing is drawn at the old cursorX
// yet, and erasing there would leave a stray line.
void RampCursorMove(HWND window, int x, int erasePrevious) {
  if (RampDisplay == nullptr) return;
  RampDisplayState& state = *RampDisplay;
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  if (erasePrevious != 0) RampCursorLineDraw(dc, client, state.cursorX);
  RampCursorLineDraw(dc, client, x);
  ReleaseDC(window, dc);
  state.cursorX = x;
}

LRESULT CALLBACK RampCursorWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RampDisplayState* state = RampDisplay;
  if (state != nullptr && state->cursorWindow == window) {
    // The signed macro matters: while the mouse is captured, x can be negative to the left of the
    // window.
    const int x = GET_X_LPARAM(lParam);
    switch (message) {
      case WM_LBUTTONDOWN:
        if (state->dragging == 0) {
          RampCursorMove(window, x, 0);
          state->dragging = 1;
          state->cursorPending = 0;
          // Capture brings the moves and the release here even when the pointer has left the
          // window.
          SetCapture(window);
        }
        return 0;
      case WM_MOUSEMOVE:
        if (state->dragging != 0) RampCursorMove(window, x, 1);
        return 0;
      case WM_LBUTTONUP:
        if (state->dragging != 0) {
          ReleaseCapture();
          // The line drawn last goes (an exclusive-or redraw); the paint then places the value.
          HDC dc = GetDC(window);
          if (dc != nullptr) {
            RECT client{};
            GetClientRect(window, &client);
            RampCursorLineDraw(dc, client, state->cursorX);
            ReleaseDC(window, dc);
          }
          state->cursorX = x;
          state->dragging = 0;
          // The flag must be set before UpdateWindow, which paints at once and consumes it there.
          state->cursorPending = 1;
          InvalidateRect(window, nullptr, TRUE);
          UpdateWindow(window);
        }
        return 0;
      default:
        break;
    }
    if (state->previousProc != nullptr) {
      return CallWindowProcA(state->previousProc, window, message, wParam, lParam);
    }
  }
  // Installed only on display-class windows: without the display their class procedure serves.
  return DisplayWndProc(window, message, wParam, lParam);
}

INT_PTR CALLBACK RampCursorDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // The hook needs the plot control to exist, which holds once the dialog is being
      // initialised.
      RampCursorInstall(GetDlgItem(dialog, IDC_RAMPCURSOR_PLOT));
      if (RampDisplay != nullptr) {
        RampDisplay->dragging = 0;
        RampDisplay->cursorPending = 0;
        // The dialog takes the value itself on acceptance, so drags in it send no notices.
        RampDisplay->notifyWindow = nullptr;
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDYES: {
          if (const RampCurve* curve = lastCurve(); curve != nullptr) {
            LiveTune.paramValues[RampDisplay->parameter] = curve->value;
            char text[CP_MSG_SIZE] = "";
            cp_PrepMsgLen(text, sizeof text, kTextParameterSet, curve->value);
            StatusMessagePut(CP_MSG_INFO, kTextParameterSet, text);
          }
          dialogEnd(dialog, 1);
          return TRUE;
        }
        case IDCANCEL:
          if (RampCurve* curve = lastCurve(); curve != nullptr) {
            // Dragging changes the curve and not the live parameter, so the live value is what
            // cancelling restores.
            curve->value = LiveTune.paramValues[RampDisplay->parameter];
          }
          dialogEnd(dialog, 0);
          return TRUE;
        case IDC_RAMPCURSOR_HELP:
          cp_WinHelp(dialog, HELP_CONTEXT, kHelpTopic);
          return TRUE;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// Gives 1 for an accepted value, 0 for a cancelled one, 8470 without a ramp display and 8500 when
// the dialog cannot be made. The frame window is hidden while the dialog runs.
int RampCursorDialog() {
  if (RampDisplay == nullptr) return kStatusDevelopment;
  if (FrameWindow != nullptr) ShowWindow(FrameWindow, SW_HIDE);
  const INT_PTR result =
      DialogBoxParamA(cpv_hInst, kTemplateName, FrameWindow, RampCursorDlgProc, 0);
  if (FrameWindow != nullptr) ShowWindow(FrameWindow, SW_SHOW);
  // A dialog that could not be made may have left the procedure in.
  RampCursorInstall(nullptr);
  if (result == -1) return kWindowsError;
  return result == 1 ? 1 : 0;
}
