// The ramp display: the axis scale and label width by range and decimals, the curves' points and
// windows from the scan buffer, the cursor dropped on the plot and snapped to a ramp point, the
// painter read back from metafile records (curves, legends, settings, side panel, on screen and on
// paper), a shown ramp run on the controller (left as a snapshot for people), and the RAMPCURSOR
// dialog driven by the test driver.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/orlatek/app_state.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/ramp_acquire.h"
#include "host/orlatek/ramp_display.h"
#include "host/orlatek/resources/scan_dialogs_ids.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/orlatek_plot/metafile_record.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr int kIonFocus = 4;
constexpr int kCell = 8;
constexpr int kLine = 16;
constexpr RECT kRect = {0, 0, 640, 400};
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

void scanBufferFill(const std::vector<int32_t>& values) {
  ASSERT_EQ(GlobalBufferEnsure(&DataBufferHandle, nullptr,
                               static_cast<uint32_t>(4 * values.size())),
            0);
  BlockLock lock(DataBufferHandle);
  ASSERT_NE(lock.at(), nullptr);
  std::copy(values.begin(), values.end(), static_cast<int32_t*>(lock.at()));
}

std::vector<int32_t> rampValues(int n, int32_t base, int32_t slope) {
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = base + slope * i;
  return v;
}

const TextSeen* textNamed(const Recording& r, const std::string& text) {
  for (const TextSeen& t : r.texts) {
    if (t.text == text) return &t;
  }
  return nullptr;
}

class RampShown : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ConfigWorldGet();
    DisplayShellGet();
    MsDownloadInstall();
  }
  void SetUp() override {
    ASSERT_EQ(LiveTuneFresh(), 0);
    openBefore = err_OpenCount();
    TuneMassEntry* masses = LiveTune.tuneMassBlock.tuneMasses;
    masses[0].mass = 69.0;
    masses[1].mass = 219.0;
    masses[2].mass = 502.0;
  }
  void TearDown() override {
    EXPECT_EQ(DisplayClose(), 0);
    EXPECT_EQ(RampDisplay, nullptr);
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }
  // A display of the ion focus from start to stop by step with `decimals`, over tune masses
  // first..last.
  static int open(double start, double stop, double step, int decimals, int first = 1,
                  int last = 1, int editorMode = 0, int mode = kRampMaximum) {
    LiveTune.tuneMassBlock.paramRampDefs[kIonFocus] = {0, start, stop, step};
    LiveTune.paramDefs[kIonFocus].formatCode = static_cast<int16_t>(decimals);
    return RampDisplayOpen(kIonFocus, 50, first, last, RampPointCountExpected(kIonFocus), 5,
                           editorMode, mode);
  }
  int openBefore = 0;
};

TEST_F(RampShown, ScaleAndLabelWidthByRangeAndDecimals) {
  struct {
    double start, stop, step;
    int decimals, scale, labelWidth;
  } cases[] = {
      {0, 1, 0.1, 2, 100, 4},     // 1 x 100 is not below 100
      {0, 1, 0.1, 0, 100, 1},     // 1 x 1 is below 10
      {0, 242, 2, 0, 1, 3},       {0, 50, 1, 0, 10, 2},
      {-0.2, 42, 1, 1, 10, 4},    // the stop is the larger end
      {-20, 20, 1, 3, 1000, 7},   // equal magnitudes: the start's sign counts
      {-500, 500, 10, 0, 1, 4},   {-0.15, 0.15, 0.01, 3, 100000, 5},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(open(c.start, c.stop, c.step, c.decimals), 0) << c.start << " " << c.stop;
    ASSERT_NE(RampDisplay, nullptr);
    EXPECT_EQ(RampDisplay->scale, c.scale) << c.start << " " << c.stop << " " << c.decimals;
    EXPECT_EQ(RampDisplay->labelWidth, c.labelWidth) << c.start << " " << c.stop;
    EXPECT_EQ(RampScaleChoose(c.decimals, c.start, c.stop), c.scale);
    EXPECT_EQ(DisplayType, kDisplayRamp);
    EXPECT_EQ(RampDisplayParamGet(), kIonFocus);
    char title[32] = "";
    GetWindowTextA(DisplayWindow, title, sizeof title);
    EXPECT_STREQ(title, "Ramp");
    ASSERT_EQ(DisplayClose(), 0);
    EXPECT_EQ(RampDisplayParamGet(), kRampNoParameter);
  }
  // Only 0 to 3 decimals have a scale: nothing is left open.
  for (int decimals : {4, -1}) {
    EXPECT_EQ(open(0, 10, 1, decimals), kStatusDevelopment) << decimals;
    EXPECT_EQ(RampDisplay, nullptr);
    EXPECT_EQ(DisplayWindow, nullptr);
  }
  // More tune masses than curves.
  EXPECT_EQ(open(0, 10, 1, 0, 1, 4), kStatusDevelopment);
  EXPECT_EQ(RampDisplay, nullptr);
}

// The points: x every 2 units from 150 points on, every 64 below 100; y above the smallest value,
// halved until the span is below 0x7000; a flat curve lies at the bottom of a span of 2.
TEST_F(RampShown, CurvePointsSpacingAndShift) {
  ASSERT_EQ(open(0, 149, 1, 0, 1, 3), 0);
  ASSERT_EQ(RampDisplay->pointCount, 150);
  const std::vector<int32_t> rising = rampValues(150, 0, 1000);
  scanBufferFill(rising);
  ASSERT_EQ(RampCurveAdd(0, 42.0), 0);
  ASSERT_EQ(RampBuffersLock(), 0);
  const RampCurve& c0 = RampDisplay->curves[0];
  EXPECT_EQ(c0.hasData, 1);
  EXPECT_EQ(c0.value, 42.0);
  EXPECT_EQ(c0.shift, 3);  // 149000 -> 18625
  EXPECT_EQ(c0.smallest, 0);
  EXPECT_EQ(c0.largest, 149000);
  EXPECT_EQ(c0.originX, 0);
  EXPECT_EQ(c0.originY, 18625);
  EXPECT_EQ(c0.extentX, 298);
  EXPECT_EQ(c0.extentY, -18625);
  for (int i : {0, 1, 75, 149}) {
    EXPECT_EQ(c0.lock[i].x, 2 * i) << i;
    EXPECT_EQ(c0.lock[i].y, (1000 * i) >> 3) << i;
  }
  // With three curves the first curve's raw values are kept.
  ASSERT_NE(RampDisplay->copyLock, nullptr);
  EXPECT_EQ(RampDisplay->copyLock[149], 149000);
  RampBuffersUnlock();
  EXPECT_EQ(RampCurveAdd(3, 0.0), kStatusDevelopment);
  ASSERT_EQ(DisplayClose(), 0);

  ASSERT_EQ(open(0, 98, 1, 0, 1, 2), 0);
  ASSERT_EQ(RampDisplay->pointCount, 99);
  EXPECT_EQ(RampDisplay->copy, nullptr);
  scanBufferFill(std::vector<int32_t>(99, 500));
  ASSERT_EQ(RampCurveAdd(1, 7.0), 0);
  ASSERT_EQ(RampBuffersLock(), 0);
  const RampCurve& c1 = RampDisplay->curves[1];
  EXPECT_EQ(RampDisplay->curves[0].hasData, 0);
  EXPECT_EQ(c1.extentX, 98 * 64);
  EXPECT_EQ(c1.originY, 2);
  EXPECT_EQ(c1.extentY, -2);
  EXPECT_EQ(c1.smallest, 500);
  EXPECT_EQ(c1.largest, 502);
  EXPECT_EQ(c1.shift, 0);
  for (int i : {0, 1, 50, 98}) {
    EXPECT_EQ(c1.lock[i].x, 64 * i) << i;
    EXPECT_EQ(c1.lock[i].y, 0) << i;
  }
  RampBuffersUnlock();
}

// A cursor dropped on the plot becomes the last curve's value on the nearest ramp point, and the
// notify window is told the parameter and the value in thousandths.
TEST_F(RampShown, CursorDropSnapsToRampPoint) {
  ASSERT_EQ(open(10, 252, 2, 0, 1, 2), 0);
  scanBufferFill(rampValues(RampDisplay->pointCount, 100, 3));
  ASSERT_EQ(RampCurveAdd(0, 11.0), 0);
  ASSERT_EQ(RampCurveAdd(1, 11.0), 0);
  HWND notify = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(notify, nullptr);
  RampCursorNotifySet(notify, kRampCursorMessage);
  const RampPlotArea area = RampPlotAreaOf(kRect, kCell, kLine);
  ASSERT_GT(area.w, 0);
  const double start = 10.0;
  const double stop = 252.0;
  struct {
    int x;
    double low, high;  // the value picked lies in [low, high]
  } drops[] = {
      {area.x - 40, start, start},                   // left of the plot: the start
      {area.x + area.w + 40, stop, stop},            // beyond the end: the stop
      {area.x, start, start},
      {area.x + area.w / 3, start, stop},
      {area.x + (2 * area.w) / 3 + 1, start, stop},
  };
  for (const auto& d : drops) {
    RampDisplay->cursorX = d.x;
    RampDisplay->cursorPending = 1;
    MetafileRecord([](HDC dc) { RampPlotDraw(dc, kRect, kCell, kLine, 0); });
    EXPECT_EQ(RampDisplay->cursorPending, 0);
    const double value = RampDisplay->curves[1].value;
    EXPECT_GE(value, d.low) << d.x;
    EXPECT_LE(value, d.high) << d.x;
    // On a ramp point, the one nearest the cursor.
    const double steps = (value - start) / 2.0;
    EXPECT_EQ(steps, std::round(steps)) << value;
    const int x = std::clamp(d.x, area.x, area.x + area.w);
    const double raw = static_cast<double>(x - area.x) / area.w * (stop - start) + start;
    EXPECT_LE(std::fabs(value - raw), 1.0) << d.x;
    EXPECT_EQ(RampCursorSnap(0), static_cast<int>(steps));
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, notify, kRampCursorMessage, kRampCursorMessage, PM_REMOVE))
        << d.x;
    EXPECT_EQ(message.wParam, static_cast<WPARAM>(kIonFocus));
    EXPECT_EQ(message.lParam, static_cast<LPARAM>(std::lround(1000.0 * value)));
  }
  // The first curve keeps its own value; a paint with nothing pending changes nothing.
  EXPECT_EQ(RampDisplay->curves[0].value, 11.0);
  RampDisplay->curves[1].value = 100.0;
  MetafileRecord([](HDC dc) { RampPlotDraw(dc, kRect, kCell, kLine, 0); });
  EXPECT_EQ(RampDisplay->curves[1].value, 100.0);
  MSG message{};
  EXPECT_FALSE(PeekMessageA(&message, notify, kRampCursorMessage, kRampCursorMessage, PM_REMOVE));
  DestroyWindow(notify);
}

class RampPainter : public RampShown {
 protected:
  // Three curves of 41 points (0 to 80 by 2), a value line at 10.
  void SetUp() override {
    RampShown::SetUp();
    ASSERT_EQ(open(0, 80, 2, 0, 1, 3, 1, kRampMaximum), 0);
    n = RampDisplay->pointCount;
    ASSERT_EQ(n, 41);
    const int32_t bases[] = {100, 50, 20};
    const int32_t slopes[] = {10, 5, 1};
    for (int k = 0; k < 3; ++k) {
      scanBufferFill(rampValues(n, bases[k], slopes[k]));
      ASSERT_EQ(RampCurveAdd(k, 10.0), 0);
    }
    area = RampPlotAreaOf(kRect, kCell, kLine);
  }
  int n = 0;
  RampPlotArea area;
};

TEST_F(RampPainter, ScreenCurvesLegendsTextsAndPanel) {
  const Recording r = MetafileRecord([](HDC dc) { EXPECT_EQ(RampPlotDraw(dc, kRect, kCell, kLine, 0), 1); });
  // The plot: 21 cells off the right for the panel, the label indent on both sides, below the
  // name, the gap and the three legends.
  EXPECT_EQ(area.right, 640 - 21 * kCell);
  EXPECT_EQ(area.x, kCell * (2 + 1) / 2);
  EXPECT_EQ(area.w, area.right - 2 * area.x);
  EXPECT_EQ(area.top, kLine + 24 + 3 * kLine + kLine);
  EXPECT_EQ(area.bottom, 400 - 8 - 4 * kLine);
  const int h = area.bottom - area.top;

  // The curves in their colours, each through its points in its own window.
  ASSERT_EQ(r.polylines.size(), 3u);
  const COLORREF colours[] = {kCyan, kYellow, kMagenta};
  for (int k = 0; k < 3; ++k) {
    const PolylineSeen& p = r.polylines[static_cast<size_t>(k)];
    const RampCurve& c = RampDisplay->curves[k];
    EXPECT_EQ(p.points.size(), 41u);
    EXPECT_EQ(p.pen.colour, colours[k]) << k;
    EXPECT_EQ(p.pen.style, PS_SOLID);
    EXPECT_EQ(p.mapping.mode, MM_ANISOTROPIC);
    EXPECT_EQ(p.mapping.viewportOrigin.x, area.x);
    EXPECT_EQ(p.mapping.viewportOrigin.y, area.top);
    EXPECT_EQ(p.mapping.viewportExtent.cx, area.w);
    EXPECT_EQ(p.mapping.viewportExtent.cy, h);
    EXPECT_EQ(p.mapping.windowOrigin.y, c.originY);
    EXPECT_EQ(p.mapping.windowExtent.cx, 40 * 64);
    EXPECT_EQ(p.mapping.windowExtent.cy, -c.originY);
    EXPECT_EQ(p.points.back().x, 40 * 64);
    EXPECT_EQ(p.points.back().y, c.originY);  // the largest value at the top
    EXPECT_EQ(p.points.front().y, 0);
  }
  // The value line at 10 over the plot's height, in the last curve's colour.
  bool valueLine = false;
  for (const Segment& s : r.segments) {
    if (s.mapping.windowOrigin.x == 0 && s.mapping.windowOrigin.y == area.top &&
        s.mapping.windowExtent.cx == 800 && s.mapping.windowExtent.cy == h) {
      // Scale 10: 80 x 1 is below 100.
      EXPECT_EQ(s.from.x, 100);
      EXPECT_EQ(s.to.x, 100);
      EXPECT_EQ(s.from.y, area.top);
      EXPECT_EQ(s.to.y, area.top + h);
      EXPECT_EQ(s.pen.colour, kMagenta);
      valueLine = true;
    }
  }
  EXPECT_TRUE(valueLine);

  // The name centred over the plot in the sans-serif font; the settings at the bottom.
  const TextSeen* name = textNamed(r, "Ion Focus");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->at.y, kLine);
  EXPECT_GT(name->at.x, area.x);
  EXPECT_EQ(name->face, "Helv");
  EXPECT_EQ(name->height, 11);
  const TextSeen* values =
      textNamed(r, "Ion Focus values:  Start = 0.000  Stop = 80.000  Step = 2.000");
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->at.x, 2);
  EXPECT_EQ(values->at.y, 400 - 8 - kLine);
  const TextSeen* dwell = textNamed(r, "SIM Abund vs. Ion Focus     Dwell =  50  Smooth =   5");
  ASSERT_NE(dwell, nullptr);
  EXPECT_EQ(dwell->at.y, 400 - 8 - 2 * kLine);

  // The legends: a line each in the curve's colour and the Courier font.
  std::vector<const TextSeen*> legends;
  for (const TextSeen& t : r.texts) {
    if (t.text.rfind("Mass ", 0) == 0 && t.text.find('/') == std::string::npos &&
        t.text.find(':') == std::string::npos) {
      legends.push_back(&t);
    }
  }
  ASSERT_EQ(legends.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(legends[static_cast<size_t>(k)]->colour, colours[k]);
    EXPECT_EQ(legends[static_cast<size_t>(k)]->face, "Courier");
    EXPECT_EQ(legends[static_cast<size_t>(k)]->height, 12);
    EXPECT_EQ(legends[static_cast<size_t>(k)]->at.y, 24 + kLine * (k + 1));
  }
  // The tab layout draws field by field, the mass split at its decimal point.
  struct {
    const char* text;
    COLORREF colour;
  } fields[] = {{"69", kCyan},    {"100", kCyan},    {"500", kCyan},   {"219", kYellow},
                {"250", kYellow}, {"502", kMagenta}, {"60", kMagenta}, {".0", kCyan},
                {"Data Range", kCyan}, {"To", kCyan}};
  for (const auto& f : fields) {
    const TextSeen* t = textNamed(r, f.text);
    ASSERT_NE(t, nullptr) << f.text;
    EXPECT_EQ(t->colour, f.colour) << f.text;
  }

  // The side panel at the plot's right edge; the values 4 cells further right. At point 5:
  // 150, 75 and 25.
  struct {
    const char* text;
    int line;
    int indent;
  } panel[] = {{"Ion Focus :", 6, 0},         {"(Maximum)", 7, 0},
               {"10", 8, 4},                   {"Mass 69:", 9, 0},
               {"150", 10, 4},                 {"Mass 219/Mass 69:", 11, 0},
               {"50.0%", 12, 4},               {"Mass 502/Mass 69:", 13, 0},
               {"16.7%", 14, 4}};
  for (const auto& p : panel) {
    const TextSeen* t = textNamed(r, p.text);
    ASSERT_NE(t, nullptr) << p.text;
    EXPECT_EQ(t->at.x, area.right + p.indent * kCell) << p.text;
    EXPECT_EQ(t->at.y, p.line * kLine) << p.text;
  }

  // The axis labels: centred, in whole units for 0 decimals, evenly spaced within the range.
  std::vector<const TextSeen*> labels;
  for (const TextSeen& t : r.texts) {
    if ((t.align & TA_CENTER) == TA_CENTER && t.at.y == area.bottom + 1 + 10) labels.push_back(&t);
  }
  ASSERT_GE(labels.size(), 3u);
  int previous = -1;
  int spacing = 0;
  for (const TextSeen* t : labels) {
    const int v = std::atoi(t->text.c_str());
    EXPECT_EQ(t->text, std::to_string(v));
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 80);
    EXPECT_EQ(t->at.x, area.x + v * area.w / 80) << t->text;
    if (previous >= 0) {
      if (spacing == 0) spacing = v - previous;
      EXPECT_EQ(v - previous, spacing);
    }
    previous = v;
  }
  EXPECT_GT(spacing, 0);
}

// On paper: black curves in solid, dashed and dotted pens, each legend after a sample of its pen;
// no cursor is placed.
TEST_F(RampPainter, PaperPensAndSamples) {
  RampDisplay->cursorX = 5;
  RampDisplay->cursorPending = 1;
  const Recording r = MetafileRecord([](HDC dc) { RampPlotDraw(dc, kRect, kCell, kLine, 1); });
  EXPECT_EQ(RampDisplay->cursorPending, 1);
  RampDisplay->cursorPending = 0;
  ASSERT_EQ(r.polylines.size(), 3u);
  const int styles[] = {PS_SOLID, PS_DASH, PS_DOT};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.polylines[static_cast<size_t>(k)].pen.colour, RGB(0, 0, 0));
    EXPECT_EQ(r.polylines[static_cast<size_t>(k)].pen.style, styles[k]);
    const int y = 24 + kLine * (k + 1);
    const TextSeen* legend = nullptr;
    for (const TextSeen& t : r.texts) {
      if (t.at.y == y && t.text == "Mass ") legend = &t;
    }
    ASSERT_NE(legend, nullptr) << k;
    EXPECT_EQ(legend->face, "");
    bool sample = false;
    for (const Segment& s : r.segments) {
      if (s.from.y == y + kLine / 2 && s.to.y == s.from.y && s.mapping.windowExtent.cx == 1) {
        EXPECT_EQ(s.to.x - s.from.x, 6 * kCell);
        EXPECT_EQ(s.from.x, legend->at.x - 7 * kCell);
        EXPECT_EQ(s.pen.style, styles[k]);
        sample = true;
      }
    }
    EXPECT_TRUE(sample) << k;
  }
}

// The cursor line: white in exclusive-or mode from the top to the bottom of the rectangle, the
// DC's own drawing mode and pen back afterwards.
TEST(RampCursorLine, WhiteExclusiveOrOverTheHeight) {
  const Recording r = MetafileRecord([](HDC dc) {
    RampCursorLineDraw(dc, RECT{0, 5, 300, 180}, 123);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 1, 1);
  });
  ASSERT_EQ(r.segments.size(), 2u);
  const Segment& line = r.segments[0];
  EXPECT_EQ(line.from.x, 123);
  EXPECT_EQ(line.to.x, 123);
  EXPECT_EQ(line.from.y, 5);
  EXPECT_EQ(line.to.y, 180);
  EXPECT_EQ(line.pen.rop2, R2_XORPEN);
  EXPECT_EQ(line.pen.colour, RGB(255, 255, 255));
  EXPECT_EQ(r.segments[1].pen.rop2, R2_COPYPEN);
}

// ---- against the controller --------------------------------------------------------------------

constexpr ParamRampDef kAroundOptimum = {0, 100.0, 130.0, 2.0};

class RampRunShown : public RampShown {
 protected:
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    RampShown::SetUp();
    LiveTune.valves[0].state = 1;
    ASSERT_TRUE(lanSend("MSC:PARM cal,1"));
    const int on = MsOn(0);
    ASSERT_EQ(on, 0) << textOf(on);
  }
};

// A shown ramp over the three tune masses: the display opens at the first mass and each mass adds
// its curve; the last curve's value is the chosen setting, the others the value in force.
TEST_F(RampRunShown, ShownRampOpensTheDisplayAndAddsCurves) {
  LiveTune.tuneMassBlock.paramRampDefs[kIonFocus] = kAroundOptimum;
  LiveTune.tuneMassBlock.rampSmoothingPoints = 3.0;
  LiveTune.paramValues[kIonFocus] = 104.0;
  const int status = RampRun(kIonFocus, 20, 1, 3, kRampMaximum, 1, 1);
  ASSERT_EQ(status, 0) << textOf(status);
  ASSERT_NE(RampDisplay, nullptr);
  EXPECT_EQ(DisplayType, kDisplayRamp);
  EXPECT_EQ(RampDisplayParamGet(), kIonFocus);
  EXPECT_EQ(RampDisplay->curveCount, 3);
  EXPECT_EQ(RampDisplay->editorMode, 1);
  EXPECT_EQ(RampDisplay->smoothing, 3);
  const int n = RampDisplay->pointCount;
  EXPECT_EQ(RampDisplay->rampStop, 100.0 + 2.0 * (n - 1));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(RampDisplay->curves[k].hasData, 1) << k;
  EXPECT_EQ(RampDisplay->curves[0].value, 104.0);
  EXPECT_EQ(RampDisplay->curves[1].value, 104.0);
  EXPECT_EQ(RampDisplay->curves[2].value, LiveTune.paramValues[kIonFocus]);
  EXPECT_NE(LiveTune.paramValues[kIonFocus], 104.0);
  {
    BlockLock lock(DataBufferHandle);
    ASSERT_NE(lock.at(), nullptr);
    const auto* v = static_cast<const int32_t*>(lock.at());
    EXPECT_EQ(RampDisplay->curves[2].largest, *std::max_element(v, v + n));
  }
  EXPECT_EQ(RampDisplay->curves[2].tuneMass, 502.0);

  // For people: the display with its side panel.
  RedrawWindow(DisplayWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  MessagesPump();
  Sleep(300);
  MessagesPump();
  const std::string folder = EnvironmentGet("UIDRIVER_SNAPSHOTS");
  if (!folder.empty()) {
    EXPECT_TRUE(uidriver::Driver::windowSnapshot(DisplayShellGet().frame,
                                                 folder + "/ramp_display.png"));
    EXPECT_TRUE(uidriver::Driver::screenSnapshot(folder + "/ramp_screen.png"));
  }
}

// ---- the RAMPCURSOR dialog ---------------------------------------------------------------------

class RampDialog : public RampShown {
 protected:
  void SetUp() override {
    RampShown::SetUp();
    FrameWindow = DisplayShellGet().frame;
    ASSERT_EQ(open(0, 242, 2, 0, 1, 1, 0, kRampMaximum), 0);
    scanBufferFill(rampValues(RampDisplay->pointCount, 1000, 40));
    LiveTune.paramValues[kIonFocus] = 120.0;
    ASSERT_EQ(RampCurveAdd(0, 120.0), 0);
  }
  void TearDown() override {
    FrameWindow = nullptr;
    RampShown::TearDown();
  }
  // Drags the cursor in the dialog's plot from x = 10 to `to`, notes the plot's client
  // rectangle and the value picked, then presses `button`.
  int dragAndPress(int to, int button) {
    uidriver::Driver driver;
    driver.add("the plot's size", [this](uidriver::Driver& d) {
      HWND dialog = d.findWindow("#32770", "Tune Ramp");
      HWND plot = dialog != nullptr ? d.findControl(dialog, IDC_RAMPCURSOR_PLOT) : nullptr;
      frameShown = IsWindowVisible(DisplayShellGet().frame) != FALSE;
      return plot != nullptr && GetClientRect(plot, &client) != FALSE;
    });
    driver.drag("Tune Ramp", IDC_RAMPCURSOR_PLOT, POINT{10, 60}, POINT{to, 60});
    driver.add("the value picked", [this](uidriver::Driver&) {
      picked = RampDisplay != nullptr ? RampDisplay->curves[0].value : -1.0;
      return true;
    });
    driver.click("Tune Ramp", button);
    driver.start();
    const int result = RampCursorDialog();
    EXPECT_TRUE(driver.finish(60000)) << driver.log();
    return result;
  }
  RECT client{};
  double picked = -1.0;
  bool frameShown = true;
};

TEST_F(RampDialog, OkSetsTheParameterToThePickedStep) {
  const int result = dragAndPress(200, IDOK);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(frameShown) << "the frame is hidden while the dialog runs";
  EXPECT_TRUE(IsWindowVisible(DisplayShellGet().frame));
  const RampPlotArea area = RampPlotAreaOf(client, CharCellWidth, CharCellHeight);
  ASSERT_GT(area.w, 0);
  ASSERT_LT(200, area.x + area.w) << "the drop lies on the plot";
  const double raw = static_cast<double>(200 - area.x) / area.w * 242.0;
  EXPECT_LE(std::fabs(picked - raw), 1.0) << raw;
  EXPECT_EQ(picked / 2.0, std::round(picked / 2.0)) << picked;
  EXPECT_EQ(LiveTune.paramValues[kIonFocus], picked);
  char message[CP_MSG_SIZE] = "";
  cp_GetLastMsg(message, sizeof message);
  char expected[64];
  std::snprintf(expected, sizeof expected, "Parameter set at %.2lf.", picked);
  EXPECT_STREQ(message, expected);
  // The plot's own procedure is back and no cursor is installed.
  EXPECT_EQ(RampDisplay->cursorWindow, nullptr);
}

TEST_F(RampDialog, CancelPutsTheValueLineBack) {
  const int result = dragAndPress(-30, IDCANCEL);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(picked, 0.0) << "dropped left of the plot: the ramp's start";
  EXPECT_EQ(LiveTune.paramValues[kIonFocus], 120.0);
  EXPECT_EQ(RampDisplay->curves[0].value, 120.0);
  EXPECT_EQ(RampDisplay->cursorWindow, nullptr);
}

TEST_F(RampDialog, WithoutDisplayNothingRuns) {
  ASSERT_EQ(DisplayClose(), 0);
  EXPECT_EQ(RampCursorDialog(), kStatusDevelopment);
}

}  // namespace
