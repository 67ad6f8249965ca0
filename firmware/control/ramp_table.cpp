// The zones' ramp tables and the engine that follows the running one, as ramp_table.h says.
#include "firmware/control/ramp_table.h"

#include "firmware/control/ms_utils.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

OsTaskId rampTask = 0;
OsSemId rampTableResource = nullptr;

namespace {

constexpr uint32_t LOCK_WAIT_USEC = 10000000;
constexpr uint32_t STEP_USEC = 100000;
constexpr int RAMP_STACK_ARG = 0;  // 16 KB
constexpr int RAMP_PRIORITY = 0;   // operating-system priority 255
constexpr uint8_t RAMP_FOREGROUND = 50;

// The one running table: which zone, its points and count, where it is, whether it is done.
struct RampEngine {
  TqTimerValue start;
  uint16_t zone;
  RampTable* table;
  RampPoint* points;
  uint16_t count;
  uint16_t current;
  uint8_t done;
  uint8_t created;
};
RampEngine engine{};
OsSemId& rtbl = rampTableResource;

// "RTBL" for a scope. A lock that cannot be had is posted; the caller decides whether to go on.
class RtblHold {
 public:
  RtblHold() : held_(rtbl != nullptr && LockResource(rtbl, 1, LOCK_WAIT_USEC) == 0) {
    if (!held_) postError(ERR_SYSTEM, "Error locking Ramp Table resource.");
  }
  RtblHold(const RtblHold&) = delete;
  RtblHold& operator=(const RtblHold&) = delete;
  ~RtblHold() {
    if (held_) UnlockResource(rtbl);
  }
  bool held() const { return held_; }

 private:
  bool held_;
};

double secondsSinceStart() {
  TqTimerValue now;
  readTqTimer(&now);
  return elapsedTime(&engine.start, &now);
}

// Drives the zone to the table's value now, when one applies.
void applyPresentValue(uint16_t zone, RampTable* table) {
  float v = 0.0f;
  if (rampTableValue(zone, table, secondsSinceStart(), &v)) zoneSetValue(zone, v);
}

double maxHoldSeconds(uint16_t zone) {
  return zone < zoneCount() ? msConfig.zones[zone].maxHoldSeconds : 0.0;
}

int sortOrder(const void* a, const void* b) {
  return comparePoints(static_cast<const RampPoint*>(a), static_cast<const RampPoint*>(b));
}

bool running(OsTaskId task) { return task != 0 && osTaskIdVerify(task); }

void rampTableEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    {
      RtblHold hold;
      // Without the lock the points may be being sorted: the step waits for the next tick.
      if (hold.held()) {
        const int32_t caught = CatchLongJump(rampTableSub);
        if (caught != 0)
          postError(ERR_SYSTEM, "Execution error ramping zones = %ld", static_cast<long>(caught));
      }
    }
    YieldCPU(STEP_USEC);
  }
}

}  // namespace

void rampTableInit(uint8_t powerOn) {
  if (!powerOn) return;
  // A RAMP left from an earlier start goes on with the new state rather than run twice.
  const uint8_t created = running(rampTask) ? 1 : 0;
  if (!created) rampTask = 0;
  engine = RampEngine{};
  engine.done = 1;
  engine.created = created;
  rtbl = RegisterResource("RTBL", 1, 1);
  if (rtbl == nullptr) postError(ERR_SYSTEM, "Error registering ramp table resource.");
}

void rampTableStructInit(uint16_t, RampTable* table) {
  table->active = 0;
  table->offset = 0.0;
  table->pointCount = 0;
}

int rampTableEntryAdd(uint16_t, RampTable* table, double time, float value) {
  if (table->pointCount >= table->capacity) return -1;
  table->points[table->pointCount++] = RampPoint{value, time, 0.0};
  return 0;
}

void rampTableUpdate(uint16_t, RampTable* table) {
  // Only the engine's own table pauses it while the points move; another table's sort leaves the
  // running ramp alone.
  const bool engines = engine.table == table;
  if (engines) engine.done = 1;
  const uint16_t n = table->pointCount;
  RampPoint* p = table->points;
  mgSort(p, n, sizeof(RampPoint), sortOrder);
  for (uint16_t i = 0; i + 1 < n; ++i) {
    const double span = p[i + 1].time - p[i].time;
    // Points of equal time make a step of no length, which nothing interpolates over.
    p[i].rate = span != 0.0 ? (p[i + 1].value - p[i].value) / span : 0.0;
  }
  if (n > 0) p[n - 1].rate = 0.0;
  RtblHold hold;
  if (engines && table->active) {
    engine.count = n;
    engine.current = 0;
    if (n > 0) engine.done = 0;
  }
}

void rampTableStart(uint16_t zone, RampTable* table) {
  if (!engine.created) {
    rampTask =
        CreateProcess(rampTableEngine, "RAMP", RAMP_STACK_ARG, RAMP_PRIORITY, RAMP_FOREGROUND);
    if (rampTask != 0) engine.created = 1;
  }
  RtblHold hold;
  engine.zone = zone;
  engine.table = table;
  engine.points = table->points;
  engine.count = table->pointCount;
  engine.current = 0;
  engine.done = engine.count == 0 ? 1 : 0;
  readTqTimer(&engine.start);
  table->active = 1;
}

void rampTableStop(uint16_t zone, RampTable* table) {
  RtblHold hold;
  const int32_t caught = CatchLongJump([&] {
    if (!table->active) return;
    table->active = 0;
    if (table->pointCount > 0) applyPresentValue(zone, table);
  });
  if (caught != 0)
    postError(ERR_SYSTEM, "Execution error stopping zone ramping = %ld", static_cast<long>(caught));
  engine.done = 1;
}

void rampTableClear(uint16_t zone, RampTable* table) {
  {
    RtblHold hold;
    const int32_t caught = CatchLongJump([&] {
      if (!table->active) return;
      applyPresentValue(zone, table);
      // Another zone's running table goes on.
      if (engine.table == table) engine.done = 1;
    });
    if (caught != 0)
      postError(ERR_SYSTEM, "Execution error clearing ramp table = %ld", static_cast<long>(caught));
  }
  table->pointCount = 0;
}

void rampTableOfsSet(uint16_t zone, RampTable* table, float offset) {
  table->offset = offset;
  RtblHold hold;
  const int32_t caught = CatchLongJump([&] {
    if (!table->active || table->pointCount == 0) return;
    applyPresentValue(zone, table);
    if (engine.table == table) {
      engine.current = 0;
      engine.done = 0;
    }
  });
  if (caught != 0)
    postError(ERR_SYSTEM, "Execution error adjusting ramp table offset = %ld",
              static_cast<long>(caught));
}

int rampTableValue(uint16_t, RampTable* table, double seconds, float* value) {
  const uint16_t n = table->pointCount;
  const RampPoint* p = table->points;
  uint16_t later = 0;
  while (later < n && p[later].time <= seconds) ++later;
  if (later == 0) return 0;  // the first point is still ahead (or there is none)
  double v;
  if (later == n) {
    v = p[n - 1].value;
  } else {
    const RampPoint& before = p[later - 1];
    v = before.value + (seconds - before.time) * before.rate;
  }
  *value = static_cast<float>(v + table->offset);
  return 1;
}

int rampTableOfsCheck(uint16_t, RampTable*, double) { return 0; }

int rampTableRateCheck(uint16_t, RampTable*, double) { return 0; }

int comparePoints(const RampPoint* a, const RampPoint* b) { return a->time > b->time ? 1 : 0; }

void rampTableSub() {
  if (engine.done || engine.points == nullptr || engine.count == 0) return;
  const double t = secondsSinceStart();
  const RampPoint* p = engine.points;
  if (engine.current < engine.count && t < p[engine.current].time) return;
  while (engine.current < engine.count && t >= p[engine.current].time) ++engine.current;
  const double offset = engine.table->offset;
  if (engine.current >= engine.count) {
    zoneSetValue(engine.zone, p[engine.count - 1].value + offset);
    engine.done = 1;
    return;
  }
  // Every point before the current one has been reached, and the first always has by now.
  const uint16_t c = engine.current;
  const double hold = p[c].time - p[c - 1].time;
  if (c + 1 < engine.count && p[c - 1].rate == 0.0 && hold <= maxHoldSeconds(engine.zone)) {
    traceMsg("rampTableSub: Starting full ramp (%.2lf - %.2lf).", p[c].value + offset,
             p[c + 1].value + offset);
    zoneRampStart(engine.zone, p[c].rate, hold, -1.0, p[c].value + offset,
                  p[c + 1].value + offset);
    engine.current = static_cast<uint16_t>(c + 1);
    return;
  }
  traceMsg("rampTableSub: Starting smpl ramp (%.2lf - %.2lf).", p[c].value + offset,
           p[c].value + offset);
  float present = 0.0f;
  rampTableValue(engine.zone, engine.table, t, &present);
  zoneRampStart(engine.zone, p[c - 1].rate, 0.0, -1.0, present, p[c].value + offset);
}

void termRampTable() {
  if (running(rampTask)) KillProcess(rampTask);
  rampTask = 0;
  engine = RampEngine{};
  engine.done = 1;
  if (rtbl != nullptr) UnRegisterResource(rtbl);
  rtbl = nullptr;
}
