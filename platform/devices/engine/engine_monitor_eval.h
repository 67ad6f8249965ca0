// The engine program's acquisition monitor: after each set it evaluates the monitor block last
// taken (NEW_ACQ_MON_PARMS, 850 words, read by the engine's own offsets) over the points the set
// delivered and the fake analog readings (SET_ACQ_MON_FAKE), and gives the values the INFO
// record carries: the time word, the group output, 32 input status words and values, 3 outputs.
//
// Inputs in the engine's order: 0-2 the analog entries, 3-18 the ion entries, 19-22 the total-ion
// entries; an entry is in use when its word 0 (analog type, or the mask of signal slots watched)
// is nonzero. Analog: the count of the last reading at or before now - delay (word 3, s), turned
// into sensor units through words 5-7 (steps - 1, the value at count 0, at full scale); no such
// reading gives the value at count 0. Ion: maximum, minimum or sum of the watched slots' points
// whose mass DAC code lies within half the window plus half a code of each listed code; the
// minimum is 0.0 when a window wider than the points' spacing holds a point with no sampled
// neighbour inside it. Total ion: the sum of the watched slots' points. Each input in use has a
// trigger: threshold (value >= threshold), slope (the change of the mean of the last three
// values over the time between the last two sets: ((x0 + x1) / 2 - (x1 + x2) / 2) / dt, 0 until
// three values exist), with the slope's start, apex and predicted end (end = apex + (apex -
// start)) gating it, joined by the block's rising combine code (2 either, 1 both, 3 threshold,
// 4 slope). Triggers join their subset (code 2 OR, 1 AND), subsets join by subset 0's code into
// the group output, which drives every destination in use (its word: 1 when the output's level
// is the destination's active level). Peak widths and tees are kept in the block, not evaluated.
// The time word is the newest fake reading's time (ms) since the run started, else the run clock.
//
// Status word: bits 28-31 the kind (1 analog, 2 ion, 3 TIC), bits 16-23 the analog type or the
// entry number (1-based) of an ion or TIC entry, bit 1 the trigger, bit 0 in use.
//
// Not thread-safe: the engine calls it under its own lock. Not for use outside the engine model.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct EngineMonitorPoint {
  uint32_t slot = 0;   // the signal block position the point came from
  int32_t code = 0;    // its mass DAC code
  float value = 0.0f;  // its abundance as delivered (engineDeliveredAbundance)
};

// An abundance as a reader of the record gets it back: revision-1 records other than profile and
// capture carry it packed (14 bits and an exponent of 8), every other record as a whole count.
float engineDeliveredAbundance(bool revision2, uint32_t code, float value);

struct EngineMonitorValues {
  uint32_t timeMs = 0;
  uint32_t output = 0;  // nonzero while the group output is active
  std::array<uint32_t, 32> status{};
  std::array<float, 32> values{};
  std::array<uint32_t, 3> outputs{};
};

class EngineMonitor {
 public:
  void block(const std::vector<uint32_t>& words);  // NEW_ACQ_MON_PARMS
  void fake(const std::vector<uint32_t>& words);   // SET_ACQ_MON_FAKE: count, ms for each input
  // A run starts: the fake readings and the trigger histories go.
  void runStart();
  // One set: its delivered points and the run clock now (ms).
  EngineMonitorValues evaluate(const std::vector<EngineMonitorPoint>& points, uint32_t runClockMs);

  // Mutation knobs (engine_control.h).
  bool ainDelayIgnored = false;
  bool slopeTwoPoints = false;

 private:
  struct Reading {
    uint32_t count = 0, timeMs = 0;
  };
  struct History {
    float x1 = 0, x2 = 0;    // the values one and two sets back
    uint32_t t1 = 0;         // the time word one set back
    uint32_t seen = 0;       // values since the run started (up to 3)
    uint32_t start = 0, apex = 0, end = 0;  // slope times, 0 unset
  };
  float analogValue(const uint32_t* entry, uint32_t input, uint32_t nowMs) const;
  bool trigger(const uint32_t* t, uint32_t input, float x0, uint32_t nowMs);

  std::vector<uint32_t> block_;
  std::vector<Reading> readings_[3];
  bool faked_ = false;
  uint32_t lastFakeMs_ = 0;
  History history_[32];
};
