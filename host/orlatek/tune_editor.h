// The tune editor: its state, its loop and the services its dialogs and actions share. The editor
// runs inside the macro command that starts it: it opens one dialog, then runs its own loop until
// every one of its dialogs is closed. Meanwhile it reads the instrument back every 2000 ms, runs
// the actions the main dialog posts, sends changed zone setpoints and valve states, switches the
// MS off after 100 hours without an action, and serves the dialogs' close requests.
//
// The loop never spins: between looks it waits in the host clock's wait (dispatching messages)
// until the next readback or the idle switch-off is due, at most 50 ms, so an open editor costs
// no processor time, and on the virtual clock ADVANCE reaches any due time at once. Tick
// differences are taken modulo 2^32, so both survive the tick counter's wrap.
//
// While the editor runs it counts as a running command of the program: a standby or termination
// that arrives meanwhile is carried out once the editor's command has returned.
//
// The dialogs and the long actions are their own modules. They lend the editor their procedures
// and handlers through the hook table below (TuneEditorDialogRegister, TuneEditorActionRegister);
// a dialog index without a procedure cannot be opened (8500), an action code without a handler
// ends its action with 8470 "Development error." in the status line.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/orlatek/editor_positions.h"
#include "host/orlatek/tab_layout.h"

// Dialog indexes (kEditorDialogCount of them).
constexpr int kEditorMain = 0;
constexpr int kEditorAcqParms = 1;
constexpr int kEditorRamp = 2;
constexpr int kEditorZones = 3;
constexpr int kEditorDynParms = 4;
constexpr int kEditorCiParms = 5;

// Messages the editor sends its dialogs.
constexpr UINT EDITOR_MSG_STATUS = 1124;     // wParam: the status code (main dialog); zones: redraw
constexpr UINT EDITOR_MSG_ACTION_END = 1125; // main dialog: enable the actions; zones: sends failed
constexpr UINT EDITOR_MSG_READBACKS = 1127;  // main dialog: the readbacks were refreshed
constexpr UINT EDITOR_MSG_PRINT_END = 1128;  // main dialog: enable its Print command again
// Messages the companions and the actions send the main dialog (and it passes on).
constexpr UINT EDITOR_MSG_PARAM_SET = 1129;  // wParam parameter index, lParam value x 1000
constexpr UINT EDITOR_MSG_RAMP_VALUE = 1130; // the ramp cursor's pick: as 1129, after a ramp
constexpr UINT EDITOR_MSG_MASS_AXIS = 1133;  // mass gain and offset changed in the record
constexpr UINT EDITOR_MSG_WIDTHS = 1134;     // parameters 0, 1 and 7 changed in the record
// Mid-mass correction done: the main dialog refreshes parameter 1 and sends the same message to
// the dynamic-ramping dialog, which then shows entry 0.
constexpr UINT EDITOR_MSG_MID_MASS = 1135;
constexpr UINT EDITOR_MSG_FOCUS = 1136;      // posted by the main dialog to itself when shown

// Action codes the main dialog posts (6 is not used).
constexpr int32_t kActionProfile = 1;        // repeats until Stop
constexpr int32_t kActionScan = 2;           // repeats until Stop
constexpr int32_t kActionRamp = 3;
constexpr int32_t kActionMassAxis = 4;
constexpr int32_t kActionWidths = 5;
constexpr int32_t kActionMsOn = 7;
constexpr int32_t kActionMsOff = 8;
constexpr int32_t kActionUpdateProfiles = 9;
constexpr int32_t kActionAdjustAxis = 10;
constexpr int32_t kActionAdjustWidths = 11;
constexpr int32_t kActionMidMass = 12;
constexpr int32_t kActionAutoDip = 13;
constexpr int kEditorActionCodes = 14;

// Pending work bits.
constexpr uint32_t kPendingParams = 0x200;       // send the parameters before the next acquisition
constexpr uint32_t kPendingTuneGraph = 0x400;    // rebuild the Tune Graph
constexpr uint32_t kPendingScanDisplay = 0x800;  // scan display settings changed
constexpr uint32_t kPendingMask = 0x3E00;

constexpr int kEditorZoneCount = 9;
constexpr int kEditorValveCount = 4;
constexpr int kEditorStatusTextSize = 81;
constexpr int16_t kNoReading = -32768;

// Time constants of the loop, in milliseconds.
constexpr uint32_t kReadbackPeriodMs = 2000;
constexpr uint32_t kIdleSwitchOffMs = 360000u * 1000u;  // 100 hours
constexpr uint32_t kLookIntervalMs = 50;

struct TuneEditorState {
  DLGPROC dialogProcs[kEditorDialogCount];  // zones: set when first opened
  HMENU menu;
  int32_t readbacksActive;
  int32_t currentAction;     // 0 none; code (first pass) or -code (later passes)
  int32_t tuneMassCursor;
  uint32_t pendingWork;
  int32_t postedAction;      // posted by a dialog, not yet taken (0 none)
  int32_t stopRequest;
  int32_t printRequest;
  int32_t rampParameter;     // -1: no ramp
  TabTable tabs;
  int32_t expanded;
  int32_t valvePending[kEditorValveCount];
  int32_t zonePending[kEditorZoneCount];
  int32_t closeCodes[kEditorDialogCount];  // 0 open, 1 OK, 2 Cancel
  int16_t statusCode;
  char statusText[kEditorStatusTextSize];
  int16_t errorCode;
  int16_t readbacks[kEditorZoneCount];
  int32_t vacuumReading;
  int32_t ratioPending;
};

// The running editor's state; null while the editor does not run.
extern TuneEditorState* TuneEditor;
// The editor's dialog windows by index (null when closed).
extern HWND EditorDialogs[kEditorDialogCount];
extern int32_t MsOffNoticeShown;

// ---- What the dialogs and actions lend the editor --------------------------------------------

// An action's handler runs one pass of its action. It reports instrument errors itself
// (ActionFail) and returns 0; a non-zero status (display, memory, windows) ends the editor with
// it. A repeating action (profile, scan) sets the current action to its negative after its first
// pass and ends itself (ActionEnd, ActionFail); a handler of any other action may end it, and the
// loop ends it after the pass when it did not.
using EditorActionHandler = int (*)();

struct TuneEditorHooks {
  DLGPROC dialogProcs[kEditorDialogCount];
  EditorActionHandler actions[kEditorActionCodes];  // by action code; 7 and 8 are the editor's
  // The control of the main dialog that has the focus back when a companion closes; null (or no
  // hook): its first tab stop.
  HWND (*selectedField)(HWND mainDialog);
};

// Sets the procedure of dialog `index` (null takes it away): 0, or 8470 for a bad index.
int TuneEditorDialogRegister(int index, DLGPROC procedure);
// Sets the handler of action `code` (1 to 5, 9 to 13): 0, or 8470 for another code.
int TuneEditorActionRegister(int code, EditorActionHandler handler);
void TuneEditorSelectedFieldRegister(HWND (*selectedField)(HWND mainDialog));
// Forgets every registration.
void TuneEditorHooksClear();
const TuneEditorHooks& TuneEditorHooksGet();

// Lends the editor the procedures and handlers of the program's own dialogs and actions; the
// editor's commands call it before they run the editor.
void TuneEditorModulesRegister();

// The loop's wait between looks: HostClockWait unless a test puts its own (null: the host clock).
void TuneEditorWaitSet(BOOL (*wait)(DWORD ms));

// ---- The editor ------------------------------------------------------------------------------

// Runs the editor from dialog `first` with readbacks on or off; returns when its last dialog is
// closed. 0; 8502 when the state or its tab table cannot be had; 8500 when a dialog procedure is
// missing or a dialog cannot be created or destroyed; 8470 for an index outside 0 to 5; else
// the status the loop ended with.
int TuneEditorRun(int first, int readbacks);

// The main dialog's status line. Kind 1 with an error object: its text and number; otherwise
// string `code` formatted when `format` is set (else the caller has put the status text). The
// error code is the status code for kind 1, else 0. The main dialog is sent 1124.
void StatusLineSet(int kind, int code, int format);
// Shows 2206 (msOn) or 2241 and sends the parameters: with msOn the MS is switched on with the
// full download; without it only pending parameters are sent. Success clears the MS-off notice
// and sets readbacks active. The status.
int ParametersSend(int msOn);
// Shows an instrument error: 8283 with an interactive caller opens the MS status page and
// shows the fault word; otherwise the error is refined and re-initialisation may act, then it is
// put as a message. Interactive callers get a beep. The (possibly new) status.
int EditorErrorShow(int status, int interactive);
// EditorErrorShow(status, 1), the result closed when `close` is set, then ActionEnd.
void ActionFail(int status, int close);
// Clears the current and posted action and the stop request; the main dialog is sent 1125.
void ActionEnd();
int EditorMessageBox(HWND owner, const char* text, const char* caption, UINT style);
// An editor dialog that cannot open: a box with the error's text (caption "Tune", stop icon), the
// error closed, then OK to the dialog itself, so that the loop closes it.
void EditorOpeningFail(HWND dialog, int status);
// An editor dialog's backup that could not be freed: a box with the text of message 5010.
void EditorBackupFreeFail(HWND dialog);
void EditorBeep(UINT type);

// ---- Steps of the loop, open for the tests ---------------------------------------------------

// Reads the instrument back by its type and tells the dialogs; a failure clears readbacks active
// and is shown.
void ReadbacksRefresh();
// Sends pending zone setpoints and valve states; the first failure stops the rest.
void ZoneValveFlush();
// Destroys the companions that asked to close and, when the main dialog asked, closes it and
// every registered companion. 0 or 8500.
int DialogCloseRequests();
// The parameter sheet on the printer (print request); clears the request.
void ParameterSheetPrint();
// Milliseconds from `from` to `to` on the 32-bit tick count, across its wrap.
inline uint32_t TicksBetween(DWORD from, DWORD to) { return static_cast<uint32_t>(to - from); }
