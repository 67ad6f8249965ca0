// The configuration load and the tune-parameter initialisation (see config_load.h).
#include "host/orlatek/config_load.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/mass_range.h"
#include "host/orlatek/param_defs.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/tune_file.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnctx32/zarnctx32.h"

int32_t DiffusionPumpSystem = 0;
int16_t ZoneCount = 0;

namespace {

constexpr const char* kConfigTitle = "CONFIGURATION FILE";
constexpr int kSourceTextSize = 25;
constexpr int kAutoDipOutOfRange = 8081;
constexpr int kQuadFrequencyParam = 20;
constexpr int kPolarityParam = 15;
constexpr int kKeptParams[] = {8, 9};
constexpr double kBaseProfileStep = 0.05;

// Hands out the address of the handle variable, not the handle, so a holder still finds the block
// after a reallocation has replaced the handle.
void* sharedBuffer() { return &DataBufferHandle; }

void hooksInstall() {
  TuneFileOnlineHook = InstrumentOnline;
  TuneWindowsBufferHook = sharedBuffer;
}

// Each row pairs the address of a parameter's availability with the address of its value in
// LiveTune. The rows hold addresses, so later changes to the record show through without
// rebuilding the table. Item 0 of kelcfg_GetMSParms gives the number of entries, item 1 the
// parameter index of entry i.
void paramDownloadTableBuild(int config) {
  int n = kelcfg_GetMSParms(config, 0, 0, nullptr, nullptr);
  // A negative count is treated as an empty list, and the upper clamp keeps the rows written below
  // within kParamCount.
  if (n < 0) n = 0;
  if (n > static_cast<int>(kParamCount)) n = static_cast<int>(kParamCount);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int p = kelcfg_GetMSParms(config, 1, i, nullptr, nullptr);
    // An index outside the record would point the library outside it: the table ends there.
    if (p < 0 || p >= static_cast<int>(kParamCount)) break;
    ParamDownloadTable[count][0] = reinterpret_cast<intptr_t>(&LiveTune.paramDefs[p].available);
    ParamDownloadTable[count][1] = reinterpret_cast<intptr_t>(&LiveTune.paramValues[p]);
    ++count;
  }
  // Counts the rows written, not the entries announced: with five entries and an unusable third
  // index, the count is 2.
  ParamDownloadCount = count;
}

}  // namespace

int ConfigHandle() {
  int handle = 0;
  // The handle starts at 0, so a lookup that writes nothing yields 0; the call's own status is not
  // passed on.
  cp_OpCallByName("KELCFG", 11, &handle, nullptr);
  return handle;
}

void ConfigLoad() {
  hooksInstall();
  const int config = ConfigHandle();
  TuneRecord& tune = LiveTune;
  InstrumentType = static_cast<int16_t>(kelcfg_GetInfo(config, 2, 0, nullptr, nullptr));
  tune.modelCode = InstrumentType;
  IonCapabilities = static_cast<uint16_t>(kelcfg_GetMSInfo(config, 11, 0, nullptr, nullptr));
  DiffusionPumpSystem = kelcfg_GetMSInfo(config, 14, 0, nullptr, nullptr) == 1 ? 1 : 0;
  // Mode 0 has to be in place before the query, because IonSourceQuery leaves CurrentIonMode alone
  // on other models, while offline and when the request fails.
  CurrentIonMode = 0;
  tune.ionizationMode = 0;
  IonSourceQuery();
  // Copied only after the query, which writes the global and not the record.
  tune.ionizationMode = CurrentIonMode;
  tune.tuneWord = 0;
  paramDownloadTableBuild(config);
  tune.kind = kTuneRecordKind;
  std::memset(tune.title, 0, sizeof tune.title);
  // The 18 characters are copied without a terminator; the zero fill before supplies what follows
  // them.
  std::memcpy(tune.title, kConfigTitle, std::strlen(kConfigTitle));
  tune.format = kTuneRecordFormat;
}

int IonSourceQuery() {
  if (!ModelIsQ7() || InstrumentOnline() == 0) return 0;
  char text[kSourceTextSize] = "";
  const int status = tqil_QueryFunctionString(IoHandle, nullptr, 0, nullptr, ReqSourceType, text,
                                              kSourceTextSize);
  // Ends the text inside the array whatever the query wrote, so the strlen below cannot run past
  // it.
  text[kSourceTextSize - 1] = '\0';
  const size_t length = std::strlen(text);
  // The comparison below is exact, so one trailing line feed is dropped first: "EI_SOURCE\n" then
  // matches and gives mode 0.
  if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  if (status == 0) CurrentIonMode = std::strcmp(text, "EI_SOURCE") == 0 ? 0 : 1;
  return status;
}

int TuneParamsInit(int full) {
  TuneRecord& tune = LiveTune;
  double kept[std::size(kKeptParams)] = {};
  int16_t keptSetpoints[kZoneCount] = {};
  double keptPolarity = 0.0;
  const bool zones = ModelHasZoneControl();
  // Saved up front because TuneMassBlockDefaults overwrites the zone setpoints and
  // ParamDefaultsRead the parameter values. The restore further down must use the same two
  // conditions, or the zeroes of the local arrays would be written into the record.
  if (full == 0) {
    for (size_t k = 0; k < std::size(kKeptParams); ++k) kept[k] = tune.paramValues[kKeptParams[k]];
    if (zones) {
      std::memcpy(keptSetpoints, tune.zoneSetpoints, sizeof keptSetpoints);
      keptPolarity = tune.paramValues[kPolarityParam];
    }
  }
  ScanPrintFlag = 1;
  SpectrumDisplayScale.fixed = 0;
  std::memset(tune.description, 0, sizeof tune.description);
  TuneMassBlockDefaults();
  tune.massGain = 0.0;
  tune.massOffset = 0.0;
  ParamDefaultsRead(ConfigHandle(), tune.paramValues);
  tune.dynamicRamp.rampingEnabled = 0;
  if (full == 0) {
    for (size_t k = 0; k < std::size(kKeptParams); ++k) tune.paramValues[kKeptParams[k]] = kept[k];
    if (zones) {
      std::memcpy(tune.zoneSetpoints, keptSetpoints, sizeof keptSetpoints);
      tune.paramValues[kPolarityParam] = keptPolarity;
    }
  }
  // Needs TuneMassBlockDefaults to have run: it loops over the tuneMassCount set there and
  // replaces the scan step left at -1e99.
  const int status = ConfigDefaultsApply();
  TuneInitialised = 1;
  return status;
}

void TuneMassBlockDefaults() {
  const int config = ConfigHandle();
  TuneRecord& tune = LiveTune;
  TuneMassBlock& block = tune.tuneMassBlock;
  const TuneTypeDefaults& defaults = TuneTypeDefaultsGet(tune.modelCode);
  // Of the fields filled with -1e99, the user values and the spare keep it. The filter fields and
  // the smoothing points become 0.0 further down, and the scan step is set by ConfigDefaultsApply.
  for (double& value : block.userValues) value = -1e99;
  block.scanStepSize = -1e99;
  block.dataFilterKind = -1e99;
  block.dataFilterParameter = -1e99;
  block.rampSmoothingPoints = -1e99;
  block.spare = -1e99;
  block.tuneMassCount = static_cast<int16_t>(kTuneMassCount);
  for (size_t k = 0; k < kTuneMassCount; ++k) {
    block.tuneMasses[k] = TuneMassEntryDefault(static_cast<int>(k));
  }
  ParamRampDefsRead(config, block.paramRampDefs);
  block.rampSmoothingPoints = 0.0;
  ScanParams& scan = block.scanParams;
  scan.lowMass = 10.0;
  scan.highMass = defaults.scanHighMass;
  scan.threshold = defaults.scanThreshold;
  scan.samplesCode = defaults.samplesCode;
  scan.averages = defaults.averages;
  scan.scanType = 0;
  block.dataFilterKind = 0.0;
  block.dataFilterParameter = 0.0;
  const double targets50[3] = {0.5, 0.06, 0.03};
  const double targets10[3] = {0.95, 0.06, 0.03};
  std::memcpy(block.widthTargets50, targets50, sizeof targets50);
  std::memcpy(block.widthTargets10, targets10, sizeof targets10);
  block.targetAbundances[0] = defaults.targetAbundances[0];
  block.targetAbundances[1] = defaults.targetAbundances[1];
  block.peakDetectionMethod = 0;
  block.peakDetectionPercent = 30;
  // The profile takes over the samples code and averages of the scan, so these two lines must stay
  // below the scan assignments.
  block.profileSamplesCode = scan.samplesCode;
  block.profileAverages = scan.averages;
  // Gives 2.0 * 0.05 = 0.1.
  block.profileStepSize = 2.0 * kBaseProfileStep;
  block.windowFixedHalfWidth = 5.0;
  block.windowRelativeFactor = 0.0;
  tune.graphicsOn = 1;
  for (int z = 0; z < static_cast<int>(kZoneCount); ++z) {
    tune.zoneSetLimits[z] = static_cast<int16_t>(kelcfg_GetZones(config, 10, z, nullptr, nullptr));
    tune.zoneSetpoints[z] = static_cast<int16_t>(kelcfg_GetZones(config, 11, z, nullptr, nullptr));
    short low = 0;
    // Seeded with the present limit, so a call that does not write it leaves the limit as it was.
    // The low value is read but not kept.
    short high = tune.zoneLimits[z];
    kelcfg_GetZones(config, 7, z, &low, &high);
    tune.zoneLimits[z] = high;
  }
}

int ConfigDefaultsApply() {
  const int config = ConfigHandle();
  TuneRecord& tune = LiveTune;
  TuneMassBlock& block = tune.tuneMassBlock;
  // The mask passes through a local seeded with the present value, so an unanswered call changes
  // nothing. The numbering is crossed: index 1 fills faultMask2 and index 2 fills faultMask1.
  unsigned long long mask = tune.faultMask2;
  kelcfg_GetInfo(config, 4, 1, &mask, nullptr);
  tune.faultMask2 = mask;
  mask = tune.faultMask1;
  kelcfg_GetInfo(config, 4, 2, &mask, nullptr);
  tune.faultMask1 = mask;
  ParamDefsRead(config, tune.paramDefs);
  kelcfg_GetMSInfo(config, 8, 0, &tune.minimumMass, &tune.maximumMass);
  kelcfg_GetMSInfo(config, 9, 0, &tune.massStep, nullptr);
  tune.reserved = 0;
  // Uses the mass step read two lines earlier; a step of 0.05 gives a scan step of 0.1.
  block.scanStepSize = 2.0 * tune.massStep;
  const TuneTypeDefaults& defaults = TuneTypeDefaultsGet(tune.modelCode);
  block.widthGainFactor = defaults.widthGainFactor;
  block.widthOffsetFactor = defaults.widthOffsetFactor;
  // Windows are numbered from 1 here, whereas TuneMassBlockDefaults indexes the same tune masses
  // from 0.
  for (int k = 1; k <= block.tuneMassCount; ++k) TuneMassWindowSet(k, sharedBuffer());
  block.scanParams.configWord = 0;
  block.scanParams.runtimeReference = sharedBuffer();
  MassAxisLimits& limits = LiveMassAxisLimits;
  kelcfg_GetMSInfo(config, 13, 1, &limits.gainMinimum, &limits.gainMaximum);
  kelcfg_GetMSInfo(config, 13, 0, &limits.offsetMinimum, &limits.offsetMaximum);
  for (int v = 0; v < static_cast<int>(kValveCount); ++v) {
    tune.valves[v].present =
        kelcfg_GetValves(config, 6, v, nullptr, nullptr) == 1 ? uint8_t{1} : uint8_t{0};
  }
  // Valves 0 and 1 are set as opposites: mode 1 gives valve 1 state 1 and valve 0 state 0. A mode
  // other than 1 counts as 0, which keeps both indices within that pair.
  const int mode = CurrentIonMode == 1 ? 1 : 0;
  tune.valves[mode].state = 1;
  tune.valves[1 - mode].state = 0;
  ZoneConfigLoad();
  ValvesPending = 1;
  DynamicRampPending = 1;
  tune.dynamicRamp.headerWord = 1;
  FullDownloadPending = 1;
  MassRangeApply(tune.minimumMass, tune.maximumMass);
  return 0;
}

void ZoneConfigLoad() {
  const int config = ConfigHandle();
  TuneRecord& tune = LiveTune;
  ZoneCount = static_cast<int16_t>(kZoneCount);
  tune.zoneMaskA = 0;
  tune.zoneMaskB = 0;
  for (int z = 0; z < static_cast<int>(kZoneCount); ++z) {
    // The two 16-bit halves are tested separately: a non-zero upper half sets bit z of mask A, a
    // non-zero lower half sets bit z of mask B. For zone 3, 0x00010000 puts 8 into mask A only,
    // and 0x00010002 puts 8 into both.
    const auto v = static_cast<uint32_t>(kelcfg_GetZones(config, 6, z, nullptr, nullptr));
    if (v > 0xFFFFu) tune.zoneMaskA = static_cast<uint16_t>(tune.zoneMaskA | (1u << z));
    if ((v & 0xFFFFu) != 0) tune.zoneMaskB = static_cast<uint16_t>(tune.zoneMaskB | (1u << z));
    short low = 0;
    short high = tune.zoneLimits[z];
    kelcfg_GetZones(config, 7, z, &low, &high);
    tune.zoneLimits[z] = high;
    short step = tune.zoneSteps[z];
    kelcfg_GetZones(config, 8, z, &step, nullptr);
    tune.zoneSteps[z] = step;
  }
}

int InstrumentOnline() {
  if (ic_GetInstrConfig(cpv_hInstr, 4) == IC_NO_INSTRUMENT) return 0;
  if (ic_GetInstrConfig(cpv_hInstr, 15) == 1) return 0;
  double offline = 0.0;
  // A variable that cannot be read counts as online. One that can be read must be within 1e-10 of
  // zero, so 1 or -1 both mean offline.
  if (cp_GetScalar("_offline", &offline) != 0) return 1;
  return std::fabs(offline) < 1e-10 ? 1 : 0;
}

int AutoDipRead(double* result) {
  *result = 0.0;
  int status = tqil_WriteFunction(IoHandle, nullptr, 0, nullptr, ReqAutoDipStart);
  if (status != 0) return status;
  status = tqil_QueryFunctionDouble(IoHandle, nullptr, 0, nullptr, ReqAutoDipResult, result);
  if (status != 0) return status;
  // These limits are the ones ParamDefsRead puts into the record, so ConfigDefaultsApply has to
  // have run before a measurement can be judged.
  const ParamDef& def = LiveTune.paramDefs[kQuadFrequencyParam];
  // The caller still receives the rejected frequency in *result; just the record is spared.
  if (*result < def.minimum || *result > def.maximum) return kAutoDipOutOfRange;
  LiveTune.paramValues[kQuadFrequencyParam] = *result;
  return 0;
}
