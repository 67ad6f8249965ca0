// Tune-record rules (see tune_record.h).
#include "host/orlatek/tune_record.h"

#include <cstring>

#include "host/orlatek/mass_range.h"
#include "host/orlatek/tune_state.h"

// Checks a tune record read from a file against the live one, copies the fields a file supplies
// into the live record and provides defaults by instrument type and tune mass. The steps share
// LiveTune. TuneRecordRuleBroken changes nothing and belongs before TuneRecordTakeFileFields,
// which tests none of those rules itself. TuneRecordAfterFileRead then adjusts the values taken
// and marks what has to be sent again. The caller must save the old tune word and ionization mode
// before the copy, because the last step compares them with the live ones.
uint16_t IonCapabilities = 0;
MassAxisLimits LiveMassAxisLimits;

namespace {

// The row number is the instrument type, so the order of the rows matters.
const TuneTypeDefaults kTypeDefaults[5] = {
    {650.0, 500, 16, 1, {3200000.0, 1600000.0}, 0.0002, 0.05},
    {650.0, 500, 16, 1, {400000.0, 200000.0}, 0.0002, 0.05},
    {700.0, 100, 8, 3, {400000.0, 200000.0}, 0.000015, 0.02},
    {700.0, 100, 8, 3, {400000.0, 200000.0}, 0.000015, 0.02},
    {700.0, 100, 8, 3, {400000.0, 200000.0}, 0.000001, 0.0007},
};

}  // namespace

const TuneTypeDefaults& TuneTypeDefaultsGet(int type) {
  return kTypeDefaults[type >= 0 && type <= 4 ? type : 0];
}

TuneMassEntry TuneMassEntryDefault(int k) {
  static const double kMasses[3] = {69.0, 219.0, 502.0};
  static const double kWidthThresholds[3] = {5000.0, 1000.0, 1000.0};
  static const double kThresholds[3] = {50000.0, 10000.0, 5000.0};
  const int i = k >= 0 && k <= 2 ? k : 0;
  TuneMassEntry entry;
  entry.mass = kMasses[i];
  entry.widthThreshold = kWidthThresholds[i];
  entry.threshold = kThresholds[i];
  entry.peakWidthLevel = 0;
  entry.referenceMaximum = 0.0;
  entry.scaleFrom = 0.0;
  entry.scaleTo = 100.0;
  entry.massFactor = 1.0;
  entry.scaleMode = 2;
  entry.showAbundance = 0;
  return entry;
}

int TuneRecordRuleBroken(const TuneRecord& file) {
  if (file.kind != kTuneRecordKind) return kTuneNotForThisInstrument;
  if (file.format != kTuneRecordFormat) return kTuneIncompatibleFormat;
  if (file.modelCode != LiveTune.modelCode) return kTuneNotForThisInstrument;
  if (file.ionizationMode == 0 && (IonCapabilities & 1) == 0) return kTuneInvalidIonMode;
  if (file.ionizationMode == 1 && (IonCapabilities & 2) == 0) return kTuneInvalidIonMode;
  return 0;
}

void TuneRecordTakeFileFields(const TuneRecord& file) {
  TuneRecord& live = LiveTune;
  std::memset(live.description, 0, sizeof live.description);
  // Copying one byte less than the cleared array keeps the last byte 0, so the text is terminated
  // even when the file's is not.
  std::memcpy(live.description, file.description, sizeof live.description - 1);
  live.tuneWord = file.tuneWord;
  live.vacuumGaugeOn = file.vacuumGaugeOn;
  std::memcpy(live.zoneSetpoints, file.zoneSetpoints, sizeof live.zoneSetpoints);
  std::memcpy(live.zoneSetLimits, file.zoneSetLimits, sizeof live.zoneSetLimits);
  live.massGain = file.massGain;
  live.massOffset = file.massOffset;
  live.ionizationMode = file.ionizationMode;
  CurrentIonMode = file.ionizationMode;
  std::memcpy(live.valves, file.valves, sizeof live.valves);
  // Taken apart from the loop at the end, which would skip it when its live definition is not
  // available.
  live.paramValues[15] = file.paramValues[15];
  live.dynamicRamp = file.dynamicRamp;

  // The block is taken whole except the run-time references, which stay the live ones.
  void* windowReferences[kTuneMassCount];
  for (size_t k = 0; k < kTuneMassCount; ++k) {
    windowReferences[k] = live.tuneMassBlock.windows[k].runtimeReference;
  }
  void* const scanReference = live.tuneMassBlock.scanParams.runtimeReference;
  live.tuneMassBlock = file.tuneMassBlock;
  for (size_t k = 0; k < kTuneMassCount; ++k) {
    live.tuneMassBlock.windows[k].runtimeReference = windowReferences[k];
  }
  live.tuneMassBlock.scanParams.runtimeReference = scanReference;

  live.graphicsOn = file.graphicsOn;
  for (size_t i = 0; i < kParamCount; ++i) {
    if (live.paramDefs[i].available != 0) live.paramValues[i] = file.paramValues[i];
  }
}

void TuneRecordAfterFileRead(int16_t oldTuneWord, int16_t oldIonMode, double oldMinimumMass,
                             double oldMaximumMass, void* scanBuffer) {
  MassRangeApply(oldMinimumMass, oldMaximumMass);
  TuneRecord& live = LiveTune;
  TuneMassBlock& block = live.tuneMassBlock;
  if (block.scanStepSize == 0.0) block.scanStepSize = 2.0 * live.massStep;
  // Comes after the 0.0 rule and overrides it, as it does a step the file supplied. With a mass
  // step of 0.1, a 0.0 becomes 0.2 and then 0.3 if the range is too wide.
  if (block.scanParams.highMass - block.scanParams.lowMass > live.maximumMass - live.minimumMass) {
    block.scanStepSize = 3.0 * live.massStep;
  }
  // A value of exactly -1.0 is kept; lower ones, such as -1e99, are cleared.
  if (block.dataFilterKind < -1.0) {
    block.dataFilterKind = 0.0;
    block.dataFilterParameter = 0.0;
  }
  if (block.rampSmoothingPoints < -1.0) block.rampSmoothingPoints = 0.0;
  // The pointer itself is stored, so the buffer must stay valid for as long as the live scan
  // parameters refer to it.
  block.scanParams.runtimeReference = scanBuffer;
  DynamicRampPending = 1;
  if (live.tuneWord != oldTuneWord || live.ionizationMode != oldIonMode) FullDownloadPending = 1;
}
