// The sensor table's readings: conversions, the status table, the two reading processes and the
// query. The rows themselves are the model's (ms_records.h).
#include "firmware/control/sensor.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/opc_list.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

// Keeps the latest sensor values in a status table that two background processes fill and queries
// read. SNSM collects the ADC sensors not read on demand into one exchange, while SNSL works
// through the LON sensors in phases, a tick at a time. A query through getLastSensorValue resumes
// a paused engine, waits until the final sensor behind the aliases is valid, then recomputes the
// value with readSensor. ADC replies pass through rawBits, adcValue and toSensorUnits before store
// writes the entry. At power-on initSensorVars must run before initSensor, which creates no
// process while sensorCount answers 0.
SensorStatus* sensorStatus = nullptr;
OsTaskId sensorMseTask = 0;
OsTaskId sensorLonTask = 0;

namespace {

constexpr uint32_t MSE_PERIOD_USEC = 1000000;
constexpr uint32_t LON_PERIOD_USEC = 500000;
constexpr uint32_t QUERY_POLL_USEC = 10000;
constexpr uint32_t RESUME_USEC = 10000;
constexpr uint32_t FIRST_VALUE_LIMIT_USEC = 10000000;
// Longer than one exchange's answer time-out: a reading held up longer than that is let be.
constexpr uint32_t HOLD_LIMIT_USEC = 30000000;
constexpr int MSE_PRIORITY = 130;  // operating-system priority 125
constexpr int LON_PRIORITY = 129;  // operating-system priority 126
constexpr uint16_t TYPE2_STEPS = 256;

// The entries made at power-on, for the table they were made for: a table replaced since (a new
// configuration without a new power-on start) counts as empty rather than be read with them.
uint16_t trackedCount = 0;
const Sensor* trackedTable = nullptr;
// Set by a failed reading, pauseSensorEngine and holdSensorEngine; cleared by resumeSensorEngine,
// a query of a sensor not read on demand, and power-on.
uint8_t paused = 0;
// The reading processes whose step is under way: a pause stops only the next step.
uint8_t stepsUnderWay = 0;
// Position in the LON cycle: 0 starts it, 1 reads the "_sensors" array, 2 reads the lone sensors,
// and above 2 it is finished and wraps to 0.
uint16_t lonPhase = 0;
// Where phase 2 goes on looking for the next lone LON sensor.
uint16_t lonIndex = 0;

Sensor& row(uint16_t index) {
  errorRaiseCheck(index >= sensorCount(), ERR_SYSTEM, "Sensor index %d out of range %d:%d",
                  static_cast<int>(index), 0, static_cast<int>(sensorCount()));
  return msConfig.sensors[index];
}

// The sensor's own hook, scale and offset.
double ownConversion(const Sensor& s, double v) {
  if (s.unitsHook != nullptr) v = s.unitsHook(v);
  return v * s.scale + s.offset;
}

// Step 2 of a reading: the control-level rule, then the sensor's own conversion.
double toSensorUnits(const Sensor& s, double v) {
  if (msControlLevel == MS_CONTROL_AVOID) {
    if (std::strcmp(s.name, "srctype") != 0) {
      // A zone's value is returned as it is, without the sensor's hook, scale and offset. Other
      // names convert 0.0, so a sensor without a hook shows its plain offset.
      const int16_t zone = zoneMnemonicIndex(s.name);
      if (zone >= 0) return zoneCurrentValue(static_cast<uint16_t>(zone));
    }
    v = 0.0;
  }
  return ownConversion(s, v);
}

// A reply of the sensor's own read list; one the type asks for beyond the list counts as 0, so a
// table whose read list is shorter than its type needs never reads past the replies.
uint32_t replyOf(const SensorAdc& a, const uint32_t* replies, uint16_t k) {
  return k < a.readList.count ? replies[k] : 0;
}

uint32_t rawBits(const SensorAdc& a, const uint32_t* r) {
  switch (a.adcType) {
    case 0:
      return replyOf(a, r, a.replyIndex);
    case 2:
      // Twelve bits from two bytes of a two-channel converter; a first channel that answers 0xFF
      // in its low byte is not there, and the second pair of replies holds the reading.
      if ((replyOf(a, r, 3) & 0xFF) != 0xFF)
        return ((replyOf(a, r, 1) & 0xFF) << 4) | ((replyOf(a, r, 3) >> 4) & 0xF);
      return ((replyOf(a, r, 5) & 0xFF) << 4) | ((replyOf(a, r, 7) >> 4) & 0xF);
    case 3:
      // Sixteen bits come from the first reply and eight from the second: 0x1234 and 0x56 give
      // 0x123456.
      return ((replyOf(a, r, 0) & 0xFFFF) << 8) | (replyOf(a, r, 1) & 0xFF);
    default:
      errorRaise(ERR_SYSTEM, "Unknown ADC type: %d", static_cast<int>(a.adcType));
  }
}

// Algorithms 1: shifts and widths of 32 or more leave no bits.
double adcValue(const SensorAdc& a, const uint32_t* replies) {
  uint32_t raw = rawBits(a, replies);
  const uint32_t shift = static_cast<uint32_t>(a.adcShift < 0 ? -a.adcShift : a.adcShift);
  raw = shift >= 32 ? 0 : raw >> shift;
  // Inversion follows the shift and precedes the mask, so the ones it sets above adcBits are
  // dropped. With shift -4 and 8 bits, 0xFF0 becomes 0xFF, then 0xFFFFFF00, and masks to code 0.
  if (a.adcShift < 0) raw = ~raw;
  if (a.adcBits == 0 || a.adcBits >= 32) return a.adcMin;  // no bits: code 0
  raw &= (uint32_t{1} << a.adcBits) - 1;
  const double full = static_cast<double>((uint64_t{1} << a.adcBits) - 1);
  // Code 0 gives adcMin and the all-ones code gives adcMax. With 8 bits and a range of -5 to 5,
  // code 51 gives 51 * 10 / 255 - 5 = -3.
  return raw * (a.adcMax - a.adcMin) / full + a.adcMin;
}

uint16_t finalSensor(uint16_t index) {
  while (row(index).kind == SENSOR_ALIAS) index = row(index).target;
  return index;
}

// Walks an alias chain down to the ADC's end point and applies each sensor's conversion on the way
// back. An ADC maximum of 100 seen through an alias with scale 1.8 and offset 32 gives 212. It
// uses ownConversion rather than toSensorUnits, so the control level does not change the limits. A
// negative scale makes the "max" end the smaller number.
double limitOf(uint16_t index, bool max) {
  const Sensor& s = row(index);
  double v = 0.0;
  switch (s.kind) {
    case SENSOR_ADC:
      v = max ? s.adc.adcMax : s.adc.adcMin;
      break;
    case SENSOR_ALIAS:
      v = limitOf(s.target, max);
      break;
    case SENSOR_LON:
      errorRaise(ERR_SYSTEM, "Attempt to lookup %s value for LON sensor '%s'.", max ? "max" : "min",
                 s.name);
    default:
      break;  // a function has no range: 0.0
  }
  return ownConversion(s, v);
}

// The value goes in before the flags because a waiting query polls valid and then uses the value.
// With fresh 0 the flags stay as they were, so a recomputed value does not count as a new reading.
void store(uint16_t index, double value, uint8_t fresh) {
  SensorStatus& e = sensorStatus[index];
  e.value = value;
  if (fresh) e.valid = e.fresh = 1;
}

// A failed reading stops both processes until the next query.
void suspendEngine() {
  traceMsg("sensEngine: Suspending sensor engine until next query . . .");
  paused = 1;
  // Moving the phase on keeps a resumed LON cycle from repeating the step that failed: a failed
  // array read in phase 1 goes on with phase 2, and a failure in phase 2 ends the cycle.
  ++lonPhase;
}

// LON sensors read one by one: not on demand and in neither array.
bool loneLonSensor(uint16_t i) {
  const Sensor& s = msConfig.sensors[i];
  return s.kind == SENSOR_LON && !s.readOnDemand && !sensorStatus[i].inLonSensorsArray &&
         !sensorStatus[i].inLonStataryArray;
}

uint16_t nextLoneLonSensor(uint16_t from) {
  while (from < sensorCount() && !loneLonSensor(from)) ++from;
  return from;
}

void sensMSEStep() {
  if (paused) return;
  // Room for every sensor of the table, so no model can collect more than it holds.
  std::vector<uint16_t> list;
  list.reserve(sensorCount());
  for (uint16_t i = 0; i < sensorCount(); ++i) {
    const Sensor& s = msConfig.sensors[i];
    if (s.kind == SENSOR_ADC && !s.readOnDemand) list.push_back(i);
  }
  // With nothing to collect there is no exchange to make.
  if (list.empty()) return;
  if (readMSESensorList(static_cast<uint16_t>(list.size()), list.data()) != 0) suspendEngine();
}

// The count is lowered after the error frame returns, so a step that raises an error still lowers
// it. holdSensorEngine relies on this to see zero, and the frame also keeps the error from ending
// the process loop.
void runStep(void (*step)()) {
  ++stepsUnderWay;
  CatchLongJump(step);
  --stepsUnderWay;
}

void sensMSEEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    runStep(sensMSEStep);
    // The wait starts when the step ends, so the real period is one second plus the reading time.
    // The loop keeps ticking while paused, which is why clearing the flag is enough to resume.
    YieldCPU(MSE_PERIOD_USEC);
  }
}

// One tick of the LON cycle; phase 0 runs straight on into phase 1. With lone sensors at 3 and 7,
// the first tick reads the array, the second reads 3 and sets lonIndex to 7, and the third reads 7
// and sets phase 3.
void sensLONStep() {
  if (paused) return;
  if (lonPhase == 0) {
    lonIndex = 0;
    lonPhase = 1;
  }
  if (lonPhase == 1) {
    if (LONReadVarValue("sb", "_sensors") != 0) {
      suspendEngine();
      return;
    }
    // Just the flags are set here; a query fetches the value from the converter later, through
    // readSensor with fresh 0.
    for (uint16_t i = 0; i < sensorCount(); ++i)
      if (sensorStatus[i].inLonSensorsArray) sensorStatus[i].valid = sensorStatus[i].fresh = 1;
    lonPhase = 2;
    return;
  }
  if (lonPhase == 2) {
    const uint16_t at = nextLoneLonSensor(lonIndex);
    if (at >= sensorCount()) {
      lonPhase = 3;
      return;
    }
    if (readSensor(at, 1) != 0) {
      suspendEngine();
      return;
    }
    lonIndex = nextLoneLonSensor(static_cast<uint16_t>(at + 1));
    if (lonIndex >= sensorCount()) lonPhase = 3;
  }
}

void sensLONEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    runStep(sensLONStep);
    // This runs while paused as well, so a phase that suspendEngine pushed past 2 also starts
    // over.
    if (lonPhase > 2) lonPhase = 0;
    YieldCPU(LON_PERIOD_USEC);
  }
}

// A nonzero id may belong to a process that has ended, so it is verified with the system too.
bool running(OsTaskId task) { return task != 0 && osTaskIdVerify(task); }

}  // namespace

uint16_t sensorCount() {
  return msConfig.sensors == trackedTable && trackedCount <= msConfig.nSensors ? trackedCount : 0;
}

// ---- lookups and conversions --------------------------------------------------------------------

int16_t sensorMnemonicIndex(const char* name) {
  if (name == nullptr || sensorCount() == 0) return -1;
  return mnemonicIndex(name, msConfig.sensors, sizeof(Sensor), static_cast<int16_t>(sensorCount()));
}

uint16_t unaliasedSensorNo(uint16_t index) { return finalSensor(index); }

uint16_t unaliasedSensorType(uint16_t index) { return row(finalSensor(index)).kind; }

double adcBitsToSensorUnits(uint16_t index, const uint32_t* replies) {
  const Sensor& s = row(index);
  return toSensorUnits(s, adcValue(s.adc, replies));
}

double sensorMin(uint16_t index) { return limitOf(index, false); }

double sensorMax(uint16_t index) { return limitOf(index, true); }

uint32_t sensorADCSteps(uint16_t index) {
  const Sensor& s = row(finalSensor(index));
  if (s.kind != SENSOR_ADC) errorRaise(ERR_SYSTEM, "Unknown ADC type: %d", -1);
  switch (s.adc.adcType) {
    case 0:
    case 1:
    case 3:
      return s.adc.adcBits >= 32 ? 1 : uint32_t{1} << s.adc.adcBits;
    case 2:
      return TYPE2_STEPS;
    default:
      errorRaise(ERR_SYSTEM, "Unknown ADC type: %d", static_cast<int>(s.adc.adcType));
  }
}

double adcSensorResolution(uint16_t index) {
  const uint32_t steps = sensorADCSteps(index);
  // Widths of 0 or of 32 and more have one step, and dividing by steps - 1 would then divide by
  // zero. For 12 bits over 0 to 10 the result is 10 / 4095, about 0.00244. Both limits take the
  // index as given, so an alias gets its resolution in its own units.
  if (steps <= 1) return 0.0;
  // The range is in sensor units already, its scale applied once.
  return (sensorMax(index) - sensorMin(index)) / (steps - 1.0);
}

// ---- reading ------------------------------------------------------------------------------------

double readMSESensorValue(uint16_t index, uint8_t fresh) {
  const Sensor& s = row(index);
  // The stored value is already in sensor units, so it must not be converted a second time.
  if (!fresh) return sensorStatus[index].value;
  return readMSESensorRowValue(s);
}

double readMSESensorRowValue(const Sensor& s) {
  OPCList list = s.adc.readList;
  // A failed exchange raises here, so the conversion sees replies of a successful one.
  ThrowOnStatus(msXfrG(&list));
  return toSensorUnits(s, adcValue(s.adc, list.reply));
}

double readLONSensorValue(uint16_t index, uint8_t fresh) {
  const Sensor& s = row(index);
  double v = 0.0;
  ThrowOnStatus(LONGetVarValue(s.lon.lonNode, s.lon.lonVariable, fresh, &v));
  return toSensorUnits(s, v);
}

// The index is checked outside the error frame: a bad index raises to the caller, and the store
// after a caught error stays within the table.
int32_t readSensor(uint16_t index, uint8_t fresh) {
  const Sensor& s = row(index);
  const int32_t caught = CatchLongJump([&] {
    double v = 0.0;
    switch (s.kind) {
      case SENSOR_ALIAS:
        // The target is read first because its status entry is the input of the alias's
        // conversion. The recursion handles chains, which must end in a sensor that is no alias.
        readSensor(s.target, fresh);
        v = toSensorUnits(s, sensorStatus[s.target].value);
        break;
      case SENSOR_FUNCTION:
        v = toSensorUnits(s, s.compute != nullptr ? s.compute() : 0.0);
        break;
      case SENSOR_ADC:
        v = readMSESensorValue(index, fresh);
        break;
      case SENSOR_LON:
        v = readLONSensorValue(index, fresh);
        break;
      default:
        errorRaise(ERR_SYSTEM, "Attempt to read unknown sensor type = %d.",
                   static_cast<int>(s.kind));
    }
    store(index, v, fresh);
  });
  if (caught != 0) store(index, 0.0, fresh);
  return caught;
}

int32_t readMSESensorList(uint16_t count, const uint16_t* indices) {
  const int32_t caught = CatchLongJump([&] {
    OPCList list;
    opcListInit(&list);
    for (uint16_t k = 0; k < count; ++k) {
      const Sensor& s = row(indices[k]);
      if (s.kind != SENSOR_ADC)
        errorRaise(ERR_SYSTEM, "Sensor '%s' is not read by the MS electronics.", s.name);
      // Unmerged: each sensor's replies must stay where its own opcodes put them.
      opcListAppendOPCList(&list, &s.adc.readList, 0);
    }
    ThrowOnStatus(msXfrG(&list));
    // Start of the current sensor's replies within the joint list. Read lists of 1, 4 and 2
    // opcodes start at 0, 1 and 5, which holds because the lists were appended in the same order.
    uint16_t at = 0;
    for (uint16_t k = 0; k < count; ++k) {
      const Sensor& s = msConfig.sensors[indices[k]];
      store(indices[k], adcBitsToSensorUnits(indices[k], &list.reply[at]), 1);
      at = static_cast<uint16_t>(at + s.adc.readList.count);
    }
  });
  if (caught != 0) {
    // An index out of range may be the very error that was caught, so it is passed over here.
    // Sensors already converted before the error are overwritten with 0.0 too.
    for (uint16_t k = 0; k < count; ++k)
      if (indices[k] < sensorCount()) store(indices[k], 0.0, 1);
  }
  return caught;
}

double getLastSensorValue(uint16_t index) {
  const Sensor& s = row(index);
  if (s.readOnDemand) {
    readSensor(index, 1);
    return sensorStatus[index].value;
  }
  if (paused) {
    traceMsg("getLastSensorValue: Resuming engine for query . . .");
    paused = 0;
    YieldCPU(RESUME_USEC);
  }
  // The wait is on the final sensor, since the reading processes do not read aliases themselves.
  const uint16_t u = finalSensor(index);
  if (!sensorStatus[u].valid) {
    traceMsg("Waiting for sensor '%s' value to get read for 1st time . . .", row(u).name);
    TqTimerValue start;
    readTqTimer(&start);
    // A failure recorded by readMSESensorList or by a fresh readSensor sets valid as well, so it
    // ends the wait with 0.0.
    while (!sensorStatus[u].valid) {
      if (timeSince(&start) > FIRST_VALUE_LIMIT_USEC) {
        postError(ERR_SYSTEM, "Timeout waiting for sensor value '%s' to be read.", row(u).name);
        break;
      }
      YieldCPU(QUERY_POLL_USEC);
    }
  }
  readSensor(index, 0);
  sensorStatus[index].fresh = 0;
  return sensorStatus[index].value;
}

void noteStatarySensorsRead() {
  for (uint16_t i = 0; i < sensorCount(); ++i)
    if (sensorStatus[i].inLonStataryArray) sensorStatus[i].valid = sensorStatus[i].fresh = 1;
}

void pauseSensorEngine() { paused = 1; }

int holdSensorEngine() {
  // The flag is set before waiting; in the other order a new step could begin just after the count
  // was seen as zero. It stays set on return, also after the time-out.
  paused = 1;
  TqTimerValue start;
  readTqTimer(&start);
  while (stepsUnderWay != 0) {
    if (timeSince(&start) > HOLD_LIMIT_USEC) {
      traceMsg("holdSensorEngine: a sensor reading is still under way.");
      return -1;
    }
    YieldCPU(QUERY_POLL_USEC);
  }
  return 0;
}
void resumeSensorEngine() { paused = 0; }
uint8_t sensorEnginePaused() { return paused; }

// ---- start-up -----------------------------------------------------------------------------------

int initSensorVars(uint8_t powerOn) {
  if (powerOn) {
    // The tracking is cleared first and set again once the table exists, so a failed allocation
    // leaves sensorCount at 0 and no index passes the range check.
    trackedCount = 0;
    trackedTable = nullptr;
    sensorStatus = nullptr;
    const uint16_t n = msConfig.sensors != nullptr ? msConfig.nSensors : 0;
    if (n != 0) {
      sensorStatus = static_cast<SensorStatus*>(
          tqMalloc(n * sizeof(SensorStatus), "MS Sensor Value Tracking List"));
      if (sensorStatus == nullptr) {
        postError(ERR_SYSTEM, "initRt: Error allocating sensor status table.");
        return -1;
      }
      trackedCount = n;
      trackedTable = msConfig.sensors;
    }
    for (uint16_t i = 0; i < sensorCount(); ++i) sensorStatus[i] = SensorStatus{};
    lonPhase = 0;
    lonIndex = 0;
    paused = 0;
    sensorInstallLowerHooks();
  }
  for (uint16_t i = 0; i < sensorCount(); ++i) {
    SensorStatus& e = sensorStatus[i];
    e.inLonSensorsArray = e.inLonStataryArray = 0;
    if (msConfig.sensors[i].readOnDemand) continue;
    // The marks follow the alias chain, so an alias of a LON sensor gets its target's marks.
    // On-demand sensors keep both at 0.
    const Sensor& u = msConfig.sensors[finalSensor(i)];
    if (u.kind != SENSOR_LON) continue;
    e.inLonSensorsArray =
        LONSourceIncludes("sb", "_sensors", u.lon.lonNode, u.lon.lonVariable, LON_INPUT);
    e.inLonStataryArray =
        LONSourceIncludes("sb", "_statary", u.lon.lonNode, u.lon.lonVariable, LON_INPUT);
  }
  return 0;
}

int initSensor(uint8_t powerOn) {
  if (!powerOn || sensorCount() == 0) return 0;
  if (!running(sensorMseTask)) {
    sensorMseTask = CreateProcess(sensMSEEngine, "SNSM", 0, MSE_PRIORITY, 0);
    if (sensorMseTask == 0) {
      postError(ERR_SYSTEM, "Error installing sensor MSE reading process.");
      return -1;
    }
    RegisterProcWNMSTOE(sensorMseTask);
  }
  // A failure here leaves SNSM running; a later power-on call finds it alive and does not create
  // it twice.
  if (msIsHeron() && !running(sensorLonTask)) {
    sensorLonTask = CreateProcess(sensLONEngine, "SNSL", 0, LON_PRIORITY, 0);
    if (sensorLonTask == 0) {
      postError(ERR_SYSTEM, "Error installing sensor LON reading process.");
      return -2;
    }
    RegisterProcWNMSTOE(sensorLonTask);
  }
  return 0;
}

void termSensor() {
  for (OsTaskId* task : {&sensorMseTask, &sensorLonTask}) {
    if (running(*task)) KillProcess(*task);
    *task = 0;
  }
  // A process killed inside a step does not get to lower the count, and holdSensorEngine would
  // then wait until its time-out.
  stepsUnderWay = 0;
}
