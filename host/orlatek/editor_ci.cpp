// The CI gas-flow dialog of the tune editor (editor_ci.h).
#include "host/orlatek/editor_ci.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/dialog_fields.h"
#include "host/orlatek/editor_dialogs.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/timer_seam.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Edits the CI flow as a whole percentage and shows the state of the valves, the measured flow and
// the abundance ratio. The field and its arrows only change `flow` and set flowChanged; the timer
// sends the flow at its next tick and then refreshes the readbacks, so quick steps are joined into
// one request. Closing writes the flow into the record for OK, then sends the record's flow in
// either case, so Cancel puts the instrument back to the stored value. The state is file-wide and
// is set anew at each opening, which allows one such dialog at a time.
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 2000;
constexpr int kHelpTopic = 1306;
constexpr int kMemoryProblem = 8502;
constexpr long kFlowLowest = 0;
constexpr long kFlowHighest = 100;
constexpr int32_t kFlowNotSet = -1;
constexpr int32_t kFlowDefault = 20;
constexpr size_t kNameSize = 21;  // at most 20 characters

// The CI settings among the tune-mass block's user values.
constexpr int kUserGasType = 5;
constexpr int kUserFlowRate = 13;
constexpr int kUserGasValve = 14;

// The texts 1079 to 1082 belong to gas types 1 to 4 in that order; gasText adds the type to the
// first id.
constexpr int kTextMethane = 1079;  // to 1082 "Other"
constexpr int kTextNone = 1083;
constexpr int kTextValveA = 1084;
constexpr int kTextValveB = 1085;

constexpr int kValveFields[kEditorValveCount] = {IDC_CI_GAS_A_VALVE, IDC_CI_GAS_B_VALVE,
                                                 IDC_CI_FLOW_ENABLE_VALVE, IDC_CI_SHUTOFF_VALVE};

int32_t flow = 0;           // the flow being edited, 0 to 100 %
bool flowChanged = false;   // the flow is to be sent at the next tick
bool timerRunning = false;
// The opening succeeded: only then does closing set and send the flow.
bool opened = false;
// The readbacks failed the last time: the failure was shown, and is not shown again until they
// have succeeded.
bool readFailureShown = false;
// The values handed to flowSend in their order, kept until CiFlowSendsTake collects them.
std::vector<double> flowsSent;

double& userValue(int index) { return LiveTune.tuneMassBlock.userValues[index]; }

// The flow request (1131): the flow as a double in the third and fourth words.
int flowSend(double value) {
  // Noted before the interface check, so a flow that could not be sent is in the list as well.
  flowsSent.push_back(value);
  if (const int status = InterfaceCheck(); status != 0) return status;
  uint64_t bits = 0;
  // The double travels as its bit pattern, low half first. A flow of 20.0 is 0x4034000000000000,
  // so the third word is 0 and the fourth 0x40340000.
  std::memcpy(&bits, &value, sizeof bits);
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqCiFlowSet, 0, 0,
                                      static_cast<INT_PTR>(bits & 0xFFFFFFFFu),
                                      static_cast<INT_PTR>(bits >> 32));
  return InstrumentErrorRefine(status, detail);
}

int valveStateQuery(int valve, short* state) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  const int status = tqil_QueryFormatShort(IoHandle, nullptr, 0, &detail, ReqCiValveState,
                                           valve, 0, 0, 0, 0, state);
  return status != 0 ? InstrumentErrorRefine(status, detail) : 0;
}

int flowReadingQuery(double* reading) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  const int status =
      tqil_QueryFunctionDouble(IoHandle, nullptr, 0, &detail, ReqCiFlowReading, reading);
  return status != 0 ? InstrumentErrorRefine(status, detail) : 0;
}

// Shows an instrument failure as the editor shows its errors (its status line, or the message
// line without the main dialog).
void failureShow(int status) { ErrorClose(EditorErrorShow(status, 0)); }

std::string gasValveText() {
  const double valve = userValue(kUserGasValve);
  // Only exactly 1.0 and 2.0 name a valve; any other stored value gives the text for none.
  return StringTableText(valve == 1.0 ? kTextValveA : (valve == 2.0 ? kTextValveB : kTextNone),
                         kNameSize);
}

std::string gasText() {
  const double gas = userValue(kUserGasType);
  // The range is tested before the cast, so the cast only sees values from 1 up to just under 5. A
  // value of 4.9 counts as type 4, while 0 and 5 give the text for none.
  const int kind = gas >= 1.0 && gas < 5.0 ? static_cast<int>(gas) : 0;
  return StringTableText(kind >= 1 ? kTextMethane + kind - 1 : kTextNone, kNameSize);
}

void ratioShow(HWND window) {
  const TuneMassEntry* masses = LiveTune.tuneMassBlock.tuneMasses;
  char text[64];
  std::snprintf(text, sizeof text, "%.2lf/%.2lf  Ratio :", masses[1].mass, masses[0].mass);
  SetDlgItemTextA(window, IDC_CI_RATIO_LABEL, text);
  // While a new ratio is pending, or without an editor, dashes stand in place of a number from
  // older profiles.
  if (TuneEditor == nullptr || TuneEditor->ratioPending != 0) {
    SetDlgItemTextA(window, IDC_CI_RATIO, "-----");
    return;
  }
  const double first = PeakStatsOf[1].tuneMassAbundance;
  // PeakStatsOf counts the tune masses from 1 and the entries above from 0, so the indices 2 and 1
  // match the masses 1 and 0 in the label. A first abundance of 0 gives a ratio of 0 and no
  // division.
  const double ratio = first > 0.0 ? PeakStatsOf[2].tuneMassAbundance / first : 0.0;
  std::snprintf(text, sizeof text, "%.2lf", ratio);
  SetDlgItemTextA(window, IDC_CI_RATIO, text);
}

// The valves and the measured flow; a failure leaves the fields not read empty.
void readbacksShow(HWND window) {
  int status = 0;
  for (int valve = 0; valve < kEditorValveCount; ++valve) {
    short state = 0;
    // After the first failure no further query is made. If the third valve fails, the first two
    // keep their new states, and the third, the fourth and the flow become empty.
    if (status == 0) status = valveStateQuery(valve, &state);
    SetDlgItemTextA(window, kValveFields[valve], status != 0 ? "" : (state != 0 ? "OPEN" : "CLOSED"));
  }
  double reading = 0.0;
  if (status == 0) status = flowReadingQuery(&reading);
  if (status == 0) {
    const double whole = std::trunc(reading);
    // Only a whole number above 0 and below 2 to the power 32 fits the unsigned field. Other
    // readings, NaN among them because it fails both comparisons, show 0.
    SetDlgItemInt(window, IDC_CI_FLOW_RATE,
                  whole > 0.0 && whole < 4294967296.0 ? static_cast<UINT>(whole) : 0u, FALSE);
    readFailureShown = false;
  } else {
    SetDlgItemTextA(window, IDC_CI_FLOW_RATE, "");
    if (!readFailureShown) {
      readFailureShown = true;
      failureShow(status);
    } else {
      // A repeated failure is not shown again, but its status must still be closed.
      ErrorClose(status);
    }
  }
  // The ratio comes from stored peak data and not from the instrument, so it is shown even when
  // the readbacks failed.
  ratioShow(window);
}

// Marks the flow as changed without comparing, so merely leaving the field sends the flow once
// more at the next tick.
void flowRead(HWND window) {
  long value = flow;
  DialogIntGet(window, IDC_CI_FLOW, 0, kFlowLowest, kFlowHighest, &value, 1);
  flow = static_cast<int32_t>(value);
  flowChanged = true;
}

void dialogOpen(HWND window) {
  int status = DialogListAdd(window);
  if (TuneEditor != nullptr) TuneEditor->closeCodes[kEditorCiParms] = 0;
  flowChanged = false;
  timerRunning = false;
  opened = false;
  readFailureShown = false;
  // The record's flow truncated, "not set" taken as 20 %, held within 0 to 100 %.
  double held = std::trunc(userValue(kUserFlowRate));
  // Compared after truncation, so -1.5 also counts as not set and becomes 20. Of the other values
  // -5 is held at 0 and 150 at 100.
  if (held == kFlowNotSet) held = kFlowDefault;
  flow = held >= kFlowHighest ? kFlowHighest
                              : (held > kFlowLowest ? static_cast<int32_t>(held) : kFlowLowest);
  if (status == 0) {
    SetDlgItemTextA(window, IDC_CI_CURRENT_GAS, gasValveText().c_str());
    SetDlgItemTextA(window, IDC_CI_GAS_NAME, gasText().c_str());
    SetDlgItemInt(window, IDC_CI_FLOW, static_cast<UINT>(flow), FALSE);
    readbacksShow(window);
    // The timer starts after the first readbacks, so the fields are filled at once and not only
    // after two seconds.
    timerRunning = TimerStart(window, kTimerId, kTimerMs) != 0;
    if (!timerRunning) status = kMemoryProblem;
  }
  if (status != 0) {
    EditorOpeningFail(window, status);
    return;
  }
  opened = true;
}

// The timer goes first, so no new tick is started for the closing dialog. The flow is sent last
// and only after a successful opening, so a dialog that failed to open leaves the instrument's
// flow alone.
void dialogClose(HWND window) {
  if (timerRunning) KillTimer(window, kTimerId);
  timerRunning = false;
  DialogListRemove(window);
  DialogPositionSave(kEditorCiParms);
  if (!opened) return;
  opened = false;
  // Without an editor there is no answer to read, and the closing counts as Cancel.
  const int code = TuneEditor != nullptr ? TuneEditor->closeCodes[kEditorCiParms] : 2;
  // With 20 in the record and 35 already sent by a tick, OK stores 35 and sends it again, while
  // Cancel leaves 20 in the record and sends that.
  if (code == 1) userValue(kUserFlowRate) = flow;
  const int status = flowSend(std::trunc(userValue(kUserFlowRate)));
  if (status != 0) failureShow(status);
}

void timerTick(HWND window) {
  if (flowChanged) {
    HWND arrows = GetDlgItem(window, IDC_CI_FLOW_SCROLL);
    EnableScrollBar(arrows, SB_CTL, ESB_DISABLE_BOTH);
    // Cleared before the request, so a change made while it runs stays marked for the next tick.
    // The arrows are disabled for the length of the request.
    flowChanged = false;
    ErrorClose(flowSend(flow));
    EnableScrollBar(arrows, SB_CTL, ESB_ENABLE_BOTH);
  }
  readbacksShow(window);
}

void arrowStep(HWND window, int code) {
  if (code != SB_LINEUP && code != SB_LINEDOWN) return;
  // The field is read first, so a step starts from what was typed: 50 typed and one step up gives
  // 51. At 0 and 100 the step in the outward direction changes nothing.
  flowRead(window);
  if (code == SB_LINEUP && flow < kFlowHighest) ++flow;
  if (code == SB_LINEDOWN && flow > kFlowLowest) --flow;
  flowChanged = true;
  SetDlgItemInt(window, IDC_CI_FLOW, static_cast<UINT>(flow), FALSE);
}

// Keeps the first answer, 1 for OK or 2 for Cancel, for dialogClose to read when the window is
// destroyed; this function does not destroy it.
void closeAsk(HWND window, int code) {
  if (TuneEditor != nullptr && TuneEditor->closeCodes[kEditorCiParms] == 0) {
    TuneEditor->closeCodes[kEditorCiParms] = code;
  }
  EnableWindow(GetDlgItem(window, IDOK), FALSE);
  EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
}

void commandRun(HWND window, int id, int notification, HWND control) {
  if (id == IDC_CI_FLOW && notification == EN_KILLFOCUS) {
    flowRead(window);
  } else if (id == IDOK) {
    closeAsk(window, 1);
  } else if (id == IDCANCEL) {
    closeAsk(window, 2);
  } else if (id == IDC_EDITOR_HELP) {
    cp_WinHelp(window, HELP_CONTEXT, kHelpTopic);
  } else if (control != nullptr) {
    InvalidateRect(control, nullptr, TRUE);
  }
}

}  // namespace

INT_PTR CALLBACK CiParmsDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      dialogOpen(window);
      return TRUE;
    case WM_DESTROY:
      dialogClose(window);
      return TRUE;
    case WM_ACTIVATE:
      cp_SetActiveDialog(LOWORD(wParam) != WA_INACTIVE ? window : nullptr);
      return FALSE;
    case WM_TIMER:
      if (wParam == kTimerId) timerTick(window);
      return TRUE;
    case WM_VSCROLL:
      // For a scroll bar control lParam holds its window handle; messages from any other source
      // are taken without a step.
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(window, IDC_CI_FLOW_SCROLL)) {
        arrowStep(window, LOWORD(wParam));
      }
      return TRUE;
    case WM_COMMAND:
      commandRun(window, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return TRUE;
    default:
      return FALSE;
  }
}

std::vector<double> CiFlowSendsTake() {
  std::vector<double> taken;
  // The swap hands over the whole list and leaves an empty one, so each sent value is reported
  // once.
  taken.swap(flowsSent);
  return taken;
}
