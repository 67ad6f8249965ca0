// The tune-parameter panel (see tune_param_panel.h).
#include "host/orlatek/tune_param_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"

namespace {

// String table texts.
constexpr int kTextOff = 1074;
constexpr int kTextMsTemp = 1095;
constexpr int kTextVacuum = 1096;
constexpr int kTextSamples = 1097;
constexpr int kTextAverages = 1098;
constexpr int kTextStepsize = 1099;
constexpr int kTextMassGain = 1100;
constexpr int kTextMassOffset = 1101;
constexpr int kTextZones = 1102;

constexpr int kValueStop = 14;        // the value ends this many digit widths right of the label
constexpr int kLabelSize = 21;        // a parameter's label: at most 20 characters
constexpr int kZoneNameSize = 17;     // a zone's name: at most 16 characters
constexpr int kValveIndent = 7;       // the basic panel's valve line, in cells
// Slot of the readbacks array that takes the turbo speed on the Q7 model. TuneReadbacksRead stores
// it there and the zoned panel lists slot 6 among its zones, so the two must change together. The
// other zoned models use slot 2 in the same way.
constexpr int kTurboReadbackQ7 = 6;
constexpr int kTurboReadback = 2;

// One panel line drawn through the tab table.
struct Writer {
  HDC dc;
  TabTable tabs;
  int lineHeight;

  void line(int x, int y, int index, const std::string& text) const {
    TabTextOut(tabs, dc, x, y + index * lineHeight, text.c_str(), static_cast<int>(text.size()));
  }
  int width(const std::string& text) const {
    const uint32_t m = TabTextMeasure(tabs, dc, text.c_str(), static_cast<int>(text.size()));
    return static_cast<int>((m >> 16) * (m & 0xFFFFu));
  }
};

// Text of parameter n through ParamLineFormat. The local buffer bounds the line: anything past 127
// characters is cut.
std::string paramLine(const TuneParamSnapshot& snapshot, int n) {
  char text[128] = "";
  ParamLineFormat(snapshot, n, text, sizeof text);
  return text;
}

std::string labelled(int id, const std::string& value) { return StringTableText(id) + value; }

// One valve of the two is enough for a panel to draw its valve line.
bool valveFitted() { return LiveTune.valves[0].present != 0 || LiveTune.valves[1].present != 0; }

// The calibrant's name follows the snapshot only when kindShown is true. The zoned panel passes
// true; the basic panel passes false and so prints PFTBA whatever calibrantKind holds. "  OPEN" is
// padded to the six characters of "CLOSED".
std::string valveLine(const TuneParamSnapshot& snapshot, bool kindShown) {
  const char* name = kindShown && snapshot.calibrantKind == 1 ? "PFDTD" : "PFTBA";
  return std::string(name) + "\t" + (snapshot.valveOpen != 0 ? "  OPEN" : "CLOSED");
}

std::string zoneName(int zone) {
  char name[kZoneNameSize] = "";
  int size = kZoneNameSize;
  kelcfg_GetZones(ConfigHandle(), 4, zone, name, &size);
  return name;
}

// Formats one readback by its slot, with a leading tab that sends the value to stop 1. On the Q7
// model slot 2 is a logarithm times 10000, so 5000 gives 10^0.5 and prints 3.162. Slot 4 is a
// logarithm times 1000, so -5000 prints 1.00e-05. The remaining cases print the number itself. The
// caller must skip kReadbackNotRead first, because it would be formatted here like a real value.
std::string zoneValue(const TuneParamSnapshot& snapshot, int zone) {
  const int16_t v = snapshot.readbacks[zone];
  if (zone == 2) {
    return ModelIsQ7() ? TextPrintf("\t%.3f", std::pow(10.0, v / 10000.0))
                       : TextPrintf("\t%.0f", static_cast<double>(v));
  }
  if (zone == 4) {
    // With the gauge off the stored number is ignored and a text stands in its place.
    if (LiveTune.vacuumGaugeOn == 0) return TextPrintf("\t%s", StringTableText(kTextOff).c_str());
    char text[32] = "";
    ExponentTwoDigitsFormat(std::pow(10.0, v / 1000.0), text, sizeof text);
    return std::string("\t") + text;
  }
  return TextPrintf("\t%d", static_cast<int>(v));
}

// The zones of one sub-column from line `first` on, each with a readback a line: the lines used.
int zonesDraw(const Writer& w, const TuneParamSnapshot& snapshot, int x, int y, int first,
              const int* zones, int count) {
  int used = 0;
  for (int i = 0; i < count; ++i) {
    const int zone = zones[i];
    // An unread slot uses no line, so the later ones move up and the result can be smaller than
    // count. With zones 6, 2 and 4 and slot 2 unread, slot 6 goes on line first, slot 4 on first +
    // 1, and 2 is returned.
    if (snapshot.readbacks[zone] == kReadbackNotRead) continue;
    w.line(x, y, first + used, zoneName(zone) + zoneValue(snapshot, zone));
    ++used;
  }
  return used;
}

int gapOf(int cellWidth, int wideGap) { return wideGap != 0 ? 2 * cellWidth : cellWidth; }

}  // namespace

void ExponentTwoDigitsFormat(double value, char* text, size_t size) {
  char raw[64] = "";
  std::snprintf(raw, sizeof raw, "%.2e", value);
  std::string s = raw;
  // For "1.00e-005" e is 4 and digits, past the sign, is 6. Three digits remain, so one zero is
  // erased and "1.00e-05" results. "1.00e+100" keeps its three digits because the first is not a
  // zero. Text without an exponent, such as "inf", is copied unchanged.
  const size_t e = s.find_first_of("eE");
  if (e != std::string::npos && e + 1 < s.size()) {
    size_t digits = e + 1;
    if (s[digits] == '+' || s[digits] == '-') ++digits;
    // Leading zeros of a longer exponent go, keeping two digits.
    while (s.size() - digits > 2 && s[digits] == '0') s.erase(digits, 1);
  }
  std::snprintf(text, size, "%s", s.c_str());
}

void TuneParamSnapshotFill(TuneParamSnapshot* snapshot) {
  TuneParamSnapshot& s = *snapshot;
  // Resets the whole snapshot, with readbacks and vacuum back at their not-read marks.
  // TuneReadbacksRead therefore has to run after this function, or its values are lost.
  s = TuneParamSnapshot{};
  s.calibrantKind = LiveTune.ionizationMode;
  std::copy(std::begin(LiveTune.paramValues), std::end(LiveTune.paramValues), s.values);
  s.massGain = LiveTune.massGain;
  s.massOffset = LiveTune.massOffset;
  const TuneMassBlock& block = LiveTune.tuneMassBlock;
  s.samplesCode = block.windows[0].samplesCode;
  s.averages = block.windows[0].averages;
  s.step = block.peakDetectionMethod == 0 ? block.profileStepSize : block.scanStepSize;
  // A nonzero state in either valve counts as open.
  s.valveOpen = LiveTune.valves[0].state != 0 || LiveTune.valves[1].state != 0 ? 1 : 0;
}

int TuneReadbacksRead(TuneParamSnapshot* snapshot) {
  TuneParamSnapshot& s = *snapshot;
  if (InstrumentType == 0 || InstrumentType == 1) {
    if (const int status = ReadbackGet(0, &s.readbacks[0]); status != 0) return status;
    if (const int status = InterfaceCheck(); status != 0) return status;
    int detail = 0;
    double vacuum = 0.0;
    const int status =
        tqil_QueryFunctionDouble(IoHandle, nullptr, 0, &detail, ReqVacuumReading, &vacuum);
    // On failure s.vacuum keeps its not-read mark while readback 0 is already filled, so a panel
    // drawn from this snapshot shows the temperature and leaves the vacuum line empty.
    if (status != 0) return InstrumentErrorRefine(status, detail);
    s.vacuum = DoubleRoundHalfAway(vacuum);
    return 0;
  }
  // Without zone control there is nothing to read, and that counts as success.
  if (!ModelHasZoneControl()) return 0;
  for (int zone = 0; zone < kSnapshotReadbacks; ++zone) {
    // Bit n of the mask stands for slot n: a mask of 0x23 reads slots 0, 1 and 5 and leaves the
    // others marked as not read.
    if ((LiveTune.zoneMaskB & (1u << zone)) == 0) continue;
    // The value is read into a local and stored only after status 0, so a failed read leaves the
    // slot's not-read mark in place.
    int16_t value = kReadbackNotRead;
    const int status = ReadbackGet(zone, &value);
    // A pressure gauge without a reading (switched off, or no positive pressure) leaves its line
    // empty; it does not keep the rest of the panel from showing.
    if (status == kStatusNoPressureReading && ModelIsQ7() && (zone == 2 || zone == 4)) continue;
    if (status != 0) return status;
    s.readbacks[zone] = value;
  }
  if (DiffusionPumpSystem != 0) return 0;
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  unsigned short speed = 0;
  const int status =
      tqil_QueryFunctionWord(IoHandle, nullptr, 0, &detail, ReqTurboSpeed, &speed);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  // Comes after the zone loop, so the speed replaces whatever the loop stored in this slot.
  s.readbacks[ModelIsQ7() ? kTurboReadbackQ7 : kTurboReadback] = static_cast<int16_t>(speed);
  return 0;
}

// The result is the length of what text holds, not of what would have been needed: snprintf cuts
// to size and strlen counts afterwards. A size of 0 leaves no room even for the terminator, so it
// returns before writing.
int ParamLineFormat(const TuneParamSnapshot& snapshot, int n, char* text, size_t size) {
  if (size == 0) return 0;
  // The range test has to come before paramDefs is indexed. The blank text keeps the parameter's
  // row in the panel empty, so the rows below do not move up.
  if (n < 0 || n >= static_cast<int>(kParamCount) || LiveTune.paramDefs[n].available == 0) {
    std::snprintf(text, size, " \t ");
    return static_cast<int>(std::strlen(text));
  }
  char label[kLabelSize] = "";
  int labelSize = kLabelSize;
  kelcfg_GetMSParms(ConfigHandle(), 3, n, label, &labelSize);
  char value[64] = "";
  ParamValueOrVarFormat(n, LiveTune.dynamicRamp, snapshot.values[n], value, sizeof value, 0);
  std::snprintf(text, size, "%s\t%s", BlanksTrim(label).c_str(), BlanksTrim(value).c_str());
  return static_cast<int>(std::strlen(text));
}

void TuneParamPanelDraw(HDC dc, TabTable tabs, int* x, int* y, int lineHeight, int cellWidth,
                        const TuneParamSnapshot& snapshot, int wideGap) {
  if (InstrumentType == 0 || InstrumentType == 1) {
    TuneParamPanelDrawBasic(dc, tabs, x, y, lineHeight, cellWidth, snapshot, wideGap);
  } else if (ModelHasZoneControl()) {
    TuneParamPanelDrawZoned(dc, tabs, x, y, lineHeight, cellWidth, snapshot, wideGap);
  }
}

void TuneParamPanelDrawBasic(HDC dc, TabTable tabs, int* x, int* y, int lineHeight,
                             int cellWidth, const TuneParamSnapshot& snapshot, int wideGap) {
  // Must come before the first measurement: widths are taken through the same tab table, and
  // column 2 is placed by them.
  TabStopSet(tabs, 1, kTabRight, kValueStop);
  const Writer w{dc, tabs, lineHeight};
  const int left = *x;
  const int top = *y;
  const std::string first = paramLine(snapshot, 7);
  const int width1 = w.width(first);
  w.line(left, top, 0, first);
  w.line(left, top, 1, paramLine(snapshot, 6));
  w.line(left, top, 2, paramLine(snapshot, 2));
  // Row numbers in this column are fixed, so a value that was not read leaves its row blank and
  // shifts nothing.
  if (snapshot.readbacks[0] != kReadbackNotRead) {
    w.line(left, top, 3, labelled(kTextMsTemp, TextPrintf("\t%d", snapshot.readbacks[0])));
  }
  if (snapshot.vacuum != kVacuumNotRead) {
    w.line(left, top, 4, labelled(kTextVacuum, TextPrintf("\t%d", snapshot.vacuum)));
  }
  w.line(left, top, 6, labelled(kTextSamples, TextPrintf("\t%d", snapshot.samplesCode)));
  w.line(left, top, 7, labelled(kTextAverages, TextPrintf("\t%d", snapshot.averages)));
  w.line(left, top, 8, labelled(kTextStepsize, TextPrintf("\t%.2lf", snapshot.step)));
  w.line(left, top, 9, labelled(kTextMassGain, TextPrintf("\t%3.2f", snapshot.massGain)));
  w.line(left, top, 10, labelled(kTextMassOffset, TextPrintf("\t%1.3f", snapshot.massOffset)));
  int lines = 11;

  // With left 10, width1 200 and cellWidth 8, column 2 starts at 218, or at 226 with the wide gap.
  const int x2 = left + width1 + gapOf(cellWidth, wideGap);
  static constexpr int kColumn2[] = {0, 1, 11, 10, 8, -1, 3, 4, 5, 12, 9};
  int width2 = 0;
  for (int i = 0; i < static_cast<int>(std::size(kColumn2)); ++i) {
    if (kColumn2[i] < 0) continue;
    const std::string text = paramLine(snapshot, kColumn2[i]);
    if (kColumn2[i] == 8) width2 = w.width(text);
    w.line(x2, top, i, text);
  }
  if (valveFitted()) {
    w.line(left + kValveIndent * cellWidth, top, lines + 2, valveLine(snapshot, false));
    lines += 3;
  }
  *x = x2 + width2;
  *y = top + lines * lineHeight;
}

void TuneParamPanelDrawZoned(HDC dc, TabTable tabs, int* x, int* y, int lineHeight,
                             int cellWidth, const TuneParamSnapshot& snapshot, int wideGap) {
  TabStopSet(tabs, 1, kTabRight, kValueStop);
  const Writer w{dc, tabs, lineHeight};
  const bool q7 = ModelIsQ7();
  const int left = *x;
  const int top = *y;

  // Column 1 (-1: a blank line).
  static constexpr int kColumn1[] = {15, -1, 2, 14, 9, -1, 3, 4, 5, 12};
  // Must have as many entries as kColumn1, whose size bounds the loop for both tables.
  static constexpr int kColumn1Q7[] = {15, -1, 2, 14, 9, -1, 3, 19, 4, 5};
  const int* column1 = q7 ? kColumn1Q7 : kColumn1;
  int width1 = 0;
  for (int i = 0; i < static_cast<int>(std::size(kColumn1)); ++i) {
    if (column1[i] < 0) continue;
    const std::string text = paramLine(snapshot, column1[i]);
    if (i == 0) width1 = w.width(text);
    w.line(left, top, i, text);
  }
  if (valveFitted()) {
    w.line(left, top, static_cast<int>(std::size(kColumn1)) + 2, valveLine(snapshot, true));
  }

  // Column 2: gain and offset, then parameters (-1: a blank line), then the scan settings.
  const int gap = gapOf(cellWidth, wideGap);
  const int x2 = left + width1 + gap;
  w.line(x2, top, 0,
         labelled(kTextMassGain, q7 ? TextPrintf("\t%3.2f", snapshot.massGain)
                                    : TextPrintf("\t%4.0f", snapshot.massGain)));
  const std::string offset =
      labelled(kTextMassOffset, q7 ? TextPrintf("\t%1.3f", snapshot.massOffset)
                                   : TextPrintf("\t%3.0f", snapshot.massOffset));
  const int width2 = w.width(offset);
  w.line(x2, top, 1, offset);
  static constexpr int kParams[] = {0, 1, 11, 8, -1, 13, 7, -1, -1};
  static constexpr int kParamsQ7[] = {0, 1, 16, 8, -1, 13, 18, 17, 7, -1};
  const int* params = q7 ? kParamsQ7 : kParams;
  const int paramLines = q7 ? static_cast<int>(std::size(kParamsQ7))
                            : static_cast<int>(std::size(kParams));
  int line = 2;
  for (int i = 0; i < paramLines; ++i, ++line) {
    if (params[i] >= 0) w.line(x2, top, line, paramLine(snapshot, params[i]));
  }
  w.line(x2, top, line++, labelled(kTextSamples, TextPrintf("\t%d", snapshot.samplesCode)));
  w.line(x2, top, line++, labelled(kTextAverages, TextPrintf("\t%d", snapshot.averages)));
  w.line(x2, top, line++, labelled(kTextStepsize, TextPrintf("\t%.2lf", snapshot.step)));
  if (!q7) ++line;

  // The zones below, in two sub-columns.
  w.line(left, top, line++, StringTableText(kTextZones));
  static constexpr int kZonesA[] = {0, 1};
  static constexpr int kZonesAQ7[] = {0, 1, 5};
  static constexpr int kZonesB[] = {2};
  static constexpr int kZonesBQ7[] = {6, 2, 4};
  const int usedA = q7 ? zonesDraw(w, snapshot, left, top, line, kZonesAQ7, 3)
                       : zonesDraw(w, snapshot, left, top, line, kZonesA, 2);
  const int usedB = q7 ? zonesDraw(w, snapshot, x2, top, line, kZonesBQ7, 3)
                       : zonesDraw(w, snapshot, x2, top, line, kZonesB, 1);
  // The longer sub-column sets the height. On the Q7 model with all six listed slots read, line
  // goes from 16 to 19.
  line += std::max(usedA, usedB);
  *x = x2 + width2;
  *y = top + line * lineHeight;
}
