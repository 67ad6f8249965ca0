// The data-processing families of the engine self-test on the engine model, and the whole suite:
// it must pass with every family on both families' mass ranges and both record revisions (one
// run each, on which every family's checks of the whole run are made), and what each sub-test
// ran must be what its row asks (read back from the engine's blocks and from the delivered
// records read word by word here, never from the firmware's own target model):
// the lag ranges' reported edges and offsets, the long scan's span from the configured range,
// the limit, threshold and mass offset in force, the baseline fit, and the one-coefficient mass
// filter of "FilterNullWidth" put back after a pass and after a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "firmware/procedures/ae_selftest_dp.h"
#include "tests/firmware/run/selftest_rig.h"

namespace {

// The scan operation tests, which run first, then the data-processing sub-tests in their order.
const char* const kScanRuns[] = {"ScnDwn",      "ScnUp",      "ScnDwn3Rd",   "ScnDwn3Rp",
                                 "ScanHigh",    "ScnDwnStep1", "ScnUpStep1", "ScnDwnStep3",
                                 "ScnUpStep3",  "ScnLong"};
const char* const kDPRuns[] = {
    "AbunUnlog", "AbunUnlogPack", "MassAxisLagDn", "MassAxisLagUp", "BurstFilterDn",
    "BurstFilterUp", "FilterZeroFill", "FilterOverScan", "FilterNullWidth",
    "DynamicOffsetUnfltrd", "DynamicOffsetFltrd", "DynamicOffsetPeaks",
    "3PtPeakDetectUnfiltered", "3PtPeakDetectFiltered", "3PtPeakDetectFilteredOverScan",
    "3PtPeakDetectUnfilteredOverScanLong", "5PtPeakDetectUnfiltered", "5PtPeakDetectFiltered",
    "5PtPeakDetectFilteredOverScan", "Threshold", "ThresholdPeaks", "ThresholdFilterPeaks",
    "MassOffset", "AbundanceGain", "AbundanceGainOverflow", "AbundanceBaseOffset"};
// Sub-tests that trace their own "   Testing %s . . ." line.
const char* const kTracedRuns[] = {
    "FilterZeroFill", "FilterOverScan", "FilterNullWidth", "DynamicOffsetUnfltrd",
    "DynamicOffsetFltrd", "DynamicOffsetPeaks", "3PtPeakDetectUnfiltered",
    "3PtPeakDetectFiltered", "3PtPeakDetectFilteredOverScan",
    "3PtPeakDetectUnfilteredOverScanLong", "5PtPeakDetectUnfiltered", "5PtPeakDetectFiltered",
    "5PtPeakDetectFilteredOverScan", "Threshold", "ThresholdPeaks", "ThresholdFilterPeaks",
    "MassOffset", "AbundanceGain", "AbundanceGainOverflow", "AbundanceBaseOffset"};
const char* const kFamilyTitles[] = {
    "Performing DP unlogging and mass/abundance packing tests . . .",
    "Performing DP mass axis lag tests . . .",
    "Performing DP burst filtering tests . . .",
    "Performing DP abundance filtering tests . . .",
    "Performing DP dynamic offset tests . . .",
    "Performing DP abundance peak detection tests . . .",
    "Performing DP abundance thresholding tests . . .",
    "Performing DP mass/abundance gain/offset tests . . ."};

// One comparison run as the engine left it: the delivered bytes, the parameter block and the
// mass offset of the correction block it ran with.
struct CapturedRun {
  std::vector<uint8_t> bytes;
  EngineAcqParms parms;
  int32_t masos = 0;
};
std::vector<CapturedRun> runs;
int failRun = -1;  // this run's records never count as received: its comparison fails

uint32_t captureLastBytes() {
  const uint32_t bytes = MSDataBusLastBytesReceived();
  CapturedRun run;
  const auto* area = reinterpret_cast<const uint8_t*>(aeSelfTestReceiveArea());
  if (area != nullptr) run.bytes.assign(area, area + bytes);
  run.parms = engineAcqParms();
  const std::vector<uint32_t> corr = engineBlock(NEW_MASS_ABUN_CORR_PARMS);
  if (!corr.empty()) run.masos = static_cast<int32_t>(corr[0]);
  runs.push_back(std::move(run));
  return static_cast<int>(runs.size()) - 1 == failRun ? 0 : bytes;
}

// One point of a record without header: mass in 1/20 AMU and the packed abundance.
struct Point {
  uint32_t mass = 0;
  uint32_t abundance = 0;
  bool operator==(const Point&) const = default;
};

// A packed abundance: 14 bits of mantissa, scaled by 8 to the power of the top two bits.
double unpacked(uint32_t packed) {
  return static_cast<double>(packed & 0x3FFF) * std::pow(8.0, static_cast<double>(packed >> 14 & 3));
}

bool sameFilter(const FilterDefinition& a, const FilterDefinition& b) {
  if (a.type != b.type || a.nParms != b.nParms || a.nCoefs != b.nCoefs) return false;
  for (uint16_t i = 0; i < a.nParms; ++i)
    if (a.parms[i] != b.parms[i]) return false;
  for (uint16_t i = 0; i < a.nCoefs; ++i)
    if (a.coefs[i] != b.coefs[i]) return false;
  return true;
}

class DPRig : public SelfTestRig {
 protected:
  // The rig with the data-processing tables (the designed mass filters) as at start-up, every
  // comparison run captured.
  void startDP(double maxMass, uint16_t revision, double minMass = 10.0) {
    start(maxMass, revision);
    if (HasFatalFailure()) return;
    msConfig.minMass = minMass;
    ASSERT_EQ(initAcquisitionEngineDP(1), 0) << postedTexts();
    runs.clear();
    failRun = -1;
    EngineHooks hooks;
    hooks.msDataBusLastBytesReceived = captureLastBytes;
    EngineHooksInstall(hooks);
    posted().clear();
    markTrace();
  }
  // Set-up as the full test does it, for running one family alone.
  void prepareFamily() {
    ASSERT_EQ(setupBuffers(), 0) << postedTexts();
    ASSERT_EQ(AENoteNewControlLevel(1), 0);
    ASSERT_EQ(AESetupFakeDataArray(TESTFakeAbundanceArrayFill), 0);
    ASSERT_EQ(AESetupRTWeighting(FillNULLRTWeightArray), 0);
    TESTFakeAbundanceArrayFill(aeSelfTestFakeCopy(), 20, aeSelfTestMaxPts());
    runs.clear();
  }
  // The run of the named sub-test when the captures began with the first family.
  static const CapturedRun& runOf(const std::string& name) {
    for (size_t i = 0; i < std::size(kDPRuns); ++i)
      if (name == kDPRuns[i] && i < runs.size()) return runs[i];
    static const CapturedRun none;
    ADD_FAILURE() << "no run of " << name;
    return none;
  }
  // The points of the one record without header a sub-test delivered, as the engine's DMA left
  // it (revision 1, big-endian words): its length in word 0, the type in word 4's low byte,
  // then (mass in 1/20 AMU, packed abundance) pairs from word 5.
  static std::vector<Point> pointsOf(const std::string& name) {
    const std::vector<uint8_t>& b = runOf(name).bytes;
    const auto word = [&](size_t i) { return static_cast<uint32_t>(b[2 * i] << 8 | b[2 * i + 1]); };
    if (b.size() < 10) {
      ADD_FAILURE() << name << ": " << b.size() << " bytes";
      return {};
    }
    const size_t words = word(0);
    EXPECT_EQ(2 * words, b.size()) << name << ": one record";
    EXPECT_EQ(word(4) & 0xFF, 0u) << name << ": no header";
    std::vector<Point> points;
    for (size_t w = 5; w + 1 < std::min(words, b.size() / 2); w += 2)
      points.push_back(Point{word(w), word(w + 1)});
    return points;
  }
  void TearDown() override {
    runs.clear();
    failRun = -1;
    SelfTestRig::TearDown();
  }
};

// ---- the whole suite with every family -------------------------------------------------------

// The full self-test once for each family's mass range and record revision; every family's
// checks of the whole run are made on that one run (a run costs seconds, many more sanitized).
class FullSuite : public DPRig, public testing::WithParamInterface<Family> {
 protected:
  // Each run's received-byte count both collects the announcements traced so far (the suite
  // traces more lines than the ring keeps) and captures the run.
  void followAndCapture() {
    followAnnouncements();
    EngineHooks hooks;
    hooks.msDataBusLastBytesReceived = collectAndCapture;
    EngineHooksInstall(hooks);
  }
  static uint32_t collectAndCapture() {
    static_cast<FullSuite*>(following_)->collectAnnouncements();
    return captureLastBytes();
  }
};

TEST_P(FullSuite, PassesWithEveryFamilyAndPutsEverythingBack) {
  startDP(GetParam().maxMass, GetParam().revision);
  const FilterDefinition filter = MassFilter[0];
  ASSERT_EQ(filter.nCoefs, 5u) << "the designed filter, not the power-on unit coefficient";
  // The mass filter as configured at start-up is the 5-point one the 2D rows are named for.
  const MassFilterState configured = massFilterOf(0);
  ASSERT_EQ(configured.coefs.size(), 5u);
  ASSERT_EQ(AE3DFilterDepth(), 8u);
  const uint16_t level = msControlLevel;
  const AEFakeAbunGenerator generator = AECurrentFakeAbunGenerator();
  const AERTWeightGenerator weighting = AECurrentRTWeightGenerator();
  followAndCapture();
  EXPECT_EQ(testAcquisitionEngine(), 0) << postedTexts();
  collectAnnouncements();
  EXPECT_EQ(postedTexts(), "");
  // A comparison for each scan operation and data-processing sub-test (later families add theirs).
  EXPECT_GE(runs.size(), std::size(kScanRuns) + std::size(kDPRuns));
  // Every family ran, the first and the last included.
  EXPECT_EQ(announced("   Testing ScnLong . . ."), 1);
  EXPECT_EQ(announced("Performing DP unlogging and mass/abundance packing tests . . ."), 1);
  EXPECT_EQ(announced("Performing AE capture scanning tests . . ."), 1);
  EXPECT_EQ(announced("Performing AE acquisition monitoring tests . . ."), 1);
  EXPECT_EQ(announced("   Testing ScanSim3Ion2ScanScanSim3Ion3DF . . ."), 1);
  // Both filtering families in order after the scan operation tests, each sub-test once; depth 8
  // gives seven coefficients.
  std::vector<std::string> expected = {"Performing AE 2D filtering tests . . ."};
  for (const char* name : k2DSubTests) expected.push_back(std::string("   Testing ") + name + " . . .");
  expected.push_back("Performing AE 3D filtering tests . . .");
  for (const char* name : k3DVariants)
    expected.push_back(std::string("   Testing ") + name + " (7 coefs) . . .");
  const auto first = std::find(announced_.begin(), announced_.end(), expected.front());
  ASSERT_NE(first, announced_.end());
  ASSERT_GE(static_cast<size_t>(announced_.end() - first), expected.size());
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  // The level, the fake data's generators, the configured mass filter, the time filter and the
  // offset are back; nothing reached the host.
  EXPECT_EQ(msControlLevel, level);
  EXPECT_EQ(AECurrentFakeAbunGenerator(), generator);
  EXPECT_EQ(AECurrentRTWeightGenerator(), weighting);
  EXPECT_TRUE(sameFilter(MassFilter[0], filter));
  EXPECT_EQ(massFilterOf(0), configured);
  expectTimeFilterAndOffsetBack();
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(dataAvailableEdges.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, FullSuite, testing::ValuesIn(kFamilies), familyName);

// ---- what the sub-tests ran, read back --------------------------------------------------------

class DPEdges : public DPRig, public testing::WithParamInterface<Family> {
 protected:
  void SetUp() override {
    DPRig::SetUp();
    if (HasFatalFailure()) return;
    startDP(GetParam().maxMass, 1);
    if (HasFatalFailure()) return;
    prepareFamily();
    if (HasFatalFailure()) return;
    for (int32_t (*family)() : {testAEDPUnlogAndPack, testAEDPMassAxisLag, testAEDPBurstFiltering,
                                testAEDPFiltering, testAEDPDynamicOffsetTracking,
                                testAEDPPeakDetecting, testAEDPThresholding,
                                testAEDPMassAbunGainOffset})
      ASSERT_EQ(family(), 0) << postedTexts();
    ASSERT_EQ(runs.size(), std::size(kDPRuns));
  }
  void TearDown() override {
    EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
    EXPECT_EQ(AERestorePreviousRTWeighting(), 0);
    DPRig::TearDown();
  }
  static const EngineAcqRange& rangeOf(const std::string& name) {
    static const EngineAcqRange none;
    const EngineAcqParms& p = runOf(name).parms;
    if (p.signals.empty() || p.signals[0].ranges.empty()) {
      ADD_FAILURE() << "no range block for " << name;
      return none;
    }
    return p.signals[0].ranges[0];
  }
};

// The families' titles once each, in the suite's order, and the traced sub-tests once each (the
// trace ring is short: read after the data-processing families alone).
TEST_P(DPEdges, TracesEachFamilyAndItsSubTestsOnce) {
  const std::vector<std::string> lines = trace();
  size_t at = 0;
  for (const char* title : kFamilyTitles) {
    const auto it = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                                 [&](const std::string& l) { return l.find(title) != std::string::npos; });
    ASSERT_NE(it, lines.end()) << title << " missing or out of order";
    at = static_cast<size_t>(it - lines.begin());
    EXPECT_EQ(traced(title), 1) << title;
  }
  for (const char* name : kTracedRuns)
    EXPECT_EQ(traced(std::string("   Testing ") + name + " . . ."), 1) << name;
  for (const char* name : {"AbunUnlog", "MassAxisLagDn", "BurstFilterUp"})
    EXPECT_EQ(traced(std::string("   Testing ") + name + " . . ."), 0) << name;
  EXPECT_EQ(traced("5PtPeakDetectUnfilteredOverScanLong"), 0);
}

TEST_P(DPEdges, UnlogAndBurstFilterDnRunTheSameRecipe) {
  const std::vector<Point> unlog = pointsOf("AbunUnlog");
  ASSERT_FALSE(unlog.empty());
  EXPECT_EQ(pointsOf("BurstFilterDn"), unlog);
  // The packing gain changes the abundances.
  EXPECT_NE(pointsOf("AbunUnlogPack"), unlog);
}

// The lag ranges report 10.0 to 9.0 AMU and back, each with its dynamic offset, while the axis
// steps the codes of their edges less the offset.
TEST_P(DPEdges, MassAxisLagRangesReportTheirEdgesWithTheirOffsets) {
  struct Row {
    const char* name;
    uint32_t first, last;  // 1/20 AMU
    float offset;
  };
  for (const Row& row : {Row{"MassAxisLagDn", 200, 180, 0.3f}, Row{"MassAxisLagUp", 180, 200, -0.3f}}) {
    const std::vector<Point> points = pointsOf(row.name);
    ASSERT_EQ(points.size(), 11u) << row.name;  // 0.1 AMU a point
    EXPECT_EQ(points.front().mass, row.first) << row.name;
    EXPECT_EQ(points.back().mass, row.last) << row.name;
    const EngineAcqRange& r = rangeOf(row.name);
    EXPECT_EQ(r.dynamicOffset, row.offset) << row.name;
    EXPECT_EQ(r.lowData, static_cast<int32_t>(std::lround((9.0 - row.offset) / 0.05))) << row.name;
    EXPECT_EQ(r.highData, static_cast<int32_t>(std::lround((10.0 - row.offset) / 0.05)))
        << row.name;
  }
}

// The long scan spans the configured range, at most 1600 AMU above the minimum mass, less 0.2,
// 0.4 and 0.6 AMU at each end; it finds peaks only within its data edges.
TEST_P(DPEdges, LongScanSpansTheConfiguredRange) {
  const double lo = msConfig.minMass;
  const double hi = std::min(msConfig.maxMass, lo + 1600.0);
  const EngineAcqRange& r = rangeOf("3PtPeakDetectUnfilteredOverScanLong");
  EXPECT_EQ(r.highSettle, std::lround((hi - 0.2) / 0.05));
  EXPECT_EQ(r.highFilter, std::lround((hi - 0.4) / 0.05));
  EXPECT_EQ(r.highData, std::lround((hi - 0.6) / 0.05));
  EXPECT_EQ(r.lowData, std::lround((lo + 0.6) / 0.05));
  EXPECT_EQ(r.lowFilter, std::lround((lo + 0.4) / 0.05));
  EXPECT_EQ(r.lowSettle, std::lround((lo + 0.2) / 0.05));
  EXPECT_EQ(r.flagA, 0u) << "the long scan runs unfiltered";
  EXPECT_EQ(r.peak, 1u);
  const std::vector<Point> peaks = pointsOf("3PtPeakDetectUnfilteredOverScanLong");
  ASSERT_FALSE(peaks.empty());
  for (const Point& p : peaks) {
    EXPECT_GE(p.mass, std::lround((lo + 0.6) * 20.0));
    EXPECT_LE(p.mass, std::lround((hi - 0.6) * 20.0));
  }
  // The five-point family has no long scan: it ends at its over-scan row.
  EXPECT_EQ(rangeOf("5PtPeakDetectFilteredOverScan").peak, 2u);
}

TEST_P(DPEdges, PeakFindingFilteringAndOverScanAccumulate) {
  struct Row {
    const char* name;
    uint32_t peak, filter;
  };
  for (const Row& row : {Row{"DynamicOffsetUnfltrd", 0, 0}, Row{"DynamicOffsetFltrd", 0, 1},
                         Row{"DynamicOffsetPeaks", 1, 1}, Row{"3PtPeakDetectUnfiltered", 1, 0},
                         Row{"3PtPeakDetectFiltered", 1, 1},
                         Row{"3PtPeakDetectFilteredOverScan", 1, 1},
                         Row{"5PtPeakDetectUnfiltered", 2, 0}, Row{"Threshold", 0, 0},
                         Row{"ThresholdPeaks", 1, 0}, Row{"ThresholdFilterPeaks", 1, 1}}) {
    EXPECT_EQ(rangeOf(row.name).peak, row.peak) << row.name;
    EXPECT_EQ(rangeOf(row.name).flagA, row.filter) << row.name;
  }
  // The over-scan row keeps the filter and narrows the data window inside the filter edges.
  const EngineAcqRange& over = rangeOf("FilterOverScan");
  EXPECT_EQ(over.highData, 300);
  EXPECT_EQ(over.lowData, 260);
  EXPECT_EQ(over.highFilter, 320);
  EXPECT_EQ(over.flagA, 1u);
}

// A record without header keeps a below-threshold point as 0; peak lists drop it.
TEST_P(DPEdges, ThresholdKeepsOrDropsBelowThresholdPoints) {
  const std::vector<Point> all = pointsOf("Threshold");
  ASSERT_EQ(all.size(), 81u);  // 20.0 down to 12.0 AMU by 0.1
  size_t zeros = 0;
  for (const Point& p : all) {
    if (p.abundance == 0) ++zeros;
    else EXPECT_GE(unpacked(p.abundance), 1000.0) << p.mass;
  }
  EXPECT_GT(zeros, 0u) << "the threshold must bite";
  EXPECT_LT(zeros, all.size());
  for (const char* name : {"ThresholdPeaks", "ThresholdFilterPeaks"}) {
    const std::vector<Point> peaks = pointsOf(name);
    ASSERT_FALSE(peaks.empty()) << name;
    for (const Point& p : peaks)
      EXPECT_GE(unpacked(p.abundance), 1000.0) << name;
  }
}

// The limit caps the gained abundances; the mass offset stays for the family's later rows.
TEST_P(DPEdges, GainLimitAndMassOffsetOfTheGainFamily) {
  const auto maxAbundance = [](const std::vector<Point>& points) {
    double most = 0.0;
    for (const Point& p : points)
      most = std::max(most, unpacked(p.abundance));
    return most;
  };
  EXPECT_GT(maxAbundance(pointsOf("AbundanceGain")), 578496.0 * 1.01);
  const double capped = maxAbundance(pointsOf("AbundanceGainOverflow"));
  EXPECT_LE(capped, 578496.0 * 1.001);  // packed: within the packing's rounding
  EXPECT_GT(capped, 578496.0 * 0.999);
  EXPECT_EQ(rangeOf("AbundanceGainOverflow").ceiling, 578496.0f);
  EXPECT_EQ(rangeOf("AbundanceBaseOffset").ceiling, 2147483647.0f);
  for (const char* name : {"MassOffset", "AbundanceGain", "AbundanceGainOverflow",
                           "AbundanceBaseOffset"})
    EXPECT_EQ(runOf(name).masos, 7) << name;
  EXPECT_EQ(runOf("ThresholdFilterPeaks").masos, 0);
}

// The baseline is the least-squares cubic through the nine points: its residuals are orthogonal
// to 1, x, x^2 and x^3 (the normal equations), which holds for no other cubic.
TEST_P(DPEdges, BaselineIsTheLeastSquaresCubic) {
  const EngineAcqParms& p = runOf("AbundanceBaseOffset").parms;
  ASSERT_FALSE(p.signals.empty());
  // The block carries the baselines negated.
  double c[4];
  for (int k = 0; k < 4; ++k) c[k] = -static_cast<double>(p.signals[0].baselines[k]);
  const double y[9] = {10, 8, 3, 1, 0, 7, 8, 8.5, 9};
  for (int k = 0; k < 4; ++k) {
    double sum = 0.0, scale = 0.0;
    for (int i = 0; i < 9; ++i) {
      const double x = 380.0 - 10.0 * i;
      const double fit = ((c[3] * x + c[2]) * x + c[1]) * x + c[0];
      sum += (y[i] - fit) * std::pow(x, k);
      scale += std::fabs(y[i]) * std::pow(x, k);
    }
    EXPECT_LT(std::fabs(sum), 1e-3 * scale) << "power " << k;
  }
  EXPECT_EQ(runOf("AbundanceGainOverflow").parms.signals[0].baselines[0], 0.0f);
}

TEST_P(DPEdges, FilterNullWidthRunsWithOneUnitCoefficient) {
  const EngineAcqParms& p = runOf("FilterNullWidth").parms;
  ASSERT_FALSE(p.signals.empty());
  EXPECT_EQ(p.signals[0].massCoefs, std::vector<float>{1.0f});
  EXPECT_EQ(runOf("FilterOverScan").parms.signals[0].massCoefs.size(), 5u);
  EXPECT_EQ(runOf("DynamicOffsetFltrd").parms.signals[0].massCoefs.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Families, DPEdges, testing::ValuesIn(kRevision1Families), familyName);

// The long scan on an instrument of 1.6 to 838.4 AMU samples from 838.2 and reports 837.8 down
// to 2.2 AMU.
TEST_F(DPRig, LongScanOfTheWholeNarrowRange) {
  startDP(838.4, 1, 1.6);
  prepareFamily();
  EXPECT_EQ(testAEDPPeakDetectingSub(1, "3Pt", 1), 0) << postedTexts();
  ASSERT_EQ(runs.size(), 4u);
  const EngineAcqParms& p = runs.back().parms;
  ASSERT_FALSE(p.signals.empty());
  const EngineAcqRange& r = p.signals[0].ranges[0];
  EXPECT_EQ(r.highSettle, 16764);  // 838.2
  EXPECT_EQ(r.highData, 16756);    // 837.8
  EXPECT_EQ(r.lowData, 44);        // 2.2
  EXPECT_EQ(r.lowSettle, 36);      // 1.8
  EXPECT_EQ(traced("   Testing 3PtPeakDetectUnfilteredOverScanLong . . ."), 1);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  EXPECT_EQ(AERestorePreviousRTWeighting(), 0);
}

// ---- failures -----------------------------------------------------------------------------------

// A failing "FilterNullWidth" is the family's result and the configured filter is back.
TEST_F(DPRig, FilterNullWidthPutsTheFilterBackAfterAFailure) {
  startDP(819.15, 1);
  prepareFamily();
  const FilterDefinition filter = MassFilter[0];
  failRun = 2;
  EXPECT_EQ(testAEDPFiltering(), -1);
  EXPECT_TRUE(postedWith("FilterNullWidth: Error verifying")) << postedTexts();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].parms.signals[0].massCoefs, std::vector<float>{1.0f});
  EXPECT_TRUE(sameFilter(MassFilter[0], filter));
  // The next run sends the configured filter again.
  failRun = -1;
  EXPECT_EQ(testAEDPFiltering(), 0) << postedTexts();
  EXPECT_EQ(runs[3].parms.signals[0].massCoefs.size(), filter.nCoefs);
  EXPECT_EQ(AERestorePreviousFakeDataArray(), 0);
  EXPECT_EQ(AERestorePreviousRTWeighting(), 0);
}

// A failing sub-test ends its family and the suite: later rows and families do not run.
TEST_F(DPRig, AFailingSubTestEndsTheSuite) {
  startDP(3276.0, 2);
  const size_t scans = std::size(kScanRuns);
  const size_t lagDn = 2;
  failRun = static_cast<int>(scans + lagDn);
  EXPECT_EQ(testAcquisitionEngine(), -1);
  EXPECT_TRUE(postedWith("MassAxisLagDn: Error verifying")) << postedTexts();
  EXPECT_EQ(runs.size(), scans + lagDn + 1);
  EXPECT_EQ(traced("Performing DP burst filtering tests . . ."), 0);
}

}  // namespace
