// The zones' run-time state and their alias conversions, as zone.h says. The rows are the model's
// (ms_records.h).
#include "firmware/control/zone.h"

#include "firmware/control/ms_config.h"
#include "firmware/control/ms_records.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

ZoneValueTrack* zoneValueTrack = nullptr;

namespace {

// The entries made at power-on, for the table they were made for: a table replaced since (a new
// configuration without a new power-on start) counts as empty rather than be read with them.
uint16_t trackedCount = 0;
const Zone* trackedTable = nullptr;

Zone& row(uint16_t index) {
  errorRaiseCheck(index >= zoneCount(), -310, "Zone index %d out of range %d:%d",
                  static_cast<int>(index), 0, static_cast<int>(zoneCount()));
  return msConfig.zones[index];
}

bool isAlias(const Zone& z) { return z.parm.type == PARM_ALIAS; }

uint16_t baseOf(const Zone& z) { return getZoneMnemonicIndex(z.parm.alias.baseName); }

// ---- the walk along an alias chain ----

enum class Quantity { Value, Setpoint, Standby, Off, Tolerance };

const char* quantityName(Quantity q) {
  switch (q) {
    case Quantity::Value: return "curVal";
    case Quantity::Setpoint: return "setpoint";
    case Quantity::Standby: return "stbyVal";
    case Quantity::Off: return "offVal";
    case Quantity::Tolerance: return "tolerance";
  }
  return "";
}

// The accessors at the resolved zone.
double zoneCurrentValueHook(uint16_t i) { return zoneValueTrack[i].currentValue; }
double zoneCurrentSetpointHook(uint16_t i) { return zoneValueTrack[i].setpoint; }
double zoneCurrentToleranceHook(uint16_t i) { return zoneValueTrack[i].tolerance; }
double zoneStandbyValueHook(uint16_t i) {
  const Parm& p = msConfig.zones[i].parm;
  return p.type == PARM_HARD && p.hard.automatic ? p.hard.standbyValue : 0.0;
}
double zoneOffValueHook(uint16_t i) {
  const Parm& p = msConfig.zones[i].parm;
  return p.type == PARM_HARD && p.hard.automatic ? p.hard.offValue : 0.0;
}

double resolvedValue(uint16_t i, Quantity q) {
  switch (q) {
    case Quantity::Value: return zoneCurrentValueHook(i);
    case Quantity::Setpoint: return zoneCurrentSetpointHook(i);
    case Quantity::Standby: return zoneStandbyValueHook(i);
    case Quantity::Off: return zoneOffValueHook(i);
    case Quantity::Tolerance: return zoneCurrentToleranceHook(i);
  }
  return 0.0;
}

// The value at this zone, converted link by link from the resolved zone; false (posted) when a
// non-linear link cannot give a tolerance.
bool zonePtrUnaliasedValue(uint16_t index, Quantity q, double* out) {
  const Zone& z = row(index);
  if (!isAlias(z)) {
    *out = resolvedValue(index, q);
    return true;
  }
  double b = 0.0;
  if (!zonePtrUnaliasedValue(baseOf(z), q, &b)) return false;
  const ParmAlias& a = z.parm.alias;
  if (q == Quantity::Tolerance) {
    if (a.fromBase != nullptr) {
      postError(-310, "Attempt to query %s of non-linearly aliased zone.", quantityName(q));
      return false;
    }
    *out = b / a.scale;
    return true;
  }
  const double v = (b - a.offset) / a.scale;
  *out = a.fromBase != nullptr ? a.fromBase(v) : v;
  return true;
}

double zoneUnaliasedValue(uint16_t index, Quantity q) {
  double v = 0.0;
  return zonePtrUnaliasedValue(index, q, &v) ? v : 0.0;
}

}  // namespace

uint16_t zoneCount() {
  return msConfig.zones == trackedTable && trackedCount <= msConfig.nZones ? trackedCount : 0;
}

// ---- lookups ------------------------------------------------------------------------------------

int16_t zoneMnemonicIndex(const char* name) {
  if (name == nullptr || zoneCount() == 0) return -1;
  return mnemonicIndex(name, msConfig.zones, sizeof(Zone), static_cast<int16_t>(zoneCount()));
}

uint16_t getZoneMnemonicIndex(const char* name) {
  const int16_t i = zoneMnemonicIndex(name);
  if (i < 0)
    errorRaise(-310, "Unrecognized mass spectrometer zone: %s", name != nullptr ? name : "");
  return static_cast<uint16_t>(i);
}

uint16_t unaliasedZone(uint16_t index) {
  while (isAlias(row(index))) index = baseOf(msConfig.zones[index]);
  return index;
}

// ---- values -------------------------------------------------------------------------------------

uint8_t zoneCurrentControl(uint16_t index) {
  return zoneValueTrack[unaliasedZone(index)].controlOn;
}
double zoneCurrentValue(uint16_t index) { return zoneUnaliasedValue(index, Quantity::Value); }
double zoneCurrentSetpoint(uint16_t index) { return zoneUnaliasedValue(index, Quantity::Setpoint); }
double zoneStandbyValue(uint16_t index) { return zoneUnaliasedValue(index, Quantity::Standby); }
double zoneOffValue(uint16_t index) { return zoneUnaliasedValue(index, Quantity::Off); }
double zoneCurrentTolerance(uint16_t index) {
  return zoneUnaliasedValue(index, Quantity::Tolerance);
}

void zoneSetValue(uint16_t index, double value) {
  Zone& z = row(index);
  switch (z.parm.type) {
    case PARM_HARD:
      parmActValueSet(&z.parm, value, 1);
      break;
    case PARM_ALIAS: {
      const ParmAlias& a = z.parm.alias;
      const double v = a.unitsConvert != nullptr ? a.unitsConvert(value) : value;
      zoneSetValue(baseOf(z), v * a.scale + a.offset);
      break;
    }
    case PARM_SOFT:
      errorRaise(-310, "Soft zones (%s) not supported.", z.parm.mnemonic);
    case PARM_AGGREGATE:
      errorRaise(-310, "Aggregate zones (%s) not supported.", z.parm.mnemonic);
    default:
      errorRaise(-310, "Unknown zone parameter type = %d", static_cast<int>(z.parm.type));
  }
  ZoneValueTrack& e = zoneValueTrack[index];
  if (value != static_cast<double>(e.currentValue)) {
    e.currentValue = static_cast<float>(value);
    e.inToleranceSince = TqTimerValue{};
    e.readyAt = TqTimerValue{};
  }
}

// ---- start-up -----------------------------------------------------------------------------------

int initZoneVars(uint8_t powerOn) {
  int result = 0;
  if (powerOn) {
    trackedCount = 0;
    trackedTable = nullptr;
    zoneValueTrack = nullptr;
    const uint16_t n = msConfig.zones != nullptr ? msConfig.nZones : 0;
    if (n != 0) {
      zoneValueTrack = static_cast<ZoneValueTrack*>(
          tqMalloc(n * sizeof(ZoneValueTrack), "MS Zone Value Tracking List"));
      if (zoneValueTrack == nullptr) {
        postError(-310, "Error allocating zone value tracking list.");
        result = -1;
      } else {
        trackedCount = n;
        trackedTable = msConfig.zones;
      }
    }
  }
  for (uint16_t i = 0; i < zoneCount(); ++i) {
    const Zone& z = msConfig.zones[i];
    ZoneValueTrack& e = zoneValueTrack[i];
    e.controlOn = z.initialControl;
    e.currentValue = 0.0f;
    e.setpoint = static_cast<float>(z.parm.defaultValue);
    e.tolerance = static_cast<float>(z.defaultTolerance);
    e.inToleranceSince = TqTimerValue{};
    e.readyAt = TqTimerValue{};
  }
  return result;
}
