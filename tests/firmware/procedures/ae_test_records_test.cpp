// The self-test's target records: the encodings, the point counts, the test recipes, and whole
// records of small recipes worked out by hand in both revisions.
//
// The hand-worked recipes use abunK1 = 1 and abunK2 = 1, so a fake value 2^L - 1 logs to L
// and a logged count c unlogs to 2^c - 1: with one sweep, one pass and one tic the engine's
// perturbation adds 7 counts, so a point of fake value 2^L - 1 reads 2^(L+7) - 1 before gain,
// baselines and offset (L = 0, 1, 2, 3, 4, 5 read 127, 255, 511, 1023, 2047, 4095).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_test_checks.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/procedures/ae_test_records.h"
#include "tests/firmware/services/posted_entries.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes be(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    out.push_back(static_cast<uint8_t>(w >> 8));
    out.push_back(static_cast<uint8_t>(w));
  }
  return out;
}
void le(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A revision-2 head: noWords, signalID, dataType, engine fields, status, instrument status,
// totalIon (48 bits), noPoints.
Bytes headR2(uint32_t noWords, uint16_t slot, uint16_t type, uint32_t total, uint32_t points) {
  Bytes b;
  le(b, noWords, 4);
  le(b, slot, 2);
  le(b, type, 2);
  le(b, 0, 8);
  le(b, 0, 2);
  le(b, 0, 4);
  le(b, total, 4);
  le(b, 0, 2);
  le(b, points, 4);
  return b;
}

class TestRecordsTest : public ServicesTest {
 protected:
  static constexpr uint32_t kTargetWords = 4096;
  static constexpr uint32_t kScratch = 100 / 0.05 + 9;

  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    msConfig = MsConfig{};
    msConfig.abunK1 = 1.0f;
    msConfig.abunK2 = 1.0f;
    aeConfigInit();
    aeAcqParmsInit();
    aeFiltersInit();
    target_.assign(kTargetWords + 64, 0xA5A5);  // 64 guard words past the area
    fake_.assign(AE_TEST_FAKE_CODES, 0.0f);
    for (auto* v : {&masses_, &abunds_, &peakMasses_, &peakAbunds_}) v->assign(kScratch, 0.0f);
    AETestAreas a;
    a.target = target_.data();
    a.targetWords = kTargetWords;
    a.fake = fake_.data();
    a.pointMasses = masses_.data();
    a.pointAbunds = abunds_.data();
    a.peakMasses = peakMasses_.data();
    a.peakAbunds = peakAbunds_.data();
    a.scratchLength = kScratch;
    aeSetTestAreas(a);
    posted().clear();
  }
  void TearDown() override {
    aeSetTestAreas(AETestAreas{});
    ServicesTest::TearDown();
  }

  // Fake values 2^L - 1 from DAC code 200 on.
  void fakeLogs(std::initializer_list<int> logs) {
    uint32_t code = 200;
    for (int l : logs) fake_[code++] = static_cast<float>((1u << l) - 1);
  }

  // One range over DAC codes (mass step 0.05 AMU) in scan order: outer start, filter start, data
  // start, data end, filter end, outer end.
  static AcqRange range(int16_t step, std::initializer_list<int> codes) {
    AcqRange r{};
    r.nAverage = 1;
    r.repeatCount = 1;
    r.samples = 1;
    r.step = step;
    float* edges[] = {&r.preStartMass, &r.filterStartMass, &r.startMass,
                      &r.endMass,      &r.filterEndMass,   &r.postEndMass};
    int i = 0;
    for (int c : codes) *edges[i++] = static_cast<float>(c * 0.05);
    r.ceiling = 2147483647u;
    return r;
  }
  static AcqSignalInfo block(uint16_t signal, uint16_t code, const AcqRange& r) {
    AcqSignalInfo s{};
    s.signal = signal;
    s.code = code;
    s.abundanceGain = 1.0f;
    s.nRanges = 1;
    s.ranges[0] = r;
    return s;
  }
  static AcqRecipe recipeOf(std::initializer_list<AcqSignalInfo> blocks) {
    AcqRecipe rc{};
    for (const AcqSignalInfo& s : blocks) rc.signals[rc.nSignals++] = s;
    return rc;
  }

  // Builds in the revision; the records' bytes.
  Bytes build(const AcqRecipe& rc, uint16_t revision, uint32_t room = kTargetWords,
              uint32_t wordOffset = 0, int32_t expect = 0) {
    msConfig.dataFormat = revision;
    uint16_t* start = nullptr;
    uint32_t n = 99;
    EXPECT_EQ(aeFillInAcquireTargetRoom(&rc, wordOffset, room, &start, &n), expect);
    if (expect != 0) {
      EXPECT_EQ(n, 0u);
      return {};
    }
    EXPECT_EQ(start, target_.data() + wordOffset);
    const auto* p = reinterpret_cast<const uint8_t*>(start);
    return Bytes(p, p + 2 * n);
  }

  std::vector<uint16_t> target_;
  std::vector<float> fake_, masses_, abunds_, peakMasses_, peakAbunds_;
};

// ---- encodings ------------------------------------------------------------------------------

TEST_F(TestRecordsTest, MassEncodings) {
  struct Row {
    uint16_t mode;
    float mass;
    Bytes bytes;
  } rows[] = {
      {0, 10.05f, {0x00, 0xC9}},              // 201 twentieths
      {0, 6.5f, {0x00, 0x82}},
      {0, 10.01f, {0x00, 0xC8}},              // 800.8 -> 801 quarters -> 200
      {0, 10.02f, {0x00, 0xC9}},              // 801.6 -> 802 quarters, a half: up to 201
      {1, 10.05f, {0xED, 0x03, 0x00, 0x00}},  // 1005 hundredths
      {1, 650.0f, {0xE8, 0xFD, 0x00, 0x00}},
      {2, 10.05f, {0xED, 0x03}},
      {2, 327.66f, {0xFE, 0x7F}},             // 32766: the last two-byte value
      {2, 327.67f, {0xFF, 0xFF, 0x00}},       // 32767: three bytes, continuation on the second
      {2, 650.0f, {0xE8, 0xFD, 0x01}},        // 65000 = 0xFDE8
      {3, 10.0f, {}},                         // unknown modes write nothing
  };
  for (const Row& row : rows) {
    uint8_t buf[8] = {};
    uint32_t offset = 0;
    EXPECT_EQ(LogMasV(row.mode, row.mass, buf, sizeof buf, &offset), 0);
    EXPECT_EQ(Bytes(buf, buf + offset), row.bytes) << "mode " << row.mode << " mass " << row.mass;
  }
}

TEST_F(TestRecordsTest, AbundanceEncodings) {
  struct Row {
    uint16_t mode;
    float abundance;
    Bytes bytes;
  } rows[] = {
      {0, 2000.0f, {0x07, 0xD0}},
      {0, 20000.0f, {0x49, 0xC4}},  // 2500 x 8: exponent 1, mantissa 2500
      {1, 70000.9f, {0x00, 0x01, 0x11, 0x70}},
      {2, 70000.0f, {0x70, 0x11, 0x01, 0x00}},
      {2, -5.0f, {0x00, 0x00, 0x00, 0x00}},  // no negative counts
      {3, 0.0f, {0x00}},
      {3, 63.0f, {0x3F}},
      {3, 64.0f, {0xC0, 0x00}},
      {3, 500.0f, {0xF4, 0x03}},
      {3, 1000000.0f, {0xC0, 0x84, 0x3D}},
      {5, 10.0f, {}},
  };
  for (const Row& row : rows) {
    uint8_t buf[8] = {};
    uint32_t offset = 0, previous = 0, run = 0;
    EXPECT_EQ(LogAbun(row.mode, row.abundance, buf, sizeof buf, &offset, &previous, &run), 0);
    EXPECT_EQ(Bytes(buf, buf + offset), row.bytes)
        << "mode " << row.mode << " abundance " << row.abundance;
  }
}

TEST_F(TestRecordsTest, DifferenceEncodingCountsZeroRuns) {
  // abundances in, bytes out, run count left
  struct Row {
    std::vector<float> abundances;
    Bytes bytes;
    uint32_t run;
  } rows[] = {
      {{5}, {0x05}, 0},
      {{5, 3}, {0x05, 0x42}, 0},                         // -2: bit 6 of the last byte
      {{100, 0}, {0xE4, 0x00, 0xE4, 0x40}, 0},          // -100 in two bytes
      {{5, 5}, {0x05, 0x00}, 1},
      {{5, 5, 5}, {0x05, 0x00, 0x00}, 2},
      {{5, 5, 5, 6}, {0x05, 0x00, 0x00, 0x00, 0x01}, 0},  // two zeros: a 0 count byte
      {{5, 5, 5, 5, 5, 6}, {0x05, 0x00, 0x00, 0x02, 0x01}, 0},
      {{5, 5, 6}, {0x05, 0x00, 0x01}, 0},  // one zero: no count
  };
  for (const Row& row : rows) {
    uint8_t buf[16] = {};
    uint32_t offset = 0, previous = 0, run = 0;
    for (float a : row.abundances) LogAbun(4, a, buf, sizeof buf, &offset, &previous, &run);
    EXPECT_EQ(Bytes(buf, buf + offset), row.bytes) << row.abundances.size() << " values";
    EXPECT_EQ(run, row.run);
    EXPECT_EQ(previous, static_cast<uint32_t>(row.abundances.back()));
  }
}

TEST_F(TestRecordsTest, WritesPastTheRoomAreDropped) {
  uint8_t buf[4] = {9, 9, 9, 9};
  uint32_t offset = 2, previous = 0, run = 0;
  LogAbun(1, 0x01020304, buf, 3, &offset, &previous, &run);  // only one byte has room
  EXPECT_EQ(offset, 3u);
  EXPECT_EQ(buf[2], 0x01);
  EXPECT_EQ(buf[3], 9);
  LogMasV(2, 10.05f, buf, 3, &offset);
  EXPECT_EQ(offset, 3u);
  EXPECT_EQ(buf[3], 9);
}

// ---- point counts and test recipes ------------------------------------------------------------

TEST_F(TestRecordsTest, PointCounts) {
  struct Row {
    float start, end;
    int16_t step;
    int32_t tics;
    uint16_t peak;
    int16_t masos;
    uint16_t count;
  } rows[] = {
      {10.0f, 7.0f, -2, 1, 1, 0, 17},  // 60 codes down by 2, three-point peaks
      {10.0f, 7.0f, -2, 1, 0, 0, 32},
      {10.0f, 7.0f, -2, 1, 2, 0, 9},
      {7.0f, 10.0f, 2, 1, 0, 0, 32},
      {7.0f, 10.0f, 3, 1, 0, 0, 22},   // (59 + 3) / 3 + 1 + 1
      {10.0f, 9.0f, 0, 1, 0, 0, 21},   // step 0: |d| + 1, also for a falling range
      {9.0f, 10.0f, 0, 1, 0, 0, 21},
      {10.0f, 10.0f, 2, 1, 0, 0, 2},
      {10.0f, 7.0f, -2, -7, 2, 0, 7},  // every tic a point
      {10.0f, 7.0f, -2, 1, 0, 100, 32},
      {10.0f, 1.0f, -2, 1, 0, 100, 52},  // masos 100: codes 100 and 0 (clipped)
      {10.0f, 1.0f, -2, 1, 0, 0, 92},    // without it: codes 200 and 20
  };
  for (const Row& row : rows) {
    AcqRecipe rc = recipeOf({block(1, 1, range(row.step, {0, 0, 0, 0, 0, 0}))});
    rc.masos = row.masos;
    rc.signals[0].ranges[0].startMass = row.start;
    rc.signals[0].ranges[0].endMass = row.end;
    rc.signals[0].ranges[0].samples = row.tics;
    rc.signals[0].ranges[0].peakDetect = row.peak;
    ASSERT_EQ(fillInMaxNoPeaks(&rc), 0);
    EXPECT_EQ(rc.signals[0].ranges[0].nPoints, row.count)
        << row.start << ".." << row.end << " step " << row.step << " peak " << row.peak;
  }
}

TEST_F(TestRecordsTest, PointCountsEveryRangeAndUnknownPeakType) {
  AcqRecipe rc = recipeOf({block(1, 1, range(2, {0, 0, 0, 0, 0, 0})),
                           block(2, 1, range(2, {0, 0, 0, 0, 0, 0}))});
  rc.signals[0].nRanges = 2;
  rc.signals[0].ranges[0].samples = -3;
  rc.signals[0].ranges[1] = rc.signals[0].ranges[0];
  rc.signals[0].ranges[1].samples = -4;
  rc.signals[1].ranges[0].peakDetect = 3;
  rc.signals[1].nRanges = 2;
  rc.signals[1].ranges[1] = rc.signals[0].ranges[0];
  rc.signals[1].ranges[1].nPoints = 77;
  EXPECT_EQ(fillInMaxNoPeaks(&rc), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Unknown peak find type requested: 3."));
  EXPECT_EQ(rc.signals[0].ranges[0].nPoints, 3);
  EXPECT_EQ(rc.signals[0].ranges[1].nPoints, 4);
  EXPECT_EQ(rc.signals[1].ranges[1].nPoints, 77);  // after the refusal: untouched
}

TEST_F(TestRecordsTest, TestRecipes) {
  AcqRecipe rc;
  std::memset(&rc, 0x5A, sizeof rc);
  defAcqParams(&rc);
  EXPECT_EQ(rc.masgs, 0);
  EXPECT_EQ(rc.masos, 0);
  EXPECT_EQ(rc.nSignals, 1);
  for (const AcqSignalInfo& s : rc.signals) {
    EXPECT_EQ(s.signal, 0);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.abundanceGain, 1.0f);
    EXPECT_EQ(s.baseline[3], 0.0f);
    EXPECT_EQ(s.timeBurst, 0.0f);
    EXPECT_EQ(s.nRanges, 1);
    const AcqRange& r = s.ranges[0];
    EXPECT_EQ(r.usecPerTic, AEMinimumUsecPerMass());
    EXPECT_EQ(r.nAverage, 1);
    EXPECT_EQ(r.repeatCount, 1);
    EXPECT_EQ(r.samples, 1);
    EXPECT_EQ(r.step, -2);
    EXPECT_EQ((std::vector<float>{r.preStartMass, r.filterStartMass, r.startMass, r.endMass,
                                  r.filterEndMass, r.postEndMass, r.nextStartMass}),
              (std::vector<float>{12.0f, 10.0f, 9.5f, 6.5f, 6.0f, 5.0f, 12.0f}));
    EXPECT_EQ(r.dynamicMassOffset, 0.0f);
    EXPECT_EQ(r.burst, 0.0f);
    EXPECT_EQ(r.dataFlagA + r.dataFlagB + r.peakDetect + r.threshold + r.nPoints, 0u);
    EXPECT_EQ(r.ceiling, 2147483647u);
    // every slot holds the test range: a test that raises the range count steps alike
    for (const AcqRange& slot : s.ranges) {
      EXPECT_EQ(slot.step, -2);
      EXPECT_EQ(slot.startMass, 9.5f);
      EXPECT_EQ(slot.samples, 1);
      EXPECT_EQ(slot.ceiling, 2147483647u);
    }
  }
  // the test range counts its points: 60 codes (9.5 .. 6.5) down by 2
  ASSERT_EQ(fillInMaxNoPeaks(&rc), 0);
  EXPECT_EQ(rc.signals[0].ranges[0].nPoints, 32);
}

// ---- whole records ----------------------------------------------------------------------------

// A scan upward over codes 200..205 with gain 2, baseline 6 and abundance offset 4 (10 off every
// point), threshold 300 and ceiling 2000: points 244 500 2036 1012 244 4084, window 201..204;
// the scan keeps 500, 2000 (capped) and 1012 and drops 244.
class ScanRecordTest : public TestRecordsTest {
 protected:
  AcqRecipe recipe() {
    fakeLogs({0, 1, 3, 2, 0, 4});
    AcqRecipe rc = recipeOf({block(2, 1, range(1, {200, 200, 201, 204, 205, 206}))});
    rc.signals[0].abundanceGain = 2.0f;
    rc.signals[0].baseline[0] = 6.0f;
    rc.signals[0].ranges[0].threshold = 300;
    rc.signals[0].ranges[0].ceiling = 2000;
    aeCorrBlock[1] = std::bit_cast<uint32_t>(-4.0f);  // the engine's block holds it negated
    return rc;
  }
};

TEST_F(ScanRecordTest, Revision1) {
  EXPECT_EQ(build(recipe(), 1), be({20, 0, 0, 12, 0x0201, 0, 3, 202, 2000,  // head
                                    201, 500, 202, 2000, 203, 1012,          // peaks
                                    5, 4, 0, 0, 3512}));                     // trailer
  // the area past the records is cleared up to the room, and untouched past it
  EXPECT_EQ(target_[20], 0);
  EXPECT_EQ(target_[kTargetWords - 1], 0);
  EXPECT_EQ(target_[kTargetWords], 0xA5A5);
}

TEST_F(ScanRecordTest, Revision2) {
  Bytes want = headR2(26, 0, 1, 3512, 3);
  le(want, 1010, 4);  // base peak mass
  le(want, 2000, 4);
  want = cat(want, {0xED, 0x03, 0xF4, 0x03, 0xF2, 0x03, 0xD0, 0x0F, 0xF7, 0x03, 0xF4, 0x07});
  EXPECT_EQ(build(recipe(), 2), want);
}

TEST_F(ScanRecordTest, RoomAndOffset) {
  const AcqRecipe rc = recipe();
  // eight words of room: the head's first eight words, its length counting what was kept
  const Bytes cut = build(rc, 1, 8);
  EXPECT_EQ(cut, be({13, 0, 0, 5, 0x0201, 0, 3, 202}));
  EXPECT_EQ(target_[8], 0xA5A5);
  // records placed after earlier ones: those stay, the room still ends at the expected length
  target_.assign(target_.size(), 0x7777);
  const Bytes later = build(rc, 1, 30, 12);
  EXPECT_EQ(later, be({20, 0, 0, 12, 0x0201, 0, 3, 202, 2000, 201, 500, 202, 2000, 203, 1012,
                       5, 4, 0}));
  EXPECT_EQ(target_[11], 0x7777);
  EXPECT_EQ(target_[30], 0x7777);
  // an offset past the room: nothing
  uint16_t* start = nullptr;
  uint32_t n = 99;
  EXPECT_EQ(aeFillInAcquireTargetRoom(&rc, 40, 30, &start, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(target_[30], 0x7777);
}

// A profile downward over codes 205..201, window 204..201, threshold 200: it comes in rising mass
// and keeps the point below the threshold as 0.
TEST_F(TestRecordsTest, ProfileDownwardBothRevisions) {
  fakeLogs({0, 1, 3, 2, 0, 4});
  AcqRecipe rc = recipeOf({block(1, 2, range(-1, {205, 205, 204, 201, 201, 200}))});
  rc.signals[0].ranges[0].threshold = 200;
  EXPECT_EQ(build(rc, 1), be({25, 0, 0, 22, 0x0102, 0, 4, 201, 204, 1, 1, 202, 0, 1023, 204, 0, 0,
                              0, 255, 0, 1023, 0, 511, 0, 0}));
  Bytes want = headR2(38, 0, 2, 1789, 4);
  le(want, 1005, 4);
  le(want, 1020, 4);
  le(want, 1, 2);
  le(want, 1, 2);
  le(want, 1010, 4);
  le(want, 1023, 4);
  le(want, 1020, 4);
  le(want, 0, 4);
  for (uint32_t a : {255, 1023, 511, 0}) le(want, a, 4);
  EXPECT_EQ(build(rc, 2), want);
}

// Below the threshold without peak finding: a scan drops the point, SIM (and every code but scan)
// keeps it as 0; with peak finding asked, a capture drops it too.
TEST_F(TestRecordsTest, BelowThresholdByCode) {
  fakeLogs({0, 1, 2});
  AcqRecipe rc = recipeOf({block(1, 1, range(1, {200, 200, 200, 202, 202, 202}))});
  rc.signals[0].ranges[0].threshold = 300;
  EXPECT_EQ(build(rc, 1), be({16, 0, 0, 8, 0x0101, 0, 1, 202, 511, 202, 511, 5, 4, 0, 0, 511}));
  rc.signals[0].code = 3;
  EXPECT_EQ(build(rc, 1), be({20, 0, 0, 12, 0x0103, 0, 3, 202, 511, 200, 0, 201, 0, 202, 511,
                              5, 4, 0, 0, 511}));
  rc.signals[0].code = 5;
  EXPECT_EQ(build(rc, 1), be({20, 0, 0, 17, 0x0105, 0, 3, 200, 0, 511, 0, 0, 0, 0, 0, 0, 0, 0, 0, 511}));
  rc.signals[0].ranges[0].peakDetect = 1;
  EXPECT_EQ(build(rc, 1), be({16, 0, 0, 13, 0x0105, 0, 1, 202, 0, 511, 0, 511, 0, 0, 0, 511}));
}

// Codes 200..209 read 127 511 255 1023 1023 255 127 2047 511 4095. Three-point peaks (above the
// lower neighbour, at least the higher): 511, the first 1023, 2047 and 4095; threshold 600 drops
// 511, ceiling 3000 caps 4095.
TEST_F(TestRecordsTest, PeaksRisingAndFalling) {
  fakeLogs({0, 2, 1, 3, 3, 1, 0, 4, 2, 5});
  AcqRecipe up = recipeOf({block(1, 1, range(1, {200, 200, 200, 209, 209, 209}))});
  AcqRange& r = up.signals[0].ranges[0];
  r.peakDetect = 1;
  r.threshold = 600;
  r.ceiling = 3000;
  EXPECT_EQ(build(up, 1), be({20, 0, 0, 12, 0x0101, 0, 3, 209, 3000, 203, 1023, 207, 2047, 209,
                              3000, 5, 4, 0, 0, 6070}));
  // downward the same peaks come in falling mass
  AcqRecipe down = up;
  down.signals[0].ranges[0] = range(-1, {209, 209, 209, 200, 200, 200});
  down.signals[0].ranges[0].peakDetect = 1;
  down.signals[0].ranges[0].threshold = 600;
  down.signals[0].ranges[0].ceiling = 3000;
  EXPECT_EQ(build(down, 1), be({20, 0, 0, 12, 0x0101, 0, 3, 209, 3000, 209, 3000, 207, 2047, 203,
                                1023, 5, 4, 0, 0, 6070}));
  // five-point peaks need two rising and two falling neighbours: none here
  down.signals[0].ranges[0].peakDetect = 2;
  EXPECT_EQ(build(down, 1), be({14, 0, 0, 6, 0x0101, 0, 0, 0, 0, 5, 4, 0, 0, 0}));
  // any other type finds nothing
  down.signals[0].ranges[0].peakDetect = 3;
  EXPECT_EQ(build(down, 1), be({14, 0, 0, 6, 0x0101, 0, 0, 0, 0, 5, 4, 0, 0, 0}));
}

// Codes 200..209 read 127 255 511 255 127 255 1023 4095 2047 511: five-point peaks at 511 and
// 4095 (the 255 at 205 has a higher neighbour).
TEST_F(TestRecordsTest, FivePointPeaks) {
  fakeLogs({0, 1, 2, 1, 0, 1, 3, 5, 4, 2});
  AcqRecipe rc = recipeOf({block(1, 3, range(1, {200, 200, 200, 209, 209, 209}))});
  rc.signals[0].ranges[0].peakDetect = 2;
  EXPECT_EQ(build(rc, 1), be({18, 0, 0, 10, 0x0103, 0, 2, 207, 4095, 202, 511, 207, 4095, 5, 4,
                              0, 0, 4606}));
}

// A raw scan of codes 200..210 reading 127 x4, 255 x3, 127 x4: differences 127, 0, 0, 0, 128,
// 0, 0, -128, 0, 0, 0.
TEST_F(TestRecordsTest, RawScanRevision2) {
  fakeLogs({0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0});
  AcqRecipe rc = recipeOf({block(1, 7, range(1, {200, 200, 200, 210, 210, 210}))});
  Bytes want = headR2(32, 0, 7, 1781, 11);
  le(want, 1020, 4);  // the first 255
  le(want, 255, 4);
  le(want, 1000, 4);
  le(want, 1050, 4);
  want = cat(want, {0xFF, 0x00,        // 127
                    0x00, 0x00,        // two zeros written, the third counted
                    0x01, 0x80, 0x01,  // run 3 - 2, then +128
                    0x00, 0x00,        // two zeros
                    0x00, 0x80, 0x41,  // run 2 - 2, then -128
                    0x00, 0x00,        // zeros, the third counted
                    0x01,              // run 3 at the range's end
                    0x00});            // pad
  EXPECT_EQ(build(rc, 2), want);
  // downward the first and last masses swap
  AcqRecipe down = rc;
  down.signals[0].ranges[0] = range(-1, {210, 210, 210, 200, 200, 200});
  const Bytes got = build(down, 2);
  ASSERT_GE(got.size(), 48u);
  EXPECT_EQ(Bytes(got.begin() + 40, got.begin() + 48),
            (Bytes{0x1A, 0x04, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00}));
  // revision 1 has no raw scan: posted, unwound with -310, earlier records kept
  AcqRecipe two = recipeOf({block(1, 1, range(1, {200, 200, 200, 201, 201, 201})), rc.signals[0]});
  msConfig.dataFormat = 1;
  uint16_t* start = nullptr;
  uint32_t n = 99;
  const int32_t caught =
      CatchLongJump([&] { aeFillInAcquireTargetRoom(&two, 0, 100, &start, &n); });
  EXPECT_EQ(caught, -310);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "FIAT: Attempt to fill in REV1 raw scan record."));
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(target_.data()),
                  reinterpret_cast<uint8_t*>(target_.data()) + 2 * 18),
            be({18, 0, 0, 10, 0x0101, 0, 2, 200, 127, 200, 127, 201, 127, 5, 4, 0, 0, 254}));
}

// Blocks in slots 0, 1 and 3 around a skipped one (negative signal number): one record each,
// the slot as signalID (revision 2), the signal number in dataType's high byte (revision 1) for
// every kind with a header.
TEST_F(TestRecordsTest, SignalBlocks) {
  fakeLogs({1});
  const AcqRange r = range(1, {200, 200, 200, 200, 200, 200});
  const AcqRecipe rc = recipeOf({block(3, 1, r), block(2, 1, r), block(0xFFFF, 1, r),
                                 block(1, 1, r)});
  auto rec = [](uint32_t type) {
    return be({16, 0, 0, 8, type, 0, 1, 200, 255, 200, 255, 5, 4, 0, 0, 255});
  };
  EXPECT_EQ(build(rc, 1), cat(cat(rec(0x0301), rec(0x0201)), rec(0x0101)));
  const Bytes got = build(rc, 2);
  ASSERT_EQ(got.size(), 3 * 44u);  // 40 bytes of head, 4 of point each
  EXPECT_EQ(got[4], 0);
  EXPECT_EQ(got[44 + 4], 1);
  EXPECT_EQ(got[88 + 4], 3);  // the skipped block's slot is not reused
  // Profiles and captures carry the signal number as well, as the data bus buffers them.
  const AcqRecipe kinds = recipeOf({block(2, 2, r), block(3, 5, r), block(0, 2, r)});
  const Bytes both = build(kinds, 1);
  ASSERT_EQ(both.size(), 2u * (19 + 16 + 19));
  EXPECT_EQ(both[8] << 8 | both[9], 0x0202);
  EXPECT_EQ(both[38 + 8] << 8 | both[38 + 9], 0x0305);
  EXPECT_EQ(both[70 + 8] << 8 | both[70 + 9], 0x0002);
}

// Data edges meeting at 10.10 AMU among points 10.00 .. 10.20: the window is the data code's mass
// plus and minus 0.025 AMU. The dynamic offset moves the codes stepped over (those of mass -
// offset) and is added to the masses reported, the window's too: 0.02 AMU keeps code 202 at
// 10.12, 0.03 AMU takes code 201 at 10.08.
TEST_F(TestRecordsTest, WindowOfOneCodeAndDynamicOffset) {
  fakeLogs({0, 1, 2, 3, 4});
  fake_[199] = 31.0f;
  AcqRecipe rc = recipeOf({block(0, 0, range(1, {200, 200, 202, 202, 204, 204}))});
  EXPECT_EQ(build(rc, 1), be({7, 0, 0, 0, 0, 202, 511}));
  rc.signals[0].ranges[0].dynamicMassOffset = 0.02f;
  EXPECT_EQ(build(rc, 1), be({7, 0, 0, 0, 0, 203, 511}));  // 10.12 AMU: 809.6 -> 810 quarters
  Bytes want;
  le(want, 6, 4);
  le(want, 0, 2);
  le(want, 0, 2);
  want = cat(want, {0xF4, 0x03, 0xFF, 0x03});  // 1012 hundredths, 511
  EXPECT_EQ(build(rc, 2), want);
  rc.signals[0].ranges[0].dynamicMassOffset = 0.03f;
  EXPECT_EQ(build(rc, 1), be({7, 0, 0, 0, 0, 202, 255}));  // 10.08 AMU, code 201
  // a scan 0.3 AMU (six codes) off: codes 194..198 give the points of 10.00 .. 10.20 AMU
  fake_.assign(fake_.size(), 0.0f);
  for (uint32_t c = 194; c <= 198; ++c) fake_[c] = static_cast<float>((1u << (c - 193)) - 1);
  AcqRecipe shifted = recipeOf({block(1, 1, range(1, {199, 200, 200, 204, 204, 205}))});
  shifted.signals[0].ranges[0].dynamicMassOffset = 0.3f;
  EXPECT_EQ(build(shifted, 1), be({24, 0, 0, 16, 0x0101, 0, 5, 204, 4095, 200, 255, 201, 511,
                                   202, 1023, 203, 2047, 204, 4095, 5, 4, 0, 0, 7931}));
  // an offset of no whole number of steps: codes 193 (9.67 -> 193.4) .. 197 at 9.98 .. 10.18 AMU;
  // the window follows the data edges' codes, so the point at 9.98 AMU stays in
  shifted.signals[0].ranges[0].dynamicMassOffset = 0.33f;
  fake_[193] = 0.0f;
  // (in twentieths 9.98 is 798.4 -> 798 quarters -> 200)
  EXPECT_EQ(build(shifted, 1), be({24, 0, 0, 16, 0x0101, 0, 5, 204, 2047, 200, 127, 201, 255,
                                   202, 511, 203, 1023, 204, 2047, 5, 4, 0, 0, 3963}));
}

// Every tic its own point: three tics perturbed by 6 plus 2, 1 and 3 (T-1-k, T for the last).
TEST_F(TestRecordsTest, EveryTicAPoint) {
  AcqRecipe rc = recipeOf({block(1, 3, range(0, {202, 202, 202, 202, 202, 202}))});
  rc.signals[0].ranges[0].samples = -3;
  EXPECT_EQ(build(rc, 1), be({20, 0, 0, 12, 0x0103, 0, 3, 202, 511, 202, 255, 202, 127, 202,
                              511, 5, 4, 0, 0, 893}));
}

// Two sweeps of two passes of two tics at one point: perturbations 12, 10, 8 and 6 plus the tic
// offsets 1 and 2: (8191 + 16383 + 2047 + 4095 + 511 + 1023 + 127 + 255) / 2 / 2 / 2 = 4079.
TEST_F(TestRecordsTest, SweepsPassesAndTics) {
  AcqRecipe rc = recipeOf({block(1, 2, range(1, {202, 202, 202, 202, 202, 202}))});
  AcqRange& r = rc.signals[0].ranges[0];
  r.nAverage = 2;
  r.repeatCount = 2;
  r.samples = 2;
  EXPECT_EQ(build(rc, 1), be({19, 0, 0, 16, 0x0102, 0, 1, 202, 202, 2, 2, 202, 0, 4079, 202, 0, 4079,
                              0, 4079}));
}

// A spike of one and of two points among 127s is replaced by the mean of its neighbours (the
// second through the ones two away, seeing the first's replacement).
TEST_F(TestRecordsTest, BurstFilter) {
  fakeLogs({0, 0, 5, 0, 0, 5, 5, 0, 0});
  AcqRecipe rc = recipeOf({block(1, 2, range(1, {200, 200, 200, 208, 208, 208}))});
  rc.signals[0].ranges[0].burst = 2.0f;
  const Bytes got = build(rc, 1);
  ASSERT_EQ(got.size(), 2 * (17 + 18u));
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(got[34 + 4 * i + 2] * 256 + got[34 + 4 * i + 3], 127) << "point " << i;
  }
  rc.signals[0].ranges[0].burst = 0.0f;
  const Bytes raw = build(rc, 1);
  EXPECT_EQ(raw[34 + 4 * 2 + 2] * 256 + raw[34 + 4 * 2 + 3], 4095);
}

// The signal's mass filter over the window's points, neighbours past the range's points as 0:
// 127 511 127 under (0.25, 0.5, 0.25) give 191.25, 319, 191.25.
TEST_F(TestRecordsTest, MassFilterAndItsLimit) {
  const float coefs[] = {0.25f, 0.5f, 0.25f};
  ASSERT_EQ(AEUpdateMassFilter(1, FILTER_COEF, 3, coefs), 0);
  fakeLogs({0, 2, 0});
  AcqRecipe rc = recipeOf({block(1, 2, range(1, {200, 200, 200, 202, 202, 202})),
                           block(1, 2, range(1, {200, 200, 200, 202, 202, 202}))});
  rc.signals[1].ranges[0].dataFlagA = 1;  // slot 1 carries the filter
  const Bytes got = build(rc, 1);
  EXPECT_EQ(Bytes(got.begin() + 46 + 34, got.end()),
            be({0, 191, 0, 319, 0, 191}));
  EXPECT_EQ(Bytes(got.begin() + 34, got.begin() + 46), be({0, 127, 0, 511, 0, 127}));
  // more than 200 points in the window: the filter's refusal ends the build
  rc.signals[1].ranges[0] = range(1, {200, 200, 200, 500, 500, 500});
  rc.signals[1].ranges[0].dataFlagA = 1;
  build(rc, 1, kTargetWords, 0, -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -310,
                          "Attempt to apply self-test filter to more than 200 points."));
}

// Capture (peak finding ignored) and no-header records; codes without a header give points only.
TEST_F(TestRecordsTest, CaptureAndHeaderlessRecords) {
  fakeLogs({1, 0, 2});
  AcqRecipe rc = recipeOf({block(1, 5, range(1, {200, 200, 200, 202, 202, 202})),
                           block(1, 0, range(1, {200, 200, 200, 201, 201, 201})),
                           block(1, 4, range(1, {200, 200, 200, 200, 200, 200}))});
  rc.signals[0].ranges[0].peakDetect = 1;
  rc.signals[0].ranges[0].threshold = 200;  // capture with peaks asked: 127 is dropped
  EXPECT_EQ(build(rc, 1),
            cat(cat(be({18, 0, 0, 15, 0x0105, 0, 2, 200, 0, 511, 0, 255, 0, 0, 0, 255, 0, 511}),
                    be({9, 0, 0, 0, 0, 200, 255, 201, 127})),
                be({200, 255})));
  Bytes want = headR2(28, 0, 5, 766, 2);
  le(want, 1000, 4);
  le(want, 511, 4);
  le(want, 255, 4);
  le(want, 0, 4);
  le(want, 255, 4);
  le(want, 511, 4);
  Bytes nohdr;
  le(nohdr, 8, 4);
  le(nohdr, 1, 2);
  le(nohdr, 0, 2);
  nohdr = cat(nohdr, {0xE8, 0x03, 0xFF, 0x01, 0xED, 0x03, 0xFF, 0x00});
  EXPECT_EQ(build(rc, 2), cat(cat(want, nohdr), {0xE8, 0x03, 0xFF, 0x01}));
}

// The room is the length of the transfer the data bus has armed; with none armed (hook not
// installed: 0 words) nothing is built.
TEST_F(TestRecordsTest, RoomFromTheArmedTransfer) {
  fakeLogs({0, 1, 3, 2, 0, 4});
  const AcqRecipe rc = recipeOf({block(2, 1, range(1, {200, 200, 201, 204, 205, 206}))});
  msConfig.dataFormat = 1;
  uint16_t* start = nullptr;
  uint32_t n = 99;
  EngineHooksReset();
  EXPECT_EQ(FillInAcquireTarget(&rc, 0, &start, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(target_[0], 0xA5A5);
  static uint32_t armed = 0;
  EngineHooks hooks;
  hooks.msDataBusExpectedDataWords = [] { return armed; };
  EngineHooksInstall(hooks);
  armed = 10;
  EXPECT_EQ(FillInAcquireTarget(&rc, 0, &start, &n), 0);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(target_[10], 0xA5A5);
  armed = 100;
  EXPECT_EQ(FillInAcquireTarget(&rc, 0, &start, &n), 0);
  EXPECT_EQ(n, 22u);  // four points: 9 + 8 + 5 words
  EXPECT_EQ(target_[99], 0);
  EXPECT_EQ(target_[100], 0xA5A5);
  armed = kTargetWords + 1000;  // never past the area
  EXPECT_EQ(FillInAcquireTarget(&rc, 0, &start, &n), 0);
  EXPECT_EQ(target_[kTargetWords - 1], 0);
  EXPECT_EQ(target_[kTargetWords], 0xA5A5);
  EngineHooksReset();
}

// Ranges of one block make one record (statistics over all of them); a profile makes one record
// per range. The difference coding's previous abundance runs on across ranges, its run count not.
TEST_F(TestRecordsTest, SeveralRanges) {
  fakeLogs({0, 1, 0, 0, 2, 3});
  AcqRecipe rc = recipeOf({block(1, 1, range(1, {200, 200, 200, 201, 201, 201}))});
  rc.signals[0].nRanges = 2;
  rc.signals[0].ranges[1] = range(1, {204, 204, 204, 205, 205, 205});
  EXPECT_EQ(build(rc, 1), be({22, 0, 0, 14, 0x0101, 0, 4, 205, 1023, 200, 127, 201, 255, 204,
                              511, 205, 1023, 5, 4, 0, 0, 1916}));
  rc.signals[0].code = 2;
  const Bytes profiles = build(rc, 2);
  ASSERT_EQ(profiles.size(), 2 * 68u);
  EXPECT_EQ(profiles[0], 34);
  EXPECT_EQ(profiles[68], 34);
  EXPECT_EQ(profiles[68 + 32] | profiles[68 + 33] << 8, 1020);  // the second record's low mass
  fakeLogs({0, 0, 0, 0, 0, 1});
  rc.signals[0].code = 7;
  rc.signals[0].ranges[0] = range(1, {200, 200, 200, 202, 202, 202});
  const Bytes raw = build(rc, 2);
  ASSERT_EQ(raw.size(), 56u);
  EXPECT_EQ(Bytes(raw.begin() + 48, raw.end()),
            (Bytes{0xFF, 0x00, 0x00, 0x00,  // 127 and two zeros; the range ends on a run of 2
                   0x00,                    // the next range starts from 127 with a new run
                   0x80, 0x01,              // +128
                   0x00}));                 // pad
}

// What the model builds, its checker accepts; a recipe that differs in one computation fails
// with the message of what differs.
TEST_F(TestRecordsTest, BuiltRecordsAgainstTheirChecker) {
  fakeLogs({0, 1, 3, 2, 0, 4, 1, 2, 5, 0, 3, 1, 0});
  const AcqRange scan = range(1, {200, 200, 201, 211, 212, 212});
  AcqRecipe rc = recipeOf({block(1, 1, scan), block(2, 2, scan), block(3, 5, scan),
                           block(0, 0, scan)});
  rc.signals[0].ranges[0].threshold = 300;
  rc.signals[1].nRanges = 2;
  rc.signals[1].ranges[1] = range(-1, {212, 212, 211, 201, 200, 200});
  const float asym[] = {0.1f, 0.2f, 0.7f};
  ASSERT_EQ(AEUpdateMassFilter(3, FILTER_COEF, 3, asym), 0);
  for (uint16_t revision : {1, 2}) {
    SCOPED_TRACE(revision);
    AcqRecipe rec = rc;
    if (revision == 2) rec.signals[3].code = 7;
    const Bytes want = build(rec, revision);
    auto check = [&](const Bytes& got) {
      posted().clear();
      const auto* r = reinterpret_cast<const uint16_t*>(got.data());
      const auto* t = reinterpret_cast<const uint16_t*>(want.data());
      const uint32_t rn = static_cast<uint32_t>(got.size() / 2);
      const uint32_t tn = static_cast<uint32_t>(want.size() / 2);
      return revision == 1 ? checkDataRecsAgainstTgtR1(r, rn, t, tn, 0.005f, "rt")
                           : checkDataRecsAgainstTgtR2(r, rn, t, tn, 0.005f, "rt");
    };
    EXPECT_EQ(check(want), 0) << postedCopy().size();
    // the scan keeps its below-threshold points
    AcqRecipe kept = rec;
    kept.signals[0].ranges[0].threshold = 0;
    EXPECT_EQ(check(build(kept, revision)), -1);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, "rt: Error verifying. Got ")) << revision;
    // the mass filter reversed on the no-header block (no statistics to differ first)
    AcqRecipe filtered = rec;
    filtered.signals[3].code = 0;
    filtered.signals[3].ranges[0].dataFlagA = 1;
    const Bytes forward = build(filtered, revision);
    const float reversed[] = {0.7f, 0.2f, 0.1f};
    ASSERT_EQ(AEUpdateMassFilter(3, FILTER_COEF, 3, reversed), 0);
    const Bytes backward = build(filtered, revision);
    ASSERT_EQ(AEUpdateMassFilter(3, FILTER_COEF, 3, asym), 0);
    const auto* r = reinterpret_cast<const uint16_t*>(backward.data());
    const auto* t = reinterpret_cast<const uint16_t*>(forward.data());
    posted().clear();
    const uint32_t n = static_cast<uint32_t>(forward.size() / 2);
    EXPECT_EQ(revision == 1 ? checkDataRecsAgainstTgtR1(r, n, t, n, 0.005f, "rt")
                            : checkDataRecsAgainstTgtR2(r, n, t, n, 0.005f, "rt"),
              -1);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, "rt: Error verifying abundances. Got "))
        << (postedCopy().empty() ? std::string() : postedCopy()[0].text);
    // the whole recipe two codes (0.1 AMU) higher: other points pass the scan's threshold
    AcqRecipe shifted = rec;
    for (AcqSignalInfo& s : shifted.signals) {
      for (AcqRange& r2 : s.ranges) {
        for (float* m : {&r2.preStartMass, &r2.filterStartMass, &r2.startMass, &r2.endMass,
                         &r2.filterEndMass, &r2.postEndMass})
          *m += 0.1f;
      }
    }
    EXPECT_EQ(check(build(shifted, revision)), -1);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, "rt: Error verifying. Got "))
        << (postedCopy().empty() ? std::string() : postedCopy()[0].text);
  }
}

TEST_F(TestRecordsTest, NoAreasNoBuild) {
  aeSetTestAreas(AETestAreas{});
  const AcqRecipe rc = recipeOf({block(1, 1, range(1, {200, 200, 200, 201, 201, 201}))});
  uint16_t* start = nullptr;
  uint32_t n = 99;
  EXPECT_EQ(aeFillInAcquireTargetRoom(&rc, 0, 100, &start, &n), -1);
  EXPECT_EQ(n, 0u);
}
}  // namespace
