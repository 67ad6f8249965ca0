// The instance's life cycle: the interface's opening with the run string's options, the
// instrument digit, the frame's activation, termination and standby messages and the program's
// answers to them, the processor's commands ACTIVATE, STANDBY and EXIT, and the closing.
#include <cctype>
#include <string>
#include <vector>

#include "platform/host/zarn/zarn.h"
#include "platform/host/zarn/zarn_internal.h"

HINSTANCE cpv_hInst = nullptr;
char cpv_InstrDigit = '1';
DWORD cpv_LeadingEdge[2] = {0, 0};
HWND cpv_hMDIClientWnd = nullptr;
int cpv_hInstr = 1;
volatile int cpv_state = CP_STATE_IDLE;
HCURSOR cpv_WaitCursor = nullptr;
HCURSOR cpv_ArrowCursor = nullptr;
HCURSOR cpv_CursorShape = nullptr;
HBRUSH cpv_GreenBrush = nullptr;

namespace {

// The run string's words; a word in double quotes keeps its blanks.
std::vector<std::string> words(const char* line) {
  std::vector<std::string> out;
  if (line == nullptr) return out;
  const std::string s = line;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    std::string word;
    bool quoted = false;
    while (i < s.size() && (quoted || !std::isspace(static_cast<unsigned char>(s[i])))) {
      if (s[i] == '"') {
        quoted = !quoted;
      } else {
        word += s[i];
      }
      ++i;
    }
    out.push_back(word);
  }
  return out;
}

int postFrameMessage(const zarn::FrameMessage& m) {
  if (m.window == nullptr || !IsWindow(m.window)) return 0;
  return PostMessageA(m.window, m.message, m.wParam, m.lParam) ? 1 : 0;
}

// Waits, dispatching messages, until the program answered (cp_GotoActive or cp_GotoStandby),
// the frame is gone or the program's loop is to end.
bool waitForAnswer(unsigned before) {
  zarn::Shell& s = zarn::shell();
  while (s.answers == before) {
    if (s.quitSeen || s.frame == nullptr || !IsWindow(s.frame)) return false;
    if (!zarn::pumpOne()) return false;
  }
  return true;
}

// ACTIVATE and STANDBY: the frame's message, then the program's answer. A failure the program
// reported with its answer (cpv_state 8 and cp_PrepErrMsg) is this command's status.
int switchTo(const zarn::FrameMessage& m) {
  zarn::Shell& s = zarn::shell();
  const unsigned before = s.answers;
  const int state = cpv_state;
  s.answerStatus = 0;
  if (!postFrameMessage(m)) return CP_ERR_NOFRAME;
  ++s.waitingCommands;
  waitForAnswer(before);
  --s.waitingCommands;
  const int status = s.answerStatus;
  s.answerStatus = 0;
  // The program marks a failed answer with its own state; the command itself still runs (a stop
  // the user asked meanwhile stands).
  if (cpv_state == CP_STATE_FAILED) cpv_state = state;
  return status;
}

int cmdActivate(double**) { return switchTo(zarn::shell().activation); }
int cmdStandby(double**) { return switchTo(zarn::shell().standby); }

// EXIT: the termination message; the program destroys the frame, and its loop ends.
int cmdExit(double**) {
  zarn::Shell& s = zarn::shell();
  if (!postFrameMessage(s.termination)) return CP_ERR_NOFRAME;
  s.exitAsked = true;
  while (!s.quitSeen && s.frame != nullptr && IsWindow(s.frame)) {
    if (!zarn::pumpOne()) break;
  }
  return 0;
}

// An answer of the program. With cpv_state 8 it reports a failure formatted by cp_PrepErrMsg:
// a command waiting for the answer returns it; else (the start's activation) it is shown here.
void noteAnswer(bool active) {
  zarn::Shell& s = zarn::shell();
  s.active = active;
  if (cpv_state == CP_STATE_FAILED) {
    const int status = zarn::lastPrepared();
    if (s.waitingCommands > 0) {
      s.answerStatus = status != 0 ? status : CP_ERR_NOFRAME;
    } else {
      char text[CP_MSG_SIZE];
      cp_StatusText(status, text, sizeof text);
      cp_PutMsg(CP_MSG_ERROR, text);
      cpv_state = cp_RunDepth() > 0 ? CP_STATE_RUNNING : CP_STATE_IDLE;
    }
  }
  ++s.answers;
  zarn::startRunsRelease();
}

}  // namespace

namespace zarn {

Shell& shell() {
  static Shell s;
  return s;
}

int startInterpreter() {
  startInterpreterHooks();
  int status = cp_AddCommands(3, "ACTIVATE", cmdActivate, 0xFFu, "STANDBY", cmdStandby, 0xFFu,
                              "EXIT", cmdExit, 0xFFu);
  if (status == 0 && cp_IsScriptMode()) status = scriptRegister();
  return status;
}

}  // namespace zarn

int cp_InitAPI(HINSTANCE instance, HINSTANCE, LPSTR commandLine) {
  zarn::Shell& s = zarn::shell();
  cpv_hInst = instance != nullptr ? instance : GetModuleHandleA(nullptr);
  const std::vector<std::string> w = words(commandLine);
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "--script" && i + 1 < w.size()) {
      s.scriptPath = w[++i];
    } else if (w[i] == "--standby") {
      s.startOnStandby = true;
    }
  }
  cp_GetInstrDigitFromRunstring(commandLine);
  cpv_WaitCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT));
  cpv_ArrowCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  cpv_CursorShape = cpv_ArrowCursor;
  if (cpv_GreenBrush == nullptr) cpv_GreenBrush = CreateSolidBrush(RGB(0, 255, 0));
  cpv_state = CP_STATE_IDLE;
  if (!s.scriptPath.empty()) zarn::logOpen();
  return 1;
}

int cp_GetInstrDigitFromRunstring(LPCSTR commandLine) {
  char digit = '1';
  const std::vector<std::string> w = words(commandLine);
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "--script") {
      ++i;  // its file name is no digit
      continue;
    }
    if (w[i].size() == 1 && std::isdigit(static_cast<unsigned char>(w[i][0]))) {
      digit = w[i][0];
      break;
    }
  }
  cpv_InstrDigit = digit;
  cpv_hInstr = digit - '0';
  return digit;
}

int cp_SetActivationMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  zarn::shell().activation = zarn::FrameMessage{window, message, wParam, lParam};
  return 0;
}

int cp_SetTerminationMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  zarn::shell().termination = zarn::FrameMessage{window, message, wParam, lParam};
  return 0;
}

int cp_SetStandbyMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  zarn::shell().standby = zarn::FrameMessage{window, message, wParam, lParam};
  return 0;
}

int cp_SetDefaultAutostartMacro(const char* fileName) {
  zarn::shell().autostart = fileName != nullptr ? fileName : "";
  return 0;
}

int cp_GotoActive(void) {
  noteAnswer(true);
  return 0;
}

int cp_GotoStandby(void) {
  noteAnswer(false);
  return 0;
}

int cp_IsActive(void) { return zarn::shell().active ? 1 : 0; }

int cp_CloseCP(void) {
  const int status = cp_IsScriptMode() ? zarn::scriptVerdict() : 0;
  zarn::logClose();
  if (cpv_GreenBrush != nullptr) DeleteObject(cpv_GreenBrush);
  cpv_GreenBrush = nullptr;
  return status;
}

int cp_IsScriptMode(void) { return zarn::shell().scriptPath.empty() ? 0 : 1; }
