// The engine model's data path on its own: sampling over sweeps, passes and tics (timing of the
// axis, the perturbed counts, every tic its own point), baselines and the abundance correction,
// the burst filter, the data window, the mass filter, selection and peak finding with threshold
// and ceiling, and the record encodings (packed abundances, revision-2 masses, the raw scan's
// difference coding with its zero runs). Expectations are worked out here by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/devices/engine/engine_records.h"

namespace {

EngineAcqRange range(int32_t ls, int32_t lf, int32_t ld, int32_t hd, int32_t hf, int32_t hs,
                     int32_t step = 1) {
  EngineAcqRange r;
  r.usecPerTic = 10.0f;
  r.sweeps = 1;
  r.passes = 1;
  r.tics = 1;
  r.step = step;
  r.lowSettle = ls, r.lowFilter = lf, r.lowData = ld, r.highData = hd, r.highFilter = hf,
  r.highSettle = hs;
  r.ceiling = 1e9f;
  return r;
}

EngineAcqSignal signal(uint32_t code, const EngineAcqRange& r) {
  EngineAcqSignal s;
  s.code = code;
  s.gain = 1.0f;
  s.ranges.push_back(r);
  return s;
}

// Without the log amplifier's constants samples pass unperturbed: the arithmetic shows plainly.
EngineProcessing plain() {
  EngineProcessing p;
  p.massStep = 0.05f;
  return p;
}

struct Table {
  std::vector<double> values = std::vector<double>(200, 0.0);
  std::vector<std::pair<int32_t, double>> moves;  // every code the axis took, with its time
  EngineSampler sampler() {
    EngineSampler s;
    s.move = [this](int32_t code, double t, bool) { moves.emplace_back(code, t); };
    s.sample = [this](int32_t code, double) { return values.at(static_cast<size_t>(code)); };
    return s;
  }
};

std::vector<float> valuesOf(const std::vector<EnginePoint>& pts) {
  std::vector<float> v;
  for (const EnginePoint& p : pts) v.push_back(p.value);
  return v;
}

TEST(EngineDataPath, PassesMoveTheAxisInTimeFromTheOuterStart) {
  EngineAcqRange r = range(10, 12, 14, 16, 18, 20, 2);
  r.tics = 3;
  r.sweeps = 2;
  r.passes = 2;
  r.retraceUs = 100;
  EXPECT_DOUBLE_EQ(engineRangePassUs(r), 6 * 3 * 10.0);
  EXPECT_DOUBLE_EQ(engineRangeSamplingUs(r), (180.0 * 2 + 100) * 2 - 100);
  Table t;
  engineSampleRange(signal(1, r), r, plain(), 1000.0, t.sampler());
  ASSERT_EQ(t.moves.size(), 24u);
  const double passStarts[4] = {1000, 1180, 1460, 1640};  // the retrace between the sweeps
  for (int pass = 0; pass < 4; ++pass) {
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(t.moves[6 * pass + j].first, 10 + 2 * j);
      EXPECT_DOUBLE_EQ(t.moves[6 * pass + j].second, passStarts[pass] + j * 30.0);
    }
  }
  // Downward: from the high settle edge; a step of 0 stays at the outer start.
  r.step = -2;
  t.moves.clear();
  engineSampleRange(signal(1, r), r, plain(), 0.0, t.sampler());
  EXPECT_EQ(t.moves.front().first, 20);
  EXPECT_EQ(t.moves[5].first, 10);
  r.step = 0;
  t.moves.clear();
  EngineRangePoints one = engineSampleRange(signal(3, r), r, plain(), 0.0, t.sampler());
  EXPECT_EQ(t.moves.size(), 4u);
  EXPECT_EQ(one.codes.size(), 0u) << "the outer start lies outside the filter edges";
}

TEST(EngineDataPath, TicsSweepsAndPassesAverageThePerturbedCounts) {
  EngineAcqRange r = range(50, 50, 50, 50, 50, 50);
  r.tics = 3;
  r.sweeps = 2;
  r.passes = 2;
  EngineAcqSignal s = signal(1, r);
  s.gain = 2.0f;
  EngineProcessing p = plain();
  p.k1 = 100.0f;
  p.k2 = 1.0f / 256;
  Table t;
  t.values[50] = 1000.0;
  const EngineRangePoints pts = engineSampleRange(s, r, p, 0.0, t.sampler());
  ASSERT_EQ(pts.values.size(), 1u);
  const double count = std::trunc(256 * std::log2(1000 / 100.0 + 1) + 0.5);
  const auto unlog = [](double c) { return 100.0 * (std::exp2(c / 256) - 1); };
  double want = 0;
  for (int o = 0; o < 2; ++o)
    for (int i = 0; i < 2; ++i) {
      const int q = (4 * (2 - o) + 2 * (2 - i)) & 0xFE;
      const int offsets[3] = {2, 1, 3};  // T - 1 - k, and T for the last tic
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += 2.0 * unlog(count + q + offsets[k]);
      want += sum / 3 / 2;
    }
  EXPECT_NEAR(pts.values[0], want / 2, 1e-2);
  EXPECT_FLOAT_EQ(pts.masses[0], 2.5f);
  // A negative sample logs as 0: only the perturbation remains.
  t.values[50] = -1000.0;
  const EngineRangePoints neg = engineSampleRange(s, r, p, 0.0, t.sampler());
  EXPECT_GT(neg.values[0], 0.0f);
  EXPECT_LT(neg.values[0], 10.0f);
}

TEST(EngineDataPath, EveryTicItsOwnPointWhenTicsAreNegative) {
  EngineAcqRange r = range(10, 10, 10, 11, 11, 11);
  r.tics = -2;
  r.passes = 2;
  Table t;
  t.values[10] = 5;
  t.values[11] = 7;
  const EngineRangePoints pts = engineSampleRange(signal(1, r), r, plain(), 0.0, t.sampler());
  ASSERT_EQ(pts.values.size(), 4u);
  // One sweep: each pass ends with the correction and the next adds to it (no division by the
  // passes).
  const float want[4] = {10, 10, 14, 14};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(pts.values[i], want[i]) << i;
  EXPECT_EQ(pts.codes, (std::vector<int32_t>{10, 10, 11, 11}));
}

TEST(EngineDataPath, BaselinesAndTheCorrectionAreSubtractedAndNegativesBecomeZero) {
  EngineAcqRange r = range(100, 100, 100, 102, 102, 102);
  r.dynamicOffset = 0.25f;
  EngineAcqSignal s = signal(1, r);
  s.baselines[0] = -10.0f;  // negated as sent: 10 + 2 x mass
  s.baselines[1] = -2.0f;
  EngineProcessing p = plain();
  p.offsetWord = -5.0f;  // an abundance offset of 5
  Table t;
  t.values[100] = 100;
  t.values[101] = 20;
  t.values[102] = 200;
  const EngineRangePoints pts = engineSampleRange(s, r, p, 0.0, t.sampler());
  ASSERT_EQ(pts.values.size(), 3u);
  EXPECT_FLOAT_EQ(pts.masses[0], 5.25f);
  EXPECT_NEAR(pts.values[0], 100 - (10 + 2 * 5.25) - 5, 1e-4);
  EXPECT_EQ(pts.values[1], 0.0f) << "20 - 35.6 - 5 is negative";
  EXPECT_NEAR(pts.values[2], 200 - (10 + 2 * 5.35) - 5, 1e-3);
}

TEST(EngineDataPath, BurstWindowFilterAndSelection) {
  struct Row {
    const char* what;
    uint32_t code;
    int32_t step;
    uint32_t peak;
    float burst, threshold, ceiling;
    std::vector<float> coefs;
    bool reversed;
    std::vector<float> in;    // point values, codes 10.. upward (downward: from the top)
    std::vector<float> want;  // the values written, in order
  } rows[] = {
      {"burst, nearest neighbours", 1, 1, 0, 2.0f, 0, 1e9f, {}, false,
       {10, 10, 100, 10, 10, 10, 10}, {10, 10, 10, 10, 10}},
      {"burst, second neighbours", 1, 1, 0, 2.0f, 0, 1e9f, {}, false,
       {10, 10, 50, 30, 20, 10, 10}, {10, 15, 10, 20, 10}},
      {"mass filter over the window", 1, 1, 0, 0, 0, 1e9f, {1, 2, 0}, false,
       {1, 2, 3, 4, 5, 6, 7}, {5, 8, 11, 14, 17}},
      {"mass filter reversed", 1, 1, 0, 0, 0, 1e9f, {1, 2, 0}, true,
       {1, 2, 3, 4, 5, 6, 7}, {7, 10, 13, 16, 19}},
      {"scan drops below the threshold", 1, 1, 0, 0, 5, 1e9f, {}, false,
       {9, 3, 4, 6, 5, 8, 9}, {6, 5, 8}},
      {"SIM keeps them as 0", 3, 1, 0, 0, 5, 1e9f, {}, false,
       {9, 3, 4, 6, 5, 8, 9}, {0, 0, 6, 5, 8}},
      {"ceiling lowers", 2, 1, 0, 0, 0, 6, {}, false, {9, 3, 4, 6, 5, 8, 9}, {3, 4, 6, 5, 6}},
      {"profile downward comes in rising mass", 2, -1, 0, 0, 0, 1e9f, {}, false,
       {1, 2, 3, 4, 5, 6, 7}, {6, 5, 4, 3, 2}},
      {"peaks of type 1", 1, 1, 1, 0, 0, 1e9f, {}, false, {0, 5, 3, 3, 7, 7, 2}, {5, 7}},
      {"peaks of type 1 downward, in scan order", 1, -1, 1, 0, 0, 1e9f, {}, false,
       {0, 5, 3, 3, 7, 7, 2}, {5, 7}},
      {"peaks of type 2", 1, 1, 2, 0, 0, 1e9f, {}, false, {1, 2, 3, 9, 8, 8, 1}, {9}},
      {"peaks under the threshold dropped", 1, 1, 1, 0, 6, 1e9f, {}, false,
       {0, 5, 3, 3, 7, 7, 2}, {7}},
      {"capture selects whatever the peak type", 5, 1, 1, 0, 4, 1e9f, {}, false,
       {1, 2, 3, 4, 5, 6, 7}, {4, 5, 6}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Seven points, codes 10 to 16; the data window covers 11 to 15.
    EngineAcqRange r = range(10, 10, 11, 15, 16, 16, row.step);
    r.peak = row.peak;
    r.burst = row.burst;
    r.threshold = row.threshold;
    r.ceiling = row.ceiling;
    r.flagA = row.coefs.empty() ? 0 : 1;
    EngineAcqSignal s = signal(row.code, r);
    s.massCoefs = row.coefs;
    EngineProcessing p = plain();
    p.reversedMassFilter = row.reversed;
    EngineRangePoints pts;
    for (int i = 0; i < 7; ++i) {
      pts.codes.push_back(row.step >= 0 ? 10 + i : 16 - i);
      pts.masses.push_back(static_cast<float>(pts.codes.back() * 0.05));
      pts.values.push_back(row.in[i]);
    }
    EXPECT_EQ(valuesOf(engineSelectPoints(s, r, pts, p)), row.want);
  }
}

// ---- encodings ------------------------------------------------------------------------------------

TEST(EngineRecordEncoding, PackedAbundances) {
  const uint32_t rows[][2] = {{0, 0}, {16383, 16383}, {16384, 0x4800}, {131071, 0x8000 | 2048},
                              {16383u * 512 + 255, 0xFFFF}, {16383u * 512 + 256, 0xFFFF}};
  for (const auto& r : rows) EXPECT_EQ(enginePackedAbundance(r[0]), r[1]) << r[0];
}

std::vector<uint8_t> streamOf(const std::vector<uint8_t>& package, size_t from) {
  const uint32_t words = package[0] | package[1] << 8 | package[2] << 16 | package[3] << 24;
  return std::vector<uint8_t>(package.begin() + static_cast<long>(from), package.begin() + 2 * words);
}

TEST(EngineRecordEncoding, RevisionTwoMassesTakeTwoOrThreeBytes) {
  EngineAcqSignal s = signal(0, range(0, 0, 0, 0, 0, 0));
  EnginePackageWriter w(true, false);
  w.range(s, 0, 0, {{327.66f, 1.0f}, {327.67f, 64.0f}}, EngineRecordHead{});
  EXPECT_EQ(streamOf(w.bytes(), 8),
            (std::vector<uint8_t>{0xFE, 0x7F, 0x01, 0xFF, 0xFF, 0x00, 0xC0, 0x00}))
      << "32766 in two bytes, 32767 in three; 64 takes a continuation byte";
}

TEST(EngineRecordEncoding, RawScanDifferencesCountTheirZeroRuns) {
  struct Row {
    std::vector<float> values;
    std::vector<uint8_t> stream;
  } rows[] = {
      {{5, 5, 5, 5, 7}, {0x05, 0x00, 0x00, 0x01, 0x02, 0x00}},  // two zeros, one more counted
      {{5, 5, 5, 7}, {0x05, 0x00, 0x00, 0x00, 0x02, 0x00}},     // exactly two: a count of 0
      {{5, 5, 5}, {0x05, 0x00, 0x00, 0x00}},                    // at the end only above two
      {{5, 5, 5, 5}, {0x05, 0x00, 0x00, 0x01}},
      {{70, 6}, {0xC6, 0x00, 0xC0, 0x40}},                      // 70; then -64
  };
  for (const Row& row : rows) {
    EngineAcqSignal s = signal(7, range(0, 0, 0, 0, 0, 0));
    EnginePackageWriter w(true, false);
    std::vector<EnginePoint> pts;
    for (float v : row.values) pts.push_back({1.0f, v});
    w.range(s, 0, 0, pts, EngineRecordHead{});
    EXPECT_EQ(streamOf(w.bytes(), 48), row.stream) << row.values.size();
  }
}

// A record without a header names no signal in revision 1 (word 4 is its type, 0) and its block
// position in revision 2; the type0-signal-bits mutation writes the signal number instead, as
// revision 1 does for records with a header. Signal 5 in block 2: both forms differ.
TEST(EngineRecordEncoding, RecordsWithoutHeaderCarryNoSignalNumber) {
  struct Row {
    bool rev2;
    bool mutated;
    size_t at;          // byte of the field
    uint8_t high, low;  // its two bytes in record order
  } rows[] = {
      {false, false, 8, 0x00, 0x00},
      {false, true, 8, 0x50, 0x00},
      {true, false, 4, 0x02, 0x00},
      {true, true, 4, 0x05, 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.rev2 ? "rev2" : "rev1") + (row.mutated ? " mutated" : ""));
    EngineAcqSignal s = signal(0, range(0, 0, 0, 0, 0, 0));
    s.number = 5;
    EnginePackageWriter w(row.rev2, false);
    w.type0SignalBits(row.mutated);
    w.range(s, 2, 0, {{10.0f, 100.0f}}, EngineRecordHead{});
    ASSERT_GT(w.bytes().size(), row.at + 1);
    EXPECT_EQ(w.bytes()[row.at], row.high);
    EXPECT_EQ(w.bytes()[row.at + 1], row.low);
  }
}

}  // namespace
