// What every acquisition recipe shares, whatever its kind: the header from the mass-axis
// calibration, edge masses clipped to what the DAC and the axis can reach, the sample periods of
// the ranges (fixed, or from the instrument's original scan speeds), the values the fills take
// from the model's parameters, the lens-ramp flag, the last acquisition's data area and the end
// of an acquisition. The fills of each kind are acq_scan.h's and acq_prof.h's.
//
// Context: the parser and repeat tasks of the acquisition commands and their time estimates.
// fixedUsecPerTic and notLensRamping are single words written by command handlers and read here
// without a lock.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

// 1 while no lens ramp runs; the hardware-parameter ramp clears it for its duration.
extern uint8_t notLensRamping;
// The data area the last acquisition set-up reserved (null before the first).
extern uint8_t* LastAcquireBufferAdr;

// masgs and masos from the on values of the parameters of those names, truncated to integers
// (an instrument without them raises -310). 0.
int32_t acqFillInAcqHeaderParms(AcqRecipe* recipe);
// Nothing is left to finish once the signals are filled. 0.
int32_t acqFinishAcqParms(AcqRecipe* recipe);
// Ends an acquisition: the axis position becomes unknown and the caller's mass-axis lock count
// is released. The unlock's status.
int32_t acqAcquireTerm();

// ---- the acquisition sequence: set-up, iterations, end ------------------------------------------
// Prepares the engine for the recipe. While an acquisition runs only the recipe is (re)defined
// and its status returned: no data area, no lock, no move. Otherwise reserves the data area for
// one execution (LastAcquireBufferAdr; commitData: the records go to the data buffer; none
// reserved gives -1), checks the MS is ready when verifyReady (raises when it is not), takes one
// mass-axis lock count, moves the axis to the first range's pre-start mass within the attainable
// masses when preposition, defines the recipe and waits for the axis to settle. A failure after
// the lock marks the axis position unknown, releases the lock and is returned; on success (0) the
// lock stays until acqAcquireTerm or the end of acqAcquire. Blocks (task only).
int32_t acqAcquireSetup(const AcqRecipe* recipe, uint8_t verifyReady, uint8_t preposition,
                        uint8_t commitData);
// Runs the last defined recipe once per iteration: n > 0 times; n < 0 at least once and again
// until -n µs have passed since the start; n = 0 not at all. The first failing execution's status
// (also a raised one) stops it and is returned; else 0. Blocks.
int32_t acqAcquireIterations(int32_t n);
// The set-up, whose failure is returned; then, when n is not 0, the iterations and the end of
// the acquisition whatever they did (position unknown, lock released), the iterations' error
// before the release's. With n = 0 the lock stays and the caller ends with acqAcquireTerm.
int32_t acqAcquire(const AcqRecipe* recipe, uint8_t verifyReady, uint8_t preposition, int32_t n,
                   uint8_t commitData);

// ---- shared by the complete acquisitions of each kind -------------------------------------------
// acqAcquireSetup, telling whether it took a mass-axis lock count (it does not while an
// acquisition runs: that lock is the running acquisition's, never this caller's to release).
int32_t acqAcquireSetupLocking(const AcqRecipe* recipe, uint8_t verifyReady, uint8_t preposition,
                               uint8_t commitData, bool* axisLocked);
// The iterations in an error frame, then, when the set-up took the axis, its position marked
// unknown and the lock released: the first error.
int32_t acqIterateAndRelease(int32_t n, bool axisLocked);
// Unwinds to the caller's frame with a non-zero status (already posted); 0 returns.
void acqRaiseIfFailed(int32_t status);

// The mass limited to what the DAC can express with the calibration, and to the attainable
// masses widened by 10 x |step| mass steps (step in DAC steps).
float ClippedMass(float mass, float step, int16_t masgs, int16_t masos);
// The sample period of every range of the block (nRanges of them, at most 31), in order: the
// fixed period when one is set; for a stationary range msConfig's oldUsecPerTic, at least the
// engine's minimum; else the time the original scan speed for the range's samples per step takes
// over two mass steps, divided among those samples, at least the minimum. A fixed period below a
// range's minimum posts -222 and gives -1 (the recipe must not be used); else 0.
int32_t SetSampleRates(AcqSignalInfo* signal);
// The same for the first count ranges only (a selected-ion block fills fewer ranges than it
// counts).
int32_t acqSetSampleRates(AcqSignalInfo* signal, uint16_t count);
// The original scan speed, AMU/s, for a number of samples per step: the table's value at 1, 2, 4
// ... 128 samples, between them per-sample times interpolated, above 128 slower in proportion
// (a count of 0 or less counts as 1).
float AcqOriginalAmuPerSecond(int32_t samples, uint16_t code);
// The speed table's entry (index limited to 7) for the model family, the log amplifier's
// version and whether code is a profile (2).
float originalAmuPerSecond(uint16_t index, uint16_t code);
// The fixed sample period, µs per tic; 0 chooses one per recipe. 0.
int32_t SetFixedUsecPerTic(float usec);
float CurFixedUsecPerTic();

// ---- values the fills take from the model's parameters, for one signal -------------------------
// "abung"; 1.0 without it.
float acqAbundanceGain(uint16_t signal);
// "base0" to "base3"; 0.0 for each one missing.
void acqBaselines(uint16_t signal, float baseline[4]);
// 2^v with v the parameter's value taken as an unsigned 16-bit integer, when the parameter exists
// and v is at most 30; else the given value ("burst" and "tburst").
float acqPowerOfTwo(const char* name, uint16_t signal, float otherwise);
// An unsigned count of microseconds from seconds: truncated, 0 for anything not above 0 (NaN
// too), the largest count beyond it.
uint32_t acqUsecOf(double seconds);

// At every start: no lens ramp runs and the sample period is chosen per recipe. 0.
int initAcqRtns(uint8_t powerOn);
