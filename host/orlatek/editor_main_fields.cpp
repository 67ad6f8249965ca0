// The main editor dialog's fields: selecting one (its range on the scroll bar and the field
// line), committing what was typed, storing a value with its limits and the emission-energy
// rule, and the tune-mass presets of the Ions menu (editor_main.h).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/orlatek/editor_main.h"
#include "host/orlatek/editor_main_parts.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/resources/editor_ids.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"

// Moves values between the main dialog's fields and the live tune record. Typed text goes through
// FieldCommit and scroll bar movements through EdpScroll; both end in FieldValueSet, which stores
// the value, marks work as pending when it changed and writes the field's text again from the
// record. FieldScroll is the shared state: FieldSelect fills it, and EdpScroll does nothing until
// a field has been selected. When the stored field is the selected one, FieldValueSet calls
// FieldSelect again so that the field line and the scroll bar follow.
FieldScrollRecord FieldScroll;

namespace {

constexpr int kEmissionParam = 2;
constexpr int kEnergyParam = 14;
constexpr int kFieldTextChars = 9;
// The low nine bits of a field id tell fields apart; the bits above them are merged into
// pendingWork as they stand. Field 914 (0x392) leaves 0x200, so renumbering the fields also
// changes which work is requested.
constexpr uint32_t kFieldIdMask = 0x1FF;

bool isParamField(int id) {
  return id >= IDC_EDP_FIELD_FIRST && id < IDC_EDP_FIELD_FIRST + static_cast<int>(kParamCount);
}

// The value the record holds for the field.
double recordValue(int id) {
  // An id other than the three named ones is used as an index into the parameter values without a
  // check, so callers must pass a field of this dialog.
  switch (id) {
    case IDC_EDP_MASS_GAIN: return LiveTune.massGain;
    case IDC_EDP_MASS_OFFSET: return LiveTune.massOffset;
    // A nonzero state counts as 1.0, which keeps the valve on the same 0 to 1 scale the scroll bar
    // uses.
    case IDC_EDP_CAL_VALVE: return LiveTune.valves[EdpValveIndex()].state != 0 ? 1.0 : 0.0;
    default: return LiveTune.paramValues[id - IDC_EDP_FIELD_FIRST];
  }
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // characters above 127 can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The range text of the field line.
std::string rangeText(int id) {
  const MassAxisLimits& limits = LiveMassAxisLimits;
  const bool q7 = ModelIsQ7();
  switch (id) {
    case IDC_EDP_MASS_GAIN:
      return TextPrintf(q7 ? "%3.2f to %3.2f" : "%4.0f to %4.0f", limits.gainMinimum,
                        limits.gainMaximum);
    case IDC_EDP_MASS_OFFSET:
      return TextPrintf(q7 ? "%1.3f to %1.3f" : "%3.0f to %3.0f", limits.offsetMinimum,
                        limits.offsetMaximum);
    case IDC_EDP_CAL_VALVE: return TextPrintf("%s or %s", "CLOSED", "  OPEN");
    default: {
      char text[64] = "";
      ParamRangeFormat(id - IDC_EDP_FIELD_FIRST, text, sizeof text);
      return text;
    }
  }
}

// Whether the interlock applies to the field on this instrument.
bool interlocked(int id) {
  // Without zone control either value may be set whatever the other one is.
  return ModelHasZoneControl() && (id == IDC_EDP_EMISSION || id == IDC_EDP_ELECTRON_ENERGY);
}

}  // namespace

int EdpValveIndex() { return LiveTune.ionizationMode == 1 ? 1 : 0; }

std::string EdpValueText(int id, double value) {
  const bool q7 = ModelIsQ7();
  switch (id) {
    case IDC_EDP_MASS_GAIN:
      return q7 ? TextPrintf("%.2f", value) : TextPrintf("%d", DoubleRoundHalfAway(value));
    case IDC_EDP_MASS_OFFSET:
      return q7 ? TextPrintf("%.3f", value) : TextPrintf("%d", DoubleRoundHalfAway(value));
    // Uses the same threshold as FieldValueSet: above zero is open, the rest closed.
    case IDC_EDP_CAL_VALVE: return value <= 0.0 ? "CLOSED" : "OPEN";
    default: {
      char text[64] = "";
      ParamValueOrVarFormat(id - IDC_EDP_FIELD_FIRST, LiveTune.dynamicRamp, value, text,
                            sizeof text, 0);
      return BlanksTrim(text);
    }
  }
}

HWND EdpSelectedField(HWND mainDialog) {
  if (mainDialog == nullptr || FieldScroll.id == 0) return nullptr;
  return GetDlgItem(mainDialog, FieldScroll.id);
}

void FieldSelect(HWND window, int id) {
  if (id == IDC_EDP_CAL_VALVE && TuneEditor != nullptr) {
    // Selecting the valve sends its state again at the next pass of the loop.
    TuneEditor->valvePending[EdpValveIndex()] = 1;
  }
  const double value = recordValue(id);
  FieldScrollRecord& s = FieldScroll;
  // The range is worked out again just for another field or a changed value; the field line and
  // the bar below are refreshed on every call.
  if (s.id != id || s.value != value) {
    s.id = id;
    s.value = value;
    const bool q7 = ModelIsQ7();
    double maximum = 0.0;
    if (id == IDC_EDP_MASS_GAIN) {
      s.minimum = LiveMassAxisLimits.gainMinimum;
      maximum = LiveMassAxisLimits.gainMaximum;
      s.step = q7 ? 0.05 : 1.0;
    } else if (id == IDC_EDP_MASS_OFFSET) {
      s.minimum = LiveMassAxisLimits.offsetMinimum;
      maximum = LiveMassAxisLimits.offsetMaximum;
      s.step = q7 ? 0.002 : 1.0;
    } else if (id == IDC_EDP_CAL_VALVE) {
      s.minimum = 0.0;
      maximum = 1.0;
      s.step = 1.0;
    } else {
      const ParamDef& def = LiveTune.paramDefs[id - IDC_EDP_FIELD_FIRST];
      s.minimum = def.minimum;
      maximum = def.maximum;
      s.step = def.step;
    }
    // A definition without a step has one position.
    s.count = s.step > 0.0 ? DoubleRoundHalfAway((maximum - s.minimum) / s.step) : 0;
    // A maximum below the minimum would give a negative count, and std::clamp needs its upper
    // bound not to lie below its lower one, here and in EdpScroll.
    if (s.count < 0) s.count = 0;
  }
  char label[kFieldTextChars + 1] = "";
  // Label ids run parallel to field ids, so one fixed distance leads from a field to its label.
  // The buffer cuts the label after nine characters.
  GetDlgItemTextA(window, id - (IDC_EDP_FIELD_FIRST - IDC_EDP_LABEL_FIRST), label, sizeof label);
  const std::string line = TextPrintf("%s(%s): ", BlanksTrim(label).c_str(), rangeText(id).c_str()) +
                           EdpValueText(id, value);
  SetDlgItemTextA(window, IDC_EDP_FIELD_LINE, line.c_str());
  HWND bar = GetDlgItem(window, IDC_EDP_SCROLL);
  if (bar != nullptr) {
    // The value may lie between two positions; the bar then shows the nearest one while the field
    // keeps the exact value.
    const int position =
        s.step > 0.0 ? DoubleRoundHalfAway((value - s.minimum) / s.step) : 0;
    // The range is set without redrawing, because the position call that follows redraws the bar
    // once for both.
    SetScrollRange(bar, SB_CTL, 0, s.count, FALSE);
    SetScrollPos(bar, SB_CTL, std::clamp(position, 0, s.count), TRUE);
  }
}

// Each pass either accepts the value or moves it into the neighbouring band, so the loop ends
// after a few passes. Energy only climbs: 5 eV against an emission of 150 goes to 9.6, then to
// 30.0, and stays there. Emission only falls: 300 against 20 eV goes to 249.7, 200.2 and then
// 100.1, where 20 eV is enough.
double EmissionEnergySettle(int id, double value, double other) {
  if (id == IDC_EDP_ELECTRON_ENERGY) {
    const double emission = other;
    double energy = value;
    for (;;) {
      if (energy >= 69.9) break;
      if (energy >= 50.4) {
        if (emission >= 249.8) energy = 69.9;
        break;
      }
      if (energy >= 30.0) {
        if (emission < 200.3) break;
        energy = 50.4;
      } else if (energy >= 9.6) {
        if (emission < 100.2) break;
        energy = 30.0;
      } else {
        if (emission < 49.5) break;
        energy = 9.6;
      }
    }
    return energy;
  }
  if (id == IDC_EDP_EMISSION) {
    const double energy = other;
    double emission = value;
    for (;;) {
      if (emission <= 49.5) break;
      if (emission <= 100.2) {
        // The reduced emissions sit 0.1 under the band limits, so that the next pass, or a later
        // check, finds them inside the lower band.
        if (energy < 9.6) emission = 49.4;
        break;
      }
      if (emission <= 200.3) {
        if (energy >= 30.0) break;
        emission = 100.1;
      } else if (emission <= 249.8) {
        if (energy >= 50.4) break;
        emission = 200.2;
      } else {
        if (energy >= 69.9) break;
        emission = 249.7;
      }
    }
    return emission;
  }
  return value;
}

// The partner value comes from the live record, so when both are to be set, the one stored first
// limits the second.
void EmissionEnergyInterlock(int id, double* value) {
  if (id == IDC_EDP_ELECTRON_ENERGY) {
    *value = EmissionEnergySettle(id, *value, LiveTune.paramValues[kEmissionParam]);
  } else if (id == IDC_EDP_EMISSION) {
    *value = EmissionEnergySettle(id, *value, LiveTune.paramValues[kEnergyParam]);
  }
}

void FieldCommit(HWND window, int id) {
  char raw[kFieldTextChars + 1] = "";
  GetDlgItemTextA(window, id, raw, sizeof raw);
  const std::string text = upper(BlanksTrim(raw));
  double value = 0.0;
  bool accepted = NumberTextParse(text.c_str(), &value) != 0;
  // Remembers whether the text was a number, since `accepted` can also become true through a word
  // below.
  const bool number = accepted;
  if (isParamField(id)) {
    const int parameter = id - IDC_EDP_FIELD_FIRST;
    if (!number) {
      // Parameters with a negative format code are two-state ones and take words as well as
      // numbers.
      if (LiveTune.paramDefs[parameter].formatCode < 0) {
        if (text == "ON" || text == "YES" || text == "NEG") {
          value = 1.0;
          accepted = true;
        } else if (text == "OFF" || text == "NO" || text == "POS") {
          value = 0.0;
          accepted = true;
        }
      } else if (LiveTune.dynamicRamp.rampingEnabled != 0 && text == "VAR" &&
                 DynamicParamActive(parameter) != 0) {
        value = LiveTune.paramValues[parameter];  // a ramped parameter keeps its value
        accepted = true;
      }
    }
    // Text that was not accepted falls back to the record's value, so storing it changes nothing
    // unless the limits or the interlock move it.
    if (!accepted) value = LiveTune.paramValues[parameter];
    ParamValueGetLimited(parameter, 1, &value);
  } else if (id == IDC_EDP_MASS_GAIN || id == IDC_EDP_MASS_OFFSET) {
    const bool gain = id == IDC_EDP_MASS_GAIN;
    if (!accepted) value = gain ? LiveTune.massGain : LiveTune.massOffset;
    const MassAxisLimits& l = LiveMassAxisLimits;
    // The inner max keeps the bounds in order for std::clamp; with a maximum below the minimum the
    // result is the minimum.
    value = gain ? std::clamp(value, l.gainMinimum, std::max(l.gainMinimum, l.gainMaximum))
                 : std::clamp(value, l.offsetMinimum, std::max(l.offsetMinimum, l.offsetMaximum));
  } else if (id == IDC_EDP_CAL_VALVE) {
    if (!number) {
      if (text == "OPEN") {
        value = 1.0;
      } else if (text == "CLOSED") {
        value = 0.0;
      } else {
        value = recordValue(id);
      }
    }
  } else {
    return;
  }
  // FieldValueSet applies the same rule again, and a value already settled passes through it
  // unchanged.
  if (interlocked(id)) EmissionEnergyInterlock(id, &value);
  FieldValueSet(window, id, value);
}

// Gain and offset are stored as given: FieldCommit clamps them beforehand and EdpScroll derives
// them from a clamped position, so a new caller has to limit them itself. Parameter fields get the
// interlock first and their limits last.
void FieldValueSet(HWND window, int id, double value) {
  bool changed = false;
  if (id == IDC_EDP_MASS_GAIN) {
    changed = LiveTune.massGain != value;
    LiveTune.massGain = value;
  } else if (id == IDC_EDP_MASS_OFFSET) {
    changed = LiveTune.massOffset != value;
    LiveTune.massOffset = value;
  } else if (id == IDC_EDP_CAL_VALVE) {
    const int valve = EdpValveIndex();
    const uint8_t state = value > 0.0 ? 1 : 0;
    changed = LiveTune.valves[valve].state != state;
    LiveTune.valves[valve].state = state;
    // Set even when the state is the same, unlike pendingWork below, which needs a change.
    if (TuneEditor != nullptr) TuneEditor->valvePending[valve] = 1;
  } else if (isParamField(id)) {
    const int parameter = id - IDC_EDP_FIELD_FIRST;
    if (interlocked(id)) EmissionEnergyInterlock(id, &value);
    ParamValueGetLimited(parameter, 1, &value);
    changed = LiveTune.paramValues[parameter] != value;
    if (changed) LiveTune.paramValues[parameter] = value;
  } else {
    return;
  }
  if (changed && TuneEditor != nullptr) {
    TuneEditor->pendingWork |= static_cast<uint32_t>(id) & ~kFieldIdMask;
  }
  // The text is built from the record and not from the argument, so the user sees the value after
  // limiting.
  SetDlgItemTextA(window, id, EdpValueText(id, recordValue(id)).c_str());
  if (FieldScroll.id == id) FieldSelect(window, id);
}

void ParamFieldSet(HWND window, int parameter, double value) {
  // Without this check the sum below could name a field that belongs to no parameter.
  if (parameter < 0 || parameter >= static_cast<int>(kParamCount)) return;
  FieldValueSet(window, IDC_EDP_FIELD_FIRST + parameter, value);
}

// Stores nothing and marks no work; it brings the display in line with a record that already holds
// the value.
void EdpFieldShow(HWND window, int id) {
  SetDlgItemTextA(window, id, EdpValueText(id, recordValue(id)).c_str());
  if (FieldScroll.id == id) FieldSelect(window, id);
}

void EdpScroll(HWND window, int code, int thumb) {
  FieldScrollRecord& s = FieldScroll;
  if (s.id == 0) return;
  int position = s.step > 0.0 ? DoubleRoundHalfAway((s.value - s.minimum) / s.step) : 0;
  switch (code) {
    case SB_LINELEFT: --position; break;
    case SB_LINERIGHT: ++position; break;
    // A page is a sixteenth of the range but at least one position: 200 positions move by 12, and
    // 10 positions, where the division gives 0, by 1.
    case SB_PAGELEFT: position -= std::max(1, s.count / 16); break;
    case SB_PAGERIGHT: position += std::max(1, s.count / 16); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: position = thumb; break;
    case SB_RIGHT: position = s.count; break;
    case SB_LEFT: position = 0; break;
    // Other codes, such as SB_ENDSCROLL after a movement, must not store the value again.
    default: return;
  }
  position = std::clamp(position, 0, s.count);
  const int id = s.id;
  FieldValueSet(window, id, s.minimum + position * s.step);
  FieldSelect(window, id);
}

void MonitorIonsSet(int which) {
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  // The presets are consecutive user values, read from index 10 for `which` 0 and from index 7
  // otherwise.
  const int first = which == 0 ? 10 : 7;
  const double low = LiveTune.minimumMass;
  // Keeps the upper bound from falling below the lower one, as std::clamp requires.
  const double high = std::max(LiveTune.minimumMass, LiveTune.maximumMass);
  for (int k = 0; k < static_cast<int>(kTuneMassCount); ++k) {
    block.tuneMasses[k].mass = std::clamp(block.userValues[first + k], low, high);
  }
  // Puts the scan's low mass on a multiple of ten less 5, below the first tune mass: 100 gives
  // 9.99, rounded to 10, so 95. Taking off 0.1 matters at values such as 75, which give 7 and 65;
  // without it 7.5 would round to 8 and the scan would begin at the mass itself.
  const int n = DoubleRoundHalfAway((block.tuneMasses[0].mass - 0.1) / 10.0);
  block.scanParams.lowMass = n * 10.0 - 5.0;
  if (TuneEditor != nullptr) TuneEditor->pendingWork |= kPendingTuneGraph;
}

bool LabelsDiffer(const char* templateLabel, const char* configLabel) {
  auto stripped = [](const char* text) {
    std::string out;
    // The limit counts characters as they stand in the text, so an ampersand uses up one of the
    // 22.
    for (size_t i = 0; i < 22 && text[i] != '\0'; ++i) {
      if (text[i] != '&') out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
    return out;
  };
  // An ampersand in the configuration's label decides at once, so "&Lens" replaces even an
  // identical template label, while a template "&Lens" and a configured "LENS" count as equal.
  if (std::strchr(configLabel, '&') != nullptr) return true;
  return stripped(templateLabel) != stripped(configLabel);
}
