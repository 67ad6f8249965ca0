// The tune editor's state, loop, readbacks, sends and closing of dialogs (tune_editor.h).
#include "host/orlatek/tune_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/frame_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/message_pump.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/ms_status.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/op_feedback.h"
#include "host/orlatek/print_output.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/time_string.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"

// Runs a set of modeless dialogs and the instrument work behind them from one loop on one shared
// state block. TuneEditorRun allocates the block, opens the first dialog, runs loopRun and leaves
// through cleanup. Dialogs do not call the instrument for long work: they leave codes and flags in
// the block (posted action, stop, print, pending zones and valves, close codes), and the loop
// takes them in a fixed order. Results go back as window messages and status text. The block
// exists only between TuneEditorRun's allocation and cleanup, so the public steps test TuneEditor
// for null first.
TuneEditorState* TuneEditor = nullptr;
HWND EditorDialogs[kEditorDialogCount] = {};
// Set after a successful switch-off from the loop, which keeps the idle timer from switching off
// again; cleared when the loop starts and when ParametersSend succeeds.
int32_t MsOffNoticeShown = 0;

namespace {

constexpr int kDevelopmentError = 8470;
constexpr int kWindowsError = 8500;
constexpr int kMemoryProblem = 8502;
constexpr int kMsOffText = 2475;        // "Mass spectrometer is off."
constexpr int kTurnOnText = 2206;       // "Mass spectrometer turnon."
constexpr int kSendingText = 2241;      // "Sending instrument parameters."
constexpr int kTempsSentText = 2392;    // "Temperature sent to the MS Interface."
constexpr int kTempsResentText = 2395;  // "Changes canceled. Original temps resent to MS."
constexpr int kStatusProblem = 8283;
constexpr int kFaultText = 8282;        // "MS status fault %u"
constexpr int kFaultHelpText = 8284;    // "MS status fault %u (see Help -> Troubleshooting)"
constexpr int kInterfaceInitialised = 8004;
constexpr int kInstrumentText = 1072;   // "Instrument: "
constexpr int kEditorTabStops = 8;
constexpr int kTurboReadbackQ7 = 6;
constexpr int kTurboReadback = 2;
constexpr int kBackupFreeFailed = 5010;
constexpr const char* kBoxCaption = "Tune";

// Outlives a run of the editor. Dialog procedures are copied into the state when a run starts, so
// changing one here does not reach a running editor; action handlers are looked up here on each
// pass.
TuneEditorHooks hooks{};
BOOL (*loopWait)(DWORD ms) = HostClockWait;

HWND mainDialogGet() { return EditorDialogs[kEditorMain]; }
int stopRequestedGet() { return TuneEditor != nullptr ? TuneEditor->stopRequest : 0; }

// Needs a live TuneEditor, because the struct points at the status text inside it. That is why
// cleanup withdraws it before the memory is freed.
const OpFeedbackEditor& feedbackLent() {
  static OpFeedbackEditor lent{};
  lent.mainDialog = mainDialogGet;
  lent.stopRequested = stopRequestedGet;
  lent.statusLineSet = StatusLineSet;
  lent.statusText = TuneEditor->statusText;
  lent.statusTextSize = sizeof TuneEditor->statusText;
  return lent;
}

// Returns after the dialog has handled the message; postMain only queues it, to be handled when
// messages are next dispatched.
void sendMain(UINT message, WPARAM wParam = 0) {
  if (HWND main = mainDialogGet()) SendMessageA(main, message, wParam, 0);
}
void postMain(UINT message) {
  if (HWND main = mainDialogGet()) PostMessageA(main, message, 0, 0);
}

bool repeating(int32_t code) { return code == kActionProfile || code == kActionScan; }
// True for 1 to 5, 7 and 9 to 13. MS off (8) is left out because the loop serves it by itself,
// even while another action is current.
bool takenByLoop(int32_t code) {
  return (code >= kActionProfile && code <= kActionWidths) || code == kActionMsOn ||
         (code >= kActionUpdateProfiles && code <= kActionAutoDip);
}

// MS off from the loop (the MS-off button, or the idle switch-off). The failure's status.
int msOffFromLoop(int interactive) {
  const int status = MsOff();
  if (status == 0) {
    TuneEditor->readbacksActive = 1;
    StatusLineSet(0, kMsOffText, 1);
    MsOffNoticeShown = 1;
    return 0;
  }
  ErrorClose(EditorErrorShow(status, interactive));
  return status;
}

// One pass of the current action; a non-zero status ends the editor.
int actionRun() {
  // A repeating action is negative after its first pass: 2 on the first and -2 on later ones both
  // find handler 2, and the handler tells them apart by the sign.
  const int32_t code = TuneEditor->currentAction < 0 ? -TuneEditor->currentAction
                                                     : TuneEditor->currentAction;
  // A failed switch-on is shown and ends the action, but 0 is returned so that the editor stays
  // open.
  if (code == kActionMsOn) {
    const int status = ParametersSend(1);
    if (status != 0) {
      ActionFail(status, 1);
    } else {
      ActionEnd();
    }
    return 0;
  }
  const EditorActionHandler handler =
      code > 0 && code < kEditorActionCodes ? hooks.actions[code] : nullptr;
  if (handler == nullptr) {
    ActionFail(kDevelopmentError, 1);
    return 0;
  }
  const int status = handler();
  if (status != 0) {
    ActionEnd();
    return status;
  }
  // The handler may have ended its action already; the test for 0 avoids sending the main dialog a
  // second end message.
  if (!repeating(code) && TuneEditor->currentAction != 0) ActionEnd();
  return 0;
}

bool anyDialogOpen() {
  for (HWND window : EditorDialogs) {
    if (window != nullptr) return true;
  }
  return false;
}

// Milliseconds until `period` has passed since `since` (0 when it has).
uint32_t untilDue(DWORD since, uint32_t period, DWORD now) {
  const uint32_t passed = TicksBetween(since, now);
  return passed >= period ? 0 : period - passed;
}

int loopRun() {
  TuneEditorState& s = *TuneEditor;
  DWORD readTime = HostClockTicks() - 1000;  // the first readback 1 s after the start
  DWORD idleTime = readTime;
  MsOffNoticeShown = 0;
  int status = 0;
  // One pass prints, reads back or handles messages, serves MS off, flushes zones and valves,
  // takes or stops an action, runs one pass of it, and closes dialogs last. A non-zero status ends
  // the loop with dialogs possibly still open; cleanup destroys them.
  while (status == 0 && anyDialogOpen()) {
    if (s.printRequest != 0) ParameterSheetPrint();

    DWORD now = HostClockTicks();
    if (s.readbacksActive != 0 && untilDue(readTime, kReadbackPeriodMs, now) == 0) {
      // Taken before the reading, so the period runs from start to start and a slow readback does
      // not push the next one back.
      readTime = now;
      ReadbacksRefresh();
    } else if (s.currentAction != 0 || s.stopRequest != 0 || s.printRequest != 0 ||
               s.postedAction == kActionMsOff || takenByLoop(s.postedAction)) {
      // Work waits: look at the messages once and go on with it.
      MessagePump(kPumpAll);
    } else {
      // Idle: wait (dispatching messages) until the next readback or the switch-off is due, at
      // most one look interval.
      uint32_t wait = kLookIntervalMs;
      if (s.readbacksActive != 0) {
        // For example, 1980 ms after the last readback the wait is 20 ms, not 50.
        wait = std::min(wait, untilDue(readTime, kReadbackPeriodMs, now));
      }
      wait = std::min(wait, untilDue(idleTime, kIdleSwitchOffMs, now));
      // Zero here means the idle switch-off is due, since a due readback took the first branch.
      // Messages are still looked at before the switch-off below.
      if (wait > 0) {
        loopWait(wait);
      } else {
        MessagePump(kPumpAll);
      }
    }

    if (s.postedAction == kActionMsOff) {
      msOffFromLoop(1);
      s.postedAction = 0;
      postMain(EDITOR_MSG_ACTION_END);
    }
    // Changed setpoints and valves go out before the next action pass. A failure here clears the
    // current and posted action, so the line below then finds nothing to start.
    ZoneValveFlush();
    // postedAction stays set while the action runs; ActionEnd clears both. Clearing currentAction
    // alone would make the next pass start the same action again.
    if (s.currentAction == 0 && takenByLoop(s.postedAction)) s.currentAction = s.postedAction;
    // Tested after the posted action is taken, so a stop that arrives together with a new action
    // cancels it before its first pass.
    if (s.stopRequest != 0) {
      s.postedAction = 0;
      s.stopRequest = 0;
      s.currentAction = 0;
      postMain(EDITOR_MSG_ACTION_END);
    }
    now = HostClockTicks();
    if (s.currentAction == 0) {
      if (untilDue(idleTime, kIdleSwitchOffMs, now) == 0) {
        // Restarted even when nothing is switched off, otherwise the wait above would stay at 0
        // and the loop would spin. After a failed switch-off the next try is a full period later.
        idleTime = now;
        if (s.readbacksActive != 0 && MsOffNoticeShown == 0) msOffFromLoop(0);
      }
    } else {
      status = actionRun();
      // The idle period counts from the end of the last pass, so a long-running action does not
      // use it up.
      idleTime = HostClockTicks();
    }
    if (status == 0) status = DialogCloseRequests();
  }
  return status;
}

// The slot is cleared even when DestroyWindow fails; otherwise anyDialogOpen would stay true and
// the loop could not end. The failure is pushed onto the caller's status.
void dialogDestroy(int index, int* status) {
  HWND window = EditorDialogs[index];
  if (window == nullptr) return;
  if (!DestroyWindow(window)) *status = ErrorPush(*status, kWindowsError);
  EditorDialogs[index] = nullptr;
}

BOOL modelessDialogKeys(MSG* message) { return cp_IsMsgForModelessDialog(message) != 0; }

// Also runs after a failed start, so the state or its tab table may be null. Windows go first:
// DestroyWindow sends messages to the dialog procedures, which can then still find TuneEditor.
int cleanup(int status) {
  for (int i = 0; i < kEditorDialogCount; ++i) {
    dialogDestroy(i, &status);
    if (TuneEditor != nullptr) TuneEditor->dialogProcs[i] = nullptr;
  }
  if (TuneEditor != nullptr) {
    if (TuneEditor->tabs != nullptr) TabTableFree(TuneEditor->tabs);
    OpFeedbackEditorSet(nullptr);
    HLOCAL memory = LocalHandle(TuneEditor);
    TuneEditor = nullptr;
    // LocalFree returns null on success and the handle on failure.
    if (LocalFree(memory) != nullptr) status = ErrorPush(status, kMemoryProblem);
  }
  LocalCompact(64000);
  LocalShrink(nullptr, 2048);
  if (FrameWindow != nullptr) SetFocus(FrameWindow);
  return status;
}

}  // namespace

int TuneEditorDialogRegister(int index, DLGPROC procedure) {
  if (index < 0 || index >= kEditorDialogCount) return kDevelopmentError;
  hooks.dialogProcs[index] = procedure;
  return 0;
}

// Refuses 7 and 8 because the loop carries them out itself and would not look at a handler for
// them.
int TuneEditorActionRegister(int code, EditorActionHandler handler) {
  if (!takenByLoop(code) || code == kActionMsOn) return kDevelopmentError;
  hooks.actions[code] = handler;
  return 0;
}

void TuneEditorSelectedFieldRegister(HWND (*selectedField)(HWND mainDialog)) {
  hooks.selectedField = selectedField;
}

void TuneEditorHooksClear() { hooks = TuneEditorHooks{}; }

const TuneEditorHooks& TuneEditorHooksGet() { return hooks; }

void TuneEditorWaitSet(BOOL (*wait)(DWORD ms)) { loopWait = wait != nullptr ? wait : HostClockWait; }

int TuneEditorRun(int first, int readbacks) {
  if (first < 0 || first >= kEditorDialogCount) return kDevelopmentError;
  // One editor at a time: a second start is refused. Both refusals come before CommandDepth is
  // raised, so the count stays balanced.
  if (TuneEditor != nullptr) return kDevelopmentError;
  // The editor is a running command of the program: a standby or termination waits for it.
  ++CommandDepth;
  DisplayCloseQuiet();
  int status = 0;
  // Zeroed memory gives the other fields their start values: no action, no request, nothing
  // pending, all close codes open. Below, only fields that start differently are set.
  auto* state = static_cast<TuneEditorState*>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT,
                                                         sizeof(TuneEditorState)));
  if (state == nullptr) {
    status = kMemoryProblem;
  } else {
    TuneEditor = state;
    // The zones procedure is neither copied nor required here, so a missing one does not stop the
    // editor from starting.
    for (int i = 0; i < kEditorDialogCount; ++i) {
      if (i != kEditorZones) state->dialogProcs[i] = hooks.dialogProcs[i];
    }
    state->rampParameter = -1;
    for (int16_t& r : state->readbacks) r = kNoReading;
    state->vacuumReading = kNoReading;
    state->ratioPending = 1;
    state->readbacksActive = readbacks;
    OpFeedbackEditorSet(&feedbackLent());
    state->tabs = TabTableCreate(kEditorTabStops);
    if (state->tabs == nullptr) status = kMemoryProblem;
    for (int i = 0; i < kEditorDialogCount && status == 0; ++i) {
      if (i != kEditorZones && state->dialogProcs[i] == nullptr) status = kWindowsError;
    }
  }
  // While the loop waits, keys reach the active editor dialog as in any dialog: Tab moves on,
  // Enter and Esc press its default and Cancel buttons.
  const HostClockMessageFilter filterBefore = HostClockMessageFilterSet(modelessDialogKeys);
  if (status == 0) status = EditorDialogOpen(first);
  if (status == 0) status = loopRun();
  status = cleanup(status);
  HostClockMessageFilterSet(filterBefore);
  // Held requests run only when the outermost command ends, and after cleanup, when the state and
  // the dialogs are gone.
  if (--CommandDepth == 0) FrameHeldRequestsRun();
  return status;
}

void StatusLineSet(int kind, int code, int format) {
  if (TuneEditor == nullptr) return;
  TuneEditorState& s = *TuneEditor;
  // An error object brings its own text, whatever `format` says, and its number becomes the status
  // code. A plain code takes the other branch even with kind 1.
  if (kind == 1 && err_IsErrorObject(code)) {
    s.statusCode = static_cast<int16_t>(ErrorTextGet(code, s.statusText, sizeof s.statusText));
  } else {
    if (format != 0) cp_PrepMsgLen(s.statusText, sizeof s.statusText, code);
    s.statusCode = static_cast<int16_t>(code);
  }
  s.errorCode = kind == 1 ? s.statusCode : 0;
  sendMain(EDITOR_MSG_STATUS, static_cast<WPARAM>(static_cast<int32_t>(s.statusCode)));
}

int ParametersSend(int msOn) {
  if (TuneEditor == nullptr) return kDevelopmentError;
  TuneEditorState& s = *TuneEditor;
  // Sent rather than posted, so the main dialog has handled the new text before the transfer
  // starts.
  StatusLineSet(0, msOn != 0 ? kTurnOnText : kSendingText, 1);
  BusyCursorSet(nullptr, cpv_WaitCursor);
  int status = 0;
  if (msOn != 0) {
    // The full download covers pending parameters, so the bit is dropped here and they are not
    // sent a second time.
    s.pendingWork &= ~kPendingParams;
    status = MsOn(0);
  } else if ((s.pendingWork & kPendingParams) != 0) {
    s.pendingWork &= ~kPendingParams;
    int error = 0;
    if (MsStatusReadDownloadCheck(&error) == 0) status = error;
  }
  // Also reached with nothing pending: no parameters are sent then, but it counts as success and
  // turns readbacks on.
  if (status == 0) {
    MsOffNoticeShown = 0;
    s.readbacksActive = 1;
  }
  BusyCursorSet(nullptr, cpv_ArrowCursor);
  return status;
}

// The returned status may still be an open error, which the caller has to close. It can differ
// from the one passed in, so close the result and not the argument.
int EditorErrorShow(int status, int interactive) {
  if (status == 0) return 0;
  const bool zoneTypes = InstrumentType >= 2 && InstrumentType <= 4;
  const auto fault = static_cast<unsigned>(FaultWordCurrent() & 0xFFFFFFFFu);
  if (interactive != 0 && ErrorNumberGet(status) == kStatusProblem) {
    ErrorClose(MsStatusShow(1));
    if (TuneEditor != nullptr) {
      cp_PrepMsgLen(TuneEditor->statusText, sizeof TuneEditor->statusText, kFaultText, fault);
      // Format 0 keeps the text just built; formatting again inside StatusLineSet would lose the
      // fault number.
      StatusLineSet(1, kFaultText, 0);
    }
    if (DisplayWindow != nullptr) InvalidateRect(DisplayWindow, nullptr, TRUE);
    return status;
  }
  if (ErrorNumberGet(status) == kStatusProblem) {
    const int number = zoneTypes ? kFaultHelpText : kFaultText;
    char text[CP_MSG_SIZE] = "";
    cp_PrepMsgLen(text, sizeof text, number, fault);
    status = ErrorPush(status, number, text);
  }
  // This may replace the status or clear it, so the tests below use the new value and nothing is
  // put up when it is 0.
  status = InterfaceReinitOnError(status);
  if (ErrorNumberGet(status) == kInterfaceInitialised && TuneEditor != nullptr) {
    TuneEditor->readbacksActive = 1;
  }
  if (status != 0) StatusMessagePut(1, status, nullptr);
  if (interactive != 0) MessageBeep(0);
  return status;
}

void ActionFail(int status, int close) {
  const int shown = EditorErrorShow(status, 1);
  if (close != 0) ErrorClose(shown);
  ActionEnd();
}

// The fields are cleared before the message is sent, so an action that the dialog posts while
// handling it is not wiped out.
void ActionEnd() {
  if (TuneEditor == nullptr) return;
  TuneEditor->currentAction = 0;
  TuneEditor->postedAction = 0;
  TuneEditor->stopRequest = 0;
  sendMain(EDITOR_MSG_ACTION_END);
}

int EditorMessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  return MessageBoxA(owner, text, caption, style);
}

void EditorOpeningFail(HWND dialog, int status) {
  char text[kErrorTextSize] = "";
  // The text is copied out before the error is closed, because the box is shown afterwards.
  ErrorTextGet(status, text, sizeof text);
  ErrorClose(status);
  EditorMessageBox(dialog, text, kBoxCaption, MB_OK | MB_ICONSTOP);
  SendMessageA(dialog, WM_COMMAND, IDOK, 0);
}

void EditorBackupFreeFail(HWND dialog) {
  char text[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(text, sizeof text, kBackupFreeFailed);
  EditorMessageBox(dialog, text, kBoxCaption, MB_OK | MB_ICONSTOP);
}

void EditorBeep(UINT type) { MessageBeep(type); }

// Types 0 and 1 read one value and the vacuum; models with zone control read the zones in the mask
// and perhaps the turbo speed. Readings are gathered in locals and published together, so one
// failure shows all as kNoReading rather than mixing old and new values.
void ReadbacksRefresh() {
  if (TuneEditor == nullptr) return;
  TuneEditorState& s = *TuneEditor;
  int status = 0;
  if (InstrumentType == 0 || InstrumentType == 1) {
    int16_t reading = kNoReading;
    status = ReadbackGet(0, &reading);
    double vacuum = 0.0;
    if (status == 0) status = InterfaceCheck();
    if (status == 0) {
      int detail = 0;
      status = tqil_QueryFunctionDouble(IoHandle, nullptr, 0, &detail, ReqVacuumReading, &vacuum);
      if (status != 0) status = InstrumentErrorRefine(status, detail);
    }
    s.readbacks[0] = status == 0 ? reading : kNoReading;
    s.vacuumReading = status == 0 ? DoubleRoundHalfAway(vacuum) : kNoReading;
    postMain(EDITOR_MSG_READBACKS);
  } else if (ModelHasZoneControl()) {
    int16_t readings[kEditorZoneCount];
    for (int16_t& r : readings) r = kNoReading;
    for (int zone = 0; zone < kEditorZoneCount && status == 0; ++zone) {
      // Bit n stands for zone n: a mask of 0x05 reads zones 0 and 2, and the other slots stay
      // empty.
      if ((LiveTune.zoneMaskB & (1u << zone)) == 0) continue;
      status = ReadbackGet(zone, &readings[zone]);
      // A pressure gauge without a reading (the high-vacuum gauge switched off reads 0) leaves
      // its slot empty; it does not stop the other readbacks.
      if (status == kStatusNoPressureReading && ModelIsQ7() && (zone == 2 || zone == 4)) {
        readings[zone] = kNoReading;
        status = 0;
      }
    }
    if (status == 0 && DiffusionPumpSystem == 0) {
      status = InterfaceCheck();
      if (status == 0) {
        int detail = 0;
        unsigned short speed = 0;
        status = tqil_QueryFunctionWord(IoHandle, nullptr, 0, &detail, ReqTurboSpeed, &speed);
        if (status != 0) {
          status = InstrumentErrorRefine(status, detail);
        } else {
          // The speed shares the zone readings' array and replaces whatever the zone loop put in
          // that slot.
          readings[ModelIsQ7() ? kTurboReadbackQ7 : kTurboReadback] = static_cast<int16_t>(speed);
        }
      }
    }
    for (int zone = 0; zone < kEditorZoneCount; ++zone) {
      s.readbacks[zone] = status == 0 ? readings[zone] : kNoReading;
    }
    sendMain(EDITOR_MSG_READBACKS);
    if (HWND zones = EditorDialogs[kEditorZones]) SendMessageA(zones, EDITOR_MSG_STATUS, 0, 0);
  } else {
    // Nothing is read for the remaining types. The loop neither waits nor pumps in a readback
    // pass, so messages get their turn here.
    MessagePump(kPumpAll);
  }
  if (status != 0) {
    // Cleared before the error is shown, because EditorErrorShow turns readbacks on again when the
    // interface was initialised anew. The other order would undo that.
    s.readbacksActive = 0;
    ErrorClose(EditorErrorShow(status, 0));
  }
}

// Sends the values LiveTune holds now, so several changes between two passes go out as one. Flags
// are cleared even when a send fails or is skipped; otherwise each loop pass would repeat the
// failure. Zones and valves share one status, so a failed zone also drops the pending valves.
void ZoneValveFlush() {
  if (TuneEditor == nullptr) return;
  TuneEditorState& s = *TuneEditor;
  int status = 0;
  bool zonesSent = false;
  for (int zone = 0; zone < kEditorZoneCount; ++zone) {
    if (s.zonePending[zone] == 0) continue;
    s.zonePending[zone] = 0;
    if (status != 0) continue;
    status = ZoneSetpointWrite(zone, LiveTune.zoneSetpoints[zone]);
    zonesSent = true;
  }
  if (zonesSent) {
    if (status == 0) {
      s.readbacksActive = 1;
      StatusMessagePut(0, s.closeCodes[kEditorZones] == 2 ? kTempsResentText : kTempsSentText,
                       nullptr);
    } else if (HWND zones = EditorDialogs[kEditorZones]) {
      SendMessageA(zones, EDITOR_MSG_ACTION_END, 0, 0);
    }
  }
  for (int valve = 0; valve < kEditorValveCount; ++valve) {
    if (s.valvePending[valve] == 0) continue;
    s.valvePending[valve] = 0;
    if (status != 0) continue;
    int16_t state = 0;
    // The valve is asked first and written only when it differs: wanted 1 and found 1 sends
    // nothing but still counts as success.
    status = ValveStateQuery(valve, &state);
    const int wanted = LiveTune.valves[valve].state;
    if (status == 0 && state != wanted) status = ValveWrite(valve, wanted);
    if (status == 0) {
      s.readbacksActive = 1;
    } else {
      ValvesPending = 1;
    }
  }
  if (status != 0) ActionFail(status, 1);
}

int DialogCloseRequests() {
  if (TuneEditor == nullptr) return 0;
  TuneEditorState& s = *TuneEditor;
  int status = 0;
  for (int i = 1; i < kEditorDialogCount; ++i) {
    // A companion's close code is not cleared here; its null window is what keeps it from being
    // served twice.
    if (s.closeCodes[i] == 0 || EditorDialogs[i] == nullptr) continue;
    // Flushed while the dialog still exists, so that it can be told of a failed send and its close
    // code still picks the right message.
    if (i == kEditorZones) ZoneValveFlush();
    dialogDestroy(i, &status);
    if (HWND main = mainDialogGet()) {
      HWND field = hooks.selectedField != nullptr ? hooks.selectedField(main) : nullptr;
      if (field == nullptr) field = GetNextDlgTabItem(main, nullptr, FALSE);
      // With TRUE as the last argument, WM_NEXTDLGCTL takes a control's handle; it also keeps the
      // default button in step, which SetFocus would not.
      if (field != nullptr) SendMessageA(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
    }
  }
  if (s.closeCodes[kEditorMain] != 0 && mainDialogGet() != nullptr) {
    ZoneValveFlush();
    const WPARAM answer = s.closeCodes[kEditorMain] == 2 ? IDCANCEL : IDOK;
    // The list changes while the companions close: take it first.
    HWND companions[kEditorWindowListSize] = {};
    // Entry 0 is left out, so the last slot of the copy stays null.
    std::copy(EditorWindowList + 1, EditorWindowList + kEditorWindowListSize, companions);
    for (HWND window : companions) {
      // Tested again for each window, since closing one may already have destroyed another.
      if (window != nullptr && IsWindow(window)) SendMessageA(window, WM_COMMAND, answer, 0);
    }
    DisplayCloseQuiet();
    // Clearing these keeps the loop from reading back or starting an action if a companion window
    // is still open on the next pass.
    s.readbacksActive = 0;
    s.currentAction = 0;
    s.postedAction = 0;
    s.stopRequest = 0;
    dialogDestroy(kEditorMain, &status);
    s.closeCodes[kEditorMain] = 0;
  }
  return status;
}

void ParameterSheetPrint() {
  if (TuneEditor == nullptr) return;
  TuneEditorState& s = *TuneEditor;
  int columns = 0;
  int lines = 0;
  int status = PrinterPageSizeGet(&columns, &lines, nullptr, nullptr);
  if (status == 0) {
    // On a page of 80 columns the left edge is 4 and the right edge 76. A path of 20 characters
    // then starts at column 56, and one longer than 76 starts at 0.
    const int left = DoubleRoundHalfAway(columns * 0.05);
    const int right = DoubleRoundHalfAway(columns * 0.95);
    char name[201] = "";
    const int nameStatus = cp_GetString("_INSTNAME$", name, sizeof name);
    if (nameStatus == 0) {
      char text[201] = "";
      cp_PrepMsgLen(text, sizeof text, kInstrumentText);
      std::string line = std::string(text) + name;
      if (line.size() > 200) line.resize(200);
      status = PrintTextLine(line.c_str(), left, 2, 0, 1);
    } else if (err_IsErrorObject(nameStatus)) {
      err_CloseError(nameStatus);
    }
    if (status == 0) status = PrintTextLine(TimeStringGet().c_str(), left, 3, 1, 1);
    if (status == 0) {
      const int column = std::max(0, right - static_cast<int>(TuneFilePath.size()));
      status = PrintTextLine(TuneFilePath.c_str(), column, 3, 1, 1);
    }
    int line = 5;
    const bool display = DisplayWindow != nullptr;
    if (status == 0) status = ParamSheetPrint(&line, 0, s.readbacks, s.vacuumReading, 1, display);
    if (status == 0 && display && lines > 0) {
      // The display goes below the sheet: with 60 lines and `line` at 29, top is 0.5 and the
      // height 0.45, leaving 5 percent free at the bottom.
      const double top = static_cast<double>(line + 1) / lines;
      status = DisplayPrint(0.05, top, 0.9, 1.0 - top - 0.05, 1, 0);
    }
    if (status != 0) PrintJobEnd();
  }
  if (status != 0) StatusLineSet(1, status, 1);
  // Done after a failure too; a request left set would start the print again on the next pass.
  s.printRequest = 0;
  sendMain(EDITOR_MSG_PRINT_END);
}
