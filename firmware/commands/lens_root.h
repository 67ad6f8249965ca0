// The LENS root: dynamic lens ramps, a lens parameter of the MS electronics that follows the
// mass while the instrument scans, as a piecewise-linear function of (mass, value) points. A
// session chooses the function, the lens and the points; LENS:TBL:DEF turns them into the
// engine's lens-ramp table of the session's edit signal. A lens made of two linked parameters
// is ramped as two ramps, the second derived through the link's scale and offset and clipped to
// that parameter's limits.
//
// Context: the parser task of a session. The shared record is read and written under the
// parameter-set lock "LENS" by the function-name and table-lock commands; LENS:TBL:DEF and
// LENS:TBL:CLR read the table lock without it. The ramps live in the engine interface's tables.
#pragma once

#include <cstdint>

struct Parm;
struct PyxUserInfo;

constexpr uint16_t LENS_FUNCTIONS = 1;    // "piece", function 0
constexpr uint16_t LENS_MAX_NUMBERS = 60;  // 30 (mass, value) points

struct LensParms {
  const char* functions[LENS_FUNCTIONS];
  uint8_t lensTableLock;  // set: LENS:TBL:DEF and LENS:TBL:CLR change nothing
};

// The session record "LENS".
struct LensUserInfo {
  uint16_t rampFunction;                // index into the function table
  float funcParms[LENS_MAX_NUMBERS];    // alternating mass (AMU) and lens value
  uint16_t funcParmCount;               // numbers in funcParms
  Parm* rampLens;                       // the lens parameter
  float funcStep;                       // stored and reported only
};

// The shared record (null before the power-on initialisation).
extern LensParms* lensParms;

// powerOn: allocates the shared record (-310 "Error allocating LENS subsystem parameters.", -1),
// registers the lock "LENS", stores the function table and clears the table lock under it, and
// registers the session template (function 0, no points, the parameter table's first parameter,
// step 0.1). Without powerOn nothing. 0 or the failing status.
int initLensSubsys(uint8_t powerOn);

// The calling session's record (list null: the calling task's); raises when it has none.
LensUserInfo* lensSession(PyxUserInfo* list);

// Clips a derived polyline of `count` numbers (mass, value pairs) to [low, high] into out, which
// holds LENS_MAX_NUMBERS numbers: every in-range point is kept and each excursion beyond a limit
// becomes a flat stretch at the limit between the line's crossings of it. A polyline whose first
// point lies outside starts where it first enters the range. The number of numbers written, or
// -1 when the result would need more than LENS_MAX_NUMBERS (nothing is written past the end).
int lensClipRamp(const float points[], uint16_t count, float low, float high, float out[]);

// Appends the ramp of `lens` for the calling task's edit signal: the values converted to the
// lens's non-alias base (an aggregate base replaced by the parameter named like it with "_"
// appended), a sign/magnitude MS-electronics DAC refused when the values change sign. Raises
// -222 for those refusals; otherwise the engine interface's status (its errors are posted).
int32_t appendRampDefinition(Parm* lens, uint16_t count, const float points[]);
