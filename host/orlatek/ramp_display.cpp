// The ramp display's state, its curves and its painter (see ramp_display.h); the cursor and the
// RAMPCURSOR dialog are in ramp_cursor.cpp.
#include "host/orlatek/ramp_display.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "host/orlatek/data_buffer.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/plot_scale.h"
#include "host/orlatek/ramp_acquire.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

// One heap-allocated state, reached through this pointer, holds up to kRampCurveMax curves of one
// parameter's ramp and is drawn on the screen or on paper. RampDisplayOpen must come first: it
// sizes the movable blocks for a fixed number of points and makes the window. RampCurveAdd then
// scales the scan buffer into one curve and invalidates the window, and RampPlotDraw paints
// whatever curves have data so far. The same paint also turns a released cursor position into a
// ramp value. The blocks are locked just for filling and painting, and RampDisplayClose frees
// everything.
RampDisplayState* RampDisplay = nullptr;

namespace {

constexpr int kCannotCreateWindow = 8501;
constexpr int kMemoryProblem = 8502;

constexpr int kTextCourier = 3;
constexpr int kTextHelv = 4;
constexpr int kTextMaximum = 1112;
constexpr int kTextFirstInflection = 1113;
constexpr int kTextUnchanged = 1114;
constexpr int kTextValues = 1115;
constexpr int kTextAbundanceVs = 1116;
constexpr int kTextLegend = 1117;

constexpr int kHelvHeight = 11;
constexpr int kCourierHeight = 12;
constexpr int kPanelCells = 21;      // the side panel's width in editor mode
constexpr int kValueIndent = 4;      // the panel's values start this many cells right
constexpr int kSampleCells = 6;      // the pen sample before a legend on paper
constexpr int kLegendShift = 7;      // a legend on paper moves this many cells right
constexpr int kNameChars = 20;
constexpr int kPanelNameChars = 39;
// Scaled curve heights stay below this limit of 28672, which a signed 16-bit number can hold.
constexpr int32_t kSpanLimit = 0x7000;
constexpr int kAxisBandUnits = 16;
constexpr double kRatioCap = 99999.0;
// Added before a conversion to integer, so that a floating-point result a hair below a rounding
// boundary still crosses it.
constexpr double kRangeSlack = 1e-10;

constexpr COLORREF kScreenColours[kRampCurveMax] = {RGB(0, 255, 255), RGB(255, 255, 0),
                                                   RGB(255, 0, 255)};
// On paper the curves are all black, so the line style is what tells them apart.
constexpr int kPaperStyles[kRampCurveMax] = {PS_SOLID, PS_DASH, PS_DOT};

int32_t nearest(double x) { return DoubleToInt32Clamp(x); }

std::string nameOf(int parameter, size_t chars) {
  char name[64] = "";
  ParamNameGet(parameter, name, std::min(sizeof name, chars + 1));
  return name;
}

void textOut(HDC dc, int x, int y, const std::string& text) {
  TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

int textWidth(HDC dc, const std::string& text) {
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// The caller owns the font and must delete it once it is no longer selected. The face name comes
// from the string table.
HFONT fontMake(int textId, int height) {
  const std::string face = StringTableText(textId);
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// The extents take effect because RampPlotDraw has put the context into MM_ANISOTROPIC; a logical
// x lands at viewX + (x - windowX) * viewW / windowW.
void mappingSet(HDC dc, int windowX, int windowY, int windowW, int windowH, int viewX, int viewY,
                int viewW, int viewH) {
  SetWindowOrgEx(dc, windowX, windowY, nullptr);
  SetWindowExtEx(dc, windowW, windowH, nullptr);
  SetViewportOrgEx(dc, viewX, viewY, nullptr);
  SetViewportExtEx(dc, viewW, viewH, nullptr);
}

// Tune mass k's caption for the panel: "Mass" and the mass in 4 places, its trailing blanks
// replaced by `end`.
std::string massCaption(double mass, char end) {
  std::string text = "Mass" + TextPrintf(" %-4.0lf", mass);
  // Mass 69 is first padded to "Mass 69" and two blanks, and both blanks give way to the one end
  // character: "Mass 69:".
  const size_t last = text.find_last_not_of(' ');
  if (last + 1 < text.size()) text = text.substr(0, last + 1) + end;
  return text;
}

// Curve k's raw value at `index`: from the copy for the first curve, else rebuilt from its point.
int64_t curveValueAt(const RampDisplayState& state, int k, int index) {
  if (k == 0 && state.copyLock != nullptr) return state.copyLock[index];
  const RampCurve& curve = state.curves[k];
  // The shift drops low bits, so a rebuilt value can be slightly low: with smallest 100 and shift
  // 2, 1003 was stored as 903 >> 2 = 225 and comes back as 1000. The blocks must be locked here.
  return (static_cast<int64_t>(curve.lock[index].y) << curve.shift) + curve.smallest;
}

// Rows are counted in text lines from `top`. The caller must hold the buffer locks, since the
// abundances are read through the locked pointers.
void sidePanelDraw(HDC dc, const RampDisplayState& state, int x, int top, int cw, int ch) {
  const auto line = [top, ch](int k) { return top + k * ch; };
  const int valueX = x + kValueIndent * cw;
  textOut(dc, x, line(6), nameOf(state.parameter, kPanelNameChars) + " :");
  const int modeText = state.mode == kRampMaximum          ? kTextMaximum
                       : state.mode == kRampFirstInflection ? kTextFirstInflection
                                                            : kTextUnchanged;
  textOut(dc, x, line(7), StringTableText(modeText));
  const double value = state.curves[state.curveCount - 1].value;
  const std::string valueText = state.decimals == 0   ? TextPrintf("%.0lf", value)
                                : state.decimals == 1 ? TextPrintf("%.1lf", value)
                                                      : TextPrintf("%.2lf", value);
  textOut(dc, valueX, line(8), valueText);
  // The abundance and the ratios need the full set of curves, and RampDisplayOpen makes the copy
  // of the first curve just for that case. The loop below also waits until each curve has its
  // data.
  if (state.curveCount != kRampCurveMax) return;
  for (const RampCurve& curve : state.curves) {
    if (curve.hasData == 0 || curve.lock == nullptr) return;
  }
  const int index = RampCursorSnap(0);
  const std::string first = massCaption(state.curves[0].tuneMass, ':');
  const int64_t abundance1 = curveValueAt(state, 0, index);
  textOut(dc, x, line(9), first);
  textOut(dc, valueX, line(10), TextPrintf("%ld", static_cast<long>(abundance1)));
  // A first abundance of 0 or less counts as 1, which avoids a division by zero. With 0 in the
  // first curve, 500 in another shows as 50000.0%, while 2000 would give 200000 and is capped at
  // 99999.0%.
  const double divisor = static_cast<double>(std::max<int64_t>(abundance1, 1));
  for (int k = 1; k < kRampCurveMax; ++k) {
    const double ratio =
        std::min(100.0 * static_cast<double>(curveValueAt(state, k, index)) / divisor, kRatioCap);
    // Each further mass takes two rows, 11 and 12 for k = 1, and its caption names both masses, as
    // in "Mass 219/Mass 69:".
    textOut(dc, x, line(9 + 2 * k), massCaption(state.curves[k].tuneMass, '/') + first);
    textOut(dc, valueX, line(10 + 2 * k), TextPrintf("%.1lf%%", ratio));
  }
}

// The axis band under the plot: base line, ticks and labels.
void axisDraw(HDC dc, const RampDisplayState& state, int x, int w, int b, int cw, int ch) {
  // The axis is computed in integers, the parameter value times the scale. An empty or backward
  // range draws nothing, since it would give no usable window extent.
  const int32_t ls = nearest(state.scale * state.rampStart);
  const int32_t fs = nearest(state.scale * state.rampStop) - ls;
  if (fs <= 0 || w <= 0 || cw <= 0) return;
  mappingSet(dc, ls, 0, fs, kAxisBandUnits, x, b + 1, w, 2 * ch);
  MoveToEx(dc, ls, 0, nullptr);
  LineTo(dc, ls + fs, 0);
  int unit = state.scale;
  // Dividing the scale by ten per decimal gives the axis units of the last digit a label shows:
  // scale 100 with 1 decimal gives 10, which is 0.1 of the parameter.
  for (int d = 0; d < state.decimals; ++d) unit /= 10;
  unit = std::max(unit, 1);
  int tick = 0;
  int label = 0;
  int first = 0;
  AxisStepsChooseSigned(w / cw, state.labelWidth, ls + fs, ls, unit, &tick, &label, &first);
  AxisTicksDrawSigned(dc, ls, ls + fs, kAxisBandUnits / 2, first, tick, label, 1);
  // The labels are placed in device pixels through ScaleToDevice, so the band's mapping has to go
  // first.
  DcMappingReset(dc);
  // A label step of 0 would keep the loop below from ending.
  if (label <= 0) return;
  const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_TOP);
  // Five of the band's 16 units down, below the base line: with ch = 16 the band is 32 pixels high
  // and the text starts 10 pixels into it.
  const int y = b + 1 + 5 * 2 * ch / kAxisBandUnits;
  // The counter is 64 bits wide, so the last addition cannot overflow near the integer limit.
  for (int64_t g = first; g <= static_cast<int64_t>(ls) + fs; g += label) {
    std::string text;
    if (state.decimals == 0) {
      text = TextPrintf("%i", static_cast<int>(g / state.scale));
    } else {
      const double v = static_cast<double>(g) / state.scale;
      text = state.decimals == 1   ? TextPrintf("%.1lf", v)
             : state.decimals == 2 ? TextPrintf("%.2lf", v)
                                   : TextPrintf("%.3lf", v);
    }
    textOut(dc, ScaleToDevice(static_cast<int>(g), ls, ls + fs, x, w), y, text);
  }
  SetTextAlign(dc, oldAlign);
}

// One curve: its legend, its polyline and, for the last curve, the value line.
void curveDraw(HDC dc, const RampDisplayState& state, int i, const RampPlotArea& area, int top,
               int cw, int ch, int printing, HFONT legendFont) {
  const RampCurve& curve = state.curves[i];
  // Width 0 makes a pen one pixel wide under any mapping; a wider pen would be stretched by the
  // curve's scaling and would lose its dashes.
  HPEN pen = CreatePen(printing != 0 ? kPaperStyles[i] : PS_SOLID, 0, curve.colour);
  HGDIOBJ oldPen = pen != nullptr ? SelectObject(dc, pen) : nullptr;

  // The string table text serves as the format, so it must take a double and two longs in this
  // order.
  const std::string legend = TextPrintf(StringTableText(kTextLegend).c_str(), curve.tuneMass,
                                        static_cast<long>(curve.smallest),
                                        static_cast<long>(curve.largest));
  HGDIOBJ oldFont = legendFont != nullptr ? SelectObject(dc, legendFont) : nullptr;
  const COLORREF oldColour = SetTextColor(dc, curve.colour);
  const uint32_t measured =
      TabTextMeasure(state.tabs, dc, legend.c_str(), static_cast<int>(legend.size()));
  // The two 16-bit halves of the measurement multiply to the width: 0x00280008 means 40 * 8 = 320.
  const int width = static_cast<int>((measured >> 16) * (measured & 0xFFFFu));
  int lx = width <= area.w ? area.x + (area.w - width) / 2 : area.x;
  // The legends stack one row per curve under the title; RampPlotAreaOf reserves exactly these
  // rows above the plot, plus a free one.
  const int ly = top + (3 * ch) / 2 + ch * (i + 1);
  if (printing != 0) {
    lx += kLegendShift * cw;
    // The sample line shows the curve's dash style; it is six cells long in a shift of seven,
    // which leaves a cell free before the text.
    MoveToEx(dc, lx - kLegendShift * cw, ly + ch / 2, nullptr);
    LineTo(dc, lx - kLegendShift * cw + kSampleCells * cw, ly + ch / 2);
  }
  TabTextOut(state.tabs, dc, lx, ly, legend.c_str(), static_cast<int>(legend.size()));
  SetTextColor(dc, oldColour);
  if (oldFont != nullptr) SelectObject(dc, oldFont);

  const int h = area.bottom - area.top;
  if (curve.lock != nullptr && state.pointCount > 0) {
    // A ramp of one point has an extent of 0, which GDI does not accept, hence the minimum of 1.
    // Vertically, with span 100 and a plot 200 pixels high, y = 100 falls on the top edge and y =
    // 0 on the bottom one, 200 pixels lower.
    mappingSet(dc, curve.originX, curve.originY, std::max(curve.extentX, 1), curve.extentY,
               area.x, area.top, area.w, h);
    Polyline(dc, curve.lock, state.pointCount);
  }
  // The last curve carries the chosen value, so the vertical line is drawn with it. A value
  // outside the ramp gets no line.
  if (i == state.curveCount - 1) {
    const int32_t ls = nearest(state.scale * state.rampStart);
    const int32_t le = nearest(state.scale * state.rampStop);
    const int32_t v = nearest(state.scale * curve.value);
    if (le > ls && v >= ls && v <= le) {
      mappingSet(dc, ls, area.top, le - ls, h, area.x, area.top, area.w, h);
      MoveToEx(dc, v, area.top, nullptr);
      LineTo(dc, v, area.top + h);
    }
  }
  DcMappingReset(dc);
  // The pen must leave the context before it can be deleted.
  if (oldPen != nullptr) SelectObject(dc, oldPen);
  if (pen != nullptr) DeleteObject(pen);
}

// Frees a block that may be locked: false when the free fails.
template <typename T>
bool blockFree(HGLOBAL* block, T** lock) {
  if (*block == nullptr) return true;
  // A block is unlocked before it is freed, and both pointers are cleared even when the free
  // fails, so a later close does not try the block again.
  if (*lock != nullptr) GlobalUnlock(*block);
  *lock = nullptr;
  const bool freed = GlobalFree(*block) == nullptr;
  *block = nullptr;
  return freed;
}

}  // namespace

// Picks the integer units per unit of the parameter, starting from the decimals and enlarging them
// for short ramps so that ticks have enough resolution. With no decimals, 0 to 5 gets scale 100
// and 0 to 50 gets scale 10, both 500 units long, while 0 to 200 stays at 1.
int RampScaleChoose(int decimals, double start, double stop) {
  static constexpr int kScales[] = {1, 10, 100, 1000};
  int scale = kScales[std::clamp(decimals, 0, 3)];
  const int64_t r = nearest(stop - start + kRangeSlack);
  if (r * scale < 10) {
    scale *= 100;
  } else if (r * scale < 100) {
    scale *= 10;
  }
  return scale;
}

// Counts the characters of the label at the end with the larger magnitude: digits, then the point
// and decimals, then a minus sign. From -120 to 40 with 1 decimal it is 3 + 2 + 1 = 6, the length
// of "-120.0". On a tie the start wins, so -50 to 50 keeps room for the sign.
int RampLabelWidthChoose(int decimals, double start, double stop) {
  int32_t a = nearest(start + kRangeSlack);
  const int32_t b = nearest(stop + kRangeSlack);
  if (std::llabs(b) > std::llabs(a)) a = b;
  const int64_t magnitude = std::llabs(a);
  int width = magnitude < 10 ? 1 : magnitude < 100 ? 2 : magnitude < 1000 ? 3 : 4;
  if (decimals > 0) width += decimals + 1;
  if (a < 0) width += 1;
  return width;
}

// The painter and the conversion of a cursor pixel both rely on this geometry, so a change here
// moves the curves and the picked values together. Without a display the area is returned as
// initialised.
RampPlotArea RampPlotAreaOf(const RECT& rect, int cw, int ch) {
  RampPlotArea area;
  if (RampDisplay == nullptr) return area;
  const RampDisplayState& state = *RampDisplay;
  area.right = state.editorMode != 0 ? rect.right - kPanelCells * cw : rect.right;
  // Labels are centred on their ticks, so about half a label is kept free at either end of the
  // axis: cells of 8 and a width of 4 give 20 pixels.
  const int indent = cw * (state.labelWidth + 1) / 2;
  area.x = rect.left + indent;
  area.w = area.right - rect.left - 2 * indent;
  area.top = rect.top + ch + (3 * ch) / 2 + ch * state.curveCount + ch;
  // The four rows below the plot hold the axis band, two rows high, and the two lines of text that
  // RampPlotDraw writes under it.
  area.bottom = rect.bottom - ch / 2 - 4 * ch;
  return area;
}

// Either the existing blocks all end up locked, or none does. Blocks that are already locked are
// passed over, so locks do not nest: one RampBuffersUnlock ends them for an outer user too.
// Without a display the result is 1.
int RampBuffersLock() {
  if (RampDisplay == nullptr) return 1;
  RampDisplayState& state = *RampDisplay;
  bool locked = true;
  for (RampCurve& curve : state.curves) {
    if (curve.points == nullptr || curve.lock != nullptr) continue;
    curve.lock = static_cast<POINT*>(GlobalLock(curve.points));
    locked = locked && curve.lock != nullptr;
  }
  if (state.copy != nullptr && state.copyLock == nullptr) {
    state.copyLock = static_cast<int32_t*>(GlobalLock(state.copy));
    locked = locked && state.copyLock != nullptr;
  }
  if (locked) return 0;
  RampBuffersUnlock();
  return kMemoryProblem;
}

void RampBuffersUnlock() {
  if (RampDisplay == nullptr) return;
  RampDisplayState& state = *RampDisplay;
  for (RampCurve& curve : state.curves) {
    if (curve.points != nullptr && curve.lock != nullptr) GlobalUnlock(curve.points);
    curve.lock = nullptr;
  }
  if (state.copy != nullptr && state.copyLock != nullptr) GlobalUnlock(state.copy);
  state.copyLock = nullptr;
}

// Builds the state step by step; after the allocation, the failure paths go through
// RampDisplayClose, which copes with a half-built state because missing blocks are skipped. An
// open ramp display is closed first, and its failure stops the opening.
int RampDisplayOpen(int parameter, int dwell, int first, int last, int n, int smoothing,
                    int editorMode, int mode) {
  if (RampDisplay != nullptr) {
    if (const int status = RampDisplayClose(); status != 0) return status;
  }
  const int count = last - first + 1;
  // The count of points is kept in 16 bits, hence the upper limit on `n`; the curve array bounds
  // the number of masses.
  if (parameter < 0 || parameter >= static_cast<int>(kParamCount) || count < 1 || count > kRampCurveMax ||
      first < 1 || n < 1 || n > INT16_MAX) {
    return kStatusDevelopment;
  }
  RampDisplay = new (std::nothrow) RampDisplayState();
  if (RampDisplay == nullptr) return kMemoryProblem;
  RampDisplayState& state = *RampDisplay;
  state.curveCount = count;
  state.pointCount = static_cast<int16_t>(n);
  state.parameter = static_cast<int16_t>(parameter);
  state.dwell = dwell;
  state.smoothing = static_cast<int16_t>(smoothing);
  state.editorMode = editorMode;
  state.mode = mode;
  const ParamRampDef& def = LiveTune.tuneMassBlock.paramRampDefs[parameter];
  state.rampStart = def.rampStart;
  state.rampStep = def.rampStep;
  // The stop follows from the number of points and not from the definition, so the axis ends at
  // the last point: start 0, step 2 and 6 points end at 10.
  state.rampStop = def.rampStart + (n - 1) * def.rampStep;

  // Only 0 to 3 decimals have a scale and a label format.
  const int decimals = LiveTune.paramDefs[parameter].formatCode;
  if (decimals < 0 || decimals > 3) {
    RampDisplayClose();
    return kStatusDevelopment;
  }
  state.decimals = decimals;

  struct Stop {
    int alignment;
    int position;
  };
  static constexpr Stop kStops[] = {
      {kTabDecimal, 9}, {kTabLeft, 4}, {kTabRight, 18}, {kTabLeft, 1}, {kTabRight, 10}};
  state.tabs = TabTableCreate(5);
  if (state.tabs == nullptr) {
    RampDisplayClose();
    return kMemoryProblem;
  }
  // Tab stops are numbered from 1, while the array starts at 0.
  for (int k = 1; k <= 5; ++k) TabStopSet(state.tabs, k, kStops[k - 1].alignment, kStops[k - 1].position);

  // The scale and the label width depend on rampStop as computed above, so they have to come after
  // it.
  state.scale = RampScaleChoose(decimals, state.rampStart, state.rampStop);
  state.labelWidth = RampLabelWidthChoose(decimals, state.rampStart, state.rampStop);

  const TuneMassBlock& block = LiveTune.tuneMassBlock;
  const auto points = static_cast<SIZE_T>(n);
  bool allocated = true;
  for (int k = 0; k < count; ++k) {
    RampCurve& curve = state.curves[k];
    const int mass = first + k;
    curve.tuneMass = mass <= static_cast<int>(kTuneMassCount) ? block.tuneMasses[mass - 1].mass : 0.0;
    curve.points = GlobalAlloc(GMEM_MOVEABLE, points * sizeof(POINT) + 40);
    allocated = allocated && curve.points != nullptr;
  }
  if (count == kRampCurveMax) {
    // The copy keeps the first curve's exact abundances, because its scaled points may have lost
    // low bits and the panel divides by them.
    state.copy = GlobalAlloc(GMEM_MOVEABLE, points * sizeof(int32_t) + 20);
    allocated = allocated && state.copy != nullptr;
  }
  if (!allocated) {
    RampDisplayClose();
    return kMemoryProblem;
  }

  // The painter is registered before the window is created, so it is already in place for the
  // first paint.
  DisplayTypeOpsSet(kDisplayRamp, {RampPlotDraw, RampDisplayClose, nullptr});
  DisplayWindow = DisplayWindowCreate(DisplayParent, "Ramp", 41, 12, kDisplayRamp);
  if (DisplayWindow == nullptr) {
    DisplayType = kDisplayNone;
    RampDisplayClose();
    return kCannotCreateWindow;
  }
  return 0;
}

// The window goes first, since painting it reads the state; when it cannot be destroyed, the state
// is kept and the status returned.
int RampDisplayClose() {
  if (DisplayWindow != nullptr && DisplayType == kDisplayRamp) {
    const int status = DisplayWindowDestroy(DisplayWindow);
    if (status != 0) return status;
    DisplayWindow = nullptr;
    DisplayType = kDisplayNone;
  }
  if (RampDisplay == nullptr) return 0;
  RampDisplayState* state = RampDisplay;
  // A plot window that outlives the display (the dialog's) gets its own procedure back.
  RampCursorInstall(nullptr);
  TabTableFree(state->tabs);
  state->tabs = nullptr;
  int status = 0;
  // A failed free is remembered but does not stop the rest, so the state is deleted in either
  // case.
  if (!blockFree(&state->copy, &state->copyLock)) status = kMemoryProblem;
  for (RampCurve& curve : state->curves) {
    if (!blockFree(&curve.points, &curve.lock)) status = kMemoryProblem;
  }
  delete state;
  RampDisplay = nullptr;
  return status;
}

// Takes the first pointCount values of the scan buffer as curve `a` and `value` as its setting. A
// buffer that is missing, too small or not lockable goes to ErrorClose and still returns 0, with
// the curve left as it was.
int RampCurveAdd(int a, double value) {
  if (RampDisplay == nullptr) return kStatusDevelopment;
  RampDisplayState& state = *RampDisplay;
  if (a < 0 || a >= state.curveCount) return kStatusDevelopment;
  const int n = state.pointCount;
  BlockLock scan(DataBufferHandle);
  int status = 0;
  if (scan.at() == nullptr || GlobalSize(DataBufferHandle) < sizeof(int32_t) * static_cast<size_t>(n)) {
    status = kMemoryProblem;
  } else {
    status = RampBuffersLock();
  }
  if (status != 0) {
    ErrorClose(status);
    return 0;
  }
  const auto* values = static_cast<const int32_t*>(scan.at());
  RampCurve& curve = state.curves[a];
  curve.value = value;
  if (a == 0 && state.copyLock != nullptr) std::copy(values, values + n, state.copyLock);
  int32_t lo = *std::min_element(values, values + n);
  int32_t hi = *std::max_element(values, values + n);
  // A flat curve is given a range of 2, so the span is at least 1 and the vertical extent cannot
  // be 0. Values that are all 500 are plotted from 500 to 502 and lie on the bottom edge.
  if (static_cast<int64_t>(hi) < static_cast<int64_t>(lo) + 1) hi = lo + 2;
  int64_t span = static_cast<int64_t>(hi) - lo;
  int shift = 0;
  // Halves the span until it fits: 100000 becomes 50000, then 25000, with shift 2. The same shift
  // is applied to the points below and undone by curveValueAt.
  while (span >= kSpanLimit) {
    span >>= 1;
    ++shift;
  }
  // Points of a short ramp stand 64 logical units apart, others 2. The extent below must use the
  // same shift: 11 points span 10 * 64 = 640 units.
  const int xs = n < 100 ? 6 : 1;
  for (int i = 0; i < n; ++i) {
    const int64_t y = (static_cast<int64_t>(values[i]) - lo) >> shift;
    curve.lock[i] = {i << xs, static_cast<LONG>(std::min(y, span))};
  }
  curve.originX = 0;
  // The origin at the span together with the negative extent turns the y axis upwards, so larger
  // abundances are drawn higher.
  curve.originY = static_cast<int32_t>(span);
  curve.extentX = (n - 1) << xs;
  curve.extentY = -static_cast<int32_t>(span);
  curve.smallest = lo;
  curve.largest = hi;
  curve.shift = shift;
  // Painter and panel skip a curve until this flag is set, which happens after its points and its
  // range are complete.
  curve.hasData = 1;
  RampBuffersUnlock();
  if (DisplayWindow != nullptr && DisplayType == kDisplayRamp) {
    InvalidateRect(DisplayWindow, nullptr, TRUE);
  }
  return 0;
}

// A state without its own window on the screen does not count as a display here and gives
// kRampNoParameter.
int RampDisplayParamGet() {
  if (RampDisplay == nullptr || DisplayWindow == nullptr || DisplayType != kDisplayRamp) {
    return kRampNoParameter;
  }
  return RampDisplay->parameter;
}

// Draws title, captions, side panel, curves and axis, and returns 0 when there is nothing to draw.
// The order matters for the cursor: a pending position is resolved before the panel and the value
// line, so both show the new value in the same paint.
int RampPlotDraw(HDC dc, const RECT& rect, int cw, int ch, int printing) {
  if (RampDisplay == nullptr) return 0;
  RampDisplayState& state = *RampDisplay;
  for (int k = 0; k < kRampCurveMax; ++k) {
    // Colours are set again on each call, because the same curves may go to the screen one time
    // and to paper the next.
    state.curves[k].colour = printing != 0 ? RGB(0, 0, 0) : kScreenColours[k];
  }
  const int oldMode = SetMapMode(dc, MM_ANISOTROPIC);
  DcMappingReset(dc);
  HFONT textFont = printing == 0 ? fontMake(kTextHelv, kHelvHeight) : nullptr;
  HFONT legendFont = printing == 0 ? fontMake(kTextCourier, kCourierHeight) : nullptr;
  HGDIOBJ oldFont = textFont != nullptr ? SelectObject(dc, textFont) : nullptr;

  const RampPlotArea area = RampPlotAreaOf(rect, cw, ch);
  const std::string name = nameOf(state.parameter, kNameChars);
  const int nameWidth = textWidth(dc, name);
  textOut(dc, nameWidth <= area.w ? area.x + (area.w - nameWidth) / 2 : area.x, rect.top + ch,
          name);

  // Printing leaves a pending cursor alone, since the pixel belongs to the screen's geometry. A
  // plot without width would divide by zero.
  if (printing == 0 && state.cursorPending != 0 && area.w > 0) {
    const int x = std::clamp<int>(state.cursorX, area.x, area.x + area.w);
    // With the plot at x = 20, 200 pixels wide, and a ramp from 0 to 10, pixel 140 gives 120 / 200
    // * 10 = 6. A release outside the plot has been held to its edges.
    state.curves[state.curveCount - 1].value =
        static_cast<double>(x - area.x) / area.w * (state.rampStop - state.rampStart) +
        state.rampStart;
    // Snapping comes before the notice, so the receiver gets a setting that the ramp really
    // measured.
    RampCursorSnap(1);
    state.cursorPending = 0;
    if (state.notifyWindow != nullptr && IsWindow(state.notifyWindow)) {
      RampCursorNotify(state.notifyWindow, state.notifyMessage);
    }
  }

  const ParamRampDef& def = LiveTune.tuneMassBlock.paramRampDefs[state.parameter];
  textOut(dc, rect.left + 2, rect.bottom - ch / 2 - ch,
          TextPrintf(StringTableText(kTextValues).c_str(), name.c_str(), def.rampStart,
                     def.rampStop, def.rampStep));
  textOut(dc, rect.left + 2, rect.bottom - ch / 2 - 2 * ch,
          TextPrintf(StringTableText(kTextAbundanceVs).c_str(), name.c_str(),
                     static_cast<int>(state.dwell), static_cast<int>(state.smoothing)));

  // When the blocks cannot be locked, the title, the captions and the axis are still drawn,
  // without panel and curves.
  const bool locked = RampBuffersLock() == 0;
  if (state.editorMode != 0 && locked) sidePanelDraw(dc, state, area.right, rect.top, cw, ch);
  if (locked) {
    for (int i = 0; i < state.curveCount; ++i) {
      if (state.curves[i].hasData != 0) {
        curveDraw(dc, state, i, area, rect.top, cw, ch, printing, legendFont);
      }
    }
  }
  axisDraw(dc, state, area.x, area.w, area.bottom, cw, ch);
  if (locked) RampBuffersUnlock();

  DcMappingReset(dc);
  SetMapMode(dc, oldMode != 0 ? oldMode : MM_TEXT);
  // The text font is deselected before it is deleted; curveDraw has already put back the font that
  // the legend font replaced.
  if (oldFont != nullptr) SelectObject(dc, oldFont);
  if (textFont != nullptr) DeleteObject(textFont);
  if (legendFont != nullptr) DeleteObject(legendFont);
  return 1;
}
