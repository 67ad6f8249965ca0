// The stored layouts of the tune state: the tune record as the tune file holds it (with its
// parameter definitions, dynamic-ramp table, tune-mass block and its parts), the peak-profile
// block that follows it, and the two request blocks the instrument takes (scan set-up, data
// filter). Each is a plain struct in natural layout for the program, and a packed little-endian
// byte image for files and requests; the Encode/Decode pairs convert between them field by field
// from one offset table per layout (tune_layout.cpp), so doubles at odd offsets are never read
// through a misaligned pointer. No Windows header: this also builds natively.
//
// Bytes the program never sets (the 8 spare bytes of a window, the first byte of a ramp range)
// and the 4 bytes where the file holds a run-time reference are kept as raw bytes: decoding and
// encoding again gives back what the file held. The references themselves (`runtimeReference`)
// are never part of an image: Decode leaves them as they were and Encode never writes them, so
// decoding a file into the live record cannot overwrite a live reference.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kParamCount = 23;
constexpr size_t kZoneCount = 9;
constexpr size_t kValveCount = 4;
constexpr size_t kTuneMassCount = 3;
constexpr size_t kDynamicRampEntries = 6;
constexpr size_t kDynamicRampValues = 20;
constexpr size_t kUserValueCount = 20;
constexpr size_t kPeakProfileHeaderLength = 80;
constexpr size_t kPeakProfileLines = 24;
constexpr size_t kPeakProfileLineLength = 512;

constexpr size_t kParamDefSize = 28;
constexpr size_t kDynamicRampEntrySize = 176;
constexpr size_t kDynamicRampTableSize = 1060;
constexpr size_t kTuneMassEntrySize = 61;
constexpr size_t kTuneMassWindowSize = 46;
constexpr size_t kScanParamsSize = 32;
constexpr size_t kParamRampDefSize = 25;
constexpr size_t kTuneMassBlockSize = 1248;
constexpr size_t kCalibrationValveSize = 2;
constexpr size_t kTuneRecordSize = 3395;
constexpr size_t kPeakProfileBlockSize = 12532;
constexpr size_t kScanSetupBlockSize = 46;
constexpr size_t kDataFilterBlockSize = 18;

// Offsets in the tune record that other code names directly (the download sends the bytes of
// the record from the dynamic-ramp table's first entry on).
constexpr size_t kTuneRecordDynamicRampOffset = 1044;
constexpr size_t kTuneRecordTuneMassBlockOffset = 2146;

struct ParamDef {
  double minimum = 0.0;
  double maximum = 0.0;
  uint8_t available = 0;  // non-zero: the parameter is used, copied from files and downloaded
  uint8_t rampable = 0;
  double step = 0.0;
  int16_t formatCode = 0;  // -2 polarity, -1 on/off, >= 0 decimals; bit 15: one of two choices
};

struct DynamicRampEntry {
  int16_t inUse = 0;
  int16_t paramIndex = 0;
  int16_t functionKind = 0;  // 0: mass/setting pairs
  double massSpacing = 0.0;
  int16_t valueCount = 0;  // 0 to 20, twice the number of pairs
  double values[kDynamicRampValues] = {};
};

struct DynamicRampTable {
  int16_t headerWord = 0;
  int16_t rampingEnabled = 0;
  DynamicRampEntry entries[kDynamicRampEntries] = {};
};

struct TuneMassEntry {
  double mass = 0.0;
  double widthThreshold = 0.0;
  double threshold = 0.0;
  int16_t peakWidthLevel = 0;  // 0 widths at 50 % of the peak height, 1 at 10 %
  double referenceMaximum = 0.0;
  double scaleFrom = 0.0;
  double scaleTo = 0.0;
  double massFactor = 0.0;
  int16_t scaleMode = 0;  // 0 fixed, 1 to the first tune mass, 2 autoscale
  uint8_t showAbundance = 0;
};

struct TuneMassWindow {
  double lowBound = 0.0;
  double highBound = 0.0;
  uint8_t unsetBytes[8] = {};  // never set by the program; kept as the file held them
  double step = 0.0;
  int16_t pointCount = 0;
  int16_t samplesCode = 0;
  int16_t averages = 0;
  int32_t profileDetection = 0;  // 0 when computed; the profile scan stores its detection here
  uint8_t referenceBytes[4] = {};  // what the file held where the reference is stored
  void* runtimeReference = nullptr;  // not in the image
};

struct ScanParams {
  double lowMass = 0.0;
  double highMass = 0.0;
  int32_t threshold = 0;
  int16_t configWord = 0;  // set to 0 whenever the configuration is applied
  int16_t samplesCode = 0;  // 2^n samples, n 0 to 7
  int16_t averages = 0;
  int16_t scanType = 0;  // 0 scan, any other value a step scan
  uint8_t referenceBytes[4] = {};  // what the file held where the reference is stored
  void* runtimeReference = nullptr;  // not in the image
};

struct ParamRampDef {
  uint8_t unsetByte = 0;  // never set by the program; kept as the file held it
  double rampStart = 0.0;
  double rampStop = 0.0;
  double rampStep = 0.0;
};

struct TuneMassBlock {
  int16_t currentTuneMass = 0;  // 1 to 3, set while the windows are computed
  int16_t tuneMassCount = 0;
  TuneMassEntry tuneMasses[kTuneMassCount] = {};
  TuneMassWindow windows[kTuneMassCount] = {};
  ScanParams scanParams = {};
  ParamRampDef paramRampDefs[kParamCount] = {};
  double widthTargets50[3] = {};  // target width, allowed deviation, allowed difference
  double widthTargets10[3] = {};
  int16_t peakDetectionMethod = 0;
  int16_t peakDetectionPercent = 0;
  double targetAbundances[2] = {};  // upper target, lower target
  double widthGainFactor = 0.0;
  double widthOffsetFactor = 0.0;
  double userValues[kUserValueCount] = {};
  double scanStepSize = 0.0;
  double dataFilterKind = 0.0;
  double dataFilterParameter = 0.0;
  double rampSmoothingPoints = 0.0;
  double spare = 0.0;
  int32_t profileSamplesCode = 0;
  int32_t profileAverages = 0;
  double profileStepSize = 0.0;
  double windowFixedHalfWidth = 0.0;
  double windowRelativeFactor = 0.0;
};

struct CalibrationValve {
  uint8_t present = 0;
  uint8_t state = 0;
};

struct TuneRecord {
  int32_t kind = 0;
  char title[20] = {};
  int16_t format = 0;
  char description[84] = {};
  int16_t modelCode = 0;
  int16_t tuneWord = 0;
  uint16_t zoneMaskA = 0;  // bit i: zone i's setpoint can be set
  uint16_t zoneMaskB = 0;  // bit i: zone i has a readback
  int16_t zoneSetpoints[kZoneCount] = {};
  int16_t zoneLimits[kZoneCount] = {};
  int16_t zoneSetLimits[kZoneCount] = {};
  int16_t zoneSteps[kZoneCount] = {};  // bit 15: a negative step
  double maximumMass = 0.0;
  double minimumMass = 0.0;
  double massStep = 0.0;
  uint8_t reserved = 0;
  uint8_t vacuumGaugeOn = 0;
  ParamDef paramDefs[kParamCount] = {};
  double paramValues[kParamCount] = {};
  DynamicRampTable dynamicRamp = {};
  double massGain = 0.0;
  double massOffset = 0.0;
  uint64_t faultMask2 = 0;
  uint64_t faultMask1 = 0;
  int16_t ionizationMode = 0;  // 0 EI, 1 CI
  CalibrationValve valves[kValveCount] = {};
  TuneMassBlock tuneMassBlock = {};
  uint8_t graphicsOn = 0;
};

struct PeakProfileBlock {
  int16_t kind = 0;
  int16_t size = 0;
  char headers[3][kPeakProfileHeaderLength] = {};
  char lines[kPeakProfileLines][kPeakProfileLineLength] = {};
};

// The scan set-up block of request 1107.
struct ScanSetupBlock {
  int16_t leadWord = 0;  // 0
  uint8_t zeroBytes[8] = {};
  int16_t scanType = 0;
  double lowMass = 0.0;
  double highMass = 0.0;
  double secondValue = 0.0;  // the caller's (the scan step size)
  uint32_t threshold = 0;
  int16_t samplesCode = 0;
  int16_t averages = 0;
  int16_t tailWord = 0;  // 0
};

// The data-filter block of request 1097. After the kind, kind 1 holds two doubles (the filter
// parameter and 2.0 as sent), kinds 2 and 3 one int16 at the same offset; the bytes a kind does
// not use are zero in an encoded block and not read by Decode, which leaves those fields 0.
struct DataFilterBlock {
  int16_t filterKind = 0;
  double parameter = 0.0;  // kind 1
  double secondValue = 0.0;  // kind 1
  int16_t shortParameter = 0;  // kinds 2 and 3
};

// Encode writes exactly the layout's size in bytes at `image`; Decode reads as many and sets
// every image-held field of `out` (run-time references stay as they were).
void ParamDefEncode(const ParamDef& in, uint8_t* image);
void ParamDefDecode(const uint8_t* image, ParamDef& out);
void DynamicRampEntryEncode(const DynamicRampEntry& in, uint8_t* image);
void DynamicRampEntryDecode(const uint8_t* image, DynamicRampEntry& out);
void DynamicRampTableEncode(const DynamicRampTable& in, uint8_t* image);
void DynamicRampTableDecode(const uint8_t* image, DynamicRampTable& out);
void TuneMassEntryEncode(const TuneMassEntry& in, uint8_t* image);
void TuneMassEntryDecode(const uint8_t* image, TuneMassEntry& out);
void TuneMassWindowEncode(const TuneMassWindow& in, uint8_t* image);
void TuneMassWindowDecode(const uint8_t* image, TuneMassWindow& out);
void ScanParamsEncode(const ScanParams& in, uint8_t* image);
void ScanParamsDecode(const uint8_t* image, ScanParams& out);
void ParamRampDefEncode(const ParamRampDef& in, uint8_t* image);
void ParamRampDefDecode(const uint8_t* image, ParamRampDef& out);
void TuneMassBlockEncode(const TuneMassBlock& in, uint8_t* image);
void TuneMassBlockDecode(const uint8_t* image, TuneMassBlock& out);
void TuneRecordEncode(const TuneRecord& in, uint8_t* image);
void TuneRecordDecode(const uint8_t* image, TuneRecord& out);
void PeakProfileBlockEncode(const PeakProfileBlock& in, uint8_t* image);
void PeakProfileBlockDecode(const uint8_t* image, PeakProfileBlock& out);
void ScanSetupBlockEncode(const ScanSetupBlock& in, uint8_t* image);
void ScanSetupBlockDecode(const uint8_t* image, ScanSetupBlock& out);
// Writes the kind, then the fields of that kind; every other byte of the 18 is zero.
void DataFilterBlockEncode(const DataFilterBlock& in, uint8_t* image);
// Reads the kind and the fields of that kind; the others become 0.
void DataFilterBlockDecode(const uint8_t* image, DataFilterBlock& out);
