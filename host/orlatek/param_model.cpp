// The parameter model's plain rules (see param_model.h).
#include "host/orlatek/param_model.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/orlatek/numeric.h"
#include "host/orlatek/param_limits.h"
#include "host/orlatek/tune_state.h"

namespace {

constexpr int kSamplesCodeCount = 8;
constexpr int kSamplesIndexUnknown = 4;

// `hasParams` tells a kind whose two values are really 0.0 from one that has none.
struct FilterRow {
  bool hasParams;
  double widthFactor;
  double second;
  const char* name;
};

// The index is the filter kind, so the order of the rows matters. Kind 0 writes 0.0 to both
// outputs of FilterParamsGet, while kind 4 leaves the caller's values as they were.
const FilterRow kFilters[] = {
    {true, 0.0, 0.0, "STD"},
    {true, 2.0, 5.0, ""},
    {true, 7.0, 19.0, ""},
    {true, 5.0, 19.0, ""},
    {false, 0.0, 0.0, "ERES"},
};
constexpr int kFilterKinds = static_cast<int>(sizeof kFilters / sizeof kFilters[0]);

bool parameterValid(int parameter) {
  return parameter >= 0 && parameter < static_cast<int>(kParamCount);
}

void copyCut(char* buffer, size_t size, const char* text) {
  if (size == 0) return;
  std::snprintf(buffer, size, "%s", text);
}

}  // namespace

void MassSnap(double* mass) {
  const double step = LiveTune.massStep;
  // Written as a negated test so that a NaN step also leaves the mass alone and never reaches the
  // division.
  if (!(step > 0.0)) return;
  *mass = static_cast<double>(DoubleToInt32Sat(*mass / step)) * step;
}

int16_t ZoneValueSnap(int zone, double value) {
  if (zone < 0 || zone >= static_cast<int>(kZoneCount) || LiveTune.zoneSteps[zone] == 0) {
    return static_cast<int16_t>(DoubleToInt32Sat(std::trunc(value)));
  }
  double s = LiveTune.zoneSteps[zone];
  // Giving the step the value's sign makes halves go away from 0 on both sides. With step 10, 25
  // gives trunc(30 / 10) = 3 and so 30; -27 gives trunc(-32 / -10) = 3 and so -30.
  if (value < 0.0) s = -s;
  const double snapped = s * std::trunc((value + s / 2.0) / s);
  // As the instrument's int16: a value beyond its range does not fit and comes out wrapped.
  return static_cast<int16_t>(DoubleToInt32Sat(snapped));
}

// Code 8 is 1 << 3 and gives 3; code 3 is no single bit and gives 4. Since code 16 also gives 4,
// the result alone does not show that a code was unknown.
int SamplesCodeToIndex(int code) {
  for (int i = 0; i < kSamplesCodeCount; ++i) {
    if (code == (1 << i)) return i;
  }
  return kSamplesIndexUnknown;
}

int DynamicParamLookup(const DynamicRampTable& table, int parameter) {
  if (table.rampingEnabled == 0) return 0;
  for (const DynamicRampEntry& entry : table.entries) {
    // An entry not in use may still hold a parameter number, so both conditions are needed.
    if (entry.paramIndex == parameter && entry.inUse != 0) return 1;
  }
  return 0;
}

int DynamicParamActive(int parameter) { return DynamicParamLookup(LiveTune.dynamicRamp, parameter); }

// A ramped parameter returns before any limit is applied, so its result 0 does not mean that the
// value lies within the range.
int ParamValueGetLimited(int parameter, int snap, double* value) {
  if (DynamicParamActive(parameter) != 0) return 0;
  return ParamValueLimit(parameter, snap, value);
}

void ParamRangeFormat(int parameter, char* buffer, size_t size) {
  if (size == 0) return;
  if (!parameterValid(parameter)) {
    buffer[0] = '\0';
    return;
  }
  const ParamDef& def = LiveTune.paramDefs[parameter];
  char low[32] = "";
  char high[32] = "";
  ParamValueFormat(parameter, def.minimum, low, sizeof low, 0);
  ParamValueFormat(parameter, def.maximum, high, sizeof high, 0);
  // ParamValueFormat right-aligns in its own field: the range shows the numbers alone.
  const char* lowText = low + std::strspn(low, " ");
  const char* highText = high + std::strspn(high, " ");
  // The negative codes are the two-choice ones, whose limits come out as words: a range of 0 to 1
  // with code -1 reads "OFF or ON".
  std::snprintf(buffer, size, def.formatCode < 0 ? "%s or %s" : "%s to %s", lowText, highText);
}

void ParamValueOrVarFormat(int parameter, const DynamicRampTable& table, double value,
                           char* buffer, size_t size, int width) {
  // `width` applies to numbers only; "VAR" is written without padding.
  if (DynamicParamLookup(table, parameter) != 0) {
    copyCut(buffer, size, "VAR");
    return;
  }
  ParamValueFormat(parameter, value, buffer, size, width);
}

// The caller should set both outputs beforehand, since they may stay unwritten. With a scan step
// size of 0.1, kind 1 gives a width of 0.2 and a second value of 5.0.
void FilterParamsGet(int kind, double* width, double* second) {
  if (kind < 0 || kind >= kFilterKinds || !kFilters[kind].hasParams) return;
  *width = LiveTune.tuneMassBlock.scanStepSize * kFilters[kind].widthFactor;
  *second = kFilters[kind].second;
}

void FilterNameGet(int kind, char* buffer, size_t size) {
  copyCut(buffer, size, kind >= 0 && kind < kFilterKinds ? kFilters[kind].name : "");
}

void MassRangeWidthGet(double* width) { *width = LiveTune.maximumMass - LiveTune.minimumMass; }
