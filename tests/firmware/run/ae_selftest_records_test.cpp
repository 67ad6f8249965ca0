// The record-format families of the engine's self-test against the engine model, on both
// families' mass ranges and both record revisions: the short check passes, every
// family runs its rows in order (raw scans only with revision 2, the multi-signal profiles only
// with more than one signal), what the engine received and delivered shows the rows' recipes,
// and a failing row ends its family. Also the harness reading records of the configured
// revision: extractMassAbunVals and the per-signal split of revision-2 records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/run/ms_data_rec.h"
#include "tests/firmware/run/selftest_rig.h"

namespace {

// The rig with the test area, control level 1 and the TEST fake data in place, as the suite
// runs a family.
class RecordFamilies : public SelfTestRig, public testing::WithParamInterface<Family> {
 protected:
  void prepare() {
    start(GetParam().maxMass, GetParam().revision);
    prepareFamilies();
    fakeSet_ = true;
  }
  void TearDown() override {
    if (fakeSet_) AERestorePreviousFakeDataArray();
    for (const auto& named : engineMutationNames()) engineMutate(named.second, false);
    SelfTestRig::TearDown();
  }
  bool rev2() const { return GetParam().revision == 2; }
  // The pairs of the record the last run delivered into the receive area.
  uint32_t lastRecordPairs(std::vector<float>* masses, std::vector<float>* abunds) {
    const uint32_t words = EngineMSDataBusLastBytesReceived() / 2;
    masses->assign(64, -1.0f);
    abunds->assign(64, -1.0f);
    uint32_t count = 0;
    EXPECT_EQ(extractMassAbunVals(aeSelfTestReceiveArea(), words, masses->data(), abunds->data(),
                                  &count, 64),
              0)
        << postedTexts();
    return count;
  }

  bool fakeSet_ = false;
};

// ---- the short check (the whole suite: ae_selftest_dp_test.cpp) ----------------------------

TEST_P(RecordFamilies, ShortCheckPasses) {
  start(GetParam().maxMass, GetParam().revision);
  EXPECT_EQ(checkAcquisitionEngine(), 0) << postedTexts();
  EXPECT_EQ(postedTexts(), "");
}

// ---- each family's rows, in order ---------------------------------------------------------------

struct FamilyRows {
  int32_t (*run)();
  const char* trace;
  std::vector<const char*> traced;  // the sub-tests' trace names in order
};

TEST_P(RecordFamilies, EachFamilyRunsItsRowsInOrder) {
  prepare();
  const FamilyRows families[] = {
      {testAEDPScanRecords,
       "Performing AE scanning tests . . .",
       {"ScanRecLimScan", "ScanRecOvrScan", "ScanRecRaw", "ScanRecRawThresh", "Scan3RecRaw"}},
      {testAEDPRawScanRecords,
       "Performing AE raw scanning tests . . .",
       {"ScanRecCRaw", "ScanRecCRawH", "ScanRecCRawP"}},
      {testAEDPSimRecords,
       "Performing AE simming tests . . .",
       {"SimRec1Ion", "SimRec1Ion5Rd", "SimRec30Ions", "SimRec30IonsNRd", "SimRecProcAbun"}},
      {testAEDPDitheredSimRecords,
       "Performing AE dithered simming tests . . .",
       {"DitherSimRec1Ion", "DitherSimRec1Ion5Rd", "DitherSimRec20Ions", "DitherSimRec20IonsNRd",
        "DitherSimRecProcAbun"}},
      {testAEDPProfileRecords,
       "Performing AE profile scanning tests . . .",
       {"ProfileRecUp", "ProfileRecDwn1", "ProfileRecDwn2", "ProfileRecDwnDP", "ProfileRecDPF",
        "Profile3RecDPFUp", "Profile3RecDPFDwn", "Profile6Rec2SetDPFDwn",
        "Profile6Rec3SetDPFDwnVStep"}},
      {testAEDPCaptureRecords,
       "Performing AE capture scanning tests . . .",
       {"CaptureRec", "CaptureRecDP"}},
  };
  for (const FamilyRows& family : families) {
    markTrace();
    EXPECT_EQ(family.run(), 0) << family.trace << "\n" << postedTexts();
    // Raw scan records do not exist in revision 1: that family traces nothing there.
    const bool runs = rev2() || family.run != testAEDPRawScanRecords;
    std::vector<std::string> expected;
    if (runs) {
      expected.push_back(family.trace);
      for (const char* name : family.traced)
        expected.push_back(std::string("   Testing ") + name + " . . .");
    }
    std::vector<std::string> got;
    for (const std::string& line : trace())
      if (line.find("Performing AE") != std::string::npos ||
          line.find("   Testing ") != std::string::npos) {
        got.push_back(line.substr(line.find(line.find("Performing") != std::string::npos
                                                ? "Performing"
                                                : "   Testing")));
      }
    EXPECT_EQ(got, expected) << family.trace;
  }
  EXPECT_EQ(postedTexts(), "");
  EXPECT_EQ(recsInBufQuery(), 0u);
}

TEST_P(RecordFamilies, OneSignalRunsSevenProfilesSeveralRunNine) {
  prepare();
  for (const uint16_t signals : {1, 2, 4}) {
    msConfig.maxSignals = signals;
    markTrace();
    EXPECT_EQ(testAEDPProfileRecords(), 0) << postedTexts();
    EXPECT_EQ(traced("   Testing Profile"), signals > 1 ? 9 : 7) << signals;
    EXPECT_EQ(traced("Profile6Rec"), signals > 1 ? 2 : 0) << signals;
    // The last block the engine took: three signal blocks of two ranges with steps -3, -2, -1,
    // signal 2 a copy of signal 1 one AMU higher; with one signal the three-range downward scan.
    const EngineAcqParms parms = engineAcqParms();
    ASSERT_TRUE(parms.valid);
    if (signals > 1) {
      ASSERT_GE(parms.signals.size(), 3u);
      const int32_t steps[] = {-3, -2, -1};
      for (uint32_t s = 0; s < 3; ++s) {
        EXPECT_EQ(parms.signals[s].number, 0) << s;
        ASSERT_EQ(parms.signals[s].ranges.size(), 2u) << s;
        for (const EngineAcqRange& r : parms.signals[s].ranges) EXPECT_EQ(r.step, steps[s]) << s;
      }
      // Signal 1 kept its reads 3 and 2 from the two-signal row; signal 2 copied them.
      EXPECT_EQ(parms.signals[1].ranges[0].tics, 3);
      EXPECT_EQ(parms.signals[2].ranges[1].tics, 2);
      EXPECT_EQ(parms.signals[0].ranges[0].tics, 1);
      EXPECT_EQ(parms.signals[2].ranges[0].highSettle - parms.signals[1].ranges[0].highSettle,
                20);
    } else {
      ASSERT_GE(parms.signals.size(), 1u);
      ASSERT_EQ(parms.signals[0].ranges.size(), 3u);
      for (const EngineAcqRange& r : parms.signals[0].ranges) EXPECT_EQ(r.step, -2);
    }
  }
}

// ---- what the rows' recipes delivered ----------------------------------------------------------

TEST_P(RecordFamilies, SelectedIonRowsHoldThirtyIons) {
  prepare();
  std::vector<float> masses, abunds;
  // The selected-ion family ends with 30 ions at 10 to 300 AMU, ion k read k + 1 times.
  ASSERT_EQ(testAEDPSimRecords(), 0) << postedTexts();
  ASSERT_EQ(lastRecordPairs(&masses, &abunds), 30u);
  for (uint32_t k = 0; k < 30; ++k) {
    EXPECT_NEAR(masses[k], 10.0f * (k + 1), 0.011f) << k;
    EXPECT_GE(abunds[k], 10.0f) << k;
  }
  EngineAcqParms parms = engineAcqParms();
  ASSERT_EQ(parms.signals.at(0).ranges.size(), 30u);
  for (uint32_t k = 0; k < 30; ++k) EXPECT_EQ(parms.signals[0].ranges[k].tics, int32_t(k + 1));

  // The dithered family's "20 ions" are 30, at 4 to 33 AMU; ion 0 keeps 5 reads and 2 passes,
  // ion k has k + 1 passes and the others one read.
  ASSERT_EQ(testAEDPDitheredSimRecords(), 0) << postedTexts();
  ASSERT_EQ(lastRecordPairs(&masses, &abunds), 30u);
  for (uint32_t k = 0; k < 30; ++k) EXPECT_NEAR(masses[k], 4.0f + k, 0.011f) << k;
  EXPECT_EQ(masses[30], -1.0f);  // nothing past the pairs the record holds
  parms = engineAcqParms();
  ASSERT_EQ(parms.signals.at(0).ranges.size(), 30u);
  EXPECT_EQ(parms.signals[0].ranges[0].tics, 5);
  for (uint32_t k = 0; k < 30; ++k) {
    EXPECT_EQ(parms.signals[0].ranges[k].passes, k + 1) << k;
    if (k > 0) {
      EXPECT_EQ(parms.signals[0].ranges[k].tics, 1) << k;
    }
  }
}

TEST_P(RecordFamilies, CaptureSitsJustBelowTheTopMass) {
  prepare();
  ASSERT_EQ(testAEDPCaptureRecords(), 0) << postedTexts();
  const uint16_t* record = aeSelfTestReceiveArea();
  const double mass = GetParam().maxMass - 0.2;
  if (rev2()) {
    EXPECT_EQ(msRecGetLE16(record, MSR2_DATA_TYPE), MSDT_CAPTURE);
    EXPECT_NEAR(msRecGetLE32(record, 32), mass * 100.0, 1.0);
  } else {
    EXPECT_EQ(msRecGetBE16(record, 2 * MSR1_DATA_TYPE) & 0xF, MSDT_CAPTURE);
    EXPECT_NEAR(msRecGetBE16(record, 2 * 7), mass * 20.0, 1.0);
  }
  // Five tics a point at a fixed mass.
  const EngineAcqParms parms = engineAcqParms();
  EXPECT_EQ(parms.signals.at(0).ranges.at(0).tics, -5);
  EXPECT_EQ(parms.signals[0].ranges[0].step, 0);
}

TEST_P(RecordFamilies, AFailingRowEndsItsFamily) {
  prepare();
  // The engine keeps scan points below the threshold: the first row that thresholds without
  // peak detection fails and the later row never runs.
  EngineMutation keeps{};
  ASSERT_TRUE(engineMutationByName("scan-keeps-below-threshold", &keeps));
  engineMutate(keeps, true);
  EXPECT_EQ(testAEDPScanRecords(), -1);
  EXPECT_TRUE(postedWith("ScanRecRawThresh: Error verifying")) << postedTexts();
  EXPECT_TRUE(postedWith("Error performing acquisition engine test recipe = -1."));
  EXPECT_EQ(traced("   Testing ScanRecRawThresh . . ."), 1);
  EXPECT_EQ(traced("   Testing Scan3RecRaw . . ."), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, RecordFamilies, testing::ValuesIn(kFamilies), familyName);

// Revision 2 writes the points of scan, raw scan and selected-ion records as variable-length
// items and those of profile and capture records as plain 32-bit words: an engine that loses
// the continuation bit of its items fails the first row of each family of the first kind whose
// abundances need more than one byte, and no family of the second kind.
class LostContinuation : public RecordFamilies {};

TEST_P(LostContinuation, CaughtByEveryFamilyWithVariableLengthItems) {
  prepare();
  EngineMutation lost{};
  ASSERT_TRUE(engineMutationByName("lost-continuation-bit", &lost));
  engineMutate(lost, true);
  struct Row {
    int32_t (*run)();
    const char* firstRow;  // null: the family passes
  };
  // Each family's first row whose abundances need more than one byte. (The dithered rows
  // deliver abundances of 0 on the TEST data, so they cannot tell.)
  const Row rows[] = {{testAEDPScanRecords, "ScanRecLimScan"},
                      {testAEDPRawScanRecords, "ScanRecCRaw"},
                      {testAEDPSimRecords, "SimRec1Ion"},
                      {testAEDPProfileRecords, nullptr},
                      {testAEDPCaptureRecords, nullptr}};
  for (const Row& row : rows) {
    posted().clear();
    const int32_t status = row.run();
    if (row.firstRow == nullptr) {
      EXPECT_EQ(status, 0) << postedTexts();
      continue;
    }
    EXPECT_EQ(status, -1) << row.firstRow;
    EXPECT_TRUE(postedWith(std::string(row.firstRow) + ": Error verifying")) << postedTexts();
    EXPECT_TRUE(postedWith("Error performing acquisition engine test recipe = -1."));
  }
}

INSTANTIATE_TEST_SUITE_P(Revision2, LostContinuation,
                         testing::Values(Family{"QuillR2", 819.15, 2},
                                         Family{"HeronR2", 3276.0, 2}),
                         familyName);

// ---- records of the configured revision in the harness -----------------------------------------

class SignalSplit : public SelfTestRig, public testing::WithParamInterface<Family> {};

TEST_P(SignalSplit, TwoSignalsSplitAtTheirRecordLengths) {
  start(GetParam().maxMass, GetParam().revision);
  ASSERT_EQ(setupBuffers(), 0) << postedTexts();
  ASSERT_EQ(AENoteNewControlLevel(1), 0);
  ASSERT_EQ(AESetupFakeDataArray(TESTFakeAbundanceArrayFill), 0);
  TESTFakeAbundanceArrayFill(aeSelfTestFakeCopy(), 20, aeSelfTestMaxPts());
  // Two headerless signal blocks: the second one AMU higher, so its masses tell it apart.
  AcqRecipe recipe;
  defAcqParams(&recipe);
  recipe.nSignals = 2;
  AcqRange& second = recipe.signals[1].ranges[0];
  for (float* e : {&second.preStartMass, &second.filterStartMass, &second.startMass,
                   &second.endMass, &second.filterEndMass, &second.postEndMass})
    *e += 1.0f;
  std::vector<float> tm(256), ta(256), rm(256), ra(256);
  AETestSignalData target{tm.data(), ta.data(), 256};
  AETestSignalData received{rm.data(), ra.data(), 256};
  ASSERT_EQ(getTestSignalMassAbundances(&recipe, 1, &target, &received), 0) << postedTexts();
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  // 9.5 down to 6.5 AMU in steps of 0.1: 31 points a signal.
  for (const AETestSignalData* side : {&target, &received}) {
    EXPECT_EQ(side->count[0], 31u);
    EXPECT_EQ(side->count[1], 31u);
    EXPECT_EQ(side->start[1], 31u);
    EXPECT_EQ(side->total, 62u);
    EXPECT_NEAR(side->masses[0], 9.5f, 0.011f);
    EXPECT_NEAR(side->masses[31], 10.5f, 0.011f);
    EXPECT_NEAR(side->masses[61], 7.5f, 0.011f);
  }
  for (uint32_t i = 0; i < 62; ++i) {
    EXPECT_NEAR(received.masses[i], target.masses[i], 0.011f) << i;
    EXPECT_NEAR(received.abunds[i], target.abunds[i], 2.0f + 0.005f * target.abunds[i]) << i;
  }
  // A side with room for 40 pairs: the second signal gets the 9 left, nothing is written past.
  std::vector<float> small(41, -1.0f);
  AETestSignalData bounded{nullptr, small.data(), 40};
  AETestSignalData other{nullptr, ra.data(), 256};
  ASSERT_EQ(getTestSignalMassAbundances(&recipe, 1, &bounded, &other), 0) << postedTexts();
  EXPECT_EQ(bounded.count[0], 31u);
  EXPECT_EQ(bounded.count[1], 9u);
  EXPECT_EQ(small[40], -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Families, SignalSplit, testing::ValuesIn(kFamilies), familyName);

// Revision-2 records built byte by byte here: little-endian head, then pairs of a mass in 1/100
// AMU (low byte, then seven bits a byte with bit 7 marking a third) and an abundance in seven-bit
// groups, low first, bit 7 on all but the last.
void put8(std::vector<uint8_t>* r, uint32_t v) { r->push_back(static_cast<uint8_t>(v)); }
void putMass(std::vector<uint8_t>* r, uint32_t m100) {
  put8(r, m100 & 0xFF);
  if (m100 <= 0x7FFE) {
    put8(r, (m100 >> 8) & 0x7F);
  } else {
    put8(r, ((m100 >> 8) & 0x7F) | 0x80);
    put8(r, (m100 >> 15) & 0x7F);
  }
}
void putAbund(std::vector<uint8_t>* r, uint32_t a) {
  while (a >= 64) {
    put8(r, (a & 0x7F) | 0x80);
    a >>= 7;
  }
  put8(r, a);
}
std::vector<uint16_t> rev2Record(uint16_t type, const std::vector<std::pair<uint32_t, uint32_t>>& pts,
                                 uint32_t noPoints) {
  std::vector<uint8_t> r(type == 0 ? 8 : 40, 0);
  for (const auto& [m, a] : pts) {
    putMass(&r, m);
    putAbund(&r, a);
  }
  if (r.size() % 2 != 0) put8(&r, 0);  // the pad
  const uint32_t words = static_cast<uint32_t>(r.size() / 2);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(words >> (8 * i));
  r[6] = static_cast<uint8_t>(type);
  if (type != 0)
    for (int i = 0; i < 4; ++i) r[28 + i] = static_cast<uint8_t>(noPoints >> (8 * i));
  std::vector<uint16_t> out(words);
  std::memcpy(out.data(), r.data(), r.size());
  return out;
}

class Revision2Reader : public SelfTestRig {};

TEST_F(Revision2Reader, ExtractReadsRevision2Records) {
  start(819.15, 2);
  struct Row {
    const char* what;
    uint16_t type;
    std::vector<std::pair<uint32_t, uint32_t>> points;  // mass100, abundance
    uint32_t noPoints;
    uint32_t room;
    uint32_t expected;
  };
  const Row rows[] = {
      {"headerless, two- and three-byte masses", 0,
       {{1000, 5}, {40025, 70000}, {32767, 63}, {0x7FFE, 64}}, 0, 16, 4},
      {"headerless with no points (a quiet scan)", 0, {}, 0, 16, 0},
      {"headerless with one point and the pad", 0, {{950, 1}}, 0, 16, 1},
      {"headerless whose last abundance is 0", 0, {{950, 7}, {940, 0}}, 0, 16, 2},
      {"scan: the point count limits the pairs", 1, {{2000, 1000}, {1990, 2000}}, 1, 16, 1},
      {"scan: the record's end limits the count", 1, {{2000, 1000}, {1990, 2000}}, 5, 16, 2},
      {"SIM: the caller's room limits the pairs", 3, {{6930, 5}, {6930, 6}, {6930, 7}}, 3, 2, 2},
  };
  for (const Row& row : rows) {
    const std::vector<uint16_t> record = rev2Record(row.type, row.points, row.noPoints);
    std::vector<float> masses(row.room + 1, -1.0f), abunds(row.room + 1, -1.0f);
    uint32_t count = 99;
    ASSERT_EQ(extractMassAbunVals(record.data(), static_cast<uint32_t>(record.size()),
                                  masses.data(), abunds.data(), &count, row.room),
              0)
        << row.what << postedTexts();
    ASSERT_EQ(count, row.expected) << row.what;
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_FLOAT_EQ(masses[i], row.points[i].first / 100.0f) << row.what << " " << i;
      EXPECT_FLOAT_EQ(abunds[i], static_cast<float>(row.points[i].second)) << row.what << " " << i;
    }
    EXPECT_EQ(masses[count], -1.0f) << row.what;
    EXPECT_EQ(abunds[count], -1.0f) << row.what;
  }
  // Fewer words handed over than the record claims: only what was handed over is read.
  const std::vector<uint16_t> two = rev2Record(0, {{1000, 5}, {990, 6}}, 0);
  std::vector<float> abunds(8, -1.0f);
  uint32_t count = 0;
  ASSERT_EQ(extractMassAbunVals(two.data(), 6, nullptr, abunds.data(), &count, 8), 0);
  EXPECT_EQ(count, 1u);
  // Small items pack more pairs than half the words: the form without a room reads them all.
  std::vector<std::pair<uint32_t, uint32_t>> twelve;
  for (uint32_t i = 0; i < 12; ++i) twelve.emplace_back(1000 - 10 * i, i);
  const std::vector<uint16_t> dense = rev2Record(0, twelve, 0);
  ASSERT_EQ(dense.size(), 22u);
  std::vector<float> many(22, -1.0f);
  ASSERT_EQ(extractMassAbunVals(dense.data(), 22, nullptr, many.data(), &count), 0);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(many[11], 11.0f);
  // A malformed item of endless continuation bytes, negative at its end, reads as one bounded
  // pair.
  std::vector<uint16_t> endless = rev2Record(0, {{1000, 1}}, 0);
  {
    std::vector<uint8_t> bytes(8, 0);
    putMass(&bytes, 1000);
    for (int i = 0; i < 20; ++i) put8(&bytes, 0xFF);
    put8(&bytes, 0x41);
    if (bytes.size() % 2 != 0) put8(&bytes, 0);
    bytes[0] = static_cast<uint8_t>(bytes.size() / 2);
    endless.assign(bytes.size() / 2, 0);
    std::memcpy(endless.data(), bytes.data(), bytes.size());
  }
  ASSERT_EQ(extractMassAbunVals(endless.data(), static_cast<uint32_t>(endless.size()), nullptr,
                                abunds.data(), &count, 8),
            0);
  EXPECT_EQ(count, 1u);
  EXPECT_LE(abunds[0], 0.0f);
  // A revision-2 profile record has no pairs: refused with its type.
  const std::vector<uint16_t> profile = rev2Record(2, {}, 0);
  EXPECT_EQ(extractMassAbunVals(profile.data(), static_cast<uint32_t>(profile.size()), nullptr,
                                abunds.data(), &count, 8),
            -1);
  EXPECT_TRUE(postedWith("Attempt to check multi-signal data unsupported type: 2"))
      << postedTexts();
  // The configured revision decides: the same bytes read as revision 1 are a 6-word record
  // whose type byte (0xE8 0x03: the first mass) says SIM, too short for a SIM head.
  const std::vector<uint16_t> one = rev2Record(0, {{1000, 5}}, 0);
  ASSERT_EQ(one.size(), 6u);
  msConfig.dataFormat = 1;
  count = 99;
  EXPECT_EQ(extractMassAbunVals(one.data(), 6, nullptr, abunds.data(), &count, 8), 0);
  msConfig.dataFormat = 2;
  EXPECT_EQ(count, 0u);
  count = 0;
  EXPECT_EQ(extractMassAbunVals(one.data(), 6, nullptr, abunds.data(), &count, 8), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(abunds[0], 5.0f);
}

}  // namespace
