// The engine program's time bursts, as engine_bursts.h says.
#include "platform/devices/engine/engine_bursts.h"

#include <algorithm>
#include <utility>

uint64_t engineBurstQuietScans(uint64_t coefs) { return std::max<uint64_t>(coefs, 2); }

bool engineTimeBursts(EngineBursts& state, float factor, bool noLag, std::vector<float>& values) {
  ++state.taken;
  if (noLag) {
    state.given = values;
    state.held.clear();
    return true;
  }
  // The zeros keep the scan's length, so the caller still gets one value per point. The scan
  // itself waits in `held` for its successor.
  if (state.taken == 1) {
    state.held = values;
    std::fill(values.begin(), values.end(), 0.0f);
    return false;
  }
  std::vector<float> out = std::move(state.held);
  // Scan 0 has only its successor: it is given out as taken.
  if (state.taken > 2) {
    // With factor 3 and neighbours 10 and 20, a point of 70 exceeds both 30 and 60 and becomes 15,
    // while 50 stays.
    const double b = factor;
    const std::vector<float>& before = state.given;
    for (size_t p = 0; p < out.size(); ++p) {
      if (p >= before.size() || p >= values.size()) continue;
      const double x = out[p], l = before[p], r = values[p];
      if (x > b * l && x > b * r) out[p] = static_cast<float>((l + r) / 2.0);
    }
  }
  // The new scan is held as taken, without replacements.
  state.held = std::move(values);
  state.given = out;
  values = std::move(out);
  return true;
}
