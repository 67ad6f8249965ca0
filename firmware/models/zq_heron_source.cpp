// The Heron family's ion-source state and the hooks of its zone and sensor rows: the gas-flow
// conversions of the desolvation and nebulizer gases, the source-type latch (which switches the
// vapor zone's control, the source-dependent fault mask and the gas and heater zones when the
// source opens or closes), the zone setting it uses, and the conversions of the chamber current,
// MS valve, valve states, I/O board inputs and id, with the two computed sensors.
//
// Context: the hooks run in the task that reads the sensor (SNSM, SNSL or a parser task); the
// source-state bytes are written only here and by the configuration calls, and take no lock.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "firmware/buses/lon_access.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/zq_heron.h"
#include "firmware/models/zq_heron_internal.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

uint8_t sourceIsAPCI = 0;
uint8_t sourceIsClosed = 0;
uint8_t sourceAPCINeedleOK = 0;
uint8_t lastSourceWasAPCI = 1;

namespace {
// No latch has run since power-on: the type read first is a change whatever it is, so an APCI
// source found at start-up gets its vapor heater switched on like one fitted later.
bool typeLatched = false;
}  // namespace

bool heronOptionIs(const char* option, const char* value) {
  const int16_t o = optionMnemonicIndex(option);
  if (o < 0) return false;
  const int16_t v = optionValueMnemonicIndex(static_cast<uint16_t>(o), value);
  return v >= 0 && msConfig.options[o].value == static_cast<uint16_t>(v);
}

int32_t initHeronConfigS(uint8_t powerOn) {
  if (powerOn) {
    // Electrospray, open, needle out, and the last type APCI: the first latch sees a change to
    // electrospray and, when the source reads closed, a closing.
    sourceIsAPCI = 0;
    sourceIsClosed = 0;
    sourceAPCINeedleOK = 0;
    lastSourceWasAPCI = 1;
    typeLatched = false;
  }
  return 0;
}

int32_t resetHeronConfigS() {
  // The next latch repeats the vapor-control and fault-mask actions for the current type.
  lastSourceWasAPCI = sourceIsAPCI ? 0 : 1;
  return 0;
}

namespace {

// A reading as the unsigned 16-bit number the hardware gave; NaN and readings outside any 64-bit
// integer give 0 rather than an undefined conversion.
uint16_t u16Of(double v) {
  if (!(v > -9.2e18 && v < 9.2e18)) return 0;
  return static_cast<uint16_t>(static_cast<int64_t>(v) & 0xFFFF);
}

// Runs a step of the source latch in an error frame of its own: the latch always completes and
// always updates its flags; what a step raised stays the task's caught value.
template <typename Step>
void latchStep(Step step) {
  const int32_t caught = CatchLongJump(step);
  if (caught != 0) NoteCaughtValue(caught);
}

void setVaporControl(uint8_t on) {
  const int16_t vapor = zoneMnemonicIndex("vapor");
  if (vapor < 0) return;
  traceMsg(on ? "lSID: Enabling control of vapor temperature zone."
              : "lSID: Disabling control of vapor temperature zone.");
  latchStep([vapor, on] { zoneSetControl(static_cast<uint16_t>(vapor), on); });
}

void clearApciMask() {
  traceMsg("lSID: Clearing !APCI fault mask.");
  latchStep([] { clearIModeFaultMask(); });
}

void addApciMask() {
  traceMsg("lSID: Setting !APCI fault mask top/w9 = 0x%04x/0x%04x",
           static_cast<unsigned>(apciFaultMask.summary),
           static_cast<unsigned>(apciFaultMask.detail[9]));
  latchStep([] { updateIModeFaultMask(&apciFaultMask); });
}

// The gas and heater zones for an opened (0) or closed (2) source, their LON writes in one batch.
void setSourceZones(uint16_t heaterSet) {
  LONQueueGroupSends();
  temporarySetZone("dgas", heaterSet);
  temporarySetZone("vapor", heaterSet);
  temporarySetZone("dgasflow", 3);
  temporarySetZone("nebpres", 3);
  // A group the converter refused is not the latch's to report; the zones' own reads show it.
  (void)LONFlushGroupSends();
}

uint16_t bitReverse(double v, double top, uint16_t bits) {
  const double clamped = v > top + 0.5 ? top : (v >= 0.0 ? v : 0.0);
  const auto n = static_cast<uint16_t>(clamped);
  uint16_t r = 0;
  for (uint16_t i = 0; i < bits; ++i)
    if ((n & (1u << i)) != 0) r = static_cast<uint16_t>(r | (1u << (bits - 1 - i)));
  return r;
}

double iobVolts(double v, const char* gainParm) {
  Parm* gain = parmMnemonicPtr(gainParm);
  const double g = gain != nullptr ? parmActValueSS(0, gain) : 0.0;
  return (v + 0.1) / std::pow(2.0, g) - 0.1;
}

}  // namespace

void temporarySetZone(const char* zone, uint16_t setType) {
  if (setType == 3) return;
  latchStep([zone, setType] {
    const int16_t index = zoneMnemonicIndex(zone);
    if (index < 0) return;
    const auto z = static_cast<uint16_t>(index);
    if (!zoneCurrentControl(z)) return;
    double value = 0.0;
    switch (setType) {
      case 0:
        value = zoneOffValue(z);
        break;
      case 1:
        value = zoneStandbyValue(z);
        break;
      case 2: {
        const char* now = OperatingLevelSetpoint();
        const std::string_view level = now != nullptr ? now : "<unknown>";
        value = level == "vented" || level == "off" ? zoneOffValue(z)
                : level == "stby"                   ? zoneStandbyValue(z)
                                                    : zoneCurrentSetpoint(z);
        break;
      }
      default:
        errorRaise(ERR_SYSTEM, "Unknown zone set type '%d'.", setType);
    }
    if (value != zoneCurrentValue(z)) {
      traceMsg("lSID: Setting %s[%d] zone to %lf.", zone, index, value);
      zoneSetValue(z, value);
    }
  });
}

namespace zqHeron {

double dgasPSIGToLPM(double psig) {
  if (!(psig > 0.0)) return 0.0;
  if (psig < 10.0)
    return 0.1216780926894403 + 0.6516182177507226 * psig - 0.0218583358280659 * psig * psig;
  if (psig < 50.05) return 0.223 * psig + 2.33;
  return 13.5;
}

double dgasLPMToPSIG(double lpm) {
  if (!(lpm > 0.0)) return 0.0;
  if (lpm < 4.56) {
    // The first segment's quadratic solved for the pressure; the root nearer the flow is the
    // physical one.
    const double d = 0.42460630170462815 - (-0.0874333433122636) * (0.1216780926894403 - lpm);
    if (d < 0.0) return 0.0;
    const double r1 = (-0.6516182177507226 - std::sqrt(d)) / (-0.0437166716561318);
    const double r2 = (-0.6516182177507226 + std::sqrt(d)) / (-0.0437166716561318);
    const double r = std::fabs(r1 - lpm) <= std::fabs(r2 - lpm) ? r1 : r2;
    return r < 0.0 ? 0.0 : r;
  }
  if (lpm < 13.49115) return (lpm - 2.33) / 0.223;
  return 50.0;
}

double nebPSIGToLPM(double psig) { return psig; }
double nebLPMToPSIG(double lpm) { return lpm; }

double latchedSourceID(double raw) {
  uint16_t id;
  if (msControlLevel == MS_CONTROL_NORMAL) {
    id = u16Of(raw);
    switch (id) {
      case 0:
      case 1:
      case 4:
      case 5:
        // The housing is open: the type cannot be read, so the last one stands, needle in place.
        id = static_cast<uint16_t>((id & 3) | (sourceIsAPCI ? 5 : 1));
        break;
      case 2:
      case 3:
        sourceIsAPCI = 0;
        id = 3;
        break;
      case 6:
      case 7:
        sourceIsAPCI = 1;
        break;
      default:
        break;
    }
  } else {
    id = sourceIsAPCI ? 7 : 3;  // closed, needle in place
  }
  sourceAPCINeedleOK = static_cast<uint8_t>(id & 1);
  const bool closedNow = (id & 2) != 0;

  const uint8_t lastWasAPCI = typeLatched ? lastSourceWasAPCI : !sourceIsAPCI;
  typeLatched = true;
  if (sourceIsAPCI && !lastWasAPCI) {
    setVaporControl(1);
    clearApciMask();
  } else if (!sourceIsAPCI && lastWasAPCI) {
    setVaporControl(0);
    addApciMask();
  }
  if (closedNow && !sourceIsClosed) {
    setSourceZones(2);
    if (sourceIsAPCI && lastWasAPCI) clearApciMask();
  }
  if (!closedNow && sourceIsClosed) {
    setSourceZones(0);
    addApciMask();
  }
  sourceIsClosed = closedNow ? 1 : 0;
  lastSourceWasAPCI = sourceIsAPCI;
  return id;
}

double modedChamberCurrent(double v) {
  if (!sourceIsAPCI) return v;
  Parm* osgn = parmMnemonicPtr("osgn");
  if (osgn == nullptr || parmOnValueSS(CurrentEditSignal(), osgn) == 0.0) return v;
  return v * 10.0;
}

double filteredMsValve(double v) {
  Parm* enabled = parmMnemonicPtr("msvalvep");
  if (enabled == nullptr || u16Of(parmOnValue(enabled)) == 0) return 0.0;
  return u16Of(v);
}

double ssvBitReverse(double v) { return bitReverse(v, 7.0, 3); }
double cdsvBitReverse(double v) { return bitReverse(v, 31.0, 5); }

double iobFlowADCToVolts(double v) { return iobVolts(v, "iobflowg"); }
double iobAuxADCToVolts(double v) { return iobVolts(v, "iobauxg"); }
double iobDADADCToVolts(double v) { return iobVolts(v, "iobdadg"); }

double iobIDValue(double v) {
  // The simulated electronics answer as an I/O board of the first issue.
  if (msControlLevel != MS_CONTROL_NORMAL) return 0xE002;
  return u16Of(v);
}

double fakeFractionCollectionTrigger() { return 0.0; }

double realtimeHook() {
  uint32_t seconds = 0;
  if (RTCGetTimeValueLL(&seconds) != 0) return 0.0;
  return seconds;
}

}  // namespace zqHeron
