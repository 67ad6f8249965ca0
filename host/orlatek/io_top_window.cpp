// The I/O-system top shell's hidden window: its start, its timer driving the I/O server, and the
// messages with which the program steers the polling.
#include <string>

#include "host/orlatek/io_top.h"
#include "host/orlatek/io_top_config.h"
#include "host/orlatek/io_top_dialogs.h"
#include "host/orlatek/resources/io_top_ids.h"
#include "host/orlatek/timer_seam.h"
#include "platform/host/server/server.h"
#include "platform/host/tallor/tallor.h"

// Becomes 1 when a timer start fails, or when period 0 is in force during fast polling; the main
// loop then does the polling that WM_TIMER would otherwise drive.
int32_t datacomm = 0;

namespace {

constexpr UINT S_CLASS = 501;  // KIV_TOP
constexpr UINT S_TITLE = 503;  // XDV Quorvist

constexpr UINT_PTR kTimer = 1;
constexpr UINT kDefaultPeriod = 200;  // ms

HWND topWindow = nullptr;
bool classRegistered = false;
// Set while the shell itself takes down its window (a new start), which ends no message loop.
bool quietDestroy = false;

// The polling: the period (0: datacomm mode), the open fast-poll requests, NOPOLL.
UINT period = kDefaultPeriod;
int fastPollDepth = 0;
bool noPoll = false;

// A period of 0 is not handed to the timer: it runs at 200 ms, and the datacomm flag carries the
// zero mode. Callers set datacomm before calling, because a failed start raises it here.
void timerRestart(HWND window, UINT ms) {
  if (TimerStart(window, kTimer, ms == 0 ? kDefaultPeriod : ms) == 0) {
    OutputDebugStringA("SetTimer failed; datacomm=true \n");
    datacomm = 1;
  }
}

LRESULT CALLBACK IoTopWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      // A nonzero result of ServerPoll skips both service calls for this tick; IoServerPump
      // follows the same order.
      if (wParam == kTimer && ServerPoll(window) == 0) {
        TallorService(window);
        ServerService();
      }
      return 0;
    // The new period is stored at once but reaches the timer only while a fast-poll request is
    // open. With depth 0, a message with 50 leaves the timer as it is, and the next begin starts
    // it at 50 ms.
    case IOTOP_MSG_PERIOD:
      if (noPoll) return 0;
      period = static_cast<UINT>(wParam);
      datacomm = period == 0 ? 1 : 0;
      if (fastPollDepth > 0) {
        timerRestart(window, period);
      } else {
        datacomm = 0;
      }
      return 0;
    case IOTOP_MSG_FAST_BEGIN:
      if (noPoll) return 0;
      // Requests nest: after two begins, the first end leaves the depth at 1 and the timer
      // untouched.
      ++fastPollDepth;
      datacomm = period == 0 ? 1 : 0;
      timerRestart(window, period);
      return 0;
    case IOTOP_MSG_FAST_END:
      // An end without its begin changes nothing: the count never goes below 0.
      if (noPoll || fastPollDepth == 0) return 0;
      // The last end returns the timer to 200 ms, while `period` keeps its value for the next
      // begin.
      if (--fastPollDepth == 0) {
        datacomm = 0;
        timerRestart(window, kDefaultPeriod);
      }
      return 0;
    case IOTOP_MSG_TIMER_STOP:
      KillTimer(window, kTimer);
      return 0;
    case IOTOP_MSG_CLOSE_QUERY:
      // The WM_CLOSE sent here minimizes the window, as the case below does.
      if (TallorCloseQuery(window) == 0) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    case IOTOP_MSG_SERVICE:
      TallorService(window);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDM_IOTOP_START:
          IoTopStartDialogRun(window);
          return 0;
        case IDM_IOTOP_EXIT:
          ShowWindow(window, SW_MINIMIZE);
          return 0;
        case IDM_IOTOP_ABOUT:
          IoTopAboutRun(window);
          return 0;
        default:
          break;
      }
      break;
    case WM_SYSCOMMAND:
      if (wParam == 1) {
        IoTopAboutRun(window);
        return 0;
      }
      break;
    case WM_CLOSE:
      // Not passed on to DefWindowProcA, which would destroy the window and so post WM_QUIT
      // through WM_DESTROY.
      ShowWindow(window, SW_MINIMIZE);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_DESTROY:
      if (!quietDestroy) PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) SetFocus(window);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Takes down the window of an earlier start (and its timer), with the polling state.
void shellReset() {
  if (topWindow != nullptr) {
    // DestroyWindow sends WM_DESTROY before it returns, so the flag has to be set around just this
    // call.
    quietDestroy = true;
    DestroyWindow(topWindow);
    quietDestroy = false;
    topWindow = nullptr;
  }
  period = kDefaultPeriod;
  fastPollDepth = 0;
  noPoll = false;
  datacomm = 0;
}

// Returns 0 so that a failing step of IoSystemStart can undo the window and leave in one
// statement.
int startFailed() {
  shellReset();
  return 0;
}

}  // namespace

HWND IoTopWindow() { return topWindow; }

// Returns 1 when the shell is up, else 0. It may be called again: the reset first removes the
// earlier window and its polling state.
int IoSystemStart(HINSTANCE instance) {
  shellReset();
  // This looks up a library already in the process and does not load it, so SERVER.dll has to be
  // loaded before the start.
  if (GetModuleHandleA("SERVER.dll") == nullptr) return 0;
  const std::string className = IoTopString(S_CLASS);
  // Registering the same class name twice fails, so later starts reuse the first registration.
  if (!classRegistered) {
    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = IoTopWndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = className.c_str();
    if (RegisterClassA(&wc) == 0) return 0;
    classRegistered = true;
  }
  topWindow = CreateWindowA(className.c_str(), IoTopString(S_TITLE).c_str(), WS_OVERLAPPEDWINDOW, 0,
                            0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (topWindow == nullptr) return 0;
  if (TallorTopWindow(topWindow) != topWindow) return startFailed();
  if (IoConfigLoad() == 0) return startFailed();
  noPoll = IoNoPollSet();
  TallorTopRegister(topWindow, topWindow);
  char module[MAX_PATH] = "";
  const DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
  // A truncated path comes back with the full buffer size and a failed call with 0; both are
  // refused, as is a path of 11 characters or fewer.
  if (length <= 11 || length >= sizeof module) return startFailed();
  TallorModuleName(module);
  // With NOPOLL no timer is started, and the window procedure ignores the period and fast-poll
  // messages, so none of them can start one later.
  if (noPoll) {
    datacomm = 0;
  } else if (TimerStart(topWindow, kTimer, kDefaultPeriod) == 0) {
    datacomm = 1;
  }
  return 1;
}
