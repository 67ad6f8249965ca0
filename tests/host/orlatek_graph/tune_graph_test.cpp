// The Tune Graph against the controller host_run started (the panel reads its readbacks): its
// layout as numbers for each kind of display, its cell and Stop button windows, the cells' load
// from records built with the data-record library, and the painters read back from metafiles.
// Snapshots of one row, two rows and the compact layout are left for people.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/tab_layout.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_graph/graph_world.h"
#include "tests/host/orlatek_scan/built_records.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// Fixed cell sizes passed to the display in place of the font's own, so the expected pixel numbers
// do not depend on the font.
constexpr int kCell = 8;
constexpr int kLine = 16;

// Each window reaches 5 amu to both sides of its mass, which makes 101 points at 0.1 amu.
const std::vector<TuneMassSetup> kThreeMasses = {{69.0, 64.0, 74.0}, {219.0, 214.0, 224.0},
                                            {502.0, 497.0, 507.0}};

// A bell over tune mass k's window at 0.1 amu.
void massLoad(int k, uint32_t height, uint32_t base = 100) {
  const TuneMassWindow& w = LiveTune.tuneMassBlock.windows[k - 1];
  // Rounded, not truncated, because a bound times 100 may come out just below the whole number.
  // 64.0 to 74.0 becomes 6400 to 7400, and 1000 / 10 + 1 gives 101 points.
  const auto low = static_cast<uint32_t>(std::lround(w.lowBound * 100));
  const auto high = static_cast<uint32_t>(std::lround(w.highBound * 100));
  const int points = static_cast<int>((high - low) / 10) + 1;
  MassRecordPut(k, ProfileRecordBuild(low, high, PeakShape(points, height, base)));
}

// Gives a child's rectangle in its parent's client coordinates, the system the layout uses, so the
// two compare directly. The two corners of the RECT are mapped as two points.
RECT childRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Each test starts from a freshly loaded configuration with three masses and no display, opens the
// display itself, and may leave it open for TearDown to close. The peak statistics, the live
// record and DisplayParent are globals, so SetUp puts them back before every test.
class TuneGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_EQ(GraphConfigure(GraphWorldGet().heron ? 4 : 3), 0);
    // Statistics measured by an earlier test would otherwise still be there for a mass this test
    // never loads.
    for (PeakStats& stats : PeakStatsOf) stats = PeakStats{};
    DisplayParent = DisplayParentDefault;
    TuneMassesSet(kThreeMasses);
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    // Also expected to be 0 when the test has already closed its display, as the tests that loop
    // over cases do.
    EXPECT_EQ(DisplayClose(), 0);
    EXPECT_EQ(TuneGraph, nullptr);
    EXPECT_EQ(DisplayStopRequest, nullptr) << "the stop hook outlived the display";
    EXPECT_EQ(DisplayTypeOpsGet(kDisplayProfile).paint, nullptr);
    MessagesPump();
    DisplayParent = DisplayParentDefault;
    // Destroyed only after the display inside it has closed and its remaining messages are
    // handled.
    if (pane != nullptr) DestroyWindow(pane);
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // The display opens in a plain pane of the given size instead of the shell's MDI client.
  void paneUse(int width, int height) {
    pane = PlainParentCreate(width, height);
    ASSERT_NE(pane, nullptr);
    // Takes effect at the next TuneGraphOpen, so paneUse must come before it. Callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE because a failed ASSERT here leaves only this helper, not
    // the test.
    DisplayParent = pane;
  }

  static Recording cellPainted(int r, int k, const RECT& rect, int* result = nullptr) {
    // Row and mass count from 1 and the display must be open. The -1 remains if the recorder never
    // runs the painter, which keeps that case apart from a painter returning 0.
    int drawn = -1;
    Recording rec = MetafileRecord([&](HDC dc) {
      drawn = TuneGraphCellDraw(&TuneGraph->cells[r - 1][k - 1], dc, rect, kCell, kLine);
    });
    if (result != nullptr) *result = drawn;
    return rec;
  }

  HWND pane = nullptr;
  int openBefore = 0;
};

// ---- Layout ---------------------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  int masses;
  int rows;
  int stop;
  int panel;
  // Whether the display sits in a plain pane matters by itself: the same 480 by 250 gives compact
  // cells in a pane and a widened layout in the shell.
  bool inPane;
  int width, height;  // the parent rectangle
  int wantWidth, wantHeight;
  int cellWidth, cellHeight;
  // All zero when the case has no Stop button; panelAt works the same way for the panel.
  TuneGraphStopRect stopRect;
  POINT panelAt;
};

TEST_F(TuneGraphTest, LayoutByKindOfDisplay) {
  // cw 8, lh 16: cells run from the left with gaps of 4, rows from the top without gaps, and the
  // last 2 lines stay for the axis.
  const LayoutCase cases[] = {
      {"plain", 3, 1, 0, 0, false, 800, 400, 800, 400, 264, 368, {}, {0, 0}},
      // 21 x 3 + 10 columns for the Stop button: 584 wide; the button 6 cells wide at half height.
      {"stop", 3, 2, 1, 0, false, 400, 300, 584, 300, 168, 134, {524, 150, 48, 28}, {0, 0}},
      // The panel takes the last 30 cells, the cells end one cell before it.
      {"panel", 2, 1, 0, 1, true, 600, 300, 600, 300, 174, 268, {}, {360, 16}},
      // A pane narrower than 21 x 3 + 1 = 64 cells: 13 x 3 + 1 columns, 13 lines.
      {"compact", 3, 1, 0, 0, true, 480, 250, 480, 250, 157, 218, {}, {0, 0}},
      {"compact small", 3, 1, 0, 0, true, 200, 100, 320, 248, 104, 216, {}, {0, 0}},
      // The same width in the shell is no reason to be compact: 64 cells.
      {"not compact", 3, 1, 0, 0, false, 480, 250, 512, 250, 168, 218, {}, {0, 0}},
  };
  // In the plain case three cells of 264 and two gaps of 4 make 800, and 400 less two lines of 16
  // leaves 368. With two rows in 300 the remaining 268 is shared as 134 each. In the panel case
  // the cells end at 2 x 174 + 4 = 352, and the panel starts one cell later at 360, which is 600
  // less 30 cells.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TuneMassSetup> masses(kThreeMasses.begin(), kThreeMasses.begin() + c.masses);
    TuneMassesSet(masses);
    if (c.inPane) {
      ASSERT_NO_FATAL_FAILURE(paneUse(c.width, c.height));
    }
    ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
    // The display is opened plain and its fields are then set by hand, so the computation sees the
    // case's rows, button and panel without their windows being made. The result goes into a local
    // record and moves nothing on the screen.
    TuneGraph->rows = c.rows;
    TuneGraph->stopButtonShown = c.stop;
    TuneGraph->panelShown = c.panel;
    TuneGraphLayoutRecord layout;
    TuneGraphLayoutCompute(RECT{0, 0, c.width, c.height}, &layout, kCell, kLine);
    EXPECT_EQ(layout.width, c.wantWidth);
    EXPECT_EQ(layout.height, c.wantHeight);
    for (int r = 0; r < c.rows; ++r) {
      for (int k = 0; k < c.masses; ++k) {
        const RECT& cell = layout.cells[r][k];
        // In the stop case the lefts are 0, 172 and 344, so the third cell ends at 512, 12 pixels
        // before the button at 524.
        const int left = k * (c.cellWidth + kCell / 2);
        const int top = r * c.cellHeight;
        EXPECT_TRUE(sameRect(cell, RECT{left, top, left + c.cellWidth, top + c.cellHeight}))
            << "row " << r + 1 << " mass " << k + 1 << ": " << cell.left << "," << cell.top
            << "," << cell.right << "," << cell.bottom;
      }
    }
    EXPECT_EQ(layout.stop.x, c.stopRect.x);
    EXPECT_EQ(layout.stop.y, c.stopRect.y);
    EXPECT_EQ(layout.stop.width, c.stopRect.width);
    EXPECT_EQ(layout.stop.height, c.stopRect.height);
    EXPECT_EQ(layout.panel.x, c.panelAt.x);
    EXPECT_EQ(layout.panel.y, c.panelAt.y);
    EXPECT_EQ(DisplayClose(), 0);
    if (pane != nullptr) {
      DestroyWindow(pane);
      // Cleared so that TearDown does not destroy the pane a second time; the parent goes back to
      // the default because the next case may belong in the shell.
      pane = nullptr;
      DisplayParent = DisplayParentDefault;
    }
  }
}

// ---- Windows --------------------------------------------------------------------------------------

TEST_F(TuneGraphTest, CellAndStopWindows) {
  // The arguments ask for a Stop button, no panel and two rows.
  ASSERT_EQ(TuneGraphOpen(1, 0, 2, kCell, kLine), 0);
  ASSERT_NE(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayProfile);
  // The display keeps its type in the first word of its window's extra bytes, and it must agree
  // with the global.
  EXPECT_EQ(GetWindowWord(DisplayWindow, 0), kDisplayProfile);
  char title[32] = "";
  GetWindowTextA(DisplayWindow, title, sizeof title);
  EXPECT_STREQ(title, "Profile Scan");
  EXPECT_NE(DisplayStopRequest, nullptr);
  EXPECT_EQ(DisplayTypeOpsGet(kDisplayProfile).close, &TuneGraphClose);
  for (int r = 1; r <= 2; ++r) {
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(testing::Message() << "row " << r << " mass " << k);
      // Cell ids run on from 20, three to a row: row 1 has 20 to 22, and mass 1 of row 2 has 20 +
      // 3 + 0 = 23.
      HWND cell = GetDlgItem(DisplayWindow, 20 + 3 * (r - 1) + (k - 1));
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell, TuneGraph->cells[r - 1][k - 1].window);
      char name[32] = "";
      GetClassNameA(cell, name, sizeof name);
      EXPECT_STREQ(name, "Tune Graph");
      EXPECT_TRUE(IsWindowVisible(cell));
      EXPECT_TRUE(sameRect(childRect(cell), TuneGraph->layout.cells[r - 1][k - 1]));
      // Mouse input goes through to the display.
      EXPECT_EQ(SendMessageA(cell, WM_NCHITTEST, 0, MAKELPARAM(5, 5)), HTTRANSPARENT);
    }
  }
  // Id 1 is IDOK, the id dialog handling gives to the Enter key.
  HWND stop = GetDlgItem(DisplayWindow, 1);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop, TuneGraph->stopButton);
  char text[16] = "";
  GetWindowTextA(stop, text, sizeof text);
  EXPECT_STREQ(text, "Stop");
  // The low four bits of a button's style hold its kind; the rest are flags that do not matter
  // here.
  EXPECT_EQ(GetWindowLongA(stop, GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
  const TuneGraphStopRect& at = TuneGraph->layout.stop;
  EXPECT_TRUE(sameRect(childRect(stop), RECT{at.x, at.y, at.x + at.width, at.y + at.height}));
}

TEST_F(TuneGraphTest, StopByKeysAndByPost) {
  struct Case {
    const char* name;
    int key;  // 0: TuneGraphStopPost
    bool stops;
  };
  const Case cases[] = {{"space", ' ', true}, {"enter", '\r', true}, {"post", 0, true},
                        {"another key", 'a', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case opens a new display, since a press disables the button and leaves the request set
    // until the display closes.
    ASSERT_EQ(TuneGraphOpen(1, 0, 2, kCell, kLine), 0);
    HWND stop = TuneGraph->stopButton;
    EXPECT_EQ(TuneGraphStopRequested(), 0);
    if (c.key != 0) {
      // Sent straight to the button, so the test does not depend on which window has the focus.
      SendMessageA(stop, WM_CHAR, static_cast<WPARAM>(c.key), 0);
    } else {
      TuneGraphStopPost();
    }
    // Pumped before the checks so that a request which arrives by post has been handled.
    MessagesPump();
    EXPECT_EQ(TuneGraphStopRequested(), c.stops ? 1 : 0);
    EXPECT_EQ(IsWindowEnabled(stop) == FALSE, c.stops) << "a pressed Stop button is disabled";
    EXPECT_EQ(DisplayClose(), 0);
    EXPECT_EQ(TuneGraphStopRequested(), 0) << "no display, no stop request";
  }
}

TEST_F(TuneGraphTest, ResizeLaysTheCellsOutAgain) {
  ASSERT_EQ(TuneGraphOpen(1, 0, 2, kCell, kLine), 0);
  DisplayWindowFit(DisplayWindow, 900, 500);
  HDC dc = GetDC(DisplayWindow);
  // Resizing lays out with the measured digit width of the display's own font and not with the
  // kCell given at opening, so the expected layout must be computed from the same measurement.
  const int digitWidth = DigitWidthGet(dc);
  ReleaseDC(DisplayWindow, dc);
  // The window fills the area; the layout fills its client area, inside the frame and caption,
  // so the last row's axis stays visible.
  RECT client{};
  GetClientRect(DisplayWindow, &client);
  RECT outer{};
  GetWindowRect(DisplayWindow, &outer);
  EXPECT_EQ(outer.right - outer.left, 900);
  EXPECT_EQ(outer.bottom - outer.top, 500);
  // A client rectangle starts at 0,0, so its right and bottom are its width and height, and the
  // difference to the outer size is what the frame and caption take.
  const int frameWidth = (outer.right - outer.left) - client.right;
  const int frameHeight = (outer.bottom - outer.top) - client.bottom;
  EXPECT_GT(frameHeight, 0) << "a display in the shell has a caption";
  TuneGraphLayoutRecord want;
  // Computed from the space left inside the frame; with the full 900 by 500 the cells would come
  // out too large for the client area.
  TuneGraphLayoutCompute(RECT{0, 0, 900 - frameWidth, 500 - frameHeight}, &want, digitWidth,
                         CharCellHeight);
  EXPECT_EQ(client.right, want.width);
  EXPECT_EQ(client.bottom, want.height);
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(sameRect(childRect(TuneGraph->cells[r][k].window), want.cells[r][k]));
    }
  }
  const TuneGraphStopRect& at = want.stop;
  EXPECT_TRUE(sameRect(childRect(TuneGraph->stopButton),
                       RECT{at.x, at.y, at.x + at.width, at.y + at.height}));
}

// ---- Cells -----------------------------------------------------------------------------------------

TEST_F(TuneGraphTest, WithoutTheDisplay) {
  // Without a display a load gives the error 8470, the buffer calls give 1 and the frame painter
  // draws nothing and gives 0. None of them may rely on TuneGraph, which is null here.
  EXPECT_EQ(TuneGraphCellLoad(1, 1), 8470);
  EXPECT_EQ(TuneGraphBuffersLock(), 1);
  EXPECT_EQ(TuneGraphBuffersUnlock(), 1);
  EXPECT_EQ(TuneGraphFrameDraw(nullptr, TuneGraphLayoutRecord{}, kCell, kLine), 0);
  EXPECT_EQ(TuneGraphStopRequested(), 0);
  ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
  // The same error covers positions outside an open display: row 2 where there is one row, and
  // mass 4 where there are three.
  EXPECT_EQ(TuneGraphCellLoad(1, 2), 8470) << "row 2 of a one-row display";
  EXPECT_EQ(TuneGraphCellLoad(4, 1), 8470);
}

TEST_F(TuneGraphTest, CellLoadNormalisesHeightAndSpan) {
  ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
  massLoad(1, 5000, 100);
  ASSERT_EQ(TuneGraphCellLoad(1, 1), 0);
  const TuneGraphCell& cell = TuneGraph->cells[0][0];
  const PeakStats& stats = PeakStatsOf[1];
  EXPECT_EQ(cell.pointCount, 101);
  EXPECT_EQ(cell.height, static_cast<int32_t>(stats.maximum - stats.minimum));
  // Loading stores the maximum as the mass's reference, the value that a mass in scale mode 1 is
  // later drawn against.
  EXPECT_DOUBLE_EQ(LiveTune.tuneMassBlock.tuneMasses[0].referenceMaximum, stats.maximum);
  // The height (about 5000) doubled twice, the span of 1000 hundredths doubled four times.
  EXPECT_GE(cell.yTop, 12289);
  EXPECT_LE(cell.yTop, 28671);
  // A height near 5000 goes to 10000 and then 20000, the first value inside the range, hence the
  // shift by 2. The span goes 1000, 2000, 4000, 8000, 16000, hence the shift by 4.
  EXPECT_EQ(cell.yTop, static_cast<int32_t>((stats.maximum - stats.minimum) << 2));
  EXPECT_EQ(cell.xEnd, 1000 << 4);
  // The cell's points are read through cell.lock, so every read stands between the lock and unlock
  // calls.
  TuneGraphBuffersLock();
  EXPECT_EQ(cell.lock[0].x, 0);
  EXPECT_EQ(cell.lock[100].x, 1000 << 4);
  // Point 50 is the middle of the 101 points, where PeakShape puts its full height.
  EXPECT_EQ(cell.lock[50].y, cell.yTop) << "the maximum reaches the top";
  TuneGraphBuffersUnlock();
}

// A record whose first and last mass are the same spans nothing: it is drawn over a span of 1.
TEST_F(TuneGraphTest, ZeroMassSpanIsSpanOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    int method;
    int points;
  };
  const Case cases[] = {
      {"one-point profile", ProfileRecordBuild(6900, 6900, {800}), 0, 1},
      {"profile of one mass", ProfileRecordBuild(6900, 6900, {700, 800, 600}), 0, 3},
      {"one-point scan", scanRecord({{6900, 800}}), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuneMassesSet({{69.0, 69.0, 69.0}});
    // Set after TuneMassesSet, which writes the whole field with method 0. The scan record needs 1
    // in the low half; the 50 in the upper half is kept.
    LiveTune.tuneMassBlock.windows[0].profileDetection = c.method | (50 << 16);
    ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
    MassRecordPut(1, c.record);
    ASSERT_EQ(TuneGraphCellLoad(1, 1), 0);
    const TuneGraphCell& cell = TuneGraph->cells[0][0];
    EXPECT_EQ(cell.pointCount, c.points);
    // A span of 0 could be doubled for ever without reaching the range; taken as 1 it reaches it
    // after 14 doublings, 1 << 14 = 16384.
    EXPECT_EQ(cell.xEnd, 16384) << "1 doubled into the normal range";
    TuneGraphBuffersLock();
    // Every point has the same mass as the first, so all of them lie at the left edge, even in the
    // record of three points.
    for (int i = 0; i < cell.pointCount; ++i) EXPECT_EQ(cell.lock[i].x, 0);
    TuneGraphBuffersUnlock();
    EXPECT_EQ(DisplayClose(), 0);
  }
}

// Tune mass 2 scaled to tune mass 1 (mode 1) with a mass factor of 2: its top is half of tune
// mass 1's last maximum and its caption height is halved.
TEST_F(TuneGraphTest, ScaleModeOneWithMassFactor) {
  TuneMassEntry& second = LiveTune.tuneMassBlock.tuneMasses[1];
  // Changed before the display opens and the records are loaded, because the mode and factor are
  // applied when the cell is loaded.
  second.scaleMode = 1;
  second.massFactor = 2.0;
  second.showAbundance = 1;
  ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
  // Mass 1 has to be loaded first, since its maximum sets the scale of mass 2. With peaks of about
  // 8000 and 3000 on a base of 0, the top is 8000 / 2 = 4000, so the peak reaches about 0.75 of
  // the cell's height and the caption shows about 3000 / 2 = 1500.
  massLoad(1, 8000, 0);
  ASSERT_EQ(TuneGraphCellLoad(1, 1), 0);
  massLoad(2, 3000, 0);
  ASSERT_EQ(TuneGraphCellLoad(2, 1), 0);
  const PeakStats& first = PeakStatsOf[1];
  const PeakStats& mass2 = PeakStatsOf[2];
  const TuneGraphCell& cell = TuneGraph->cells[0][1];
  EXPECT_EQ(cell.height, std::lround((mass2.maximum - mass2.minimum) / 2.0));
  // The top is first.maximum / 2 over the minimum; the peak's top point reaches the same
  // fraction of the window's top as its maximum does of that scale.
  const double top = first.maximum / 2.0 - mass2.minimum;
  TuneGraphBuffersLock();
  int32_t highest = 0;
  for (int i = 0; i < cell.pointCount; ++i) highest = std::max(highest, cell.lock[i].y);
  TuneGraphBuffersUnlock();
  // Points are whole numbers after scaling, so the two fractions agree only to within rounding.
  EXPECT_NEAR(static_cast<double>(highest) / cell.yTop, (mass2.maximum - mass2.minimum) / top,
              1e-3);
  EXPECT_LT(highest, cell.yTop);
  const RECT rect = TuneGraph->layout.cells[0][1];
  const Recording r = cellPainted(1, 2, rect);
  // The caption's second line stands a quarter line plus one line below the top of the cell, 4 +
  // 16 = 20 pixels.
  EXPECT_NE(TextsAt(r, rect.top + kLine / 4 + kLine).find(std::to_string(cell.height)),
            std::string::npos)
      << TextsAt(r, rect.top + kLine / 4 + kLine);
}

struct CaptionCase {
  const char* name;
  int valid;
  // A negative value means that there is no confidence to show, and the caption then leaves out
  // the +/- part.
  double confidence;
  bool panel;
  const char* line1;
};

TEST_F(TuneGraphTest, MassCaptionWithConfidence) {
  // The cases fix the rules of the first line: the confidence is capped at 9.90, it is dropped
  // when negative or when the panel takes the room, and without a valid centroid the base mass is
  // shown under the word Mass instead of m/z.
  const CaptionCase cases[] = {
      {"capped", 1, 12.3, false, "m/z 69.01+/-9.90"},
      {"small", 1, 0.25, false, "m/z 69.01+/-0.25"},
      {"none", 1, -1.0, false, "m/z 69.01"},
      {"no centroid", 0, 0.5, false, "Mass 69.20"},
      {"beside the panel", 1, 12.3, true, "m/z 69.01"},
  };
  for (const CaptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
    TuneGraph->panelShown = c.panel ? 1 : 0;
    massLoad(1, 5000);
    // Loading the record measures it into PeakStatsOf[1], so the chosen values must be written
    // after massLoad and before the cell is loaded and painted.
    PeakStatsOf[1].baseMass = 69.2;
    PeakStatsOf[1].centroidValid = c.valid;
    PeakStatsOf[1].centroid = 69.012;
    PeakStatsOf[1].centroidConfidence = c.confidence;
    ASSERT_EQ(TuneGraphCellLoad(1, 1), 0);
    const RECT rect{0, 0, 264, 368};
    int drawn = 0;
    const Recording r = cellPainted(1, 1, rect, &drawn);
    EXPECT_NE(drawn, 0);
    EXPECT_EQ(TextsAt(r, kLine / 4), c.line1);
    // The display was opened without a panel, so the flag goes back to 0 before it closes.
    TuneGraph->panelShown = 0;
    EXPECT_EQ(DisplayClose(), 0);
  }
}

// In a pane narrower than 64 cells the three cells are compact: value and width on lines of
// their own; in the shell one line holds both.
TEST_F(TuneGraphTest, CompactCaptionsInANarrowPane) {
  for (const bool inPane : {true, false}) {
    SCOPED_TRACE(inPane ? "pane" : "shell");
    if (inPane) {
      // 480 pixels are 60 cells of 8, fewer than the 64 that three normal cells need.
      ASSERT_NO_FATAL_FAILURE(paneUse(480, 250));
    }
    ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
    for (int k = 1; k <= 3; ++k) {
      massLoad(k, 4000 + 1000 * k);
      ASSERT_EQ(TuneGraphCellLoad(k, 1), 0);
    }
    const RECT rect = TuneGraph->layout.cells[0][0];
    const Recording r = cellPainted(1, 1, rect);
    const std::string line2 = TextsAt(r, rect.top + kLine / 4 + kLine);
    const std::string line3 = TextsAt(r, rect.top + kLine / 4 + 2 * kLine);
    // rfind with position 0 can match only at the start, so this asks whether the line begins with
    // Ab.
    EXPECT_EQ(line2.rfind("Ab", 0), 0u) << line2;
    if (inPane) {
      EXPECT_EQ(rect.right - rect.left, 157);
      // The width must have left the second line as well as appeared on the third, otherwise it
      // would be drawn twice.
      EXPECT_EQ(line2.find("Pw50"), std::string::npos) << line2;
      EXPECT_EQ(line3.rfind("Pw50", 0), 0u) << line3;
    } else {
      EXPECT_NE(line2.find("Pw50"), std::string::npos) << line2;
      EXPECT_EQ(line3, "");
    }
    EXPECT_EQ(DisplayClose(), 0);
    if (pane != nullptr) {
      DestroyWindow(pane);
      pane = nullptr;
      DisplayParent = DisplayParentDefault;
    }
  }
}

// ---- Frame and axes ----------------------------------------------------------------------------------

TEST_F(TuneGraphTest, FrameLinesAroundTheCells) {
  ASSERT_EQ(TuneGraphOpen(0, 0, 2, kCell, kLine), 0);
  const TuneGraphLayoutRecord& l = TuneGraph->layout;
  int drawn = 0;
  const Recording r = MetafileRecord([&](HDC dc) { drawn = TuneGraphFrameDraw(dc, l, kCell, kLine); });
  EXPECT_EQ(drawn, 1);
  // Looks for one exact segment, direction included: a line drawn from its other end, or in two
  // pieces, does not match.
  const auto has = [&](POINT a, POINT b) {
    return std::any_of(r.segments.begin(), r.segments.end(), [&](const Segment& s) {
      return s.from.x == a.x && s.from.y == a.y && s.to.x == b.x && s.to.y == b.y;
    });
  };
  // The border runs along the bottom of the last row from left to right and then up the right side
  // to the top of the first row.
  EXPECT_TRUE(has({l.cells[1][0].left, l.cells[1][0].bottom},
                  {l.cells[1][2].right, l.cells[1][2].bottom}));
  EXPECT_TRUE(has({l.cells[1][2].right, l.cells[1][2].bottom},
                  {l.cells[0][2].right, l.cells[0][2].top}));
  // Only two separators, because the right edge of the third cell is the border itself. Each
  // stands in the gap one pixel right of its cell and runs one pixel beyond the cells at the top
  // and at the bottom, through both rows.
  for (int k = 0; k < 2; ++k) {
    const int x = l.cells[0][k].right + 1;
    EXPECT_TRUE(has({x, l.cells[0][k].top - 1}, {x, l.cells[1][k].bottom + 1})) << k;
  }
}

struct AxisCase {
  const char* name;
  double low, high;
  int margin;
  bool fine;  // 0.1-amu labels
};

TEST_F(TuneGraphTest, AxisLabelsAndMargin) {
  const AxisCase cases[] = {
      {"one amu", 68.5, 69.5, 5, true},
      {"ten amu", 64.0, 74.0, 3, false},
      {"above 1000 amu", 1495.0, 1505.0, 4, false},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A single mass in the middle of the case's window, so only cell 0 has an axis to read.
    TuneMassesSet({{(c.low + c.high) / 2, c.low, c.high}});
    ASSERT_EQ(TuneGraphOpen(0, 0, 1, kCell, kLine), 0);
    EXPECT_EQ(TuneGraph->labelMargin, c.margin);
    // The windows are kept in whole ten-thousandths of an amu: 68.5 becomes 685000.
    EXPECT_EQ(TuneGraph->massWindows[0][0], std::lround(c.low * 10000));
    EXPECT_EQ(TuneGraph->massWindows[0][1], std::lround(c.high * 10000));
    const TuneGraphLayoutRecord& l = TuneGraph->layout;
    const Recording r = MetafileRecord([&](HDC dc) {
      TuneGraphAxesDraw(dc, l, TuneGraph->massWindows, kCell, kLine);
    });
    // Worked from left to right in whole numbers, 5 * 2 * 16 / 16 puts the labels 10 pixels below
    // the cell.
    const LONG labelY = l.cells[0][0].bottom + 5 * 2 * kLine / 16;
    std::vector<double> values;
    for (const TextSeen& t : r.texts) {
      EXPECT_EQ(t.at.y, labelY);
      const size_t dot = t.text.find('.');
      EXPECT_EQ(dot != std::string::npos, c.fine) << t.text;
      if (dot != std::string::npos) {
        // The point and one digit make two characters, so a label such as 68.6 has exactly one
        // decimal.
        EXPECT_EQ(t.text.size() - dot, 2u) << t.text;
      }
      values.push_back(std::atof(t.text.c_str()));
    }
    // An ASSERT, because the step below reads the first two values.
    ASSERT_GE(values.size(), 2u);
    for (double v : values) {
      // The small allowance covers the rounding of tenths in binary, so that a label exactly on
      // the bound still counts as inside.
      EXPECT_GE(v, c.low - 1e-9);
      EXPECT_LE(v, c.high + 1e-9);
    }
    const double step = values[1] - values[0];
    EXPECT_GT(step, 0.0);
    if (!c.fine) {
      EXPECT_NEAR(step, std::round(step), 1e-9) << "whole amu";
    }
    EXPECT_EQ(DisplayClose(), 0);
  }
}

// ---- Snapshots --------------------------------------------------------------------------------------

TEST_F(TuneGraphTest, Snapshots) {
  // Uses the font's real cell size, unlike the tests above, because these pictures are meant to be
  // looked at.
  ASSERT_EQ(TuneGraphOpen(0, 0, 1, CharCellWidth, CharCellHeight), 0);
  for (int k = 1; k <= 3; ++k) {
    // The peaks fall from 9000 to 6500 and 4000, so the three cells can be told apart.
    massLoad(k, 9000 - 2500 * (k - 1), 150);
    ASSERT_EQ(TuneGraphCellLoad(k, 1), 0);
  }
  SnapshotTake("tune_graph_one_row.png");
  EXPECT_EQ(DisplayClose(), 0);

  // Two rows in a pane of the frame's size, where the display has no caption of its own and its
  // axes show.
  ASSERT_NO_FATAL_FAILURE(paneUse(780, 640));
  ASSERT_EQ(TuneGraphOpen(1, 0, 2, CharCellWidth, CharCellHeight), 0);
  for (int r = 1; r <= 2; ++r) {
    for (int k = 1; k <= 3; ++k) {
      // Both rows share one buffer per mass, so row 2 replaces the records that row 1 was loaded
      // from; each cell is therefore loaded directly after its record is put. The heights run from
      // 5500 to 8500 in row 1 and from 9500 to 12500 in row 2.
      massLoad(k, 4000 * r + 1500 * k, 150);
      ASSERT_EQ(TuneGraphCellLoad(k, r), 0);
    }
  }
  SnapshotTake("tune_graph_two_rows.png");
  EXPECT_EQ(DisplayClose(), 0);
  DestroyWindow(pane);
  // The next paneUse overwrites the handle and sets the parent again, so the old pane has to be
  // destroyed before it.
  pane = nullptr;

  ASSERT_NO_FATAL_FAILURE(paneUse(440, 300));
  ASSERT_EQ(TuneGraphOpen(0, 0, 1, CharCellWidth, CharCellHeight), 0);
  for (int k = 1; k <= 3; ++k) {
    massLoad(k, 9000 - 2500 * (k - 1), 150);
    ASSERT_EQ(TuneGraphCellLoad(k, 1), 0);
  }
  // This display stays open, and TearDown closes it before destroying its pane.
  SnapshotTake("tune_graph_compact.png");
}

}  // namespace
