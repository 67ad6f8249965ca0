// The tune-mass windows (see tune_windows.h).
#include "host/orlatek/tune_windows.h"

#include <cmath>

#include "host/orlatek/numeric.h"
#include "host/orlatek/tune_state.h"

// Derives the scan window of a tune mass from the live record: bounds around the mass, clipped to
// the record's mass limits, then the point count for that width. A full update asks the hook for
// the buffer once, so its windows share one reference.
void* (*TuneWindowsBufferHook)() = nullptr;

void TuneMassWindowSet(int k, void* buffer) {
  if (k < 1 || k > static_cast<int>(kTuneMassCount)) return;
  TuneRecord& tune = LiveTune;
  TuneMassBlock& block = tune.tuneMassBlock;
  // A full update therefore leaves the last window's number here.
  block.currentTuneMass = static_cast<int16_t>(k);
  const double mass = block.tuneMasses[k - 1].mass;
  const double relative = mass * block.windowRelativeFactor;
  // The wider half width wins: mass 500 with factor 0.01 and a fixed 3 gives 5, so 495 to 505.
  const double half = relative >= block.windowFixedHalfWidth ? relative : block.windowFixedHalfWidth;
  const double low = mass - half > tune.minimumMass ? mass - half : tune.minimumMass;
  const double high = mass + half >= tune.maximumMass ? tune.maximumMass : mass + half;

  TuneMassWindow& window = block.windows[k - 1];
  window.lowBound = low;
  window.highBound = high;
  window.step = block.profileStepSize;
  block.profileSamplesCode = block.scanParams.samplesCode;
  window.samplesCode = static_cast<int16_t>(block.profileSamplesCode);
  window.averages = static_cast<int16_t>(block.profileAverages);
  // Saturating: a mass step of 0 (a record not yet configured) must not make the count undefined.
  const int32_t points =
      DoubleToInt32Sat(std::trunc(((high - low + 1e-10) / tune.massStep + 1.0) * 1.1));
  // 495 to 505 at step 0.1 gives 101 * 1.1, cut to 111, plus 20: 131 points. The 64-bit sum keeps
  // a saturated count from overflowing.
  window.pointCount = static_cast<int16_t>(static_cast<int64_t>(points) + 20);
  window.profileDetection = 0;
  window.runtimeReference = buffer;
}

void TuneMassWindowsUpdate() {
  void* buffer = TuneWindowsBufferHook != nullptr ? TuneWindowsBufferHook() : nullptr;
  const int count = LiveTune.tuneMassBlock.tuneMassCount;
  for (int k = 1; k <= count && k <= static_cast<int>(kTuneMassCount); ++k) {
    TuneMassWindowSet(k, buffer);
  }
}
