// The PSCN root: the settings of profile acquisitions (mass ranges stepped point by point, every
// step's abundance recorded) kept once per acquisition signal, the commands that edit the calling
// task's edit signal, the profile members of the acquisition-method family (acq_methods.h) and
// the profile acquisition over explicit mass windows that the peak measurement uses.
//
// Context: the handlers run in a session's parser task; the family members also in whatever task
// runs an acquisition start or stop or a ramp program; PpscnExecSpec in the task of the
// measurement query. Every read and change of the shared record is under the parameter-set lock
// "PSCN", which is never held across a call of NoteNewAcquireRecipe or across an acquisition.
#pragma once

#include <cstdint>

constexpr uint16_t PSCN_SIGNALS = 5;      // signal 0 (single-signal) and signals 1 to 4
constexpr uint16_t PSCN_MAX_RANGES = 30;

// Profile types: filtering on (NORM, SCAN) or off, and the builder's profile mode (NORM, UNORM)
// or scan mode (SCAN, USCAN).
enum PscnProfileType : uint16_t {
  PSCN_TYPE_NORM = 0,
  PSCN_TYPE_UNORM = 1,
  PSCN_TYPE_SCAN = 2,
  PSCN_TYPE_USCAN = 3,
};
enum PscnSamplesMode : uint16_t {
  PSCN_NSAM_NORM = 0,
  PSCN_NSAM_LOG2 = 1,
};

struct ProfileSignalSettings {
  uint16_t rangeCount;                // 0 to 30
  double startMass[PSCN_MAX_RANGES];  // AMU
  double endMass[PSCN_MAX_RANGES];
  double step;                        // stepCount x massStep; negative: taken high to low
  int32_t stepCount;                  // the step in massStep units, signed
  uint16_t samples;                   // per point, 1 to 128
  uint16_t samplesMode;               // PscnSamplesMode
  uint16_t averages;                  // profiles averaged, 1 to 65535
  uint16_t profileType;               // PscnProfileType
  uint8_t profileTypeSet;             // PSCN:TYPE or PSCN:FILT chose the type
  uint8_t fullLength;                 // PSCN:FLEN: widen each range to the uncalibrated span
};

// The shared record "PSCN Subsystem Parameters".
struct PscnSubsysParms {
  ProfileSignalSettings signal[PSCN_SIGNALS];
};
static_assert(sizeof(PscnSubsysParms) == 2560);

// powerOn: allocates the shared record, registers the parameter set and the session record
// "PSCN" and sets every signal's power-on settings; 0, -1 (allocation, posted) or the failing
// registration's status. Otherwise (a session's reset): when the calling task has the session
// record, every signal's settings return to their power-on values but fullLength; 0.
int initPscnSubsys(uint8_t powerOn);
// Frees the shared record and its lock (the module's stop); a later power-on makes them anew.
void termPscnSubsys();

// The sample count the profile builder is given for the stored samples and mode: NORM as stored;
// LOG2 1 for 1 or 2, else 1 plus the halvings that bring it to 2 or below; any other mode 1.
uint16_t pscnSampleCount(uint16_t samples, uint16_t samplesMode);

// One profile set of signal 0's step, samples, averages and type over n windows centred on
// centres[i], widths[i] wide (into the data buffer, one record per window). More than 30
// windows posts -310 and acquires nothing. Raises what the acquisition raised.
void PpscnExecSpec(uint16_t n, const double centres[], const double widths[]);
