// The zones' ramp tables, as ramp_table.h says.
#include "firmware/control/ramp_table.h"

#include "firmware/control/zone.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"

OsSemId rampTableResource = nullptr;

namespace {

constexpr uint32_t LOCK_WAIT_USEC = 10000000;

// The one running table: when it started, whether it is done.
struct RampEngine {
  TqTimerValue start;
  uint8_t done;
};
RampEngine engine{};
OsSemId& rtbl = rampTableResource;

// "RTBL" for a scope. A lock that cannot be had is posted; the caller decides whether to go on.
class RtblHold {
 public:
  RtblHold() : held_(rtbl != nullptr && LockResource(rtbl, 1, LOCK_WAIT_USEC) == 0) {
    if (!held_) postError(-310, "Error locking Ramp Table resource.");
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

}  // namespace

void rampTableInit(uint8_t powerOn) {
  if (!powerOn) return;
  engine = RampEngine{};
  engine.done = 1;
  rtbl = RegisterResource("RTBL", 1, 1);
  if (rtbl == nullptr) postError(-310, "Error registering ramp table resource.");
}

void rampTableStructInit(uint16_t, RampTable* table) {
  table->active = 0;
  table->offset = 0.0;
  table->pointCount = 0;
}

void rampTableStop(uint16_t zone, RampTable* table) {
  RtblHold hold;
  const int32_t caught = CatchLongJump([&] {
    if (!table->active) return;
    table->active = 0;
    if (table->pointCount > 0) applyPresentValue(zone, table);
  });
  if (caught != 0)
    postError(-310, "Execution error stopping zone ramping = %ld", static_cast<long>(caught));
  engine.done = 1;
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

void termRampTable() {
  engine = RampEngine{};
  engine.done = 1;
  if (rtbl != nullptr) UnRegisterResource(rtbl);
  rtbl = nullptr;
}
