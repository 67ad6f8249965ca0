// The dynamic ramp display's state, window and painter. Masses are drawn in tenths of an amu,
// halved `shift` times so that the mass axis fits 16-bit device coordinates; settings in units
// of the parameter's last decimal (r = 1, 10 or 100), larger values higher.
#include "host/orlatek/dynamic_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "host/orlatek/display_window.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/plot_scale.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

// Draws one ramped parameter's setting against mass, from the plot request to the painted window.
// DynamicPlot looks up the table entry, closes the display that is in the way, then runs
// DynamicDisplayOpen and DynamicDisplayShow in that order. Show copies the entry and its limits
// into DynamicState and invalidates the window; DynamicRampPlotDraw later paints from that copy,
// with DynamicRampTableDraw for the text. DynamicState has to exist before Show or the text
// painter runs, and DynamicDisplayClose frees it once the window is gone.
DynamicDisplayState* DynamicState = nullptr;

namespace {

constexpr int kNoEntry = 8061;
constexpr int kParamNotEnabled = 8062;
constexpr int kEmptyMassRange = 8063;
constexpr int kErrorFromWindows = 8500;
constexpr int kMemoryProblem = 8502;
constexpr int kTextTitle = 1065;
constexpr int kTextWindowTitle = 1066;
constexpr int kTextMass = 1067;
constexpr int kTextSetting = 1068;

constexpr int kTabStops = 6;
constexpr uint32_t kMassAxisLimit = 30000;
constexpr int kNameChars = 81;

int32_t nearest(double x) { return DoubleRoundHalfAway(x); }

void textOut(HDC dc, int x, int y, const char* text) {
  TextOutA(dc, x, y, text, static_cast<int>(std::char_traits<char>::length(text)));
}

// The x of a line measured with the title's tab table: centred in the rectangle when it fits,
// else one cell in.
int centredX(HDC dc, const RECT& rect, int cellWidth, const std::string& text) {
  // The result packs two factors into its high and low 16 bits, and their product is the width. 40
  // and 8 give 320, so in a rectangle 400 wide the line starts 40 from the left.
  const uint32_t measured = TabTextMeasure(DynamicState->titleTabs, dc, text.c_str(),
                                           static_cast<int>(text.size()));
  const int width = static_cast<int>((measured >> 16) * (measured & 0xFFFF));
  const int rectWidth = rect.right - rect.left;
  return width > rectWidth ? rect.left + cellWidth : rect.left + (rectWidth - width) / 2;
}

// On failure one table may already exist. It stays in the state, so the caller's
// DynamicDisplayClose can release it.
bool tabTablesCreate(DynamicDisplayState& state) {
  state.titleTabs = TabTableCreate(kTabStops);
  state.pairTabs = TabTableCreate(kTabStops);
  if (state.titleTabs == nullptr || state.pairTabs == nullptr) return false;
  for (int k = 1; k <= kTabStops; ++k) {
    const int position = k == 1 ? 5 : 11;
    // Both tables get the same positions, so the centred header words stand over the decimal
    // points of the numbers.
    TabStopSet(state.titleTabs, k, kTabCentre, position);
    TabStopSet(state.pairTabs, k, kTabDecimal, position);
  }
  return true;
}

}  // namespace

// The limit of larger magnitude sets the width, and on a tie the low one stays, so its minus sign
// is counted. For -200 to 200 with 1 decimal: 3 digits, 2 for point and decimal, 1 for the sign
// and 2 spare make 8.
int DynamicLabelColumns(double axisLow, double axisHigh, int decimals) {
  int a = nearest(axisLow + 1e-10);
  const int high = nearest(axisHigh + 1e-10);
  // Widened to 64 bits because the magnitude of the smallest 32-bit integer does not fit an int.
  if (std::abs(static_cast<int64_t>(high)) > std::abs(static_cast<int64_t>(a))) a = high;
  const int64_t magnitude = std::abs(static_cast<int64_t>(a));
  int columns = magnitude < 10 ? 1 : magnitude < 100 ? 2 : magnitude < 1000 ? 3 : 4;
  if (decimals > 0) columns += decimals + 1;
  if (a < 0) columns += 1;
  return columns + 2;
}

int DynamicPlot(const DynamicRampTable& table, int parameter) {
  // The entry in use with the parameter comes first; a free one only tells it is not enabled.
  int entry = -1;
  bool listed = false;
  for (int e = 0; e < static_cast<int>(kDynamicRampEntries) && entry < 0; ++e) {
    if (table.entries[e].paramIndex != parameter) continue;
    listed = true;
    if (table.entries[e].inUse != 0) entry = e;
  }
  // Both lookup failures return before anything is closed, so a wrong parameter leaves the open
  // display as it is.
  if (!listed) return cp_PrepErrMsg(kNoEntry);
  if (entry < 0) return cp_PrepErrMsg(kParamNotEnabled);

  // With graphics off, a dynamic display that is still open is closed here and nothing replaces
  // it.
  if (LiveTune.graphicsOn != 0 || DynamicState != nullptr) {
    if (const int status = DisplayClose(); status != 0) return cp_PrepErrMsg(status);
  }
  if (LiveTune.graphicsOn == 0) return 0;
  int status = DynamicDisplayOpen();
  if (status == 0) {
    status = DynamicDisplayShow(table, 1, entry);
    if (status != 0) DisplayCloseQuiet();
  }
  return status != 0 ? cp_PrepErrMsg(status) : 0;
}

// DynamicState must be null on entry, because the new pointer replaces it without freeing an older
// state; DynamicPlot closes first for that reason.
int DynamicDisplayOpen() {
  DynamicState = new (std::nothrow) DynamicDisplayState();
  if (DynamicState == nullptr) return kMemoryProblem;
  DynamicDisplayState& state = *DynamicState;
  // Provisional limits until Show copies the parameter's own; they also remain when the entry's
  // parameter index is out of range.
  state.axisLow = 0.0;
  state.axisHigh = 255.0;
  if (!tabTablesCreate(state)) {
    DynamicDisplayClose();
    return kMemoryProblem;
  }
  const std::string title = StringTableText(kTextWindowTitle, 30);
  DisplayTypeOpsSet(kDisplayDynamicRamp, {DynamicRampPlotDraw, DynamicDisplayClose, nullptr});
  DisplayWindow = DisplayWindowCreate(DisplayParent, title.c_str(), 30, 15, kDisplayDynamicRamp);
  if (DisplayWindow == nullptr) {
    // The create call sets DisplayType, so a failed window has to take it back. With DisplayWindow
    // null, the close below skips the window and frees just the state.
    DisplayType = kDisplayNone;
    ErrorClose(DynamicDisplayClose());
    return kErrorFromWindows;
  }
  return 0;
}

int DynamicDisplayShow(const DynamicRampTable& table, int erase, int entry) {
  int status = 0;
  // The tests run left to right: the handle must be a live window before its window word, which
  // holds the display type, is read.
  if (DisplayWindow == nullptr || !IsWindow(DisplayWindow) ||
      GetWindowWord(DisplayWindow, 0) != kDisplayDynamicRamp || DynamicState == nullptr ||
      entry < 0 || entry >= static_cast<int>(kDynamicRampEntries)) {
    status = kErrorFromWindows;
  }
  if (status == 0) {
    DynamicDisplayState& state = *DynamicState;
    const DynamicRampEntry& e = table.entries[entry];
    state.paramIndex = e.paramIndex;
    state.functionKind = e.functionKind;
    state.massSpacing = e.massSpacing;
    // The painters index the values by this count, so it is held within the array.
    state.valueCount = static_cast<int16_t>(std::clamp<int>(e.valueCount, 0, kDynamicRampValues));
    std::copy(std::begin(e.values), std::end(e.values), state.values);
    if (e.paramIndex >= 0 && e.paramIndex < static_cast<int>(kParamCount)) {
      const ParamDef& def = LiveTune.paramDefs[e.paramIndex];
      state.axisLow = def.minimum;
      state.axisHigh = def.maximum;
      state.decimals = def.formatCode;
    }
    const ScanParams& scan = LiveTune.tuneMassBlock.scanParams;
    state.massLow = static_cast<uint32_t>(nearest(10.0 * scan.lowMass));
    state.massHigh = static_cast<uint32_t>(nearest(10.0 * scan.highMass));
    // Taken from the scan's high mass: 4000 amu is 40000 tenths, above 30000, so one halving
    // brings it to 20000.
    state.shift = 0;
    while ((state.massHigh >> state.shift) > kMassAxisLimit) ++state.shift;
    // Looks at the first and last pair alone, so it relies on ascending masses. With six values
    // the last mass is at index 4.
    if (state.functionKind == 0 && state.valueCount >= 2) {
      const auto first = static_cast<uint32_t>(nearest(10.0 * state.values[0]));
      const auto last = static_cast<uint32_t>(nearest(10.0 * state.values[state.valueCount - 2]));
      state.massLow = std::min(state.massLow, first);
      state.massHigh = std::max(state.massHigh, last);
    }
    if (state.massHigh <= state.massLow) status = kEmptyMassRange;
  }
  if (status == 0) {
    // Delivers a pending paint before the flag changes, since the painter reads and clears that
    // flag.
    if (erase == 0) UpdateWindow(DisplayWindow);
    // The flag is the reverse of the argument. With erase set, Windows clears the background
    // itself; without it, the painter fills its own areas.
    DynamicState->erase = erase == 0 ? 1 : 0;
    InvalidateRect(DisplayWindow, nullptr, erase != 0 ? TRUE : FALSE);
    return 0;
  }
  status = cp_PrepErrMsg(status);
  // Any failure ends the dynamic display. A window of another type stays open, because the close
  // checks DisplayType.
  ErrorClose(DynamicDisplayClose());
  return status;
}

// The window goes first; if it cannot be destroyed, the state is kept so that the surviving window
// can still paint. A call with nothing open returns 0.
int DynamicDisplayClose() {
  if (DisplayWindow != nullptr && DisplayType == kDisplayDynamicRamp) {
    if (const int status = DisplayWindowDestroy(DisplayWindow); status != 0) return status;
    DisplayWindow = nullptr;
    DisplayType = kDisplayNone;
  }
  if (DynamicState == nullptr) return 0;
  int status = 0;
  TabTableFree(DynamicState->titleTabs);
  TabTableFree(DynamicState->pairTabs);
  if (DynamicState->block != nullptr) {
    if (DynamicState->blockPointer != nullptr) GlobalUnlock(DynamicState->block);
    // GlobalFree returns null on success. A failure is reported, but the state is deleted all the
    // same.
    if (GlobalFree(DynamicState->block) != nullptr) status = kMemoryProblem;
  }
  delete DynamicState;
  DynamicState = nullptr;
  return status;
}

void DynamicRampTableDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing,
                          int plotTop, int plotHeight) {
  const DynamicDisplayState& state = *DynamicState;
  const int y = rect.top + lineHeight / 4;
  if (printing == 0 && state.erase != 0) DisplayBackgroundFill(dc, rect.left, y, rect.right, y + 2 * lineHeight);

  const std::string title = StringTableText(kTextTitle);
  TabTextOut(state.titleTabs, dc, centredX(dc, rect, cellWidth, title), y, title.c_str(),
             static_cast<int>(title.size()));
  char name[kNameChars + 1] = "";
  ParamNameGet(state.paramIndex, name, sizeof name);
  textOut(dc, rect.left + cellWidth, y + lineHeight, name);

  const std::string mass = StringTableText(kTextMass);
  const std::string setting = StringTableText(kTextSetting);
  char header[256];
  std::snprintf(header, sizeof header, "\t%s\t%s\t%s\t%s\t%s\t%s", mass.c_str(), setting.c_str(),
                mass.c_str(), setting.c_str(), mass.c_str(), setting.c_str());
  // The rows reuse this x, which keeps their columns under the header whatever their own width.
  const int x = centredX(dc, rect, cellWidth, header);
  int line = plotTop + plotHeight + 3 * lineHeight;
  TabTextOut(state.titleTabs, dc, x, line, header,
             static_cast<int>(std::char_traits<char>::length(header)));

  // An odd last value is dropped. Seven pairs make rows of 3, 3 and 1, and the switch reads no
  // values beyond the last pair.
  const int pairs = state.valueCount / 2;
  for (int p = 0; p < pairs; p += 3) {
    const double* v = state.values + 2 * p;
    char row[256];
    switch (std::min(pairs - p, 3)) {
      case 3:
        std::snprintf(row, sizeof row, "\t%7.2lf\t%6.2lf\t%7.2lf\t%6.2lf\t%7.2lf\t%6.2lf", v[0],
                      v[1], v[2], v[3], v[4], v[5]);
        break;
      case 2:
        std::snprintf(row, sizeof row, "\t%7.2lf\t%6.2lf\t%7.2lf\t%6.2lf", v[0], v[1], v[2], v[3]);
        break;
      default:
        std::snprintf(row, sizeof row, "\t%7.2lf\t%6.2lf", v[0], v[1]);
        break;
    }
    line += lineHeight;
    TabTextOut(state.pairTabs, dc, x, line, row,
               static_cast<int>(std::char_traits<char>::length(row)));
  }
}

int DynamicRampPlotDraw(HDC dc, const RECT& rect, int cellWidth, int lineHeight, int printing) {
  if (DynamicState == nullptr) return 0;
  DynamicDisplayState& state = *DynamicState;
  // Mass and setting have unrelated units, so x and y need separate scales.
  SetMapMode(dc, MM_ANISOTROPIC);
  DcMappingReset(dc);

  const int columns = DynamicLabelColumns(state.axisLow, state.axisHigh, state.decimals);
  const int x0 = rect.left + cellWidth * columns;
  const int y0 = rect.top + 3 * lineHeight;
  const int w = rect.right - x0 - 3 * cellWidth;
  // Three lines lie above the plot and eight below. With a height of 400 and lines of 16, the plot
  // runs from 48 to 272, the header is at 320, and four rows fit from 336 to 400.
  const int h = rect.bottom - rect.top - 11 * lineHeight;
  const double r = state.decimals == 2 ? 100.0 : state.decimals == 1 ? 10.0 : 1.0;

  // Must come before the erase flag is cleared below, since the text block tests it too, and
  // before the plot mapping, since it places text in device units.
  DynamicRampTableDraw(dc, rect, cellWidth, lineHeight, printing, y0, h);

  const int shift = state.shift;
  const int massLow = static_cast<int>(state.massLow);
  const int massHigh = static_cast<int>(state.massHigh);
  const int left = massLow >> shift;
  const int right = massHigh >> shift;
  // A span that halves to nothing would leave the mapping without a window extent.
  const int span = std::max((massHigh - massLow) >> shift, 1);
  const int vTop = nearest(r * state.axisHigh);
  const int vLow = nearest(r * state.axisLow);
  // Low minus high is negative, which turns the y axis upward. For 0 to 200 with 1 decimal, 2000
  // lies at y0 and 0 at y0 + h.
  const int vSpan = nearest(r * (state.axisLow - state.axisHigh));
  // The text block is already drawn here; the erase flag stays set for a later paint.
  if (h <= lineHeight || vSpan == 0) return 1;

  // Printing neither fills nor clears the flag, so a screen repaint that is due still gets its
  // fill.
  if (printing == 0 && state.erase != 0) {
    DisplayBackgroundFill(dc, x0 + 1, y0, x0 + w, y0 + h);
    DisplayBackgroundFill(dc, x0 + w, y0, rect.right, y0 + h + 1);
    state.erase = 0;
  }
  DcMappingSet(dc, x0, y0, w, h, left, vTop, span, vSpan);
  const int pairs = state.valueCount / 2;
  if (pairs > 0) {
    int y = nearest(r * state.values[1]);
    MoveToEx(dc, left, y, nullptr);
    for (int p = 0; p < pairs; ++p) {
      // Pairs outside the mass axis are pinned to its edge. With shift 1, mass 120.5 becomes 1205
      // and then 602.
      const int x = std::clamp(nearest(10.0 * state.values[2 * p]) >> shift, left, right);
      y = nearest(r * state.values[2 * p + 1]);
      LineTo(dc, x, y);
    }
    LineTo(dc, right, y);
  }
  MoveToEx(dc, left, vTop, nullptr);
  LineTo(dc, left, vLow);
  LineTo(dc, right, vLow);

  // The mass axis: ticks in a band of one line below the plot, labels in tenths.
  int tick = 0;
  int label = 0;
  int first = 0;
  AxisStepsChoose(cellWidth > 0 ? w / cellWidth : 0, 3, massHigh, massLow, 1, &tick, &label,
                  &first);
  // A y extent of 1 to 1 lets the tick length be given in device units while x stays in mass
  // units.
  DcMappingSet(dc, x0, y0 + h, w, 1, left, 0, span, 1);
  AxisTicksDraw(dc, massLow, massHigh, lineHeight, first, tick, label, 1 << shift);
  DcMappingReset(dc);
  const UINT oldAlign = SetTextAlign(dc, TA_CENTER | TA_TOP);
  // A label step of 0 would never advance m, hence the test.
  for (int64_t m = first; label > 0 && m <= massHigh; m += label) {
    char text[32];
    if (label % 10 == 0) {
      std::snprintf(text, sizeof text, "%i", static_cast<int>(m / 10));
    } else {
      std::snprintf(text, sizeof text, "%.1lf", static_cast<double>(m) / 10.0);
    }
    // Repeats the mapping by hand, in 64 bits so the product cannot overflow. With left 500, span
    // 2000, w 400 and x0 60, 1000 lands at 160.
    const int64_t x = ((m >> shift) - left) * w / span + x0;
    textOut(dc, static_cast<int>(x), y0 + h + lineHeight, text);
  }

  // The setting axis: ticks on the plot's left edge, labels left of them.
  AxisStepsChooseSigned(lineHeight > 0 ? h / lineHeight : 0, -1, vTop, vLow, 1, &tick, &label,
                        &first);
  tick = std::min(tick, 2000);
  label = std::min(label, 10000);
  DcMappingSet(dc, x0, y0, 1, h, 0, vTop, 1, vLow - vTop);
  AxisTicksDrawVerticalSigned(dc, vLow, vTop, cellWidth, first, tick, label);
  DcMappingReset(dc);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  for (int64_t l = first; label > 0 && l <= vTop; l += label) {
    char text[32];
    int length = 0;
    if (r == 1.0) {
      length = std::snprintf(text, sizeof text, "%i", static_cast<int>(l));
    } else {
      length = std::snprintf(text, sizeof text, "%4.1lf", static_cast<double>(l) / r);
    }
    // Half a line up centres the label on its tick. With vTop 2000, vLow 0, h 224, y0 48 and lines
    // of 16, the label for 1000 starts at 152.
    const int64_t y = (l - vTop) * h / (vLow - vTop) + y0 - lineHeight / 2;
    // Stepping back by the text's length plus one cell right-aligns the labels with a gap before
    // the axis.
    textOut(dc, x0 - cellWidth * (length + 1), static_cast<int>(y), text);
  }
  SetTextAlign(dc, oldAlign);
  return 1;
}
