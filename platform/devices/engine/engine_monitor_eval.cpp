// The engine program's acquisition monitor, evaluated after each set as engine_monitor_eval.h
// says, from the monitor block by the engine's own offsets.
#include "platform/devices/engine/engine_monitor_eval.h"

#include "platform/devices/engine/engine_records.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// Evaluates the monitor block against one set's points and the stored analog readings. For each
// entry in use, evaluate computes a value, passes it to trigger, and folds the hit into the
// entry's subset; the subsets then give the group output and the destinations. block and fake
// supply the state beforehand, while runStart clears the readings and histories but keeps the
// block. Since trigger advances its input's history, evaluate must run once per set, in time
// order.
constexpr size_t BLOCK_WORDS = 850;
constexpr uint32_t SUBSETS = 31;
// The sections lie end to end: 32 + 3 x 27 = 113, 113 + 16 x 39 = 737, 737 + 4 x 20 = 817, 817 + 3
// x 11 = 850. Changing one size means moving every base after it.
constexpr uint32_t ANALOG_BASE = 32, ANALOG_WORDS = 27, ANALOG_TRIGGER = 8, ANALOGS = 3;
constexpr uint32_t ION_BASE = 113, ION_WORDS = 39, ION_TRIGGER = 20, IONS = 16;
constexpr uint32_t TIC_BASE = 737, TIC_WORDS = 20, TIC_TRIGGER = 1, TICS = 4;
constexpr uint32_t DEST_BASE = 817, DEST_WORDS = 11, DESTS = 3;
constexpr uint32_t MAX_MASSES = 16;
// Trigger part: rising threshold, rising combine, slope, subset.
constexpr uint32_t T_THRESHOLD = 2, T_COMBINE = 3, T_SLOPE = 4, T_SUBSET = 8;
// Subset and rising combine codes as the engine reads them.
constexpr uint32_t C_AND = 1, C_OR = 2, C_THRESHOLD = 3, C_SLOPE = 4;
constexpr uint32_t ION_MAX = 1, ION_MIN = 2, ION_SUM = 3;
constexpr uint32_t KIND_ANALOG = 1, KIND_ION = 2, KIND_TIC = 3;
constexpr uint32_t STATUS_IN_USE = 1, STATUS_TRIGGER = 2;
constexpr uint32_t FAKE_WORDS = 6;

float f32(uint32_t w) { return std::bit_cast<float>(w); }

uint32_t statusWord(uint32_t kind, uint32_t number) {
  return kind << 28 | (number & 0xFF) << 16 | STATUS_IN_USE;
}

// The range test comes first because shifting a 32-bit mask by 32 or more is undefined.
bool watched(uint32_t mask, uint32_t slot) { return slot < 32 && (mask >> slot & 1) != 0; }

// An ion entry's value over the watched points: maximum, minimum or sum around each listed code.
float ionValue(const uint32_t* e, const std::vector<EngineMonitorPoint>& points) {
  const uint32_t mask = e[0], type = e[1];
  // The cap keeps the code list within words 4 to 19; the trigger part starts at word 20.
  const uint32_t n = std::min(e[2], MAX_MASSES);
  const double half = static_cast<int32_t>(e[3]) / 2.0;
  // With no point in any window, a minimum stays at 1.0e38 while a maximum or sum stays at 0.
  double v = type == ION_MIN ? 1.0e38 : 0.0;
  for (uint32_t k = 0; k < n; ++k) {
    const int64_t dac = e[4 + k];
    for (size_t j = 0; j < points.size(); ++j) {
      const EngineMonitorPoint& p = points[j];
      if (!watched(mask, p.slot)) continue;
      const double distance = static_cast<double>(std::llabs(p.code - dac));
      // A window word of 3 gives half = 1.5, so points up to 2 codes away count. A point within
      // reach of two listed codes is visited for both, and a sum adds it twice.
      if (distance > half + 0.5) continue;
      const double a = p.value;
      if (type == ION_MAX) {
        v = std::max(v, a);
      } else if (type == ION_SUM) {
        v += a;
      } else if (type == ION_MIN) {
        v = std::min(v, a);
        // A window wider than the spacing of the points around it holds positions that were
        // not sampled: they count as 0.
        const auto neighbour = [&](size_t i) -> double {
          // At the end of the list or of the slot's run there is no neighbour, and the point's own
          // code stands in as the distance.
          if (i >= points.size() || points[i].slot != p.slot) return static_cast<double>(std::llabs(p.code));
          return static_cast<double>(std::llabs(p.code - points[i].code));
        };
        const double before = j == 0 ? static_cast<double>(std::llabs(p.code)) : neighbour(j - 1);
        const double after = neighbour(j + 1);
        // For points at 100, 110 and 120, a window of 10 has half = 5, below the distance of 10 on
        // both sides, so the point at 110 makes the minimum 0. A window of 20 has half = 10 and
        // keeps the measured value.
        if (half > 0.0 && half < before && half < after) v = 0.0;
      }
    }
  }
  return static_cast<float>(v);
}

}  // namespace

float engineDeliveredAbundance(bool revision2, uint32_t code, float value) {
  constexpr uint32_t PROFILE = 2, CAPTURE = 5;
  const uint32_t a = engineAbundanceU32(value);
  if (revision2 || code == PROFILE || code == CAPTURE) return static_cast<float>(a);
  const uint32_t packed = enginePackedAbundance(a);
  // The low 14 bits are shifted left by 3 for each step of the exponent above them: 0x8064 has
  // exponent 2 and mantissa 100, giving 100 << 6 = 6400.
  return static_cast<float>((packed & 0x3FFFu) << (3 * (packed >> 14)));
}

void EngineMonitor::block(const std::vector<uint32_t>& words) {
  block_ = words;
  // Padding with zeros marks absent entries as unused and lets evaluate index every section
  // without further size checks.
  block_.resize(BLOCK_WORDS, 0);
}

void EngineMonitor::fake(const std::vector<uint32_t>& words) {
  if (words.size() < FAKE_WORDS) return;
  for (uint32_t i = 0; i < ANALOGS; ++i) {
    readings_[i].push_back(Reading{words[2 * i], words[2 * i + 1]});
    // The first input restarts the maximum, so the result is the newest time of this call alone,
    // not of earlier ones.
    lastFakeMs_ = i == 0 ? words[1] : std::max(lastFakeMs_, words[2 * i + 1]);
  }
  faked_ = true;
}

void EngineMonitor::runStart() {
  for (auto& r : readings_) r.clear();
  faked_ = false;
  lastFakeMs_ = 0;
  for (History& h : history_) h = History{};
}

float EngineMonitor::analogValue(const uint32_t* e, uint32_t input, uint32_t nowMs) const {
  const float low = f32(e[6]), high = f32(e[7]);
  const uint32_t steps = e[5];
  const double delayMs = ainDelayIgnored ? 0.0 : static_cast<double>(f32(e[3])) * 1000.0;
  // Computed as a double so that a delay longer than the run so far gives a negative cutoff
  // instead of wrapping.
  const double cutoff = static_cast<double>(nowMs) - delayMs;
  const uint32_t type = e[0];
  const std::vector<Reading>& list = readings_[type >= 1 && type <= ANALOGS ? type - 1 : input];
  uint32_t count = 0;
  // The search goes backwards by arrival and stops at the first reading old enough, so it finds
  // the newest one only if readings arrive in time order.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (static_cast<double>(it->timeMs) <= cutoff) {
      count = it->count;
      break;
    }
  }
  if (steps == 0) return low;
  // With low 0, high 10 and steps 1000, a count of 250 gives 2.5.
  return low + static_cast<float>(count) * (high - low) / static_cast<float>(steps);
}

bool EngineMonitor::trigger(const uint32_t* t, uint32_t input, float x0, uint32_t nowMs) {
  History& h = history_[input];
  const float threshold = f32(t[T_THRESHOLD]), slopeLimit = f32(t[T_SLOPE]);
  const bool thresholdHit = x0 >= threshold;
  double slope = 0.0;
  const uint32_t dtMs = nowMs - h.t1;
  // Two sets with the same time word leave the slope at 0, which avoids dividing by zero.
  if (h.seen >= (slopeTwoPoints ? 1u : 2u) && dtMs != 0) {
    const double dt = dtMs / 1000.0;
    // Values 10, 20, 40 with 500 ms between the last two sets give (30 - 15) / 0.5 = 30 per
    // second; the two-point form gives (40 - 20) / 0.5 = 40.
    slope = slopeTwoPoints ? (static_cast<double>(x0) - h.x1) / dt
                           : ((static_cast<double>(x0) + h.x1) / 2.0 -
                              (static_cast<double>(h.x1) + h.x2) / 2.0) / dt;
  }
  bool slopeHit = false;
  // The slope test follows a peak: a steep rise opens it, the hit then holds through the apex
  // (first slope at or below 0) until a steep fall fixes the end, after which only a steep fall
  // still counts. A start at 1000 ms and apex at 3000 ms predict an end at 5000 ms.
  if (h.start == 0) {
    slopeHit = slope >= slopeLimit;
  } else if (h.apex == 0) {
    slopeHit = true;
    if (slope <= 0.0) h.apex = nowMs;
  } else if (h.end == 0) {
    slopeHit = true;
    if (slope <= -slopeLimit) h.end = h.apex + (h.apex - h.start);
  } else {
    slopeHit = slope <= -slopeLimit;
  }
  bool hit = false;
  switch (t[T_COMBINE]) {
    case C_OR: hit = thresholdHit || slopeHit; break;
    case C_AND: hit = thresholdHit && slopeHit; break;
    case C_THRESHOLD: hit = thresholdHit; break;
    case C_SLOPE: hit = slopeHit; break;
    default: hit = false; break;
  }
  // Past the predicted end even a threshold hit is dropped. That miss clears the three times
  // below, so the next set can open a new peak.
  if (h.end != 0 && nowMs > h.end) hit = false;
  if (hit) {
    if (h.start == 0) h.start = nowMs;
  } else {
    h.start = h.apex = h.end = 0;
  }
  // The history shifts on misses too, and only after the slope has used the old values; x2 must
  // take x1 before x1 is overwritten.
  h.x2 = h.x1;
  h.x1 = x0;
  h.t1 = nowMs;
  if (h.seen < 3) ++h.seen;
  return hit;
}

EngineMonitorValues EngineMonitor::evaluate(const std::vector<EngineMonitorPoint>& points,
                                            uint32_t runClockMs) {
  EngineMonitorValues out;
  out.timeMs = faked_ ? lastFakeMs_ : runClockMs;
  if (block_.size() < BLOCK_WORDS) return out;
  const uint32_t* b = block_.data();
  bool subsetState[SUBSETS];
  // AND subsets start true and the rest false, so the first joined trigger decides. An AND subset
  // that no trigger joins stays true.
  for (uint32_t s = 0; s < SUBSETS; ++s) subsetState[s] = b[s] == C_AND;
  const auto join = [&](const uint32_t* t, bool hit) {
    const uint32_t s = t[T_SUBSET];
    if (s >= SUBSETS) return;
    if (b[s] == C_AND) subsetState[s] = subsetState[s] && hit;
    else if (b[s] == C_OR) subsetState[s] = subsetState[s] || hit;
  };
  uint32_t input = 0;
  // A skipped entry still advances input, so each entry keeps its fixed place in the values,
  // status words and histories.
  for (uint32_t i = 0; i < ANALOGS; ++i, ++input) {
    const uint32_t* e = b + ANALOG_BASE + ANALOG_WORDS * i;
    if (e[0] == 0) continue;
    const float v = analogValue(e, i, out.timeMs);
    const bool hit = trigger(e + ANALOG_TRIGGER, input, v, out.timeMs);
    out.values[input] = v;
    out.status[input] = statusWord(KIND_ANALOG, e[0]) | (hit ? STATUS_TRIGGER : 0);
    join(e + ANALOG_TRIGGER, hit);
  }
  for (uint32_t i = 0; i < IONS; ++i, ++input) {
    const uint32_t* e = b + ION_BASE + ION_WORDS * i;
    if (e[0] == 0) continue;
    const float v = ionValue(e, points);
    const bool hit = trigger(e + ION_TRIGGER, input, v, out.timeMs);
    out.values[input] = v;
    out.status[input] = statusWord(KIND_ION, i + 1) | (hit ? STATUS_TRIGGER : 0);
    join(e + ION_TRIGGER, hit);
  }
  for (uint32_t i = 0; i < TICS; ++i, ++input) {
    const uint32_t* e = b + TIC_BASE + TIC_WORDS * i;
    if (e[0] == 0) continue;
    double sum = 0.0;
    for (const EngineMonitorPoint& p : points)
      if (watched(e[0], p.slot)) sum += p.value;
    const float v = static_cast<float>(sum);
    const bool hit = trigger(e + TIC_TRIGGER, input, v, out.timeMs);
    out.values[input] = v;
    out.status[input] = statusWord(KIND_TIC, i + 1) | (hit ? STATUS_TRIGGER : 0);
    join(e + TIC_TRIGGER, hit);
  }
  // The group output: subset 0's operation over the subsets in use, in order.
  bool output = false;
  if (b[0] == C_OR || b[0] == C_AND) {
    output = b[0] == C_AND;
    // The first subset with any other code ends the loop: codes 2, 1, 0, 2 combine subsets 0 and 1
    // by OR and ignore subset 3.
    for (uint32_t s = 0; s < SUBSETS && (b[s] == C_OR || b[s] == C_AND); ++s)
      output = b[0] == C_AND ? output && subsetState[s] : output || subsetState[s];
  }
  out.output = output ? 1 : 0;
  for (uint32_t d = 0; d < DESTS; ++d) {
    const uint32_t* e = b + DEST_BASE + DEST_WORDS * d;
    const uint32_t id = e[0];
    if (id < 1 || id > DESTS) continue;
    const bool activeHigh = e[4] != 0;
    // The id, not the entry's position, picks the output, so a later entry with the same id
    // overwrites an earlier one. With word 4 zero, an inactive group gives 1.
    out.outputs[id - 1] = output == activeHigh ? 1 : 0;
  }
  return out;
}
