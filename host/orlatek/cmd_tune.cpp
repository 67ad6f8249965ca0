// The calibration and tune commands (see cmd_tune.h).
#include "host/orlatek/cmd_tune.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_steps.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kDone = 2253;
constexpr int kAbundanceUnchanged = 2213;  // "ABUNDANCE: Electron Multiplier not changed"
constexpr int kAbundanceChanged = 2214;    // "ABUNDANCE: EMV changed from %.0lf to %.0lf"
constexpr int kThresholdRepeller = 2215;   // "Gain: ... Emv: ... repeller: ..."
constexpr int kThresholdRound = 2216;      // "Gain: %4.0lf Offset: %4.0lf Emv: %5.0lf"
constexpr int kAbundanceTitle = 2462;      // "ADJUSTING ABUNDANCE"
constexpr int kAbundanceRound = 2463;      // "ADJUSTING ABUNDANCE: Mass: ... EM Volts: ..."
constexpr int kAxisTitle = 2465;           // "MASS AXIS ADJUSTMENT"
constexpr int kAxisReport = 2466;          // "Axis:  gain %3.2f offset %1.3f."
constexpr int kThresholdTitle = 2486;      // "OBTAINING THRESHOLD RESPONSE"
constexpr int kRfpaReport = 2532;          // "RFPA is set to %.2lf"
constexpr int kMassPrompt = 1056;          // "Enter mass value"

constexpr int kRange = 8031;
constexpr int kTargetsOrder = 8258;
constexpr int kNoSignal = 8292;
constexpr int kWidthsMass = 8302;  // "Mass must be between 2 and %d."
constexpr int kSmallMassDifference = 8303;

// Parameter values the commands report.
constexpr int kParamGain = 0;
constexpr int kParamOffset = 1;
constexpr int kParamRepeller = 3;
constexpr int kParamMultiplier = 7;

constexpr int kWidthsOptionDefault = 50;
constexpr int kThresholdRoundsDefault = 50;
constexpr double kInt32Max = 2147483647.0;

// Reports an instrument status: the error path of the commands, then the one way out.
int instrumentFailure(int status) { return StatusPass(InstrumentErrorReport(status)); }

bool stopAsked() { return cpv_state == CP_STATE_STOP; }

TuneMassBlock& block() { return LiveTune.tuneMassBlock; }
int tuneMassCount() { return block().tuneMassCount; }
// Reads the live tune record at each call, so a value fetched after a tune step shows what that
// step left there.
double param(int n) { return LiveTune.paramValues[n]; }

// Busy cursor, the mass spectrometer switched on with its turn-on line, arrow cursor.
int msOnWithCursor() {
  // The status is held until the arrow cursor is back, so a failed switch-on doesn't leave the
  // busy cursor showing.
  cp_SetBusyCursor(cpv_WaitCursor);
  const int status = MsOn(1);
  cp_SetBusyCursor(cpv_ArrowCursor);
  return status;
}

// The open display closed (its failure dropped) and the Tune Graph opened in its place.
int tuneGraphReplace(int stopButton, int panel, int rows) {
  DisplayCloseQuiet();
  return TuneGraphOpen(stopButton, panel, rows, CharCellWidth, CharCellHeight);
}

// A string-table text put in the message line (kind 0) and formatted into `text`.
template <typename... Values>
void messagePut(char (&text)[CP_MSG_SIZE], int id, Values... values) {
  // Taking the array by reference fixes its size at CP_MSG_SIZE, and the formatted line stays in
  // it, so callers can hand the same text to TraceLineWrite.
  cp_PrepPutMsg(CP_MSG_INFO, text, id, values...);
}

}  // namespace

int CmdProfile(double** args) {
  int status = InterfaceCheck();
  if (status != 0) return instrumentFailure(status);

  // PROFAUTO = 0: the macro keeps the mass spectrometer as it is.
  double profAuto = 1.0;
  const int missing = cp_GetScalar("PROFAUTO", &profAuto);
  if (missing != 0) {
    // A failed lookup doesn't fail the command. Its status is closed and 1.0 put back, which gives
    // the same result as an unset PROFAUTO: the spectrometer is switched on.
    ErrorClose(missing);
    profAuto = 1.0;
  }
  const bool switchOn = !(missing == 0 && profAuto == 0.0);

  status = GlobalBufferEnsure(&DataBufferHandle, nullptr, 0);
  if (status != 0) return instrumentFailure(status);
  // The windows are brought up to date before the sweep, because ProfileAcquire below is handed
  // block().windows as they stand.
  TuneMassWindowsUpdate();
  ProfileWindowPeakSet();

  int mode = 0;
  int omitted = 0;
  status = ArgIntGet(args, 1, 0, &mode, &omitted, 0, 0.0, 0.0, 0, nullptr);
  if (status != 0) return StatusPass(status);
  // Only the sign of the mode counts: 5 gives repeated sweeps over two rows, -1 one row with the
  // panel, and 0 one row without it.
  const bool repeat = mode > 0;
  const bool panel = mode < 0;
  const int rows = repeat ? 2 : 1;

  if (switchOn) {
    status = msOnWithCursor();
    if (status != 0) return instrumentFailure(status);
  }
  // Repeating opens the graph even when graphics are off, since the loop asks
  // TuneGraphStopRequested whether to end and the stop button is part of the graph.
  const bool graph = LiveTune.graphicsOn != 0 || repeat;
  if (graph) {
    status = DisplayClose();
    // The cells are laid out in digit widths of the screen font, measured at start-up.
    const int cellWidth = DigitWidth > 0 ? DigitWidth : CharCellWidth;
    // Until a digit width has been measured DigitWidth is not positive, and the general character
    // width is used instead.
    if (status == 0) {
      status = TuneGraphOpen(repeat ? 1 : 0, panel ? 1 : 0, rows, cellWidth, CharCellHeight);
    }
    if (status != 0) return StatusPass(status);
  }

  int row = 1;
  for (;;) {
    // Tune masses count from 1 but windows from 0, so k = 1 scans windows[0]. The first failure
    // ends the sweep. A stop is tested only after the sweep, so the remaining masses are still
    // scanned.
    for (int k = 1; k <= tuneMassCount() && status == 0; ++k) {
      status = ProfileAcquire(block().windows[k - 1], k, 1, 0);
      if (status == 0 && graph) status = TuneGraphCellLoad(k, row);
    }
    if (status != 0 || !repeat || TuneGraphStopRequested() != 0 || stopAsked()) break;
    // Sweeps fill rows 1, 2, 1, 2 in turn, so the previous sweep stays visible beside the one
    // being drawn.
    if (rows == 2) row = row == 1 ? 2 : 1;
  }
  // Runs on every way out of the loop, including a failed scan, and so comes before the status is
  // tested.
  TuneGraphStopPost();
  if (status != 0) return instrumentFailure(status);

  // A command processor stop skips the peak variables. A stop seen only through
  // TuneGraphStopRequested still sets them from the last full sweep.
  if (!stopAsked()) {
    status = ProfileVariablesSet(tuneMassCount());
    if (status != 0) return StatusPass(status);
  }
  if (!graph) {
    char text[CP_MSG_SIZE] = "";
    messagePut(text, kDone);
  }
  return 0;
}

int CmdAxis(double** args) {
  int n = 0;
  int omitted = 0;
  // The valid values 0, 2 and 3 are not one range, as 1 would pair tune mass 1 with itself, so
  // they are tested here instead of through the fetch's bounds. A failed fetch gets the same range
  // error.
  if (ArgIntGet(args, 1, 0, &n, &omitted, 0, 0.0, 0.0, 0, nullptr) != 0 ||
      (n != 0 && n != 2 && n != 3)) {
    return StatusPass(cp_PrepErrMsg(kRange));
  }

  int status = msOnWithCursor();
  if (status != 0) return instrumentFailure(status);
  char text[CP_MSG_SIZE] = "";
  messagePut(text, kAxisTitle);
  if (const int traced = TraceLineWrite(text); traced != 0) return StatusPass(traced);

  cp_SetBusyCursor(cpv_WaitCursor);
  bool warn = false;
  bool failed = false;
  const int last = n == 0 ? tuneMassCount() : n;
  // With three tune masses, n = 0 runs the pairs (1, 2) and (1, 3), while n = 3 starts and ends at
  // 3 and runs (1, 3) alone.
  for (int b = n == 0 ? 2 : n; b <= last && !failed; ++b) {
    const int pair = MassAxisCalibrate(1, b);
    // Masses too close together count as a warning, not a failure: the other pairs still run, and
    // the warning appears once after the loop however many pairs raised it.
    if (pair == kSmallMassDifference) {
      warn = true;
    } else if (pair != 0) {
      status = ErrorPush(status, pair);
      failed = true;
    }
    // Leaves the loop without marking a failure, so the gain and offset reached so far are still
    // reported.
    if (stopAsked()) break;
  }
  cp_SetBusyCursor(cpv_ArrowCursor);

  if (!failed) {
    messagePut(text, kAxisReport, LiveTune.massGain, LiveTune.massOffset);
    // A trace failure is pushed onto the status rather than returned, so that a pending warning is
    // still shown.
    if (const int traced = TraceLineWrite(text); traced != 0) status = ErrorPush(status, traced);
    if (warn) {
      const std::string warning = StringTableText(kSmallMassDifference);
      cp_PutMsg(CP_MSG_INFO, warning.c_str());
      if (const int traced = TraceLineWrite(warning.c_str()); traced != 0) {
        status = ErrorPush(status, traced);
      }
    }
  }
  // Success leaves here too, with status 0, so InstrumentErrorReport and StatusPass have to let 0
  // through unchanged.
  return instrumentFailure(status);
}

int CmdWidths(double** args) {
  int option = kWidthsOptionDefault;
  int k = 2;
  int omitted = 0;
  int status = InterfaceCheck();
  if (status == 0) {
    status = ArgIntGet(args, 1, kWidthsOptionDefault, &option, &omitted, 0, 0.0, 0.0, 0, nullptr);
  }
  if (status == 0) {
    status = ArgIntGet(args, 2, 2, &k, &omitted, 1, 2.0, tuneMassCount(), 0, nullptr);
    // The general range error is replaced by one that names the limit: with three tune masses it
    // reads "Mass must be between 2 and 3."
    if (status == kRange) status = cp_PrepErrMsg(kWidthsMass, tuneMassCount());
  }
  if (status == 0) status = msOnWithCursor();
  if (status == 0) status = PeakWidthsAdjust(k, option);
  return instrumentFailure(status);
}

int CmdAbundance(double** args) {
  int status = InterfaceCheck();
  if (status != 0) return instrumentFailure(status);
  // The record holds the upper target at index 0 and the lower at index 1, the reverse of the
  // argument order.
  double lower = block().targetAbundances[1];
  double upper = block().targetAbundances[0];
  int omitted = 0;
  status = ArgDoubleGet(args, 1, lower, &lower, &omitted, 0, 0.0, 0.0, 0, nullptr);
  if (status == 0) status = ArgDoubleGet(args, 2, upper, &upper, &omitted, 0, 0.0, 0.0, 0, nullptr);
  if (status != 0) return instrumentFailure(status);
  // Equal targets are refused, as they leave no band to land in. Because the whole condition is
  // negated, a NaN target, which fails every comparison, is refused as well. Targets taken from
  // the record go through the same test.
  if (!(lower >= 0.0 && lower < upper && upper >= 0.0)) return instrumentFailure(kTargetsOrder);

  TuneMassWindowsUpdate();
  char text[CP_MSG_SIZE] = "";
  messagePut(text, kAbundanceTitle);
  if (const int traced = TraceLineWrite(text); traced != 0) return StatusPass(traced);

  status = msOnWithCursor();
  if (status != 0) return instrumentFailure(status);
  const bool graph = LiveTune.graphicsOn != 0;
  if (graph) {
    status = tuneGraphReplace(0, 0, 1);
    if (status != 0) return instrumentFailure(status);
  }

  const double before = param(kParamMultiplier);
  int done = 0;
  // Both live outside the loop and are not reset between rounds, so what one AbundanceStep leaves
  // in them is there for the next.
  int lowered = 0;
  int raised = 0;
  while (done == 0) {
    double mass = 0.0;
    double abundance = 0.0;
    cp_SetBusyCursor(cpv_WaitCursor);
    status = AbundanceStep(upper, lower, &done, &lowered, &raised, &mass, &abundance);
    cp_SetBusyCursor(cpv_ArrowCursor);
    if (status != 0) {
      if (graph) DisplayCloseQuiet();
      return instrumentFailure(status);
    }
    messagePut(text, kAbundanceRound, mass, abundance, param(kParamMultiplier));
    if (const int traced = TraceLineWrite(text); traced != 0) return StatusPass(traced);
    // A stop ends the loop only after the round has been reported, and the closing message on the
    // multiplier still follows.
    if (stopAsked()) done = 1;
  }

  const double after = param(kParamMultiplier);
  // Exact comparison works because both values come from the same record entry. A multiplier moved
  // and then brought back to its starting value counts as unchanged.
  if (after != before) {
    messagePut(text, kAbundanceChanged, before, after);
  } else {
    messagePut(text, kAbundanceUnchanged);
  }
  return 0;
}

int CmdThreshold(double** args) {
  int status = InterfaceCheck();
  char text[CP_MSG_SIZE] = "";
  if (status == 0) {
    messagePut(text, kThresholdTitle);
    status = TraceLineWrite(text);
  }
  int k = 2;
  int rounds = kThresholdRoundsDefault;
  int repeller = 1;
  int resetAxis = 1;
  int omitted = 0;
  if (status == 0) status = ArgIntGet(args, 1, 2, &k, &omitted, 1, 2.0, tuneMassCount(), 0, nullptr);
  if (status == 0) {
    // Only the lower bound matters here; the upper one is simply the largest int, given because
    // the fetch takes its bounds as a pair.
    status = ArgIntGet(args, 2, kThresholdRoundsDefault, &rounds, &omitted, 1, 1.0, kInt32Max, 0,
                       nullptr);
  }
  if (status == 0) status = ArgOnOffGet(args, 3, 1, &repeller, 0, nullptr);
  if (status == 0) status = ArgOnOffGet(args, 4, 1, &resetAxis, 0, nullptr);
  if (status != 0) return instrumentFailure(status);

  int error = 0;
  // The fault word is read before the graph opens or a step runs, and a non-zero word ends the
  // command with that word as its status. Type 2 has its own read call.
  if (InstrumentType == 2) {
    FaultWordReadLong(&error);
  } else {
    FaultWordRead(&error);
  }
  if (error != 0) return instrumentFailure(error);

  const bool graph = LiveTune.graphicsOn != 0;
  if (graph) {
    status = tuneGraphReplace(0, 0, 1);
    if (status != 0) return instrumentFailure(status);
  }

  for (int round = 1; round <= rounds; ++round) {
    int done = 0;
    cp_SetBusyCursor(cpv_WaitCursor);
    status = ThresholdStep(1, k, repeller, resetAxis, &done);
    cp_SetBusyCursor(cpv_ArrowCursor);
    if (status == 0) {
      if (repeller != 0) {
        messagePut(text, kThresholdRepeller, param(kParamGain), param(kParamOffset),
                   param(kParamMultiplier), param(kParamRepeller));
      } else {
        messagePut(text, kThresholdRound, param(kParamGain), param(kParamOffset),
                   param(kParamMultiplier));
      }
      status = TraceLineWrite(text);
    }
    if (status != 0) {
      if (graph) DisplayCloseQuiet();
      return instrumentFailure(status);
    }
    // Tested after the round's line is traced. A stop returns 0 just as a reached response does,
    // and the graph stays open.
    if (done != 0 || stopAsked()) return 0;
  }

  // Reached only when all rounds are used up without a response or a stop.
  cp_PrepPutMsg(CP_MSG_ERROR, text, kNoSignal);
  // The trace status is closed so that it can't replace kNoSignal as the command's result.
  ErrorClose(TraceLineWrite(text));
  return StatusPass(kNoSignal);
}

int CmdSetRfpa(double** args) {
  int status = InterfaceCheck();
  if (status != 0) return instrumentFailure(status);

  ArgDoublesTable table{};
  table.first = 1;
  table.count = 1;
  table.rangeFlag = 1;
  table.low[0] = LiveTune.minimumMass;
  table.high[0] = LiveTune.maximumMass;
  // The mass of tune mass 1 is put in before the fetch, and the same slot is read afterwards as
  // the mass to set.
  table.value[0] = block().tuneMasses[0].mass;
  const std::string prompt = StringTableText(kMassPrompt);
  status = ArgDoublesGet(args, &table, 1, prompt.c_str());
  if (status != 0) return StatusPass(status);
  const double mass = table.value[0];

  cp_SetBusyCursor(cpv_WaitCursor);
  status = RfpaMassWrite(mass);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) return instrumentFailure(status);
  char text[CP_MSG_SIZE] = "";
  messagePut(text, kRfpaReport, mass);
  return StatusPass(TraceLineWrite(text));
}
