// Parameter ramps: the instrument runs a selected-ion acquisition at one tune mass and steps one
// MS parameter from its ramp start to its ramp stop itself, one SIM record per step; the host
// reads the records back as abundances into the shared scan buffer (data_buffer.h), smooths them,
// may pick the best setting (the maximum, or the first maximum after a rise) and hands the data
// to the macro variables "rampmax", "rampdata" and "rampdatapts".
//
// Everything here runs in the caller's thread (the command processor or the tune editor) and
// blocks it; the requests wait inside the I/O library, which keeps the message loop serviced.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Optimise modes of a ramp.
constexpr int kRampUnchanged = 0;
constexpr int kRampMaximum = 1;
constexpr int kRampFirstInflection = 2;

// The value of an overloaded record: the packed abundance of all ones, decoded.
constexpr int32_t kRampSaturation = 8388096;
// The dwell per ion of the SIM table a ramp sends (the ramp definition carries its own dwell).
constexpr int16_t kRampTableDwell = 100;
// The bytes of a ramp definition (request 1117): double mass, int16 dwell (ms), int16 the
// parameter's download identifier, double start, double stop, double step.
constexpr size_t kRampDefinitionSize = 36;

// Statuses of the ramps.
constexpr int kStatusRampRange = 8069;     // "Ramping parameters for %s are not acceptable."
constexpr int kStatusRampRefused = 8038;   // "This mass spec parameter cannot be ramped."
constexpr int kStatusRampCount = 8005;     // "Error in reading data from the MS interface."
constexpr int kStatusDevelopment = 8470;   // "Development error."
constexpr int kStatusRampStopped = -1;     // RampRun's result when the user stopped it

// The number of points a ramp of the parameter's ramp definition expects:
// nearest((stop - start) / step) + 1, halves away from zero.
int RampPointCountExpected(int parameter);
// Whether `acquired` points may stand for `expected`: equal, or within max(expected - 5, 2) to
// expected + 5.
bool RampPointCountAccepted(int expected, int acquired);

// The SIM ion table a ramp at `mass` sends (1109).
void RampSimTableEncode(double mass, uint8_t image[650]);
// The ramp definition of the parameter at `mass` with `dwell` and download identifier `id`.
void RampDefinitionEncode(int parameter, double mass, int dwell, int id,
                          uint8_t definition[kRampDefinitionSize]);

// The whole ramp of `parameter` over tune masses `first` to `last` (1-based), each after a
// parameter download; with `mode` (last mass only) the parameter's live value becomes the chosen
// setting. With `show` the ramp display (ramp_display.h) opens at the first mass and each mass
// adds its curve; `editorMode` gives it the side panel. A fault of fault mask 1 during a ramp (8283) retries the mass after lowering the
// electron multiplier by its ramp step, for any parameter but the multiplier itself. 0, the
// first failure, or -1 when the user stopped it.
int RampRun(int parameter, int dwell, int first, int last, int mode, int show, int editorMode);
// One ramp at `mass` into the buffer; *count gets the number of values it holds. A parameter the
// configuration does not mark rampable is refused (8038) before any request.
int RampAcquire(int parameter, HGLOBAL* buffer, double mass, int dwell, int smoothing,
                int* count);
// The SIM ion table (1109), its arming (1116) and the ramp definition (1117, refined) that starts
// the ramp. `definition` receives what was sent. 8470 when the parameter has no download
// identifier.
int RampRequestsSend(int parameter, double mass, int dwell,
                     uint8_t definition[kRampDefinitionSize]);
// The `count` records of the last ramp (1121, then block reads while the instrument says more
// data is waiting) as int32 values into the buffer: the total ion abundance of each record, or
// kRampSaturation for an overloaded one; smoothed over `smoothing` points when that is above 0.
int RampDataRead(HGLOBAL* buffer, int count, int smoothing);
// The value of one record (`bytes` long): kRampSaturation when it is flagged overloaded, else
// its total ion abundance. The data-record library's failure otherwise.
int RampRecordValue(const void* record, long bytes, int32_t* value);
// The quadratic Savitzky-Golay weights of a window of `window` points (window >= 1).
void RampSmoothWeights(int window, double* weights);
// Smooths values[0..count-1] in place over `window` points, keeping overloaded points (and the
// outputs within a window length after one) at kRampSaturation. 0.
int RampSmooth(int32_t* values, int count, int window);
// The best setting of the ramp held in `buffer` by `mode`: its setting and abundance; mode 1
// also sets "rampmax" (its status is the result). *index gets the chosen point (0 for other
// modes, where the setting is the parameter's live value and the abundance the first value).
int RampOptimumFind(int parameter, int mode, int count, double* setting, double* abundance,
                    HGLOBAL buffer, int* index = nullptr);
// The same on values in memory (no macro variable is set).
int RampOptimumIndex(const int32_t* values, int count, int mode);
// The ramp in `buffer` as the count x 2 matrix "rampdata" (setting snapped to the parameter's
// step, abundance) and its count "rampdatapts". 6074 when the matrix cannot be filled or stored.
int RampDataToVariables(HGLOBAL buffer, int parameter, int count);

// The I/O library's time-out calls made around the ramp requests (tqil_SetLockTimeout,
// tqil_SetSrqTimeout unless a test puts its own; null: back to those).
struct RampTimeoutCalls {
  void (*lockTimeout)(int handle, int value);
  int (*srqTimeout)(int handle, int ms);
};
void RampTimeoutCallsSet(const RampTimeoutCalls& calls);
