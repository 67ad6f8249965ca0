// The instrument state commands (see cmd_instrument.h).
#include "host/orlatek/cmd_instrument.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/front_panel_poll.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/ms_status.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/timer_seam.h"
#include "host/orlatek/trace_file.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Implements the commands that drive the instrument through the shared handle IoHandle. Most
// handlers start with InterfaceCheck, fetch their arguments, call the instrument library or a
// helper module, and leave with a message or a status passed through StatusPass; instrumentFailure
// puts InstrumentErrorReport in front of that. CmdTqInit works on the link itself, so it skips
// InterfaceCheck and clears InterfaceUp before it begins. CmdQueryLui shares PollTimerRunning and
// PollIdle with the front-panel poll, and the long-running commands look at cpv_state between
// instrument calls.
constexpr int kDone = 2253;
constexpr int kInterfaceInitialized = 2205;
constexpr int kMsIsOff = 2475;
constexpr int kXferReport = 2221;
constexpr int kIoTestTitle = 2500;
constexpr int kIoTestPasses = 2501;
constexpr int kIoTestFails = 2502;
constexpr int kIoTestInProgress = 1063;
constexpr int kAccessNotAllowed = 8008;
constexpr int kInterfaceNotActive = 8261;
constexpr int kStatusProblem = 8283;
constexpr int kIoCheckFailure = 8255;
constexpr int kBadMode = 8300;
constexpr int kNoPollTimer = 8301;
constexpr int kWindowsError = 8500;

// WAIT looks for a stop request only between slices, so this is also about the longest a stop can
// go unnoticed there.
constexpr int kWaitSliceMs = 5000;
constexpr double kPollPeriodDefaultMs = 2000.0;
// The I/O test's page: bits 0 to 15 on lines 2 to 17, bits 16 to 31 beside them from this column.
constexpr int kIoTestFirstLine = 2;
constexpr size_t kIoTestSecondColumn = 40;

// A name argument's slot holds text instead of a number, and cp_ArgText gets at it. Null is kept
// for an omitted argument, so callers can tell it from an empty text.
const char* nameArg(double* const* args, int n) {
  return args[n - 1] != nullptr ? cp_ArgText(args[n - 1]) : nullptr;
}

// A number argument truncated toward zero, held within the int32 range (NaN: 0); `fallback` when
// it was omitted.
int32_t truncatedArg(double* const* args, int n, int32_t fallback) {
  if (args[n - 1] == nullptr) return fallback;
  const double value = *args[n - 1];
  // NaN fails both comparisons below and would reach the cast, which is undefined for NaN and for
  // values outside int32. In range the fraction is dropped: 1.9 gives 1 and -0.5 gives 0.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string stringText(int id) {
  char text[CP_MSG_SIZE] = "";
  cp_PrepMsgLen(text, sizeof text, id);
  return text;
}

bool stopAsked() { return cpv_state == CP_STATE_STOP; }

// Reports an instrument status: the error path of the commands, then the one way out.
int instrumentFailure(int status) { return StatusPass(InstrumentErrorReport(status)); }

// The I/O test's lines 2 to 17 for the result word, each traced as it stands (failures dropped).
void ioTestPageWrite(uint32_t word) {
  std::string first[16];
  for (int bit = 0; bit < 32; ++bit) {
    char text[CP_MSG_SIZE] = "";
    const bool fails = (word & (uint32_t{1} << bit)) != 0;
    cp_PrepMsgLen(text, sizeof text, fails ? kIoTestFails : kIoTestPasses,
                  static_cast<unsigned>(bit));
    const int row = bit % 16;
    std::string line;
    if (bit < 16) {
      first[row] = text;
      line = text;
    } else {
      line = first[row];
      // A left text of 40 characters or more is not cut; the right one then follows it directly.
      if (line.size() < kIoTestSecondColumn) line.append(kIoTestSecondColumn - line.size(), ' ');
      line += text;
    }
    TextDisplayLineSet(kIoTestFirstLine + row, 1, line.c_str());
    TraceLineWriteQuiet(line.c_str());
  }
  // The lines are set without the window open too; the repaint is forced at once, since a repeated
  // test keeps this thread in its loop.
  if (DisplayWindow != nullptr) {
    InvalidateRect(DisplayWindow, nullptr, TRUE);
    UpdateWindow(DisplayWindow);
  }
}

}  // namespace

int CmdMsOn(double**) {
  cp_SetBusyCursor(cpv_WaitCursor);
  const int status = MsOn(1);
  // The cursor is restored before the status is looked at, so a failed start does not leave the
  // busy cursor behind.
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) return instrumentFailure(status);
  std::string text = "MSON ";
  text += stringText(kDone);
  cp_PutMsg(CP_MSG_INFO, text.c_str());
  return 0;
}

int CmdMsOff(double**) {
  if (const int status = MsOff(); status != 0) return instrumentFailure(status);
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kMsIsOff);
  // The MS is already off here; a trace line that cannot be written still becomes the command's
  // status.
  return StatusPass(TraceLineWrite(text));
}

int CmdMsCheck(double** args) {
  const int check = InterfaceCheck();
  // An unreachable instrument is an answer here and not a failure: the error is closed, 0.0 goes
  // into the variable and the command still returns 0.
  ErrorClose(check);
  const double value = check == 0 ? 1.0 : 0.0;
  if (const char* name = nameArg(args, 1); name != nullptr) {
    if (const int status = cp_SetScalar(name, value); status != 0) {
      return instrumentFailure(status);
    }
  }
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kDone);
  return 0;
}

int CmdMStatus(double** args) {
  const char* name = nameArg(args, 1);
  const int faultList = truncatedArg(args, 2, 0);
  if (name != nullptr) {
    // Stored before the instrument is asked, so each early return below leaves -1.0 in the
    // variable. A name that cannot be set ends the command before any instrument call.
    if (const int status = cp_SetScalar(name, -1.0); status != 0) return StatusPass(status);
  }
  int error = InterfaceCheck();
  if (error == 0) MsStatusCheck(&error);
  if (error != 0) {
    // A status problem is what this command exists to show, so that one error is closed and the
    // word or page still goes out. Other errors end the command.
    if (ErrorNumberGet(error) != kStatusProblem) return instrumentFailure(error);
    ErrorClose(error);
  }
  if (name == nullptr) return StatusPass(MsStatusShow(faultList));
  const double word = static_cast<double>(static_cast<int64_t>(FaultWordCurrent()));
  char text[CP_MSG_SIZE] = "";
  // Shown with six decimals: a fault word of 5 reads "5.000000".
  std::snprintf(text, sizeof text, "%f", word);
  cp_PutMsg(CP_MSG_INFO, text);
  return StatusPass(cp_SetScalar(name, word));
}

int CmdTqInit(double** args) {
  // The argument first, so a refused one changes nothing.
  int full = 0;
  if (const int status = ArgOnOffGet(args, 1, 0, &full, 0, nullptr); status != 0) {
    return StatusPass(status);
  }
  // Cleared ahead of each step that can fail, so the interface does not count as up while it is
  // being reset.
  InterfaceUp = 0;
  if (IoHandle == 0) return StatusPass(kAccessNotAllowed);
  cp_SetBusyCursor(cpv_WaitCursor);
  int status = 0;
  // The poll comes first, so a link that does not answer is reported under kInterfaceNotActive
  // without tqil_Init being tried. InterfaceReset below runs only when both calls gave 0, or when
  // the flag was off.
  if (full != 0) {
    short word = 0;
    status = tqil_Poll(IoHandle, nullptr, 0, &word);
    if (status != 0) {
      status = ErrorPush(status, kInterfaceNotActive);
    } else {
      int detail = 0;
      status = tqil_Init(IoHandle, nullptr, 0, &detail, 1);
      if (status != 0) status = InstrumentErrorRefine(status, detail);
    }
  }
  if (status == 0) status = InterfaceReset(IoHandle);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status == 0) {
    char text[CP_MSG_SIZE] = "";
    cp_PrepPutMsg(CP_MSG_INFO, text, kInterfaceInitialized);
  }
  return StatusPass(status);
}

int CmdWait(double** args) {
  if (const int status = InterfaceCheck(); status != 0) return instrumentFailure(status);
  double seconds = 1.0;
  int missing = 0;
  // The upper limit of 60000 s makes 60,000,000 ms, which still fits the int below.
  if (const int status = ArgDoubleGet(args, 1, 1.0, &seconds, &missing, 1, 0.1, 60000.0, 0,
                                      nullptr);
      status != 0) {
    return instrumentFailure(status);
  }
  if (const char* text = nameArg(args, 2); text != nullptr) cp_PutMsg(CP_MSG_INFO, text);
  cp_SetBusyCursor(cpv_WaitCursor);
  int remaining = static_cast<int>(seconds * 1000.0);
  int status = 0;
  // Whole slices first, then the rest: 12.5 s waits 5000, 5000 and 2500 ms, while 10 s takes two
  // slices and leaves nothing.
  while (remaining >= kWaitSliceMs) {
    if (status != 0 || stopAsked()) break;
    status = tqil_Wait(IoHandle, nullptr, 0, 0, 0, kWaitSliceMs);
    remaining -= kWaitSliceMs;
  }
  // A stop can leave more than a slice in `remaining`; the tests keep that, a failed wait and a
  // late stop from starting another wait.
  if (remaining > 0 && remaining < kWaitSliceMs && status == 0 && !stopAsked()) {
    status = tqil_Wait(IoHandle, nullptr, 0, 0, 0, remaining);
  }
  cp_SetBusyCursor(cpv_ArrowCursor);
  return instrumentFailure(status);
}

int CmdIoTest(double** args) {
  int show = 1;
  int repeat = 0;
  int status = InterfaceCheck();
  if (status == 0) status = ArgOnOffGet(args, 1, 1, &show, 0, nullptr);
  if (status == 0) status = ArgOnOffGet(args, 2, 0, &repeat, 0, nullptr);
  // MsOff stands last in the chain, so an unreachable interface or a refused argument leaves the
  // MS as it was.
  if (status == 0) status = MsOff();
  if (status != 0) return instrumentFailure(status);

  if (show != 0) {
    DisplayCloseQuiet();
    if (const int opened = TextDisplayOpen(kDisplayTextStatus); opened != 0) {
      return StatusPass(ErrorPush(opened, kWindowsError));
    }
    const std::string title = stringText(kIoTestTitle);
    TextDisplayLineSet(0, 3, title.c_str());
    TraceLineWriteQuiet(title.c_str());
  }
  if (repeat != 0) {
    cp_SetBusyCursor(cpv_WaitCursor);
    char text[CP_MSG_SIZE] = "";
    cp_PrepPutMsg(CP_MSG_INFO, text, kIoTestInProgress);
  }
  // Runs at least one test. It ends on a failed query, on the first word with a bit set, after one
  // round without `repeat`, or when a stop is seen after a round.
  for (;;) {
    int detail = 0;
    int word = 0;
    status = tqil_QueryFunctionLong(IoHandle, nullptr, 0, &detail, ReqIoTestResult, &word);
    if (status != 0) {
      status = InstrumentErrorRefine(status, detail);
      cp_SetBusyCursor(cpv_ArrowCursor);
      return instrumentFailure(status);
    }
    if (show != 0) ioTestPageWrite(static_cast<uint32_t>(word));
    if (word != 0) {
      cp_SetBusyCursor(cpv_ArrowCursor);
      return StatusPass(kIoCheckFailure);
    }
    if (repeat == 0 || stopAsked()) break;
  }
  cp_SetBusyCursor(cpv_ArrowCursor);
  std::string text = "IOTEST ";
  text += stringText(kDone);
  cp_PutMsg(CP_MSG_INFO, text.c_str());
  return StatusPass(TraceLineWrite(text.c_str()));
}

int CmdXfer(double** args) {
  if (const int status = InterfaceCheck(); status != 0) return instrumentFailure(status);
  // Without an opcode nothing is sent, and the command succeeds once the interface check has
  // passed.
  if (args[0] == nullptr) return 0;
  double opcode = 0.0;
  double data = 0.0;
  double count = 1.0;
  int missing = 0;
  // The limits take in both the signed and the unsigned 16-bit numbers, so -1 and 65535 are both
  // accepted.
  int status = ArgDoubleGet(args, 1, 0.0, &opcode, &missing, 1, -32768.0, 65535.0, 0, nullptr);
  if (status == 0) {
    status = ArgDoubleGet(args, 2, 0.0, &data, &missing, 1, -32768.0, 65535.0, 0, nullptr);
  }
  // The count is declared as a name; its slot carries the number it spells.
  if (status == 0) {
    status = ArgDoubleGet(args, 4, 1.0, &count, &missing, 1, 1.0, 100000000.0, 0, nullptr);
  }
  if (status != 0) return instrumentFailure(status);
  const int32_t op = DoubleToInt32Clamp(opcode);
  const int32_t value = DoubleToInt32Clamp(data);
  const int32_t rounds = DoubleToInt32Clamp(count);
  const char* name = nameArg(args, 3);
  // The first failure, be it the query, the variable or the trace line, ends the rounds. The
  // variable is written anew each round and ends up with the last answer.
  for (int32_t i = 0; i < rounds && status == 0; ++i) {
    int detail = 0;
    int answer = 0;
    status = tqil_QueryFormatLong(IoHandle, nullptr, 0, &detail, ReqXfer, op, value, 0, 0,
                                  &answer);
    if (status != 0) {
      status = InstrumentErrorRefine(status, detail);
      break;
    }
    if (name != nullptr) status = cp_SetScalar(name, answer);
    if (status != 0) break;
    char text[CP_MSG_SIZE] = "";
    cp_PrepPutMsg(CP_MSG_INFO, text, kXferReport, static_cast<long>(op), static_cast<long>(value),
                  static_cast<long>(answer));
    status = TraceLineWrite(text);
  }
  return instrumentFailure(status);
}

int CmdQueryLui(double** args) {
  // Offline, every mode returns 0 and does nothing, even a mode that would be refused online.
  if (InstrumentOnline() == 0) return 0;
  switch (truncatedArg(args, 1, 0)) {
    case 0:
      return StatusPass(FrontPanelPollSync(IoHandle, 0));
    case 1: {
      // LUIFREQ is read only when the timer is started here; a timer already running keeps its
      // period.
      if (PollTimerRunning == 0) {
        double period = kPollPeriodDefaultMs;
        cp_GetScalar("LUIFREQ", &period);
        // NaN needs its own test, because fmin would drop it and return the upper limit. Otherwise
        // -5 becomes 0 and 250.7 becomes 250.
        const int32_t ms = std::isnan(period) ? 0 : static_cast<int32_t>(std::fmax(
                                                        0.0, std::fmin(period, 2147483647.0)));
        if (TimerStart(FrameWindow, FRAME_TIMER_POLL, static_cast<UINT>(ms)) == 0) {
          return StatusPass(kNoPollTimer);
        }
        // Set only after the timer has started, so a failed start is tried again by the next call.
        PollTimerRunning = 1;
      }
      // A cycle that still runs sets the flag itself when it ends: a second one never starts
      // beside it.
      if (FrontPanelCycleActive() == 0) PollIdle = 1;
      return 0;
    }
    case 2:
      FrontPanelPollStop();
      return 0;
    default:
      return StatusPass(kBadMode);
  }
}
