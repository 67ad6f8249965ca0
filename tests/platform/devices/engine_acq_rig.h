// The engine model's acquisition sequencer on its own, as the model's filter, burst and lag tests
// drive it: blocks fed directly, fake samples of 100 counts a code below control level 2,
// revision-1 records, a mass step of 0.05 AMU; the packages it delivers and the positions at
// which it read the detector are kept here. Beside it the scan-signal parameter block those tests
// build and the decoding of the revision-1 records they read back.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/devices/engine/engine_acquire.h"

namespace engine_acq_rig {

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

inline uint16_t be16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A packed abundance: 14 bits of value, 2 bits of a power of 8.
inline double unpacked(uint16_t v) { return (v & 0x3FFF) * std::pow(8.0, v >> 14); }

// The fake table's sample at a code.
inline double fake(uint32_t code) { return 100.0 * code; }

// The parameter block's layout as the engine reads it: a 506-word header, then 1546 words per
// signal.
constexpr size_t HEAD = 506, SIGNAL = 1546;
constexpr float MASS_STEP = 0.05f;

// One signal of one range: codes 98-107 upward by 1, data 100-105 (or as given).
struct Sig {
  int32_t number = 0;
  uint32_t code = 0;  // 0: records without header
  float timeBurst = 0.0f;
  std::vector<float> timeCoefs{1.0f};
  uint32_t history = 1;
  uint32_t timeFilterOn = 1;  // the range's second flag
  int32_t lowData = 100, highData = 105;
};

inline std::vector<uint32_t> parmsWords(const std::vector<Sig>& sigs) {
  std::vector<uint32_t> w(HEAD + SIGNAL * sigs.size(), 0);
  w[2] = 4096;
  w[505] = static_cast<uint32_t>(sigs.size());
  for (size_t k = 0; k < sigs.size(); ++k) {
    uint32_t* s = &w[HEAD + SIGNAL * k];
    const Sig& g = sigs[k];
    s[0] = static_cast<uint32_t>(g.number);
    s[1] = g.code;
    s[5] = bits(1.0f);  // gain
    s[10] = bits(g.timeBurst);
    s[11] = 1;
    uint32_t* r = s + 12;
    r[0] = bits(10.0f);  // µs per tic
    r[1] = 1;            // sweeps
    r[4] = 1;            // passes
    r[5] = 1;            // tics
    r[6] = 1;            // step
    const int32_t edges[6] = {98, 98, g.lowData, g.highData, 107, 107};
    for (int e = 0; e < 6; ++e) r[7 + e] = static_cast<uint32_t>(edges[e]);
    r[18] = g.timeFilterOn;
    r[21] = bits(1e9f);  // ceiling
    s[692] = static_cast<uint32_t>(g.timeCoefs.size());
    for (size_t c = 0; c < g.timeCoefs.size(); ++c) s[693 + c] = bits(g.timeCoefs[c]);
    s[712] = g.history;
  }
  return w;
}

struct Record {
  uint32_t type = 0;
  std::vector<double> values;
};

// Revision-1 records up to the INFO record: codes 0 (10 header bytes) and 1 (18 header bytes
// and a 10-byte trailer), points of 4 bytes.
inline std::vector<Record> records(const std::vector<uint8_t>& package) {
  std::vector<Record> out;
  size_t at = 0;
  while (at + 10 <= package.size()) {
    const size_t bytes = 2u * be16(package, at);
    Record r;
    r.type = be16(package, at + 8) & 0xF;
    if (r.type == 8) break;
    const size_t head = r.type == 0 ? 10 : 18, tail = r.type == 0 ? 0 : 10;
    for (size_t p = at + head; p + 4 <= at + bytes - tail; p += 4)
      r.values.push_back(unpacked(be16(package, p + 2)));
    out.push_back(r);
    at += bytes;
  }
  return out;
}

class EngineAcqRig : public ::testing::Test {
 protected:
  // depth: the time-filter history the engine reports; codes: the fake table's length.
  void build(uint32_t depth, uint32_t codes) {
    EngineAcqIo io;
    io.controlLevel = [this] { return level; };
    io.opcode = [](const EngineOpcEntry&, const char*) {};
    io.drive = [](uint32_t, uint32_t, uint64_t, bool) {};
    io.detector = [this](double at, uint64_t) {
      positions.push_back(at);
      return 0.0;
    };
    io.msStatus = [] { return 0u; };
    io.deliver = [this](std::vector<uint8_t> b) {
      packages.push_back(std::move(b));
      return true;
    };
    io.historyDepth = [depth] { return depth; };
    acq = std::make_unique<EngineAcquisition>(io, 0);
    std::vector<uint32_t> config(10, 0);
    config[1] = bits(MASS_STEP);
    config[9] = 1;  // revision 1
    acq->config(config);
    std::vector<uint32_t> table(1 + codes, 0);
    table[0] = codes;
    for (uint32_t c = 0; c < codes; ++c) table[1 + c] = bits(static_cast<float>(fake(c)));
    acq->fakeTable(table);
  }

  uint16_t level = 0;  // below 2: fake samples
  std::unique_ptr<EngineAcquisition> acq;
  std::vector<std::vector<uint8_t>> packages;
  std::vector<double> positions;
  uint64_t now = 0;
};

}  // namespace engine_acq_rig
