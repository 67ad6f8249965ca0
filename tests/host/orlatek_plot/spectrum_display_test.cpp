// The spectrum display against the controller host_run started (the data type comes from it):
// records built here as the controller sends them (scan points from high to low mass), put in the
// shared record buffer, shown by the display in a window of a stand-in shell, and painted with
// SpectrumPlotDraw into a metafile read back record by record: the plot's mapping, the bars and
// the line, the axis labels, the header and the ratio table. Two snapshots are left for people.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/scan_stats.h"
#include "host/orlatek/spectrum_display.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_plot/metafile_record.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// These two sizes reach SpectrumPlotDraw as the character cell, so each expected position here is
// a sum of them: the header, for example, starts at x = 8 and y = 16 / 4 = 4, and its second line
// lies at y = 20.
constexpr int kCell = 8;
constexpr int kLine = 16;

// The plot's mapping for a rectangle from (0, 0), as the layout puts it: left 5 cells in, top 3
// lines down, 8 cells narrower, and 3 lines (6 more with the ratio table) shorter than the
// rectangle below its top.
Mapping plotMapping(const RECT& rect, bool ratios, int logicalWidth, int logicalHeight) {
  // Worked for the 704 by 600 rectangle used in most tests: u = 40, v = 48, w = 704 - 64 = 640,
  // and a = 600 - 48 - 16 - 32 = 504, or 424 when six lines instead of one go to the ratio table.
  const int u = rect.left + 5 * kCell;
  const int v = rect.top + 3 * kLine;
  const int w = rect.right - rect.left - 8 * kCell;
  const int a = rect.bottom - v - kLine * (ratios ? 6 : 1) - 2 * kLine;
  Mapping m;
  m.mode = MM_ANISOTROPIC;
  m.windowOrigin = {0, 0};
  m.windowExtent = {logicalWidth, logicalHeight};
  // The origin is the bottom left corner of the plot and the vertical extent is negative, so
  // logical y grows upwards from the baseline. A test must give the same logical size as the
  // painter, since SegmentsUnder picks out the plot's segments by this mapping.
  m.viewportOrigin = {u, v + a};
  m.viewportExtent = {w, -a};
  return m;
}

// The y must match exactly, and the texts keep the order in which they were painted. Tests that
// join the cells of a table row depend on that order.
std::vector<std::string> textsAt(const Recording& r, LONG y) {
  std::vector<std::string> out;
  for (const TextSeen& t : r.texts) {
    if (t.at.y == y) out.push_back(t.text);
  }
  return out;
}

// Nothing is put between the parts, so the expected strings of the ratio table show the painter's
// own padding and no added blanks.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

// The usual path of a test is recordLoad, which fills the shared buffer and ScanStats, then show,
// which opens and updates the display, then painted, which records what the painter draws. These
// steps talk to each other through globals, so SetUp puts the ones the tests change back to known
// values.
class Spectrum : public ::testing::Test {
 protected:
  // This runs once for the suite. The last call fills the static handle that SetUp checks and
  // copies into IoHandle before each test.
  static void SetUpTestSuite() {
    char runString[] = "--script spectrum_none.mac";
    cp_InitAPI(GetModuleHandleA(nullptr), nullptr, runString);
    kelcfg_Register();
    tqil_Register();
    cp_OpCallByName("VEXO", 11, &handle, nullptr);
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NE(handle, 0);
    DisplayShellGet();
    TuneInitialised = 1;
    // Set again for each test because one test clears it. It has to come before InterfaceReset,
    // which is called on it.
    IoHandle = handle;
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
    DisplayParent = DisplayParentDefault;
    TuneMassBlock& block = LiveTune.tuneMassBlock;
    // The step of 0.1 amu is the one recordLoad also writes to the instrument. The header prints
    // it, and the line style derives its gap and end steps from it.
    block.scanStepSize = 0.1;
    block.dataFilterKind = 0.0;
    block.dataFilterParameter = 0.0;
    // Zero leaves the gap limit at the value derived from the scan step. A test that raises it
    // does not affect the next one.
    SpectrumGapLimit = 0;
    SpectrumDisplayScale = {};
    ScanStats = {};
  }
  void TearDown() override {
    // Several tests have already closed their display by now, so this also relies on DisplayClose
    // returning 0 when nothing is open.
    EXPECT_EQ(DisplayClose(), 0);
    EXPECT_EQ(SpectrumState, nullptr);
    MessagesPump();
    DisplayParent = DisplayParentDefault;
  }

  // The record into the shared buffer, as an acquisition leaves it, and the scan parameters that
  // refer to it. The instrument's scan type is set on the way (it decides the data type).
  ScanParams recordLoad(const std::vector<MsdatPoint>& points, double low, double high,
                        int scanType = 0, uint32_t threshold = 10) {
    // The record is built in a roomy scratch image first. The number of bytes that msdat_BuildScan
    // returns then sets the size of the shared block, the copy and ScanStats.recordBytes, so the
    // three agree.
    std::vector<uint8_t> image(65536);
    const long bytes =
        msdat_BuildScan(image.data(), static_cast<long>(image.size()), MSDAT_SCAN, 0,
                        points.data(), static_cast<long>(points.size()));
    // EXPECT is used in this helper because the ASSERT macros of googletest can only stand in a
    // function that returns void.
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(GlobalBufferEnsure(&DataBufferHandle, nullptr, static_cast<uint32_t>(bytes)), 0);
    void* block = GlobalLock(DataBufferHandle);
    std::memcpy(block, image.data(), static_cast<size_t>(bytes));
    GlobalUnlock(DataBufferHandle);
    // SpectrumDisplayUpdate needs this size: with 0 it returns 8470 and closes the display. So
    // recordLoad has to run before show.
    ScanStats.recordBytes = static_cast<uint32_t>(bytes);
    ScanStats.points = static_cast<uint32_t>(points.size());
    ScanParams params;
    params.lowMass = low;
    params.highMass = high;
    params.threshold = static_cast<int32_t>(threshold);
    params.samplesCode = 2;
    params.averages = 1;
    params.scanType = static_cast<int16_t>(scanType);
    // This is the address of the global handle, not a copy of its value, so the parameters still
    // refer to the right block if GlobalBufferEnsure later replaces the handle.
    params.runtimeReference = &DataBufferHandle;
    EXPECT_EQ(ScanSetupWrite(params, 0.1), 0);
    return params;
  }

  // Opens the display on the record and updates it.
  void show(const ScanParams& params, int style, int ratios, int dwell = 0,
            const SpectrumScale* scale = nullptr) {
    // A failed ASSERT here leaves only this helper, and the test body goes on. Tests that read
    // SpectrumState straight afterwards count on both calls having worked.
    ASSERT_EQ(SpectrumDisplayOpen(params, scale, style, ratios, dwell), 0);
    ASSERT_EQ(SpectrumDisplayUpdate(params, 1), 0);
  }

  // The rectangle is passed to the painter directly and need not match the size of the window,
  // which lets tests choose any width. The start value -1 is neither of the painter's expected
  // results, 0 for nothing drawn and 1 for drawn.
  static Recording painted(const RECT& rect, int* result = nullptr) {
    int drawn = -1;
    Recording r = MetafileRecord(
        [&](HDC dc) { drawn = SpectrumPlotDraw(dc, rect, kCell, kLine, 0); });
    if (result != nullptr) *result = drawn;
    return r;
  }

  static int handle;
};
int Spectrum::handle = 0;

// Four points high to low; the last lies below the low mass of 50 amu.
const std::vector<MsdatPoint> kFourPoints = {{60000, 100}, {30000, 50}, {10000, 25}, {4000, 80}};

TEST_F(Spectrum, OpenInstallsTheTypesOpsAndAWindowOfItsType) {
  show(recordLoad(kFourPoints, 50.0, 650.0), 0, 0);
  ASSERT_NE(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplaySpectrum);
  // The display type is also kept in the window's own extra bytes at offset 0, so it has to agree
  // with the global DisplayType.
  EXPECT_EQ(GetWindowWord(DisplayWindow, 0), kDisplaySpectrum);
  char title[64] = "";
  GetWindowTextA(DisplayWindow, title, sizeof title);
  EXPECT_STREQ(title, "Spectrum Scan");
  const DisplayTypeOps ops = DisplayTypeOpsGet(kDisplaySpectrum);
  EXPECT_EQ(ops.paint, &SpectrumPlotDraw);
  EXPECT_EQ(ops.close, &SpectrumDisplayClose);
  ASSERT_NE(SpectrumState, nullptr);
  EXPECT_EQ(SpectrumState->dataPresent, 1);
  EXPECT_EQ(SpectrumState->samples, 2);
  EXPECT_EQ(SpectrumState->threshold, 10u);
  EXPECT_DOUBLE_EQ(SpectrumState->scanStep, 0.1);
  // The window paints through the type's painter; the close by type frees the state.
  UpdateWindow(DisplayWindow);
  // TearDown closes once more after this, so the test covers closing both an open display and one
  // that is already gone.
  EXPECT_EQ(DisplayClose(), 0);
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  EXPECT_EQ(SpectrumState, nullptr);
}

TEST_F(Spectrum, WithoutDataNothingIsDrawn) {
  const ScanParams params = recordLoad(kFourPoints, 50.0, 650.0);
  // Opened but not updated: the state exists without a record, and the painter must return 0
  // before it draws even the axes or the header.
  ASSERT_EQ(SpectrumDisplayOpen(params, nullptr, 0, 0, 0), 0);
  int result = -1;
  const Recording r = painted({0, 0, 704, 600}, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(r.segments.empty());
  EXPECT_TRUE(r.texts.empty());
}

TEST_F(Spectrum, LayoutAndBarsOfTheFiftyToSixFiftyRange) {
  show(recordLoad(kFourPoints, 50.0, 650.0), 0, 0);
  const RECT rect{0, 0, 704, 600};
  int result = 0;
  const Recording r = painted(rect, &result);
  EXPECT_EQ(result, 1);
  // 60000 hundredths: shift 3, 7500 logical units wide; abundance top 100 (the record's
  // maximum), no shift.
  const Mapping plot = plotMapping(rect, false, 7500, 100);
  EXPECT_EQ(plot.viewportOrigin.x, 40);
  EXPECT_EQ(plot.viewportOrigin.y, 48 + 504);
  EXPECT_EQ(plot.viewportExtent.cx, 640);
  const std::vector<Segment> drawn = SegmentsUnder(r, plot);
  std::vector<std::pair<LONG, LONG>> bars;
  int axisSegments = 0;
  for (const Segment& s : drawn) {
    // A bar starts on the baseline and goes up. The vertical axis is drawn from the top down, from
    // y = 100 to 0, so this condition does not take it for a bar at x = 0.
    if (s.from.y == 0 && s.from.x == s.to.x) bars.push_back({s.from.x, s.to.y});
    if ((s.from.x == 0 && s.from.y == 100 && s.to.x == 0 && s.to.y == 0) ||
        (s.from.x == 0 && s.from.y == 0 && s.to.x == 7500 && s.to.y == 0)) {
      ++axisSegments;
    }
  }
  // (mass - 5000) >> 3; the point below 50 amu is not drawn.
  const std::vector<std::pair<LONG, LONG>> expected = {{6875, 100}, {3125, 50}, {625, 25}};
  // Traced: 55000 / 8 = 6875, 25000 / 8 = 3125 and 5000 / 8 = 625. The order is that of the
  // record, from high to low mass, and the comparison depends on it.
  EXPECT_EQ(bars, expected);
  EXPECT_EQ(axisSegments, 2);

  // The mass ticks in a band of one line under the plot: 80 positions give ticks every 20 amu
  // and labels every 100.
  Mapping band;
  band.mode = MM_ANISOTROPIC;
  // Unlike the plot, whose x starts at 0, the band counts x from mass zero, so its origin is the
  // low mass after the shift: 5000 >> 3 = 625.
  band.windowOrigin = {625, 0};
  band.windowExtent = {7500, kLine};
  band.viewportOrigin = {40, 552};
  band.viewportExtent = {640, kLine};
  const std::vector<Segment> ticks = SegmentsUnder(r, band);
  // Ticks at 60, 80 and so on up to 640 amu make 30, and the labelled masses 100 to 600 add six
  // segments.
  EXPECT_EQ(ticks.size(), 30u + 6u);
  // Multiplying by 8 undoes the shift and gives hundredths of amu again. Nothing is lost, because
  // a step of 20 amu is 2000 hundredths, or exactly 250 logical units.
  for (const Segment& s : ticks) EXPECT_EQ((s.from.x * 8) % 2000, 0) << s.from.x;

  // Mass labels centred under their masses one line below the plot, in device units.
  std::vector<TextSeen> massLabels;
  for (const TextSeen& t : r.texts) {
    if (t.at.y == 552 + kLine) massLabels.push_back(t);
  }
  ASSERT_EQ(massLabels.size(), 6u);
  for (size_t i = 0; i < massLabels.size(); ++i) {
    const int mass = 10000 * static_cast<int>(i + 1);
    EXPECT_EQ(massLabels[i].text, std::to_string(mass / 100));
    // Integer division rounds down: for 100 amu this is 40 + 5000 * 640 / 60000 = 40 + 53 = 93.
    EXPECT_EQ(massLabels[i].at.x, 40 + (mass - 5000) * 640 / 60000);
    EXPECT_EQ(massLabels[i].align & TA_CENTER, static_cast<UINT>(TA_CENTER));
    EXPECT_EQ(massLabels[i].mapping.windowExtent.cx, 1);
    EXPECT_EQ(massLabels[i].mapping.viewportExtent.cx, 1);
    EXPECT_EQ(massLabels[i].mapping.viewportOrigin.x, 0);
  }
  // Abundance labels 0 to 100 every 10 % right of u - cell x (length + 1), centred on their value.
  std::vector<TextSeen> abundanceLabels;
  for (const TextSeen& t : r.texts) {
    // Left of the plot there are also the header lines, at y = 4 and 20. The limit of 32 keeps
    // them out and still admits the top abundance label at y = 40.
    if (t.at.x < 40 && t.at.y > 48 - kLine) abundanceLabels.push_back(t);
  }
  ASSERT_EQ(abundanceLabels.size(), 11u);
  for (size_t i = 0; i < abundanceLabels.size(); ++i) {
    // The value is in hundredths of a percent. For 100 % the text has three characters, so x = 40
    // - 8 * 4 = 8 and y = 552 - 504 - 8 = 40; for 0 % they are 24 and 544.
    const int value = 1000 * static_cast<int>(i);
    const std::string text = std::to_string(value / 100);
    EXPECT_EQ(abundanceLabels[i].text, text);
    EXPECT_EQ(abundanceLabels[i].at.x, 40 - kCell * static_cast<int>(text.size() + 1));
    EXPECT_EQ(abundanceLabels[i].at.y, 552 - value * 504 / 10000 - kLine / 2);
  }
  // The mapping ends reset.
  ASSERT_FALSE(r.mappings.empty());
  // The painter must leave a one to one mapping with its origin at zero, or whatever is drawn next
  // in the same device context would be scaled and shifted.
  const Mapping& last = r.mappings.back();
  EXPECT_EQ(last.windowExtent.cx, 1);
  EXPECT_EQ(last.windowExtent.cy, 1);
  EXPECT_EQ(last.viewportExtent.cx, 1);
  EXPECT_EQ(last.viewportExtent.cy, 1);
  EXPECT_EQ(last.viewportOrigin.x, 0);
  EXPECT_EQ(last.viewportOrigin.y, 0);
}

TEST_F(Spectrum, RatioTableMakesThePlotFiveLinesShorter) {
  const RECT rect{0, 0, 704, 600};
  show(recordLoad(kFourPoints, 50.0, 650.0), 0, 1);
  const Recording with = painted(rect);
  EXPECT_EQ(DisplayClose(), 0);
  show(recordLoad(kFourPoints, 50.0, 650.0), 0, 0);
  const Recording without = painted(rect);
  const Mapping shown = plotMapping(rect, true, 7500, 100);
  const Mapping hidden = plotMapping(rect, false, 7500, 100);
  // Both extents are negative, so the difference is too: -504 - (-424) = -80, which is five lines
  // of 16.
  EXPECT_EQ(hidden.viewportExtent.cy - shown.viewportExtent.cy, -5 * kLine);
  EXPECT_FALSE(SegmentsUnder(with, shown).empty());
  // Finding nothing under the taller mapping shows that the plot was laid out for the table only
  // once, not drawn at both heights.
  EXPECT_TRUE(SegmentsUnder(with, hidden).empty());
  EXPECT_FALSE(SegmentsUnder(without, hidden).empty());
}

TEST_F(Spectrum, FixedScaleFromNotBelowToDrawsWithTopFromPlusOne) {
  // The members are the fixed flag, From and To. With From at 500 and To at 200 the range would be
  // negative, so the painter takes 501 as the top and the plot is one logical unit high.
  const SpectrumScale scale{1, 500, 200};
  show(recordLoad({{60000, 600}, {30000, 100}}, 50.0, 650.0), 0, 0, 0, &scale);
  const RECT rect{0, 0, 704, 600};
  const Recording r = painted(rect);
  const Mapping plot = plotMapping(rect, false, 7500, 1);  // T - B = 501 - 500
  std::vector<std::pair<LONG, LONG>> bars;
  for (const Segment& s : SegmentsUnder(r, plot)) {
    if (s.from.y == 0 && s.from.x == s.to.x) bars.push_back({s.from.x, s.to.y});
  }
  // Abundances are held within the scale: 600 is cut to the top and gives height 1, while 100 lies
  // below 500 and gives a bar of height 0 that is still recorded.
  const std::vector<std::pair<LONG, LONG>> expected = {{6875, 1}, {3125, 0}};
  EXPECT_EQ(bars, expected);
  const std::vector<std::string> second = textsAt(r, kLine / 4 + kLine);
  ASSERT_EQ(second.size(), 1u);
  // The header shows From and To as they were given, not the corrected top of 501.
  EXPECT_EQ(second[0], "2 peaks  Base: 600.00 From 500 To 200");
}

TEST_F(Spectrum, UnfixedScaleRecordMeansAutoscale) {
  const SpectrumScale scale{0, 500, 200};
  show(recordLoad(kFourPoints, 50.0, 650.0), 0, 0, 0, &scale);
  // A record whose fixed flag is 0 is dropped when the display opens, so its 500 and 200 must not
  // reach the header or the plot.
  EXPECT_EQ(SpectrumState->scale, nullptr);
  const Recording r = painted({0, 0, 704, 600});
  const std::vector<std::string> second = textsAt(r, kLine / 4 + kLine);
  ASSERT_EQ(second.size(), 1u);
  // The count is that of the points in the record. It includes the one at 40 amu, which lies below
  // the scan range and gets no bar.
  EXPECT_EQ(second[0], "4 peaks  Base: 600.00  Abundance: 100");
}

TEST_F(Spectrum, FullHeaderWithDataTypeAndFilter) {
  struct Row {
    int scanType;  // the instrument's scan type: 1 FNORM gives data type 1, 2 RNORM type 2
    double filter;
    int dwell;
    const char* first;
    const char* second;
  };
  // Scan type and filter combine as follows: with both 0 no type is shown, type 1 puts "F Raw,"
  // before the filter's name, and type 2 shows "Raw" in place of that name. The parameter 1.5 is
  // set for each row but appears only with filter 4, not with STD.
  const Row rows[] = {
      {0, 0.0, 0, "Scan: 50.00 - 650.00 Samples: 2 Thresh: 10 Step: 0.10",
       "4 peaks  Base: 600.00  Abundance: 100"},
      {1, 4.0, 0, "Scan: 50.00 - 650.00 Samples: 2 Thresh: 10 Step: 0.10",
       "4 peaks  Base: 600.00  Abundance: 100 Type: F Raw,ERES 1.5"},
      {2, 4.0, 0, "Scan: 50.00 - 650.00 Samples: 2 Thresh: 10 Step: 0.10",
       "4 peaks  Base: 600.00  Abundance: 100 Type: Raw 1.5"},
      {0, 4.0, 0, "Scan: 50.00 - 650.00 Samples: 2 Thresh: 10 Step: 0.10",
       "4 peaks  Base: 600.00  Abundance: 100 Type: ERES 1.5"},
      {1, 0.0, 0, "Scan: 50.00 - 650.00 Samples: 2 Thresh: 10 Step: 0.10",
       "4 peaks  Base: 600.00  Abundance: 100 Type: F Raw,STD"},
      // A SIM display: the dwell, and no type.
      {1, 4.0, 50, "SIM: dwell at 50 msec.", "4 peaks  Base: 600.00  Abundance: 100"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.second);
    // The filter is set before the display opens, as its name and parameter are expected in the
    // header painted afterwards.
    LiveTune.tuneMassBlock.dataFilterKind = row.filter;
    LiveTune.tuneMassBlock.dataFilterParameter = 1.5;
    show(recordLoad(kFourPoints, 50.0, 650.0, row.scanType), 0, 0, row.dwell);
    EXPECT_EQ(SpectrumState->dataType, row.scanType);
    const Recording r = painted({0, 0, 704, 600});
    const std::vector<std::string> first = textsAt(r, kLine / 4);
    const std::vector<std::string> second = textsAt(r, kLine / 4 + kLine);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], row.first);
    EXPECT_EQ(second[0], row.second);
    // textsAt looks at y alone, so the left margin of one cell is checked separately here.
    for (const TextSeen& t : r.texts) {
      if (t.at.y == kLine / 4) {
        EXPECT_EQ(t.at.x, kCell);
      }
    }
    // Each row needs a display of its own. If an ASSERT above ends the test early, TearDown does
    // the closing.
    EXPECT_EQ(DisplayClose(), 0);
  }
}

TEST_F(Spectrum, CompactHeaderInANarrowPaneOfTheEditor) {
  HWND pane = PlainParentCreate(400, 300);
  DisplayParent = pane;
  const SpectrumScale scale{1, 0, 5000};
  struct Row {
    HWND parent;
    RECT rect;
    const SpectrumScale* scale;
    const char* first;
    const char* second;
  };
  // The compact form needs both a parent other than the default one and a rectangle of at most 57
  // cells: 456 / 8 = 57 is still compact, 464 / 8 = 58 is not. The last row is narrow enough but
  // has the default parent, so it gets the full texts.
  const Row rows[] = {
      {pane, {0, 0, 400, 300}, nullptr, "Scan: 50.00 - 650.00     4 peaks",
       "Base:  600.00  Abundance:     100"},
      {pane, {0, 0, 456, 300}, &scale, "Scan: 50.00 - 650.00     4 peaks",
       "Base:  600.00  Scale From       0 To    5000"},
      // Wider than 57 cells, or in the default parent: the full texts.
      {pane, {0, 0, 464, 300}, nullptr, "Scan: 50.00 - 650.00 Samples: 2 Thresh: 10 Step: 0.10",
       "4 peaks  Base: 600.00  Abundance: 100"},
      {DisplayParentDefault, {0, 0, 400, 300}, nullptr,
       "Scan: 50.00 - 650.00 Samples: 2 Thresh: 10 Step: 0.10",
       "4 peaks  Base: 600.00  Abundance: 100"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.second);
    DisplayParent = row.parent;
    show(recordLoad(kFourPoints, 50.0, 650.0), 0, 0, 0, row.scale);
    // Checks that the window was really created under the row's parent, since the choice of header
    // depends on it.
    EXPECT_EQ(GetParent(DisplayWindow) == DisplayParentDefault, row.parent == DisplayParentDefault);
    const Recording r = painted(row.rect);
    const std::vector<std::string> first = textsAt(r, kLine / 4);
    const std::vector<std::string> second = textsAt(r, kLine / 4 + kLine);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], row.first);
    EXPECT_EQ(second[0], row.second);
    EXPECT_EQ(DisplayClose(), 0);
  }
  // The global lets go of the pane before the pane is destroyed, so that it does not keep the
  // handle of a dead window.
  DisplayParent = DisplayParentDefault;
  DestroyWindow(pane);
}

TEST_F(Spectrum, LineStyleGoesDownToTheBaselineOverGapsAndAtBothEnds) {
  // 100 to 200 amu: no shift, 10000 units wide; scan step 0.1: gap step 20 (against the high to
  // low order: -20), gap limit 40 unless the setting is larger, end step 10.
  const std::vector<MsdatPoint> points = {
      {19000, 100}, {18990, 80}, {18980, 60}, {15000, 90}, {14990, 50}};
  const RECT rect{0, 0, 704, 600};
  const Mapping plot = plotMapping(rect, false, 10000, 100);
  using Seg = std::vector<std::pair<POINT, POINT>>;
  // Only segments under the plot's mapping are taken, which leaves out the ticks drawn in the band
  // below. Their order is kept.
  auto segmentsOf = [&](const Recording& r) {
    Seg out;
    for (const Segment& s : SegmentsUnder(r, plot)) out.push_back({s.from, s.to});
    return out;
  };
  // Order and direction count here, because the expected lists follow the pen: the points, the
  // left end, back to the first point for the right end, then the axes. POINT has no comparison of
  // its own, so the coordinates are compared one by one.
  auto same = [](const Seg& a, const Seg& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].first.x != b[i].first.x || a[i].first.y != b[i].first.y ||
          a[i].second.x != b[i].second.x || a[i].second.y != b[i].second.y) {
        return false;
      }
    }
    return true;
  };
  auto text = [](const Seg& s) {
    std::string out;
    for (const auto& p : s) {
      char one[64];
      std::snprintf(one, sizeof one, "(%d,%d)-(%d,%d) ", static_cast<int>(p.first.x),
                    static_cast<int>(p.first.y), static_cast<int>(p.second.x),
                    static_cast<int>(p.second.y));
      out += one;
    }
    return out;
  };
  // Threshold 10: the baseline at 10.
  show(recordLoad(points, 100.0, 200.0, 0, 10), 1, 0);
  const Seg gap = segmentsOf(painted(rect));
  // The x values are hundredths of amu less 10000. From 8980 to 5000 the distance is 3980, far
  // above the limit of 40, so the line drops at 8980 - 20 = 8960 and rises again from 5000 + 20 =
  // 5020. The ends use the step of 10: 4990 - 10 = 4980 and 9000 + 10 = 9010.
  const Seg expectedGap = {
      {{9000, 100}, {8990, 80}}, {{8990, 80}, {8980, 60}},
      {{8980, 60}, {8960, 10}},    // down at the previous mass less the gap step
      {{8960, 10}, {5020, 10}},    // along the baseline to x less the (negative) gap step
      {{5020, 10}, {5000, 90}},  {{5000, 90}, {4990, 50}},
      {{4990, 50}, {4980, 10}},  {{4980, 10}, {0, 10}},      // the left end
      {{9000, 100}, {9010, 10}}, {{9010, 10}, {10000, 10}},  // the right end
      {{0, 100}, {0, 0}},        {{0, 0}, {10000, 0}},       // the axes
  };
  EXPECT_TRUE(same(gap, expectedGap)) << text(gap);
  EXPECT_EQ(DisplayClose(), 0);

  // A gap limit above the distance: the line runs straight on.
  SpectrumGapLimit = 2000 * 2;
  show(recordLoad(points, 100.0, 200.0, 0, 10), 1, 0);
  const Seg straight = segmentsOf(painted(rect));
  const Seg expectedStraight = {
      {{9000, 100}, {8990, 80}}, {{8990, 80}, {8980, 60}}, {{8980, 60}, {5000, 90}},
      {{5000, 90}, {4990, 50}},  {{4990, 50}, {4980, 10}}, {{4980, 10}, {0, 10}},
      {{9000, 100}, {9010, 10}}, {{9010, 10}, {10000, 10}}, {{0, 100}, {0, 0}},
      {{0, 0}, {10000, 0}},
  };
  EXPECT_TRUE(same(straight, expectedStraight)) << text(straight);
}

TEST_F(Spectrum, RatiosFromTheScanStatisticsAndTheirTable) {
  const ScanParams params = recordLoad(kFourPoints, 50.0, 650.0);
  // The statistics have to be in place before show, which is where the ratios are worked out and
  // stored in SpectrumState.
  ScanStats.mass[0] = 69.0;
  ScanStats.mass[1] = 219.0;
  ScanStats.mass[2] = 502.0;
  ScanStats.abundance[0] = 1000.0;
  ScanStats.abundance[1] = 500.0;
  ScanStats.abundance[2] = 0.0;
  ScanStats.isotopeMass[0] = 70.0;
  ScanStats.isotopeMass[1] = 220.0;
  ScanStats.isotopeMass[2] = 503.0;
  ScanStats.isotopeAbundance[0] = 100.0;
  ScanStats.isotopeAbundance[1] = 250.0;
  ScanStats.isotopeAbundance[2] = 7.0;
  // Centroid mode is still off, so this value must not show: the first row of the table has to
  // read 69.00.
  ScanStats.centroid[0] = 69.01;
  show(params, 0, 1);
  // The relative abundance is taken against the first tune mass, 500 / 1000 = 50 %. The isotope
  // ratio is taken against the abundance in the same row, 250 / 500 = 50 %.
  EXPECT_DOUBLE_EQ(SpectrumState->relativeAbundance[0], 100.0);
  EXPECT_DOUBLE_EQ(SpectrumState->relativeAbundance[1], 50.0);
  EXPECT_DOUBLE_EQ(SpectrumState->relativeAbundance[2], 0.0);
  EXPECT_DOUBLE_EQ(SpectrumState->isotopeRatio[0], 10.0);
  EXPECT_DOUBLE_EQ(SpectrumState->isotopeRatio[1], 50.0);
  EXPECT_DOUBLE_EQ(SpectrumState->isotopeRatio[2], 0.0);  // no abundance to divide by

  // The table three lines below the plot (48 + 424), one row per tune mass.
  const RECT rect{0, 0, 704, 600};
  const Recording r = painted(rect);
  // That is 48 + 424 + 48 = 520, with the three rows following at 536, 552 and 568.
  const LONG headerY = 48 + 424 + 3 * kLine;
  EXPECT_EQ(joined(textsAt(r, headerY)), "MassAbundRel AbundIso MassIso AbundIso Ratio");
  EXPECT_EQ(joined(textsAt(r, headerY + kLine)),
            "  69.00    1000  100.00      70.00       100     10.00");
  EXPECT_EQ(joined(textsAt(r, headerY + 2 * kLine)),
            " 219.00     500   50.00     220.00       250     50.00");
  EXPECT_EQ(joined(textsAt(r, headerY + 3 * kLine)),
            " 502.00       0    0.00     503.00         7      0.00");
  EXPECT_EQ(DisplayClose(), 0);

  // In centroid mode the centroid masses and "m/z"; a huge ratio is capped.
  ScanStats.centroidMode = 1;
  ScanStats.isotopeCentroid[0] = 70.02;
  // A tiny first abundance drives both kinds of ratio over the cap: 1e7 / 1e-3 * 100 = 1e12 and
  // 100 / 1e-3 * 100 = 1e7, each held at 999999.99.
  ScanStats.abundance[0] = 1e-3;
  ScanStats.abundance[1] = 1e7;
  show(params, 0, 1);
  EXPECT_DOUBLE_EQ(SpectrumState->relativeAbundance[1], 999999.99);
  EXPECT_DOUBLE_EQ(SpectrumState->isotopeRatio[0], 999999.99);
  const Recording c = painted(rect);
  EXPECT_EQ(joined(textsAt(c, headerY)), "m/zAbundRel AbundIso m/zIso AbundIso Ratio");
  const std::string row = joined(textsAt(c, headerY + kLine));
  // The mass cell is seven characters wide. Only the two masses are checked in this row, since the
  // other cells hold the extreme values.
  EXPECT_EQ(row.substr(0, 7), "  69.01");
  EXPECT_NE(row.find("70.02"), std::string::npos) << row;
}

TEST_F(Spectrum, UpdateOfAnotherDisplayDoesNothing) {
  const ScanParams params = recordLoad(kFourPoints, 50.0, 650.0);
  ASSERT_EQ(TextDisplayOpen(kDisplayTextStatus), 0);
  HWND text = DisplayWindow;
  // An update meant for a spectrum returns 0 and leaves the text display alone, so a caller need
  // not check which display is open.
  EXPECT_EQ(SpectrumDisplayUpdate(params, 1), 0);
  EXPECT_EQ(DisplayWindow, text);
  EXPECT_EQ(DisplayType, kDisplayTextStatus);
  // And with no display at all.
  EXPECT_EQ(DisplayClose(), 0);
  EXPECT_EQ(SpectrumDisplayUpdate(params, 1), 0);
}

TEST_F(Spectrum, UpdateWithoutARecordSizeClosesWithDevelopmentError) {
  const ScanParams params = recordLoad(kFourPoints, 50.0, 650.0);
  ASSERT_EQ(SpectrumDisplayOpen(params, nullptr, 0, 0, 0), 0);
  // The handle is kept because DisplayWindow becomes null on closing, and IsWindow then shows that
  // the window itself is gone too.
  HWND window = DisplayWindow;
  ScanStats.recordBytes = 0;
  EXPECT_EQ(SpectrumDisplayUpdate(params, 1), 8470);
  EXPECT_EQ(SpectrumState, nullptr);
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(Spectrum, UpdateKeepsACopyOfItsOwn) {
  const ScanParams params = recordLoad(kFourPoints, 50.0, 650.0);
  show(params, 0, 0);
  // The shared buffer is reused: the display still shows its copy.
  void* block = GlobalLock(DataBufferHandle);
  // Only the contents are wiped. ScanStats.recordBytes keeps its value, so the update further down
  // fails on the record itself and not on a missing size.
  std::memset(block, 0, ScanStats.recordBytes);
  GlobalUnlock(DataBufferHandle);
  const Recording r = painted({0, 0, 704, 600});
  int bars = 0;
  for (const Segment& s : SegmentsUnder(r, plotMapping({0, 0, 704, 600}, false, 7500, 100))) {
    if (s.from.y == 0 && s.from.x == s.to.x) ++bars;
  }
  EXPECT_EQ(bars, 3);
  // An update from a buffer without a record fails and closes the display.
  EXPECT_NE(SpectrumDisplayUpdate(params, 1), 0);
  EXPECT_EQ(SpectrumState, nullptr);
  EXPECT_EQ(DisplayWindow, nullptr);
}

TEST_F(Spectrum, OpenFailsWithoutAnInterfaceAndLeavesNothingOpen) {
  const ScanParams params = recordLoad(kFourPoints, 50.0, 650.0);
  // Without an interface the open must fail before it leaves any state or window behind. The
  // second case, with the handle restored, gets as far as the window and has to undo what was set
  // up by then.
  IoHandle = 0;
  EXPECT_EQ(SpectrumDisplayOpen(params, nullptr, 0, 0, 0), 8008);
  EXPECT_EQ(SpectrumState, nullptr);
  EXPECT_EQ(DisplayWindow, nullptr);
  IoHandle = handle;
  DisplayParent = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x7ff0));  // no window
  EXPECT_EQ(SpectrumDisplayOpen(params, nullptr, 0, 0, 0), 8500);
  EXPECT_EQ(SpectrumState, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  DisplayParent = DisplayParentDefault;
}

// A spectrum of calibrant-like peaks over 50 to 650 amu with a little noise, high to low.
std::vector<MsdatPoint> calibrantSpectrum() {
  struct Peak {
    int mass;
    int abundance;
  };
  const Peak peaks[] = {{6900, 9000}, {6990, 800},  {10000, 1500}, {11900, 1200},
                        {13100, 4200}, {21900, 5200}, {22000, 300},  {26400, 1100},
                        {41400, 400},  {50200, 700},  {50300, 60},   {61400, 150}};
  std::vector<MsdatPoint> points;
  // The masses are hundredths of amu in steps of 0.1 amu, going down because records run from high
  // to low mass.
  for (int m = 64000; m >= 5000; m -= 10) {
    uint32_t abundance = 0;
    for (const Peak& p : peaks) {
      const int d = m - p.mass;
      // Each peak is a triangle that reaches zero 0.3 amu from its centre, so it covers five
      // points. The one at 69 amu gives 3000, 6000, 9000, 6000, 3000.
      if (d > -30 && d < 30) {
        abundance += static_cast<uint32_t>(p.abundance * (30 - (d < 0 ? -d : d)) / 30);
      }
    }
    // Every 97th step, that is every 9.7 amu, gets a small point unless a peak already covers it.
    if (abundance == 0 && (m / 10) % 97 == 0) abundance = 20;  // sparse noise
    // Zero abundances are left out, so the record has gaps between the peaks for the line style to
    // handle.
    if (abundance > 0) points.push_back({static_cast<uint32_t>(m), abundance});
  }
  return points;
}

// Repaints the display and leaves the message queue time to settle before the picture is taken.
// Without a folder in UIDRIVER_SNAPSHOTS the painting still runs but no file is written. The
// picture shows the shell's whole frame, not just the display.
void snapshot(const char* name) {
  InvalidateRect(DisplayWindow, nullptr, TRUE);
  UpdateWindow(DisplayWindow);
  MessagesPump();
  Sleep(300);
  MessagesPump();
  const std::string folder = EnvironmentGet("UIDRIVER_SNAPSHOTS");
  if (!folder.empty()) {
    EXPECT_TRUE(uidriver::Driver::windowSnapshot(DisplayShellGet().frame, folder + "/" + name));
  }
}

TEST_F(Spectrum, Snapshots) {
  const std::vector<MsdatPoint> points = calibrantSpectrum();
  ScanStats.mass[0] = 69.0;
  ScanStats.mass[1] = 219.0;
  ScanStats.mass[2] = 502.0;
  ScanStats.abundance[0] = 9000.0;
  ScanStats.abundance[1] = 5200.0;
  ScanStats.abundance[2] = 700.0;
  ScanStats.isotopeMass[0] = 70.0;
  ScanStats.isotopeMass[1] = 220.0;
  ScanStats.isotopeMass[2] = 503.0;
  ScanStats.isotopeAbundance[0] = 90.0;
  ScanStats.isotopeAbundance[1] = 300.0;
  ScanStats.isotopeAbundance[2] = 60.0;
  const ScanParams params = recordLoad(points, 50.0, 650.0, 0, 100);
  ASSERT_EQ(SpectrumDisplayOpen(params, nullptr, 0, 1, 0), 0);
  ASSERT_EQ(SpectrumDisplayUpdate(params, 0), 0);
  snapshot("spectrum_bars.png");
  EXPECT_EQ(DisplayClose(), 0);
  // A limit of 1 amu joins neighbouring peaks: the last point of the peak at 69 amu and the first
  // of the one at 69.9 are 6920 and 6970, 50 apart, which the derived limit of 40 would treat as a
  // gap.
  SpectrumGapLimit = 100;
  ASSERT_EQ(SpectrumDisplayOpen(params, nullptr, 1, 0, 0), 0);
  ASSERT_EQ(SpectrumDisplayUpdate(params, 0), 0);
  snapshot("spectrum_line.png");
}

}  // namespace
