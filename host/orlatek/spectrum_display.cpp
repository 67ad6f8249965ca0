/*
 * Keeps a private copy of the last scan or SIM record and draws it as a plot with header text,
 * axes and an optional ratio table. Opening builds the one shared state object and its window,
 * each update replaces the record copy and requests a repaint, and closing destroys the window
 * before the state. Painting works from that state, but the table's masses and abundances come
 * from the global scan statistics at paint time. The display must be opened before an update has
 * any effect, and a failed update closes it. Masses are handled in hundredths of an amu and
 * shifted right, like abundances, until they fit the drawing range.
 */
#include "host/orlatek/spectrum_display.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/plot_scale.h"
#include "host/orlatek/scan_stats.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"

// Null while no spectrum display is open. SpectrumDisplayOpen allocates it and
// SpectrumDisplayClose deletes it; the update and drawing functions test it first, so they do
// nothing without a display.
SpectrumDisplayState* SpectrumState = nullptr;

namespace {

constexpr int kDevelopmentError = 8470;
constexpr int kErrorFromWindows = 8500;
constexpr int kMemoryProblem = 8502;

// String table texts.
constexpr int kTextMass = 1067;
constexpr int kTextMz = 1104;
constexpr int kTextFRaw = 1119;
constexpr int kTextRaw = 1120;
constexpr int kTextStep = 1121;
constexpr int kTextPeaksAbundance = 1122;
constexpr int kTextPeaksFromTo = 1123;
constexpr int kTextType = 1124;
constexpr int kTextBaseAbundance = 1125;
constexpr int kTextBaseFromTo = 1126;
constexpr int kTextRatioHeaderFull = 1141;
constexpr int kTextRatioHeaderCompact = 1142;
constexpr int kTextScanFull = 2203;
constexpr int kTextScanCompact = 2240;
constexpr int kTextSimDwell = 2258;

// The recording format every record call takes.
constexpr int kRecordFormat = 1;
// Drawing coordinates stay at or below this many logical units.
constexpr int64_t kLogicalSpan = 10240;
// A display at most this many cells wide in a pane of the tune editor uses the compact texts.
constexpr int kCompactCells = 57;
// The widest capped ratio prints as nine characters, "999999.99", which still fits the ten-wide
// isotope ratio column.
constexpr double kRatioCap = 999999.99;
// Indexes the per-mass arrays of ScanStats, so it must not exceed kScanStatsMasses.
constexpr int kRatioRows = 3;

// A text of the string table filled in printf fashion.
std::string tableFormat(int id, ...) {
  // The format comes from the string table, so the compiler cannot check the arguments: each
  // caller must pass exactly the types its text expects. Results longer than 511 characters are
  // cut.
  const std::string format = StringTableText(id);
  char text[512] = "";
  va_list args;
  va_start(args, id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format.c_str(), args);
#pragma GCC diagnostic pop
  va_end(args);
  return text;
}

void textOut(HDC dc, int x, int y, const std::string& text) {
  TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// The data type of the scan data as the instrument reports it (request 1043 with 4).
int dataTypeQuery(int16_t* type) {
  // The caller's type is written only on success; a failed check or request leaves it as it was.
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  short answer = 0;
  const int status = tqil_QueryFunctionShort(IoHandle, nullptr, 0, &detail,
                                             ReqSpectrumSetupValue, 4, &answer);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  *type = answer;
  return 0;
}

// Closes the copy's record handle and frees the copy: 0, or 8502 when the free fails.
int copyRelease(SpectrumDisplayState& state) {
  // The handle is closed first because the record it refers to lives in the block freed below.
  if (state.record != nullptr) {
    msdat_Finish(state.record);
    state.record = nullptr;
  }
  if (state.copy == nullptr) return 0;
  // Balances the GlobalLock in recordCopy, which keeps the block locked for as long as the record
  // is open in it.
  GlobalUnlock(state.copy);
  // GlobalFree returns null on success and the handle itself on failure. On failure the copy's
  // handle is kept in the state.
  if (GlobalFree(state.copy) != nullptr) return kMemoryProblem;
  state.copy = nullptr;
  return 0;
}

// Copies the record in the scan parameters' buffer into a block of the display's own and opens
// it there.
int recordCopy(SpectrumDisplayState& state, const ScanParams& params) {
  // The scan parameters hold a pointer to the buffer's handle, not the handle itself, so both
  // levels are tested. The display needs its own copy because the buffer is shared and the next
  // acquisition reads its record into it, while repaints can come at any time.
  auto* buffer = static_cast<HGLOBAL*>(params.runtimeReference);
  if (buffer == nullptr || *buffer == nullptr) return kDevelopmentError;
  const void* block = GlobalLock(*buffer);
  if (block == nullptr) return kMemoryProblem;
  int status = 0;
  MSDAT_HANDLE source = nullptr;
  long bytes = 0;
  // The block's size is only an upper bound for opening the record; the record's own length, info
  // item 0, then decides how much is copied.
  if (msdat_Init(block, static_cast<long>(GlobalSize(*buffer)), kRecordFormat, &source) != 0 ||
      msdat_GetRecordInfo(source, 0, &bytes) != 0 || bytes <= 0) {
    status = kDevelopmentError;
  }
  if (status == 0) {
    // If a later step fails, the block stays in state.copy; SpectrumDisplayUpdate then closes the
    // display, which releases it.
    state.copy = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    void* dest = state.copy != nullptr ? GlobalLock(state.copy) : nullptr;
    if (dest == nullptr) {
      status = kMemoryProblem;
    } else if (msdat_Copy(source, dest, bytes, &state.record) != 0) {
      state.record = nullptr;
      status = kDevelopmentError;
    }
  }
  msdat_Finish(source);
  GlobalUnlock(*buffer);
  return status;
}

// The tune masses' ratios from the last scan's statistics, in percent.
void ratiosCompute(SpectrumDisplayState& state) {
  // The first tune mass is the reference for relative abundance. With abundances 50000 and 25000,
  // the second row gets 25000 * 100 / 50000 = 50.00; an isotope abundance of 550 on the first mass
  // gives 1.10.
  const double first = ScanStats.abundance[0];
  for (int i = 0; i < kRatioRows; ++i) {
    const double abundance = ScanStats.abundance[i];
    // A missing peak has abundance 0.0, so the limit avoids a division by zero and shows a ratio
    // of 0.
    double isotope = abundance > 1e-10 ? ScanStats.isotopeAbundance[i] * 100.0 / abundance : 0.0;
    double relative = 100.0;
    // Row 0 stays at 100 even when its own peak was not found; the other rows then show 0.
    if (i > 0) relative = first > 1e-10 ? abundance * 100.0 / first : 0.0;
    // A tiny divisor can give a huge quotient; the cap keeps the columns readable.
    state.isotopeRatio[i] = std::min(isotope, kRatioCap);
    state.relativeAbundance[i] = std::min(relative, kRatioCap);
  }
}

// The scale belongs to the caller and is read again at each paint, so it must outlive the display.
bool scaleFixed(const SpectrumDisplayState& state) {
  return state.scale != nullptr && state.scale->fixed != 0;
}

long scanInfo(const SpectrumDisplayState& state, int item) {
  long value = 0;
  // No record and a failed query both give 0, which callers treat as no points or an empty scale.
  if (state.record == nullptr || msdat_GetScanInfo(state.record, item, &value) != 0) return 0;
  return value;
}

// The smallest shift that brings a span to at most 10240.
int shiftFor(int64_t span) {
  // A span of 69000 (10.00 to 700.00 amu in hundredths) gives 34500, 17250, then 8625, so the
  // shift is 3. A span already within the limit, or a negative one, gives 0.
  int shift = 0;
  while ((span >> shift) > kLogicalSpan) ++shift;
  return shift;
}

// Rounding matters for products such as 100.0 * 0.29, which comes out just below 29 in binary and
// would be truncated to 28.
int32_t nearest(double x) { return DoubleRoundHalfAway(x); }

// The mass is kept unshifted beside x so that gaps are judged at full resolution, even when
// several masses share one logical x.
struct PlotPoint {
  int64_t mass;  // hundredths of an amu
  int x;         // -1 below the low mass
  int y;
};

// The record's points in record order, in the plot's logical units.
std::vector<PlotPoint> plotPoints(const SpectrumDisplayState& state, int64_t x0, int xs,
                                  int64_t bottom, int64_t top, int ys) {
  std::vector<PlotPoint> points;
  // A record without points, or one whose points cannot be read, yields an empty list; the axes
  // are still drawn.
  const long n = scanInfo(state, 0);
  if (n <= 0) return points;
  std::vector<MsdatPoint> raw(static_cast<size_t>(n));
  if (msdat_GetScanData(state.record, 0, n, raw.data()) != 0) return points;
  for (const MsdatPoint& p : raw) {
    const int64_t mass = p.mass;
    // Abundances outside the scale are pinned to its edges, so a peak above a fixed scale is drawn
    // at full height. The clamp needs bottom < top, which SpectrumPlotDraw ensures beforehand.
    const int64_t abundance = std::clamp<int64_t>(p.abundance, bottom, top);
    // With x0 = 1000 and xs = 3, mass 5000 lands at (5000 - 1000) >> 3 = 500. Masses below x0 get
    // the marker -1, which both drawing styles skip.
    points.push_back({mass, mass < x0 ? -1 : static_cast<int>((mass - x0) >> xs),
                      static_cast<int>((abundance - bottom) >> ys)});
  }
  return points;
}

void lineDraw(HDC dc, int x0, int y0, int x1, int y1) {
  // LineTo leaves out its end pixel, so a line whose two ends coincide draws nothing.
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

// The continuous line: down to the baseline across gaps wider than the gap limit, and down to
// the baseline at both ends.
void lineStyleDraw(HDC dc, const SpectrumDisplayState& state, const std::vector<PlotPoint>& points,
                   int64_t x0, int xs, int logicalWidth, int baseline) {
  // The scan step in hundredths of an amu: a step of 0.1 gives 10, so a gap is entered and left
  // over 20 and must be wider than at least 40.
  const int32_t step = nearest(100.0 * state.scanStep);
  int64_t gapStep = 2 * static_cast<int64_t>(step);
  // Records may run from high to low mass; the sign makes the slopes point in the direction of
  // travel. The first two points decide it for the whole record.
  if (points.size() >= 2 && points[1].mass < points[0].mass) gapStep = -gapStep;
  const int64_t gapStepLogical = gapStep >> xs;
  // The user's gap limit applies only when it is larger than four scan steps, so neighbouring
  // points of a coarse scan are not torn apart.
  const int64_t gapLimit = std::max<int64_t>(SpectrumGapLimit, 4 * static_cast<int64_t>(step));

  const PlotPoint* previous = nullptr;
  const PlotPoint* leftmost = nullptr;
  const PlotPoint* rightmost = nullptr;
  for (const PlotPoint& p : points) {
    if (p.x < 0) continue;
    if (previous == nullptr) {
      MoveToEx(dc, p.x, p.y, nullptr);
    } else {
      // Example with x0 = 0, xs = 0 and a step of 10: from mass 5000 to 5100 the distance 100
      // exceeds 40, so the line falls to the baseline at 5020, follows it to 5080 and rises to the
      // point at 5100.
      if (std::llabs(p.mass - previous->mass) > gapLimit) {
        const int down = static_cast<int>((previous->mass + gapStep - x0) >> xs);
        LineTo(dc, down, baseline);
        // The run along the baseline is drawn only if it is longer than the rising slope;
        // otherwise the line would double back on itself.
        if (std::llabs(static_cast<int64_t>(p.x) - down) > std::llabs(gapStepLogical)) {
          LineTo(dc, static_cast<int>(p.x - gapStepLogical), baseline);
        }
      }
      LineTo(dc, p.x, p.y);
    }
    // The ends are found by comparing x rather than by taking the first and last points, because
    // the record may be in either mass order.
    if (leftmost == nullptr || p.x < leftmost->x) leftmost = &p;
    if (rightmost == nullptr || p.x > rightmost->x) rightmost = &p;
    previous = &p;
  }
  // No point lies at or above the low mass, so there is nothing to join to the baseline.
  if (leftmost == nullptr) return;
  const int endStep = step >> xs;
  MoveToEx(dc, leftmost->x, leftmost->y, nullptr);
  // The end slopes are one scan step wide and clamped to the plot's edges, after which the
  // baseline runs on to the edge.
  LineTo(dc, std::max(leftmost->x - endStep, 0), baseline);
  LineTo(dc, 0, baseline);
  MoveToEx(dc, rightmost->x, rightmost->y, nullptr);
  LineTo(dc, std::min(rightmost->x + endStep, logicalWidth), baseline);
  LineTo(dc, logicalWidth, baseline);
}

// Logical window (originX, originY) with extents (width, height) onto the viewport at (left, top)
// with extents (viewWidth, viewHeight).
void mappingSet(HDC dc, int originX, int originY, int width, int height, int left, int top,
                int viewWidth, int viewHeight) {
  // The mode has to be set first: GDI ignores window and viewport extents in the fixed-scale
  // mapping modes.
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, originX, originY, nullptr);
  SetWindowExtEx(dc, width, height, nullptr);
  SetViewportOrgEx(dc, left, top, nullptr);
  SetViewportExtEx(dc, viewWidth, viewHeight, nullptr);
}

// The header's two lines of text.
void headerLinesDraw(HDC dc, const SpectrumDisplayState& state, bool compact, int x, int y,
                     int lineHeight, uint32_t scaleTop) {
  const auto points = static_cast<unsigned long>(scanInfo(state, 0));
  const double baseMass = static_cast<double>(scanInfo(state, 1)) / 100.0;
  const bool fixed = scaleFixed(state);
  // Going through uint32_t keeps limits above 2147483647 positive: a stored -1294967296 is shown
  // as 3000000000.
  const unsigned long from = fixed ? static_cast<uint32_t>(state.scale->from) : 0u;
  const unsigned long to = fixed ? static_cast<uint32_t>(state.scale->to) : 0u;
  const auto top = static_cast<unsigned long>(scaleTop);

  std::string first;
  std::string second;
  if (compact) {
    first = tableFormat(kTextScanCompact, state.lowMass, state.highMass, points);
    second = fixed ? tableFormat(kTextBaseFromTo, baseMass, from, to)
                   : tableFormat(kTextBaseAbundance, baseMass, top);
  } else {
    if (state.sim != 0) {
      // For SIM, samples holds the dwell time that SpectrumDisplayOpen put there.
      first = tableFormat(kTextSimDwell, static_cast<int>(state.samples));
    } else {
      first = tableFormat(kTextScanFull, state.lowMass, state.highMass,
                          static_cast<unsigned>(state.samples),
                          static_cast<unsigned long>(state.threshold));
      first += tableFormat(kTextStep, state.scanStep);
    }
    second = fixed ? tableFormat(kTextPeaksFromTo, points, baseMass, from, to)
                   : tableFormat(kTextPeaksAbundance, points, baseMass, top);
    // The data type is named only for scans, and only when the type or the filter differs from 0.
    // Type 1 gives its text, a comma and the filter name; type 2 gives its text without a filter
    // name; other types give the filter name alone. A non-zero filter also adds its parameter.
    if (state.sim == 0 && (state.dataType != 0 || state.filterIndex != 0)) {
      second += StringTableText(kTextType);
      bool typeNamed = false;
      if (state.dataType == 1 || state.dataType == 2) {
        second += StringTableText(state.dataType == 1 ? kTextFRaw : kTextRaw);
        typeNamed = true;
      }
      if (state.dataType != 2) {
        char name[kFilterNameSize] = "";
        FilterNameGet(state.filterIndex, name, sizeof name);
        second += typeNamed ? std::string(",") + name : std::string(name);
      }
      if (state.filterIndex != 0) {
        char parameter[64];
        std::snprintf(parameter, sizeof parameter, " %.1lf", state.filterParameter);
        second += parameter;
      }
    }
  }
  textOut(dc, x, y, first);
  textOut(dc, x, y + lineHeight, second);
}

void ratioTableDraw(HDC dc, const SpectrumDisplayState& state, const RECT& rect, bool compact,
                    int cellWidth, int lineHeight, int y) {
  const std::string title =
      StringTableText(ScanStats.centroidMode != 0 ? kTextMz : kTextMass);
  const std::string header =
      compact ? tableFormat(kTextRatioHeaderCompact, title.c_str())
              : tableFormat(kTextRatioHeaderFull, title.c_str(), title.c_str());
  // The measure packs two 16-bit factors whose product is the width: 0x00320008 gives 50 * 8 =
  // 400. In a 640-wide rectangle the table then starts 120 from the left; a table wider than the
  // rectangle starts one cell in instead.
  const uint32_t measured = TabTextMeasure(state.headerTabs, dc, header.c_str(),
                                           static_cast<int>(header.size()));
  const int width = static_cast<int>((measured >> 16) * (measured & 0xFFFF));
  const int rectWidth = rect.right - rect.left;
  const int x = width > rectWidth ? rect.left + cellWidth : rect.left + (rectWidth - width) / 2;
  TabTextOut(state.headerTabs, dc, x, y, header.c_str(), static_cast<int>(header.size()));

  // Centroid values can be used without a further test, because they hold the found mass wherever
  // no fit was made.
  const bool centroid = ScanStats.centroidMode != 0;
  for (int i = 0; i < kRatioRows; ++i) {
    const double mass = centroid ? ScanStats.centroid[i] : ScanStats.mass[i];
    const double isotopeMass = centroid ? ScanStats.isotopeCentroid[i] : ScanStats.isotopeMass[i];
    char row[256];
    if (compact) {
      // Each value is preceded by a tab, so it is placed by the value table's stop of the same
      // number; compact rows use the first three of the six stops.
      std::snprintf(row, sizeof row, "\t%7.2lf\t%8.0lf\t%8.2lf", mass, ScanStats.abundance[i],
                    state.relativeAbundance[i]);
    } else {
      std::snprintf(row, sizeof row, "\t%7.2lf\t%8.0lf\t%8.2lf\t%11.2lf\t%10.0lf\t%10.2lf", mass,
                    ScanStats.abundance[i], state.relativeAbundance[i], isotopeMass,
                    ScanStats.isotopeAbundance[i], state.isotopeRatio[i]);
    }
    TabTextOut(state.valueTabs, dc, x, y + (i + 1) * lineHeight, row,
               static_cast<int>(std::char_traits<char>::length(row)));
  }
}

// Header titles are centred, while values line up on the decimal point or the right edge, hence
// two tables. On failure, one table may already exist; it stays in the state for
// SpectrumDisplayClose to free.
bool tabTablesCreate(SpectrumDisplayState& state) {
  struct Stop {
    int alignment;
    int position;
  };
  static constexpr Stop kHeaderStops[] = {{kTabCentre, 4},  {kTabCentre, 8},  {kTabCentre, 9},
                                          {kTabCentre, 10}, {kTabCentre, 10}, {kTabCentre, 10}};
  static constexpr Stop kValueStops[] = {{kTabDecimal, 4}, {kTabRight, 11},  {kTabDecimal, 6},
                                         {kTabDecimal, 11}, {kTabRight, 13}, {kTabDecimal, 7}};
  state.headerTabs = TabTableCreate(6);
  state.valueTabs = TabTableCreate(6);
  if (state.headerTabs == nullptr || state.valueTabs == nullptr) return false;
  // Tab stops are numbered from 1, the arrays from 0.
  for (int k = 1; k <= 6; ++k) {
    TabStopSet(state.headerTabs, k, kHeaderStops[k - 1].alignment, kHeaderStops[k - 1].position);
    TabStopSet(state.valueTabs, k, kValueStops[k - 1].alignment, kValueStops[k - 1].position);
  }
  return true;
}

}  // namespace

int SpectrumDisplayOpen(const ScanParams& params, const SpectrumScale* scale, int style,
                        int showRatios, int dwell) {
  SpectrumState = new (std::nothrow) SpectrumDisplayState();
  if (SpectrumState == nullptr) return kMemoryProblem;
  SpectrumDisplayState& state = *SpectrumState;
  state.lowMass = params.lowMass;
  state.highMass = params.highMass;
  state.samples = params.samplesCode;
  state.threshold = static_cast<uint32_t>(params.threshold);
  state.style = static_cast<int16_t>(style);
  state.showRatios = showRatios;
  // The step and filter are copied at opening, so later tune changes do not alter the header or
  // the gap widths of an open display.
  const TuneMassBlock& block = LiveTune.tuneMassBlock;
  state.scanStep = block.scanStepSize;
  state.filterIndex = DoubleRoundHalfAway(block.dataFilterKind);
  state.filterParameter = block.dataFilterParameter;
  // A scale that is not fixed at opening is dropped, so switching it to fixed later has no effect
  // until the display is opened again.
  state.scale = scale != nullptr && scale->fixed != 0 ? scale : nullptr;
  state.sim = dwell != 0 ? 1 : 0;
  // A non-zero dwell marks a SIM display and takes the place of the sample count.
  if (dwell != 0) state.samples = static_cast<int16_t>(dwell);

  int status = dataTypeQuery(&state.dataType);
  if (status == 0 && !tabTablesCreate(state)) status = kMemoryProblem;
  if (status == 0) {
    // The drawing and closing functions are registered before the window is created, so they are
    // in place for its first paint.
    DisplayTypeOpsSet(kDisplaySpectrum, {SpectrumPlotDraw, SpectrumDisplayClose, nullptr});
    DisplayWindow = DisplayWindowCreate(DisplayParent, "Spectrum Scan", 30, 15, kDisplaySpectrum);
    if (DisplayWindow == nullptr) {
      DisplayType = kDisplayNone;
      status = kErrorFromWindows;
    }
  }
  // One exit undoes whatever was built, and the first failure is still what the caller gets.
  if (status != 0) SpectrumDisplayClose();
  return status;
}

int SpectrumDisplayUpdate(const ScanParams& params, int erase) {
  // Having no spectrum window, for example because another display type has taken its place, is
  // not an error: the update is simply skipped.
  if (DisplayWindow == nullptr || !IsWindow(DisplayWindow) ||
      GetWindowWord(DisplayWindow, 0) != kDisplaySpectrum || SpectrumState == nullptr) {
    return 0;
  }
  // Without a record as read there is nothing to copy, so the display is closed rather than left
  // showing old data.
  if (ScanStats.recordBytes == 0) {
    SpectrumDisplayClose();
    return kDevelopmentError;
  }
  SpectrumDisplayState& state = *SpectrumState;
  // A copy still held from an earlier update is let go first.
  int status = copyRelease(state);
  if (status == 0) status = recordCopy(state, params);
  if (status != 0) {
    SpectrumDisplayClose();
    return status;
  }
  // The ratios are worked out once per update; the statistics must already belong to the record
  // just copied.
  ratiosCompute(state);
  state.dataPresent = 1;
  if (erase == 0) {
    // Any paint still pending is carried out before the flag is set, so it cannot use up the
    // request. The next paint then clears the text and plot areas itself, which avoids the flicker
    // of erasing the whole window.
    UpdateWindow(DisplayWindow);
    state.eraseRequest = 1;
  }
  InvalidateRect(DisplayWindow, nullptr, erase != 0 ? TRUE : FALSE);
  return 0;
}

int SpectrumDisplayClose() {
  // The window goes first, so no paint can meet a deleted state. If it cannot be destroyed, the
  // state is left untouched. A window of another display type is not closed here.
  if (DisplayWindow != nullptr && DisplayType == kDisplaySpectrum) {
    const int status = DisplayWindowDestroy(DisplayWindow);
    if (status != 0) return status;
    DisplayWindow = nullptr;
    DisplayType = kDisplayNone;
  }
  if (SpectrumState == nullptr) return 0;
  TabTableFree(SpectrumState->headerTabs);
  TabTableFree(SpectrumState->valueTabs);
  SpectrumState->headerTabs = nullptr;
  SpectrumState->valueTabs = nullptr;
  const int status = copyRelease(*SpectrumState);
  delete SpectrumState;
  SpectrumState = nullptr;
  return status;
}

void SpectrumHeaderDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing,
                        int plotTop, int plotHeight, uint32_t scaleTop) {
  if (SpectrumState == nullptr) return;
  const SpectrumDisplayState& state = *SpectrumState;
  // The compact texts need both a parent other than the default one and a narrow pane: at a cell
  // width of 8, at most 57 * 8 = 456 units.
  const bool compact = DisplayWindow != nullptr &&
                       GetParent(DisplayWindow) != DisplayParentDefault &&
                       rect.right - rect.left <= kCompactCells * cellWidth;
  const int x = rect.left + cellWidth;
  const int y = rect.top + lineHeight / 4;
  // Only the two text lines are cleared. The flag is left set because SpectrumPlotDraw still needs
  // it for the plot area.
  if (printing == 0 && state.eraseRequest != 0) {
    DisplayBackgroundFill(dc, rect.left, y, rect.right, y + 2 * lineHeight);
  }
  headerLinesDraw(dc, state, compact, x, y, lineHeight, scaleTop);
  if (state.showRatios != 0) {
    // The table starts three lines below the plot, leaving room for the mass ticks and labels.
    ratioTableDraw(dc, state, rect, compact, cellWidth, lineHeight,
                   plotTop + plotHeight + 3 * lineHeight);
  }
}

int SpectrumPlotDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing) {
  // Returns 0 when there is nothing to draw, and 1 once the header has been drawn, even if the
  // plot itself does not fit.
  if (SpectrumState == nullptr || SpectrumState->dataPresent == 0) return 0;
  SpectrumDisplayState& state = *SpectrumState;

  // The abundance scale and its shift.
  int64_t top = scanInfo(state, 2);
  int64_t bottom = 0;
  // The fixed limits replace the base peak as full scale and are read as unsigned, as in the
  // header.
  if (scaleFixed(state)) {
    top = static_cast<uint32_t>(state.scale->to);
    bottom = static_cast<uint32_t>(state.scale->from);
  }
  // An empty record or a reversed fixed scale would give no height; one unit keeps the clamps
  // valid and the window extent non-zero.
  if (bottom >= top) top = bottom + 1;
  const int ys = shiftFor(top - bottom);
  // The mass range in hundredths and its shift.
  const int64_t x0 = nearest(100.0 * state.lowMass);
  // The axis covers the requested scan range, not the range of the masses actually found.
  const int64_t x1 = nearest(100.0 * state.highMass);
  const int xs = shiftFor(x1 - x0);
  const int logicalWidth = static_cast<int>((x1 - x0) >> xs);
  const int logicalHeight = static_cast<int>((top - bottom) >> ys);

  // The plot's rectangle.
  const int u = rect.left + 5 * cellWidth;
  const int v = rect.top + 3 * lineHeight;
  // Five cells on the left hold the abundance labels; three stay free on the right.
  const int width = rect.right - rect.left - 8 * cellWidth;
  const int height =
      rect.bottom - v - lineHeight * (state.showRatios != 0 ? 6 : 1) - 2 * lineHeight;

  // Drawn before the size test, so a pane too small for a plot still shows its texts.
  SpectrumHeaderDraw(dc, rect, cellWidth, lineHeight, printing, v, height,
                     static_cast<uint32_t>(top));
  // The plot must be taller than one text line; this also protects the division by lineHeight
  // further down.
  if (lineHeight <= 0 || lineHeight >= height || logicalHeight == 0) return 1;
  if (printing == 0 && state.eraseRequest != 0) {
    // The fill starts one unit right of the axis. The second fill clears the right margin, where
    // parts of the old trace may lie. The request is dropped only now, after the header has used
    // it too, and printing leaves it for the screen.
    DisplayBackgroundFill(dc, u + 1, v, u + width, v + height);
    DisplayBackgroundFill(dc, u + width, v, rect.right, v + height + 1);
    state.eraseRequest = 0;
  }

  // Logical (0, YS) .. (XS, 0) onto the plot, y growing upward. A mass range without width
  // still gets a window of one unit: a window extent of 0 would leave the mapping unset.
  const int windowWidth = std::max(logicalWidth, 1);
  // The negative viewport height turns the y axis upward from the plot's bottom edge.
  mappingSet(dc, 0, 0, windowWidth, logicalHeight, u, v + height, width, -height);
  const std::vector<PlotPoint> points = plotPoints(state, x0, xs, bottom, top, ys);
  if (state.style == 0) {
    for (const PlotPoint& p : points) {
      if (p.x >= 0) lineDraw(dc, p.x, 0, p.x, p.y);
    }
  } else {
    // In line style the scan threshold is the baseline, limited to the visible scale; a threshold
    // below the scale puts it on the bottom axis.
    const int64_t threshold = std::clamp<int64_t>(state.threshold, bottom, top);
    lineStyleDraw(dc, state, points, x0, xs, logicalWidth,
                  static_cast<int>((threshold - bottom) >> ys));
  }
  MoveToEx(dc, 0, logicalHeight, nullptr);
  LineTo(dc, 0, 0);
  LineTo(dc, logicalWidth, 0);

  // Mass ticks in a band of one line below the plot, abundance ticks on its left edge.
  const int lo = static_cast<int>(x0);
  const int hi = static_cast<int>(x1);
  int massTick = 0;
  int massLabel = 0;
  int massFirst = 0;
  AxisStepsChoose(cellWidth > 0 ? width / cellWidth : 0, 4, hi, lo, 10, &massTick, &massLabel,
                  &massFirst);
  // The tick call gets unshifted masses together with the divisor 1 << xs, so the window has to
  // start at the shifted low mass instead of 0.
  mappingSet(dc, static_cast<int>(x0 >> xs), 0, windowWidth, lineHeight, u, v + height, width,
             lineHeight);
  AxisTicksDraw(dc, lo, hi, lineHeight, massFirst, massTick, massLabel, 1 << xs);
  int abundanceTick = 0;
  int abundanceLabel = 0;
  int abundanceFirst = 0;
  AxisStepsChoose(height / lineHeight, -1, 10000, 0, 100, &abundanceTick, &abundanceLabel,
                  &abundanceFirst);
  // The abundance axis is in hundredths of a percent of the scale, whatever the abundances are. On
  // a fixed scale from 200 to 1000, the 50 mark (5000) stands for 600.
  mappingSet(dc, 0, 0, cellWidth, 10000, u, v + height, cellWidth, -height);
  AxisTicksDrawVertical(dc, 0, 10000, cellWidth, abundanceFirst, abundanceTick, abundanceLabel,
                        1);
  // Text is placed in device units, so the tick mapping must be gone before the labels are drawn.
  DcMappingReset(dc);

  // The labels, in device units.
  const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_TOP);
  // The test of the label step keeps a step of 0 from looping forever. A label that would fall
  // exactly on the high mass is left out.
  for (int64_t m = massFirst; massLabel > 0 && m < hi; m += massLabel) {
    char text[32];
    // Whole-amu steps need no decimals: a step of 5000 labels 50, 100 and so on, while a step of
    // 50 gives 10.5.
    if (massLabel % 100 == 0) {
      std::snprintf(text, sizeof text, "%i", static_cast<int>(m / 100));
    } else {
      std::snprintf(text, sizeof text, "%.1lf", static_cast<double>(m) / 100.0);
    }
    textOut(dc, ScaleToDevice(static_cast<int>(m), lo, hi, u, width), v + height + lineHeight,
            text);
  }
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  for (int a = abundanceFirst; abundanceLabel > 0 && a <= 10000; a += abundanceLabel) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%i", a / 100);
    // The label is moved left by its own length plus one cell: "100" starts four cells left of the
    // axis, within the five reserved. Half a line is subtracted to centre it on its tick.
    textOut(dc, u - cellWidth * (length + 1),
            ScaleToDevice(a, 0, 10000, v + height, -height) - lineHeight / 2, text);
  }
  // The device context belongs to the caller, so its text alignment is put back.
  SetTextAlign(dc, oldAlign);
  return 1;
}
