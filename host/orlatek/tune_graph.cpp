// The Tune Graph profile display (see tune_graph.h).
#include "host/orlatek/tune_graph.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/peak_analysis.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/plot_scale.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/zarn/zarn.h"

// Shows peak profiles as a grid of child windows, one column per tune mass, with mass axes under
// the last row. TuneGraphOpen allocates the state that this pointer holds and TuneGraphClose frees
// it; the drawing, loading and layout calls do nothing useful while it is null. Loading a cell
// fills its caption from the peak statistics, scales the record's points to small integers in
// global memory and repaints the cell's window. That paint maps the integers onto the plot area,
// while the display window's own painter draws the lines, the parameter panel and the axes. Point
// buffers are locked just for the time of a load or a draw.
TuneGraphState* TuneGraph = nullptr;

// The point buffers are drawn as they are.
static_assert(sizeof(TuneGraphPoint) == sizeof(POINT));

namespace {

constexpr int kDevelopmentError = 8470;
constexpr int kCannotCreateWindow = 8501;
constexpr int kMemoryProblem = 8502;

// String table texts.
constexpr int kTextStop = 1058;
constexpr int kTextMass = 1067;
constexpr int kTextPercent = 1094;
constexpr int kTextProfileScan = 1103;
constexpr int kTextMz = 1104;
constexpr int kTextAbundance = 1105;
constexpr int kTextWidth10 = 1106;
constexpr int kTextWidth50 = 1107;

constexpr int kRecordFormat = 1;
constexpr int kProfileInfoPoints = 0;
constexpr int kProfileInfoLowMass = 1;
constexpr int kProfileInfoHighMass = 2;
constexpr int kScanInfoPoints = 0;

// Heights and mass spans are brought into this range by halving or doubling.
constexpr int64_t kNormalLow = 12289;
// The two bounds are wide enough apart for a single halving or doubling to land inside: 28672
// becomes 14336 and 12288 becomes 24576. Bringing them closer than a factor of two could leave
// values without a fitting shift.
constexpr int64_t kNormalHigh = 28671;
constexpr int32_t kWindowUnit = 10000;     // 1 amu in the mass windows' units
constexpr int32_t kWindowFineUnit = 1000;  // 0.1 amu
constexpr int32_t kFineWindow = 20000;     // windows narrower than 2 amu get fine labels
constexpr int32_t kWideMass = 9999999;     // above 1000 amu the labels need one more cell
constexpr int kCaptionCells = 20;          // a cell at most this wide in a pane is compact
constexpr double kConfidenceCap = 9.9;
constexpr double kWidthCap = 99.99;
constexpr int kAxisBandUnits = 16;

// The display's parent: the window it sits in once open, else the one it opens in.
bool inPane() {
  HWND parent = DisplayWindow != nullptr && DisplayType == kDisplayProfile
                    ? GetParent(DisplayWindow)
                    : DisplayParent;
  return parent != DisplayParentDefault;
}

// TuneGraphLayoutCompute gives its cells one common width, so the first cell stands for the
// others.
int32_t cellWidthOf(const TuneGraphLayoutRecord& layout) {
  return layout.cells[0][0].right - layout.cells[0][0].left;
}

// v shifted right by `shift` (left for a negative shift).
int64_t shifted(int64_t v, int shift) { return shift >= 0 ? v >> shift : v << -shift; }

// The shift that brings v (at least 1) into the normal range.
int normalShift(int64_t v) {
  // 100000 is halved to 50000 and 25000, giving shift 2; 1 is doubled up to 16384, giving -14. A
  // value of 0 would never leave the second loop, so callers must pass at least 1.
  int shift = 0;
  while (v > kNormalHigh) {
    v >>= 1;
    ++shift;
  }
  while (v < kNormalLow) {
    v <<= 1;
    --shift;
  }
  return shift;
}

int textWidth(HDC dc, const std::string& text) {
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// The measure packs two 16-bit factors into one number, and their product is the width: halves of
// 20 and 8 give 160.
int tabWidth(TabTable tabs, HDC dc, const std::string& text) {
  const uint32_t m = TabTextMeasure(tabs, dc, text.c_str(), static_cast<int>(text.size()));
  return static_cast<int>((m >> 16) * (m & 0xFFFFu));
}

void tabLine(TabTable tabs, HDC dc, int x, int y, const std::string& text) {
  TabTextOut(tabs, dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// Installed as DisplayStopRequest by TuneGraphOpen. It just raises a flag that
// TuneGraphStopRequested reports, so the work in progress ends when its caller asks.
void stopRequest() {
  if (TuneGraph != nullptr) TuneGraph->stopRequested = 1;
}

// The type-2 painter: the display's own layout, where its cell windows are, at the DC's digit
// width.
int framePaint(HDC dc, const RECT&, int, int lineHeight, int) {
  if (TuneGraph == nullptr) return 0;
  return TuneGraphFrameDraw(dc, TuneGraph->layout, DigitWidthGet(dc), lineHeight);
}

// The fit of the display into its parent's area of width x height.
void layoutFit(HWND window, int width, int height) {
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  const int digitWidth = DigitWidthGet(dc);
  ReleaseDC(window, dc);
  TuneGraphLayout(0, 0, width, height, digitWidth, CharCellHeight);
}

// The cell buffer's points from the open record.
void pointsLoad(TuneGraphCell& cell, MSDAT_HANDLE record, int profile, int64_t lo,
                int heightShift, int64_t normalHeight, int64_t lowMass, int spanShift) {
  long points = 0;
  if (profile != 0) {
    msdat_GetProfileInfo(record, kProfileInfoPoints, &points);
  } else {
    msdat_GetScanInfo(record, kScanInfoPoints, &points);
  }
  // A record with more points than the buffer holds is cut off at the capacity rather than written
  // past the end.
  const long count = std::clamp<long>(points, 0, cell.capacity);
  for (long i = 0; i < count; ++i) {
    const int64_t abundance = PointAbundanceGet(record, i, profile);
    const int64_t mass = PointMassGet(record, i, profile);
    // Abundances at or below lo lie on the base line and those above the scale are clipped to its
    // top. With lo 100, top 100100 and shift 2 the full height is 25000, and an abundance of 60100
    // becomes 15000.
    int64_t y = abundance > lo ? shifted(abundance - lo, heightShift) : 0;
    y = std::min(y, normalHeight);
    cell.lock[i].x = static_cast<int32_t>(shifted(mass - lowMass, spanShift));
    cell.lock[i].y = static_cast<int32_t>(y);
  }
  // The narrowing loses nothing, because the count is at most the cell's 16-bit capacity.
  cell.pointCount = static_cast<int16_t>(count);
}

// The record's mass span (hundredths of an amu): low and high.
void massSpanOf(MSDAT_HANDLE record, int profile, int64_t* low, int64_t* high) {
  if (profile != 0) {
    long a = 0;
    long b = 0;
    msdat_GetProfileInfo(record, kProfileInfoLowMass, &a);
    msdat_GetProfileInfo(record, kProfileInfoHighMass, &b);
    *low = a;
    *high = b;
  } else {
    // A scan has its span taken from the first and last points. With one point or none both reads
    // use index 0, and the caller widens the empty span. Points stored in falling order are put
    // right by the swap below.
    long points = 0;
    msdat_GetScanInfo(record, kScanInfoPoints, &points);
    *low = PointMassGet(record, 0, 0);
    *high = PointMassGet(record, points > 0 ? points - 1 : 0, 0);
  }
  if (*high <= *low) std::swap(*low, *high);
}

// Caption values, abundance and scale of tune mass k's cell in row r from its peak statistics.
void captionSet(TuneGraphState& state, TuneGraphCell& cell, int k, int r, int64_t* lo,
                int64_t* top) {
  // PeakStatsOf is indexed by the tune mass number from 1, the tune mass entries from 0.
  const PeakStats& stats = PeakStatsOf[k];
  TuneMassEntry& entry = LiveTune.tuneMassBlock.tuneMasses[k - 1];
  cell.centroidValid = stats.centroidValid;
  cell.captionMass = stats.centroidValid != 0 ? stats.centroid : stats.baseMass;
  // The value -1.0 marks a missing confidence, and TuneGraphCellDraw then leaves out the +/- part.
  cell.confidence = stats.centroidValid != 0 ? stats.centroidConfidence : -1.0;
  cell.height = static_cast<int32_t>(static_cast<int64_t>(stats.maximum) - stats.minimum);
  cell.peakWidthLevel = entry.peakWidthLevel;
  cell.workingWidth = entry.peakWidthLevel == 0 ? stats.width50 : stats.width10;
  // The first mass is the reference for its row: its maximum can set the scale of the others and
  // its unscaled height is their 100 percent. It must therefore be loaded before them. A first
  // height of 50000 and a second of 25000 show 50.00 for the second.
  if (k == 1) {
    entry.referenceMaximum = static_cast<double>(stats.maximum);
    cell.showAbundance = 1;
    cell.relativeAbundance = cell.height;
  } else if (entry.scaleMode == 0 || entry.showAbundance != 0) {
    cell.showAbundance = 1;
  } else {
    cell.showAbundance = 0;
    // A first cell that is not loaded yet or has no height would mean dividing by zero, so the
    // percentage becomes 0.
    const double first = state.cells[r - 1][0].relativeAbundance;
    cell.relativeAbundance = first > 1e-10 ? cell.height * 100.0 / first : 0.0;
  }

  int64_t low = stats.minimum;
  int64_t high = stats.maximum;
  // With a fixed scale the caption's height counts from the scale's low end and is capped at its
  // high end: a scale of 1000 to 5000 and a maximum of 8000 give 4000.
  if (entry.scaleMode == 0) {
    low = DoubleRoundHalfAway(entry.scaleFrom);
    high = DoubleRoundHalfAway(entry.scaleTo);
    cell.height = static_cast<int32_t>(std::min<int64_t>(high, stats.maximum) - low);
  } else {
    // Mode 1 scales to the first mass's maximum, other modes to the cell's own. A mass factor of 4
    // brings a reference of 80000 down to a top of 20000, so the curve is drawn larger and clipped
    // there. Factors above 1 also divide the height shown, but not the percentage, which was
    // worked out before.
    const double reference = entry.scaleMode == 1
                                 ? LiveTune.tuneMassBlock.tuneMasses[0].referenceMaximum
                                 : static_cast<double>(stats.maximum);
    high = DoubleToInt32Sat(reference / entry.massFactor);
    if (entry.massFactor > 1.0) {
      cell.height = DoubleRoundHalfAway(cell.height / entry.massFactor);
    }
  }
  *lo = low;
  *top = std::max(high, low + 1);
}

}  // namespace

void TuneGraphLayoutCompute(const RECT& parent, TuneGraphLayoutRecord* out, int cw, int lh) {
  TuneGraphLayoutRecord layout;
  const TuneGraphState* state = TuneGraph;
  // Without a state or a character width there is nothing to divide by, so the caller gets the
  // default layout.
  if (state == nullptr || cw <= 0) {
    *out = layout;
    return;
  }
  // Counting at least one mass keeps the divisions below defined when the record has no tune
  // masses.
  const int m = std::max(1, static_cast<int>(state->cellsPerRow));
  const int rows = std::clamp(static_cast<int>(state->rows), 1, kTuneGraphRows);
  const int left = parent.left;
  const int top = parent.top;
  // A full caption takes 21 character cells per mass. Three masses need 64, so a pane 400 pixels
  // wide with 8-pixel characters has 50 and turns compact.
  const bool compact = inPane() && (parent.right - parent.left) / cw < 21 * m + 1;
  int columns = 21 * m + 1;
  int lines = 6 * rows;
  if (compact) {
    columns = 13 * m + 1;
    lines = 13;
  } else if (state->stopButtonShown != 0) {
    columns = 21 * m + 10;
  } else if (state->panelShown != 0) {
    columns = 13 * m + 30;
    lines = 13;
  }
  // The line and column counts are minimums. A larger parent is filled, while a smaller one gets a
  // layout that reaches beyond it.
  layout.width = std::max(columns * cw, static_cast<int>(parent.right - parent.left));
  layout.height =
      std::max((lines + 2) * lh + lh / 2, static_cast<int>(parent.bottom - parent.top));
  const int right = left + layout.width;
  int cellsEnd = right;
  // Placed from the right edge inwards: with cw 8 and the edge at 640 the button starts at 580, is
  // 48 wide, and the cells end at 568. The button takes precedence over the panel.
  if (state->stopButtonShown != 0) {
    layout.stop.x = right - cw - cw / 2 - 6 * cw;
    layout.stop.width = 6 * cw;
    layout.stop.height = 7 * lh / 4;
    layout.stop.y = top + layout.height / 2;
    cellsEnd = layout.stop.x - cw - cw / 2;
  } else if (state->panelShown != 0) {
    layout.panel = {right - 30 * cw, top + lh};
    cellsEnd = right - 31 * cw;
  }
  // Two line heights stay free below the last row for the band in which TuneGraphAxesDraw puts
  // ticks and labels.
  const int cellHeight = (layout.height - 2 * lh) / rows;
  // Half a character separates neighbouring cells. With cellsEnd 568, left 0, cw 8 and three
  // masses the width is (568 - 8) / 3 = 186, and the cells start at 0, 190 and 380.
  const int cellWidth = (cellsEnd - (cw / 2) * (m - 1) - left) / m;
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < m && k < kTuneGraphMasses; ++k) {
      RECT& cell = layout.cells[r][k];
      cell.left = left + k * (cellWidth + cw / 2);
      cell.right = cell.left + cellWidth;
      cell.top = top + r * cellHeight;
      cell.bottom = cell.top + cellHeight;
    }
  }
  *out = layout;
}

namespace {

// The display window's frame and caption: how much wider and taller the window is than the
// client area its cells and axes are drawn in (0 x 0 before the window exists).
SIZE displayFrameExtent() {
  SIZE extent{0, 0};
  RECT window{};
  RECT client{};
  if (DisplayWindow == nullptr || DisplayType != kDisplayProfile ||
      !GetWindowRect(DisplayWindow, &window) || !GetClientRect(DisplayWindow, &client)) {
    return extent;
  }
  extent.cx = std::max<LONG>((window.right - window.left) - (client.right - client.left), 0);
  extent.cy = std::max<LONG>((window.bottom - window.top) - (client.bottom - client.top), 0);
  return extent;
}

}  // namespace

void TuneGraphLayout(int x, int y, int right, int bottom, int cellWidth, int lineHeight) {
  if (TuneGraph == nullptr) return;
  TuneGraphState& state = *TuneGraph;
  // The layout fills the display's client area, so the window's frame and caption come off the
  // rectangle first: else the last row's mass axis would lie below the visible area.
  const SIZE frame = displayFrameExtent();
  const RECT area{0, 0, right - x - frame.cx, bottom - y - frame.cy};
  TuneGraphLayoutCompute(area, &state.layout, cellWidth, lineHeight);
  const TuneGraphLayoutRecord& layout = state.layout;
  if (DisplayWindow != nullptr && DisplayType == kDisplayProfile) {
    // The frame is added back here, so the client area gets exactly the size that was laid out.
    MoveWindow(DisplayWindow, x, y, layout.width + frame.cx, layout.height + frame.cy, TRUE);
  }
  if (state.stopButton != nullptr) {
    MoveWindow(state.stopButton, layout.stop.x, layout.stop.y, layout.stop.width,
               layout.stop.height, TRUE);
  }
  for (int r = 0; r < state.rows; ++r) {
    for (int k = 0; k < state.cellsPerRow; ++k) {
      const RECT& cell = layout.cells[r][k];
      // During TuneGraphOpen the cell windows do not exist yet at this point; they are created
      // afterwards at these same rectangles.
      if (state.cells[r][k].window != nullptr) {
        MoveWindow(state.cells[r][k].window, cell.left, cell.top, cell.right - cell.left,
                   cell.bottom - cell.top, TRUE);
      }
    }
  }
}

// Cells that are already locked are skipped, so a second call is harmless, but the locks are not
// counted: one TuneGraphBuffersUnlock releases them for everybody. If a lock fails, those already
// taken are released before returning.
int TuneGraphBuffersLock() {
  if (TuneGraph == nullptr) return 1;
  for (auto& row : TuneGraph->cells) {
    for (TuneGraphCell& cell : row) {
      if (cell.points == nullptr || cell.lock != nullptr) continue;
      cell.lock = static_cast<TuneGraphPoint*>(GlobalLock(cell.points));
      if (cell.lock == nullptr) {
        TuneGraphBuffersUnlock();
        return kMemoryProblem;
      }
    }
  }
  return 0;
}

int TuneGraphBuffersUnlock() {
  if (TuneGraph == nullptr) return 1;
  for (auto& row : TuneGraph->cells) {
    for (TuneGraphCell& cell : row) {
      if (cell.points != nullptr && cell.lock != nullptr) GlobalUnlock(cell.points);
      // The blocks are movable, so an address must not outlive its lock. Null also tells the next
      // lock call to fetch a new one.
      cell.lock = nullptr;
    }
  }
  return 0;
}

int TuneGraphCellLoad(int k, int r) {
  if (TuneGraph == nullptr) return kDevelopmentError;
  TuneGraphState& state = *TuneGraph;
  // Masses and rows count from 1 here, while the arrays below count from 0.
  if (k < 1 || k > state.cellsPerRow || r < 1 || r > state.rows) return kDevelopmentError;
  TuneGraphCell& cell = state.cells[r - 1][k - 1];
  TuneMassWindow& window = LiveTune.tuneMassBlock.windows[k - 1];
  // A mass with its own data refers to a handle, not to the data itself; the others share
  // DataBufferHandle.
  HGLOBAL block = window.runtimeReference != nullptr
                      ? *static_cast<HGLOBAL*>(window.runtimeReference)
                      : DataBufferHandle;
  // The record is opened on this memory, so the lock is held until return and each path that
  // opened the record finishes it first.
  BlockLock recordLock(block);
  if (recordLock.at() == nullptr) return kMemoryProblem;
  MSDAT_HANDLE record = nullptr;
  // A long has 32 bits on Windows, so a larger block size is capped instead of wrapping.
  const long bytes = static_cast<long>(std::min<SIZE_T>(GlobalSize(block), INT32_MAX));
  if (const int status = msdat_Init(recordLock.at(), bytes, kRecordFormat, &record);
      status != 0) {
    return status;
  }
  if (TuneGraphBuffersLock() != 0) {
    // With no points TuneGraphCellDraw returns at once, so a failed load does not leave the old
    // curve under new data.
    cell.pointCount = 0;
    msdat_Finish(record);
    return kMemoryProblem;
  }
  int64_t lo = 0;
  int64_t top = 1;
  captionSet(state, cell, k, r, &lo, &top);
  // captionSet leaves top at least one above lo, which keeps the argument at 1 or more as
  // normalShift requires. Its call has to come first, since it sets both ends.
  const int heightShift = normalShift(top - lo);
  const int64_t normalHeight = shifted(top - lo, heightShift);
  const int profile = WindowDetectionMethod(window) == 0 ? 1 : 0;
  int64_t lowMass = 0;
  int64_t highMass = 0;
  massSpanOf(record, profile, &lowMass, &highMass);
  // One point, or a window of one mass, spans nothing: it is drawn over a span of 1.
  const int64_t span = std::max<int64_t>(highMass - lowMass, 1);
  // A span of 100 hundredths (1 amu) is doubled seven times to 12800, so a point in its middle
  // lies at 50 << 7 = 6400.
  const int spanShift = normalShift(span);
  const int64_t normalSpan = shifted(span, spanShift);
  pointsLoad(cell, record, profile, lo, heightShift, normalHeight, lowMass, spanShift);
  cell.xOrigin = 0;
  cell.xEnd = static_cast<int32_t>(std::max<int64_t>(normalSpan, 2));
  cell.yBottom = 0;
  cell.yTop = static_cast<int32_t>(std::max<int64_t>(normalHeight, 2));
  // Released before the repaint, because drawing takes and releases the locks itself.
  TuneGraphBuffersUnlock();
  msdat_Finish(record);
  if (cell.window != nullptr) {
    InvalidateRect(cell.window, nullptr, TRUE);
    // The paint message is handled inside this call, so the new curve is on the screen before the
    // function returns.
    UpdateWindow(cell.window);
  }
  return 0;
}

int TuneGraphCellDraw(TuneGraphCell* cellOf, HDC dc, const RECT& rect, int cw, int lh) {
  if (TuneGraph == nullptr || cellOf == nullptr || cellOf->pointCount <= 0) return 0;
  if (TuneGraphBuffersLock() != 0) return 0;
  const TuneGraphState& state = *TuneGraph;
  const TuneGraphCell& cell = *cellOf;
  const TabTable tabs = state.tabs;
  const int width = rect.right - rect.left;
  const bool compact = inPane() && width <= kCaptionCells * cw;
  // The longer captions need a wide cell and no parameter panel; otherwise the width moves to a
  // line of its own.
  const bool full = !compact && state.panelShown == 0;

  // Line 1: the mass, with its confidence when there is room.
  int y = rect.top + lh / 4;
  std::string line = StringTableText(cell.centroidValid != 0 ? kTextMz : kTextMass) + " " +
                     TextPrintf("\t%.2lf", cell.captionMass);
  TabStopSet(tabs, 1, kTabRight, 12);
  if (full && cell.centroidValid != 0 && cell.confidence != -1.0) {
    // The first tab stop is widened to make room for the confidence text that follows the mass.
    TabStopSet(tabs, 1, kTabRight, 19);
    line += TextPrintf("+/-%.2lf", std::min(cell.confidence, kConfidenceCap));
  }
  tabLine(tabs, dc, rect.left + (width - tabWidth(tabs, dc, line)) / 2, y, line);

  // The value and the working width.
  const std::string value = cell.showAbundance != 0
                                ? TextPrintf("\t%lu", static_cast<unsigned long>(
                                                       static_cast<uint32_t>(cell.height)))
                                : TextPrintf("\t%.2lf", cell.relativeAbundance);
  const std::string valueLabel = StringTableText(cell.showAbundance != 0 ? kTextAbundance
                                                                         : kTextPercent);
  const std::string widthText =
      StringTableText(cell.peakWidthLevel == 0 ? kTextWidth50 : kTextWidth10) +
      TextPrintf("\t%.2lf", std::min(cell.workingWidth, kWidthCap));
  y += lh;
  if (full) {
    TabStopSet(tabs, 1, kTabRight, 10);
    TabStopSet(tabs, 2, kTabLeft, 1);
    TabStopSet(tabs, 3, kTabRight, 9);
    line = valueLabel + value + "\t" + widthText;
    const int w = tabWidth(tabs, dc, line);
    // A line wider than the cell starts at its left edge, so its beginning stays visible instead
    // of being cut on both sides.
    tabLine(tabs, dc, w > width ? rect.left : rect.left + (width - w) / 2, y, line);
  } else {
    TabStopSet(tabs, 1, kTabRight, 12);
    line = valueLabel + value;
    const int x = rect.left + (width - tabWidth(tabs, dc, line)) / 2;
    tabLine(tabs, dc, x, y, line);
    // The extra line also moves the plot down, because plotTop is counted from y.
    y += lh;
    tabLine(tabs, dc, x, y, widthText);
  }

  // The curve, in the cell's window mapped onto the plot area (y up).
  int drawn = 0;
  // Half of the label margin goes on each side: 12 pixels with cw 8 and margin 3.
  // TuneGraphAxesDraw uses the same formula, and both must change together or the ticks will no
  // longer sit under the curve.
  const int plotLeft = rect.left + cw * state.labelMargin / 2;
  const int plotWidth = width - cw * state.labelMargin;
  const int plotBottom = rect.bottom - 1;
  const int plotTop = y + lh + lh / 4;
  const int plotHeight = plotBottom - plotTop;
  // A plot area of three lines or less in height, or three characters or less in width, is left
  // empty and the cell shows its caption alone.
  if (plotHeight > 3 * lh && plotWidth > 3 * cw) {
    // The mode must be set before the extents, which MM_TEXT ignores. The negative viewport height
    // makes y grow upwards: with a window height of 25000 and a plot of 200 pixels, a y of 15000
    // lands 120 pixels above plotBottom.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, cell.xOrigin, cell.yBottom, nullptr);
    SetWindowExtEx(dc, cell.xEnd - cell.xOrigin, cell.yTop - cell.yBottom, nullptr);
    SetViewportOrgEx(dc, plotLeft, plotBottom, nullptr);
    SetViewportExtEx(dc, plotWidth, -plotHeight, nullptr);
    drawn = Polyline(dc, reinterpret_cast<const POINT*>(cell.lock), cell.pointCount);
    // Back to pixels, since whatever is drawn next on this DC expects device coordinates.
    SetMapMode(dc, MM_TEXT);
    DcMappingReset(dc);
  }
  TuneGraphBuffersUnlock();
  return drawn;
}

void TuneGraphAxesDraw(HDC dc, const TuneGraphLayoutRecord& layout,
                       const int32_t massWindows[kTuneGraphMasses][2], int cw, int lh) {
  if (TuneGraph == nullptr || cw <= 0) return;
  const TuneGraphState& state = *TuneGraph;
  const int m = std::min(static_cast<int>(state.cellsPerRow), kTuneGraphMasses);
  if (m <= 0) return;
  const int margin = state.labelMargin;
  // TuneGraphOpen reaches a margin of 5 or 6 only when some mass window is narrower than 2 amu,
  // and the steps are then chosen in tenths.
  const int unit = margin < 5 ? kWindowUnit : kWindowFineUnit;
  const int cellWidth = cellWidthOf(layout);
  const int positions = (cellWidth - cw * margin) / cw;
  int first[kTuneGraphMasses] = {};
  int minorStep = 0;
  int labelStep = 0;
  for (int k = 0; k < m; ++k) {
    int tick = 0;
    AxisStepsChoose(positions, margin, massWindows[k][1], massWindows[k][0], unit, &tick,
                    &labelStep, &first[k]);
    // The smallest tick step found is used for all the axes. labelStep is one variable passed to
    // each call in turn, so the axes share the value left after the last one.
    minorStep = k == 0 ? tick : std::min(minorStep, tick);
  }
  const int32_t window1 = massWindows[0][1] - massWindows[0][0];
  const bool fine = window1 < kFineWindow;
  // Labels are thinned out when a third of the cell cannot hold one. With cw 8, margin 5 and a
  // cell of 80 pixels, 21 is less than 40, so a step of 2000 in a window of 10000 becomes 4000.
  if (fine && labelStep <= window1 / 2 && (cellWidth - 2 * cw) / 3 < cw * margin) labelStep *= 2;
  // The loops below advance by these steps and would not end with a step of 0.
  if (minorStep <= 0 || labelStep <= 0) return;

  const int row = std::clamp(static_cast<int>(state.rows), 1, kTuneGraphRows) - 1;
  const auto bandY = [lh](int bandTop, int units) {
    // The band is two lines high and divided into 16 units: with lh 16 it has 32 pixels, and unit
    // 5 lies 10 pixels down.
    return bandTop + units * 2 * lh / kAxisBandUnits;
  };
  for (int k = 0; k < m; ++k) {
    const RECT& cell = layout.cells[row][k];
    const int lo = massWindows[k][0];
    const int hi = massWindows[k][1];
    // A window without width has no scale to place ticks on.
    if (hi <= lo) continue;
    const int plotLeft = cell.left + cw * margin / 2;
    const int plotWidth = cellWidth - cw * margin;
    const int bandTop = cell.bottom;
    for (int v = RoundUpToStep(lo, minorStep); v <= hi; v += minorStep) {
      const int x = ScaleToDevice(v, lo, hi, plotLeft, plotWidth);
      MoveToEx(dc, x, bandY(bandTop, 0), nullptr);
      LineTo(dc, x, bandY(bandTop, 2));
    }
    for (int v = first[k]; v <= hi; v += labelStep) {
      const int x = ScaleToDevice(v, lo, hi, plotLeft, plotWidth);
      MoveToEx(dc, x, bandY(bandTop, 2), nullptr);
      LineTo(dc, x, bandY(bandTop, 4));
      std::string label;
      // A step that is not a whole number of amu needs a decimal: 695000 is labelled 69.5, whereas
      // 1000000 with a whole step is labelled 100.
      if (fine || labelStep % kWindowUnit != 0) {
        label = TextPrintf("%.1lf", v / 10000.0);
      } else {
        label = TextPrintf("%d", v / kWindowUnit);
      }
      const int w = textWidth(dc, label);
      int textX = x - w / 2;
      if (fine) {
        // A fine label that sticks out of the cell is moved in by one character, while its tick
        // stays at the true mass.
        if (textX < cell.left) {
          textX += cw;
        } else if (textX + w > cell.right) {
          textX -= cw;
        }
      }
      TextOutA(dc, textX, bandY(bandTop, 5), label.c_str(), static_cast<int>(label.size()));
    }
  }
}

int TuneGraphFrameDraw(HDC dc, const TuneGraphLayoutRecord& layout, int cw, int lh) {
  if (TuneGraph == nullptr) return 0;
  TuneGraphState& state = *TuneGraph;
  // The DC may arrive with another mapping, and the layout is in pixels.
  SetMapMode(dc, MM_TEXT);
  DcMappingReset(dc);
  const int m = std::min(static_cast<int>(state.cellsPerRow), kTuneGraphMasses);
  const int last = std::clamp(static_cast<int>(state.rows), 1, kTuneGraphRows) - 1;
  if (m > 0) {
    const RECT& firstCell = layout.cells[last][0];
    const RECT& lastCell = layout.cells[last][m - 1];
    MoveToEx(dc, firstCell.left, firstCell.bottom, nullptr);
    LineTo(dc, lastCell.right, lastCell.bottom);
    // Continues from the corner just reached, so the bottom line and the right edge are drawn as
    // one path.
    LineTo(dc, lastCell.right, layout.cells[0][m - 1].top);
    // The separators stand in the gaps between columns, one pixel right of each cell; the last
    // column has the right edge instead.
    for (int k = 0; k + 1 < m; ++k) {
      const int x = layout.cells[0][k].right + 1;
      MoveToEx(dc, x, layout.cells[0][k].top - 1, nullptr);
      LineTo(dc, x, layout.cells[last][k].bottom + 1);
    }
  }
  if (state.panelShown != 0) {
    // The panel takes the position by pointer, so it gets copies and the layout stays unchanged.
    int x = layout.panel.x;
    int y = layout.panel.y;
    TuneParamPanelDraw(dc, state.tabs, &x, &y, lh, cw, state.snapshot, 0);
  }
  TuneGraphAxesDraw(dc, layout, state.massWindows, cw, lh);
  return 1;
}

int TuneGraphOpen(int stopButton, int panel, int rows, int cellWidth, int lineHeight) {
  // The global is set at once because TuneGraphClose and TuneGraphLayout work through it. A graph
  // that is already open must be closed first, since its pointer is overwritten here.
  TuneGraph = new (std::nothrow) TuneGraphState();
  if (TuneGraph == nullptr) return kMemoryProblem;
  TuneGraphState& state = *TuneGraph;
  state.stopButtonShown = stopButton != 0 ? 1 : 0;
  state.panelShown = panel != 0 ? 1 : 0;
  state.rows = std::clamp(rows, 1, kTuneGraphRows);
  const TuneMassBlock& block = LiveTune.tuneMassBlock;
  state.cellsPerRow = std::clamp<int32_t>(block.tuneMassCount, 0, kTuneGraphMasses);
  state.tabs = TabTableCreate(3);
  if (state.tabs == nullptr) {
    TuneGraphClose();
    return kMemoryProblem;
  }
  // Registered before the display window is created, so the painter is in place when the window
  // first needs drawing.
  DisplayTypeOpsSet(kDisplayProfile, {framePaint, TuneGraphClose, layoutFit});
  DisplayStopRequest = stopRequest;

  // The mass windows and the room their labels need.
  state.labelMargin = 3;
  for (int k = 0; k < state.cellsPerRow; ++k) {
    const TuneMassWindow& window = block.windows[k];
    const int32_t low = DoubleToInt32Sat(kWindowUnit * window.lowBound);
    const int32_t high = DoubleToInt32Sat(kWindowUnit * window.highBound);
    state.massWindows[k][0] = low;
    state.massWindows[k][1] = high;
    // A window from 68.5 to 69.5 is 10000 units wide and needs 5 cells; one from 1001 to 1003.5 is
    // wide enough for whole labels but lies above 1000 amu and needs 4. The largest need applies
    // to all columns.
    const int margin = 3 + (high > kWideMass ? 1 : 0) + (high - low < kFineWindow ? 2 : 0);
    state.labelMargin = std::max<int32_t>(state.labelMargin, margin);
  }

  int status = 0;
  if (state.panelShown != 0) {
    TuneParamSnapshotFill(&state.snapshot);
    status = TuneReadbacksRead(&state.snapshot);
  }
  for (int r = 0; status == 0 && r < state.rows; ++r) {
    for (int k = 0; status == 0 && k < state.cellsPerRow; ++k) {
      TuneGraphCell& cell = state.cells[r][k];
      // At least one point, so that the allocation never asks for zero bytes.
      cell.capacity = std::max<int16_t>(block.windows[k].pointCount, 1);
      cell.points = GlobalAlloc(GMEM_MOVEABLE,
                                static_cast<SIZE_T>(cell.capacity) * sizeof(TuneGraphPoint));
      if (cell.points == nullptr) status = kMemoryProblem;
    }
  }
  if (status == 0) {
    const SIZE area = DisplayParentArea(DisplayParent);
    // This first layout only supplies the size to create the window with, rounded up to whole
    // characters: 645 pixels at 8 per character ask for 81. Once the window exists,
    // TuneGraphLayout repeats it with the frame taken off.
    TuneGraphLayoutCompute(RECT{0, 0, area.cx, area.cy}, &state.layout, cellWidth, lineHeight);
    const int cellW = std::max<int>(CharCellWidth, 1);
    const int cellH = std::max<int>(CharCellHeight, 1);
    DisplayWindow = DisplayWindowCreate(DisplayParent, StringTableText(kTextProfileScan).c_str(),
                                        (state.layout.width + cellW - 1) / cellW,
                                        (state.layout.height + cellH - 1) / cellH,
                                        kDisplayProfile);
    if (DisplayWindow == nullptr) {
      DisplayType = kDisplayNone;
      status = kCannotCreateWindow;
    } else {
      TuneGraphLayout(0, 0, area.cx, area.cy, cellWidth, lineHeight);
    }
  }
  if (status == 0 && state.stopButtonShown != 0) {
    const TuneGraphStopRect& stop = state.layout.stop;
    state.stopButton = CreateWindowA(
        "BUTTON", StringTableText(kTextStop).c_str(), WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON,
        stop.x, stop.y, stop.width, stop.height, DisplayWindow,
        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kTuneGraphStopId)), cpv_hInst, nullptr);
    if (state.stopButton == nullptr) {
      status = kCannotCreateWindow;
    } else {
      // The button's own procedure is kept because StopButtonSubclassProc passes its messages on
      // to it.
      state.stopButtonProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
          state.stopButton, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StopButtonSubclassProc)));
      ShowWindow(state.stopButton, SW_SHOW);
      // A disabled parent, as under a modal dialog, means that the focus stays where it is.
      if (IsWindowEnabled(DisplayParent)) SetFocus(state.stopButton);
    }
  }
  for (int r = 0; status == 0 && r < state.rows; ++r) {
    for (int k = 0; status == 0 && k < state.cellsPerRow; ++k) {
      const RECT& rect = state.layout.cells[r][k];
      // The column is below kTuneGraphMasses, so each row has its own run of ids and no two cells
      // share one.
      const int id = kTuneGraphFirstCellId + kTuneGraphMasses * r + k;
      HWND window = CreateWindowA(kTuneGraphClassName, "", WS_CHILD | WS_CLIPSIBLINGS, rect.left,
                                  rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                  DisplayWindow,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), cpv_hInst,
                                  nullptr);
      if (window == nullptr) {
        status = kCannotCreateWindow;
      } else {
        // Stored before the window is shown, because WM_PAINT finds its cell by comparing window
        // handles.
        state.cells[r][k].window = window;
        ShowWindow(window, SW_SHOW);
        InvalidateRect(window, nullptr, TRUE);
      }
    }
  }
  if (status == 0) {
    InvalidateRect(DisplayWindow, nullptr, TRUE);
    return 0;
  }
  // Failures after the tab table exists end here, and TuneGraphClose copes with a partly built
  // state by skipping null buffers.
  TuneGraphClose();
  return status;
}

int TuneGraphClose() {
  // The window goes first, while the state its painters read still exists. If it cannot be
  // destroyed, the state is kept and the status returned.
  if (DisplayWindow != nullptr && DisplayType == kDisplayProfile) {
    const int status = DisplayWindowDestroy(DisplayWindow);
    if (status != 0) return status;
    DisplayWindow = nullptr;
    DisplayType = kDisplayNone;
  }
  if (TuneGraph == nullptr) return 0;
  TuneGraphState* state = TuneGraph;
  TabTableFree(state->tabs);
  state->tabs = nullptr;
  int status = 0;
  for (auto& row : state->cells) {
    for (TuneGraphCell& cell : row) {
      if (cell.points == nullptr) continue;
      if (cell.lock != nullptr) GlobalUnlock(cell.points);
      cell.lock = nullptr;
      // GlobalFree returns null on success. A failure is remembered, but the remaining buffers are
      // still freed.
      if (GlobalFree(cell.points) != nullptr) status = kMemoryProblem;
      cell.points = nullptr;
    }
  }
  // The callbacks are withdrawn before the state is deleted.
  DisplayStopRequest = nullptr;
  DisplayTypeOpsSet(kDisplayProfile, {});
  delete state;
  TuneGraph = nullptr;
  return status;
}

void TuneGraphStopPost() {
  if (TuneGraph == nullptr || TuneGraph->stopButton == nullptr || DisplayWindow == nullptr) {
    return;
  }
  // Sends what a real click would send, but posted, so the caller does not wait for it to be
  // handled.
  PostMessageA(DisplayWindow, WM_COMMAND, MAKEWPARAM(kTuneGraphStopId, BN_CLICKED),
               reinterpret_cast<LPARAM>(TuneGraph->stopButton));
}

int TuneGraphStopRequested() {
  // The flag belongs to the state, so without an open graph the answer is 0.
  return TuneGraph != nullptr && TuneGraph->stopRequested != 0 ? 1 : 0;
}

LRESULT CALLBACK TuneGraphWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCHITTEST:
      // Mouse input passes through the cells to the display window beneath them.
      return HTTRANSPARENT;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint and EndPaint run even without a state; otherwise the area would stay invalid
      // and WM_PAINT would keep coming.
      HDC dc = BeginPaint(window, &paint);
      DcWhiteOnBlackSet(dc);
      RECT client{};
      GetClientRect(window, &client);
      if (TuneGraph != nullptr) {
        for (auto& row : TuneGraph->cells) {
          for (TuneGraphCell& cell : row) {
            if (cell.window == window) {
              TuneGraphCellDraw(&cell, dc, client, CharCellWidth, CharCellHeight);
            }
          }
        }
      }
      EndPaint(window, &paint);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK StopButtonSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Space and Enter are turned into the stop command for the parent. The message still goes on to
  // the button's own procedure afterwards.
  if (message == WM_CHAR && (wParam == ' ' || wParam == '\r')) {
    PostMessageA(GetParent(window), WM_COMMAND, MAKEWPARAM(kTuneGraphStopId, BN_CLICKED),
                 reinterpret_cast<LPARAM>(window));
  }
  // The button can receive messages while no state or saved procedure is available, and the
  // default procedure handles those.
  WNDPROC own = TuneGraph != nullptr ? TuneGraph->stopButtonProc : nullptr;
  if (own == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  return CallWindowProcA(own, window, message, wParam, lParam);
}
