// State the processor's Win32 files share (not for programs): the frame and its controls, the
// run options that cp_InitAPI read, the message log, the processor's waits and its runs.
#pragma once

#include <windows.h>

#include <string>

namespace zarn {

// A text made of pieces appended in turn (strings, literals, characters): GCC's optimiser takes
// `"literal" + std::string` for an overlapping copy.
template <typename... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string text;
  ((text += pieces), ...);
  return text;
}

struct FrameMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct Shell {
  HWND frame = nullptr;
  HWND commandLine = nullptr;
  HWND messageLine = nullptr;
  HWND activeDialog = nullptr;
  bool startOnStandby = false;
  std::string scriptPath;   // as given on the run string (script mode when not empty)
  std::string autostart;    // cp_SetDefaultAutostartMacro's file name
  FrameMessage activation, termination, standby;
  bool active = false;
  bool activationUnanswered = false;  // the start's activation was posted, no answer yet
  unsigned answers = 0;     // cp_GotoActive and cp_GotoStandby calls so far
  int waitingCommands = 0;  // ACTIVATE or STANDBY commands waiting for the program's answer
  int answerStatus = 0;     // the status the program reported with its last answer (state 8)
  bool quitSeen = false;    // WM_QUIT came during one of the processor's waits
  bool exitAsked = false;   // the EXIT command ran
  bool scriptRunning = false;  // the script runs: its end posts the program's WM_QUIT
  int exitStatus = 0;       // the quit's wParam when the frame is destroyed
};

Shell& shell();

// The run folder: HOST_RUN_DIR when set (a Unix path), else the current folder.
std::string runFolder();

// The message log: standard output, and messages.log in the run folder once opened.
void logOpen();
void logClose();
void logLine(const std::string& line);

// The status of the last cp_PrepErrMsg.
int& lastPrepared();

// A Unix path as a drive path Wine's file calls take (unchanged when it is one already).
std::string dosPath(const std::string& path);
// A drive path as a Unix path (empty when Wine has no such place).
std::string unixPath(const std::string& path);
// A file's whole text; false when it cannot be read.
bool readFile(const std::string& path, std::string* text);

// Dispatches every waiting message as the program's loop would (accelerators, the modeless
// dialog). False once WM_QUIT came (it is posted again for the program's loop).
bool pumpWaiting();
// Waits for one message and dispatches it; false once WM_QUIT came.
bool pumpOne();

// Runs a command line as the user's: cpv_state running, back to idle at its end. A line that
// comes while another runs waits for it (runs after it). Its status.
int runTopLine(const std::string& line, const std::string& source);
// Runs a macro file by its file name as the user's run, at the top level (the autostart macro).
int runTopMacro(const std::string& name);
// Runs the lines that waited for the running one.
void runWaitingLines();
// The program answered the start's activation: what waited for it (the autostart macro, the
// script) runs from the frame's next private message.
void startRunsRelease();
// Queues a line and asks the frame to run it from its own message.
void postLine(const std::string& line);

// The processor's commands (ACTIVATE, STANDBY, EXIT) and the core's hooks, at shell start.
int startInterpreter();
int startInterpreterHooks();
// The path variables of the instance's section of XDVQUOR.INI.
int setPathVariables();
// The macro file for a command word: in the running script's folder (script mode), then in
// `_EXEPATH$`; the first that exists, as a drive path. Empty when none.
std::string findMacro(const std::string& name);

// Script mode (script.cpp): its commands, its run, its verdict.
int scriptRegister();
void scriptRun();
int scriptVerdict();
void scriptNoteStatus(int status, const char* detail, const char* file, int line);

// The frame's private message: wParam names what to run.
UINT privateMessage();
constexpr WPARAM kRunWaiting = 1;
constexpr WPARAM kRunAutostart = 2;
constexpr WPARAM kRunScript = 3;

}  // namespace zarn
