// The engine model's acquisition monitor: analog inputs from fake counts with their delay, ion
// and total-ion inputs from the delivered points, triggers with threshold and slope (apex and
// predicted end), subsets and the group output, and the INFO record's monitor fields. Blocks are
// built here by the engine's offsets, independently of the firmware's builder.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "platform/devices/engine/engine_monitor_eval.h"
#include "platform/devices/engine/engine_records.h"

namespace {

constexpr uint32_t ANALOG = 32, ION = 113, TIC = 737, DEST = 817;
constexpr uint32_t OR = 2, AND = 1, THRESHOLD = 3, SLOPE = 4;

uint32_t w(float f) { return std::bit_cast<uint32_t>(f); }

struct Block {
  std::vector<uint32_t> words = std::vector<uint32_t>(850, 0);
  void subset(uint32_t i, uint32_t code) { words[i] = code; }
  void trigger(uint32_t at, float threshold, uint32_t combine, float slope, uint32_t subset) {
    words[at + 2] = w(threshold);
    words[at + 3] = combine;
    words[at + 4] = w(slope);
    words[at + 5] = w(threshold);
    words[at + 6] = combine;
    words[at + 7] = w(-slope);
    words[at + 8] = subset;
  }
  // Analog entry i: type, delay (s), steps - 1, value at count 0, at full scale.
  uint32_t analog(uint32_t i, uint32_t type, float delay, uint32_t steps, float low, float high) {
    const uint32_t e = ANALOG + 27 * i;
    words[e] = type;
    words[e + 3] = w(delay);
    words[e + 5] = steps;
    words[e + 6] = w(low);
    words[e + 7] = w(high);
    return e + 8;
  }
  uint32_t ion(uint32_t i, uint32_t mask, uint32_t type, uint32_t window,
               std::vector<uint32_t> dacs) {
    const uint32_t e = ION + 39 * i;
    words[e] = mask;
    words[e + 1] = type;
    words[e + 2] = static_cast<uint32_t>(dacs.size());
    words[e + 3] = window;
    for (size_t k = 0; k < dacs.size(); ++k) words[e + 4 + k] = dacs[k];
    return e + 20;
  }
  uint32_t tic(uint32_t i, uint32_t mask) {
    words[TIC + 20 * i] = mask;
    return TIC + 20 * i + 1;
  }
  void destination(uint32_t i, uint32_t output, uint32_t activeHigh) {
    words[DEST + 11 * i] = output;
    words[DEST + 11 * i + 4] = activeHigh;
  }
};

std::vector<uint32_t> fake(uint32_t flow, uint32_t aux, uint32_t dad, uint32_t ms) {
  std::vector<uint32_t> v(24, 0);
  v[0] = flow;
  v[1] = ms;
  v[2] = aux;
  v[3] = ms;
  v[4] = dad;
  v[5] = ms;
  return v;
}

bool triggered(uint32_t status) { return (status & 2) != 0; }

TEST(EngineMonitor, AnalogInputsTakeTheReadingTheirDelayReaches) {
  // Counts 0..100 over 0.0 to 10.0: 0.1 a count. Flow delayed 1.5 s, aux not delayed.
  struct Row {
    bool ignoreDelay;
    uint32_t scan;       // readings every 500 ms from 500 ms, count 10 x (scan + 1)
    float flow, aux;     // expected values
  };
  const Row rows[] = {
      {false, 0, 0.0f, 1.0f},  // nothing 1.5 s back: the value at count 0
      {false, 2, 0.0f, 3.0f},  // 1500 ms - 1.5 s = 0: still before the first reading
      {false, 3, 1.0f, 4.0f},  // 2000 ms: the reading at 500 ms
      {false, 6, 4.0f, 7.0f},
      {true, 3, 4.0f, 4.0f},   // the mutation: the newest reading
  };
  for (const Row& row : rows) {
    EngineMonitor m;
    m.ainDelayIgnored = row.ignoreDelay;
    Block b;
    b.subset(0, OR);
    b.trigger(b.analog(0, 1, 1.5f, 100, 0.0f, 10.0f), 100.0f, THRESHOLD, 0.0f, 0);
    b.trigger(b.analog(1, 2, 0.0f, 100, 0.0f, 10.0f), 100.0f, THRESHOLD, 0.0f, 0);
    m.block(b.words);
    m.runStart();
    EngineMonitorValues v;
    for (uint32_t s = 0; s <= row.scan; ++s) {
      m.fake(fake(10 * (s + 1), 10 * (s + 1), 0, 500 * (s + 1)));
      v = m.evaluate({}, 99999);
    }
    EXPECT_NEAR(v.values[0], row.flow, 1e-5) << "scan " << row.scan;
    EXPECT_NEAR(v.values[1], row.aux, 1e-5) << "scan " << row.scan;
    EXPECT_EQ(v.timeMs, 500 * (row.scan + 1));
    EXPECT_EQ(v.status[0], 0x10010001u);  // analog, type 1, in use
    EXPECT_EQ(v.status[1], 0x10020001u);
    EXPECT_EQ(v.status[2], 0u);           // entry not in use
  }
}

TEST(EngineMonitor, AbundancesAsAReaderOfTheRecordGetsThem) {
  struct Row {
    bool rev2;
    uint32_t code;
    float value, want;
  };
  const Row rows[] = {
      {false, 1, 16420.7f, 16424.0f},  // packed: 2052.6 eighths, rounded
      {false, 0, 100.9f, 100.0f},      // packed exactly, the fraction dropped
      {false, 2, 16420.7f, 16420.0f},  // profiles carry whole counts
      {false, 5, 16420.7f, 16420.0f},  // so do captures
      {true, 1, 16420.7f, 16420.0f},   // revision 2: whole counts
      {true, 7, 70000.2f, 70000.0f},
  };
  for (const Row& r : rows)
    EXPECT_EQ(engineDeliveredAbundance(r.rev2, r.code, r.value), r.want)
        << r.rev2 << " " << r.code << " " << r.value;
}

TEST(EngineMonitor, TimeWordIsTheFakeTimeUntilARunStartClearsTheReadings) {
  EngineMonitor m;
  Block b;
  b.subset(0, OR);
  b.trigger(b.analog(0, 1, 0.0f, 100, -1.0f, 9.0f), 0.0f, THRESHOLD, 0.0f, 0);
  m.block(b.words);
  EXPECT_EQ(m.evaluate({}, 1234).timeMs, 1234u);
  m.fake(fake(50, 0, 0, 7000));
  EngineMonitorValues v = m.evaluate({}, 1234);
  EXPECT_EQ(v.timeMs, 7000u);
  EXPECT_NEAR(v.values[0], 4.0f, 1e-5);
  m.runStart();
  v = m.evaluate({}, 2000);
  EXPECT_EQ(v.timeMs, 2000u);
  EXPECT_NEAR(v.values[0], -1.0f, 1e-6);  // no reading: the value at count 0
}

TEST(EngineMonitor, IonInputsAroundEachMassDac) {
  // Slot 0 points at codes 318..322, slot 1 one big point at 320 (not watched).
  const std::vector<EngineMonitorPoint> pts = {
      {0, 322, 5.0f}, {0, 321, 9.0f}, {0, 320, 7.0f}, {0, 319, 3.0f}, {0, 318, 8.0f},
      {1, 320, 1000.0f}, {0, 400, 2.0f}};
  struct Row {
    uint32_t type, window;
    std::vector<uint32_t> dacs;
    float want;
  };
  const Row rows[] = {
      {1, 0, {320}, 7.0f},         // maximum, the code itself
      {1, 2, {320}, 9.0f},         // half window 1 plus half a code: 319..321
      {1, 3, {320}, 9.0f},         // 1.5 + 0.5: 318..322
      {3, 2, {320}, 19.0f},        // sum of 319..321
      {3, 0, {320, 400}, 9.0f},    // sum over both masses
      {2, 2, {320}, 3.0f},         // minimum of 319..321
      {2, 0, {400}, 2.0f},         // an isolated point, no window
      {2, 4, {400}, 0.0f},         // an isolated point in a wider window: unsampled codes count 0
      {1, 0, {500}, 0.0f},         // nothing there
  };
  for (const Row& row : rows) {
    EngineMonitor m;
    Block b;
    b.subset(0, OR);
    b.trigger(b.ion(0, 1, row.type, row.window, row.dacs), 1.0e9f, THRESHOLD, 0.0f, 0);
    b.trigger(b.tic(0, 1), 1.0e9f, THRESHOLD, 0.0f, 0);
    b.trigger(b.tic(1, 3), 1.0e9f, THRESHOLD, 0.0f, 0);
    m.block(b.words);
    const EngineMonitorValues v = m.evaluate(pts, 0);
    EXPECT_FLOAT_EQ(v.values[3], row.want) << "type " << row.type << " window " << row.window;
    EXPECT_EQ(v.status[3], 0x20010001u);
    EXPECT_FLOAT_EQ(v.values[19], 34.0f);    // TIC of slot 0
    EXPECT_FLOAT_EQ(v.values[20], 1034.0f);  // TIC of slots 0 and 1
    EXPECT_EQ(v.status[20], 0x30020001u);
  }
}

// One ion input fed a series of maxima, every 500 ms.
std::vector<bool> triggers(const std::vector<float>& series, float threshold, uint32_t combine,
                           float slope, bool twoPoints = false) {
  EngineMonitor m;
  m.slopeTwoPoints = twoPoints;
  Block b;
  b.subset(0, OR);
  b.trigger(b.ion(0, 1, 1, 0, {100}), threshold, combine, slope, 0);
  m.block(b.words);
  m.runStart();
  std::vector<bool> out;
  for (size_t s = 0; s < series.size(); ++s) {
    m.fake(fake(0, 0, 0, static_cast<uint32_t>(500 * (s + 1))));
    const EngineMonitorValues v = m.evaluate({{0, 100, series[s]}}, 0);
    out.push_back(triggered(v.status[3]));
    EXPECT_EQ(v.output != 0, out.back()) << "set " << s;
  }
  return out;
}

TEST(EngineMonitor, ThresholdTriggersAtTheValueItself) {
  EXPECT_EQ(triggers({4999.0f, 5000.0f, 5001.0f, 4999.5f}, 5000.0f, THRESHOLD, 0.0f),
            (std::vector<bool>{false, true, true, false}));
}

TEST(EngineMonitor, SlopeOfThreeValuesWithApexAndPredictedEnd) {
  // Slope = (x0 - x2) / 2 / 0.5 s = x0 - x2 per second; limit 10.
  // set:        0   1   2   3   4   5   6   7   8   9
  const std::vector<float> x = {0, 0, 20, 40, 40, 20, 0, 0, 0, 0};
  // 0, 1: no slope yet. 2: slope 20 starts (t 1500). 3: 40, still rising. 4: 20. 5: -20 -> apex
  // at 3000. 6: -40 <= -10 -> end = 3000 + 1500 = 4500. 7 (4000): -20, within the end. 8 (4500): 0,
  // no longer <= -10, so the slope hit drops and the times clear. 9: 0, below the limit again.
  EXPECT_EQ(triggers(x, 0.0f, SLOPE, 10.0f),
            (std::vector<bool>{false, false, true, true, true, true, true, true, false, false}));
  // Two values only (the mutation): set 1 already sees no change, set 2 a slope of 40.
  const std::vector<float> late = {0, 0, 0, 0, 8, 0, 0};
  // Three values: set 4's slope is 8 (below the limit); two values see 16.
  EXPECT_EQ(triggers(late, 0.0f, SLOPE, 10.0f)[4], false);
  EXPECT_EQ(triggers(late, 0.0f, SLOPE, 10.0f, true)[4], true);
}

TEST(EngineMonitor, PredictedEndEndsTheTriggerWhileTheThresholdHolds) {
  // Slope = x0 - x2 per second, limit 10, threshold 10. 2 (1500 ms): on, the start. 5: slope -50,
  // apex 3000. 6: slope -100, end 3000 + 1500 = 4500. 7, 8 (4500): on, the slope still falling.
  // 9 (5000): past the end: off, though threshold and slope both hold; the times clear.
  const std::vector<float> x = {0, 0, 100, 200, 200, 150, 100, 80, 60, 40, 20};
  // Either: at 10 the threshold alone starts it again.
  EXPECT_EQ(triggers(x, 10.0f, OR, 10.0f),
            (std::vector<bool>{false, false, true, true, true, true, true, true, true, false, true}));
  // Both: at 10 the slope would have to rise again.
  EXPECT_EQ(triggers(x, 10.0f, AND, 10.0f),
            (std::vector<bool>{false, false, true, true, true, true, true, true, true, false, false}));
}

TEST(EngineMonitor, SubsetsJoinIntoTheGroupOutputAndItsDestinations) {
  struct Row {
    uint32_t op0, op1;
    float a, b, c;  // values of three ion inputs: a in subset 0, b and c in subset 1
    bool output;
  };
  const Row rows[] = {
      {OR, AND, 0, 9, 0, false},  // subset 1 needs both
      {OR, AND, 0, 9, 9, true},
      {OR, AND, 9, 0, 0, true},
      {AND, OR, 9, 0, 0, false},  // subset 0 AND: every subset
      {AND, OR, 9, 9, 0, true},
  };
  for (const Row& row : rows) {
    EngineMonitor m;
    Block b;
    b.subset(0, row.op0);
    b.subset(1, row.op1);
    b.trigger(b.ion(0, 1, 1, 0, {10}), 5.0f, THRESHOLD, 0.0f, 0);
    b.trigger(b.ion(1, 1, 1, 0, {20}), 5.0f, THRESHOLD, 0.0f, 1);
    b.trigger(b.ion(2, 1, 1, 0, {30}), 5.0f, THRESHOLD, 0.0f, 1);
    b.destination(0, 1, 1);  // FCR, active high
    b.destination(1, 3, 0);  // AO, active low
    m.block(b.words);
    const EngineMonitorValues v =
        m.evaluate({{0, 10, row.a}, {0, 20, row.b}, {0, 30, row.c}}, 0);
    EXPECT_EQ(v.output, row.output ? 1u : 0u) << row.a << row.b << row.c;
    EXPECT_EQ(v.outputs[0], row.output ? 1u : 0u);
    EXPECT_EQ(v.outputs[1], 0u);
    EXPECT_EQ(v.outputs[2], row.output ? 0u : 1u);
  }
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 1]} << 8 | b[at];
}

TEST(EngineMonitor, InfoRecordCarriesTheValuesInEitherRevision) {
  for (bool rev2 : {false, true}) {
    EnginePackageWriter writer(rev2, false);
    EngineInfo info;
    info.scanEnd = 4000;
    info.monitor.output = 1;
    info.monitor.status[3] = 0x20010003u;
    info.monitor.values[3] = 6500.5f;
    info.monitor.status[22] = 0x30040001u;
    info.monitor.values[22] = 22000.0f;
    info.monitor.outputs[2] = 1;
    writer.info(info);
    const std::vector<uint8_t>& b = writer.bytes();
    const auto get = [&](size_t at) { return rev2 ? le32(b, at) : be32(b, at); };
    EXPECT_EQ(get(20), 4000u) << rev2;
    EXPECT_EQ(get(40), 1u);
    EXPECT_EQ(get(44 + 4 * 3), 0x20010003u);
    EXPECT_EQ(get(44 + 4 * 22), 0x30040001u);
    EXPECT_EQ(std::bit_cast<float>(get(172 + 4 * 3)), 6500.5f);
    EXPECT_EQ(std::bit_cast<float>(get(172 + 4 * 22)), 22000.0f);
    EXPECT_EQ(get(300), 0u);
    EXPECT_EQ(get(308), 1u);
  }
}

}  // namespace
