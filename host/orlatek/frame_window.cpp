/*
 * Carries out what the command processor asks of the frame: going active, going to standby,
 * ending, exchanging a shared record and polling the front panel. A standby or termination that
 * arrives while CommandDepth is above 0 only sets a flag; FrameHeldRequestsRun acts on it, so it
 * must be called once the depth is back at 0. On a resize the default handling runs first and the
 * display children are then fitted to the MDI client.
 */
#include "host/orlatek/frame_window.h"

#include <cctype>
#include <cstring>

#include "host/orlatek/app_state.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/front_panel_poll.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/online.h"
#include "host/orlatek/share_record.h"
#include "platform/host/zarn/zarn.h"

namespace {

// A standby or termination that came while a macro command of the program ran. Carrying it out
// then would free the data buffer and the display that the command still uses.
bool standbyHeld = false;
// Both are flags, not counters: several requests of one kind during a command are carried out
// once.
bool terminationHeld = false;

// A failed start still answers the command processor, with standby instead of active, and the
// failed state is set before that answer.
void activate() {
  const int status = InstrumentGoActive();
  if (status != 0) {
    cp_PrepErrMsg(status);
    ErrorClose(status);
    cpv_state = CP_STATE_FAILED;
    cp_GotoStandby();
    return;
  }
  cp_GotoActive();
}

// Standby is entered even when the instrument reports a failure; the failure shows only in the
// message and the state.
void standby() {
  int32_t cleanupFailed = 0;
  const int status = InstrumentGoStandby(&cleanupFailed);
  if (status != 0) {
    cp_PrepErrMsg(status);
    cpv_state = CP_STATE_FAILED;
  }
  cp_GotoStandby();
}

// A held termination may come when the window is already gone, hence the IsWindow test.
void terminate(HWND frame) {
  if (frame != nullptr && IsWindow(frame)) DestroyWindow(frame);
}

void paint(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  if (dc != nullptr) {
    SelectObject(dc, GetStockObject(WHITE_PEN));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 0));
  }
  ValidateRect(window, nullptr);
  EndPaint(window, &ps);
}

// The MDI client's client area, with the room of a scroll bar that is scrolled added back: the
// width in the low and the height in the high 16 bits.
LPARAM mdiClientAreaGet(HWND client) {
  RECT r{};
  GetClientRect(client, &r);
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  // The test is on the scroll position, not on the bar's presence: with an 800 pixel client, a 17
  // pixel bar and a position other than 0 the width becomes 817; at position 0 it stays 800.
  if (GetScrollPos(client, SB_VERT) != 0) width += GetSystemMetrics(SM_CXVSCROLL);
  if (GetScrollPos(client, SB_HORZ) != 0) height += GetSystemMetrics(SM_CYHSCROLL);
  return MAKELPARAM(width, height);
}

BOOL CALLBACK relayoutChild(HWND child, LPARAM area) {
  HWND client = cpv_hMDIClientWnd;
  // EnumChildWindows also visits the children of children, so only direct children of the MDI
  // client are fitted. Returning TRUE keeps the enumeration going past the skipped ones.
  if (GetParent(child) != client || IsIconic(child)) return TRUE;
  char name[25] = "";
  GetClassNameA(child, name, sizeof name);
  if (lstrcmpiA(name, kDisplayClassName) != 0) return TRUE;
  DisplayWindowFit(child, LOWORD(area), HIWORD(area));
  return TRUE;
}

}  // namespace

void FrameRelayout() {
  HWND client = cpv_hMDIClientWnd;
  if (client == nullptr || !IsWindow(client)) return;
  EnumChildWindows(client, relayoutChild, mdiClientAreaGet(client));
}

void FrameHeldRequestsRun() {
  if (CommandDepth > 0) return;
  if (standbyHeld) {
    // Cleared before the work, so that a nested call does not run the same request again. Standby
    // goes first because the termination destroys the frame.
    standbyHeld = false;
    standby();
  }
  if (terminationHeld) {
    terminationHeld = false;
    terminate(FrameWindow);
  }
}

LRESULT CALLBACK FrameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case FRAME_MSG_ACTIVATE:
      activate();
      return 0;
    case FRAME_MSG_TERMINATE:
      if (CommandDepth > 0) {
        terminationHeld = true;
      } else {
        terminate(window);
      }
      return 0;
    case FRAME_MSG_STANDBY:
      if (CommandDepth > 0) {
        standbyHeld = true;
      } else {
        standby();
      }
      return 0;
    case FRAME_MSG_IGNORED:
      return 0;
    case FRAME_MSG_SHARED_RECORD:
      return SharedRecordExchange(wParam, lParam);
    case WM_TIMER:
      if (wParam == FRAME_TIMER_POLL) {
        FrontPanelTimerTick();
        return 0;
      }
      return cp_DefFrameProc(window, message, wParam, lParam);
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) {
        // FrameRelayout measures the MDI client, so the default handling has to have given it its
        // new size.
        cp_DefFrameProc(window, message, wParam, lParam);
        FrameRelayout();
        return 0;
      }
      return cp_DefFrameProc(window, message, wParam, lParam);
    case WM_PAINT:
      paint(window);
      return 0;
    default:
      return cp_DefFrameProc(window, message, wParam, lParam);
  }
}
