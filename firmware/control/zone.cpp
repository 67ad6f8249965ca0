// The zones' run-time state, their alias conversions, readiness, levels and shutdown, as zone.h
// says. The rows are the model's (ms_records.h); the ramp tables are ramp_table.cpp's.
#include "firmware/control/zone.h"

#include <cmath>
#include <cstdio>

#include "firmware/buses/lon_access.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/ramp_table.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"

// Keeps one tracking entry beside each row of the model's zone table and drives the zones through
// it. A value set on an alias is converted link by link down to the hard zone, whose parameter is
// then actuated; reads follow the same links and convert back on return. Driving records the
// target in the entry and clears its readiness, which the status calls rebuild by comparing sensor
// readings with that target. The control flag and setpoint in use are those of the resolved zone,
// while driven value and readiness belong to each row. initZoneVars must run at power-on first:
// until then the zone count is 0.
ZoneValueTrack* zoneValueTrack = nullptr;

namespace {

constexpr double USEC_PER_SECOND = 1000000.0;

// The entries made at power-on, for the table they were made for: a table replaced since (a new
// configuration without a new power-on start) counts as empty rather than be read with them.
uint16_t trackedCount = 0;
const Zone* trackedTable = nullptr;
// zoneSetValue puts this back to the setpoint level, so code that drives zones for another level
// must store that level after its last drive.
uint16_t zoneLevel = ZONE_LEVEL_SETPOINT;
TqTimerValue latestReadyAt{};
uint8_t allInTolerance = 0;

Zone& row(uint16_t index) {
  errorRaiseCheck(index >= zoneCount(), ERR_SYSTEM, "Zone index %d out of range %d:%d",
                  static_cast<int>(index), 0, static_cast<int>(zoneCount()));
  return msConfig.zones[index];
}

// The call to row is made only for its range check; the tracking list has as many entries as the
// checked count, so the same index then fits both.
ZoneValueTrack& entry(uint16_t index) {
  row(index);
  return zoneValueTrack[index];
}

bool isAlias(const Zone& z) { return z.parm.type == PARM_ALIAS; }

uint16_t baseOf(const Zone& z) { return getZoneMnemonicIndex(z.parm.alias.baseName); }

bool unset(const TqTimerValue& t) { return tqTimerCount(&t) == 0; }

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
// Only an automatic hard zone has a standby value of its own; for others the answer is 0.0, and
// the type is tested before the hard member of the parameter is read.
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
  // The recursion reaches the resolved zone first and undoes one link per return, so each alias
  // converts from its direct base and not from the end of the chain.
  double b = 0.0;
  if (!zonePtrUnaliasedValue(baseOf(z), q, &b)) return false;
  const ParmAlias& a = z.parm.alias;
  // A tolerance is a width, so the offset cancels out and only the scale applies: a base tolerance
  // of 1.0 through a scale of 2 is 0.5 here. A conversion function has no single factor for a
  // width, hence the refusal.
  if (q == Quantity::Tolerance) {
    if (a.fromBase != nullptr) {
      postError(ERR_SYSTEM, "Attempt to query %s of non-linearly aliased zone.", quantityName(q));
      return false;
    }
    *out = b / a.scale;
    return true;
  }
  // Inverse of toResolvedUnits, so the steps run in reverse: offset, scale, then the conversion
  // function. With scale 2 and offset 10, a base value of 20 gives (20 - 10) / 2 = 5.
  const double v = (b - a.offset) / a.scale;
  *out = a.fromBase != nullptr ? a.fromBase(v) : v;
  return true;
}

double zoneUnaliasedValue(uint16_t index, Quantity q) {
  double v = 0.0;
  return zonePtrUnaliasedValue(index, q, &v) ? v : 0.0;
}

// A value of this zone in the resolved zone's units, and that zone.
double toResolvedUnits(uint16_t index, double value, uint16_t* resolved) {
  for (;;) {
    const Zone& z = row(index);
    if (!isAlias(z)) break;
    const ParmAlias& a = z.parm.alias;
    // The units conversion comes before scale and offset, the same order as in zoneSetValue; a
    // setpoint stored through here must equal the value that function would drive. With scale 2,
    // offset 10 and no conversion function, 5 becomes 20.
    value = (a.unitsConvert != nullptr ? a.unitsConvert(value) : value) * a.scale + a.offset;
    index = baseOf(z);
  }
  *resolved = index;
  return value;
}

// Microseconds of a settle time as an unsigned 32-bit count; longer times are held at the largest
// count rather than wrapped.
uint32_t settleUsec(double seconds) {
  const double usec = seconds * USEC_PER_SECOND;
  // Written as a negated comparison so that a NaN gives 0 as well as zero and negative times do;
  // converting a NaN to an integer would be undefined. 2.5 s gives 2500000, and 5000 s, which is
  // 5e9 microseconds, is held at 4294967295.
  if (!(usec > 0.0)) return 0;
  return usec >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(usec);
}

void traceWithinTolerance(const Zone& z, double measured, double tolerance, double current) {
  const char* f = z.parm.format != nullptr ? z.parm.format : "%g";
  char format[128];
  // Builds a format string, not the message: doubled percent signs survive this pass, while the
  // zone's own format is pasted in twice. With "%g" the result is "ZMON: '%s' value %g within %f
  // of %g", so the arguments of the trace call must keep the order name, measured, tolerance,
  // current.
  std::snprintf(format, sizeof format, "ZMON: '%%s' value %s within %%f of %s", f, f);
  traceMsg(format, z.parm.mnemonic, measured, tolerance, current);
}

// One zone's readiness; folds it into allInTolerance and latestReadyAt.
void zoneUpdateStatus(uint16_t index, double* measuredOut, int16_t* statusOut,
                      double* remainingOut) {
  const Zone& z = row(index);
  ZoneValueTrack& e = zoneValueTrack[index];
  const uint16_t r = unaliasedZone(index);
  *measuredOut = 0.0;
  *statusOut = 0;
  *remainingOut = 0.0;
  // Control is looked up on the resolved zone, so an alias is judged only while its base is
  // controlled. A zone that is off returns with zeros and does not hold back the system's
  // readiness.
  if (!zoneValueTrack[r].controlOn) return;
  const double current = e.currentValue;
  // A zone without a known sensor is measured by its own target, so the difference is 0 and only
  // the settle time is left to wait for.
  const int16_t sensor = sensorMnemonicIndex(z.sensorName);
  const double measured =
      sensor >= 0 ? getLastSensorValue(static_cast<uint16_t>(sensor)) : current;
  *measuredOut = measured;
  // Entering tolerance is latched: once the time is set, a later drift of the reading does not
  // clear it. Only recordDriven, on a new target, or initZoneVars starts the wait again.
  if (unset(e.inToleranceSince) && std::fabs(measured - current) <= e.tolerance) {
    traceWithinTolerance(z, measured, e.tolerance, current);
    readTqTimer(&e.inToleranceSince);
    e.readyAt = e.inToleranceSince;
    // The settle time comes from the resolved zone, so an alias waits as long as the hardware
    // behind it. For example, entry at t = 100 s with a settle time of 30 s makes the zone ready
    // at 130 s.
    const Zone& base = msConfig.zones[r];
    if (base.parm.type == PARM_HARD) timeAdd(&e.readyAt, settleUsec(base.settleSeconds));
  }
  // Reached unset only when the zone is still outside tolerance: 1 means the reading is below the
  // target, -1 that it is not. A zone in tolerance but still settling reports status 0 with a
  // remaining time above 0.
  if (unset(e.inToleranceSince)) {
    *statusOut = measured < current ? 1 : -1;
    allInTolerance = 0;
    return;
  }
  TqTimerValue now;
  readTqTimer(&now);
  if (timeCmp(&e.readyAt, &now) > 0) *remainingOut = elapsedTime(&now, &e.readyAt);
  if (timeCmp(&e.readyAt, &latestReadyAt) > 0) latestReadyAt = e.readyAt;
}

void evaluateAll() {
  // Both results are folded over the zones, so they must be reset before the loop. Starting from
  // "in tolerance" means that a table with no controlled zone counts as ready.
  latestReadyAt = TqTimerValue{};
  allInTolerance = 1;
  double measured, remaining;
  int16_t status;
  for (uint16_t i = 0; i < zoneCount(); ++i) zoneUpdateStatus(i, &measured, &status, &remaining);
}

// Records the value a zone is driven to on its entry; a different value restarts its readiness.
void recordDriven(uint16_t index, double value) {
  ZoneValueTrack& e = zoneValueTrack[index];
  if (value != static_cast<double>(e.currentValue)) {
    e.currentValue = static_cast<float>(value);
    e.inToleranceSince = TqTimerValue{};
    e.readyAt = TqTimerValue{};
  }
}

// The zone whose drive is in progress (the outermost zoneSetValue): the aliases on its chain record
// their own values as the drive returns through them.
int32_t drivenTop = -1;

// Marks the outermost zoneSetValue for the length of its recursion. Nested calls find drivenTop
// already set and leave it alone, on entry and on exit, so the hard zone at the bottom can still
// see where the chain began. Copying is deleted because a second destructor would clear the mark
// early.
struct DrivenChain {
  explicit DrivenChain(uint16_t index) : outer_(drivenTop < 0) {
    if (outer_) drivenTop = index;
  }
  ~DrivenChain() {
    if (outer_) drivenTop = -1;
  }
  DrivenChain(const DrivenChain&) = delete;
  DrivenChain& operator=(const DrivenChain&) = delete;
  uint16_t top() const { return static_cast<uint16_t>(drivenTop); }

 private:
  bool outer_;
};

// The zone an alias chain ends at, or -1 when a link names no zone (nothing is posted: such an
// alias follows nothing). Chains are as long as the table at most.
int32_t chainEnd(uint16_t from) {
  // The hop limit ends the walk when aliases refer to each other in a circle; such a chain gives
  // -1, like a broken one. With 3 zones, the longest proper chain has 2 links and is resolved on
  // the third pass.
  for (uint16_t hops = 0; hops <= zoneCount(); ++hops) {
    if (!isAlias(row(from))) return from;
    const int16_t next = zoneMnemonicIndex(row(from).parm.alias.baseName);
    if (next < 0) return -1;
    from = static_cast<uint16_t>(next);
  }
  return -1;
}

bool onChain(uint16_t from, uint16_t zone) {
  for (uint16_t hops = 0; hops <= zoneCount(); ++hops) {
    if (from == zone) return true;
    if (!isAlias(row(from))) return false;
    const int16_t next = zoneMnemonicIndex(row(from).parm.alias.baseName);
    if (next < 0) return false;
    from = static_cast<uint16_t>(next);
  }
  return false;
}

// The aliases standing on a driven zone show the same quantity in their own units: their driven
// values follow, or their readiness would be judged against a value no longer driven (a flow set
// through its alias, then its pressure zone driven back by an operating level, would never settle).
void followAliases(uint16_t base, uint16_t top) {
  for (uint16_t j = 0; j < zoneCount(); ++j) {
    // Aliases on the chain being driven are left out because each records the exact value it was
    // given as the recursion returns; a value converted back from the stored float could differ by
    // rounding and restart readiness needlessly.
    if (j == base || !isAlias(row(j)) || chainEnd(j) != base || onChain(top, j)) continue;
    recordDriven(j, zoneCurrentValue(j));
  }
}

bool settling() {
  // Reads the results of the last evaluateAll, so that must run first; it is true while a
  // controlled zone is out of tolerance or the latest settle time has not passed.
  TqTimerValue now;
  readTqTimer(&now);
  return !allInTolerance || timeCmp(&now, &latestReadyAt) < 0;
}

void driveToControlState(uint16_t index, uint8_t on) {
  zoneSetValue(index, on ? zoneCurrentSetpoint(index) : 0.0);
}

}  // namespace

uint16_t zoneCount() {
  // A count of 0 makes loops over the zones do nothing and index checks fail, which keeps a
  // replaced or shortened table from being used with entries made for the old one.
  return msConfig.zones == trackedTable && trackedCount <= msConfig.nZones ? trackedCount : 0;
}

// ---- lookups ------------------------------------------------------------------------------------

int16_t zoneMnemonicIndex(const char* name) {
  if (name == nullptr || zoneCount() == 0) return -1;
  return mnemonicIndex(name, msConfig.zones, sizeof(Zone), static_cast<int16_t>(zoneCount()));
}

uint16_t getZoneMnemonicIndex(const char* name) {
  const int16_t i = zoneMnemonicIndex(name);
  // Relies on errorRaise not returning: the -1 would otherwise be cast to index 65535.
  if (i < 0)
    errorRaise(ERR_SYSTEM, "Unrecognized mass spectrometer zone: %s", name != nullptr ? name : "");
  return static_cast<uint16_t>(i);
}

uint16_t unaliasedZone(uint16_t index) {
  while (isAlias(row(index))) index = baseOf(msConfig.zones[index]);
  return index;
}

RampTable* zoneRampTable(uint16_t index) { return entry(index).rampTable; }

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
  DrivenChain chain(index);
  switch (z.parm.type) {
    case PARM_HARD:
      parmActValueSet(&z.parm, value, 1);
      break;
    case PARM_ALIAS: {
      const ParmAlias& a = z.parm.alias;
      const double v = a.unitsConvert != nullptr ? a.unitsConvert(value) : value;
      // Recursing, instead of jumping to the resolved zone, lets each alias record the value in
      // its own units after its base has been driven.
      zoneSetValue(baseOf(z), v * a.scale + a.offset);
      break;
    }
    case PARM_SOFT:
      errorRaise(ERR_SYSTEM, "Soft zones (%s) not supported.", z.parm.mnemonic);
    case PARM_AGGREGATE:
      errorRaise(ERR_SYSTEM, "Aggregate zones (%s) not supported.", z.parm.mnemonic);
    default:
      errorRaise(ERR_SYSTEM, "Unknown zone parameter type = %d", static_cast<int>(z.parm.type));
  }
  // Recorded after the parameter is set, so a drive that raises leaves the old target in place. It
  // must also precede followAliases, which computes the aliases' values from this entry.
  recordDriven(index, value);
  if (z.parm.type == PARM_HARD) followAliases(index, chain.top());
  zoneLevel = ZONE_LEVEL_SETPOINT;
}

void zoneSetSetpoint(uint16_t index, double value) {
  Zone& z = row(index);
  // Checked against the limits of the zone named by the caller, in its own units, and before
  // anything changes: a rejected value leaves a running ramp and the old setpoint alone.
  if (!validParmValueSS(0, &z.parm, value))
    errorRaise(ERR_DATA_OUT_OF_RANGE, "%lf is an invalid value for %s zone", value,
               z.parm.mnemonic);
  RampTable* table = zoneValueTrack[index].rampTable;
  if (z.rampCapacity > 0 && table != nullptr) rampTableStop(index, table);
  uint16_t r = index;
  const double converted = toResolvedUnits(index, value, &r);
  zoneValueTrack[r].setpoint = static_cast<float>(converted);
  // Driven through the caller's index, not the resolved one, so that the aliases on the way record
  // their values. With control off, the setpoint is only stored and takes effect when
  // zoneSetControl switches the zone on.
  if (zoneValueTrack[r].controlOn) zoneSetValue(index, value);
  zoneLevel = ZONE_LEVEL_SETPOINT;
}

void zoneSetTolerance(uint16_t index, double value) {
  for (;;) {
    const Zone& z = row(index);
    if (!isAlias(z)) break;
    const ParmAlias& a = z.parm.alias;
    // The value is stored only after the whole chain has been walked, so a refusal at a later link
    // changes nothing. A tolerance of 0.5 through a scale of 2 is stored as 1.0; the offset plays
    // no part in a width.
    if (a.unitsConvert != nullptr) {
      postError(ERR_SYSTEM, "Attempt to set %s of non-linearly aliased zone.", "tolerance");
      return;
    }
    value *= a.scale;
    index = baseOf(z);
  }
  zoneValueTrack[index].tolerance = static_cast<float>(value);
}

void zoneSetControl(uint16_t index, uint8_t on) {
  on = on != 0 ? 1 : 0;
  const uint16_t r = unaliasedZone(index);
  // Only a change of state drives the zone, and the flag is written after the drive, so it stays
  // as it was if the drive raises.
  if (on != zoneValueTrack[r].controlOn) driveToControlState(index, on);
  zoneValueTrack[r].controlOn = on;
  zoneLevel = ZONE_LEVEL_SETPOINT;
}

// Drives the zone as if control were on or off but leaves its control flag as it is, unlike
// zoneSetControl.
void zoneUpdateState(uint16_t index, uint8_t on) { driveToControlState(index, on); }

// ---- readiness ----------------------------------------------------------------------------------

void zoneGetCurrentStatus(uint16_t index, double* current, double* measured, int16_t* status,
                          double* remaining) {
  *current = entry(index).currentValue;
  zoneUpdateStatus(index, measured, status, remaining);
}

void zoneUpdateSystemStatus() {
  evaluateAll();
  SLupdateZoneWaitState(settling() ? 1 : 0);
}

void zoneGetCurrentSystemStatus(uint8_t* notReady, double* remaining) {
  evaluateAll();
  SLupdateZoneWaitState(settling() ? 1 : 0);
  *notReady = allInTolerance ? 0 : 1;
  *remaining = 0.0;
  TqTimerValue now;
  readTqTimer(&now);
  // The remaining time is given only when no zone is out of tolerance. A 0 together with notReady
  // set therefore means that the wait cannot be told, not that it is over.
  if (allInTolerance && timeCmp(&latestReadyAt, &now) > 0)
    *remaining = elapsedTime(&now, &latestReadyAt);
}

// ---- levels, ramps, fragile zones ---------------------------------------------------------------

uint16_t zoneCurrentSystemState() { return zoneLevel; }

void zoneSetOperationLevel(uint16_t level) {
  if (level > ZONE_LEVEL_OFF) return;
  LONQueueGroupSends();
  // A raise inside the loop is caught here so that the queued group is still flushed; the caught
  // value is passed on at the end, after the level and the light are up to date.
  const int32_t caught = CatchLongJump([level] {
    for (uint16_t i = 0; i < zoneCount(); ++i) {
      const Zone& z = msConfig.zones[i];
      if (z.parm.type != PARM_HARD || !z.parm.hard.automatic || !zoneValueTrack[i].controlOn)
        continue;
      const double value = level == ZONE_LEVEL_SETPOINT ? zoneCurrentSetpoint(i)
                            : level == ZONE_LEVEL_STANDBY ? zoneStandbyValue(i)
                                                          : zoneOffValue(i);
      traceMsg("PzAOff: Setting '%s' to %f . . .", z.parm.mnemonic, value);
      zoneSetValue(i, value);
    }
  });
  // The batch goes out whatever stopped the loop; a group the converter refused is the caller's.
  ThrowOnStatus(LONFlushGroupSends());
  // Must follow the loop, because each zoneSetValue in it has set the level back to the setpoint
  // level.
  zoneLevel = level;
  zoneUpdateSystemStatus();
  NoteCaughtValue(caught);
}

void zoneStopRamps() {
  for (uint16_t i = 0; i < zoneCount(); ++i) {
    const Zone& z = msConfig.zones[i];
    RampTable* table = zoneValueTrack[i].rampTable;
    if (z.rampCapacity == 0 || table == nullptr) continue;
    rampTableStop(i, table);
    // Drives the zone back to its setpoint if it is under control, or to 0 if not, instead of
    // leaving it where the ramp stopped.
    if (z.restoreAfterStop) driveToControlState(i, zoneCurrentControl(i));
  }
  zoneLevel = ZONE_LEVEL_SETPOINT;
}

uint8_t zoneShutdownNeeded() {
  for (uint16_t i = 0; i < zoneCount(); ++i)
    if (msConfig.zones[i].parm.fragile && zoneValueTrack[i].controlOn) return 1;
  return 0;
}

void zoneShutdown() {
  for (uint16_t i = 0; i < zoneCount(); ++i) {
    if (!msConfig.zones[i].parm.fragile) continue;
    const uint16_t r = unaliasedZone(i);
    // Clearing the resolved zone's flag below means that a second fragile zone on the same base is
    // skipped. The setpoint is kept, so switching control on again drives the zone back to it.
    if (!zoneValueTrack[r].controlOn) continue;
    zoneSetValue(i, 0.0);
    zoneValueTrack[r].controlOn = 0;
  }
  zoneLevel = ZONE_LEVEL_SETPOINT;
}

void zoneRampStart(uint16_t, double, double, double, double, double) {}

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
        postError(ERR_SYSTEM, "Error allocating zone value tracking list.");
        result = -1;
      } else {
        // Set only once the list exists, and before the loops below, which take their bound from
        // zoneCount. If the allocation failed, the count stays 0 and they do not touch the null
        // list.
        trackedCount = n;
        trackedTable = msConfig.zones;
      }
    }
    for (uint16_t i = 0; i < zoneCount(); ++i) {
      const Zone& z = msConfig.zones[i];
      zoneValueTrack[i].rampTable = nullptr;
      if (z.rampCapacity == 0) continue;
      char label[64];
      std::snprintf(label, sizeof label, "MS Zone '%s' Ramp Info", z.parm.mnemonic);
      // Header and points share one block, with the points starting right behind the header, so
      // they live and are freed together. A failed allocation leaves this zone without a ramp
      // table, and the other zones are still set up.
      auto* table = static_cast<RampTable*>(
          tqMalloc(sizeof(RampTable) + z.rampCapacity * sizeof(RampPoint), label));
      if (table == nullptr) {
        postError(ERR_SYSTEM, "Error allocating zone ramp table.");
        result = -1;
        continue;
      }
      table->capacity = z.rampCapacity;
      table->points = reinterpret_cast<RampPoint*>(table + 1);
      zoneValueTrack[i].rampTable = table;
    }
    zoneLevel = ZONE_LEVEL_SETPOINT;
    latestReadyAt = TqTimerValue{};
    allInTolerance = 0;
  }
  // Runs on every start, not only at power-on: existing entries and ramp tables are kept and put
  // back to the model's defaults.
  for (uint16_t i = 0; i < zoneCount(); ++i) {
    const Zone& z = msConfig.zones[i];
    ZoneValueTrack& e = zoneValueTrack[i];
    e.controlOn = z.initialControl;
    e.currentValue = 0.0f;
    e.setpoint = static_cast<float>(z.parm.defaultValue);
    e.tolerance = static_cast<float>(z.defaultTolerance);
    e.inToleranceSince = TqTimerValue{};
    e.readyAt = TqTimerValue{};
    if (e.rampTable != nullptr) rampTableStructInit(i, e.rampTable);
  }
  rampTableInit(powerOn);
  return result;
}

int initZone(uint8_t) { return 0; }
