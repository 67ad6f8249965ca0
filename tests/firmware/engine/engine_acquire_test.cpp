// The engine model's acquisitions through the host port and the record DMA: a counted set's
// timing, records and INFO record; continuous sets with their period, HALT and ABORT; the
// acquiring state. Packages are decoded by the test's own decoder (engine_acquire_fixture.h).
#include <algorithm>

#include "firmware/core/mass_conv.h"
#include "firmware/engine/ae_dma.h"
#include "firmware/engine/ae_ramps.h"
#include "tests/firmware/engine/engine_acquire_fixture.h"

namespace acqtest {
namespace {

double fakeScan(uint32_t i) { return i >= 1990 && i <= 2020 ? 1000.0 + 100.0 * (i - 2000.0) : 0.0; }

// One signal, one range: codes 1990-2020 swept once at 16 µs per code, data 2000-2009.
Block scanBlock(uint32_t code = 1) {
  Block b;
  Signal s;
  s.code = code;
  s.flyback = 300;
  s.extra = 100;
  Range r;
  r.settle = 200;
  r.edges(1990, 1995, 2000, 2009, 2015, 2020);
  s.ranges.push_back(r);
  b.signals.push_back(s);
  return b;
}

constexpr uint64_t SCAN_PASS_US = 31 * 16;                    // 31 codes, one tic of 16 µs
constexpr uint64_t SCAN_SET_US = 300 + 200 + SCAN_PASS_US + 100;  // flyback, settle, pass, extra

uint64_t lastFrameUs(uint32_t id) {
  uint64_t t = 0;
  for (const EngineFrame& f : engineFrames())
    if (f.id == id) t = f.timeUs;
  return t;
}

class EngineAcquireTest : public AcqTest {
 protected:
  void SetUp() override {
    AcqTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(send(NEW_CONFIG_PARMS, configWords(1)), 0);
    sendFake(4096, fakeScan);
    ASSERT_EQ(send(FAKE_ABUN_ON, {}), 0);
  }
};

TEST_F(EngineAcquireTest, CountedScanSetTimingRecordsAndInfo) {
  ASSERT_EQ(send(SET_RET_TIME_USEC, {5000000}), 0);
  const uint64_t clockSet = lastFrameUs(SET_RET_TIME_USEC);
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(scanBlock())), 0);
  const size_t writesBefore = engineMseWriteLog().size();
  const std::vector<uint8_t> package = acquireOnce();
  const uint64_t arrived = osMicrosecondsGet();
  const uint64_t start = lastFrameUs(ACQUIRE_SET);
  ASSERT_FALSE(package.empty());

  // The set: flyback, settle, one pass, extra; the package leaves at its end. When it arrived
  // here also holds the drain's own time, which the virtual clock stretches on a loaded host:
  // the set's end is checked exactly by the INFO record's marks below.
  EXPECT_GE(arrived, start + SCAN_SET_US);
  // At level 2 the pass moves the mass DAC from the outer start: its first code is logged when
  // the pass begins.
  const std::vector<EngineMseWrite> writes = engineMseWriteLog();
  std::vector<EngineMseWrite> dac;
  for (size_t i = writesBefore; i < writes.size(); ++i)
    if (writes[i].opcode == 0x24) dac.push_back(writes[i]);
  ASSERT_EQ(dac.size(), 1u);
  EXPECT_EQ(dac[0].timeUs, start + 500);
  EXPECT_EQ(dac[0].data, 1990u);
  EXPECT_EQ(engineMseWritten(0x24), 2020u) << "the pass ends at the outer end";

  // The scan record and the INFO record, the package on a 16-byte boundary.
  EXPECT_EQ(package.size() % 16, 0u);
  const std::vector<Record> recs = decodeR1(package);
  ASSERT_EQ(recs.size(), 2u);
  const Record& scan = recs[0];
  EXPECT_EQ(scan.type, 1u);
  EXPECT_EQ(scan.words, 9u + 2 * 10 + 5);
  EXPECT_EQ(scan.signal, 0u);
  EXPECT_EQ(scan.flags, 0u);
  const uint64_t endUs = start + SCAN_SET_US - 100;  // sampling ends before the extra delay
  EXPECT_EQ(scan.retentionMs, (5000000 + (endUs - clockSet) + 999) / 1000);
  ASSERT_EQ(scan.count, 10u);
  double total = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t code = 2000 + i;
    EXPECT_DOUBLE_EQ(scan.points[i].mass, code / 20.0) << i;
    // One sweep, one pass, one tic: the count perturbed by (4 + 2) and the last tic's 1.
    const double want = perturbed(fakeScan(code), 7);
    EXPECT_NEAR(scan.points[i].abundance, want, 1.0) << i;
    total += want;
  }
  EXPECT_DOUBLE_EQ(scan.baseMass, 2009 / 20.0);
  EXPECT_NEAR(scan.baseAbundance, perturbed(fakeScan(2009), 7), 1.0);
  EXPECT_EQ(scan.trailerWords, 5u);
  EXPECT_EQ(scan.trailerType, 4u);
  EXPECT_NEAR(static_cast<double>(scan.total), total, 2.0);

  const Record& info = recs[1];
  EXPECT_EQ(info.type, 8u);
  EXPECT_EQ(info.offset, 68u);
  EXPECT_EQ(info.words, (312u + 4) / 2) << "grown by the two words that end the package";
  EXPECT_EQ(info.offset + 2 * info.words, package.size());
  EXPECT_EQ(info.nextBytes, 4096u);
  const auto mark = [&](uint64_t t) { return static_cast<uint32_t>((5000000 + (t - clockSet)) / 500); };
  EXPECT_EQ(info.marks[0], mark(start));
  EXPECT_EQ(info.marks[1], mark(start + SCAN_SET_US));
  EXPECT_NE(info.marks[2], 0u) << "timing present";

  // Delivered: no longer acquiring; the abundances accumulate.
  EXPECT_EQ(query(GET_ACQ_STATE), 0u);
  double accumulated = 0;
  ASSERT_EQ(AEGetAccumulatedAbundanceCount(&accumulated), 0);
  EXPECT_NEAR(accumulated, total, 2.0);
}

// Exchanges over the port may sleep a tick while the engine's thread is slow to take a word,
// so the commands below are placed with margins of many ticks inside the times they aim at.
TEST_F(EngineAcquireTest, ContinuousSetsRepeatAfterTheInterSetTimeUntilHalt) {
  Block b = scanBlock();
  b.signals[0].ranges[0].usPerTic = 32000.0f;  // a pass of 992 ms
  const uint64_t set = 300 + 200 + 31 * 32000 + 100;
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(b)), 0);
  arm();
  ASSERT_EQ(send(ACQUIRE_SET, {1, 1}), 0);
  std::vector<uint64_t> arrivals;
  for (int k = 0; k < 3; ++k) {
    ASSERT_FALSE(receive().empty()) << k;
    arrivals.push_back(osMicrosecondsGet());
    arm();
  }
  EXPECT_EQ(engineAcqStatus().periodUs, set + 20000);
  EXPECT_NEAR(static_cast<double>(arrivals[2] - arrivals[1]), static_cast<double>(set + 20000), 5.0);
  EXPECT_EQ(query(GET_ACQ_STATE), 1u);
  // Halted inside the fourth set: it finishes and delivers, and no fifth begins.
  osTaskDelay(12);
  ASSERT_EQ(send(HALT_ACQUIRE, {}), 0);
  const std::vector<uint8_t> last = receive();
  ASSERT_FALSE(last.empty());
  EXPECT_NEAR(static_cast<double>(osMicrosecondsGet() - arrivals[2]), static_cast<double>(set + 20000), 5.0);
  EXPECT_EQ(decodeR1(last).at(0).count, 10u) << "a whole set";
  arm();
  EXPECT_TRUE(receive(3000000).empty());
  EXPECT_EQ(engineAcqStatus().sets, 4u);
  EXPECT_EQ(query(GET_ACQ_STATE), 0u);
}

TEST_F(EngineAcquireTest, HaltBetweenSetsAndAbortInsideOneDeliverNothingMore) {
  struct Row {
    uint32_t stop;
    uint32_t interSet;
    float usPerTic;
  } rows[] = {
      {HALT_ACQUIRE, 2000000, 16.0f},     // stopped 200 ms into the 2 s between sets
      {ABORT_ACQUIRE, 20000, 32000.0f},  // stopped 180 ms into a set of 993 ms
  };
  for (const Row& row : rows) {
    Block b = scanBlock();
    b.interSet = row.interSet;
    b.signals[0].ranges[0].usPerTic = row.usPerTic;
    ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(b)), 0);
    const uint64_t setsBefore = engineAcqStatus().sets;
    arm();
    ASSERT_EQ(send(ACQUIRE_SET, {1, 1}), 0);
    ASSERT_FALSE(receive().empty());
    arm();
    osTaskDelay(12);
    ASSERT_EQ(send(row.stop, {}), 0);
    EXPECT_EQ(query(GET_ACQ_STATE), 0u) << row.stop;
    EXPECT_TRUE(receive(3000000).empty()) << row.stop;
    EXPECT_EQ(engineAcqStatus().sets, setsBefore + 1) << row.stop;
    EXPECT_FALSE(engineAcqStatus().running) << row.stop;
  }
}

TEST_F(EngineAcquireTest, AcquiringUntilThePackageLeaves) {
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(scanBlock())), 0);
  EXPECT_EQ(query(GET_ACQ_STATE), 0u);
  // Nothing armed: the set ends but its package cannot leave the FIFO.
  ASSERT_EQ(send(ACQUIRE_SET, {0, 1}), 0);
  osTaskDelay(2);
  EXPECT_EQ(engineAcqStatus().sets, 1u);
  EXPECT_EQ(query(GET_ACQ_STATE), 1u);
  arm();
  EXPECT_FALSE(receive().empty());
  EXPECT_EQ(query(GET_ACQ_STATE), 0u);
  EXPECT_EQ(engineAcqStatus().packages, 1u);
}

}  // namespace
}  // namespace acqtest

// ---- records of every kind, both revisions --------------------------------------------------------

namespace acqtest {
namespace {

struct KindRow {
  uint32_t code;
  int32_t step;       // 0: a selected ion at code 2005 (outer start), four tics
  uint32_t ranges;    // a second range is the same one again
};

// The abundance the engine makes of the fake table at a code: per tic the count perturbed by
// (4 + 2) and the tic's offset (T - 1 - k, T for the last tic), averaged over the tics.
double expectedAt(uint32_t code, int32_t tics) {
  double sum = 0;
  for (int32_t k = 0; k < tics; ++k) {
    const uint32_t offset = k + 1 == tics ? static_cast<uint32_t>(tics) : static_cast<uint32_t>(tics - 1 - k);
    sum += static_cast<float>(perturbed(fakeScan(code), 6 + offset));
  }
  return sum / tics;
}

class EngineRecordKindsTest : public EngineAcquireTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EngineRecordKindsTest, EveryKindCarriesItsPointsAndHeader) {
  const uint32_t revision = GetParam();
  ASSERT_EQ(send(NEW_CONFIG_PARMS, configWords(revision)), 0);
  engineStatusBits(0x00A51234);
  const KindRow rows[] = {{0, 1, 1}, {1, 1, 2}, {2, 1, 2}, {2, -1, 1}, {3, 0, 2}, {5, 1, 1}, {7, 1, 1}, {7, -1, 1}};
  for (const KindRow& row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.code) + " step " + std::to_string(row.step));
    Block b = scanBlock(row.code);
    Signal& s = b.signals[0];
    s.number = 0;
    Range& r = s.ranges[0];
    r.step = row.step;
    if (row.step == 0) {
      r.tics = 4;
      r.edges(2005, 2005, 2005, 2005, 2005, 2005);
    }
    for (uint32_t k = 1; k < row.ranges; ++k) s.ranges.push_back(r);
    ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(b)), 0);
    const std::vector<uint8_t> package = acquireOnce();
    ASSERT_FALSE(package.empty());
    EXPECT_EQ(package.size() % 16, 0u);
    const std::vector<Record> recs = revision == 1 ? decodeR1(package) : decodeR2(package);
    const uint32_t perRange = row.code == 2 ? row.ranges : 1;  // a profile: a record per range
    ASSERT_EQ(recs.size(), perRange + 1);
    EXPECT_EQ(recs.back().type, 8u);
    EXPECT_EQ(recs.back().offset + 2 * recs.back().words, package.size()) << "no words trail";
    // The points each record carries, in the order written.
    std::vector<uint32_t> codes;
    if (row.step == 0) codes = {2005};
    else for (uint32_t c = 2000; c <= 2009; ++c) codes.push_back(c);
    if (row.step < 0 && row.code != 2) std::reverse(codes.begin(), codes.end());  // scan order
    const int32_t tics = row.step == 0 ? 4 : 1;
    for (uint32_t k = 0; k < perRange; ++k) {
      const Record& rec = recs[k];
      EXPECT_EQ(rec.type, row.code);
      const size_t n = codes.size() * (row.code == 2 ? 1 : row.ranges);
      ASSERT_EQ(rec.points.size(), n);
      if (row.code != 0) { EXPECT_EQ(rec.count, n); }
      double lo = 1e9, hi = 0, max = -1, maxMass = 0, total = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint32_t code = codes[i % codes.size()];
        const double want = expectedAt(code, tics);
        EXPECT_NEAR(rec.points[i].abundance, want, 1.0) << i;
        const bool massesCarried = row.code == 0 || row.code == 1 || row.code == 3 || (row.code == 7 && revision == 1);
        if (massesCarried) { EXPECT_DOUBLE_EQ(rec.points[i].mass, code / 20.0) << i; }
        lo = std::min(lo, code / 20.0);
        hi = std::max(hi, code / 20.0);
        if (want > max) max = want, maxMass = code / 20.0;
        total += want;
      }
      if (row.code == 0) continue;  // nothing more in a record without header
      if (row.code == 1 || row.code == 3 || row.code == 7) {
        EXPECT_DOUBLE_EQ(rec.baseMass, maxMass);
        EXPECT_NEAR(rec.baseAbundance, max, 1.0);
        EXPECT_NEAR(static_cast<double>(rec.total), total, 2.0);
      }
      if (row.code == 7 && revision == 2) {
        EXPECT_DOUBLE_EQ(rec.firstMass, row.step >= 0 ? lo : hi);
        EXPECT_DOUBLE_EQ(rec.lastMass, row.step >= 0 ? hi : lo);
      }
      if (row.code == 2 || row.code == 5) {
        EXPECT_DOUBLE_EQ(rec.loMass, lo);
        EXPECT_NEAR(rec.maxAbund, max, 1.0);
        EXPECT_NEAR(rec.minAbund, expectedAt(2000, tics), 1.0);
      }
      if (row.code == 2) {
        EXPECT_DOUBLE_EQ(rec.hiMass, hi);
        EXPECT_DOUBLE_EQ(rec.maxMass, maxMass);
        EXPECT_DOUBLE_EQ(rec.minMass, 2000 / 20.0);
        EXPECT_EQ(rec.samples, 1u);
        EXPECT_EQ(rec.averages, 1u);
      }
      EXPECT_EQ(rec.istat, 0x00A51234u) << "the MS status word";
      EXPECT_EQ(rec.flags, 0u);
      EXPECT_EQ(rec.signal, 0u);
      if (revision == 1) { EXPECT_GT(rec.retentionMs, 0u); }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Revisions, EngineRecordKindsTest, ::testing::Values(1u, 2u));

}  // namespace
}  // namespace acqtest

// ---- data sources, tables and the active-pointer lock ---------------------------------------------

namespace acqtest {
namespace {

std::vector<double> abundancesOf(const std::vector<uint8_t>& package) {
  std::vector<double> out;
  const std::vector<Record> recs = decodeR1(package);
  if (recs.empty()) return out;
  for (const Point& p : recs[0].points) out.push_back(p.abundance);
  return out;
}

TEST_F(EngineAcquireTest, SourcesFollowLevelFakeModeTableAndWeights) {
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(scanBlock(2))), 0);  // a profile keeps every point
  const double fromZero = perturbed(0.0, 7);
  const auto table = [](uint32_t code) { return perturbed(fakeScan(code), 7); };
  struct Row {
    const char* what;
    std::function<void()> before;
    std::function<double(uint32_t)> want;
    bool scanWrites;  // the mass DAC is driven
  } rows[] = {
      {"level 2, fake mode: the table", [] {}, table, true},
      {"level 2, no fake mode: the detector (no ions yet)",
       [] { ASSERT_EQ(send(FAKE_ABUN_OFF, {}), 0); }, [&](uint32_t) { return fromZero; }, true},
      {"level 1: the table, nothing driven",
       [] { ASSERT_EQ(send(NEW_CONTROL_LEVEL, {1}), 0); }, table, false},
      {"one entry set",
       [] { ASSERT_EQ(send(SET_FAKE_ABUN, {2005, bits(50000.0f)}), 0); },
       [&](uint32_t c) { return c == 2005 ? perturbed(50000.0, 7) : table(c); }, false},
      {"a shorter table clears the entries past it",
       [] { sendFake(2004, fakeScan); },
       [&](uint32_t c) { return c < 2004 ? table(c) : fromZero; }, false},
      {"weights double every entry",
       [] { ASSERT_EQ(send(NEW_RT_WEIGHT_PARMS, {bits(0.00390625f), 2, bits(2.0f), bits(2.0f)}), 0); },
       [&](uint32_t c) { return c < 2004 ? perturbed(2.0 * fakeScan(c), 7) : fromZero; }, false},
      {"cleared", [] { ASSERT_EQ(send(FAKE_ABUN_CLEAR, {}), 0); }, [&](uint32_t) { return fromZero; },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.before();
    const size_t writes = engineMseWriteLog().size();
    const std::vector<double> got = abundancesOf(acquireOnce());
    ASSERT_EQ(got.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_NEAR(got[i], row.want(2000 + i), 1.0) << i;
    EXPECT_EQ(engineMseWriteLog().size() > writes, row.scanWrites);
  }
  EXPECT_EQ(send(SET_FAKE_ABUN, {65536, 0}), static_cast<int32_t>(0xE0000004)) << "beyond the table";
}

TEST_F(EngineAcquireTest, BlocksWaitForTheUnlockWhileThePointersAreLocked) {
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(scanBlock(2))), 0);
  ASSERT_EQ(send(LOCK_ACTIVE_PTRS, {1}), 0);
  EXPECT_TRUE(engineAcqStatus().pointersLocked);
  sendFake(4096, [](uint32_t i) { return 3.0 * fakeScan(i); });
  Block wider = scanBlock(2);
  wider.signals[0].ranges[0].highData = 2014;
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(wider)), 0);
  EXPECT_EQ(engineFakeEntry(2005), static_cast<float>(fakeScan(2005))) << "still the old table";
  std::vector<double> got = abundancesOf(acquireOnce());
  ASSERT_EQ(got.size(), 10u) << "still the old block";
  EXPECT_NEAR(got[5], perturbed(fakeScan(2005), 7), 1.0);
  ASSERT_EQ(send(LOCK_ACTIVE_PTRS, {0}), 0);
  EXPECT_FALSE(engineAcqStatus().pointersLocked);
  EXPECT_EQ(engineFakeEntry(2005), static_cast<float>(3.0 * fakeScan(2005)));
  got = abundancesOf(acquireOnce());
  ASSERT_EQ(got.size(), 15u);
  EXPECT_NEAR(got[5], perturbed(3.0 * fakeScan(2005), 7), 1.0);
  EXPECT_EQ(engineSends(NEW_ACQ_PARMS), 2u);
}

TEST_F(EngineAcquireTest, RunStartClearsThePointsKeptOfPastSets) {
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(scanBlock())), 0);
  for (int k = 0; k < 3; ++k) ASSERT_FALSE(acquireOnce().empty());
  const std::vector<std::vector<float>> kept = engineHistory(0, 0);
  ASSERT_EQ(kept.size(), 3u);
  ASSERT_EQ(kept[0].size(), 21u) << "every point between the filter edges";
  EXPECT_NEAR(kept[2][5], perturbed(fakeScan(2000), 7), 1.0);
  ASSERT_EQ(send(NEW_RUN_STATE, {0}), 0);
  EXPECT_EQ(engineHistory(0, 0).size(), 3u) << "a run that ends keeps them";
  ASSERT_EQ(send(NEW_RUN_STATE, {1}), 0);
  EXPECT_TRUE(engineHistory(0, 0).empty());
}

// ---- opcodes -----------------------------------------------------------------------------------

TEST_F(EngineAcquireTest, OpcodesAtTheStartAndOnEverySignalChange) {
  Block b;
  b.interSet = 500000;  // an ABORT after the second set comes long before a third
  b.soa = {{1, 0, 0x41, 7, 50}, {1, 0, 0x42, 8, 25}};
  for (const int32_t number : {1, -1, 2}) {
    Signal s = scanBlock().signals[0];
    s.number = number;
    s.flyback = 40;  // shorter than the opcodes' waits: they take the time
    s.opcodes = {{1, 0, 0x50 + static_cast<uint32_t>(number & 0xF), 1, 30},
                 {0, 0, 0x60, 0, 30}};
    b.signals.push_back(s);
  }
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(b)), 0);
  const size_t before = engineOpcodeLog().size();
  arm();
  ASSERT_EQ(send(ACQUIRE_SET, {1, 1}), 0);
  const uint64_t start = lastFrameUs(ACQUIRE_SET);
  ASSERT_FALSE(receive().empty());
  arm();
  ASSERT_FALSE(receive().empty());
  ASSERT_EQ(send(ABORT_ACQUIRE, {}), 0);
  const std::vector<EngineOpcode> log = engineOpcodeLog();
  const std::vector<EngineOpcode> ops(log.begin() + static_cast<long>(before), log.end());
  // Per set: signal 1's two opcodes, 40 + 200 + 496 + 100 µs later signal 2's (the -1 block is
  // skipped); the start-of-acquisition pair only before the first set.
  const uint64_t signalPart = 60 + 200 + SCAN_PASS_US + 100;
  const uint64_t set = 2 * signalPart;
  const uint64_t first = start + 75;
  const struct {
    uint32_t address;
    bool write;
    uint64_t at;
    const char* origin;
  } want[] = {
      {0x41, true, start, "soa"},
      {0x42, true, start + 50, "soa"},
      {0x51, true, first, "signal"},
      {0x60, false, first + 30, "signal"},
      {0x52, true, first + signalPart, "signal"},
      {0x60, false, first + signalPart + 30, "signal"},
      {0x51, true, first + set + 500000, "signal"},
      {0x60, false, first + set + 500000 + 30, "signal"},
      {0x52, true, first + set + 500000 + signalPart, "signal"},
      {0x60, false, first + set + 500000 + signalPart + 30, "signal"},
  };
  ASSERT_GE(ops.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(ops[i].address, want[i].address) << i;
    EXPECT_EQ(ops[i].write, want[i].write) << i;
    EXPECT_EQ(ops[i].timeUs, want[i].at) << i;
    EXPECT_EQ(ops[i].origin, want[i].origin) << i;
  }
  // Below level 2 no opcode reaches the electronics.
  ASSERT_EQ(send(NEW_CONTROL_LEVEL, {1}), 0);
  const size_t quiet = engineOpcodeLog().size();
  ASSERT_FALSE(acquireOnce().empty());
  EXPECT_EQ(engineOpcodeLog().size(), quiet);
}

}  // namespace
}  // namespace acqtest

// ---- mutations -----------------------------------------------------------------------------------

namespace acqtest {
namespace {

TEST_F(EngineAcquireTest, EachMutationBreaksOneComputation) {
  struct Row {
    EngineMutation mutation;
    uint32_t revision;
    std::function<void(Block&)> recipe;
    // Checks the records without and with the mutation.
    std::function<void(const std::vector<uint8_t>&, const std::vector<uint8_t>&)> check;
  } rows[] = {
      {EngineMutation::ReversedMassFilter, 1,
       [](Block& b) {
         b.signals[0].ranges[0].filterOn = 1;
         b.signals[0].massCoefs = {-1.0f, 0.25f, 0.5f, 1.0f, 0.5f, 0.25f, -0.5f};
       },
       [](const std::vector<uint8_t>& off, const std::vector<uint8_t>& on) {
         const Record a = decodeR1(off).at(0), b = decodeR1(on).at(0);
         ASSERT_EQ(a.count, 10u);
         ASSERT_EQ(b.count, a.count);
         int differ = 0;
         for (size_t i = 0; i < a.points.size(); ++i) {
           EXPECT_EQ(a.points[i].mass, b.points[i].mass) << i;
           differ += a.points[i].abundance != b.points[i].abundance;
         }
         EXPECT_EQ(differ, 10);
         // Unmutated, the filter over the window reads its neighbours in scan order.
         const double c[7] = {-1.0, 0.25, 0.5, 1.0, 0.5, 0.25, -0.5};
         double y = 0;
         for (int k = 0; k < 7; ++k) y += c[k] * perturbed(fakeScan(2005 - 3 + k), 7);
         EXPECT_NEAR(a.points[5].abundance, y, 2.0);
       }},
      {EngineMutation::NoDynamicOffset, 1,
       [](Block& b) { b.signals[0].ranges[0].dynamicOffset = 0.3f; },
       [](const std::vector<uint8_t>& off, const std::vector<uint8_t>& on) {
         const Record a = decodeR1(off).at(0), b = decodeR1(on).at(0);
         ASSERT_EQ(a.count, 10u);
         ASSERT_EQ(b.count, a.count);
         for (size_t i = 0; i < a.points.size(); ++i) {
           EXPECT_DOUBLE_EQ(a.points[i].mass, (2000 + i) / 20.0 + 0.3) << i;
           EXPECT_DOUBLE_EQ(b.points[i].mass, (2000 + i) / 20.0) << i;
           EXPECT_EQ(a.points[i].abundance, b.points[i].abundance) << i;
         }
       }},
      {EngineMutation::ScanKeepsBelowThreshold, 1,
       [](Block& b) { b.signals[0].ranges[0].threshold = 1450.0f; },
       [](const std::vector<uint8_t>& off, const std::vector<uint8_t>& on) {
         const Record a = decodeR1(off).at(0), b = decodeR1(on).at(0);
         ASSERT_EQ(b.count, 10u);
         ASSERT_EQ(a.count, 5u) << "2005 to 2009 reach the threshold";
         for (size_t i = 0; i < 10; ++i) {
           if (i < 5) {
             EXPECT_EQ(b.points[i].abundance, 0.0) << i;
           } else {
             EXPECT_EQ(b.points[i].abundance, a.points[i - 5].abundance) << i;
           }
         }
         EXPECT_EQ(b.words, a.words + 10) << "the walker's word count differs";
       }},
      {EngineMutation::ThresholdIgnored, 1,
       [](Block& b) { b.signals[0].ranges[0].threshold = 1450.0f; },
       [](const std::vector<uint8_t>& off, const std::vector<uint8_t>& on) {
         const Record a = decodeR1(off).at(0), b = decodeR1(on).at(0);
         ASSERT_EQ(a.count, 5u) << "2005 to 2009 reach the threshold";
         ASSERT_EQ(b.count, 10u);
         for (size_t i = 0; i < 10; ++i) {
           EXPECT_GT(b.points[i].abundance, 0.0) << i;
           if (i >= 5) EXPECT_EQ(b.points[i].abundance, a.points[i - 5].abundance) << i;
           else EXPECT_LT(b.points[i].abundance, 1450.0) << i;
         }
       }},
      {EngineMutation::LostContinuationBit, 2, [](Block&) {},
       [](const std::vector<uint8_t>& off, const std::vector<uint8_t>& on) {
         ASSERT_EQ(on.size(), off.size());
         // The scan record (the INFO record's marks follow the clock).
         const size_t end = decodeR2(off).at(1).offset;
         int cleared = 0;
         for (size_t i = 0; i < end; ++i) {
           EXPECT_EQ(on[i] ^ off[i], on[i] == off[i] ? 0 : 0x80) << i;
           cleared += on[i] != off[i];
         }
         EXPECT_EQ(cleared, 10) << "one continuation byte per abundance (all above 63)";
         const Record b = decodeR2(on).at(0);
         EXPECT_NE(b.points.at(0).abundance, decodeR2(off).at(0).points.at(0).abundance);
       }},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mutation));
    ASSERT_EQ(send(NEW_CONFIG_PARMS, configWords(row.revision)), 0);
    Block b = scanBlock();
    row.recipe(b);
    ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(b)), 0);
    const std::vector<uint8_t> off = acquireOnce();
    engineMutate(row.mutation, true);
    const std::vector<uint8_t> on = acquireOnce();
    engineMutate(row.mutation, false);
    ASSERT_FALSE(off.empty());
    ASSERT_FALSE(on.empty());
    row.check(off, on);
    EXPECT_EQ(acquireOnce().size(), off.size()) << "the knob released";
  }
}

// A scan block whose signal has a two-coefficient time filter on its range.
std::vector<uint32_t> timeFilteredWords() {
  Block b = scanBlock();
  b.signals[0].ranges[0].flagB = 1;
  std::vector<uint32_t> w = parmsWords(b);
  w[506 + 692] = 2;
  w[506 + 693] = bits(0.5f);
  w[506 + 694] = bits(0.5f);
  w[506 + 712] = 1;  // history mode
  return w;
}

// The description names a mutation: it holds from the program's start (the engine was attached,
// then booted), and the test control turns it off over the program's state.
class EngineMutationKeyTest : public EngineAcquireTest {
 protected:
  std::string description() override { return "engine.mutation = no-quiet-start\n"; }
};

TEST_F(EngineMutationKeyTest, TheDescriptionsMutationHoldsFromTheStart) {
  ASSERT_EQ(send(NEW_ACQ_PARMS, timeFilteredWords()), 0);
  ASSERT_EQ(send(NEW_RUN_STATE, {1}), 0);
  std::vector<Record> recs = decodeR1(acquireOnce());
  ASSERT_EQ(recs.size(), 2u) << "no quiet start: the scan record comes at once";
  ASSERT_EQ(recs[0].count, 10u);
  // Half the point, the missing scan before it counting as 0.
  EXPECT_NEAR(recs[0].points[5].abundance, 0.5 * perturbed(fakeScan(2005), 7), 1.0);
  engineMutate(EngineMutation::NoQuietStart, false);
  ASSERT_EQ(send(NEW_RUN_STATE, {1}), 0);
  recs = decodeR1(acquireOnce());
  ASSERT_EQ(recs.size(), 1u) << "quiet: only the INFO record";
  EXPECT_EQ(recs[0].type, 8u);
  recs = decodeR1(acquireOnce());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_NEAR(recs[0].points[5].abundance, perturbed(fakeScan(2005), 7), 1.0);
}

TEST_F(EngineAcquireTest, RamParityFlagsEveryRecordOfBothRevisions) {
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(scanBlock())), 0);
  engineRamParity(true);
  for (const uint32_t revision : {1u, 2u}) {
    ASSERT_EQ(send(NEW_CONFIG_PARMS, configWords(revision)), 0);
    const std::vector<uint8_t> package = acquireOnce();
    const std::vector<Record> recs = revision == 1 ? decodeR1(package) : decodeR2(package);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].flags, 0x20u) << revision;
    if (revision == 1) {
      EXPECT_EQ(recs[1].flags, 0x20u);
    }
  }
  engineRamParity(false);
  EXPECT_EQ(decodeR2(acquireOnce()).at(0).flags, 0u);
}

}  // namespace
}  // namespace acqtest

namespace acqtest {
namespace {

// A continuous start before any parameter block: empty sets of no time, each with its INFO
// record, one a microsecond, until ABORT; the engine keeps answering.
TEST_F(AcqTest, ContinuousWithoutABlockKeepsTheEngineResponsive) {
  arm();
  ASSERT_EQ(send(ACQUIRE_SET, {1, 1}), 0);
  const std::vector<uint8_t> first = receive();
  ASSERT_EQ(first.size(), 320u) << "the INFO record alone, padded to 16 bytes";
  EXPECT_EQ(decodeR1(first).at(0).type, 8u);
  EXPECT_EQ(decodeR1(first).at(0).nextBytes, 0u);
  osTaskDelay(1);
  EXPECT_EQ(query(GET_ACQ_STATE), 1u);
  ASSERT_EQ(send(ABORT_ACQUIRE, {}), 0);
  EXPECT_GT(engineAcqStatus().dropped, 0u) << "no room for packages nobody takes";
  EXPECT_EQ(engineAcqStatus().periodUs, 1u);
}

// The header alone is the block of no signals the host sends at power-on: taken, and its sets
// deliver only the INFO record with the header's next-package size. Five signals are refused.
TEST_F(AcqTest, ABlockOfNoSignalsIsTakenAndItsSetsDeliverOnlyTheInfoRecord) {
  Block none;
  none.expectedBytes = 1024;
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(none)), 0) << postedTexts();
  EXPECT_EQ(engineAcqParms().signals.size(), 0u);
  EXPECT_TRUE(engineAcqParms().valid);
  const std::vector<uint8_t> package = acquireOnce();
  const std::vector<Record> recs = decodeR1(package);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, 8u);
  EXPECT_EQ(recs[0].nextBytes, 1024u);
  EXPECT_EQ(query(GET_ACQ_STATE), 0u);

  std::vector<uint32_t> five(506 + 5 * 1546, 0);
  five[505] = 5;
  posted().clear();
  EXPECT_NE(send(NEW_ACQ_PARMS, five), 0);
  EXPECT_EQ(engineAcqParms().signals.size(), 0u) << "the refused block is not taken";
}

}  // namespace
}  // namespace acqtest

namespace acqtest {
namespace {

// The mass-axis offset moves only the mass DAC, taken off every code (DAC d stands for the mass
// (d + masos) x 0.05); the dynamic ramps move their lens along with the code.
TEST_F(EngineAcquireTest, MasosMovesTheDacAndRampsMoveTheirLens) {
  ASSERT_EQ(send(NEW_MASS_ABUN_CORR_PARMS, {word(5), bits(0.0f)}), 0);
  std::vector<uint32_t> ramps(1 + 66, 0);
  ramps[0] = 1;
  ramps[1] = 0x30;  // lens opcode
  ramps[2] = 3;     // levels
  const uint32_t levels[3][2] = {{0, 100}, {2000, 300}, {65535, 300}};
  for (int k = 0; k < 3; ++k) {
    ramps[3 + 2 * k] = levels[k][0];
    ramps[4 + 2 * k] = levels[k][1];
  }
  ASSERT_EQ(send(NEW_DYNAMIC_RAMP_PARMS, ramps), 0);
  ASSERT_EQ(send(NEW_ACQ_PARMS, parmsWords(scanBlock())), 0);
  const size_t before = engineMseWriteLog().size();
  const std::vector<Record> recs = decodeR1(acquireOnce());
  const std::vector<EngineMseWrite> log = engineMseWriteLog();
  std::vector<std::pair<uint32_t, uint32_t>> logged;  // the pass's first position
  for (size_t i = before; i < log.size(); ++i) logged.emplace_back(log[i].opcode, log[i].data);
  EXPECT_EQ(logged, (std::vector<std::pair<uint32_t, uint32_t>>{{0x24, 1985}, {0x30, 299}}));
  EXPECT_EQ(engineMseWritten(0x24), 2015u);
  EXPECT_EQ(engineMseWritten(0x24), amuToDac(101.0f, 0, 5))
      << "the scan's last code (101 u) on the DAC the controller's own conversion gives 101 u";
  EXPECT_EQ(engineMseWritten(0x30), 300u);
  ASSERT_EQ(recs.at(0).count, 10u);
  EXPECT_DOUBLE_EQ(recs[0].points[0].mass, 100.0) << "masses stay on the codes scanned";
  EXPECT_NEAR(recs[0].points[0].abundance, perturbed(fakeScan(2000), 7), 1.0) << "and so does the table";
}

}  // namespace
}  // namespace acqtest

namespace acqtest {
namespace {

TEST_F(AcqTest, MonitorInputsAreKept) {
  std::vector<uint32_t> fake(24, 0);
  fake[0] = 4095;
  fake[1] = 1500;
  const struct {
    uint32_t id;
    std::vector<uint32_t> args;
  } steps[] = {{SET_ACQ_MON_FORCE, {1}}, {SET_ACQ_MON_FAKE, fake}, {ACQ_MON_SLOPE_ON, {}}};
  for (const auto& s : steps) ASSERT_EQ(send(s.id, s.args), 0) << s.id;
  EngineMonitorInputs m = engineMonitorInputs();
  EXPECT_EQ(m.force, 1u);
  EXPECT_EQ(m.fake, fake);
  EXPECT_TRUE(m.slope);
  ASSERT_EQ(send(ACQ_MON_SLOPE_OFF, {}), 0);
  ASSERT_EQ(send(SET_ACQ_MON_FORCE, {0}), 0);
  m = engineMonitorInputs();
  EXPECT_FALSE(m.slope);
  EXPECT_EQ(m.force, 0u);
}

}  // namespace
}  // namespace acqtest
