// The tune editor's actions: what the editor loop runs for each action code the main dialog
// posts. The profile and scan passes repeat (one pass per loop pass, until Stop or an error);
// every other action runs once. Each handler shows its progress in the main dialog's status line
// and ends its action with ActionEnd or ActionFail (instrument errors end only the action); it
// returns non-zero only for failures of displays and memory, which end the editor.
//
// The three corrections of the type-4 menu (Adjust Mass Axis, Adjust Widths, Mid-Mass
// Correction) keep their arithmetic in the plain functions at the end, which refuse inputs that
// would divide by zero, so no NaN reaches the tune record or the instrument.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "host/orlatek/peak_stats.h"
#include "host/orlatek/tune_layout.h"
#include "host/orlatek/tune_record.h"

// Set from the macro scalar NOPEAKOK (1.0) by the first scan pass and by any pass that sends
// changed parameters: a scan without peaks is then shown and retried after 1 s.
extern int32_t EditorNoPeaksAllowed;

// Statuses of the actions.
constexpr int kStatusRampNotSelected = 8065;  // "Select a rampable MS parameter field first. ..."
constexpr int kStatusDataNotAvailable = 8049; // "Data are not available."

// The acquiring text of the profiles: string 2252 "Acquiring data." followed by " ........".
constexpr int kTextAcquiring = 2252;
std::string AcquiringText();

// ---- The handlers (action codes 1 to 5, 9 to 13) ---------------------------------------------

int ProfileAction();       // 1: the next tune mass's profile into the Tune Graph
int ScanAction();          // 2: one scan into the spectrum display
int RampAction();          // 3: a ramp of the main dialog's selected parameter field
int MassAxisAction();      // 4: mass-axis calibration of tune mass 1 against 2 to n
int WidthsAction();        // 5: peak-width adjustment of tune masses 1 and 3
int PeakProfilesUpdate();  // 9: the peak-shape measurement
int MassAxisAdjust();      // 10: mass gain and offset from the profiles' positions
int WidthsAdjust();        // 11: AMU gain and offset from the profiles' widths
int MidMassCorrect();      // 12: the AMU offset's dynamic-ramp entry bent at mid mass
int AutoDipAction();       // 13: AutoDip of the RF

// Ramps parameter `parameter` for the editor: refused with 8065 without the main dialog, for an
// index outside 0 to 22, a parameter that is not rampable or one that is dynamically ramped;
// otherwise the MS on with the parameters, the ramp over every tune mass into the ramp display,
// whose cursor then reports its picks to `window` with `message`. A stopped ramp is no error.
// Ends the action (ActionEnd or ActionFail); returns the number of the error it reported, 0
// when none.
int EditorRampStart(int parameter, HWND window, UINT message);

// ---- The corrections' arithmetic ---------------------------------------------------------------

// The mass gain's and AMU gain's unit step per relative change.
constexpr double kCorrectionGainScale = 1638.4;
// The peak width at 50 % that the AMU-offset correction aims at.
constexpr double kCorrectionTargetWidth = 0.6;

// Whether the measured positions are centroids: the macro scalar gaussian_mz is non-zero and
// tune mass 1 has a centroid.
bool CorrectionCentroidsUsed(double gaussianMz, const PeakStats& first);
// A tune mass's measured position: its centroid m/z or its base mass.
double CorrectionPosition(const PeakStats& stats, bool centroids);

// Mass gain and offset from the measured positions m1, mk of tune masses M1, Mk:
// r = (mk - m1) / (Mk - M1); gain + (1 - r) x 1638.4 and offset + (r x M1 - m1), each within its
// limits. 0, or 8297 (nothing changed) when Mk equals M1 or a value is not finite.
int MassAxisCorrectionCompute(double M1, double Mk, double m1, double mk,
                              const MassAxisLimits& limits, double* gain, double* offset);
// AMU gain and offset from the widths w1, wk at the measured positions m1, mk:
// s = (wk - w1) / (mk - m1); gain + s x 1638.4 (divided by w1 when w1 is above 1.0) and
// offset - ((0.6 - w1) + s x m1), each within its definition's limits. 0, or 8294 (nothing
// changed) when mk equals m1 or a value is not finite.
int WidthsCorrectionCompute(double w1, double wk, double m1, double mk, const ParamDef& gainDef,
                            const ParamDef& offsetDef, double* gain, double* offset);
// Whether the entry holds the pairs 1 to 5 the mid-mass correction reads, masses 1 and 5
// differing from mass 3.
bool MidMassEntryUsable(const DynamicRampEntry& entry);
// The mid-mass correction of the entry's settings from the widths w1, w2, w3: every setting the
// AMU offset `offset`, setting 3 lowered by (w1 + w3) / 2 - w2, settings 2 and 4 on the lines
// through pairs 1 and 3 and pairs 5 and 3; all within `offsetDef`'s limits. The masses stay.
// 0, or 8049 (nothing changed) when the entry is not usable or a value is not finite.
int MidMassCorrectionCompute(double w1, double w2, double w3, double offset,
                             const ParamDef& offsetDef, DynamicRampEntry* entry);
