// Script mode (`--script FILE`): the script runs once the instance is active, then the
// termination message goes to the frame, and the program's exit status is the script's verdict:
// 0 only when every EXPECT held, every driver action ran and the script ended normally. The test
// verbs EXPECT, EXPECTMSG, ADVANCE and KEEPFILE live here; the driver verbs in script_driver.cpp.
#include <cstdio>
#include <string>

#include "platform/host/hostclock/hostclock.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarn/zarn_internal.h"
#include "platform/host/zarn/zarn_script.h"

namespace {

struct Script {
  bool ran = false;         // the script's text was read and run
  bool ended = false;       // it ran to its end (status 0)
  int expects = 0;
  int expectFailures = 0;
  bool verdictGiven = false;
  int verdict = 1;
  std::string stoppedAt;    // where a status stopped it: FILE(LINE)
  std::string stopWhere;    // that place, the status and its text
};

Script& script() {
  static Script s;
  return s;
}

std::string here() {
  const char* file = cp_CurrentFile();
  return std::string(file != nullptr && file[0] != '\0' ? file : "(command line)") + "(" +
         std::to_string(cp_CurrentLine()) + ")";
}

std::string textArg(double** args, int index) {
  const double* arg = args[index];
  return arg != nullptr ? cp_ArgText(arg) : "";
}

void fail(const std::string& line) { zarn::logLine("FAILED " + line); }

// EXPECT expr, "what": the expression must be non-zero.
int cmdExpect(double** args) {
  Script& s = script();
  ++s.expects;
  const bool held = args[0] != nullptr && *args[0] != 0.0;
  if (!held) {
    ++s.expectFailures;
    fail(here() + ": EXPECT " + textArg(args, 1));
  }
  return 0;
}

// EXPECTMSG "text": the message line shows exactly this text.
int cmdExpectMsg(double** args) {
  Script& s = script();
  ++s.expects;
  char shown[1024];
  cp_GetLastMsg(shown, sizeof shown);
  const std::string want = textArg(args, 0);
  if (want != shown) {
    ++s.expectFailures;
    fail(here() + ": EXPECTMSG '" + want + "', the message line shows '" + shown + "'");
  }
  return 0;
}

// ADVANCE seconds: the virtual host clock moves on.
int cmdAdvance(double** args) {
  const double seconds = args[0] != nullptr ? *args[0] : 0.0;
  if (seconds < 0 || seconds > 4.0e6) return CP_ST_WRONG_ARG;
  if (!HostClockAdvance(static_cast<DWORD>(seconds * 1000.0 + 0.5))) {
    fail(here() + ": ADVANCE needs the virtual host clock (--clock virtual)");
    return CP_ERR_SCRIPT;
  }
  return 0;
}

// KEEPFILE "path", "name": a copy of the file into the run folder, for people.
int cmdKeepFile(double** args) {
  const std::string from = textArg(args, 0);
  const std::string name = textArg(args, 1);
  if (from.empty() || name.empty() || name.find_first_of("\\/") != std::string::npos) {
    return CP_ST_WRONG_ARG;
  }
  const std::string to = zarn::dosPath(zarn::runFolder() + "/" + name);
  if (!CopyFileA(zarn::dosPath(from).c_str(), to.c_str(), FALSE)) {
    fail(here() + ": KEEPFILE cannot copy " + from + " to " + to);
    return CP_ERR_SCRIPT;
  }
  return 0;
}

}  // namespace

namespace zarn {

int scriptRegister() {
  const int status = cp_AddCommands(4, "EXPECT", cmdExpect, 0x00FF0100u, "EXPECTMSG",
                                    cmdExpectMsg, 0xFF01u, "ADVANCE", cmdAdvance, 0xFF00u,
                                    "KEEPFILE", cmdKeepFile, 0xFF0101u);
  return status != 0 ? status : scriptDriverRegister();
}

void scriptNoteStatus(int status, const char* detail, const char* file, int line) {
  char text[CP_MSG_SIZE];
  cp_GetLastMsg(text, sizeof text);
  std::string where = std::string(file != nullptr && file[0] != '\0' ? file : "(command line)") +
                      "(" + std::to_string(line) + ")";
  script().stoppedAt = where;
  script().stopWhere = where + ": stopped with status " + std::to_string(status) + ": " + text;
  (void)detail;  // already part of the message line's text
}

void scriptRun() {
  Script& s = script();
  Shell& sh = shell();
  std::string text;
  if (!readFile(sh.scriptPath, &text)) {
    fail(sh.scriptPath + ": cannot read the script");
  } else {
    s.ran = true;
    sh.scriptRunning = true;
    cpv_state = CP_STATE_RUNNING;
    const int status = cp_RunText(text.c_str(), sh.scriptPath.c_str());
    const int state = cpv_state;
    cpv_state = CP_STATE_IDLE;
    if (status == CP_ST_STOPPED && sh.exitAsked) {
      // Its EXIT ended the program, and with it the script.
      s.ended = true;
      s.stopWhere.clear();
    } else if (status == CP_ST_STOPPED && scriptDriverStopQueued() && state == CP_STATE_STOP) {
      // Its own STOP ended it, as a person's Esc ends a running macro: an end it asked for.
      s.ended = true;
      logLine("script " + sh.scriptPath + ": ended by its STOP at " + s.stoppedAt +
              ", cpv_state 6");
      s.stopWhere.clear();
    } else {
      s.ended = status == 0;
      // A status shown in a macro it called and went on after (ONERROR CONTINUE) stopped nothing.
      if (status == 0) s.stopWhere.clear();
      if (status != 0 && s.stopWhere.empty()) {
        s.stopWhere = sh.scriptPath + ": stopped with status " + std::to_string(status);
      }
    }
  }
  // Lines handed over while it ran (message 1026) run now; the driver's queue runs to its end.
  runWaitingLines();
  scriptDriverWait();
  sh.scriptRunning = false;
  if (sh.frame == nullptr) {
    // Its EXIT destroyed the frame: the program's loop ends with the verdict.
    PostQuitMessage(scriptVerdict());
  } else if (!sh.quitSeen) {
    if (sh.termination.window == nullptr ||
        !PostMessageA(sh.termination.window, sh.termination.message, sh.termination.wParam,
                      sh.termination.lParam)) {
      DestroyWindow(sh.frame);
    }
  }
}

int scriptVerdict() {
  Script& s = script();
  if (s.verdictGiven) return s.verdict;
  s.verdictGiven = true;
  const bool driverOk = scriptDriverOk();
  const int buffers = cp_CmdBuffersOpen();
  if (buffers != 0) fail(std::to_string(buffers) + " command-line buffers were never freed");
  const bool ok = s.ran && s.ended && s.expectFailures == 0 && driverOk && buffers == 0;
  const std::string name = shell().scriptPath;
  if (!s.stopWhere.empty()) fail(s.stopWhere);
  if (!driverOk) zarn::logLine("FAILED driver actions:\n" + scriptDriverLog());
  zarn::logLine("script " + name + ": " + std::to_string(s.expects) + " expectations, " +
                std::to_string(s.expectFailures) + " failed; " +
                (s.ended ? "ended normally" : "did not end normally") + "; driver " +
                (driverOk ? "ok" : "failed") + " -> " + (ok ? "PASSED" : "FAILED"));
  s.verdict = ok ? 0 : 1;
  return s.verdict;
}

}  // namespace zarn
