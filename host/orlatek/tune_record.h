// The tune record's rules that need no file: the defaults that depend on the instrument type, the
// check of a record read from a tune file against the live one, and taking a file's fields into
// the live record. No Windows header: this also builds natively.
#pragma once

#include <cstdint>

#include "host/orlatek/tune_layout.h"

constexpr int32_t kTuneRecordKind = 5;
constexpr int16_t kTuneRecordFormat = 1130;
constexpr int16_t kPeakProfileKind = 20;

// Set by the configuration load: bit 0 electron ionization allowed, bit 1 chemical ionization.
extern uint16_t IonCapabilities;

// Set by the configuration: the limits of the mass-axis gain and offset.
struct MassAxisLimits {
  double gainMinimum = 0.0;
  double gainMaximum = 0.0;
  double offsetMinimum = 0.0;
  double offsetMaximum = 0.0;
};
extern MassAxisLimits LiveMassAxisLimits;

// The defaults of a tune-mass block that depend on the host instrument type 0 to 4.
struct TuneTypeDefaults {
  double scanHighMass;
  int32_t scanThreshold;
  int16_t samplesCode;
  int16_t averages;
  double targetAbundances[2];  // upper and lower target of the multiplier adjustment
  double widthGainFactor;
  double widthOffsetFactor;
};
// Types outside 0 to 4 get type 0's.
const TuneTypeDefaults& TuneTypeDefaultsGet(int type);

// The three default tune masses (69, 219 and 502 amu with their thresholds).
TuneMassEntry TuneMassEntryDefault(int k);  // k 0 to 2

// The first rule a record read from a file breaks, or 0: 8265 (kind or model code; the message
// names the file), 8471 (format; it names 1130), 8350 (an ionization mode the configuration does
// not allow; it names the mode).
constexpr int kTuneNotForThisInstrument = 8265;
constexpr int kTuneIncompatibleFormat = 8471;
constexpr int kTuneInvalidIonMode = 8350;
int TuneRecordRuleBroken(const TuneRecord& file);

// Copies the fields a tune file supplies into the live record: the description, tune word,
// vacuum gauge, zone setpoints and set limits, mass gain and offset, the ionization mode (also
// the current mode), calibration valves, polarity (parameter 15, always), the dynamic-ramp table,
// the tune-mass block, the graphics byte, and every parameter value whose live definition is
// available. Definitions, limits, fault masks, zone limits and steps stay as configured; the
// run-time references of the live windows and scan parameters are kept.
void TuneRecordTakeFileFields(const TuneRecord& file);

// The rules after a file was taken: the mass range applied again, the scan step size (0.0 becomes
// 2 mass steps; a scan range wider than the instrument's gives 3 mass steps), unset data-filter
// and smoothing values cleared, the scan parameters' run-time reference set to `scanBuffer`, a
// dynamic-ramp resend marked and, when the tune word or ionization mode changed, a full download.
void TuneRecordAfterFileRead(int16_t oldTuneWord, int16_t oldIonMode, double oldMinimumMass,
                             double oldMaximumMass, void* scanBuffer);
