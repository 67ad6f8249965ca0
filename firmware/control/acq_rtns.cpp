// The steps every acquisition recipe shares: header, clipped edge masses, sample periods and the
// original scan speeds, the parameter values of the fills, and the acquisition sequence (set-up,
// iterations, end).
#include "firmware/control/acq_rtns.h"

#include <cmath>
#include <cstdlib>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

uint8_t notLensRamping = 1;
uint8_t* LastAcquireBufferAdr = nullptr;

namespace {

float fixedUsecPerTic = 0.0f;

constexpr uint16_t PROFILE_CODE = 2;
constexpr int SPEED_STEPS = 8;
// Samples per step at which the speeds below were measured.
constexpr int32_t SPEED_SAMPLES[SPEED_STEPS] = {1, 2, 4, 8, 16, 32, 64, 128};
// AMU/s, one row per log-amplifier version.
constexpr float QUILL_SCAN_SPEEDS[2][SPEED_STEPS] = {
    {2500.0f, 1226.0f, 791.0f, 472.0f, 263.0f, 137.0f, 71.0f, 36.0f},
    {6250.0f, 3125.0f, 1562.5f, 781.25f, 390.625f, 195.3125f, 97.65625f, 48.828125f}};
constexpr float QUILL_PROFILE_SPEEDS[2][SPEED_STEPS] = {
    {746.0f, 362.0f, 240.0f, 140.0f, 76.0f, 40.0f, 20.0f, 11.0f},
    {6250.0f, 3125.0f, 1562.5f, 781.25f, 390.625f, 195.3125f, 97.65625f, 48.828125f}};
constexpr float HERON_SPEEDS[2][SPEED_STEPS] = {
    {3000.0f, 1500.0f, 750.0f, 375.0f, 187.5f, 93.75f, 46.875f, 23.4375f},
    {4000.0f, 2000.0f, 1000.0f, 500.0f, 250.0f, 125.0f, 62.5f, 31.25f}};

// A calibration value as the recipe holds it: the on value truncated to an integer, kept within
// 32 bits on the way (a conversion out of range would be undefined) and then to 16.
int16_t truncatedI16(double value) {
  double t = std::trunc(value);
  if (!(t >= -2147483648.0)) t = -2147483648.0;  // NaN too
  if (t > 2147483647.0) t = 2147483647.0;
  return static_cast<int16_t>(static_cast<int32_t>(t));
}

// The on value of a parameter for a signal, when the model has the parameter.
bool onValueFor(const char* name, uint16_t signal, double* value) {
  Parm* p = parmMnemonicPtr(name);
  if (p == nullptr) return false;
  *value = parmOnValueSS(signal, p);
  return true;
}

}  // namespace

int32_t acqFillInAcqHeaderParms(AcqRecipe* recipe) {
  recipe->masgs = truncatedI16(parmOnValueGet("masgs"));
  recipe->masos = truncatedI16(parmOnValueGet("masos"));
  return 0;
}

int32_t acqFinishAcqParms(AcqRecipe*) { return 0; }

int32_t acqAcquireTerm() {
  axisPosUnknown();
  return UnlockMassAxis();
}

int32_t acqAcquireSetupLocking(const AcqRecipe* recipe, uint8_t verifyReady, uint8_t preposition,
                               uint8_t commitData, bool* axisLocked) {
  *axisLocked = false;
  // The running acquisition takes the new recipe (the engine may park it); its data area, axis
  // lock and position stay as they are.
  if (CurrentlyAcquiring()) return AEDefineRecipe(recipe);
  LastAcquireBufferAdr = static_cast<uint8_t*>(SetTotalExpectedDataWords(recipe, commitData));
  if (LastAcquireBufferAdr == nullptr) return -1;
  if (verifyReady) verifyMsRdy();
  const int locked = LockMassAxis(0);
  if (locked != 0) return locked;
  const int32_t caught = CatchLongJump([&] {
    // A recipe without a range has no first edge to go to.
    if (preposition && recipe->nSignals >= 1 && recipe->signals[0].nRanges >= 1) {
      const float low = axisLowestMassAttainable();
      const float high = axisHighestMassAttainable();
      float mass = recipe->signals[0].ranges[0].preStartMass;
      if (!(mass >= low)) mass = low;  // NaN too
      if (mass > high) mass = high;
      acqRaiseIfFailed(axisPosSet(mass));
      acqRaiseIfFailed(AEDefineRecipe(recipe));
      axisStableWait();
    } else {
      acqRaiseIfFailed(AEDefineRecipe(recipe));
    }
  });
  if (caught != 0) {
    axisPosUnknown();
    UnlockMassAxis();
    return caught;
  }
  *axisLocked = true;
  return 0;
}

int32_t acqAcquireSetup(const AcqRecipe* recipe, uint8_t verifyReady, uint8_t preposition,
                        uint8_t commitData) {
  bool locked = false;
  return acqAcquireSetupLocking(recipe, verifyReady, preposition, commitData, &locked);
}

int32_t acqAcquireIterations(int32_t n) {
  int32_t status = 0;
  const int32_t caught = CatchLongJump([&] {
    if (n > 0) {
      for (int32_t i = 0; i < n && status == 0; ++i) status = AEExecuteLastRecipe(1);
    } else if (n < 0) {
      // In 64 bits: the most negative count has no positive 32-bit twin.
      const uint64_t limit = static_cast<uint64_t>(-static_cast<int64_t>(n));
      TqTimerValue start;
      readTqTimer(&start);
      do {
        status = AEExecuteLastRecipe(1);
      } while (status == 0 && timeSince(&start) < limit);
    }
  });
  return caught != 0 ? caught : status;
}

int32_t acqIterateAndRelease(int32_t n, bool axisLocked) {
  const int32_t iterated = acqAcquireIterations(n);
  if (!axisLocked) return iterated;
  axisPosUnknown();
  const int32_t released = UnlockMassAxis();
  return iterated != 0 ? iterated : released;
}

int32_t acqAcquire(const AcqRecipe* recipe, uint8_t verifyReady, uint8_t preposition, int32_t n,
                   uint8_t commitData) {
  bool locked = false;
  const int32_t status =
      acqAcquireSetupLocking(recipe, verifyReady, preposition, commitData, &locked);
  if (status != 0) return status;
  if (n == 0) return 0;
  return acqIterateAndRelease(n, locked);
}

void acqRaiseIfFailed(int32_t status) {
  if (status != 0) LongJump(status);
}

float ClippedMass(float mass, float step, int16_t masgs, int16_t masos) {
  const double margin = std::fabs(static_cast<double>(step)) * 10.0 * msConfig.massStep;
  double low = static_cast<double>(axisLowestMassAttainable()) - margin;
  const double dacLow = dacToAmu(0, masgs, masos);
  if (dacLow > low) low = dacLow;
  double high = static_cast<double>(axisHighestMassAttainable()) + margin;
  const double dacHigh = dacToAmu(static_cast<int16_t>(0xFFFF), masgs, masos);
  if (dacHigh < high) high = dacHigh;
  if (mass < low) return static_cast<float>(low);
  if (mass > high) return static_cast<float>(high);
  return mass;
}

float originalAmuPerSecond(uint16_t index, uint16_t code) {
  if (index > SPEED_STEPS - 1) index = SPEED_STEPS - 1;
  const int row = msConfig.logAmpVersion == 0 ? 0 : 1;
  if (!msIsQuill()) return HERON_SPEEDS[row][index];
  return code == PROFILE_CODE ? QUILL_PROFILE_SPEEDS[row][index] : QUILL_SCAN_SPEEDS[row][index];
}

float AcqOriginalAmuPerSecond(int32_t samples, uint16_t code) {
  const int32_t n = samples;
  if (n <= 1) return originalAmuPerSecond(0, code);
  const int last = SPEED_STEPS - 1;
  // Beyond the table the speed falls in proportion to the samples taken (in floating point: an
  // integer 128 / n would be 0 for every count above 128).
  if (n > SPEED_SAMPLES[last])
    return static_cast<float>(static_cast<double>(SPEED_SAMPLES[last]) / n *
                              originalAmuPerSecond(static_cast<uint16_t>(last), code));
  int i = 0;
  while (!(SPEED_SAMPLES[i] < n && n <= SPEED_SAMPLES[i + 1])) ++i;
  if (n == SPEED_SAMPLES[i + 1]) return originalAmuPerSecond(static_cast<uint16_t>(i + 1), code);
  const double a = originalAmuPerSecond(static_cast<uint16_t>(i), code);
  const double b = originalAmuPerSecond(static_cast<uint16_t>(i + 1), code);
  const double fa = 1.0 / (a * SPEED_SAMPLES[i]);
  const double fb = 1.0 / (b * SPEED_SAMPLES[i + 1]);
  if (std::fabs(fa - fb) < 0.1) return static_cast<float>(1.0 / (fa * n));
  return static_cast<float>(a + static_cast<double>(n - SPEED_SAMPLES[i]) /
                                    (SPEED_SAMPLES[i + 1] - SPEED_SAMPLES[i]) * (b - a));
}

int32_t acqSetSampleRates(AcqSignalInfo* signal, uint16_t count) {
  if (count > ACQ_MAX_RANGES) count = ACQ_MAX_RANGES;
  for (uint16_t r = 0; r < count; ++r) {
    AcqRange& range = signal->ranges[r];
    const float least = AEAcqRangeMinUsecPerTic(signal, r);
    if (fixedUsecPerTic > 0.0f) {
      if (fixedUsecPerTic < least) {
        postError(ERR_DATA_OUT_OF_RANGE,
                  "Invalid sample rate (%.1f usec/tic), recipe needs >= %.1f.",
                  static_cast<double>(fixedUsecPerTic), static_cast<double>(least));
        return -1;
      }
      range.usecPerTic = fixedUsecPerTic;
    } else if (range.step == 0) {
      range.usecPerTic = msConfig.oldUsecPerTic > least ? msConfig.oldUsecPerTic : least;
    } else {
      // A count of 0 samples per step takes one sample, as the speed table counts it.
      int64_t s = std::llabs(static_cast<int64_t>(range.samples));
      if (s == 0) s = 1;
      const double speed = AcqOriginalAmuPerSecond(range.samples, signal->code);
      const double t = 2.0 * msConfig.massStep * 1000000.0 / (speed * static_cast<double>(s));
      if (t > least) {
        traceMsg("SSR: Slowing %.2f usec/tic to old value of %.2f.", static_cast<double>(least), t);
        range.usecPerTic = static_cast<float>(t);
      } else {
        range.usecPerTic = least;
      }
    }
  }
  return 0;
}

int32_t SetSampleRates(AcqSignalInfo* signal) { return acqSetSampleRates(signal, signal->nRanges); }

int32_t SetFixedUsecPerTic(float usec) {
  fixedUsecPerTic = usec;
  return 0;
}

float CurFixedUsecPerTic() { return fixedUsecPerTic; }

float acqAbundanceGain(uint16_t signal) {
  double gain = 1.0;
  onValueFor("abung", signal, &gain);
  return static_cast<float>(gain);
}

void acqBaselines(uint16_t signal, float baseline[4]) {
  static const char* const names[4] = {"base0", "base1", "base2", "base3"};
  for (int b = 0; b < 4; ++b) {
    double value = 0.0;
    onValueFor(names[b], signal, &value);
    baseline[b] = static_cast<float>(value);
  }
}

float acqPowerOfTwo(const char* name, uint16_t signal, float otherwise) {
  double value = 0.0;
  if (!onValueFor(name, signal, &value)) return otherwise;
  // Taken as an unsigned 16-bit integer: a negative value wraps high and so gives otherwise.
  double t = std::trunc(value);
  if (!(t >= -2147483648.0) || t > 2147483647.0) return otherwise;
  const auto v = static_cast<uint16_t>(static_cast<int32_t>(t));
  if (v > 30) return otherwise;
  return std::ldexp(1.0f, v);
}

uint32_t acqUsecOf(double seconds) {
  const double us = std::trunc(seconds * 1000000.0);
  if (!(us > 0.0)) return 0;
  if (us >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(us);
}

int initAcqRtns(uint8_t) {
  notLensRamping = 1;
  fixedUsecPerTic = 0.0f;
  return 0;
}
