// The vacuum dialogs (vacuum_dialogs.h): the start of the operation on the instrument, the poll
// cycle of both dialog families and the decisions of each poll.
#include "host/orlatek/vacuum_dialogs.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/resources/vacuum_dialogs_ids.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/hostclock/hostclock.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Starts a vacuum operation on the instrument, then runs a modal dialog that reads the instrument
// about once a second until the operation ends, an error occurs or the user leaves. The entry
// functions reset the one shared poll state, and the dialog opens only after the start requests
// succeeded. Each poll step gathers readings, hands them as plain values to an evaluation function
// that touches neither instrument nor dialog, and applies the view it returns. Results leave
// through EndDialog, while an error status waits in the poll state for dialogRun to return it.
constexpr int kWindowsError = 8500;
constexpr UINT kPollMessage = 1124;
constexpr int kPollPeriodMs = 1000;
constexpr int kHelpTopic = 1301;
constexpr int kHelpTopicQ7 = 1307;
// The time limit of a type 4 pump down: a pump still not ready after it counts as failed.
constexpr int kQ7PumpDownMinutes = 8;
// The value gaugeWrite sends to switch the gauge on; the type 4 step compares the reported gauge
// state with it exactly.
constexpr double kGaugeOn = 180.0;
constexpr int kCoolTemp = 100;              // the source counts as cooled at or below it
constexpr uint64_t kMinVentMs = 10000;      // a vent is never complete sooner
constexpr uint64_t kCoolCheckMs = 180000;   // when a source that does not cool is named
// In the percent unit the type 4 dialog shows; a turbo vent needs a speed strictly below it.
constexpr int kTurboStoppedSpeed = 50;

// Strings of the program's table.
constexpr int kTextOff = 1074;              // "OFF"
constexpr int kTextPercent = 1094;          // "%"
constexpr int kTextStatusTitle = 1127;      // "VACUUM STATUS"
constexpr int kTextOk = 1128;               // "OK"
constexpr int kTextTurboSpeed = 1129;       // "Turbo Pump Speed :"
constexpr int kTextVentTitle = 1130;        // "Vent"
constexpr int kTextVentWaiting = 1131;      // "Waiting for HiVac off and Cool Source"
constexpr int kTextQ7StatusTitle = 1132;    // "Vacuum Status"
constexpr int kTextClose = 1133;            // "&Close"
constexpr int kTextMins = 1134;             // " mins."
constexpr int kTextPumpDownDone = 1135;     // "HiVac is now Ready... Pump Down Complete"
constexpr int kTextVentDone = 1136;         // "HiVac is now Off + Source cooled... Vent Complete"
constexpr int kTextPumpDownFailed = 1137;   // "HiVac pumpdown failure... hivac shut off"
constexpr int kTextFault = 1138;            // "Fault : %d"
constexpr int kTextNotReady = 1139;         // "HiVac is Not Ready"
constexpr int kTextVentStarted = 2708;      // "Vent cycle started at %s"
constexpr int kTextHeaterOff = 2714;        // "Heater off,"
constexpr int kTextHeaterOn = 2715;         // "Heater on,"
constexpr int kTextCold = 2716;             // "Cold"
constexpr int kTextHot = 2717;              // "Hot"
constexpr int kTextPumpOff = 2718;          // "Pump off,"
constexpr int kTextPumpOn = 2719;           // "Pump on,"
constexpr int kTextNotUpToSpeed = 2720;     // "Not up to speed"
constexpr int kTextReady = 2721;            // "Ready"
constexpr int kTextPressureOk = 2722;       // "(pressure OK)"
constexpr int kTextPressureHigh = 2723;     // "(pressure too high)"
constexpr int kTextSetpointsOff = 2724;     // "MS Temp setpoints will remain OFF until pump ready"

std::string text(int id) { return StringTableText(id); }

// ---- The poll state (one dialog at a time) -----------------------------------------------------

struct Poll {
  int operation = kVacuumStatus;
  bool diffusion = true;
  bool q7 = false;
  bool autoClose = false;
  // The fault-word bits that end the dialog when one of them is set.
  uint64_t mask = 0;
  int sourceTemp = 999;
  // Negative until the first poll; the vent estimate and the cooling check both measure from this
  // first reading.
  int firstSourceTemp = -1;
  // Negative until the first complete round of readings sets it, so the estimate stays fixed while
  // the time left counts down.
  double waitMinutes = -1.0;
  DWORD startTicks = 0;
  time_t startTime = 0;
  int exitRequest = 0;         // 0 none, 1 close, 2 leave early
  int error = 0;
  bool inPoll = false;         // a poll step's requests are under way
  // Carried from poll to poll, so that completion and failure are each acted on once.
  VacuumQ7Progress q7Progress;
};
Poll poll;

// Must run before dialogRun: the pump kind and the fault mask are taken here and not looked up
// again while the dialog polls.
void pollReset(int operation, bool q7, bool autoClose) {
  // A fresh Poll drops the readings, exit request, error and progress of the previous dialog; a
  // leftover exit request would close the new one at its first poll.
  poll = Poll{};
  poll.operation = operation;
  poll.q7 = q7;
  poll.autoClose = autoClose;
  poll.diffusion = DiffusionPumpSystem != 0;
  unsigned long long configMask = 0;
  kelcfg_GetInfo(ConfigHandle(), 4, 1, &configMask, nullptr);
  poll.mask = VacuumFaultMask(InstrumentType, configMask);
}

// The cast keeps the difference to 32 bits, so a tick counter that wraps still gives the right
// span: from 0xFFFFFF00 to 0x100 is 512 ms. The value means nothing for a status display, whose
// start ticks stay 0.
uint64_t elapsedMs() { return static_cast<DWORD>(HostClockTicks() - poll.startTicks); }

// Sets a control's text only when it differs from what it shows.
void textSet(HWND dialog, int id, const std::string& value) {
  char shown[256] = "";
  GetDlgItemTextA(dialog, id, shown, sizeof shown);
  // Skipping an equal text spares the control a redraw at each poll. A value longer than 255
  // characters is cut when read back, so it would be set again each time.
  if (value != shown) SetDlgItemTextA(dialog, id, value.c_str());
}

std::string intText(int value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

// The request's status, refined for a device refusal.
int refined(int status, int detail) {
  return status != 0 ? InstrumentErrorRefine(status, detail) : 0;
}

int writeFunction(int id) {
  int detail = 0;
  return refined(tqil_WriteFunction(IoHandle, nullptr, 0, &detail, id), detail);
}

int gaugeWrite() {
  int detail = 0;
  // The live record's gauge switch decides, not the operation. Type 4 sends this right after the
  // pump-down request and again once the pump is ready.
  const int value = LiveTune.vacuumGaugeOn != 0 ? 180 : 0;
  return refined(tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqVacuumGauge, value, 0, 0, 0),
                 detail);
}

// The steps before the dialog: the interface, the MS off, the operation's request, and a first
// read of the fault word.
int operationStart(int operation) {
  int status = InterfaceCheck();
  // One recovery attempt: with an I/O handle present, the failed check is closed and the interface
  // reset, and the reset's status replaces the old one. Without a handle the failure stands and
  // the requests below are skipped.
  if (status != 0 && IoHandle != 0) {
    ErrorClose(status);
    status = InterfaceReset(IoHandle);
  }
  // Each request needs the one before it to have succeeded, so a failed MS-off step keeps the vent
  // or pump-down request from being sent. A status display passes through these first two writes
  // as well.
  if (status == 0) status = writeFunction(ReqMsOffStep);
  if (status == 0) status = writeFunction(ReqDownloadCommit);
  if (status == 0 && operation == kVacuumVent) status = writeFunction(ReqVent);
  if (status == 0 && operation == kVacuumPumpDown) {
    status = writeFunction(ReqPumpDown);
    if (status == 0 && ModelIsQ7()) status = gaugeWrite();
  }
  // The word itself is dropped here; only a failed read matters, and it keeps the dialog from
  // opening.
  if (status == 0) {
    if (InstrumentType == 2) {
      FaultWordReadLong(&status);
    } else {
      FaultWordRead(&status);
    }
  }
  return status;
}

// Ends the dialog with an error status.
void endWithError(HWND dialog, int status) {
  // EndDialog carries just the result code, so the status is stored first; dialogRun returns it
  // when it sees kVacuumError.
  poll.error = status;
  EndDialog(dialog, kVacuumError);
}

void nextPoll(HWND dialog) {
  // The wait is asked for once per step, after that step's requests, so slow requests stretch the
  // cycle and polls do not pile up. A step that neither reaches this nor ends the dialog would
  // stop the polling.
  const int status = tqil_Wait(IoHandle, dialog, kPollMessage, 0, 0, kPollPeriodMs);
  if (status != 0) endWithError(dialog, status);
}

// Button 150: leave while the operation runs, close otherwise.
void buttonPressed(HWND dialog) {
  // A status display counts as not running, so closing it reports completion. A type 4 operation
  // stops running only when finished is set; a failed pump down does not set it, so closing after
  // a failure reports leaving early.
  bool running = poll.operation != kVacuumStatus;
  if (poll.q7) running = running && !poll.q7Progress.finished;
  poll.exitRequest = running ? kVacuumLeftEarly : kVacuumComplete;
  // The dialog ends at the next poll (a request may be under way now).
  PostMessageA(dialog, kPollMessage, 0, 0);
}

// ---- Types 0 to 3 ------------------------------------------------------------------------------

void pollStep(HWND dialog) {
  // Tested before the first request, so a press between two polls ends the dialog without another
  // round of readings.
  if (poll.exitRequest != 0) {
    EndDialog(dialog, poll.exitRequest);
    return;
  }
  int16_t temp = 0;
  int status = ReadbackGet(0, &temp);
  if (status != 0) return endWithError(dialog, status);
  poll.sourceTemp = temp;
  if (poll.firstSourceTemp < 0) poll.firstSourceTemp = temp;

  int detail = 0;
  int pumpValue = 0;
  // Both pump kinds feed the same control: a diffusion system's reading loses its fraction, so
  // 12.9 shows as 12, while a turbo speed is already whole.
  if (poll.diffusion) {
    double foreline = 0.0;
    status = tqil_QueryFunctionDouble(IoHandle, nullptr, 0, &detail, ReqVacuumReading, &foreline);
    pumpValue = static_cast<int>(foreline);
  } else {
    unsigned short speed = 0;
    status = tqil_QueryFunctionWord(IoHandle, nullptr, 0, &detail, ReqTurboSpeed, &speed);
    pumpValue = speed;
  }
  if (status != 0) return endWithError(dialog, refined(status, detail));
  short vacuumStatus = 0;
  status = tqil_QueryFunctionShort(IoHandle, nullptr, 0, &detail, ReqVacuumStatusValue, 0,
                                   &vacuumStatus);
  if (status != 0) return endWithError(dialog, refined(status, detail));
  const uint64_t word = FaultWordReadLong(&status);
  if (status != 0) return endWithError(dialog, status);

  VacuumPollInput in;
  in.operation = poll.operation;
  in.diffusion = poll.diffusion;
  in.sourceTemp = poll.sourceTemp;
  in.firstSourceTemp = poll.firstSourceTemp;
  in.vacuumStatus = vacuumStatus;
  in.faultWord = word;
  in.elapsedMs = elapsedMs();
  const VacuumPollView view = VacuumPollEvaluate(in, poll.mask);
  // Tested before the controls are updated: a masked fault closes the dialog with the previous
  // poll's texts still on it.
  if (view.fault) return endWithError(dialog, kVacuumStatusProblem);

  textSet(dialog, IDC_VAC_PUMP_POWER, view.pumpPower);
  textSet(dialog, IDC_VAC_PUMP_READY, view.pumpReady);
  textSet(dialog, IDC_VAC_SOURCE_TEMP, intText(poll.sourceTemp));
  textSet(dialog, IDC_VAC_FORELINE, intText(pumpValue));
  if (poll.diffusion) textSet(dialog, IDC_VAC_PRESSURE_STATE, view.pressureState);
  textSet(dialog, IDC_VAC_NOTICE, view.notice);
  textSet(dialog, IDC_VAC_NOTICE_2, view.notice2);
  if (poll.operation == kVacuumVent) {
    // Only the first vent poll computes the estimate; the later ones just subtract the elapsed
    // time from it.
    if (poll.waitMinutes < 0.0) poll.waitMinutes = VacuumVentWaitMinutes(poll.firstSourceTemp);
    textSet(dialog, IDC_VAC_TIME_LEFT, VacuumTimeLeftText(poll.waitMinutes, in.elapsedMs));
    textSet(dialog, IDC_VAC_COOLING, view.cooling);
  }
  // An empty headline means keep the shown one; the poll that completes a vent returns none.
  if (!view.headline.empty()) textSet(dialog, IDC_VAC_HEADLINE, view.headline);
  // A finished vent or pump down closes its dialog here. A status display is not marked complete,
  // so it polls until the button is pressed or an error ends it.
  if (view.complete) {
    EndDialog(dialog, kVacuumComplete);
    return;
  }
  if (poll.exitRequest != 0) {
    EndDialog(dialog, poll.exitRequest);
    return;
  }
  nextPoll(dialog);
}

// The poll message, the button and Help, as both dialog families answer them; `step` runs one
// poll. A press of the button while a step's requests are under way posts a poll that the
// running step answers when it ends.
INT_PTR pollAndButtons(HWND dialog, UINT message, WPARAM wParam, void (*step)(HWND),
                       int helpTopic) {
  if (message == kPollMessage) {
    // A poll message that arrives during a step is swallowed, not queued again. That is why both
    // steps look at exitRequest once more before they wait for the next poll.
    if (!poll.inPoll) {
      poll.inPoll = true;
      step(dialog);
      poll.inPoll = false;
    }
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wParam)) {
    case IDC_VAC_BUTTON:
    // Escape arrives as IDCANCEL and takes the button's path, so it too ends the dialog through a
    // poll and not in the middle of a request.
    case IDCANCEL:
      buttonPressed(dialog);
      return TRUE;
    case IDC_VAC_HELP:
      cp_WinHelp(dialog, HELP_CONTEXT, helpTopic);
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CALLBACK VacuumDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      if (poll.operation == kVacuumVent) {
        char stamp[64] = "";
        const struct tm* local = std::localtime(&poll.startTime);
        // localtime can return null for a time it cannot convert; the stamp then stays empty.
        if (local != nullptr) std::strftime(stamp, sizeof stamp, "%H:%M:%S", local);
        char line[CP_MSG_SIZE] = "";
        cp_PrepMsgLen(line, sizeof line, kTextVentStarted, stamp);
        SetDlgItemTextA(dialog, IDC_VAC_VENT_STARTED, line);
      } else if (poll.operation == kVacuumStatus) {
        // A status display borrows the pump-down template, so its title and button text are
        // replaced here.
        SetWindowTextA(dialog, text(kTextStatusTitle).c_str());
        SetDlgItemTextA(dialog, IDC_VAC_BUTTON, text(kTextOk).c_str());
      }
      // Posted, so that initialisation returns before the first round of requests begins.
      PostMessageA(dialog, kPollMessage, 0, 0);
      return TRUE;
    }
    default:
      return pollAndButtons(dialog, message, wParam, pollStep, kHelpTopic);
  }
}

// ---- Type 4 ------------------------------------------------------------------------------------

std::string minsText(const std::string& time) { return time + text(kTextMins); }

// Works in four stages: read, evaluate, draw, then act by sending the gauge state or a vent
// request. A failed read or a masked fault ends the dialog before anything of that round is shown.
void pollStepQ7(HWND dialog) {
  if (poll.exitRequest != 0) {
    EndDialog(dialog, poll.exitRequest);
    return;
  }
  int16_t source = 0;
  int16_t xferline = 0;
  int16_t foreline = 0;
  int16_t hivac = 0;
  int status = ReadbackGet(0, &source);
  if (status == 0) status = ReadbackGet(5, &xferline);
  if (status == 0) status = ReadbackGet(2, &foreline);
  // With its gauge off the high vacuum reads no pressure at all: that is shown as "OFF" below,
  // and is no reason to end the dialog.
  bool hivacRead = false;
  if (status == 0) {
    status = ReadbackGet(4, &hivac);
    hivacRead = status == 0;
    if (status == kStatusNoPressureReading) status = 0;
  }
  if (status != 0) return endWithError(dialog, status);
  poll.sourceTemp = source;
  if (poll.firstSourceTemp < 0) poll.firstSourceTemp = source;
  int pumpValue = 0;
  int detail = 0;
  if (poll.diffusion) {
    int16_t pumpTemp = 0;
    status = ReadbackGet(6, &pumpTemp);
    pumpValue = pumpTemp;
  } else {
    unsigned short speed = 0;
    status = refined(tqil_QueryFunctionWord(IoHandle, nullptr, 0, &detail, ReqTurboSpeed, &speed),
                     detail);
    pumpValue = speed;
  }
  if (status != 0) return endWithError(dialog, status);
  double gauge = 0.0;
  status = refined(
      tqil_QueryFunctionDouble(IoHandle, nullptr, 0, &detail, ReqVacuumGaugeState, &gauge),
      detail);
  if (status != 0) return endWithError(dialog, status);
  const uint64_t word = FaultWordRead(&status);
  if (status != 0) return endWithError(dialog, status);

  // Pump down gets the fixed limit, a vent an estimate from the first source temperature. A status
  // display keeps -1, and its view asks for no time.
  if (poll.operation != kVacuumStatus && poll.waitMinutes < 0.0) {
    poll.waitMinutes = poll.operation == kVacuumPumpDown
                           ? kQ7PumpDownMinutes
                           : VacuumVentWaitMinutes(poll.firstSourceTemp);
  }
  VacuumQ7Input in;
  in.operation = poll.operation;
  in.diffusion = poll.diffusion;
  in.sourceTemp = poll.sourceTemp;
  in.pumpValue = pumpValue;
  in.faultWord = word;
  in.elapsedMs = elapsedMs();
  in.waitMinutes = poll.waitMinutes;
  const VacuumQ7View view = VacuumQ7Evaluate(in, poll.mask, &poll.q7Progress);
  if (view.fault) return endWithError(dialog, kVacuumStatusProblem);

  char buffer[64];
  textSet(dialog, IDC_VACQ7_SOURCE_TEMP, intText(source));
  textSet(dialog, IDC_VACQ7_XFERLINE_TEMP, intText(xferline));
  // The readback is a base-ten logarithm in ten-thousandths: -10000 becomes 10 to the -1 and shows
  // as 0.100.
  std::snprintf(buffer, sizeof buffer, "%.3f", std::pow(10.0, foreline / 10000.0));
  textSet(dialog, IDC_VAC_FORELINE, buffer);
  // Three cases are kept apart: a pressure, dashes when the gauge is on but gave no reading, and
  // the OFF text when it is not on.
  if (gauge == kGaugeOn) {
    if (hivacRead) {
      // This logarithm is in thousandths, unlike the foreline's: -5300 becomes 10 to the -5.3,
      // about 5.01e-06.
      std::snprintf(buffer, sizeof buffer, "%.2e", std::pow(10.0, hivac / 1000.0));
    } else {
      std::snprintf(buffer, sizeof buffer, "---");
    }
    textSet(dialog, IDC_VACQ7_HIVAC, buffer);
  } else {
    textSet(dialog, IDC_VACQ7_HIVAC, text(kTextOff));
  }
  textSet(dialog, IDC_VACQ7_PUMP, intText(pumpValue));
  if (view.showTime) {
    textSet(dialog, IDC_VAC_TIME_LEFT,
            minsText(VacuumTimeLeftText(poll.waitMinutes, in.elapsedMs)));
  }
  if (!view.headline.empty()) textSet(dialog, IDC_VAC_HEADLINE, view.headline);
  if (view.setFaultText) textSet(dialog, IDC_VACQ7_FAULT, view.faultText);
  if (view.finishedNow) {
    // The finishing view has showTime off, as do the views after it, so this 0:00 stays on the
    // dialog.
    textSet(dialog, IDC_VAC_TIME_LEFT, minsText("0:00"));
    if (poll.operation == kVacuumPumpDown) {
      status = gaugeWrite();
      if (status != 0) return endWithError(dialog, status);
    }
    // Without autoClose the dialog stays open and goes on polling, so the readings keep changing
    // until the user closes it.
    if (poll.autoClose) {
      EndDialog(dialog, kVacuumComplete);
      return;
    }
    SetDlgItemTextA(dialog, IDC_VAC_BUTTON, text(kTextClose).c_str());
  }
  // A pump down that ran out of time is turned into a vent. The failed mark in the progress keeps
  // this request from going out at each later poll, and the dialog stays open even with autoClose.
  if (view.failedNow) {
    status = writeFunction(ReqVent);
    if (status != 0) return endWithError(dialog, status);
    SetDlgItemTextA(dialog, IDC_VAC_BUTTON, text(kTextClose).c_str());
  }
  if (poll.exitRequest != 0) {
    EndDialog(dialog, poll.exitRequest);
    return;
  }
  nextPoll(dialog);
}

INT_PTR CALLBACK VacuumQ7DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      // One template serves both pump kinds and the three operations. Its own texts fit a
      // diffusion system's pump down; the other cases replace what differs.
      if (!poll.diffusion) {
        SetDlgItemTextA(dialog, IDC_VACQ7_PUMP_LABEL, text(kTextTurboSpeed).c_str());
        SetDlgItemTextA(dialog, IDC_VACQ7_PUMP_UNIT, text(kTextPercent).c_str());
      }
      if (poll.operation == kVacuumVent) {
        SetWindowTextA(dialog, text(kTextVentTitle).c_str());
        SetDlgItemTextA(dialog, IDC_VAC_HEADLINE, text(kTextVentWaiting).c_str());
      } else if (poll.operation == kVacuumStatus) {
        SetWindowTextA(dialog, text(kTextQ7StatusTitle).c_str());
        SetDlgItemTextA(dialog, IDC_VAC_HEADLINE, "");
        SetDlgItemTextA(dialog, IDC_VACQ7_TIME_LABEL, "");
        SetDlgItemTextA(dialog, IDC_VAC_BUTTON, text(kTextClose).c_str());
      }
      PostMessageA(dialog, kPollMessage, 0, 0);
      return TRUE;
    default:
      return pollAndButtons(dialog, message, wParam, pollStepQ7, kHelpTopicQ7);
  }
}

// Starts the operation and runs the dialog of `templateName`.
int dialogRun(const char* templateName, DLGPROC procedure, int* result) {
  *result = kVacuumError;
  HCURSOR before = cp_SetBusyCursor(cpv_WaitCursor);
  const int status = operationStart(poll.operation);
  // Restored before the status is tested, so a failed start does not leave the busy cursor behind.
  cp_SetBusyCursor(before);
  if (status != 0) return status;
  // The clock starts once the start requests have succeeded, so the time they took does not count
  // towards the vent minimum or the pump-down limit.
  if (poll.operation != kVacuumStatus) {
    poll.startTicks = HostClockTicks();
    poll.startTime = HostClockTime();
  }
  const INT_PTR ended = DialogBoxParamA(cpv_hInst, templateName, FrameWindow, procedure, 0);
  // DialogBoxParamA returns -1 when the dialog could not be created; the result then keeps the
  // kVacuumError set at the start.
  if (ended == -1) return kWindowsError;
  *result = static_cast<int>(ended);
  // Leaving early returns status 0 like completion does, so a caller has to look at the result to
  // tell them apart.
  return *result == kVacuumError ? poll.error : 0;
}

}  // namespace

// ---- Decisions ---------------------------------------------------------------------------------

double VacuumVentWaitMinutes(int sourceTemp) {
  // Assumes the source cools by 3.4 degrees a minute down to 100, with a floor of ten minutes: 270
  // gives 170 / 3.4 = 50 minutes, 120 gives about 5.9 and therefore 10.
  return std::max((sourceTemp - 100) / 3.4, 10.0);
}

std::string VacuumTimeLeftText(double waitMinutes, uint64_t elapsedMs) {
  // Ten minutes with 75500 ms gone leaves 524.5 s, cut to 524 and shown as 8:44. An overrun stays
  // at 0:00, and minutes are not split into hours.
  const double left = waitMinutes * 60.0 - static_cast<double>(elapsedMs) / 1000.0;
  const long seconds = left > 0.0 ? static_cast<long>(left) : 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld:%02ld", seconds / 60, seconds % 60);
  return buffer;
}

uint64_t VacuumFaultMask(int instrumentType, uint64_t configMask) {
  if (instrumentType == 4) {
    // The upper 32 bits of the configured mask pass unchanged; in the lower half bits 5 to 7 and
    // 19 to 25 are cleared, so these cannot end a type 4 dialog as faults.
    return (configMask & 0xFFFFFFFF00000000ull) | (configMask & 0xFC07FF1Full);
  }
  // The vacuum bits are conditions the dialog itself reports and waits on; left in the mask, they
  // could end an ordinary vent or pump down as a fault.
  return configMask & ~kVacuumBits;
}

VacuumPollView VacuumPollEvaluate(const VacuumPollInput& in, uint64_t mask) {
  VacuumPollView view;
  // Bit 0 is ignored throughout, so a fault word of 1 counts as ready.
  const uint64_t word = in.faultWord & ~uint64_t{1};
  if ((word & mask) != 0) {
    view.fault = true;
    return view;
  }
  const bool diff = in.diffusion;
  // The same bits are worded by pump kind: heater and hot or cold for diffusion, pump and speed
  // for turbo.
  view.pumpPower = text((word & kVacuumPumpOff) != 0 ? (diff ? kTextHeaterOff : kTextPumpOff)
                                                     : (diff ? kTextHeaterOn : kTextPumpOn));
  view.pumpReady = text((word & kVacuumNotReady) != 0 ? (diff ? kTextCold : kTextNotUpToSpeed)
                                                      : (diff ? kTextHot : kTextReady));
  if (diff) view.pressureState = text((word & kVacuumForeline) != 0 ? kTextPressureHigh
                                                                    : kTextPressureOk);
  if ((word & kVacuumPumpFault) != 0) {
    view.notice = diff ? "The diffusion pump is (or was) too hot."
                       : "The turbo pump is (or was) going too fast.";
    view.notice2 = "Please refer to the service manual.";
  } else {
    // A blank (not an empty text) where nothing is to be said.
    const std::string blank(1, ' ');
    const bool pumpNotUp = (word & (kVacuumNotReady | kVacuumPumpOff)) != 0;
    view.notice = pumpNotUp ? text(kTextSetpointsOff) : blank;
    view.notice2 = blank;
  }
  const bool venting = in.operation == kVacuumVent;
  if (venting || (word & kVacuumBits) != 0) {
    // All conditions must hold in the same poll: pump not ready, no pump fault, ten seconds gone
    // and the source at 100 or below. A source at 80 still waits at 9000 ms and completes at
    // 10000.
    if (venting && (word & kVacuumNotReady) != 0 && (word & kVacuumPumpFault) == 0 &&
        in.elapsedMs >= kMinVentMs && in.sourceTemp <= kCoolTemp) {
      view.complete = true;
    } else {
      // The headline follows the instrument's own vacuum status, not the requested operation, so a
      // status display can name a cycle already under way.
      view.headline = in.vacuumStatus != 0 ? "PUMP DOWN IN PROGRESS" : "VENT CYCLE IN PROGRESS";
    }
  } else {
    view.headline = "READY TO RUN";
    view.complete = in.operation == kVacuumPumpDown;
  }
  if (venting) {
    // After three minutes a source still above 100 must have dropped by at least 3 since the first
    // poll: 250 to 248 brings the GC message, 250 to 247 does not.
    if (in.elapsedMs >= kCoolCheckMs && in.firstSourceTemp - in.sourceTemp < 3 &&
        in.sourceTemp > kCoolTemp) {
      view.cooling = "Please check GC temperatures.";
    } else {
      view.cooling = diff ? "Diffusion pump and MS are now cooling." : "MS is now cooling.";
    }
  }
  return view;
}

VacuumQ7View VacuumQ7Evaluate(const VacuumQ7Input& in, uint64_t mask, VacuumQ7Progress* progress) {
  VacuumQ7View view;
  const uint64_t word = in.faultWord & ~uint64_t{1};
  if ((word & mask) != 0) {
    view.fault = true;
    return view;
  }
  const bool notReady = (word & kVacuumNotReady) != 0;
  char fault[64] = "";
  cp_PrepMsgLen(fault, sizeof fault, kTextFault, static_cast<int>(word));
  if (in.operation == kVacuumStatus) {
    view.headline = notReady ? text(kTextNotReady) : "HiVac is Ready";
    view.faultText = notReady ? fault : "";
    // Set even when ready, with an empty text, so that a fault number from an earlier poll
    // disappears.
    view.setFaultText = true;
    return view;
  }
  // After completion the view stays empty, so nothing is announced twice. The fault test above
  // still applies and can end a finished dialog.
  if (progress->finished) return view;
  view.showTime = true;
  if (in.operation == kVacuumPumpDown) {
    // Readiness is tested before the time limit, so a pump that becomes ready on the poll that
    // passes the limit counts as done. One already marked failed can still finish here.
    if (!notReady) {
      progress->finished = true;
      view.finishedNow = true;
      view.showTime = false;
      view.headline = text(kTextPumpDownDone);
    } else if (!progress->failed && static_cast<double>(in.elapsedMs) >= in.waitMinutes * 60000.0) {
      // Reached at 8 * 60000 = 480000 ms. Only failed is set, so later polls still show the time,
      // by then 0:00.
      progress->failed = true;
      view.failedNow = true;
      view.headline = text(kTextPumpDownFailed);
      view.faultText = fault;
      view.setFaultText = true;
    }
    return view;
  }
  // pumpValue is a temperature for a diffusion pump, where 100 still counts as stopped, and a
  // speed for a turbo pump, where 50 does not.
  const bool pumpStopped =
      in.diffusion ? in.pumpValue <= kCoolTemp : in.pumpValue < kTurboStoppedSpeed;
  // A vent has no failure branch: past its estimate it keeps waiting, with the time at 0:00, until
  // these conditions are met.
  if (notReady && pumpStopped && in.elapsedMs >= kMinVentMs && in.sourceTemp <= kCoolTemp) {
    progress->finished = true;
    view.finishedNow = true;
    view.showTime = false;
    view.headline = text(kTextVentDone);
  }
  return view;
}

int VacuumDialogRun(int operation, int* result) {
  // Comes before the template choice, which depends on the pump kind stored here.
  pollReset(operation, false, false);
  const char* name = operation == kVacuumVent
                         ? (poll.diffusion ? "DIFFVENT" : "TURBOVENT")
                         : (poll.diffusion ? "DIFFPUMPDOWN" : "TURBOPUMPDOWN");
  return dialogRun(name, VacuumDlgProc, result);
}

int VacuumQ7DialogRun(int operation, int autoClose, int* result) {
  // The true selects the type 4 rule in buttonPressed, by which a finished operation closes as
  // complete.
  pollReset(operation, true, autoClose != 0);
  return dialogRun("VACUUMQ7", VacuumQ7DlgProc, result);
}
