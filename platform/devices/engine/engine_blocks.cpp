// The engine's reading of its acquisition parameter block and dynamic ramp table, by the offsets
// of its own program: what the test control shows of the last block of each.
#include <bit>

#include "platform/devices/engine/engine_acquire.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/devices/engine/engine_wire.h"

namespace {
float f(uint32_t w) { return std::bit_cast<float>(w); }
int32_t i(uint32_t w) { return static_cast<int32_t>(w); }

// An opcode set: a zero word, the count, then entries of five words.
std::vector<EngineOpcEntry> opcodes(const uint32_t* set) {
  std::vector<EngineOpcEntry> out;
  const uint32_t n = set[1] > 100 ? 100 : set[1];
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t* e = set + 2 + 5 * k;
    out.push_back(EngineOpcEntry{e[0], e[1], e[2], e[3], e[4]});
  }
  return out;
}

// A ramp slot: lens opcode, level count, 32 pairs.
EngineRamp ramp(const uint32_t* slot) {
  EngineRamp r;
  r.lensOpcode = slot[0];
  const uint32_t n = slot[1] > 32 ? 32 : slot[1];
  for (uint32_t k = 0; k < n; ++k) r.levels.emplace_back(slot[2 + 2 * k], slot[3 + 2 * k]);
  return r;
}

EngineAcqRange range(const uint32_t* w) {
  EngineAcqRange r;
  r.usecPerTic = f(w[0]);
  r.sweeps = w[1];
  r.settleUs = w[2];
  r.retraceUs = w[3];
  r.passes = w[4];
  r.tics = i(w[5]);
  r.step = i(w[6]);
  r.lowSettle = i(w[7]);
  r.lowFilter = i(w[8]);
  r.lowData = i(w[9]);
  r.highData = i(w[10]);
  r.highFilter = i(w[11]);
  r.highSettle = i(w[12]);
  r.nextStart = i(w[13]);
  r.spare = i(w[14]);
  r.dynamicOffset = f(w[15]);
  r.burst = f(w[16]);
  r.flagA = w[17];
  r.flagB = w[18];
  r.peak = w[19];
  r.threshold = f(w[20]);
  r.ceiling = f(w[21]);
  return r;
}

EngineAcqSignal signal(const uint32_t* s) {
  EngineAcqSignal g;
  g.number = i(s[0]);
  g.code = s[1];
  g.inverseStep = f(s[2]);
  g.flybackUs = s[3];
  g.extraUs = s[4];
  g.gain = f(s[5]);
  for (int b = 0; b < 4; ++b) g.baselines[b] = f(s[6 + b]);
  g.timeBurst = f(s[10]);
  const uint32_t nRanges = s[11] > 30 ? 30 : s[11];
  for (uint32_t r = 0; r < nRanges; ++r) g.ranges.push_back(range(s + 12 + 22 * r));
  const uint32_t nMass = s[672] > 19 ? 19 : s[672];
  for (uint32_t k = 0; k < nMass; ++k) g.massCoefs.push_back(f(s[673 + k]));
  const uint32_t nTime = s[692] > 19 ? 19 : s[692];
  for (uint32_t k = 0; k < nTime; ++k) g.timeCoefs.push_back(f(s[693 + k]));
  g.history = s[712];
  const uint32_t nRamps = s[713] > 5 ? 5 : s[713];
  for (uint32_t k = 0; k < nRamps; ++k) g.ramps.push_back(ramp(s + 714 + 66 * k));
  g.opcodes = opcodes(s + 1044);
  return g;
}
}  // namespace

EngineAcqParms engineDecodeAcqParms(const std::vector<uint32_t>& b) {
  EngineAcqParms p;
  if (b.size() < 506) return p;  // the engine refuses any shorter block
  p.valid = true;
  p.interSetUs = b[0];
  p.setUs = b[1];
  p.expectedBytes = b[2];
  p.soaOpcodes = opcodes(&b[3]);
  for (uint32_t k = 0; k < b[505] && 506 + 1546 * (k + 1) <= b.size(); ++k)
    p.signals.push_back(signal(&b[506 + 1546 * k]));
  return p;
}

std::vector<EngineRamp> engineDecodeRampTable(const std::vector<uint32_t>& b) {
  std::vector<EngineRamp> out;
  for (uint32_t k = 0; !b.empty() && k < b[0] && 1 + 66 * (k + 1) <= b.size(); ++k)
    out.push_back(ramp(&b[1 + 66 * k]));
  return out;
}

uint32_t engineRampLens(const EngineRamp& r, int32_t massDac) {
  const auto& l = r.levels;
  if (l.empty()) return 0;
  if (l.size() == 1) return l[0].second;
  // The segment from level j to j + 1, j the first level whose next level lies above the
  // position (the last segment when none does).
  size_t j = 0;
  while (j + 2 < l.size() && static_cast<int32_t>(l[j + 1].first) <= massDac) ++j;
  const int32_t m0 = static_cast<int32_t>(l[j].first), m1 = static_cast<int32_t>(l[j + 1].first);
  const int32_t v0 = static_cast<int32_t>(l[j].second), v1 = static_cast<int32_t>(l[j + 1].second);
  if (m1 == m0) return static_cast<uint32_t>(v0);
  const int64_t lens = v0 + (static_cast<int64_t>(massDac) - m0) * (v1 - v0) / (m1 - m0);
  return static_cast<uint32_t>(lens);
}

EngineAcqParms engineAcqParms() {
  return engineDecodeAcqParms(engineBlock(NEW_ACQ_PARMS));
}

std::vector<EngineRamp> engineRampTable() {
  return engineDecodeRampTable(engineBlock(NEW_DYNAMIC_RAMP_PARMS));
}
