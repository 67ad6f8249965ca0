// The scan groups of the SCN root and their consistency with the mass axis: the shared record
// "SCN Subsystem Parameters" (five signals of 30 groups each and the three scan locks), the lock
// that guards it, whether a mass or range is attainable by the calibrated axis, the recheck of a
// signal's active group after a calibration change, and the re-fit of stored masses to a new
// configured mass range. The SIM, PSCN and CAP roots use the attainability and re-fit rules too.
//
// Context: tasks (parser tasks, the ACQ root, the parameter note chains of "masgs" and "masos").
// Everything that raises needs an error frame; a raise inside a locked section releases the lock
// on its way. Lock order: "ACQU" before "SCN"; NoteNewAcquireRecipe is never called under "SCN".
#pragma once

#include <cstdint>

#include "platform/kernel/sem.h"

constexpr uint16_t SCN_SIGNAL_COUNT = 5;
constexpr uint16_t SCN_GROUP_COUNT = 30;
constexpr uint16_t SCN_RANGE_COUNT = 30;
constexpr uint16_t SCN_LOCK_COUNT = 3;

// Scan types, samples modes and peak qualifications as stored.
enum : uint16_t { SCN_TYPE_NORM = 0, SCN_TYPE_FNORM = 1, SCN_TYPE_RNORM = 2, SCN_TYPE_TNORM = 3 };
enum : uint16_t { SCN_NSAM_NORM = 0, SCN_NSAM_LOG2 = 1 };
enum : uint16_t { SCN_PEAK_MAXOF3 = 0, SCN_PEAK_MAXOF5 = 1 };

struct ScanGroup {
  uint16_t rangeCount;                  // ranges in use, 0 to 30
  double startMass[SCN_RANGE_COUNT];    // AMU
  double endMass[SCN_RANGE_COUNT];      // AMU
  double step;                          // stepCount x massStep; negative scans down
  int32_t stepCount;                    // signed count of msConfig mass steps
  double dctValue;                      // kept and reported only
  uint16_t averages;                    // 1 to 32767
  uint16_t samples;                     // 1 to 128
  uint16_t samplesMode;                 // SCN_NSAM_*
  uint32_t thresholds[SCN_RANGE_COUNT];
  uint16_t scanType;                    // SCN_TYPE_*
  uint16_t peakQualification;           // SCN_PEAK_*
};

struct ScanSignalSettings {
  uint16_t activeGroup;  // 0 to 29
  ScanGroup groups[SCN_GROUP_COUNT];
  uint8_t recheck;       // the active group must be checked before the next estimate
};

struct ScnParms {
  ScanSignalSettings signals[SCN_SIGNAL_COUNT];
  // 0: step, averages, type, peak qualification; 1: mass ranges; 2: thresholds.
  uint8_t scanLocks[SCN_LOCK_COUNT];
};

// The shared record (null before power-on) and its parameter set "SCN".
extern ScnParms* scnParms;
extern OsSemId scnParmSet;

// Holds the "SCN" lock for its scope (it nests in the owning task). A lock that cannot be had
// raises its status; the destructor releases it also while an error unwinds.
class ScnLock {
 public:
  ScnLock();
  ~ScnLock();
  ScnLock(const ScnLock&) = delete;
  ScnLock& operator=(const ScnLock&) = delete;
};

// ---- attainability (no lock needed) -------------------------------------------------------------
// axisMassAttainable of the mass in single precision.
bool scanMassAttainable(double mass);
// Both ends attainable.
bool scanRangeAttainable(double low, double high);
// Raises 1310 "Mass range not attainable by instrument".
[[noreturn]] void scanRaiseNotAttainable();
// Raises 1310 at the first of the group's ranges that is not attainable.
void scanCheckGroupAttainable(const ScanGroup& group);

// ---- recheck ------------------------------------------------------------------------------------
// Under "SCN": checks the active group of the settings (one of scnParms' signals); raises 1310 on
// the first unattainable range (the mark stays), else clears the recheck mark.
void recheckScanParms(ScanSignalSettings* settings);
// Marks the signal (0 to 4) for a recheck under "SCN", then, after the release, notes a new
// acquisition recipe. Raises a lock failure or what the note raises. Other signals: nothing.
void requestRecheck(uint16_t signal);

// ---- re-fit to the configured mass range --------------------------------------------------------
// A mass below minMass becomes minMass, then one not below maxMass becomes maxMass.
double scanRefitMass(double mass);
// Every signal 0 to maxSignals, every group: its ranges re-fitted and, for a group with ranges,
// step recomputed from stepCount and the current massStep. Under "SCN"; marks untouched.
void scanRefitAll();

// ---- samples ------------------------------------------------------------------------------------
// The sample count of mode LOG2: 1 for 1 or 2 samples, else 1 plus the halvings (integer
// division by 2) that bring the count to 2 or below (3 and 4 give 2, 128 gives 7).
uint16_t scanLog2SampleCount(uint16_t samples);
