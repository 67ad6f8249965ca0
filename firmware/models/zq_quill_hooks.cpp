// The functions the Quill rows name: the units conversions of four sensors and of the "mass"
// alias, the real-time clock sensor, the "Fan Difficulty" fault action, the mass-DAC opcode hook,
// the expand hooks that order the changes of the four aggregates (with the time the electronics
// need between them), and the shell diagnostic qvBusLog.
//
// Context: the hooks run in the task that queues or applies a change, reads a sensor or handles
// a fault status, under the core's locks; they keep no state. qvBusLog runs in the shell task.
#include <cmath>

#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/models/zq_quill.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/trace.h"

namespace {

constexpr uint32_t OPC_BUS_LOG = 0xF4;

// Filament and polarity changes: how long the electronics are given between the steps.
constexpr uint32_t FILAMENT_OFF_USEC = 2000000;
constexpr uint32_t FILAMENT_SELECT_USEC = 100000;
constexpr uint32_t AXIS_REST_USEC = 10000;
constexpr uint32_t HEDEN_OFF_USEC = 1000000;
// A mass-DAC move down across the low masses stops first at 60 u.
constexpr uint32_t MASS_STOP_USEC = 5000;
constexpr float MASS_STOP_FROM = 100.0f;
constexpr float MASS_STOP_AT = 60.0f;

// A parameter value truncated to an integer, then taken to 16 bits (values beyond 32 bits are
// held at the 32-bit ends first, so the conversion is defined for any value).
int16_t truncatedI16(double value) {
  double t = std::trunc(value);
  if (!(t >= -2147483648.0)) t = -2147483648.0;  // NaN too
  if (t > 2147483647.0) t = 2147483647.0;
  return static_cast<int16_t>(static_cast<int32_t>(t));
}

// A value converted to an unsigned 16-bit DAC code: truncated, taken modulo 2^16 (out-of-range
// values are held at the 32-bit ends first).
uint16_t dacCode(double value) { return static_cast<uint16_t>(truncatedI16(value)); }

int16_t massGain() { return truncatedI16(parmOnValueGet("masgs")); }
int16_t massOffset() { return truncatedI16(parmOnValueGet("masos")); }

// The value queued for the parameter last in this list, else its applied value.
double pendingOrApplied(ParmList* list, uint16_t signal, Parm* parm) {
  return parmActValueWQSS(list, signal, parm);
}

}  // namespace

namespace zqQuill {

double pressureDACToMilliTorr(double raw) {
  const double v = raw / 2.0 / 4096.0 * 10.0;
  const double p = (-10.9 - 25.0 * v) + 195.16 * v * v;
  return p < 0.0 ? 0.0 : p;
}

double dipDACToMilliVolts(double raw) { return raw / 4096.0 * 5000.0; }

double heatervolDACToRMSVolts(double raw) {
  if (raw <= 10.0) return 0.0;
  return raw * 0.009494842 + 0.989949494;
}

double turboPercentScaleAndClip(double raw) {
  const double gain = parmOnValueGet("turbogain");
  const double clip = parmOnValueGet("turboclip");
  const double v = raw * gain;
  return v > clip ? clip : v;
}

double realtimeHook() {
  uint32_t seconds = 0;
  if (RTCGetTimeValueLL(&seconds) != 0) return 0.0;
  return static_cast<double>(seconds);
}

void handleFanFault(msFault*) {
  Parm* dif = parmMnemonicPtr("dif");
  if (dif == nullptr || parmOnValue(dif) <= 0.0) return;
  traceMsg("handleFanFault: Turning off pump . . .");
  parmOnValueSet(dif, 0.0, 1);
}

double massAmuToDac(double mass) {
  const uint16_t d = amuToDac(static_cast<float>(mass), massGain(), massOffset());
  return static_cast<double>(d);
}

double massDacToAmu(double dac) {
  const float mass = dacToAmu(static_cast<int16_t>(dacCode(dac)), massGain(), massOffset());
  return static_cast<double>(mass);
}

int32_t massdacOListFormHook(OPCList* list, uint16_t signal, Parm* massdac, double value,
                             uint8_t) {
  const OPCWord* high = &massdac->hard.mse.opcTemplate.opc[0];  // 0xA4: bits 6 and up
  const OPCWord* low = &massdac->hard.mse.opcTemplate.opc[1];   // 0x24: bits 0 to 5
  const uint16_t n = dacCode(value);
  uint16_t cur = dacCode(parmActValueSS(signal, massdac));
  if (SecSinceMassAxisUsed() > 0.0) {
    // A move of an idle axis from above 100 u to below 60 u stops at 60 u first and gives the
    // electronics 5 ms there.
    const int16_t g = massGain();
    const int16_t o = massOffset();
    const uint16_t d100 = amuToDac(MASS_STOP_FROM, g, o);
    const uint16_t d60 = amuToDac(MASS_STOP_AT, g, o);
    if (cur > d100 && value < static_cast<double>(d60)) {
      opcListAppendOPC(list, high, static_cast<uint32_t>(d60) >> 6, 0, 0, 0);
      opcListAppendOPC(list, low, static_cast<uint32_t>(d60) << 2, 0, 1, 0);
      opcListAppendWait(list, MASS_STOP_USEC);
      cur = d60;
    }
  }
  opcListAppendOPC(list, high, static_cast<uint32_t>(n) >> 6, 0, 0, 0);
  opcListAppendOPC(list, low, static_cast<uint32_t>(n) << 2, 0, 1, 0);
  opcListAppendStableDelay(
      list, parmDelay(signal, massdac, static_cast<double>(n) - static_cast<double>(cur)));
  AEAppendDynamicRampOPCs(list, n);
  return 0;
}

int32_t ecurParmListAppendHook(ParmList* list, uint16_t signal, Parm*, double value,
                               uint8_t queue) {
  Parm* member = parmGetPtr("ecur_");
  Parm* fen = parmGetPtr("fen");
  parmValueQueueSS(list, signal, member, value, queue);
  const double f = pendingOrApplied(list, signal, fen);
  // An emission current of 0 turns the filament off; one above 0 turns an off filament on.
  if (value == 0.0 && f > 0.0 && queue == 0) {
    parmValueQueueSS(list, signal, fen, 0.0, queue);
  } else if ((value > 0.0 && f == 0.0) || queue != 0) {
    parmValueQueueSS(list, signal, fen, 1.0, queue);
  }
  return 0;
}

int32_t fselParmListAppendHook(ParmList* list, uint16_t signal, Parm*, double value,
                               uint8_t queue) {
  Parm* member = parmGetPtr("fsel_");
  Parm* fen = parmGetPtr("fen");
  const double f = pendingOrApplied(list, signal, fen);
  if (f > 0.0) {
    // A lit filament is switched off before the other one is selected, and lit again after.
    Parm* ecur = parmGetPtr("ecur");
    parmValueQueueSS(list, signal, fen, 0.0, queue);
    parmListAppendWait(list, FILAMENT_OFF_USEC);
    parmValueQueueSS(list, signal, member, value, queue);
    parmListAppendWait(list, FILAMENT_SELECT_USEC);
    parmValueQueueSS(list, signal, fen, f, queue);
    parmListAppendStableDelay(list, parmStableDelaySS(signal, ecur, 0.0));
  } else {
    parmValueQueueSS(list, signal, member, value, queue);
  }
  return 0;
}

int32_t dcpParmListAppendHook(ParmList* list, uint16_t signal, Parm*, double value,
                              uint8_t queue) {
  Parm* member = parmGetPtr("dcp_");
  const double cur = pendingOrApplied(list, signal, member);
  bool parkAxis = false;
  if (value != cur && SecSinceMassAxisUsed() > 0.0) {
    uint8_t unknown = 0;
    const float at = axisPosGet(&unknown);
    parkAxis = unknown != 0 || at >= MASS_STOP_FROM;
  }
  if (parkAxis) {
    // The relay switches with the axis parked low, never at a high mass or an unknown one.
    parmValueQueueSS(list, signal, parmGetPtr("mass"), msConfig.restMass, queue);
    parmListAppendWait(list, AXIS_REST_USEC);
    parmValueQueueSS(list, signal, member, value, queue);
    parmListAppendWait(list, AXIS_REST_USEC);
  } else {
    parmValueQueueSS(list, signal, member, value, queue);
  }
  return 0;
}

int32_t ipolParmListAppendHook(ParmList* list, uint16_t signal, Parm*, double value,
                               uint8_t queue) {
  Parm* member = parmGetPtr("ipol_");
  Parm* heden = parmGetPtr("heden");
  const double cur = pendingOrApplied(list, signal, member);
  const double h = pendingOrApplied(list, signal, heden);
  if (value != cur && h > 0.0) {
    // heden is switched off while the polarity changes, and restored after.
    parmValueQueueSS(list, signal, heden, 0.0, queue);
    parmListAppendWait(list, HEDEN_OFF_USEC);
    parmValueQueueSS(list, signal, member, value, queue);
    parmValueQueueSS(list, signal, heden, h, queue);
  } else {
    parmValueQueueSS(list, signal, member, value, queue);
  }
  return 0;
}

}  // namespace zqQuill

void qvBusLog(int32_t location, double value) {
  const OPCWord busLog{OPC_BUS_LOG, 0};
  const uint16_t status = msXfr(&busLog, static_cast<uint32_t>(location));
  traceMsg("qvBusLog: status=%d, location=%d, value=%8.3f", static_cast<int>(status),
           static_cast<int>(location), value);
}
