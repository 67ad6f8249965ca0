// The electron-multiplier voltage (parameter 7) moved by one ramp step, and the peak detection
// settings copied into the tune-mass windows.
#include <cmath>
#include <cstdint>

#include "host/orlatek/param_limits.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_steps.h"

namespace {

constexpr int kEmVolts = 7;

int emStep(double sign) {
  double v = LiveTune.paramValues[kEmVolts] +
             sign * LiveTune.tuneMassBlock.paramRampDefs[kEmVolts].rampStep;
  if (ParamValueLimit(kEmVolts, 1, &v) != 0) return 0;
  LiveTune.paramValues[kEmVolts] = v;
  return 1;
}

}  // namespace

int EmVoltageStepDown() { return emStep(-1.0); }
int EmVoltageStepUp() { return emStep(1.0); }

void ProfileWindowPeakSet() {
  TuneMassBlock& block = LiveTune.tuneMassBlock;
  // A scan over 200 amu of the window's mass step, with room to spare.
  const int16_t points =
      static_cast<int16_t>(static_cast<int>(std::trunc(200.0 / LiveTune.massStep * 1.1)) + 20);
  const uint32_t settings = static_cast<uint16_t>(block.peakDetectionMethod) |
                            (static_cast<uint32_t>(static_cast<uint16_t>(block.peakDetectionPercent))
                             << 16);
  const int count = block.tuneMassCount;
  for (int k = 0; k < count && k < static_cast<int>(kTuneMassCount); ++k) {
    TuneMassWindow& window = block.windows[k];
    window.profileDetection = static_cast<int32_t>(settings);
    if (block.peakDetectionMethod != 0) window.pointCount = points;
  }
}
