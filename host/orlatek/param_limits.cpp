// Parameter limits, snapping and display (see param_limits.h).
#include "host/orlatek/param_limits.h"

#include <cmath>
#include <cstdio>

#include "host/orlatek/tune_state.h"

namespace {

const ParamDef* definition(int parameter) {
  if (parameter < 0 || parameter >= static_cast<int>(kParamCount)) return nullptr;
  return &LiveTune.paramDefs[parameter];
}

// d to a whole number of steps, a half step (within 1e-10) and more going up.
double stepsRounded(double d, double step) {
  // With step 1, 2.4 leaves r = 0.4 and goes down to 2, while 2.5 leaves 0.5 and goes up to 3. The
  // 1e-10 lets a half that floating point made slightly too small still go up. The step must be
  // positive, as fmod by 0 gives NaN.
  const double r = std::fmod(d, step);
  return 2.0 * r < step - 1e-10 ? d - r : d - r + step;
}

}  // namespace

void ParamSnapToStep(int parameter, double* value) {
  const ParamDef* def = definition(parameter);
  if (def == nullptr || !(def->step > 0.0)) return;
  // Rounding the magnitude and restoring the sign makes both sides symmetric: with step 1, -2.5
  // becomes -3.
  const double snapped = stepsRounded(std::fabs(*value), def->step);
  *value = *value < 0.0 ? -snapped : snapped;
}

int ParamValueLimit(int parameter, int snap, double* value) {
  const ParamDef* def = definition(parameter);
  if (def == nullptr) return kParamRangeStatus;
  const double step = def->step;
  // With a range of 0 to 10 and step 1 the tolerance is 0.125: 10.1 passes and ends as 10 with
  // result 0, while 10.2 is set to 10 with result 1.
  if (*value < def->minimum - step / 8.0) {
    *value = def->minimum;
    return kParamRangeStatus;
  }
  if (*value > def->maximum + step / 8.0) {
    *value = def->maximum;
    return 1;
  }
  if (snap != 0 && step > 0.0) *value = stepsRounded(*value - def->minimum, step) + def->minimum;
  // Still needed after snapping when the range is no whole number of steps: with 0 to 10 and step
  // 4, the value 10 rounds up to 12 and is brought back to 10. It also removes what the tolerance
  // let through.
  if (*value > def->maximum) *value = def->maximum;
  if (*value < def->minimum) *value = def->minimum;
  return 0;
}

void ParamValueFormat(int parameter, double value, char* buffer, size_t size, int width) {
  if (size == 0) return;
  const ParamDef* def = definition(parameter);
  // An unknown parameter is shown like code 0, as a whole number.
  const int code = def != nullptr ? def->formatCode : 0;
  // The negative codes must be handled before the mask below, which would turn -1 into 32767 and
  // show it as a number with 9 decimals.
  if (code == -2) {
    std::snprintf(buffer, size, "%3s", value < 1e-10 ? "POS" : "NEG");
    return;
  }
  if (code == -1) {
    std::snprintf(buffer, size, "%3s", value < 1e-10 ? "OFF" : "ON");
    return;
  }
  // The two-choice mark (bit 15) is no part of the decimals.
  int decimals = code & 0x7FFF;
  if (decimals > 9) decimals = 9;
  int field = decimals == 0 ? 4 : (decimals <= 3 ? 6 : 8);
  if (width != 0) field = width;
  std::snprintf(buffer, size, "%*.*f", field, decimals, value);
}
