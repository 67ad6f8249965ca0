// The fills' worked numbers asserted directly, and what the fills refuse, on both families:
// point counts and DAC steps of scans and profiles, two-range links, span correction, the
// selected-ion dwell and window rules, capture delays, the one-signal recipes; unattainable
// ranges and masses, overlapping windows, unknown peak types, point limits in data format 1
// only, too many ranges, a fixed period too short. The full records are the golden tests'.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/control/mass_axis.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "tests/firmware/control/acq_rig.h"

namespace {

// Calls the fills that turn mass ranges, selected ions or a capture request into an acquisition
// signal record, then checks the record's fields, or the refusal status with the message it
// posted. Most tests walk a table of inputs and expected numbers and start each row with a zeroed
// record. Settings such as msConfig, msFakeData and the parameters written with setOn are hidden
// inputs of the fills, so they have to be in place before the call. Posted messages accumulate
// across rows, which is why the refusal tests clear them first. The parameterised tests run once
// per instrument family; the point-limit tests at the end do not.
class AcqFillTest : public AcqRig, public ::testing::WithParamInterface<uint16_t> {
 protected:
  uint16_t model() override { return GetParam(); }

  // The range count comes from lows alone, so highs must hold at least as many entries. By default
  // the scan is raw, which makes the peak type irrelevant; a test of peak finding has to pass raw
  // 0.
  int32_t scan(AcqSignalInfo* s, std::vector<double> lows, std::vector<double> highs,
               double step, uint8_t raw = 1, uint16_t peakType = 1, uint16_t code = 1,
               int16_t masgs = 0, int16_t masos = 0) {
    // One zero threshold per range, because the fill is handed a pointer with no length of its
    // own.
    const std::vector<uint32_t> thresholds(lows.size(), 0);
    return scanFillInAcqSignalInfo(s, 0, masgs, masos, static_cast<uint16_t>(lows.size()),
                                   lows.data(), highs.data(), step, 1, 1, thresholds.data(), raw,
                                   0, peakType, code);
  }
  // Span correction and the scan's rate are both off unless asked for, so a plain call shows the
  // profile's own stepping and speed.
  int32_t profile(AcqSignalInfo* s, std::vector<double> lows, std::vector<double> highs,
                  double step, uint8_t spanCorrection = 0, int16_t masgs = 0,
                  uint16_t samples = 1, uint8_t rateAsScan = 0) {
    return profFillInAcqSignalInfo(s, 0, masgs, 0, static_cast<uint16_t>(lows.size()),
                                   lows.data(), highs.data(), step, samples, 1, 0, spanCorrection,
                                   rateAsScan);
  }
  // Passes zero for signal, gain and offset; a test of the mass limits therefore has to set the
  // masos parameter rather than an argument.
  int32_t sim(AcqSignalInfo* s, std::vector<SimIon> ions, uint16_t dither) {
    return simFillInAcqSignalInfo(s, 0, 0, 0, static_cast<uint16_t>(ions.size()), ions.data(),
                                  dither);
  }
  // Narrowed to float because the record's masses are compared as floats; adding to the double
  // instead could miss an exact comparison.
  float top() const { return static_cast<float>(msConfig.maxMass); }
};

// ---- worked numbers -----------------------------------------------------------------------------

TEST_P(AcqFillTest, ScanOf50To550AmuCountsItsPointsEitherWay) {
  // 50..550 AMU is 10000 DAC steps with no calibration.
  EXPECT_EQ(amuToDac(550.0f, 0, 0) - amuToDac(50.0f, 0, 0), 10000);
  // Here k is the expected number of DAC steps per mass step, negative for a downward sweep. One
  // DAC step is 500 AMU / 10000 = 0.05 AMU, so 0.1 AMU gives k 2 and 10000 / 2 + 1 = 5001 raw
  // points. Peak type 1 keeps one point in two (2501) and type 2 one in four (1251).
  struct Row {
    double step;
    uint8_t raw;
    uint16_t peakType;
    int16_t k;
    float start, end;
    uint16_t points;
  } rows[] = {
      {0.1, 1, 0, 2, 50, 550, 5001},   {0.1, 0, 1, 2, 50, 550, 2501},
      {0.1, 0, 2, 2, 50, 550, 1251},   {-0.1, 1, 0, -2, 550, 50, 5001},
      {-0.1, 0, 1, -2, 550, 50, 2501}, {-0.1, 0, 2, -2, 550, 50, 1251},
      {0.07, 1, 0, 1, 50, 550, 10001},  // 1.4 mass steps round to 1
      {0.08, 1, 0, 2, 50, 550, 5001},   // 1.6 round to 2
      {0.01, 1, 0, 1, 50, 550, 10001},  // no DAC step at all: one, upward
      {-0.01, 1, 0, -1, 550, 50, 10001},
      {0.0, 1, 0, 1, 50, 550, 10001},
      {0.15, 1, 0, 3, 50, 550, 3335},   // (10000 - 1 + 3) / 3 + 1
  };
  for (const Row& r : rows) {
    AcqSignalInfo s{};
    ASSERT_EQ(scan(&s, {50.0}, {550.0}, r.step, r.raw, r.peakType), 0) << postedTexts();
    EXPECT_EQ(s.ranges[0].step, r.k) << r.step;
    // A negative step swaps the ends: the caller still gives low 50 and high 550, but the record
    // starts at 550 and ends at 50.
    EXPECT_EQ(s.ranges[0].startMass, r.start) << r.step;
    EXPECT_EQ(s.ranges[0].endMass, r.end) << r.step;
    EXPECT_EQ(s.ranges[0].nPoints, r.points) << r.step << " peak type " << r.peakType;
    // A raw scan records no peak detection whatever type was passed.
    EXPECT_EQ(s.ranges[0].peakDetect, r.raw ? 0 : r.peakType);
  }
}

// The ranges form a ring: each move delay covers the way from the previous range's end to this
// one's start, and the last range precedes the first. Upward the axis runs 40 to 60, jumps to 100,
// runs to 250 and returns to 40; downward it runs 60 to 40, jumps to 250, runs to 100 and returns
// to 60.
TEST_P(AcqFillTest, TwoRangesLinkLastToFirst) {
  for (double step : {0.1, -0.1}) {
    AcqSignalInfo s{};
    ASSERT_EQ(scan(&s, {40.0, 100.0}, {60.0, 250.0}, step), 0) << postedTexts();
    const AcqRange& first = s.ranges[0];
    const AcqRange& second = s.ranges[1];
    // The first range is reached from where the second one ended.
    EXPECT_EQ(first.moveDelay, step > 0 ? axisDelay(250.0f, 40.0f) : axisDelay(100.0f, 60.0f));
    EXPECT_EQ(second.moveDelay, step > 0 ? axisDelay(60.0f, 100.0f) : axisDelay(40.0f, 250.0f));
    // The flyback is expected to be the same for both directions: from the last range's low mass,
    // 100, to the first one's high mass, 60.
    EXPECT_EQ(s.flybackDelay, axisDelay(100.0f, 60.0f));
    // Each range also stores where the next one begins, taken with its lead-in (preStartMass) and
    // not its nominal start, so the two fields have to agree around the ring.
    EXPECT_EQ(first.nextStartMass, second.preStartMass);
    EXPECT_EQ(second.nextStartMass, first.preStartMass);
    EXPECT_EQ(first.step, second.step);  // the engine takes one step size per signal
  }
}

// The requested ends are exactly the lowest and highest attainable masses, so the widening for the
// filter has nowhere to go but past them. The fill must clamp those edges rather than refuse the
// range.
TEST_P(AcqFillTest, EdgesMayPassTheAttainableMassesByTenSteps) {
  // Masses from 0.15 AMU (masos 0) to maxMass; a 5-coefficient mass filter widens by 2 steps.
  const float coefs[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
  ASSERT_EQ(SetMassFilterParameters(0, 5, coefs), 0);
  AcqSignalInfo s{};
  ASSERT_EQ(scan(&s, {0.15, top() - 1.0}, {1.0, top()}, 0.1), 0) << postedTexts();
  // Upward k 2: the low edges stop at DAC 0, the high ones at maxMass + 10 x 2 x 0.05.
  EXPECT_FLOAT_EQ(s.ranges[0].filterStartMass, 0.0f);
  EXPECT_EQ(s.ranges[0].preStartMass, 0.0f);
  // The clamp is what gives 1.0 here. The same filter and step put the edge 2.2 AMU past the high
  // mass when there is room, as the 202.2 for a range ending at 200 in the next test shows.
  EXPECT_EQ(s.ranges[1].filterEndMass, top() + 1.0f);
  EXPECT_EQ(s.ranges[1].postEndMass, top() + 1.0f);
  // The low edge of the second range has room, so it moves by the full 2 steps x 0.1 AMU = 0.2
  // below top() - 1.0.
  EXPECT_FLOAT_EQ(s.ranges[1].filterStartMass, top() - 1.2f);
}

TEST_P(AcqFillTest, EverySignalNumberTakesTheFilterWrittenIntoEveryBlock) {
  // As FLTR writes it: one 5-coefficient filter into each of the engine's four blocks. Signals of
  // a multi-signal start are numbered 1 to 4; each widens its edges by the same 2 steps.
  const float coefs[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
  // Blocks are indexed from 0 to 3, while the loop below includes ACQ_MAX_SIGNALS itself: signal 0
  // is the one-signal case and 1 to 4 are the numbered ones. Each of these five numbers must find
  // a block that holds the filter.
  for (uint16_t block = 0; block < ACQ_MAX_SIGNALS; ++block)
    ASSERT_EQ(SetMassFilterParameters(block, 5, coefs), 0);
  const double lows[1] = {100.0}, highs[1] = {200.0};
  const uint32_t thresholds[1] = {0};
  for (uint16_t signal = 0; signal <= ACQ_MAX_SIGNALS; ++signal) {
    AcqSignalInfo scanned{}, profiled{};
    ASSERT_EQ(scanFillInAcqSignalInfo(&scanned, signal, 0, 0, 1, lows, highs, 0.1, 1, 1,
                                      thresholds, 1, 0, 0, ACQ_RAW_CODE),
              0)
        << postedTexts();
    ASSERT_EQ(profFillInAcqSignalInfo(&profiled, signal, 0, 0, 1, lows, highs, 0.1, 1, 1, 0, 0, 0),
              0)
        << postedTexts();
    for (const AcqRange& r : {scanned.ranges[0], profiled.ranges[0]}) {
      // The edges are not symmetric: the start moves down 2 steps of 0.1 to 99.8, while the end
      // goes 22 such steps past 200 to 202.2.
      EXPECT_FLOAT_EQ(r.filterStartMass, 99.8f) << "signal " << signal;
      EXPECT_FLOAT_EQ(r.filterEndMass, 202.2f) << "signal " << signal;
    }
  }
}

// The point count follows the calibrated span: 60 DAC steps give 61 points, a span shrunk to 58
// gives 59. Correction makes up the 2 missing steps by moving the end mass 2 x 0.05 = 0.1 AMU
// outward, to 71.1 upward or 67.9 downward, which restores 61 points. It only lengthens a short
// span; with the gain negated the span is 62 steps and keeps its 63 points.
TEST_P(AcqFillTest, ProfileOf68To71AmuWithAndWithoutSpanCorrection) {
  EXPECT_EQ(amuToDac(71.0f, 0, 0) - amuToDac(68.0f, 0, 0), 60);
  // A gain that shrinks the span to 58 DAC steps.
  const int16_t shrink = 2260;
  EXPECT_EQ(amuToDac(71.0f, shrink, 0) - amuToDac(68.0f, shrink, 0), 58);
  struct Row {
    const char* what;
    double step;
    int16_t masgs;
    uint8_t spanCorrection;
    int16_t k;
    float start, end;
    uint16_t points;
  } rows[] = {
      {"worked", 0.05, 0, 0, 1, 68.0f, 71.0f, 61},
      {"uncorrected, shrunk span", 0.05, shrink, 0, 1, 68.0f, 71.0f, 59},
      {"corrected: 2 steps at the high end", 0.05, shrink, 1, 1, 68.0f, 71.1f, 61},
      {"corrected downward: at the low end", -0.05, shrink, 1, -1, 71.0f, 67.9f, 61},
      {"widened span left alone", 0.05, -shrink, 1, 1, 68.0f, 71.0f, 63},
      {"correction with nothing to correct", 0.05, 0, 1, 1, 68.0f, 71.0f, 61},
      {"two DAC steps: 3 / 60 x 0.1", 0.1, 0, 1, 2, 68.0f, 71.0f, 31},
      {"a step far below one DAC step", 0.0001, 0, 0, 1, 68.0f, 71.0f, 61},
  };
  for (const Row& r : rows) {
    AcqSignalInfo s{};
    const double lows[1] = {68.0}, highs[1] = {71.0};
    // The fill is called directly rather than through the helper, whose vectors are copies: only
    // with these local arrays can the checks below see whether the fill wrote a corrected end back
    // to the caller.
    ASSERT_EQ(profFillInAcqSignalInfo(&s, 0, r.masgs, 0, 1, lows, highs, r.step, 1, 1, 0,
                                      r.spanCorrection, 0),
              0)
        << r.what << postedTexts();
    EXPECT_EQ(s.ranges[0].step, r.k) << r.what;
    EXPECT_EQ(s.ranges[0].startMass, r.start) << r.what;
    EXPECT_EQ(s.ranges[0].endMass, r.end) << r.what;
    EXPECT_EQ(s.ranges[0].nPoints, r.points) << r.what;
    EXPECT_EQ(lows[0], 68.0);  // the caller's arrays stay
    EXPECT_EQ(highs[0], 71.0);
  }
}

// Correction is applied range by range in order, so a range sees the corrected end of the one
// before it. Filling the first range needs the last one's end before that has been corrected,
// hence 71.1 in one delay and the plain 160 in the other.
TEST_P(AcqFillTest, CorrectedRangeIsThePreviousOfTheNext) {
  const int16_t shrink = 2260;
  AcqSignalInfo s{};
  ASSERT_EQ(profile(&s, {68.0, 150.0}, {71.0, 160.0}, 0.05, 1, shrink), 0) << postedTexts();
  EXPECT_FLOAT_EQ(s.ranges[0].endMass, 71.1f);
  EXPECT_EQ(s.ranges[1].moveDelay, axisDelay(71.1f, 150.0f));
  // The first range starts from the last range's input end: it was not corrected yet.
  EXPECT_EQ(s.ranges[0].moveDelay, axisDelay(160.0f, 68.0f));
  EXPECT_EQ(s.ranges[0].rangeIndex, 0);
  EXPECT_EQ(s.ranges[1].rangeIndex, 1);
}

// With rateAsScan set, a profile must get the same sample period as a scan of the same range, step
// and sample count, while still being recorded as a profile. Without the flag the periods differ
// in one combination only: Quill with log amplifier version 0.
TEST_P(AcqFillTest, ProfileAtScanRateSamplesLikeAScan) {
  for (uint16_t logAmp : {0, 1}) {
    msConfig.logAmpVersion = logAmp;
    for (uint16_t samples : {1, 2, 3, 200}) {
      AcqSignalInfo scanned{}, atScanRate{}, atProfileRate{};
      const std::vector<uint32_t> none(1, 0);
      const double lows[1] = {300.0}, highs[1] = {320.0};
      // Called directly because the scan helper fixes the sample count at 1, and the count is what
      // varies here.
      ASSERT_EQ(scanFillInAcqSignalInfo(&scanned, 0, 0, 0, 1, lows, highs, 0.1, 1, samples,
                                        none.data(), 1, 0, 0, 1),
                0);
      ASSERT_EQ(profile(&atScanRate, {300.0}, {320.0}, 0.1, 0, 0, samples, 1), 0);
      ASSERT_EQ(profile(&atProfileRate, {300.0}, {320.0}, 0.1, 0, 0, samples, 0), 0);
      EXPECT_EQ(atScanRate.ranges[0].usecPerTic, scanned.ranges[0].usecPerTic)
          << "log amp " << logAmp << " samples " << samples;
      EXPECT_EQ(atScanRate.code, ACQ_PROFILE_CODE);
      // Only the Quill family's first log amplifier has profile speeds of its own.
      const bool ownSpeeds = GetParam() == MS_MODEL_QUILL && logAmp == 0;
      // Compares two truths, not two periods: the periods must be equal exactly when the profile
      // has no speeds of its own, so an unexpected match fails as well as an unexpected
      // difference.
      EXPECT_EQ(atProfileRate.ranges[0].usecPerTic == scanned.ranges[0].usecPerTic, !ownSpeeds)
          << "log amp " << logAmp << " samples " << samples;
    }
  }
}

// A given delay is in seconds and stored in microseconds, so 0.5 becomes 500000. Negative values
// become 0, and 1e10 s, which is far more than 32 bits of microseconds, stops at 0xFFFFFFFF
// instead of wrapping. In the to-reach mode the 0.5 passed along is ignored and the wait depends
// on the distance from the present axis position.
TEST_P(AcqFillTest, CaptureDelaysAndPeriod) {
  // The to-reach rows depend on this starting position: 100 AMU is DAC 2000 and 350 AMU is DAC
  // 7000, which makes the 5000 steps behind the 14500 at the end.
  setOn("massdac", 2000);  // the axis at 100 AMU
  struct Row {
    const char* what;
    float mass;
    uint16_t mode;
    float delay;
    uint32_t wait;
  } rows[] = {
      {"given 0.5 s", 100.0f, ACQ_DELAY_GIVEN, 0.5f, 500000},
      {"given 0", 100.0f, ACQ_DELAY_GIVEN, 0.0f, 0},
      {"given below 0: none", 100.0f, ACQ_DELAY_GIVEN, -1.0f, 0},
      {"given beyond the count", 100.0f, ACQ_DELAY_GIVEN, 1e10f, 0xFFFFFFFFu},
      {"to reach 350 AMU", 350.0f, ACQ_DELAY_TO_REACH, 0.5f, axisDelayToReach(350.0f)},
      {"to reach where it is", 100.0f, ACQ_DELAY_TO_REACH, 0.5f, axisDelayToReach(100.0f)},
  };
  for (const Row& r : rows) {
    AcqSignalInfo s{};
    ASSERT_EQ(capFillInAcqSignalInfo(&s, 0, 0, 0, r.mass, 1200, 0.0002f, r.mode, r.delay), 0)
        << r.what;
    EXPECT_EQ(s.flybackDelay, r.wait) << r.what;
    EXPECT_EQ(s.ranges[0].moveDelay, r.wait) << r.what;
    EXPECT_EQ(s.ranges[0].retraceDelay, r.wait) << r.what;
    // The sample field carries the capture's count negated, while nPoints holds it as a positive
    // number. The period is the caller's, converted: 0.0002 s is 200 µs.
    EXPECT_EQ(s.ranges[0].samples, -1200);
    EXPECT_EQ(s.ranges[0].usecPerTic, 200.0f);
    EXPECT_EQ(s.ranges[0].nPoints, 1200);
  }
  EXPECT_EQ(axisDelayToReach(350.0f), 14500u);  // 5000 DAC steps
}

// Dwell is in seconds. Without dither it sets the samples taken at one mass; with dither samples
// stay at 1 and the dwell sets how often the window is swept. Either way the result never drops
// below 1, even for a dwell of zero or of 50 µs against a 100 µs period.
TEST_P(AcqFillTest, SimDwellBecomesSamplesOrPasses) {
  // Undithered: dwell / the old period of 100 µs, less the engine's pipeline (one sample).
  AcqSignalInfo s{};
  ASSERT_EQ(sim(&s, {{100.0f, 0.1f}, {200.0f, 0.0f}, {300.0f, 0.00005f}}, 0), 0);
  EXPECT_EQ(s.ranges[0].usecPerTic, 100.0f);
  EXPECT_EQ(s.ranges[0].samples, 1000);
  EXPECT_EQ(s.ranges[1].samples, 1);  // no dwell: one sample
  EXPECT_EQ(s.ranges[2].samples, 1);  // less than one period: one sample
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.ranges[i].repeatCount, 1);
  // Dithered: whole passes over the window that fit the dwell.
  AcqSignalInfo d{};
  ASSERT_EQ(sim(&d, {{100.0f, 0.01f}, {300.0f, 0.0f}}, 4), 0);
  const double pass = EstimatedRangeRetraceAcqTime(&d, 0);
  // A zero pass time would make the division below meaningless, so the test stops here if the
  // estimate is empty.
  ASSERT_GT(pass, 0.0);
  EXPECT_EQ(d.ranges[0].repeatCount, static_cast<uint16_t>(0.01f * 1e6 / pass));
  // Together with the next check this pins the count from both sides: the passes fit in the 10000
  // µs dwell, and one more pass would exceed it.
  EXPECT_LE(EstimatedRangeAcqTime(&d, 0), 10000.0);
  EXPECT_GT(EstimatedRangeAcqTime(&d, 0) + pass, 0.01f * 1e6);
  EXPECT_EQ(d.ranges[1].repeatCount, 1);
  EXPECT_EQ(d.ranges[0].samples, 1);
  // The window: 2 DAC steps either side, swept downward.
  EXPECT_EQ(d.ranges[0].step, -1);
  EXPECT_FLOAT_EQ(d.ranges[0].preStartMass, 100.1f);
  EXPECT_FLOAT_EQ(d.ranges[0].postEndMass, 99.9f);
  // The next start is the upper edge of the next ion's window, since windows are swept downward:
  // 300 + 2 x 0.05 = 300.1. The last ion points back to the first, at 100.1.
  EXPECT_FLOAT_EQ(d.ranges[0].nextStartMass, 300.1f);
  EXPECT_FLOAT_EQ(d.ranges[1].nextStartMass, 100.1f);
}

// With the gain parameter at 3 and simConst at 2, the record's gain is 3 while the lens ramps and
// four times that, 12, when notLensRamping is set.
TEST_P(AcqFillTest, SimGainFollowsTheLensRamp) {
  setOn("abung", 3.0, 0);
  msConfig.simConst = 2;
  struct Row {
    uint8_t notRamping;
    float gain;
  } rows[] = {{1, 12.0f}, {0, 3.0f}};
  for (const Row& r : rows) {
    notLensRamping = r.notRamping;
    AcqSignalInfo s{};
    ASSERT_EQ(sim(&s, {{100.0f, 0.1f}}, 0), 0);
    EXPECT_EQ(s.abundanceGain, r.gain) << int{r.notRamping};
  }
}

// With msFakeData at 2 an upward scan gets no dynamic mass offset, but an upward profile keeps the
// 0.25 from malu0. Back at 0, a downward scan takes its offset from mald0 instead, so the
// direction of the step selects the parameter.
TEST_P(AcqFillTest, FakeDataDropsTheScansOffsetOnly) {
  setOn("malu0", 0.25);
  msFakeData = 2;
  AcqSignalInfo s{}, p{};
  ASSERT_EQ(scan(&s, {100.0}, {200.0}, 0.1), 0);
  ASSERT_EQ(profile(&p, {100.0}, {200.0}, 0.1), 0);
  EXPECT_EQ(s.ranges[0].dynamicMassOffset, 0.0f);
  EXPECT_EQ(p.ranges[0].dynamicMassOffset, 0.25f);
  msFakeData = 0;
  markTrace();
  ASSERT_EQ(scan(&s, {100.0}, {200.0}, -0.1), 0);
  EXPECT_EQ(s.ranges[0].dynamicMassOffset, 1.5f);  // mald0's default
  // Scan speed in AMU per second: 1e6 / usecPerTic points per second, times 2 DAC steps of 0.05
  // AMU each, negative because the scan runs downward. It must be computed from the filled record,
  // as the period is the fill's choice.
  const double rate = -1e6 / static_cast<double>(s.ranges[0].usecPerTic) * 2 * 0.05;
  char line[96];
  std::snprintf(line, sizeof line, "scanFillInAcqSignalInfo: dacOffset(%.2f AMU/sec) = 1.50 AMU",
                rate);
  EXPECT_EQ(traced(line), 1) << line;
}

// These fills take no calibration arguments; they read masgs and masos themselves and store them
// as whole numbers. The gain is truncated, so 655.6 becomes 655 and not 656.
TEST_P(AcqFillTest, OneSignalRecipesTakeTheCalibrationFromTheParameters) {
  setOn("masgs", 655.6);
  setOn("masos", 10.4);
  const double lows[1] = {100.0}, highs[1] = {200.0};
  const uint32_t thresholds[1] = {0};
  const SimIon ions[1] = {{100.0f, 0.1f}};
  struct Row {
    const char* what;
    // Each entry wraps a fill with its own argument list behind one signature, so that a single
    // loop can check what the four recipes have in common.
    std::function<int32_t(AcqRecipe*)> fill;
    uint16_t code;
  } rows[] = {
      {"scan",
       [&](AcqRecipe* r) {
         return scanFillInAcqParms(r, 1, lows, highs, 0.1, 1, 1, thresholds, 0, 0, 1, 1);
       },
       ACQ_SCAN_CODE},
      {"sim", [&](AcqRecipe* r) { return simFillInAcqParms(r, 1, ions, 0); }, ACQ_SIM_CODE},
      {"profile",
       [&](AcqRecipe* r) { return profFillInAcqParms(r, 1, lows, highs, 0.1, 1, 1, 0, 0, 0); },
       ACQ_PROFILE_CODE},
      {"capture", [&](AcqRecipe* r) { return capFillInAcqParms(r, 150.0f, 10, 0.001f, 0, 0.0f); },
       ACQ_CAPTURE_CODE},
  };
  for (const Row& r : rows) {
    AcqRecipe recipe{};
    // A wrong count put in beforehand shows that the fill itself sets nSignals to 1, rather than
    // leaving what the caller had.
    recipe.nSignals = 4;
    ASSERT_EQ(r.fill(&recipe), 0) << r.what << postedTexts();
    EXPECT_EQ(recipe.masgs, 655) << r.what;
    EXPECT_EQ(recipe.masos, 10) << r.what;
    EXPECT_EQ(recipe.nSignals, 1) << r.what;
    EXPECT_EQ(recipe.signals[0].signal, 0) << r.what;
    EXPECT_EQ(recipe.signals[0].code, r.code) << r.what;
    // The calibration reached the fill: with masos 10 and gain 655 the start is DAC 1970.
    if (r.code != ACQ_SIM_CODE && r.code != ACQ_CAPTURE_CODE) {
      // Without calibration 100 AMU would be DAC 2000, so reaching 1970 shows that the values were
      // used and not merely copied into the recipe.
      EXPECT_EQ(amuToDac(recipe.signals[0].ranges[0].startMass, 655, 10), 1970) << r.what;
    }
  }
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_P(AcqFillTest, UnattainableRangesAndMassesAreRefused) {
  // The limit follows this parameter and not the offset argument, which is 0 in the calls below.
  // Offset 0 allows 0.15 AMU, and 17 steps of 0.05 raise that by 0.85 to 1.0, so 0.95 is refused
  // by a single step.
  setOn("masos", 17);  // lowest attainable 1.0 AMU
  struct Row {
    const char* what;
    std::function<int32_t(AcqSignalInfo*)> fill;
    int code;
    std::string text;
  } rows[] = {
      {"scan above", [&](AcqSignalInfo* s) { return scan(s, {100.0}, {top() + 0.1}, 0.1); },
       1310, "Mass range not attainable by instrument"},
      {"scan below", [&](AcqSignalInfo* s) { return scan(s, {0.95}, {100.0}, 0.1); }, 1310,
       "Mass range not attainable by instrument"},
      {"scan's second range",
       [&](AcqSignalInfo* s) { return scan(s, {10.0, 10.0}, {20.0, 5000.0}, 0.1); }, 1310,
       "Mass range not attainable by instrument"},
      {"profile", [&](AcqSignalInfo* s) { return profile(s, {0.5}, {10.0}, 0.1); }, 1310,
       "Mass range not attainable by instrument"},
      {"sim ion",
       [&](AcqSignalInfo* s) { return sim(s, {{100.0f, 0.1f}, {1200.25f, 0.1f}}, 0); }, 1310,
       "SIM mass 1200.25 AMU not attainable by instrument."},
      {"capture", [&](AcqSignalInfo* s) {
         return capFillInAcqSignalInfo(s, 0, 0, 0, 0.5f, 10, 0.001f, 0, 0.0f);
       },
       1310, "Mass not attainable by instrument"},
  };
  for (const Row& r : rows) {
    posted().clear();
    AcqSignalInfo s{};
    EXPECT_EQ(r.fill(&s), -1) << r.what;
    EXPECT_TRUE(entryPosted(postedCopy(), r.code, r.text)) << r.what << ": " << postedTexts();
    // A refusal posts exactly one message, so a fill has to stop at the first range or ion that
    // fails.
    EXPECT_EQ(postedCopy().size(), 1u) << r.what;
  }
  // The ends themselves are attainable.
  AcqSignalInfo s{};
  // The limits are inclusive at both ends; a check that refused equality would fail here.
  EXPECT_EQ(scan(&s, {1.0}, {top()}, 0.1), 0) << postedTexts();
}

// Half the dither, rounded down, is the number of DAC steps on either side of the ion, so 4 and 5
// give the same window, as do 2 and 3. Windows that share just an edge count as overlapping: in
// the last row, 100.0 and 100.1 with one step each meet at 100.05.
TEST_P(AcqFillTest, DitheredWindowsMayNeitherOverlapNorTouch) {
  struct Row {
    std::vector<SimIon> ions;
    uint16_t dither;
    bool refused;
  } rows[] = {
      {{{100.0f, 0.1f}, {100.2f, 0.1f}}, 4, true},   // [99.9, 100.1] and [100.1, 100.3] touch
      {{{100.0f, 0.1f}, {100.2f, 0.1f}}, 2, false},  // [99.95, 100.05] and [100.15, 100.25]
      {{{100.0f, 0.1f}, {100.2f, 0.1f}}, 5, true},   // dither 5 is 2 steps either side too
      {{{100.0f, 0.1f}, {100.2f, 0.1f}}, 3, false},
      {{{100.0f, 0.1f}, {100.2f, 0.1f}}, 0, false},  // undithered ions may be as close as they like
      {{{100.0f, 0.1f}, {100.0f, 0.1f}}, 0, false},
      {{{300.0f, 0.1f}, {100.0f, 0.1f}, {100.1f, 0.1f}}, 2, true},  // any pair, in any order
  };
  for (const Row& r : rows) {
    posted().clear();
    AcqSignalInfo s{};
    EXPECT_EQ(sim(&s, r.ions, r.dither), r.refused ? -1 : 0) << r.dither;
    EXPECT_EQ(postedCopy().empty(), !r.refused) << postedTexts();
  }
  posted().clear();
  AcqSignalInfo s{};
  // The message names both ions of the pair, the earlier one in the list first.
  ASSERT_EQ(sim(&s, {{100.0f, 0.1f}, {100.2f, 0.1f}}, 4), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), 1310,
                          "Dithered SIM range for 100.00 AMU overlaps range for 100.20 AMU."))
      << postedTexts();
}

// Types 1 and 2 are the known ones, so the values sit on either side of them and at the 16-bit
// maximum. The same type that is refused with raw 0 passes with raw 1, where it is not looked at.
TEST_P(AcqFillTest, UnknownPeakTypeIsRefusedUnlessRaw) {
  for (uint16_t peakType : {0, 3, 65535}) {
    posted().clear();
    AcqSignalInfo s{};
    EXPECT_EQ(scan(&s, {100.0}, {200.0}, 0.1, 0, peakType), -1) << peakType;
    EXPECT_TRUE(entryPosted(postedCopy(), -222,
                            "Unknown peak find type requested: " + std::to_string(peakType) + "."))
        << postedTexts();
    EXPECT_EQ(scan(&s, {100.0}, {200.0}, 0.1, 1, peakType), 0) << peakType;
    EXPECT_EQ(s.ranges[0].peakDetect, 0);
  }
}

// 31 ranges must still fill and 32 must be refused, for scan and profile alike. The ranges are
// identical, which is accepted: only the count matters here.
TEST_P(AcqFillTest, TooManyRangesAreRefusedBeforeTheRecordOverflows) {
  std::vector<double> lows(32, 100.0), highs(32, 110.0);
  for (uint16_t n : {31, 32}) {
    posted().clear();
    AcqSignalInfo s{};
    const std::vector<double> l(lows.begin(), lows.begin() + n);
    const std::vector<double> h(highs.begin(), highs.begin() + n);
    EXPECT_EQ(scan(&s, l, h, 0.1), n == 31 ? 0 : -1) << n;
    EXPECT_EQ(profile(&s, l, h, 0.1), n == 31 ? 0 : -1) << n;
    if (n == 32) {
      EXPECT_TRUE(entryPosted(postedCopy(), -310,
                              "Attempt to define more than 31 acq. ranges in one signal."))
          << postedTexts();
    }
  }
}

// A fixed period of 10 µs is below the 16 µs these recipes need. Scan, profile and selected-ion
// fills each post the same message, hence the count of 3. A capture takes its period from its
// argument, so even 5 µs is accepted.
TEST_P(AcqFillTest, FixedPeriodTooShortRefusesEveryFillThatChoosesPeriods) {
  SetFixedUsecPerTic(10.0f);
  AcqSignalInfo s{};
  EXPECT_EQ(scan(&s, {100.0}, {200.0}, 0.1), -1);
  EXPECT_EQ(profile(&s, {100.0}, {200.0}, 0.1), -1);
  EXPECT_EQ(sim(&s, {{100.0f, 0.1f}}, 0), -1);
  EXPECT_EQ(postedCount("Invalid sample rate (10.0 usec/tic), recipe needs >= 16.0."), 3);
  // A capture's period is its own.
  EXPECT_EQ(capFillInAcqSignalInfo(&s, 0, 0, 0, 100.0f, 10, 0.000005f, 0, 0.0f), 0);
  EXPECT_EQ(s.ranges[0].usecPerTic, 5.0f);
}

// The largest accepted count in format 1 is 32759, so the rows sit on both sides of that edge.
// Format 2 accepts the full 16-bit range up to 65535.
TEST_P(AcqFillTest, CapturePointLimitInDataFormatOneOnly) {
  struct Row {
    uint16_t format;
    uint16_t points;
    int32_t status;
  } rows[] = {{1, 32759, 0}, {1, 32760, -1}, {2, 32760, 0}, {2, 65535, 0}};
  for (const Row& r : rows) {
    posted().clear();
    msConfig.dataFormat = r.format;
    AcqSignalInfo s{};
    EXPECT_EQ(capFillInAcqSignalInfo(&s, 0, 0, 0, 100.0f, r.points, 0.001f, 0, 0.0f), r.status)
        << r.format << " " << r.points;
    EXPECT_EQ(entryPosted(postedCopy(), -222,
                          "Invalid capture requested . . . could generate more than 32759 points."),
              r.status != 0);
  }
}

// The ion count may be far larger than the number of ranges the record can hold. The fill writes
// the first thirty and still stores the full count, so code that walks the ranges must not use
// nRanges as its bound.
TEST_P(AcqFillTest, SimIonLimitInDataFormatOneOnlyAndThirtyFilled) {
  std::vector<SimIon> ions;
  // Masses repeat every 700 ions, from 10 to 709 AMU. Duplicates are allowed because the calls
  // below use no dither.
  for (int i = 0; i < 32763; ++i) ions.push_back({10.0f + static_cast<float>(i % 700), 0.001f});
  struct Row {
    uint16_t format;
    uint16_t count;
    int32_t status;
  } rows[] = {{1, 32762, 0}, {1, 32763, -1}, {2, 32763, 0}, {1, 31, 0}};
  for (const Row& r : rows) {
    posted().clear();
    msConfig.dataFormat = r.format;
    AcqSignalInfo s;
    // A pattern instead of zeros makes untouched memory recognisable: ranges[30].nPoints must
    // still read 0xA5A5 afterwards, even with 31 ions, when one more range would have fitted.
    std::memset(&s, 0xA5, sizeof s);
    EXPECT_EQ(simFillInAcqSignalInfo(&s, 0, 0, 0, r.count, ions.data(), 0), r.status)
        << r.format << " " << r.count;
    EXPECT_EQ(entryPosted(postedCopy(), -222,
                          "Invalid SIM requested . . . could generate more than 32762 points."),
              r.status != 0);
    if (r.status != 0) continue;
    EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    // Thirty ranges filled, the count kept; the record's last range is not touched.
    EXPECT_EQ(s.nRanges, r.count);
    EXPECT_EQ(s.ranges[29].startMass, ions[29].mass);
    // The thirtieth range leads on to the thirty-first ion although that ion gets no range of its
    // own, rather than wrapping back to the first.
    EXPECT_EQ(s.ranges[29].nextStartMass, ions[30].mass);
    EXPECT_EQ(s.ranges[29].nPoints, r.count);
    EXPECT_EQ(s.ranges[30].nPoints, 0xA5A5);
  }
}

// Each parameterised test runs once per family, and the name function makes a failure show Quill
// or Heron instead of an index.
INSTANTIATE_TEST_SUITE_P(Families, AcqFillTest,
                         ::testing::Values(MS_MODEL_QUILL, MS_MODEL_HERON),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return std::string(info.param == MS_MODEL_QUILL ? "Quill" : "Heron");
                         });

// Point limits need more DAC steps than the Quill family's masses span: a gain of -32768 halves
// the DAC step, so 10..1000 AMU is 39600 steps on the Heron family.
class AcqPointLimitTest : public AcqRig {};

// The span is 990 AMU x 20 steps x 2 = 39600, so 39601 points at one step each. In format 1 that
// is too many for code 1 but accepted for the raw code. The limit applies to the points after peak
// finding has thinned them: type 1 leaves 39600 / 2 + 1 = 19801, which passes.
TEST_F(AcqPointLimitTest, ScanAndProfileLimitsInDataFormatOneOnly) {
  const int16_t half = -32768;
  const double lows[1] = {10.0}, highs[1] = {1000.0};
  const uint32_t thresholds[1] = {0};
  struct Row {
    const char* what;
    uint16_t format;
    uint8_t raw;
    uint16_t peakType, code;
    int32_t status;
    uint16_t points;
    std::string text;
  } rows[] = {
      {"raw, code 7", 1, 1, 0, ACQ_RAW_CODE, 0, 39601, ""},
      {"raw, code 1", 1, 1, 0, ACQ_SCAN_CODE, -1, 0,
       "Invalid scan requested . . . could generate more than 32762 points."},
      {"raw, code 1, format 2", 2, 1, 0, ACQ_SCAN_CODE, 0, 39601, ""},
      {"peak type 1 halves the count", 1, 0, 1, ACQ_SCAN_CODE, 0, 19801, ""},
  };
  for (const Row& r : rows) {
    posted().clear();
    msConfig.dataFormat = r.format;
    AcqSignalInfo s{};
    EXPECT_EQ(scanFillInAcqSignalInfo(&s, 0, half, 0, 1, lows, highs, 0.05, 1, 1, thresholds,
                                      r.raw, 0, r.peakType, r.code),
              r.status)
        << r.what;
    if (r.status == 0) {
      EXPECT_EQ(s.ranges[0].nPoints, r.points) << r.what;
    } else {
      EXPECT_TRUE(entryPosted(postedCopy(), -222, r.text)) << r.what << postedTexts();
    }
  }
  for (uint16_t format : {1, 2}) {
    posted().clear();
    msConfig.dataFormat = format;
    AcqSignalInfo s{};
    // A profile steps in calibrated DAC steps: 0.025 AMU is one of them here.
    EXPECT_EQ(profFillInAcqSignalInfo(&s, 0, half, 0, 1, lows, highs, 0.025, 1, 1, 0, 0, 0),
              format == 1 ? -1 : 0);
    EXPECT_EQ(entryPosted(postedCopy(), -222,
                          "Invalid profile requested . . . could generate more than 32758 pts."),
              format == 1);
  }
}

// Format 2 leaves out the lower point limits, so the refusal can only come from the 16-bit size of
// nPoints. Without it, 65536 would wrap to 0 in the record.
TEST_F(AcqPointLimitTest, ARangeBeyondSixteenBitsOfPointsIsRefusedInEveryFormat) {
  // The whole DAC at one step: DAC 0 (0 AMU, attainable with masos -3) to DAC 65535 (3276.75
  // AMU, attainable with maxMass there) is 65536 points, one more than nPoints holds.
  msConfig.maxMass = 3276.75;
  msConfig.dataFormat = 2;
  // Lowers the smallest attainable mass from 0.15 to 0 AMU; otherwise the range would be refused
  // as unattainable before its points were counted.
  setOn("masos", -3);
  const double lows[1] = {0.0}, highs[1] = {3276.75};
  const uint32_t thresholds[1] = {0};
  AcqSignalInfo s{};
  EXPECT_EQ(scanFillInAcqSignalInfo(&s, 0, 0, 0, 1, lows, highs, 0.05, 1, 1, thresholds, 1, 0, 0,
                                    ACQ_RAW_CODE),
            -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -222,
                          "Invalid scan requested . . . could generate more than 65535 points."))
      << postedTexts();
  posted().clear();
  EXPECT_EQ(profFillInAcqSignalInfo(&s, 0, 0, 0, 1, lows, highs, 0.05, 1, 1, 0, 0, 0), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -222,
                          "Invalid profile requested . . . could generate more than 65535 pts."))
      << postedTexts();
  // One DAC step less fits.
  const double shorter[1] = {3276.7};
  posted().clear();
  EXPECT_EQ(scanFillInAcqSignalInfo(&s, 0, 0, 0, 1, lows, shorter, 0.05, 1, 1, thresholds, 1, 0,
                                    0, ACQ_RAW_CODE),
            0)
      << postedTexts();
  EXPECT_EQ(s.ranges[0].nPoints, 65535);
}

}  // namespace
