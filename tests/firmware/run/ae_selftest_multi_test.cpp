// The multiple-signal tests against the engine model: the family passes on both families' mass
// ranges and both record revisions, alone (in the full self-test: ae_selftest_dp_test.cpp), and
// leaves the filters as it found them; the model faults it is there for stop it at their
// variant; an instrument of one signal runs nothing; the inactive block keeps its place and
// yields nothing while the blocks around it still match; the revision-aware point reader the
// family splits its records with, on records written by hand; and a capture that counts no
// records waiting for the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/firmware/run/ms_record_decoder.h"
#include "tests/firmware/run/selftest_rig.h"

namespace {

// The rig with the test area, the engine's test level and the TEST fake data, as the suite sets
// them up before its families.
class MultiRig : public SelfTestRig {
 protected:
  void prepare(double maxMass, uint16_t revision) {
    start(maxMass, revision);
    prepareFamilies();
    prepared_ = true;
  }
  void TearDown() override {
    if (prepared_) {
      EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
    }
    SelfTestRig::TearDown();
  }
  // The third variant's recipe: a scan signal, an inactive one, three ions.
  static AcqRecipe scanOffSim() {
    AcqRecipe recipe;
    defAcqParams(&recipe);
    recipe.nSignals = 3;
    dsScnSignal(&recipe.signals[0], 1, 1, 17.7f, 18.0f);
    dsScnSignal(&recipe.signals[1], -1, 1, 16.7f, 17.0f);
    dsSIMSignal(&recipe.signals[2], 3, 10.0f, 9.0f, 8.0f);
    return recipe;
  }
  bool prepared_ = false;
};

// ---- the family on both families and both revisions ---------------------------------------------

class MultiFamilies : public MultiRig, public testing::WithParamInterface<Family> {};

TEST_P(MultiFamilies, PassAndPutTheFiltersBack) {
  prepare(GetParam().maxMass, GetParam().revision);
  EXPECT_EQ(testAEDualSignals(), 0) << postedTexts();
  EXPECT_TRUE(posted().empty()) << postedTexts();
  EXPECT_EQ(traced("Performing AE multiple signal tests . . ."), 1);
  for (const char* name : {"NoHeaderScanScan", "ScanSim3Ion", "ScanOffSim3Ion",
                           "ScanOffSim3Ion3DF", "ScanSim3Ion2ScanScanSim3Ion3DF"})
    EXPECT_EQ(traced(std::string("   Testing ") + name + " . . ."), 1) << name;
  // Every block the 3D passes filtered is back at one coefficient 1.0, the offset at 0.
  for (uint16_t block = 0; block < 3; ++block) {
    uint16_t n = 32;  // room in, count out
    float coefs[32] = {};
    AEGetTimeFilterCoefs(block, &n, coefs);
    EXPECT_EQ(n, 1) << block;
    EXPECT_EQ(coefs[0], 1.0f) << block;
  }
  EXPECT_EQ(AECurrentAbunCorrOffset(), 0.0f);
  // Nothing of the test reached the host.
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(dataAvailableEdges.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, MultiFamilies, testing::ValuesIn(kFamilies), familyName);

// An instrument allowing a single signal: nothing runs, nothing is traced.
TEST_F(MultiRig, OneSignalInstrumentRunsNothing) {
  prepare(819.15, 1);
  for (uint16_t maxSignals : {0, 1}) {
    msConfig.maxSignals = maxSignals;
    const uint32_t sets = engineAcqStatus().sets;
    EXPECT_EQ(testAEDualSignals(), 0);
    EXPECT_EQ(engineAcqStatus().sets, sets) << maxSignals;
  }
  EXPECT_TRUE(trace().empty());
  EXPECT_TRUE(posted().empty()) << postedTexts();
}

// ---- the inactive signal --------------------------------------------------------------------------

// The inactive block goes to the engine in its place and is not acquired: one record each for
// the scan signal and the ions, the inactive block's lists empty, the others as predicted.
class InactiveSignal : public MultiRig, public testing::WithParamInterface<uint16_t> {};

TEST_P(InactiveSignal, KeepsItsPlaceAndYieldsNothing) {
  const uint16_t revision = GetParam();
  prepare(3276.0, revision);
  const AcqRecipe recipe = scanOffSim();
  std::vector<float> tm(256), ta(256), rm(256), ra(256);
  AETestSignalData target{tm.data(), ta.data(), 256};
  AETestSignalData received{rm.data(), ra.data(), 256};
  ASSERT_EQ(getTestSignalMassAbundances(&recipe, 2, &target, &received), 0) << postedTexts();

  const EngineAcqParms parms = engineAcqParms();
  ASSERT_EQ(parms.signals.size(), 3u);
  EXPECT_EQ(parms.signals[1].number, -1);

  // What arrived, read without the firmware's record code: the scan, then the ions.
  uint16_t* records = aeSelfTestReceiveArea();
  const uint32_t words = EngineMSDataBusLastBytesReceived() / 2;
  const msrec::Decoded decoded =
      msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(records), 2u * words, revision);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  std::vector<unsigned> types;
  for (const msrec::Record& r : decoded.records)
    if (r.type != msrec::kInfo) types.push_back(r.type);
  EXPECT_EQ(types, (std::vector<unsigned>{msrec::kScan, msrec::kSim}));

  // Signal 1 scans 18.0 down to 17.7 in steps of 0.1; the ions are 10, 9 and 8.
  const std::vector<float> scanMasses = {18.0f, 17.9f, 17.8f, 17.7f};
  const std::vector<float> ionMasses = {10.0f, 9.0f, 8.0f};
  EXPECT_EQ(received.count[1], 0u);
  EXPECT_EQ(target.count[1], 0u);
  ASSERT_EQ(received.count[0], scanMasses.size());
  ASSERT_EQ(received.count[2], ionMasses.size());
  for (uint16_t s : {0, 2}) {
    ASSERT_EQ(received.count[s], target.count[s]) << s;
    const std::vector<float>& masses = s == 0 ? scanMasses : ionMasses;
    for (uint32_t p = 0; p < received.count[s]; ++p) {
      const uint32_t r = received.start[s] + p;
      const uint32_t t = target.start[s] + p;
      EXPECT_NEAR(rm[r], masses[p], 0.026f) << s << "/" << p;
      EXPECT_GT(ra[r], 0.0f) << s << "/" << p;
      EXPECT_NEAR(ra[r], ta[t], 2.0f + 0.005f * ta[t]) << s << "/" << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Revisions, InactiveSignal, testing::Values(1, 2),
                         [](const testing::TestParamInfo<uint16_t>& info) {
                           return "R" + std::to_string(info.param);
                         });

// In the time-filter pass the inactive block keeps no past in the engine and its filter is left
// alone; the two around it are filtered and put back.
TEST_F(MultiRig, InactiveBlockIsNotFilteredInTheScanAndComparePass) {
  prepare(3276.0, 1);
  AcqRecipe recipe = scanOffSim();
  for (uint16_t s = 0; s < 3; ++s)
    for (uint16_t r = 0; r < recipe.signals[s].nRanges; ++r) {
      AcqRange& range = recipe.signals[s].ranges[r];
      range.dataFlagA = range.step != 0 ? 1 : 0;
      range.dataFlagB = 1;
    }
  const float kept[2] = {0.75f, 0.25f};
  ASSERT_EQ(AEUpdateTimeFilter(1, 0, 2, kept), 0);
  const float coefs[3] = {0.25f, 0.5f, 0.25f};
  ASSERT_EQ(testAEDP3DFilterSubLL(3, coefs, &recipe, nullptr), 0) << postedTexts();
  EXPECT_FALSE(engineHistory(0, 0).empty());
  EXPECT_TRUE(engineHistory(1, 0).empty());
  for (uint32_t r = 0; r < 3; ++r) EXPECT_FALSE(engineHistory(2, r).empty()) << r;
  uint16_t n = 32;
  float c[32] = {};
  AEGetTimeFilterCoefs(1, &n, c);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(c[0], 0.75f);
  EXPECT_EQ(c[1], 0.25f);
}

// ---- what the family catches -------------------------------------------------------------------

// Each model fault the family is there for stops it at its own variant: the last variant traced
// before the failure, the status and the message.
struct CaughtRow {
  const char* name;
  EngineMutation mutation;
  uint16_t revision;
  const char* variant;
  int32_t status;
  const char* message;
};

class Caught : public MultiRig, public testing::WithParamInterface<CaughtRow> {
 protected:
  void TearDown() override {
    engineMutate(GetParam().mutation, false);
    MultiRig::TearDown();
  }
};

TEST_P(Caught, AtItsVariant) {
  const CaughtRow& row = GetParam();
  prepare(3276.0, row.revision);
  engineMutate(row.mutation, true);
  EXPECT_EQ(testAEDualSignals(), row.status) << postedTexts();
  EXPECT_TRUE(postedWith(row.message)) << postedTexts();
  std::string last;
  for (const std::string& line : trace())
    if (line.find("   Testing ") != std::string::npos) last = line;
  EXPECT_NE(last.find(std::string("   Testing ") + row.variant + " . . ."), std::string::npos)
      << last;
}

INSTANTIATE_TEST_SUITE_P(
    Mutations, Caught,
    testing::Values(
        // The signal number lands in the record's type word (revision 1) or in place of the
        // block position (revision 2).
        CaughtRow{"Type0SignalBitsR1", EngineMutation::Type0SignalBits, 1, "NoHeaderScanScan", -1,
                  "NoHeaderScanScan: Error verifying. Received dataType (4096) != target "
                  "dataType (0)."},
        CaughtRow{"Type0SignalBitsR2", EngineMutation::Type0SignalBits, 2, "NoHeaderScanScan", -1,
                  "NoHeaderScanScan: Error verifying. Received signalID (1) != target signalID (0)."},
        // Signal 1 in block 0 takes block 1's filter (the inactive block's single coefficient):
        // no quiet start, so the first scan already delivers.
        CaughtRow{"FilterBySignalNumberR1", EngineMutation::FilterBySignalNumber, 1,
                  "ScanOffSim3Ion3DF", 11,
                  "Error verifying 3DF: scan=0/sig=0 got 4 pts instead of 0."},
        CaughtRow{"FilterBySignalNumberR2", EngineMutation::FilterBySignalNumber, 2,
                  "ScanOffSim3Ion3DF", 11,
                  "Error verifying 3DF: scan=0/sig=0 got 4 pts instead of 0."}),
    [](const testing::TestParamInfo<CaughtRow>& info) { return std::string(info.param.name); });

// ---- the revision-2 point reader --------------------------------------------------------------

// Records written here byte by byte: masses in 1/100 AMU (two bytes, a third when bit 7 of the
// second is set), abundances seven bits a byte low first (bit 7: more follow; the last byte six
// bits), an odd stream evened by a 0 byte.
std::vector<uint16_t> r2Record(uint16_t type, uint32_t noPoints, const std::vector<uint8_t>& stream) {
  const uint32_t head = type == 0 ? 8 : 40;
  std::vector<uint8_t> bytes(head, 0);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  if (bytes.size() % 2 != 0) bytes.push_back(0);
  const uint32_t words = static_cast<uint32_t>(bytes.size() / 2);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(words >> (8 * i));
  bytes[6] = static_cast<uint8_t>(type);
  if (type != 0)
    for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<uint8_t>(noPoints >> (8 * i));
  std::vector<uint16_t> out(words);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

TEST_F(MultiRig, ReadsRevisionTwoPointStreams) {
  start(819.15, 2);
  struct Row {
    const char* what;
    uint16_t type;
    uint32_t noPoints;
    std::vector<uint8_t> stream;
    uint32_t room;
    std::vector<float> masses;
    std::vector<float> abunds;
  } rows[] = {
      // 1000 = 0x03E8 -> E8 03; 5 in one byte; pad
      {"no header, one point", 0, 0, {0xE8, 0x03, 0x05}, 8, {10.0f}, {5.0f}},
      // 32767 takes a third byte; 64 = 0x40 needs a continuation byte: C0 00
      {"three-byte mass, two-byte abundance", 0, 0, {0xFF, 0xFF, 0x00, 0xC0, 0x00}, 8,
       {327.67f}, {64.0f}},
      // an abundance of 0 as the last byte of an even stream is a point, not a pad
      {"zero abundance last", 0, 0, {0xE8, 0x03, 0x07, 0x84, 0x03, 0x00}, 8, {10.0f, 9.0f},
       {7.0f, 0.0f}},
      {"scan: count from the head", 1, 1, {0xE8, 0x03, 0x05, 0x84, 0x03, 0x06}, 8, {10.0f},
       {5.0f}},
      {"SIM: 200000 in three bytes", 3, 1, {0x20, 0x03, 0xC0, 0x9A, 0x0C}, 8, {8.0f},
       {200000.0f}},
      {"room bounds what is written", 0, 0, {0xE8, 0x03, 0x05, 0x84, 0x03, 0x06}, 1, {10.0f},
       {5.0f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<uint16_t> record = r2Record(row.type, row.noPoints, row.stream);
    std::vector<float> masses(8, -1.0f), abunds(8, -1.0f);
    uint32_t count = 99;
    ASSERT_EQ(extractMassAbunVals(record.data(), static_cast<uint32_t>(record.size()),
                                  masses.data(), abunds.data(), &count, row.room),
              0)
        << postedTexts();
    ASSERT_EQ(count, row.masses.size());
    for (uint32_t p = 0; p < count; ++p) {
      EXPECT_NEAR(masses[p], row.masses[p], 0.001f) << p;
      EXPECT_EQ(abunds[p], row.abunds[p]) << p;
    }
    EXPECT_EQ(masses[count], -1.0f) << "nothing written past the points";
  }
  // A profile record has no pairs: refused with its type.
  const std::vector<uint16_t> profile = r2Record(2, 0, std::vector<uint8_t>(24, 1));
  uint32_t count = 0;
  std::vector<float> abunds(8);
  EXPECT_EQ(extractMassAbunVals(profile.data(), static_cast<uint32_t>(profile.size()), nullptr,
                                abunds.data(), &count),
            -1);
  EXPECT_TRUE(postedWith("Attempt to check multi-signal data unsupported type: 2"));
}

// ---- capture with nothing to count -----------------------------------------------------------------

// A run that waits for no record (every record held back) still waits until the engine is idle:
// what it received is that set's, not the run's before it.
TEST_F(MultiRig, CaptureOfNoRecordsWaitsForTheEngine) {
  prepare(819.15, 1);
  AcqRecipe recipe;
  defAcqParams(&recipe);
  recipe.signals[0].code = 1;
  ASSERT_EQ(fillInMaxNoPeaks(&recipe), 0);
  uint16_t* received = nullptr;
  uint32_t words = 0;
  ASSERT_EQ(getTestScanData(&recipe, &received, &words, 1), 0) << postedTexts();
  ASSERT_GT(words, 0u);
  const uint64_t packages = engineAcqStatus().packages;
  // Held back by a quiet start: a filter of three coefficients on a fresh run.
  const float coefs[3] = {0.25f, 0.5f, 0.25f};
  ASSERT_EQ(AEUpdateTimeFilter(0, 0, 3, coefs), 0);
  recipe.signals[0].ranges[0].dataFlagB = 1;
  ASSERT_EQ(AENewRunState(1), 0);
  ASSERT_EQ(getTestScanData(&recipe, &received, &words, 0), 0) << postedTexts();
  EXPECT_FALSE(engineAcqStatus().acquiring);
  EXPECT_EQ(engineAcqStatus().packages, packages + 1);
  EXPECT_EQ(words, 0u) << "the set's package held no record";
  const float one[1] = {1.0f};
  AEUpdateTimeFilter(0, 0, 1, one);
  AENewRunState(0);
}

}  // namespace
