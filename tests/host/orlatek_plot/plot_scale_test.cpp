// The axis toolkit: the step tables, the step choice for the axes the plots draw, the rounding
// forms, the value-to-device map, and the tick painters read back from a metafile.
#include <windows.h>

#include <climits>
#include <vector>

#include "host/orlatek/plot_scale.h"
#include "tests/host/orlatek_plot/metafile_record.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

TEST(PlotScale, TablesRunOneTwoFive) {
  const int32_t digits[] = {1, 2, 5};
  int32_t decade = 1;
  for (int i = 0; i < kAxisStepCount; ++i) {
    if (i > 0 && i % 3 == 0) decade *= 10;
    EXPECT_EQ(AxisStepTable[i], digits[i % 3] * decade) << i;
    if (i < kAxisStepCountSmall) {
      EXPECT_EQ(AxisStepTableSmall[i], AxisStepTable[i]) << i;
    }
  }
  EXPECT_EQ(AxisStepTable[26], 500000000);
  EXPECT_EQ(AxisStepTableSmall[13], 20000);
}

struct AxisCase {
  const char* what;
  bool smallTable;
  int n, k, hi, lo, unit;
  int tick, label, first;
};

TEST(PlotScale, AxisStepsOfThePlotsAxes) {
  const AxisCase cases[] = {
      {"mass 50-650 amu, 80 positions", false, 80, 4, 65000, 5000, 10, 2000, 10000, 10000},
      {"mass 10-700 amu, 40 positions", false, 40, 4, 70000, 1000, 10, 5000, 20000, 20000},
      {"abundance 0-100 %, labels every 2", false, 60, -1, 10000, 0, 100, 100, 500, 0},
      {"capture readings, small table", true, 20, 1, 5000, 0, 1, 500, 1000, 0},
      // The first label's grid is made finer until two labels fit: label 20000 from 750 would
      // start at 20000 with no second label below 31000.
      {"first label on a finer grid", false, 10, 0, 31000, 750, 1, 5000, 20000, 10000},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.what);
    int tick = 0, label = 0, first = 0;
    if (c.smallTable) {
      AxisStepsChooseSmall(c.n, c.k, c.hi, c.lo, c.unit, &tick, &label, &first);
    } else {
      AxisStepsChoose(c.n, c.k, c.hi, c.lo, c.unit, &tick, &label, &first);
    }
    EXPECT_EQ(tick, c.tick);
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(first, c.first);
  }
}

TEST(PlotScale, SignedRangeIsShiftedByTheSmallestPowerOfTenThatLiftsIt) {
  // lo = -250: 10 and 100 do not lift it, 1000 does. The first label then lies on the 10000
  // grid of the shifted range (750..31000), 9000 after shifting back; a shift of 10000 would
  // have given 10000.
  int tick = 0, label = 0, first = 0;
  AxisStepsChooseSigned(10, 0, 30000, -250, 1, &tick, &label, &first);
  EXPECT_EQ(tick, 5000);
  EXPECT_EQ(label, 20000);
  EXPECT_EQ(first, 9000);
  // A range from 0 up is not shifted.
  AxisStepsChooseSigned(80, 4, 65000, 5000, 10, &tick, &label, &first);
  EXPECT_EQ(tick, 2000);
  EXPECT_EQ(label, 10000);
  EXPECT_EQ(first, 10000);
  // Shifted by 10: -5 .. 95.
  AxisStepsChooseSigned(20, 2, 95, -5, 1, &tick, &label, &first);
  int t2 = 0, l2 = 0, f2 = 0;
  AxisStepsChoose(20, 2, 105, 5, 1, &t2, &l2, &f2);
  EXPECT_EQ(tick, t2);
  EXPECT_EQ(label, l2);
  EXPECT_EQ(first, f2 - 10);
}

TEST(PlotScale, RoundingToAStep) {
  struct Row {
    int v, s, plain, signedForm;
  };
  const Row rows[] = {
      {-5, 2, -2, -4},     // truncating division; the signed form rounds 5 and takes 10 off
      {7, 5, 10, 10},      {10, 5, 10, 10},   {0, 5, 0, 0},
      {-250, 300, 300, -100},  // shifted by 1000: 750 rounds to 900
      {-20, 10, -20, -20},   // a multiple stays
      {-3, 5, 5, 0},          // 7 rounds to 10, less 10
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.v) + " on " + std::to_string(r.s));
    EXPECT_EQ(RoundUpToStep(r.v, r.s), r.plain);
    EXPECT_EQ(RoundUpToStepSigned(r.v, r.s), r.signedForm);
  }
}

TEST(PlotScale, StepPickTakesTheFirstEntryNotBelowTheWantUnlessItPassesTheRange) {
  struct Row {
    bool smallTable;
    int want, unit, range, step, index;
  };
  const Row rows[] = {
      {false, 750, 10, 60000, 1000, 6},
      {false, 7, 1, 100, 10, 3},
      {false, 7, 1, 8, 5, 2},                           // 10 would pass the range
      {false, 0, 1, 100, 1, 0},                         // a want below 1 counts as 1
      {false, INT_MAX, 1, INT_MAX, 500000000, 26},      // beyond the table: the last entry
      {false, INT_MAX, 10, INT_MAX, 2000000000, 25},    // the last times 10 passes the range
      {true, 100000, 1, 100000, 20000, 13},             // the small table's last entry
      {true, 100000, 1, 15000, 10000, 12},
      // A range below half a unit would step before the table: the index stops at 0.
      {false, 5, 10, 4, 10, 0},
      {true, 5, 10, 4, 10, 0},
      {false, 1, 100, 0, 100, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.want) + " in " + std::to_string(r.range));
    int index = -99;
    const int step = r.smallTable ? StepTablePickSmall(r.want, r.unit, r.range, &index)
                             : StepTablePick(r.want, r.unit, r.range, &index);
    EXPECT_EQ(step, r.step);
    EXPECT_EQ(index, r.index);
  }
  // The axis choice over such a range keeps to the first entry too.
  int tick = 0, label = 0, first = 0;
  AxisStepsChoose(80, 4, 5003, 5000, 10, &tick, &label, &first);
  EXPECT_EQ(tick, 10);
  EXPECT_EQ(label, 10);
  EXPECT_EQ(first, 5000);
}

TEST(PlotScale, ScaleToDeviceTruncatesTowardZero) {
  EXPECT_EQ(ScaleToDevice(50, 0, 100, 10, 200), 110);
  EXPECT_EQ(ScaleToDevice(1, 0, 3, 0, 100), 33);
  EXPECT_EQ(ScaleToDevice(1, 0, 3, 0, -100), -33);
  EXPECT_EQ(ScaleToDevice(10000, 0, 10000, 552, -504), 48);
  EXPECT_EQ(ScaleToDevice(15000, 5000, 65000, 40, 640), 146);  // 106.67 truncated
}

TEST(PlotScale, HorizontalTicksMinorAndMajor) {
  const Recording r = MetafileRecord(
      [](HDC dc) { AxisTicksDraw(dc, 5000, 65000, 16, 10000, 2000, 10000, 8); });
  std::vector<Segment> minor;
  std::vector<Segment> major;
  for (const Segment& s : r.segments) {
    ASSERT_EQ(s.from.x, s.to.x);
    (s.from.y == 0 ? minor : major).push_back(s);
  }
  ASSERT_EQ(minor.size(), 30u);  // 6000 .. 64000 every 2000
  for (size_t i = 0; i < minor.size(); ++i) {
    EXPECT_EQ(minor[i].from.x, static_cast<LONG>((6000 + 2000 * i) / 8));
    EXPECT_EQ(minor[i].to.y, 4);
  }
  ASSERT_EQ(major.size(), 6u);  // 10000 .. 60000 every label step
  for (size_t i = 0; i < major.size(); ++i) {
    EXPECT_EQ(major[i].from.x, static_cast<LONG>((10000 + 10000 * i) / 8));
    EXPECT_EQ(major[i].from.y, 4);
    EXPECT_EQ(major[i].to.y, 8);
  }
}

TEST(PlotScale, MajorStepHalvedWhenALabelStepHoldsTenTicksAndFirstWalkedBack) {
  // Label 1000 holds 10 ticks of 100 and 500 is a multiple of 100: majors every 500, walked back
  // from 3000 to the first major position at or below lo + 500.
  const Recording r =
      MetafileRecord([](HDC dc) { AxisTicksDraw(dc, 250, 2100, 40, 3000, 100, 1000, 1); });
  std::vector<LONG> majors;
  int minors = 0;
  for (const Segment& s : r.segments) {
    if (s.from.y == 10) majors.push_back(s.from.x);
    if (s.from.y == 0) ++minors;
  }
  EXPECT_EQ(minors, 19);  // 300 .. 2100
  const std::vector<LONG> expected = {500, 1000, 1500, 2000};
  EXPECT_EQ(majors, expected);
}

TEST(PlotScale, VerticalTicksLeftOfTheAxis) {
  const Recording r = MetafileRecord(
      [](HDC dc) { AxisTicksDrawVertical(dc, 0, 10000, 8, 0, 500, 1000, 1); });
  int minors = 0;
  int majors = 0;
  for (const Segment& s : r.segments) {
    ASSERT_EQ(s.from.y, s.to.y);
    if (s.from.x == -2 && s.to.x == 0) {
      EXPECT_EQ(s.from.y % 500, 0);
      ++minors;
    } else {
      EXPECT_EQ(s.from.x, -4);
      EXPECT_EQ(s.to.x, -2);
      EXPECT_EQ(s.from.y % 1000, 0);
      ++majors;
    }
  }
  EXPECT_EQ(minors, 21);
  EXPECT_EQ(majors, 11);
}

// A range below 0: the signed painter's first minor tick is the signed rounding's (-200 on a step
// of 100 from -260), where the plain rounding truncates to -100; values are y as they stand.
TEST(PlotScale, SignedVerticalTicksStartBelowZero) {
  const struct {
    int lo, hi, first, tick, label;
    std::vector<int> minors, majors;
  } rows[] = {
      {-260, 300, -200, 100, 200, {-200, -100, 0, 100, 200, 300}, {-200, 0, 200}},
      {-5, 10, -4, 2, 10, {-4, -2, 0, 2, 4, 6, 8, 10}, {-4, 6}},
      {0, 1000, 0, 100, 500, {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, {0, 500, 1000}},
  };
  for (const auto& row : rows) {
    const Recording r = MetafileRecord([&](HDC dc) {
      AxisTicksDrawVerticalSigned(dc, row.lo, row.hi, 8, row.first, row.tick, row.label);
    });
    std::vector<int> minors;
    std::vector<int> majors;
    for (const Segment& s : r.segments) {
      ASSERT_EQ(s.from.y, s.to.y);
      if (s.from.x == -2 && s.to.x == 0) minors.push_back(s.from.y);
      if (s.from.x == -4 && s.to.x == -2) majors.push_back(s.from.y);
    }
    EXPECT_EQ(minors, row.minors) << row.lo;
    EXPECT_EQ(majors, row.majors) << row.lo;
  }
  // The plain painter on the first range: its minor ticks start at the truncated -200.
  const Recording plain = MetafileRecord(
      [](HDC dc) { AxisTicksDrawVertical(dc, -260, 300, 8, -200, 100, 200, 1); });
  ASSERT_FALSE(plain.segments.empty());
  EXPECT_EQ(plain.segments.front().from.y, -100);
}

TEST(PlotScale, MappingSetSetsBothOriginsAndExtents) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  SetMapMode(dc, MM_ANISOTROPIC);
  DcMappingSet(dc, 40, 48, 560, 300, 500, 2000, 6000, -2000);
  // Window (500, 2000) .. (6500, 0) onto the viewport (40, 48) .. (600, 348).
  POINT p[3] = {{500, 2000}, {6500, 0}, {3500, 1000}};
  LPtoDP(dc, p, 3);
  EXPECT_EQ(p[0].x, 40);
  EXPECT_EQ(p[0].y, 48);
  EXPECT_EQ(p[1].x, 600);
  EXPECT_EQ(p[1].y, 348);
  EXPECT_EQ(p[2].x, 320);
  EXPECT_EQ(p[2].y, 198);
  DeleteDC(dc);
}

TEST(PlotScale, MappingResetMakesLogicalUnitsDeviceUnitsAndKeepsTheMode) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, 100, 50, nullptr);
  SetWindowExtEx(dc, 7500, 100, nullptr);
  SetViewportOrgEx(dc, 40, 552, nullptr);
  SetViewportExtEx(dc, 640, -504, nullptr);
  POINT p{3850, 100};
  LPtoDP(dc, &p, 1);
  EXPECT_NE(p.x, 3850);
  DcMappingReset(dc);
  EXPECT_EQ(GetMapMode(dc), MM_ANISOTROPIC);
  POINT q[2] = {{0, 0}, {123, -45}};
  LPtoDP(dc, q, 2);
  EXPECT_EQ(q[0].x, 0);
  EXPECT_EQ(q[0].y, 0);
  EXPECT_EQ(q[1].x, 123);
  EXPECT_EQ(q[1].y, -45);
  DeleteDC(dc);
}

}  // namespace
