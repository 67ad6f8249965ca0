// The mass range of the live tune record (see mass_range.h).
#include "host/orlatek/mass_range.h"

#include "host/orlatek/tune_state.h"

namespace {

void clampMass(double& value, double minimum, double maximum) {
  if (value > maximum) value = maximum;
  if (value < minimum) value = minimum;
}

}  // namespace

void MassRangeApply(double minimumMass, double maximumMass) {
  TuneRecord& tune = LiveTune;
  tune.maximumMass = maximumMass;
  tune.minimumMass = minimumMass;
  TuneMassBlock& block = tune.tuneMassBlock;
  for (size_t k = 0; k < kTuneMassCount; ++k) {
    clampMass(block.tuneMasses[k].mass, minimumMass, maximumMass);
    clampMass(block.windows[k].lowBound, minimumMass, maximumMass);
    clampMass(block.windows[k].highBound, minimumMass, maximumMass);
  }
  clampMass(block.scanParams.lowMass, minimumMass, maximumMass);
  clampMass(block.scanParams.highMass, minimumMass, maximumMass);
  if (tune.dynamicRamp.rampingEnabled == 0) return;
  for (DynamicRampEntry& entry : tune.dynamicRamp.entries) {
    if (entry.inUse == 0 || entry.functionKind != 0) continue;
    // A count read from a file may exceed the table: only the values the entry has are touched.
    const int count = entry.valueCount < static_cast<int>(kDynamicRampValues)
                          ? entry.valueCount
                          : static_cast<int>(kDynamicRampValues);
    for (int i = 0; i < count; i += 2) clampMass(entry.values[i], minimumMass, maximumMass);
  }
}
