// The shell in the program's frame: the MDI client, the command line and the message line, the
// frame's default procedure (with the command lines of message 1026 and their buffers), the
// queue of command lines that wait for the running one, and the processor's message waits.
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "platform/host/zarn/zarn.h"
#include "platform/host/zarn/zarn_internal.h"

namespace {

WNDPROC editProc = nullptr;
int buffersOpen = 0;

// What waits for the running command line to end: lines typed or handed over, and the runs the
// frame's private message asked for.
struct Waiting {
  WPARAM what;       // zarn::kRunWaiting (a line), kRunAutostart, kRunScript
  std::string line;
};

std::deque<Waiting>& waiting() {
  static std::deque<Waiting> list;
  return list;
}

// The frame's client area: the MDI client above, the command line and the message line below,
// each one text line high.
void layout(HWND frame) {
  const zarn::Shell& s = zarn::shell();
  RECT r;
  if (!GetClientRect(frame, &r)) return;
  const int lineHeight = GetSystemMetrics(SM_CYMENU) + 4;
  const int width = r.right - r.left;
  int bottom = r.bottom;
  if (s.messageLine != nullptr) {
    bottom -= lineHeight;
    MoveWindow(s.messageLine, 0, bottom, width, lineHeight, TRUE);
  }
  if (s.commandLine != nullptr) {
    bottom -= lineHeight;
    MoveWindow(s.commandLine, 0, bottom, width, lineHeight, TRUE);
  }
  if (cpv_hMDIClientWnd != nullptr) {
    MoveWindow(cpv_hMDIClientWnd, 0, 0, width, bottom > 0 ? bottom : 0, TRUE);
  }
}

// The command line: Enter runs its text, Esc asks the running command to stop.
LRESULT CALLBACK commandLineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        if (cpv_state != CP_STATE_IDLE) cpv_state = CP_STATE_STOP;
        return 0;
      }
      if (wParam == VK_RETURN) {
        const int length = GetWindowTextLengthA(window);
        std::string line(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
        const int got = GetWindowTextA(window, line.data(), static_cast<int>(line.size()));
        line.resize(static_cast<size_t>(got > 0 ? got : 0));
        SetWindowTextA(window, "");
        zarn::postLine(line);
        return 0;
      }
      break;
    case WM_CHAR:
      // Their key-downs did the work; a single-line edit would only beep.
      if (wParam == '\r' || wParam == '\x1b') return 0;
      break;
    default:
      break;
  }
  return CallWindowProcA(editProc, window, message, wParam, lParam);
}

void runOne(const Waiting& w) {
  zarn::Shell& s = zarn::shell();
  switch (w.what) {
    case zarn::kRunWaiting:
      zarn::runTopLine(w.line, "");
      break;
    case zarn::kRunAutostart:
      if (!s.autostart.empty() && !zarn::findMacro(s.autostart).empty()) {
        zarn::runTopMacro(s.autostart);
      }
      break;
    case zarn::kRunScript:
      zarn::scriptRun();
      break;
    default:
      break;
  }
}

// The frame's private message: a run that waits its turn behind a running command line.
void runPrivate(WPARAM what) {
  if (what == zarn::kRunWaiting) {
    zarn::runWaitingLines();
    return;
  }
  // The autostart macro and the script run after the start's activation was answered, also
  // when a wait inside the activation dispatches this message.
  if (cp_RunDepth() > 0 || zarn::shell().activationUnanswered) {
    waiting().push_back(Waiting{what, ""});
    return;
  }
  runOne(Waiting{what, ""});
}

}  // namespace

namespace zarn {

UINT privateMessage() {
  static const UINT message = RegisterWindowMessageA("zarn.run");
  return message;
}

bool pumpWaiting() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      shell().quitSeen = true;
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (cp_TranslateAccelerator(&msg) || cp_TranslateMDISysAccel(&msg) ||
        cp_IsMsgForModelessDialog(&msg)) {
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return !shell().quitSeen;
}

bool pumpOne() {
  if (shell().quitSeen) return false;
  WaitMessage();
  return pumpWaiting();
}

void postLine(const std::string& line) {
  waiting().push_back(Waiting{kRunWaiting, line});
  if (shell().frame != nullptr) PostMessageA(shell().frame, privateMessage(), kRunWaiting, 0);
}

int runTopLine(const std::string& line, const std::string& source) {
  if (cp_RunDepth() > 0) {
    // A line typed (or handed over) while another runs: it runs after that one.
    waiting().push_back(Waiting{kRunWaiting, line});
    return 0;
  }
  cpv_state = CP_STATE_RUNNING;
  const int status = cp_RunText(line.c_str(), source.c_str());
  cpv_state = CP_STATE_IDLE;
  runWaitingLines();
  return status;
}

int runTopMacro(const std::string& name) {
  if (cp_RunDepth() > 0) return 0;
  // Read here, not through cp_RunMacro: the file's name ("orlatek.mac") is no command word.
  const std::string path = findMacro(name);
  std::string text;
  if (path.empty() || !readFile(path, &text)) return CP_ST_CMD_UNKNOWN;
  cpv_state = CP_STATE_RUNNING;
  const int status = cp_RunText(text.c_str(), path.c_str());
  cpv_state = CP_STATE_IDLE;
  runWaitingLines();
  return status;
}

void startRunsRelease() {
  Shell& s = shell();
  if (!s.activationUnanswered) return;
  s.activationUnanswered = false;
  if (!waiting().empty() && s.frame != nullptr) {
    PostMessageA(s.frame, privateMessage(), kRunWaiting, 0);
  }
}

void runWaitingLines() {
  while (cp_RunDepth() == 0 && !waiting().empty() && !shell().quitSeen &&
         !shell().activationUnanswered) {
    const Waiting w = waiting().front();
    waiting().pop_front();
    runOne(w);
  }
}

}  // namespace zarn

char* cp_AllocCmdBuffer(void) {
  char* buffer = new (std::nothrow) char[CP_CMDBUF_SIZE]();
  if (buffer != nullptr) ++buffersOpen;
  return buffer;
}

void cp_FreeCmdBuffer(char* buffer) {
  if (buffer == nullptr) return;
  delete[] buffer;
  --buffersOpen;
}

int cp_CmdBuffersOpen(void) { return buffersOpen; }

int cp_RunLine(const char* line) {
  return zarn::runTopLine(line != nullptr ? line : "", "");
}

int cp_InitShell(HWND frame, int show) {
  zarn::Shell& s = zarn::shell();
  if (frame == nullptr || !IsWindow(frame)) return 0;
  s.frame = frame;
  CLIENTCREATESTRUCT client{};
  client.hWindowMenu = nullptr;
  client.idFirstChild = 0xFF00;
  cpv_hMDIClientWnd = CreateWindowExA(
      WS_EX_CLIENTEDGE, "MDICLIENT", nullptr,
      WS_CHILD | WS_CLIPCHILDREN | WS_VSCROLL | WS_HSCROLL | WS_VISIBLE, 0, 0, 0, 0, frame,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(CP_ID_MDICLIENT)), cpv_hInst, &client);
  s.commandLine = CreateWindowExA(
      WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, 0, 0, frame,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(CP_ID_COMMANDLINE)), cpv_hInst, nullptr);
  s.messageLine = CreateWindowExA(
      0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_SUNKEN, 0, 0, 0, 0, frame,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(CP_ID_MESSAGELINE)), cpv_hInst, nullptr);
  if (cpv_hMDIClientWnd == nullptr || s.commandLine == nullptr || s.messageLine == nullptr) {
    return 0;
  }
  editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      s.commandLine, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(commandLineProc)));
  layout(frame);
  if (zarn::startInterpreter() != 0) return 0;
  zarn::setPathVariables();
  ShowWindow(frame, show);
  UpdateWindow(frame);
  // Posted, so they run from the program's loop once its start-up (its commands) is done, in
  // this order: the activation, the autostart macro, the script.
  if (!s.startOnStandby && s.activation.window != nullptr) {
    s.activationUnanswered = PostMessageA(s.activation.window, s.activation.message,
                                          s.activation.wParam, s.activation.lParam) != FALSE;
  }
  PostMessageA(frame, zarn::privateMessage(), zarn::kRunAutostart, 0);
  if (cp_IsScriptMode()) PostMessageA(frame, zarn::privateMessage(), zarn::kRunScript, 0);
  return 1;
}

LRESULT cp_DefFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  zarn::Shell& s = zarn::shell();
  if (message == zarn::privateMessage() && message != 0) {
    runPrivate(wParam);
    return 0;
  }
  switch (message) {
    case CP_WM_COMMANDLINE: {
      // The buffer is ours from here on: its text is taken and it is freed before the line
      // runs, so neither a failing line nor a re-entered message can free it twice.
      char* buffer = reinterpret_cast<char*>(lParam);
      if (buffer == nullptr) return 0;
      const std::string line(buffer, strnlen(buffer, CP_CMDBUF_SIZE));
      cp_FreeCmdBuffer(buffer);
      zarn::runTopLine(line, "");
      return 0;
    }
    case WM_SIZE:
      // DefFrameProc would give the MDI client the whole client area.
      if (window == s.frame && wParam != SIZE_MINIMIZED) {
        layout(window);
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (window == s.frame && s.commandLine != nullptr) {
        SetFocus(s.commandLine);
        return 0;
      }
      break;
    case WM_DESTROY:
      if (window == s.frame) {
        s.frame = nullptr;
        s.commandLine = nullptr;
        s.messageLine = nullptr;
        cpv_hMDIClientWnd = nullptr;
        // The loop's end carries the script's verdict: while the script still runs (its EXIT),
        // the script's end posts it.
        if (!s.scriptRunning) PostQuitMessage(cp_IsScriptMode() ? zarn::scriptVerdict() : 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefFrameProcA(window, window == s.frame ? cpv_hMDIClientWnd : nullptr, message, wParam,
                       lParam);
}
