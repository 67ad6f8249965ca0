// The zone, calibration-valve and peak-shape commands (see cmd_zones.h).
#include "host/orlatek/cmd_zones.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/peak_profile.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/resources/status_dialogs_ids.h"
#include "host/orlatek/status_dialogs.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kNoZone = 8360;          // "No temperature zone given."
constexpr int kUnknownZone = 8361;     // "%s is an invalid temperature zone."
constexpr int kZoneAbsent = 8362;      // "The %s temperature zone is not available."
constexpr int kAboveZoneLimit = 8363;  // "The temperature must be less or equal to %d."
constexpr int kAboveSetLimit = 8364;   // "The temperature is beyond the set limit of %d."
constexpr int kWindowsError = 8500;    // "Error from Windows."

constexpr int kTextValveOpen = 2217;
constexpr int kTextValveClosed = 2218;
constexpr int kTextNoCalValve = 2219;
constexpr int kTextValvePrompt = 2220;
constexpr int kTextValveCancelled = 2262;
constexpr int kTextPeakShape = 2301;
constexpr int kTextProfileUpdated = 1064;

constexpr size_t kZoneKeywordKeep = 23;
constexpr size_t kZoneKeywordShown = 21;

// The zone keywords and the zones they stand for; a part of one selects the first containing it.
struct ZoneWord {
  const char* word;
  int zone;
};
// The order settles a keyword that is part of several words: "R" is in SOURCE and XFERLINE and
// gives zone 0, while "X" gives zone 5. The zone number is also the bit in the zone masks and the
// index into the zone arrays of LiveTune.
constexpr ZoneWord kZoneWords[] = {{"SOURCE", 0}, {"QUAD", 1}, {"XFERLINE", 5}};

constexpr int kEquilTolerance = 3;
// Between two rounds of readings: the wait keeps the thread's messages dispatched, so the
// dialog's Override is seen.
constexpr int kEquilRoundMs = 1000;

// The handlers also end with this on status 0, so the one return serves success and failure alike.
int instrumentFailure(int status) { return StatusPass(InstrumentErrorReport(status)); }

// Zone n is bit n of the mask: with 0x21, zones 0 and 5 are set and zone 1 is not.
bool zoneBit(uint16_t mask, int zone) { return ((mask >> zone) & 1u) != 0; }

// Set when the macro variable DEBUGMSTEMP exists with a nonzero value: setpoints are stored
// without being sent.
bool setpointSendSuppressed() {
  // A failed lookup counts as not set, so without the variable setpoints are sent.
  double value = 0.0;
  return cp_GetScalar("DEBUGMSTEMP", &value) == 0 && value != 0.0;
}

std::string numberText(int value) { return TextPrintf("%d", value); }

}  // namespace

// Works in three steps: actual temperature out, set limit, setpoint. Each step returns at its
// first error, and what earlier steps stored stays stored. CmdMsTemp has checked the zone by then;
// the zone indexes the arrays here without a further check.
int ZoneTempExchange(double** args, int zone) {
  if (args[1] != nullptr) {
    int status = InterfaceCheck();
    int16_t actual = 0;
    if (status == 0) status = ReadbackGet(zone, &actual);
    if (status == 0) status = cp_SetScalar(cp_ArgText(args[1]), actual);
    if (status != 0) return status;
  }

  // A reference into the live tune state: assigning it below changes the set limit at once. The
  // limit comes before the setpoint so that one call can raise both: with a set limit of 200, a
  // new limit of 250 lets a setpoint of 240 through.
  int16_t& setLimit = LiveTune.zoneSetLimits[zone];
  if (zoneBit(LiveTune.zoneMaskA, zone)) {
    double value = setLimit;
    int missing = 0;
    if (const int status = ArgValueExchange(args, 5, 6, &value, &missing); status != 0) {
      return status;
    }
    if (missing == 0) {
      const int16_t snapped = ZoneValueSnap(zone, value);
      // The rounded value is compared, not the one typed, so a value that rounds up past the
      // zone's own limit is refused.
      if (snapped < 0 || snapped > LiveTune.zoneLimits[zone]) {
        return cp_PrepErrMsg(kAboveZoneLimit, static_cast<int>(LiveTune.zoneLimits[zone]));
      }
      setLimit = snapped;
    }
  }

  double value = LiveTune.zoneSetpoints[zone];
  int missing = 0;
  if (const int status = ArgValueExchange(args, 3, 4, &value, &missing); status != 0) {
    return status;
  }
  // Without a new setpoint the call ends here as a success, and nothing is sent to the instrument.
  if (missing != 0) return 0;
  const int16_t snapped = ZoneValueSnap(zone, value);
  if (snapped < 0 || snapped > setLimit) {
    return cp_PrepErrMsg(kAboveSetLimit, static_cast<int>(setLimit));
  }
  // The setpoint is stored after a successful send, so a failed write leaves the old value in the
  // tune state. With sending suppressed it is stored straight away.
  if (!setpointSendSuppressed()) {
    if (const int status = ZoneSetpointWrite(zone, snapped); status != 0) return status;
  }
  LiveTune.zoneSetpoints[zone] = snapped;
  return 0;
}

int CmdMsTemp(double** args) {
  const std::string keyword = ArgKeywordGet(args, 1, kZoneKeywordKeep);
  // An empty string is found in every word and would select SOURCE, so it has to be turned away
  // before the search.
  if (keyword.empty()) return StatusPass(kNoZone);
  int zone = -1;
  for (const ZoneWord& word : kZoneWords) {
    if (std::string(word.word).find(keyword) != std::string::npos) {
      zone = word.zone;
      break;
    }
  }
  if (zone < 0) {
    return StatusPass(cp_PrepErrMsg(kUnknownZone, keyword.substr(0, kZoneKeywordShown).c_str()));
  }
  if (!zoneBit(LiveTune.zoneMaskB, zone)) {
    // The keyword needs no shortening here: it is part of a zone word, so it has at most 8
    // characters.
    return StatusPass(cp_PrepErrMsg(kZoneAbsent, keyword.c_str()));
  }
  return instrumentFailure(ZoneTempExchange(args, zone));
}

int CmdTempEquil(double** /*args*/) {
  // The dialog is given the address of this local, so the dialog must be gone before the function
  // returns. Every way out of the loop leads to the DestroyWindow call below.
  int32_t stop = 0;
  HWND dialog = nullptr;
  int status = 0;
  while (stop == 0) {
    // With no zone in the mask this stays true, and the command ends in its first round without a
    // dialog.
    bool settled = true;
    // Dialog rows are counted apart from zones, so skipped zones leave no gap: with mask 0x21,
    // zones 0 and 5 fill rows 0 and 1.
    int row = 0;
    for (int zone = 0; zone < static_cast<int>(kZoneCount); ++zone) {
      if (!zoneBit(LiveTune.zoneMaskA, zone)) continue;
      int16_t actual = 0;
      status = ReadbackGet(zone, &actual);
      if (status != 0) break;
      const int setpoint = LiveTune.zoneSetpoints[zone];
      if (dialog != nullptr) {
        SetDlgItemTextA(dialog, IDC_EQUIL_SETPOINT_FIRST + row, numberText(setpoint).c_str());
        SetDlgItemTextA(dialog, IDC_EQUIL_ACTUAL_FIRST + row, numberText(actual).c_str());
      }
      // With a setpoint of 230, readings from 227 to 233 count as settled and 234 does not. One
      // zone outside the range is enough for another round.
      if (std::abs(actual - setpoint) > kEquilTolerance) settled = false;
      ++row;
    }
    if (status != 0 || settled) break;
    // Created once, after the readings of this round, so its fields are first filled in the next
    // round.
    if (dialog == nullptr) {
      dialog = CreateDialogParamA(cpv_hInst, ModelIsQ7() ? "EQUILQ7" : "EQUIL", GetActiveWindow(),
                                  EquilDlgProc, reinterpret_cast<LPARAM>(&stop));
      if (dialog == nullptr) {
        status = kWindowsError;
        break;
      }
      ShowWindow(dialog, SW_SHOW);
    }
    status = tqil_Wait(IoHandle, nullptr, 0, 0, 0, kEquilRoundMs);
    if (status != 0) break;
  }
  if (dialog != nullptr) DestroyWindow(dialog);
  return instrumentFailure(status);
}

int CmdCalValve(double** args) {
  const int valve = LiveTune.ionizationMode;
  char text[CP_MSG_SIZE] = "";
  // A mode outside the valve entries (from a damaged tune file) has no calibration valve.
  if (valve < 0 || valve >= static_cast<int>(kValveCount)) {
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextNoCalValve);
    return StatusPass(0);
  }
  CalibrationValve& entry = LiveTune.valves[valve];
  // A valve that is not fitted has its stored state cleared, so no open state stays behind for it.
  if (entry.present == 0) {
    entry.state = 0;
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextNoCalValve);
    return StatusPass(0);
  }

  // Reduced to 0 or 1, since it serves as the default for the argument and is compared with the
  // new state below.
  const int current = entry.state != 0 ? 1 : 0;
  int status = 0;
  if (args[0] != nullptr) status = cp_SetScalar(cp_ArgText(args[0]), current != 0 ? 1.0 : 0.0);
  if (status != 0) return instrumentFailure(status);

  int state = current;
  // The presence of a variable decides whether the user may be asked: with one, the call runs
  // without a prompt. The variable has received the state from before any change made by this
  // call.
  if (args[0] == nullptr) {
    int cancelled = 0;
    const std::string prompt = StringTableText(kTextValvePrompt);
    status = ArgOnOffGetEx(args, 2, current, &state, 1, prompt.c_str(), &cancelled);
    if (status == 0 && cancelled != 0) {
      cp_PrepPutMsg(CP_MSG_INFO, text, kTextValveCancelled);
      return StatusPass(0);
    }
  } else {
    status = ArgOnOffGet(args, 2, current, &state, 0, nullptr);
  }
  int send = 1;
  if (status == 0) status = ArgOnOffGet(args, 3, 1, &send, 0, nullptr);
  if (status != 0) return instrumentFailure(status);

  // A direct send is made even when the state equals the current one. The deferred branch, in
  // contrast, marks the valves pending only for a real change.
  if (send != 0) {
    status = InterfaceCheck();
    if (status == 0) status = ValveStateWrite(valve, state);
    if (status != 0) return instrumentFailure(status);
  } else if (state != current) {
    ValvesPending = 1;
    entry.state = static_cast<uint8_t>(state);
  }

  // The text put out here is also the line written to the trace file.
  cp_PrepPutMsg(CP_MSG_INFO, text, state != 0 ? kTextValveOpen : kTextValveClosed);
  return instrumentFailure(TraceLineWrite(text));
}

int CmdMsPeakShape(double** /*args*/) {
  cp_SetBusyCursor(cpv_WaitCursor);
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextPeakShape);
  int status = MsOn(0);
  if (status == 0) status = PeakShapeMeasure();
  // The cursor is put back before the status is looked at, so a failed measurement does not leave
  // the busy cursor on.
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) return instrumentFailure(status);
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextProfileUpdated);
  return StatusPass(0);
}
