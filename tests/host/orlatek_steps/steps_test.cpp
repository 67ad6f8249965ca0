// The tune and calibration steps called directly against the controller host_run started: the
// electron-multiplier steps, the window peak settings, the abundance step, the mass-axis
// calibration, the peak-width adjustment and the threshold step. Their moves of the live record
// are checked against the peaks of the controller's detector model; the requests they send are
// read from the I/O library's log (io.log of the run folder).
//
// Three instances of the model: the preset's own (Steps), an axis shifted by -0.4 u (StepsAxis:
// the calibration must put the peaks back on their masses), and a flat input of 1000 counts at
// every mass (StepsFlat: no peak at all, so widths of 0 and identical base peaks).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/profile_scan.h"
#include "host/orlatek/scan_acquire.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_steps.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr int kGain = 0;
constexpr int kOffset = 1;
constexpr int kRepeller = 3;
constexpr int kEmVolts = 7;
const char kTracePath[] = "C:\\ORLATEK\\STEPS.TRC";

class Steps : public ::testing::Test {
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
    TraceOn = 0;
    openBefore = err_OpenCount();
    ASSERT_NO_FATAL_FAILURE(calibrantOpen());
    ASSERT_EQ(MsOn(0), 0);
  }
  void TearDown() override {
    TraceOn = 0;
    DisplayCloseQuiet();
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // The calibrant valve opened on the controller, and kept open by the host's downloads.
  static void calibrantOpen() {
    LiveTune.valves[0].state = 1;
    ASSERT_TRUE(lanSend(world->heron ? "MSC:PARM cds,1" : "MSC:PARM cal,1"));
  }

  // Tracing into a fresh file; its lines so far.
  static void traceStart() {
    winFileWrite(kTracePath, "");
    TraceFilePath = kTracePath;
    TraceOn = 1;
  }
  static std::vector<std::string> traceLines() { return winFileLines(kTracePath); }
  static size_t countStarting(const std::vector<std::string>& lines, const char* head) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(head, 0) == 0;
    }));
  }

  static double& param(int n) { return LiveTune.paramValues[n]; }
  static const ParamDef& def(int n) { return LiveTune.paramDefs[n]; }
  static double ramp(int n) { return LiveTune.tuneMassBlock.paramRampDefs[n].rampStep; }
  static TuneMassEntry& tuneMass(int k) { return LiveTune.tuneMassBlock.tuneMasses[k - 1]; }

  // The mean base-peak mass of the scans around `mass` on the axis the instrument holds now.
  static double peakAt(double mass) {
    ScanParams s = LiveTune.tuneMassBlock.scanParams;
    s.runtimeReference = &DataBufferHandle;
    s.lowMass = mass - 5.0;
    s.highMass = mass + 5.0;
    s.threshold = 0;
    int reset = 1;
    double measured = 0.0;
    EXPECT_EQ(MassAxisPeakMeasure(s, nullptr, &measured, &reset), 0);
    return measured;
  }

  static const ConfigWorld* world;
  int openBefore = 0;
};
const ConfigWorld* Steps::world = nullptr;

class StepsAxis : public Steps {};
class StepsFlat : public Steps {};

// ---- The multiplier steps and the window settings -----------------------------------------------

TEST_F(Steps, MultiplierStepsByItsRampStepWithinItsLimits) {
  ASSERT_GT(ramp(kEmVolts), 0.0);
  const double start = def(kEmVolts).minimum + 2.0 * ramp(kEmVolts);
  ASSERT_LT(start, def(kEmVolts).maximum);
  param(kEmVolts) = start;
  EXPECT_EQ(EmVoltageStepDown(), 1);
  EXPECT_NEAR(param(kEmVolts), start - ramp(kEmVolts), 1e-9);
  EXPECT_EQ(EmVoltageStepUp(), 1);
  EXPECT_NEAR(param(kEmVolts), start, 1e-9);
  // At either end the value stays.
  param(kEmVolts) = def(kEmVolts).minimum;
  EXPECT_EQ(EmVoltageStepDown(), 0);
  EXPECT_EQ(param(kEmVolts), def(kEmVolts).minimum);
  param(kEmVolts) = def(kEmVolts).maximum;
  EXPECT_EQ(EmVoltageStepUp(), 0);
  EXPECT_EQ(param(kEmVolts), def(kEmVolts).maximum);
}

// Method 0 copies the settings and keeps the counts; another method also sets the count of a scan
// over 200 amu: trunc(200 / 0.1 x 1.1) + 20 = 2220.
TEST_F(Steps, WindowPeakSettings) {
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  LiveTune.massStep = 0.1;
  block.windowRelativeFactor = 0.0;
  block.windowFixedHalfWidth = 5.0;
  tuneMass(1).mass = 69.0;
  TuneMassWindowsUpdate();
  EXPECT_EQ(block.windows[0].lowBound, 64.0);
  EXPECT_EQ(block.windows[0].highBound, 74.0);
  EXPECT_EQ(block.windows[0].pointCount, 131);
  int16_t counts[3];
  for (int k = 0; k < 3; ++k) counts[k] = block.windows[k].pointCount;

  const struct {
    int16_t method, percent;
    int32_t field;
    bool countsKept;
  } rows[] = {{0, 30, 30 << 16, true}, {2, 50, 2 | (50 << 16), false}};
  for (const auto& row : rows) {
    block.peakDetectionMethod = row.method;
    block.peakDetectionPercent = row.percent;
    ProfileWindowPeakSet();
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(block.windows[k].profileDetection, row.field) << row.method << " " << k;
      EXPECT_EQ(block.windows[k].pointCount, row.countsKept ? counts[k] : 2220) << row.method;
    }
  }
}

// ---- The abundance step -------------------------------------------------------------------------

// Targets around the peaks leave the multiplier; targets below the first measured peak lower it,
// and a later call that raises it again ends the adjustment.
TEST_F(Steps, AbundanceStepDownThenUpEndsAfterTheReversal) {
  int done = 0, lowered = 0, raised = 0;
  double mass = 0.0, abundance = 0.0;
  const double volts = param(kEmVolts);
  const long mark = requestLogSize();
  ASSERT_EQ(AbundanceStep(1e9, 0.0, &done, &lowered, &raised, &mass, &abundance), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(lowered + raised, 0);
  EXPECT_EQ(param(kEmVolts), volts);
  const std::vector<int> ids = requestIdsSince(mark);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ReqProfileStart), 3) << "every tune mass";
  // The calibrant's base peak is 69, its largest tune mass.
  EXPECT_NEAR(mass, 69.0, 0.3);
  EXPECT_GT(abundance, 100.0);
  EXPECT_EQ(abundance, static_cast<double>(std::max(
                           {PeakStatsOf[1].maximum, PeakStatsOf[2].maximum, PeakStatsOf[3].maximum})));

  const double first = abundance;
  ASSERT_EQ(AbundanceStep(first / 2.0, first / 4.0, &done, &lowered, &raised, &mass, &abundance), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(lowered, 1);
  EXPECT_NEAR(param(kEmVolts), volts - ramp(kEmVolts), 1e-9);

  ASSERT_EQ(AbundanceStep(4e9, 2e9, &done, &lowered, &raised, &mass, &abundance), 0);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(done, 1) << "the multiplier has moved both ways";
  EXPECT_NEAR(param(kEmVolts), volts, 1e-9);
}

// The multiplier at its minimum cannot answer a peak above the target (8295); at its maximum a
// peak below the target ends the adjustment without a failure.
TEST_F(Steps, AbundanceStepAtTheMultiplierLimits) {
  int done = 0, lowered = 0, raised = 0;
  double mass = 0.0, abundance = 0.0;
  param(kEmVolts) = def(kEmVolts).minimum;
  EXPECT_EQ(AbundanceStep(1.0, 0.0, &done, &lowered, &raised, &mass, &abundance), 8295);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(param(kEmVolts), def(kEmVolts).minimum);

  param(kEmVolts) = def(kEmVolts).maximum;
  lowered = raised = 0;
  EXPECT_EQ(AbundanceStep(4e9, 2e9, &done, &lowered, &raised, &mass, &abundance), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(param(kEmVolts), def(kEmVolts).maximum);
}

// ---- The mass-axis calibration ------------------------------------------------------------------

// 62 amu apart: calibrated, with the warning, and the new axis in place. The preset's axis is
// exact; the peaks of the window scans read a little high (the firmware's lag correction on a
// lag-free engine), which the calibration takes as an offset.
TEST_F(Steps, CalibrationOfMassesLessThan100AmuApartWarnsAndKeepsTheAxis) {
  tuneMass(1).mass = 69.0;
  tuneMass(2).mass = 131.0;
  ASSERT_EQ(MsParamsDownload(0), 0);
  const long mark = requestLogSize();
  EXPECT_EQ(MassAxisCalibrate(2, 1), 8303);
  const std::vector<int> ids = requestIdsSince(mark);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ReqMassAxisGainOffset), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ReqMassAxisCalPair), 4) << "before scans 1 and 6";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ReqScanStart), 20);
  EXPECT_TRUE(LiveTune.massGain != 0.0 || LiveTune.massOffset != 0.0) << "the new axis stays";
  EXPECT_NEAR(LiveTune.massGain, 0.0, 150.0);
  EXPECT_NEAR(LiveTune.massOffset, -2.0, 4.0);
  EXPECT_EQ(LiveTune.tuneMassBlock.scanParams.runtimeReference, &DataBufferHandle);
  // Each mass's window: from the sixth scan on a mass step higher.
  const std::vector<std::string> pairs = sentSince(mark, ReqMassAxisCalPair);
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_NE(pairs[0].find("64,74"), std::string::npos) << pairs[0];
  EXPECT_NE(pairs[1].find("64.05,74.05"), std::string::npos) << pairs[1];
  EXPECT_NE(pairs[2].find("126,136"), std::string::npos) << pairs[2];
}

// Masses 9.5 amu apart are refused before anything is sent.
TEST_F(Steps, CalibrationMassesMustDifferBy10Amu) {
  tuneMass(1).mass = 69.0;
  tuneMass(2).mass = 78.5;
  LiveTune.massGain = 12.0;
  LiveTune.massOffset = -3.0;
  const long mark = requestLogSize();
  EXPECT_EQ(MassAxisCalibrate(1, 2), 8297);
  EXPECT_TRUE(requestIdsSince(mark).empty());
  EXPECT_EQ(LiveTune.massGain, 12.0);
  EXPECT_EQ(LiveTune.massOffset, -3.0);
}

// ---- The peak-width adjustment ------------------------------------------------------------------

// Option 0 measures once: one 2212 line and the widths of both tune masses, nothing moved.
TEST_F(Steps, WidthsMeasuredOnceWithoutAPositiveOption) {
  traceStart();
  for (int option : {0, -2}) {
    SCOPED_TRACE(option);
    winFileWrite(kTracePath, "");
    const double gain = param(kGain);
    const double offset = param(kOffset);
    const long mark = requestLogSize();
    EXPECT_EQ(PeakWidthsAdjust(2, option), 0);
    const std::vector<int> ids = requestIdsSince(mark);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ReqProfileStart), 2);
    const std::vector<std::string> lines = traceLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "PEAK WIDTH ADJUSTMENT");
    char expected[160];
    std::snprintf(expected, sizeof expected, "Gain: %.0f   Offset: %.0f Widths: %5.2f %5.2f",
                  gain, offset, PeakStatsOf[1].width50, PeakStatsOf[2].width50);
    EXPECT_EQ(lines[1], expected);
    EXPECT_GT(PeakStatsOf[1].width50, 0.3);
    EXPECT_GT(PeakStatsOf[2].width50, 0.3);
    EXPECT_EQ(param(kGain), gain);
    EXPECT_EQ(param(kOffset), offset);
  }
}

// Targets no width can meet: three iterations, then 8267.
TEST_F(Steps, WidthsThatCannotConvergeGive8267AfterTheAllowedIterations) {
  traceStart();
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  block.widthTargets50[0] = 5.0;  // far wider than any peak
  block.widthTargets50[1] = 0.0;
  block.widthTargets50[2] = 0.0;
  for (int k = 1; k <= 3; ++k) tuneMass(k).widthThreshold = 0.0;
  // Gain and offset mid-range: no limit stops the iterations first.
  param(kGain) = (def(kGain).minimum + def(kGain).maximum) / 2.0;
  param(kOffset) = (def(kOffset).minimum + def(kOffset).maximum) / 2.0;
  const long mark = requestLogSize();
  EXPECT_EQ(PeakWidthsAdjust(2, 3), 8267);
  const std::vector<int> ids = requestIdsSince(mark);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), ReqProfileStart), 6);
  const std::vector<std::string> lines = traceLines();
  EXPECT_EQ(countStarting(lines, "Gain: "), 3u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Cannot achieve constant peak widths.");
}

// Tune masses 9.5 amu apart stop the step before anything is measured.
TEST_F(Steps, WidthStepRefusesMassesLessThan10AmuApart) {
  tuneMass(1).mass = 69.0;
  tuneMass(2).mass = 78.5;
  double high = -1.0, low = -1.0;
  int stop = 0, changed = 0;
  const long mark = requestLogSize();
  EXPECT_EQ(PeakWidthsStep(1, 2, &high, &low, &stop, &changed, 1), 8297);
  EXPECT_EQ(stop, 1);
  EXPECT_TRUE(requestIdsSince(mark).empty());
  EXPECT_EQ(PeakWidthsAdjust(2, 5), 8297);
}

// ---- The threshold step -------------------------------------------------------------------------

// Thresholds the peaks reach end the search at once; with the axis reset asked for, gain and
// offset are 0.
TEST_F(Steps, ThresholdReachedIsDone) {
  for (int k = 1; k <= 3; ++k) tuneMass(k).threshold = 1.0;
  LiveTune.massGain = 40.0;
  LiveTune.massOffset = 2.0;
  int done = 0;
  EXPECT_EQ(ThresholdStep(1, 2, 1, 1, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(LiveTune.massGain, 0.0);
  EXPECT_EQ(LiveTune.massOffset, 0.0);
}

// Thresholds out of reach: the repeller first when included and below its maximum; excluded, the
// offset and gain go down by the instrument type's decrements; all at their ends: 8292.
TEST_F(Steps, ThresholdOutOfReachRaisesTheSignal) {
  for (int k = 1; k <= 3; ++k) tuneMass(k).threshold = 4e9;
  const double gainDecrement = world->heron ? 1.5 : 30.0;
  const double offsetDecrement = world->heron ? 1.076 : 30.0;
  double* p = LiveTune.paramValues;
  p[kRepeller] = def(kRepeller).minimum;
  p[kGain] = std::min(def(kGain).minimum + 100.0, def(kGain).maximum);
  p[kOffset] = std::min(def(kOffset).minimum + 100.0, def(kOffset).maximum);
  const double gain = p[kGain], offset = p[kOffset], repeller = p[kRepeller];
  int done = 0;

  ASSERT_EQ(ThresholdStep(1, 2, 1, 0, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_NEAR(p[kRepeller], std::min(repeller + 5.0 * ramp(kRepeller), def(kRepeller).maximum),
              1e-9);
  EXPECT_EQ(p[kGain], gain);
  EXPECT_EQ(p[kOffset], offset);

  p[kRepeller] = repeller;
  ASSERT_EQ(ThresholdStep(1, 2, 0, 0, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(p[kRepeller], repeller) << "the repeller is excluded";
  EXPECT_NEAR(p[kOffset], offset - offsetDecrement, 1e-9);
  EXPECT_NEAR(p[kGain], gain - gainDecrement, 1e-9);

  // Gain and offset at their minimum: the multiplier.
  p[kGain] = def(kGain).minimum;
  p[kOffset] = def(kOffset).minimum;
  p[kEmVolts] = def(kEmVolts).maximum - ramp(kEmVolts);
  ASSERT_EQ(ThresholdStep(1, 2, 0, 0, &done), 0);
  EXPECT_NEAR(p[kEmVolts], def(kEmVolts).maximum, 1e-9);
  EXPECT_EQ(ThresholdStep(1, 2, 0, 0, &done), 8292);
  EXPECT_EQ(done, 1);
}

// ---- Against a shifted axis ---------------------------------------------------------------------

// The axis reads 0.4 u high (and the lag correction adds about 0.1 u): calibrating on 69 and 502
// finds the same shift at both ends, so no gain and an offset of about -0.5 u. Sent to the
// controller, that axis puts the calibrant's peaks back on their masses, 219 between the two
// included; an offset taken the wrong way round would double the shift.
TEST_F(StepsAxis, CalibrationFindsTheShiftedAxis) {
  ASSERT_EQ(MsParamsDownload(0), 0);
  const double lo = peakAt(69.0);
  const double hi = peakAt(502.0);
  EXPECT_NEAR(lo, 69.5, 0.15) << "the shifted axis";
  EXPECT_NEAR(hi, 502.5, 0.15) << "the shifted axis";
  tuneMass(1).mass = 69.0;
  tuneMass(2).mass = 502.0;
  ASSERT_EQ(MassAxisCalibrate(1, 2), 0);
  EXPECT_NEAR(LiveTune.massGain, 0.0, 40.0);
  EXPECT_NEAR(LiveTune.massOffset, -10.0, 3.0) << "0.5 u in twentieths";

  ASSERT_EQ(MsParamsDownload(0), 0);
  for (const double mass : {69.0, 219.0, 502.0}) {
    EXPECT_NEAR(peakAt(mass), mass, 0.1) << "calibrated axis, the peak at " << mass;
  }
}

// ---- A flat input -------------------------------------------------------------------------------

// Both calibration windows hold 219 and 264 and no larger peak, so both give 219: 8294, and
// the axis as it was.
TEST_F(Steps, IdenticalMeasuredMassesAreImproper) {
  tuneMass(1).mass = 219.0;
  tuneMass(2).mass = 264.0;
  LiveTune.tuneMassBlock.windowFixedHalfWidth = 50.0;
  LiveTune.massGain = 25.0;
  LiveTune.massOffset = -4.0;
  EXPECT_EQ(MassAxisCalibrate(1, 2), 8294);
  EXPECT_EQ(LiveTune.massGain, 25.0);
  EXPECT_EQ(LiveTune.massOffset, -4.0);
}

// A flat profile has no width: the gain moves by the type's fixed step and the offset by the
// target over the offset factor, within maxd.
TEST_F(StepsFlat, NoWidthsMoveTheGainByItsFixedStep) {
  for (int k = 1; k <= 3; ++k) tuneMass(k).widthThreshold = 0.0;
  double* p = LiveTune.paramValues;
  p[kGain] = (def(kGain).minimum + def(kGain).maximum) / 2.0;
  p[kOffset] = (def(kOffset).minimum + def(kOffset).maximum) / 2.0;
  const double gain = p[kGain], offset = p[kOffset];
  const TuneMassBlock& block = LiveTune.tuneMassBlock;
  const double maxd = world->heron ? 2.5 : 50.0;
  const double dO =
      std::clamp((0.0 - block.widthTargets50[0]) / block.widthOffsetFactor, -maxd, maxd);
  double high = -1.0, low = -1.0;
  int stop = 0, changed = 0;
  EXPECT_EQ(PeakWidthsStep(1, 2, &high, &low, &stop, &changed, 1), 0);
  EXPECT_EQ(high, 0.0);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(stop, 0);
  EXPECT_EQ(changed, 0);
  EXPECT_NEAR(p[kGain], gain + (world->heron ? -0.5 : -10.0), 1e-9);
  EXPECT_NEAR(p[kOffset], offset + dO, 1e-9);
}

// The largest peak exactly on a target is done without a move.
TEST_F(StepsFlat, AbundanceOnTheTargetIsDone) {
  int done = 0, lowered = 0, raised = 0;
  double mass = 0.0, abundance = 0.0;
  const double volts = param(kEmVolts);
  ASSERT_EQ(AbundanceStep(1e9, 0.0, &done, &lowered, &raised, &mass, &abundance), 0);
  const double flat = abundance;
  EXPECT_GE(flat, 1000.0);
  for (const auto& [upper, lower] : {std::pair{flat, 0.0}, std::pair{1e9, flat}}) {
    done = 0;
    ASSERT_EQ(AbundanceStep(upper, lower, &done, &lowered, &raised, &mass, &abundance), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(lowered + raised, 0);
    EXPECT_EQ(param(kEmVolts), volts);
  }
}

}  // namespace
