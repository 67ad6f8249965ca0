// The chemical-ionization, pressure and ionization-mode commands (see cmd_ci.h).
#include "host/orlatek/cmd_ci.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kNoValve = 2485;           // "Must select a valve (0-3)."
constexpr int kCiNotConfigured = 8353;   // "Ionization mode %s is not presently configured."

constexpr int kTextFlowDefined = 2464;   // "Current Gas Flow rate now defined as %3.1lf."
constexpr int kTextGaugeSet = 2468;      // "Pressure Gauge now set %s."
constexpr int kTextModeMismatch = 2473;
constexpr int kTextModeIs = 2474;        // "Current Ionization mode is %s."
constexpr int kTextPressureIs = 2479;    // "%s pressure is %s, averages = %i."
constexpr int kTextPressureFailed = 2480;
constexpr int kTextFlowFailed = 2481;    // "Could not set new flow rate. Error : %i"
constexpr int kTextFlowRange = 2483;
constexpr int kTextValveFailed = 2494;   // "Could not set new valve state. Error : %i"
constexpr int kTextCiActive = 2302;
constexpr int kTextCiInactive = 2303;
constexpr int kTextCiValveOpen = 2503;   // "Set CI Valve %i to OPEN."
constexpr int kTextCiValveOff = 2504;    // "Set CI Valve %i to OFF."
constexpr int kTextOff = 1059;           // "OFF"
constexpr int kTextOn = 1061;            // "on"
constexpr int kTextOffLower = 1062;      // "off"

// Valve numbers start at 0, so the checks against this last number admit four valves.
constexpr int kValveLast = 3;
constexpr double kFlowLow = 0.0;
constexpr double kFlowHigh = 140.0;

// The pressure readbacks: the default one and the vacuum gauge's.
constexpr int kPressureReadback = 2;
constexpr int kGaugeReadback = 4;
constexpr int kAveragesMax = 100;
constexpr int kPressureReadingMs = 1050;
constexpr int kZoneNameSize = 16;

// The common exit of the handlers here: the status goes through InstrumentErrorReport, and that
// answer through StatusPass. Handlers also end here with a status of 0, so it is not a path for
// failures alone.
int instrumentFailure(int status) { return StatusPass(InstrumentErrorReport(status)); }

// Two 16-bit values in one argument word: `low` in bits 0 to 15, `high` in bits 16 to 31.
INT_PTR halves(int low, int high) {
  // Valve 3 with state 1 gives 0x00010003. The masks keep a negative half from spilling its sign
  // bits into the other one.
  const uint32_t word = (static_cast<uint32_t>(low) & 0xFFFFu) |
                        ((static_cast<uint32_t>(high) & 0xFFFFu) << 16);
  // The word is still unsigned when it is widened, so a set bit 31 is not extended into the upper
  // half where INT_PTR has 64 bits.
  return static_cast<INT_PTR>(word);
}

// The CI requests: each behind the gate, a refusal refined with its detail word.
int ciValveStateQuery(int valve, int16_t* state) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  // The answer lands in a local first, so the caller's variable stays untouched when the request
  // fails.
  short answer = 0;
  const int status = tqil_QueryFormatShort(IoHandle, nullptr, 0, &detail, ReqCiValveState, valve,
                                           0, 0, 0, 0, &answer);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  *state = answer;
  return 0;
}

// Valve and state share one argument word here, while the state query sends the valve number
// alone. Unlike the queries, the two writes pass a status of 0 through InstrumentErrorRefine as
// well and return whatever it answers.
int ciValveWrite(int valve, int state) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqCiValveSet,
                                      halves(valve, state), 0, 0, 0);
  return InstrumentErrorRefine(status, detail);
}

int ciFlowQuery(double* flow) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  double answer = 0.0;
  const int status =
      tqil_QueryFunctionDouble(IoHandle, nullptr, 0, &detail, ReqCiFlowReading, &answer);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  *flow = answer;
  return 0;
}

// The request carries a whole number, so CmdFlowRate converts its double before the call and a
// fraction of the flow does not reach the instrument.
int ciFlowWrite(int flow) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  const int status =
      tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqCiFlowSet, flow, 0, 0, 0);
  return InstrumentErrorRefine(status, detail);
}

// Argument n truncated to an int32 (saturating); `missing` when it was omitted.
int truncatedArg(double* const* args, int n, int missing) {
  // The fraction is cut toward zero: a valve argument of 3.9 selects valve 3.
  if (args[n - 1] == nullptr) return missing;
  return DoubleToInt32Sat(std::trunc(*args[n - 1]));
}

// Puts the message already formatted in `text`, traces it and keeps `status`: the trace's own
// status does not count.
int messageTracedKeep(const char* text, int status) {
  ErrorClose(TraceLineWrite(text));
  return status;
}

// The index is the readback number, so CmdGetPressure labels its message with zone 2 or 4. The
// lookup's status is not examined; the buffer starts as an empty string so that there is a
// terminated text to return in any case.
std::string zoneName(int index) {
  char name[kZoneNameSize] = "";
  int size = sizeof name;
  kelcfg_GetZones(ConfigHandle(), 4, index, name, &size);
  return name;
}

}  // namespace

int CmdCiValve(double** args) {
  // An omitted valve becomes -1, which the range check below refuses with the same code as a
  // number that is too large.
  const int valve = truncatedArg(args, 1, -1);
  if (valve < 0 || valve > kValveLast) return instrumentFailure(kNoValve);

  int status = 0;
  // The read comes before the write, so with both arguments given the variable receives the state
  // from before the change. If the query or the variable fails, the handler returns without moving
  // the valve.
  if (args[1] != nullptr) {
    int16_t state = 0;
    status = ciValveStateQuery(valve, &state);
    if (status == 0) status = cp_SetScalar(cp_ArgText(args[1]), state);
    if (status != 0) return instrumentFailure(status);
  }
  if (args[2] != nullptr) {
    // Negative and fractional values count as open too: 0.2 gives 1.
    const int state = *args[2] != 0.0 ? 1 : 0;
    status = ciValveWrite(valve, state);
    char text[CP_MSG_SIZE] = "";
    if (status != 0) {
      cp_PrepPutMsg(CP_MSG_INFO, text, kTextValveFailed, ErrorNumberGet(status));
    } else {
      cp_PrepPutMsg(CP_MSG_INFO, text, state != 0 ? kTextCiValveOpen : kTextCiValveOff, valve);
    }
    status = messageTracedKeep(text, status);
  }
  return instrumentFailure(status);
}

int CmdFlowRate(double** args) {
  int status = 0;
  // As with the valve, the variable receives the reading taken before a new flow is sent, and a
  // failure here stops the command before the write.
  if (args[0] != nullptr) {
    double flow = 0.0;
    status = ciFlowQuery(&flow);
    if (status == 0) status = cp_SetScalar(cp_ArgText(args[0]), flow);
    if (status != 0) return instrumentFailure(status);
  }
  if (args[1] != nullptr) {
    const double flow = *args[1];
    char text[CP_MSG_SIZE] = "";
    // A flow outside the range counts as success for the calling macro: the message is put but not
    // traced, and nothing is sent.
    if (flow < kFlowLow || flow > kFlowHigh) {
      cp_PrepPutMsg(CP_MSG_INFO, text, kTextFlowRange);
      return StatusPass(0);
    }
    status = ciFlowWrite(DoubleToInt32Sat(flow));
    if (status != 0) {
      cp_PrepPutMsg(CP_MSG_INFO, text, kTextFlowFailed, ErrorNumberGet(status));
    } else {
      cp_PrepPutMsg(CP_MSG_INFO, text, kTextFlowDefined, flow);
    }
    status = messageTracedKeep(text, status);
  }
  return instrumentFailure(status);
}

// Takes the readings, averages them, hands the value to the variable and then builds the message.
// The interface is checked first even when the gauge is off and no reading will follow.
int CmdGetPressure(double** args) {
  if (const int status = InterfaceCheck(); status != 0) return instrumentFailure(status);
  const int readback = truncatedArg(args, 2, 0) != 0 ? kGaugeReadback : kPressureReadback;
  // The flag of the tune record decides this, without asking the instrument. The default readback
  // does not depend on it.
  const bool off = readback == kGaugeReadback && LiveTune.vacuumGaugeOn == 0;
  // There is a cap at 100 but no lower bound: 0 or a negative count skips the loop, leaves the
  // value at 0.0 and appears unchanged in the message.
  int averages = truncatedArg(args, 3, 1);
  if (averages > kAveragesMax) averages = kAveragesMax;

  double value = 0.0;
  int status = 0;
  if (!off && averages > 0) {
    // A reading is a scaled base-10 logarithm of the pressure. On readback 2 a reading of 20000
    // gives 10^2 = 100; on readback 4 a reading of -5000 gives 10^-5.
    const double scale = readback == kGaugeReadback ? 1000.0 : 10000.0;
    double sum = 0.0;
    for (int i = 0; i < averages; ++i) {
      int16_t reading = 0;
      status = ReadbackGet(readback, &reading);
      // The wait follows the last reading too, so 100 averages take about 105 seconds. A failed
      // wait ends the loop just as a failed reading does.
      if (status == 0) status = tqil_Wait(IoHandle, nullptr, 0, 0, 0, kPressureReadingMs);
      if (status != 0) break;
      // The pressures are summed, not their logarithms: 10 and 1000 average to 505, where
      // averaging the exponents would give 100.
      sum += std::pow(10.0, reading / scale);
    }
    // One failure discards the readings already summed. The test before the division keeps the
    // failure mark whole: with four averages, -1.0 would otherwise turn into -0.25.
    value = status != 0 ? -1.0 : sum;
    if (value > 0.0) value /= averages;
  }
  if (args[0] != nullptr) {
    // The variable shows a failed reading as -1.0; setting it decides the status.
    ErrorClose(status);
    status = cp_SetScalar(cp_ArgText(args[0]), value);
  }

  char text[CP_MSG_SIZE] = "";
  if (status != 0) {
    // The status is the reading's own when no variable was given, otherwise that of setting the
    // variable. Once it is closed, the command's result is the trace's status, so a failed reading
    // does not fail the command.
    ErrorClose(status);
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextPressureFailed);
  } else {
    std::string pressure;
    if (readback == kPressureReadback) {
      pressure = TextPrintf("%.3f Torr", value);
    } else if (off) {
      pressure = StringTableText(kTextOff);
    } else if (value < 0.0) {
      // A failed gauge reading arrives here when it was handed to a variable; without one its
      // status has already taken the branch above.
      pressure = "---";
    } else {
      pressure = TextPrintf("%.2e Torr", value);
    }
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextPressureIs, zoneName(readback).c_str(),
                  pressure.c_str(), averages);
  }
  return instrumentFailure(TraceLineWrite(text));
}

int CmdSetPGauge(double** args) {
  int status = 0;
  // The variable receives the old flag, as the new one is stored further down. A variable that
  // cannot be set ends the command before the gauge is touched.
  if (args[0] != nullptr) status = cp_SetScalar(cp_ArgText(args[0]), LiveTune.vacuumGaugeOn);
  if (status != 0) return instrumentFailure(status);
  if (args[1] == nullptr) return StatusPass(0);

  // The download takes no arguments, so the flag and its pending mark have to be set before the
  // call. CmdGetPressure consults the same flag.
  LiveTune.vacuumGaugeOn = *args[1] != 0.0 ? 1 : 0;
  VacuumGaugePending = 1;
  status = ValvesAndBlockDownload();
  if (status != 0) return instrumentFailure(status);
  char text[CP_MSG_SIZE] = "";
  const std::string state = StringTableText(LiveTune.vacuumGaugeOn != 0 ? kTextOn : kTextOffLower);
  cp_PrepPutMsg(CP_MSG_INFO, text, kTextGaugeSet, state.c_str());
  return instrumentFailure(TraceLineWrite(text));
}

int CmdGetIonMode(double** /*args*/) {
  // IonSourceQuery has no output argument and its result is read from CurrentIonMode, so the old
  // mode must be saved before the call to tell whether it changed.
  const int before = CurrentIonMode;
  int status = IonSourceQuery();
  if (status == 0) status = cp_SetScalar("_IONSTATE", CurrentIonMode);
  if (status != 0) return instrumentFailure(status);
  char text[CP_MSG_SIZE] = "";
  if (CurrentIonMode == before) {
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextModeIs, CurrentIonMode == 1 ? "CI" : "EI");
  } else {
    cp_PrepPutMsg(CP_MSG_INFO, text, kTextModeMismatch);
  }
  return instrumentFailure(TraceLineWrite(text));
}

int CmdSetCiActive(double** args) {
  // This check comes before the argument is read, so without CI in the configuration a request to
  // switch it off is refused as well.
  if (kelcfg_GetMSInfo(ConfigHandle(), 2, 1, nullptr, nullptr) == 0) {
    return instrumentFailure(kCiNotConfigured);
  }
  int mode = 0;
  if (const int status = ArgOnOffGet(args, 1, LiveTune.ionizationMode == 1 ? 1 : 0, &mode, 0,
                                     nullptr);
      status != 0) {
    return instrumentFailure(status);
  }
  // Both copies change together. CmdGetIonMode compares the fitted source with CurrentIonMode, so
  // the mode set here is what its next mismatch check starts from.
  LiveTune.ionizationMode = static_cast<int16_t>(mode);
  CurrentIonMode = static_cast<int16_t>(mode);
  if (const int status = cp_SetScalar("_IONSTATE", mode != 0 ? 1.0 : 0.0); status != 0) {
    return instrumentFailure(status);
  }
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, mode != 0 ? kTextCiActive : kTextCiInactive);
  return StatusPass(0);
}
