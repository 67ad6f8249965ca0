// The macro command processor's Win32 side: the message line and message log, the instance's
// life cycle (activation, standby, termination), the frame's MDI client and command line, the
// modeless-dialog routing, the cursors, the library registry behind cp_OpCallByName, and script
// mode with its test verbs. The language itself (registration, variables, objects, running a
// line or a macro file) is the core's: platform/host/zarn/core/zarn_core.h, included here.
//
// Threads: everything here belongs to the program's one user-interface thread (the one that
// called cp_InitShell).
// Statuses: 0 is success; otherwise a string-table number, a library status (5000 to 7999, shown
// as its number) or an error object of the error stack (platform/host/zarnerr32).
#pragma once

#include <windows.h>

#include "platform/host/zarn/core/zarn_core.h"

// ---- Message kinds of cp_PutMsg and cp_PrepPutMsg ----
constexpr int CP_MSG_INFO = 0;   // a message
constexpr int CP_MSG_ERROR = 1;  // an error message
constexpr int CP_MSG_ALERT = 9;  // a message with a beep

// Buffers handed to cp_PrepMsg and cp_PrepPutMsg hold at least this many characters (the
// terminating zero included): the program's shared error-text buffer. A longer text is cut there
// (the message line still shows it whole); cp_PrepMsgLen takes any size.
constexpr int CP_MSG_SIZE = 133;

// Size of the command-line buffer that frame message 1026 hands over.
constexpr int CP_CMDBUF_SIZE = 1024;

// The frame message that hands the processor a command line (lParam: a buffer from
// cp_AllocCmdBuffer, owned by the processor from then on).
constexpr UINT CP_WM_COMMANDLINE = 1026;

// The frame's controls made by cp_InitShell (child ids of the frame).
constexpr int CP_ID_MDICLIENT = 0x7F00;
constexpr int CP_ID_COMMANDLINE = 0x7F01;
constexpr int CP_ID_MESSAGELINE = 0x7F02;

// cpv_state values: idle, a command line runs, the user asks it to stop (Esc in the command
// line). The program may store other values (8 after a failed activation or standby).
constexpr int CP_STATE_IDLE = 3;
constexpr int CP_STATE_RUNNING = 4;
constexpr int CP_STATE_STOP = 6;
constexpr int CP_STATE_FAILED = 8;

// ---- Variables ----
extern HINSTANCE cpv_hInst;         // the program's module: its string table gives every text
extern char cpv_InstrDigit;         // this instance's instrument digit, a character '0' to '9'
extern DWORD cpv_LeadingEdge[2];    // two flag words, the program's to set
extern HWND cpv_hMDIClientWnd;      // the frame's MDI client (null before cp_InitShell)
extern int cpv_hInstr;              // the instance's instrument number (cpv_InstrDigit - '0')
extern volatile int cpv_state;      // CP_STATE_*; the program may store its own values
extern HCURSOR cpv_WaitCursor;      // loaded by cp_InitAPI
extern HCURSOR cpv_ArrowCursor;
extern HCURSOR cpv_CursorShape;     // the current cursor (cp_SetBusyCursor)
extern HBRUSH cpv_GreenBrush;       // RGB(0, 255, 0), made by cp_InitAPI

// ---- Messages ----
// Puts `text` in the message line and the message log (standard output; messages.log in the run
// folder in script mode). Kind 9 also beeps. Always 0.
int cp_PutMsg(int kind, const char* text);
// Formats string `id` of the string table with the arguments into `buffer` (CP_MSG_SIZE) and
// puts it as cp_PutMsg(kind, buffer) does. A number without a text gives "nostring %d". 0.
int cp_PrepPutMsg(int kind, char* buffer, int id, ...);
// Formats string `id` with the arguments into `buffer` (CP_MSG_SIZE); its length.
int cp_PrepMsg(char* buffer, int id, ...);
// As cp_PrepMsg into buffer[0..size-1], always terminated when size > 0; its length.
int cp_PrepMsgLen(char* buffer, int size, int id, ...);
// Formats the status's text with the arguments now and keeps it for when the status is shown
// (an error object's text is taken now: it may be closed before it is shown). Returns `status`.
// A status that stops a run is shown in the message line, and an error object closed then.
int cp_PrepErrMsg(int status, ...);
// The text the message line shows for a status: a text kept by cp_PrepErrMsg (taken: it is
// shown once), an error object's own text, the string-table text, the core's own text for its
// statuses, a library status's number (5000 to 7999), or "nostring %d". Into text[0..size-1];
// its length.
int cp_StatusText(int status, char* text, int size);
// The message line's text as shown last (what EXPECTMSG compares).
int cp_GetLastMsg(char* text, int size);

// ---- Life cycle ----
// Opens the interface: keeps the instance, reads the run string's options (`--script FILE`:
// script mode; `--standby`: the instance starts on standby), loads the cursors and the green
// brush. Non-zero on success.
int cp_InitAPI(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine);
// The instrument digit: the first word of the run string that is one digit, else '1'. Sets
// cpv_InstrDigit and cpv_hInstr and returns the digit.
int cp_GetInstrDigitFromRunstring(LPCSTR commandLine);
// The frame's activation, termination and standby messages (posted to `window`). 0.
int cp_SetActivationMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int cp_SetTerminationMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int cp_SetStandbyMsg(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The macro file run once the shell started, when it exists. 0.
// Macro files (the autostart macro, and an unregistered command word NAME as NAME.MAC) are looked
// for in the script's folder (script mode), then in `_EXEPATH$`.
int cp_SetDefaultAutostartMacro(const char* fileName);
// Starts the shell in `frame`: the MDI client (class MDICLIENT), the command-line edit (Enter runs
// its line, Esc asks a running one to stop) and the message line; the path variables `_TUNEPATH$`,
// `_EXEPATH$`, `_DATAPATH$` from section [QVS,<digit>] of XDVQUOR.INI (keys TunePath, ExePath,
// DataPath); the processor's commands ACTIVATE, STANDBY and EXIT (each posts the frame's message
// and waits for the program's answer; a failure the program reports with cpv_state 8 and
// cp_PrepErrMsg is the command's status) and, in script mode, the script verbs; shows the frame.
// Then posts the activation message (unless started on standby), the autostart macro and, in
// script mode, the script; these two run once the program answered the activation (also when a
// wait inside the activation dispatches messages). Non-zero on success.
int cp_InitShell(HWND frame, int show);
// The frame's default procedure: DefFrameProc with the MDI client; lays the frame's controls out
// on WM_SIZE; runs the command line of message 1026 (and frees its buffer, once; a line that
// comes while another runs waits for it); on the frame's WM_DESTROY posts WM_QUIT (in script
// mode with the script's verdict).
LRESULT cp_DefFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The program's answers to the activation and standby messages.
int cp_GotoActive(void);
int cp_GotoStandby(void);
// 1 while the instance is active.
int cp_IsActive(void);
// Closes the interface at the program's end; in script mode the verdict (0: passed), else 0.
int cp_CloseCP(void);

// Command-line buffers for message 1026: CP_CMDBUF_SIZE bytes, zeroed; null when out of memory.
// The processor counts them: cp_CmdBuffersOpen tells how many are allocated and not yet freed.
char* cp_AllocCmdBuffer(void);
void cp_FreeCmdBuffer(char* buffer);
int cp_CmdBuffersOpen(void);

// Runs one command line as typed in the command line; its status (shown in the message line).
int cp_RunLine(const char* line);

// ---- Message loop helpers ----
int cp_TranslateAccelerator(MSG* message);    // no accelerators: 0
int cp_TranslateMDISysAccel(MSG* message);    // 0
// IsDialogMessage on the dialog named by cp_SetActiveDialog; non-zero when it took the message.
int cp_IsMsgForModelessDialog(MSG* message);
void cp_SetActiveDialog(HWND dialog);

// ---- MDI children (WM_MDICREATE and its kin on the MDI client) ----
HWND cp_CreateMDIChild(const char* windowClass, const char* title, DWORD style, int x, int y,
                       int width, int height, LPARAM creationData);
int cp_ShowMDIChild(HWND child, int show);
int cp_DestroyMDIChild(HWND child);  // 0

// ---- Help and cursors ----
// No help viewer runs: the request (the help file, command and topic) goes to the message log
// as "[help] ..."; TRUE.
BOOL cp_WinHelp(HWND window, UINT command, ULONG_PTR data);
// The help file's path (the program's module path with the extension ".HLP") into
// buffer[0..size-1]; its length.
int cp_GetHelpPathName(char* buffer, int size);
// Shows `cursor` and keeps it as cpv_CursorShape; the previous one.
HCURSOR cp_SetBusyCursor(HCURSOR cursor);

// ---- Library registry ----
// A library's object entry: operation 11 stores the library's handle at *arg.
typedef int (*CpLibraryEntry)(int operation, void* arg, void* arg2);
// Enters a library under `name` (case ignored); again replaces, a null entry removes it. 0, or
// CP_ST_REGISTRATION for no name.
int cp_RegisterLibrary(const char* name, CpLibraryEntry entry);
// Calls the entry of the library `name`; CP_ERR_NOLIBRARY when none entered itself.
int cp_OpCallByName(const char* name, int operation, void* arg, void* arg2);
constexpr int CP_ERR_NOLIBRARY = 5020;
// ACTIVATE, STANDBY or EXIT without a frame to post to (or a failed answer without a status).
constexpr int CP_ERR_NOFRAME = 5021;

// ---- Script mode ----
// `--script FILE`: the file runs after the activation, then the termination message is posted;
// the program's exit status is the verdict: 0 only when every EXPECT held, every driver action
// ran and the script ended normally (or by its own STOP or EXIT). Verbs there only: EXPECT expr,
// "what"; EXPECTMSG "text"; ADVANCE seconds; KEEPFILE "path", "name"; and, queued to the test
// driver and run in order, ONBOX "caption", button; ONDIALOG "caption"; TYPE id, "text";
// SETTEXT id, "text"; CLICK id; CHOOSE id, "entry"[, 2]; MENU id; SCROLL id, code; MOUSE id,
// "down"|"move"|"up", x, y; EXPECTTEXT id, "text"; EXPECTENABLED id, 1|0; SNAPSHOT "name"; STOP;
// DRIVERWAIT. The message log, snapshots and kept files go to the run folder (HOST_RUN_DIR, else
// the current folder).
// 1 in script mode.
int cp_IsScriptMode(void);
// A script verb that could not do its work (ADVANCE on the real clock, KEEPFILE's copy); the
// log says why.
constexpr int CP_ERR_SCRIPT = 5022;
