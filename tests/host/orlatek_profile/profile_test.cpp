// The profile scans of the tune masses and their peak analysis. Records the test builds itself
// (vexodata's builders) check the measurements where exact values matter: widths, isotope, valley,
// precursor, the tune-mass abundance. Real profiles and window scans of the calibrant's ions are
// taken from the controller host_run started (the calibrant valve open), with the requests in the
// I/O library's log (io.log of the run folder).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/peak_analysis.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/orlatek_scan/built_records.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// ---- Records built by the test ------------------------------------------------------------------

// A profile record from low to high mass (hundredths) of the given abundances.
std::vector<uint8_t> profileRecord(uint32_t low, uint32_t high, const std::vector<uint32_t>& a) {
  std::vector<uint8_t> record(64 + 4 * a.size());
  const long bytes = msdat_BuildProfile(record.data(), static_cast<long>(record.size()), 0, low,
                                        high, 8, 1, a.data(), static_cast<long>(a.size()));
  EXPECT_GT(bytes, 0);
  record.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  return record;
}

// A scan record of the same abundances: point i of the profile at low + i x 0.1 amu, the record
// running from high to low mass as a scan does.
std::vector<uint8_t> scanRecordOf(uint32_t low, const std::vector<uint32_t>& a) {
  std::vector<MsdatPoint> points;
  for (size_t i = a.size(); i-- > 0;) {
    points.push_back({static_cast<uint32_t>(low + 10 * i), a[i]});
  }
  return scanRecord(points);
}

// 61 points 0.1 amu apart around `centre` (hundredths): a triangle of height `height` over
// `base` at point 30 (its sides falling by `slope` a point), `extra` added at given offsets from
// the centre in points.
struct Shape {
  uint32_t centre = 10000;
  uint32_t height = 1000;
  uint32_t slope = 200;
  uint32_t base = 0;
  std::vector<std::pair<int, uint32_t>> extra;
};
constexpr int kCentrePoint = 30;
constexpr int kShapePoints = 61;

std::vector<uint32_t> abundancesOf(const Shape& shape) {
  std::vector<uint32_t> a(kShapePoints, shape.base);
  for (int i = 0; i < kShapePoints; ++i) {
    const long fall = static_cast<long>(shape.slope) * std::abs(i - kCentrePoint);
    if (fall < static_cast<long>(shape.height)) a[i] = shape.base + shape.height - fall;
  }
  for (const auto& [offset, value] : shape.extra) a[kCentrePoint + offset] = value;
  return a;
}
uint32_t lowOf(const Shape& shape) { return shape.centre - 10 * kCentrePoint; }

// A window of profiles 0.1 amu apart with the given detection method.
TuneMassWindow windowOf(int method, double step = 0.1) {
  TuneMassWindow window;
  window.step = step;
  window.pointCount = 1000;
  window.profileDetection = method | (50 << 16);
  return window;
}

class Profile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    DisplayShellGet();
    MsDownloadInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NE(world->ioHandle, 0);
    ASSERT_EQ(LiveTuneFresh(), 0);
    LiveTune.valves[0].state = calibrantFlowing ? 1 : 0;
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    DataLoggingFlag = 0;
    DisplayCloseQuiet();
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // The calibrant valve opened on the controller and kept open by the host's downloads.
  static void calibrantOpen() {
    calibrantFlowing = true;
    LiveTune.valves[0].state = 1;
    ASSERT_TRUE(lanSend(world->heron ? "MSC:PARM cds,1" : "MSC:PARM cal,1"));
  }

  // The built profile (method 0) or scan (method 1) of `shape`, analysed as tune mass k.
  static void analyse(const Shape& shape, int method, int k = 1, int widthsOnly = 0) {
    LiveTune.massStep = 0.05;
    const std::vector<uint32_t> a = abundancesOf(shape);
    OpenRecord record(method == 0
                          ? profileRecord(lowOf(shape), lowOf(shape) + 10 * (kShapePoints - 1), a)
                          : scanRecordOf(lowOf(shape), a));
    PeakAnalyze(windowOf(method), record.get(), k, widthsOnly);
  }

  static const ConfigWorld* world;
  static bool calibrantFlowing;
  int openBefore = 0;
};
const ConfigWorld* Profile::world = nullptr;
bool Profile::calibrantFlowing = false;

const char* kindOf(int method) { return method == 0 ? "profile" : "scan"; }

// ---- The analysis of built records --------------------------------------------------------------

TEST_F(Profile, AnalysisStepIsTheWindowStepInWholeMassStepsAtLeastOne) {
  LiveTune.massStep = 0.05;
  const struct {
    double windowStep;
    double step;
  } rows[] = {
      {0.1, 0.1}, {0.12, 0.1}, {0.13, 0.15}, {0.05, 0.05}, {0.01, 0.05}, {0.0, 0.05},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.windowStep);
    TuneMassWindow window;
    window.step = row.windowStep;
    EXPECT_NEAR(ProfileAnalysisStep(window), row.step, 1e-12);
  }
}

// A window step below half a mass step would make the analysis step 0: the isotope and precursor
// windows then divide by it. It is one mass step instead, and the windows stay in the record.
TEST_F(Profile, AWindowStepBelowTheMassStepStillAnalyses) {
  Shape shape;
  LiveTune.massStep = 0.05;
  OpenRecord record(profileRecord(lowOf(shape), lowOf(shape) + 600, abundancesOf(shape)));
  PeakAnalyze(windowOf(0, 0.01), record.get(), 1, 0);
  const PeakStats& s = PeakStatsOf[1];
  // Widths of 0.05 amu a point: 0.25 at 50 %, 0.45 at 10 %.
  EXPECT_NEAR(s.width50, 0.25, 1e-9);
  EXPECT_NEAR(s.width10, 0.45, 1e-9);
  // The isotope window 16 to 24 points up: the base line at point 54.
  EXPECT_NEAR(s.isotopeMass, 100.0 + 2.4, 1e-9);
}

TEST_F(Profile, HeaderAndWidthsOfATriangle) {
  Shape shape;
  shape.base = 40;
  for (int method : {0, 1}) {
    SCOPED_TRACE(kindOf(method));
    analyse(shape, method);
    const PeakStats& s = PeakStatsOf[1];
    EXPECT_EQ(s.points, static_cast<uint32_t>(kShapePoints));
    EXPECT_EQ(s.maximum, 1040u);
    EXPECT_EQ(s.minimum, 40u);
    EXPECT_NEAR(s.baseMass, 100.0, 1e-9);
    // A profile runs up in mass, a scan down: the maximum is the middle point of either.
    EXPECT_EQ(s.maximumIndex, static_cast<uint32_t>(kCentrePoint));
    // Level 540 crosses 2.5 points either side, level 140 4.5 points.
    EXPECT_NEAR(s.width50, 0.5, 1e-9);
    EXPECT_NEAR(s.width10, 0.9, 1e-9);
  }
}

TEST_F(Profile, MaximumOnTheFirstOrLastPointOrAFlatPeakGivesWidthsZero) {
  std::vector<uint32_t> rising(kShapePoints);
  std::vector<uint32_t> falling(kShapePoints);
  for (int i = 0; i < kShapePoints; ++i) {
    rising[i] = 100 + 50 * static_cast<uint32_t>(i);
    falling[i] = 100 + 50 * static_cast<uint32_t>(kShapePoints - 1 - i);
  }
  const std::vector<uint32_t> flat(kShapePoints, 700);
  const struct {
    const char* what;
    std::vector<uint32_t> a;
  } rows[] = {{"rising", rising}, {"falling", falling}, {"flat", flat}};
  for (const auto& row : rows) {
    for (int method : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + " " + kindOf(method));
      PeakStatsOf[2].width50 = PeakStatsOf[2].width10 = 9.0;
      LiveTune.massStep = 0.05;
      OpenRecord record(method == 0 ? profileRecord(9700, 10300, row.a) : scanRecordOf(9700, row.a));
      PeakAnalyze(windowOf(method), record.get(), 2, 0);
      EXPECT_EQ(PeakStatsOf[2].width50, 0.0);
      EXPECT_EQ(PeakStatsOf[2].width10, 0.0);
      if (std::string(row.what) == "flat") {
        EXPECT_EQ(PeakStatsOf[2].maximumIndex, 0u) << "the first of equals";
      }
    }
  }
}

TEST_F(Profile, IsotopeValleyAndPrecursor) {
  Shape shape;
  shape.centre = 13100;
  // The isotope at +1.0 amu beside a smaller point at +0.9; the precursor at -1.0 amu with a
  // larger point just outside its window at -1.3.
  shape.extra = {{9, 250}, {10, 300}, {11, 120}, {-10, 200}, {-9, 150}, {-13, 900}};
  for (int method : {0, 1}) {
    SCOPED_TRACE(kindOf(method));
    analyse(shape, method);
    const PeakStats& s = PeakStatsOf[1];
    EXPECT_EQ(s.isotopeAbundance, 300.0);
    EXPECT_NEAR(s.isotopeMass, 132.0, 1e-9);
    EXPECT_EQ(s.valleyAbundance, 0.0);
    // The first point of the smallest abundance from the maximum on: the triangle's foot.
    EXPECT_NEAR(s.valleyMass, 131.5, 1e-9);
    EXPECT_EQ(s.precursorAbundance, 200.0);
  }
}

// Between 65 and 74 (strictly) the precursor window is 1.2 to 1.0 amu below the maximum, so a
// larger point 0.9 below does not count; at 65 and 74 themselves it does.
TEST_F(Profile, PrecursorWindowDependsOnTheBaseMass) {
  const struct {
    uint32_t centre;
    double precursor;
  } rows[] = {
      {6900, 100.0}, {6510, 100.0}, {7390, 100.0}, {6500, 500.0}, {7400, 500.0}, {10000, 500.0},
  };
  for (const auto& row : rows) {
    for (int method : {0, 1}) {
      SCOPED_TRACE(std::to_string(row.centre) + " " + kindOf(method));
      Shape shape;
      shape.centre = row.centre;
      shape.extra = {{-9, 500}, {-11, 100}};
      analyse(shape, method);
      EXPECT_NEAR(PeakStatsOf[1].baseMass, row.centre / 100.0, 1e-9);
      EXPECT_EQ(PeakStatsOf[1].precursorAbundance, row.precursor);
    }
  }
}

// With widths only, a tune mass whose working width is the 10 % width gets that width and
// nothing else; one of level 0 its 50 % width only.
TEST_F(Profile, WidthsOnlyMeasuresTheWorkingWidthAlone) {
  Shape narrow;
  narrow.centre = 21900;
  narrow.extra = {{10, 300}, {-10, 200}};
  Shape wide = narrow;
  wide.slope = 100;
  wide.extra = {{12, 800}, {-12, 700}};
  const struct {
    int level;
    bool width50Changes;
  } rows[] = {{1, false}, {0, true}};
  for (const auto& row : rows) {
    for (int method : {0, 1}) {
      SCOPED_TRACE(std::to_string(row.level) + " " + kindOf(method));
      LiveTune.tuneMassBlock.tuneMasses[2].peakWidthLevel = static_cast<int16_t>(row.level);
      analyse(narrow, method, 3);
      const PeakStats before = PeakStatsOf[3];
      analyse(wide, method, 3, 1);
      const PeakStats& after = PeakStatsOf[3];
      if (row.width50Changes) {
        EXPECT_NEAR(after.width50, 1.0, 1e-9);
        EXPECT_EQ(after.width10, before.width10);
      } else {
        EXPECT_EQ(after.width50, before.width50);
        EXPECT_NEAR(after.width10, 1.8, 1e-9);
      }
      EXPECT_EQ(after.isotopeAbundance, before.isotopeAbundance);
      EXPECT_EQ(after.isotopeMass, before.isotopeMass);
      EXPECT_EQ(after.valleyAbundance, before.valleyAbundance);
      EXPECT_EQ(after.valleyMass, before.valleyMass);
      EXPECT_EQ(after.precursorAbundance, before.precursorAbundance);
    }
  }
}

// A maximum near either end of a profile: the isotope window is clamped to the last point, the
// precursor window starts at the first.
TEST_F(Profile, WindowsBeyondTheEndsOfAProfileAreClamped) {
  LiveTune.massStep = 0.05;
  std::vector<uint32_t> high(40, 50);
  high[35] = 1000;
  high[34] = high[36] = 600;
  high[38] = 90;  // larger, but before the clamped window
  high[39] = 70;  // the last point
  {
    OpenRecord record(profileRecord(5000, 5390, high));
    PeakAnalyze(windowOf(0), record.get(), 1, 0);
    EXPECT_EQ(PeakStatsOf[1].isotopeAbundance, 70.0);
    EXPECT_NEAR(PeakStatsOf[1].isotopeMass, 53.9, 1e-9);
    EXPECT_EQ(PeakStatsOf[1].valleyAbundance, 50.0);
  }
  std::vector<uint32_t> low(40, 50);
  low[3] = 1000;
  low[2] = low[4] = 600;
  low[0] = 77;
  {
    OpenRecord record(profileRecord(5000, 5390, low));
    PeakAnalyze(windowOf(0), record.get(), 1, 0);
    EXPECT_EQ(PeakStatsOf[1].precursorAbundance, 77.0);
  }
}

TEST_F(Profile, TuneMassAbundanceIsTheLargestWithinAWindowLessTheMinimum) {
  LiveTune.massStep = 0.05;
  LiveTune.tuneMassBlock.tuneMasses[0].mass = 69.0;
  const struct {
    const char* what;
    std::vector<std::pair<int, uint32_t>> points;  // index, abundance over a base line of 100
    double abundance;
  } rows[] = {
      // Points 0.1 amu apart from 68.0: the window 68.7 to 69.3 holds points 7 to 13.
      {"largest inside", {{7, 900}, {10, 600}, {13, 800}}, 800.0},
      {"outside ignored", {{6, 5000}, {14, 5000}, {10, 600}}, 500.0},
      {"small over the minimum", {{10, 150}}, 100.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint32_t> a(21, 100);
    for (const auto& [i, v] : row.points) a[i] = v;
    OpenRecord record(profileRecord(6800, 7000, a));
    PeakAnalyze(windowOf(0), record.get(), 1, 0);
    TuneMassAbundanceGet(windowOf(0), record.get(), 1, 0.3);
    EXPECT_EQ(PeakStatsOf[1].tuneMassAbundance, row.abundance);
  }
}

TEST_F(Profile, CentroidOfAScanWindow) {
  LiveTune.massStep = 0.05;
  // A Gaussian centred at 100.03, a scan from high to low mass every 0.05.
  std::vector<MsdatPoint> points;
  for (long m = 10100; m >= 9900; m -= 5) {
    const double x = m / 100.0 - 100.03;
    points.push_back({static_cast<uint32_t>(m),
                      static_cast<uint32_t>(std::lround(50 + 9000.0 * std::exp(-x * x / 0.02)))});
  }
  std::vector<uint8_t> bytes(64 + 4 * points.size());
  const long n = msdat_BuildScan(bytes.data(), static_cast<long>(bytes.size()), MSDAT_SCAN, 0,
                                 points.data(), static_cast<long>(points.size()));
  ASSERT_GT(n, 0);
  bytes.resize(static_cast<size_t>(n));
  OpenRecord record(bytes);
  const TuneMassWindow window = windowOf(1);
  PeakAnalyze(window, record.get(), 2, 0);
  PeakStatsOf[2].centroid = PeakStatsOf[2].centroidConfidence = -5.0;
  PeakCentroidStore(window.profileDetection, record.get(), 2);
  EXPECT_EQ(PeakStatsOf[2].centroidValid, 1);
  EXPECT_NEAR(PeakStatsOf[2].centroid, 100.03, 0.01);
  EXPECT_GE(PeakStatsOf[2].centroidConfidence, 0.0);
  // A level that leaves too few points: no fit, and the flag cleared.
  PeakCentroidStore(1 | (100 << 16), record.get(), 2);
  EXPECT_EQ(PeakStatsOf[2].centroidValid, 0);
}

TEST_F(Profile, VariablesOfEachTuneMass) {
  for (int k = 1; k <= 3; ++k) {
    PeakStats& s = PeakStatsOf[k];
    s.width50 = 0.5 + k;
    s.width10 = 0.9 + k;
    s.maximum = 1000u * static_cast<uint32_t>(k);
    s.minimum = 10u * static_cast<uint32_t>(k);
    s.baseMass = 69.0 * k;
    s.isotopeAbundance = 30.0 * k;
    s.isotopeMass = 70.0 * k;
    s.valleyAbundance = 3.0 * k;
    s.precursorAbundance = 4.0 * k;
    s.centroidValid = k == 2 ? 1 : 0;
    s.centroid = 68.95;
    s.centroidConfidence = 0.01;
  }
  cp_SetScalar("peakmax3", -7.0);
  ASSERT_EQ(ProfileVariablesSet(2), 0);
  EXPECT_DOUBLE_EQ(scalar("peakwidth1"), 1.5);
  EXPECT_DOUBLE_EQ(scalar("pw102"), 2.9);
  EXPECT_EQ(scalar("peakmax2"), 2000.0);
  EXPECT_EQ(scalar("peakmin1"), 10.0);
  EXPECT_DOUBLE_EQ(scalar("basepeak2"), 138.0);
  EXPECT_EQ(scalar("isoabund1"), 30.0);
  EXPECT_DOUBLE_EQ(scalar("isomass2"), 140.0);
  EXPECT_DOUBLE_EQ(scalar("valley2"), 6.0);
  EXPECT_DOUBLE_EQ(scalar("precursor1"), 4.0);
  EXPECT_EQ(scalar("peakm_z1"), -1.0);
  EXPECT_EQ(scalar("confidm_z1"), -1.0);
  EXPECT_EQ(scalar("peakm_z2"), 68.95);
  EXPECT_EQ(scalar("confidm_z2"), 0.01);
  EXPECT_EQ(scalar("peakmax3"), -7.0) << "only tune masses 1 to n";
  ASSERT_EQ(ProfileVariablesSet(9), 0);
  EXPECT_EQ(scalar("peakmax3"), 3000.0);
}

TEST_F(Profile, SetupBlockHoldsTheWindowAtItsOffsets) {
  TuneMassWindow window;
  window.lowBound = 64.0;
  window.highBound = 74.0;
  window.step = 0.1;
  window.samplesCode = 8;
  window.averages = 3;
  uint8_t image[kProfileSetupBlockSize];
  std::memset(image, 0xAA, sizeof image);
  ProfileSetupBlockEncode(window, image);
  std::vector<uint8_t> expected(kProfileSetupBlockSize, 0);
  expected[0] = 1;
  std::memcpy(&expected[2], &window.lowBound, 8);
  std::memcpy(&expected[26], &window.highBound, 8);
  std::memcpy(&expected[50], &window.step, 8);
  expected[58] = 8;
  expected[60] = 3;
  EXPECT_EQ(std::vector<uint8_t>(image, image + kProfileSetupBlockSize), expected);
}

TEST_F(Profile, TuneMassOutsideOneToThreeIsRefused) {
  TuneMassWindow window = LiveTune.tuneMassBlock.windows[0];
  const long mark = requestLogSize();
  for (int k : {0, 4, -1}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ProfileAcquire(window, k, 1, 0), kStatusDevelopment);
  }
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{}) << "nothing sent";
}

// ---- Profiles and window scans against the controller -------------------------------------------

// The calibrant's 69 and 219 profiled in their windows: the requests, the maximum near the mass
// (the uncalibrated axis reads a little low in upward scans), plausible widths.
TEST_F(Profile, ProfilesOfTheCalibrantPeaks) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  TuneMassWindowsUpdate();
  ASSERT_EQ(MsOn(0), 0);
  const struct {
    int k;
    double mass;
  } rows[] = {{1, 69.0}, {2, 219.0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mass);
    TuneMassWindow& window = LiveTune.tuneMassBlock.windows[row.k - 1];
    ASSERT_NEAR(LiveTune.tuneMassBlock.tuneMasses[row.k - 1].mass, row.mass, 1e-9);
    PeakStatsOf[row.k].centroidValid = 1;
    ScanDataValid = 1;
    const long mark = requestLogSize();
    const int status = ProfileAcquire(window, row.k, 1, 0);
    ASSERT_EQ(status, 0) << textOf(status);
    EXPECT_EQ(ScanDataValid, 0) << "the buffer holds a profile now";
    const std::vector<int> ids = requestIdsSince(mark);
    ASSERT_GE(ids.size(), 4u);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 4),
              (std::vector<int>{ReqProfileSetup, ReqAcqReset, ReqProfileStart, ReqDataBlock}));
    const std::vector<std::string> setups = sentSince(mark, ReqProfileSetup);
    ASSERT_EQ(setups.size(), 1u);
    char range[64];
    std::snprintf(range, sizeof range, "PSCN:MASS:RANG %g,%g", row.mass - 5.0, row.mass + 5.0);
    EXPECT_NE(setups[0].find(range), std::string::npos) << setups[0];

    const PeakStats& s = PeakStatsOf[row.k];
    EXPECT_EQ(s.centroidValid, 0);
    EXPECT_GT(s.points, 50u);
    EXPECT_LE(s.points, static_cast<uint32_t>(window.pointCount));
    EXPECT_NEAR(s.baseMass, row.mass, 0.3);
    EXPECT_GT(s.maximum, s.minimum);
    EXPECT_GT(s.width50, 0.3);
    EXPECT_LT(s.width50, 1.0);
    EXPECT_GT(s.width10, s.width50);
    EXPECT_LT(s.width10, 2.0);
    EXPECT_GT(s.tuneMassAbundance, 0.0);
    EXPECT_LT(s.valleyAbundance, s.maximum);
  }
  // The isotope of 69 is far smaller than 69 itself.
  EXPECT_LT(PeakStatsOf[1].isotopeAbundance, PeakStatsOf[1].maximum / 5.0);
  ASSERT_EQ(ProfileVariablesSet(2), 0);
  EXPECT_DOUBLE_EQ(scalar("peakwidth1"), PeakStatsOf[1].width50);
  EXPECT_DOUBLE_EQ(scalar("basepeak2"), PeakStatsOf[2].baseMass);
  EXPECT_EQ(scalar("peakm_z1"), -1.0);
}

// A peak detection method scans the window instead (of the method's scan type) and fits the
// centroid near the maximum.
TEST_F(Profile, WindowScanWithPeakDetectionFitsTheCentroid) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  TuneMassWindowsUpdate();
  ASSERT_EQ(MsOn(0), 0);
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    TuneMassWindow& window = LiveTune.tuneMassBlock.windows[0];
    window.profileDetection = method | (50 << 16);
    const long mark = requestLogSize();
    const int status = ProfileAcquire(window, 1, 1, 0);
    ASSERT_EQ(status, 0) << textOf(status);
    const std::vector<int> ids = requestIdsSince(mark);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ReqProfileStart), 0);
    const std::vector<std::string> setups = sentSince(mark, ReqScanSetup);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_NE(setups[0].find("SCN:MASS:RANG 64,74"), std::string::npos) << setups[0];
    EXPECT_NE(setups[0].find("SCN:THR 0"), std::string::npos) << setups[0];
    const PeakStats& s = PeakStatsOf[1];
    EXPECT_NEAR(s.baseMass, 69.0, 0.3);
    EXPECT_GT(s.width50, 0.3);
    EXPECT_LT(s.width50, 1.0);
    EXPECT_GT(s.width10, s.width50);
    ASSERT_EQ(s.centroidValid, 1);
    EXPECT_NEAR(s.centroid, s.baseMass, 0.15);
    EXPECT_NEAR(s.centroid, 69.0, 0.3);
  }
}

TEST_F(Profile, LoggedProfileLeavesItsPointsAsAMatrix) {
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  TuneMassWindowsUpdate();
  ASSERT_EQ(MsOn(0), 0);
  DataLoggingFlag = 1;
  cp_SetScalar("profdatapts3", -1.0);
  ASSERT_EQ(ProfileAcquire(LiveTune.tuneMassBlock.windows[2], 3, 1, 0), 0);
  EXPECT_EQ(scalar("profdatapts3"), static_cast<double>(PeakStatsOf[3].points));
  void* matrix = nullptr;
  ASSERT_EQ(cp_GetObject("profdata3", &matrix), 0);
  int rows = 0;
  int cols = 0;
  ASSERT_EQ(matrx_GetDim(matrix, &rows, &cols), 0);
  EXPECT_EQ(rows, static_cast<int>(PeakStatsOf[3].points));
  EXPECT_EQ(cols, 2);
}

// A refused request ends the acquisition with its status: nothing is analysed, only the centroid
// flag is cleared.
TEST_F(Profile, RefusedRequestsLeaveTheRecordButTheCentroidFlag) {
  TuneMassWindowsUpdate();
  ASSERT_EQ(MsOn(0), 0);
  for (int id : {ReqProfileSetup, ReqProfileStart, ReqAcqReset}) {
    SCOPED_TRACE(id);
    PeakStats& s = PeakStatsOf[1];
    s.width50 = 0.77;
    s.maximum = 1234;
    s.centroidValid = 1;
    failNext(id, TQIL_CMD_ERROR);
    const int status = ProfileAcquire(LiveTune.tuneMassBlock.windows[0], 1, 1, 0);
    EXPECT_EQ(chainOf(status).back(), TQIL_CMD_ERROR);
    ErrorClose(status);
    EXPECT_EQ(s.width50, 0.77);
    EXPECT_EQ(s.maximum, 1234u);
    EXPECT_EQ(s.centroidValid, 0);
  }
}

// A profile holding more points than the window allows is refused with 8058.
TEST_F(Profile, MorePointsThanTheWindowAllowsIsRefused) {
  TuneMassWindowsUpdate();
  ASSERT_EQ(MsOn(0), 0);
  TuneMassWindow window = LiveTune.tuneMassBlock.windows[0];
  window.pointCount = 10;
  PeakStatsOf[1].maximum = 4321;
  const int status = ProfileAcquire(window, 1, 1, 0);
  EXPECT_EQ(status, kStatusTooManyPoints);
  EXPECT_EQ(statusText(status), "Too many data points.");
  EXPECT_EQ(PeakStatsOf[1].maximum, 4321u);
}

}  // namespace
