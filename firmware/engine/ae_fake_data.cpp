// Simulated abundance data and retention-time weighting: the selection by number and the
// generators that fill the engine's two tables. The arithmetic follows the engine's own models
// step for step (which sums run in single precision, which in double, where a value is truncated)
// so that the self-tests' predicted records match what the engine computes from the same table.
#include "firmware/engine/ae_fake_data.h"

#include <cmath>
#include <numbers>

#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_fake_spectra.h"
#include "firmware/engine/ae_fake_tables.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/trace.h"

namespace {

int16_t currentFakeId = 0;
int16_t currentWeightId = 0;

constexpr int16_t FAKE_ID_LAST = AE_FAKE_APCIN;
constexpr uint32_t TEST_MAX_STEPS_PER_AMU = 20;

const AEFakeAbunGenerator fakeGenerators[FAKE_ID_LAST + 1] = {
    nullptr,
    TESTFakeAbundanceArrayFill,
    MAXPFakeAbundanceArrayFill,
    MAXP3FakeAbundanceArrayFill,
    MAXP4FakeAbundanceArrayFill,
    MAXP5FakeAbundanceArrayFill,
    PFTBAFakeAbundanceArrayFill,
    DFTPPFakeAbundanceArrayFill,
    BFBFakeAbundanceArrayFill,
    APESPFakeAbundanceArrayFill,
    APESNFakeAbundanceArrayFill,
    APCIPFakeAbundanceArrayFill,
    APCINFakeAbundanceArrayFill,
};

const float maxpPattern[5] = {1000000.0f, 100000.0f, 10000.0f, 1000.0f, 100.0f};

int maxpFill(float table[], uint32_t count, uint32_t patternLength) {
  for (uint32_t i = 0; i < count; ++i) table[i] = maxpPattern[i % patternLength];
  return 0;
}

// The narrow peak at mass x: the first entry within 2 tenths of x (rounded to tenths, halves
// upward) gives 100, 81.65 or 57.74 x its abundance at 0, 1 or 2 tenths from it.
float narrowPeakValue(const AEFakePeak* peaks, uint32_t nPeaks, float x) {
  const uint32_t m = static_cast<uint32_t>(x * 10 + 0.5);
  for (uint32_t k = 0; k < nPeaks; ++k) {
    const uint32_t entry = peaks[k].massTenths;
    if (entry > m + 2) return 0.0f;  // the table is sorted: nothing nearer follows
    if (entry + 2 >= m) {
      const uint32_t d = m > entry ? m - entry : entry - m;
      const float share = static_cast<float>(std::sqrt(static_cast<double>(
          static_cast<float>(3 - d) / 3.0f)));
      return static_cast<float>(share * 100.0 * peaks[k].abundance);
    }
  }
  return 0.0f;
}

int narrowSpectrumFill(const AEFakePeak* peaks, uint32_t nPeaks, float table[],
                       uint32_t stepsPerAmu, uint32_t count) {
  // No mass belongs to a value at 0 steps per AMU (the division would make it infinite).
  if (stepsPerAmu == 0) return -1;
  for (uint32_t i = 0; i < count; ++i)
    table[i] = narrowPeakValue(peaks, nPeaks,
                               static_cast<float>(i) / static_cast<float>(stepsPerAmu));
  return 0;
}

// Gaussian peaks of 0.6 AMU full width at half maximum, sampled in twentieths of an AMU over
// +-9 twentieths; overlapping peaks add in table order.
int gaussianSpectrumFill(const AEFakePeak* peaks, uint32_t nPeaks, float table[],
                         uint32_t stepsPerAmu, uint32_t count) {
  if (stepsPerAmu == 0) return -1;
  const double sigma = 0.6 * stepsPerAmu / 2.35482;
  float shape[19];
  for (int k = 0; k < 19; ++k) {
    const double z = (k - 9) / sigma;
    shape[k] = static_cast<float>(100.0 * static_cast<float>(std::exp(-(z * z) / 2)));
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t p = static_cast<int32_t>(static_cast<double>(i) / stepsPerAmu * 20.0);
    float value = 0.0f;
    for (uint32_t k = 0; k < nPeaks; ++k) {
      const int32_t offset = p - 2 * static_cast<int32_t>(peaks[k].massTenths);
      if (offset >= -9 && offset <= 9)
        value += shape[offset + 9] * static_cast<float>(peaks[k].abundance);
    }
    table[i] = value;
  }
  return 0;
}

}  // namespace

int32_t AESetupFakeData(int16_t fakeId, int16_t weightId) {
  if (fakeId != currentFakeId) {
    traceMsg("AESFD: Setting up fake data, id=%d", fakeId);
    if (fakeId < 0 || fakeId > FAKE_ID_LAST) {
      postError(ERR_SYSTEM, "Unknown fake data type requested (%d).", fakeId);
      return -1;
    }
    const int32_t status = AESetupFakeDataArray(fakeGenerators[fakeId]);
    if (status != 0) return status;
    currentFakeId = fakeId;
    // The engine holds the new table now, whatever the weighting step does: the acquisition
    // set-up must see it.
    msFakeData = currentFakeId != 0;
  }
  if (weightId != currentWeightId) {
    traceMsg("AESFD: Setting up RT weights, id=%d", weightId);
    int32_t status;
    switch (weightId) {
      case AE_RT_WEIGHT_DISABLE:
        status = AESetupRTWeighting(nullptr);
        break;
      case AE_RT_WEIGHT_CHROM1:
        status = AESetupRTWeighting(FillTESTRTWeightArray);
        break;
      default:
        postError(ERR_SYSTEM, "Unknown RT weight type requested (%d).", weightId);
        return -1;
    }
    if (status != 0) return status;
    currentWeightId = weightId;
  }
  msFakeData = currentFakeId != 0;
  return 0;
}

int16_t AECurrentFakeData() { return currentFakeId; }

int32_t aeFakeDataInitVars() {
  currentFakeId = 0;
  currentWeightId = 0;
  return 0;
}

int TESTFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  if (stepsPerAmu > TEST_MAX_STEPS_PER_AMU) {
    postError(ERR_SYSTEM, "Request for fake abun array with > %d steps/AMU.",
              static_cast<int>(TEST_MAX_STEPS_PER_AMU));
    return -1;
  }
  // A period of 0 values has no shape (and i mod 0 is undefined).
  if (stepsPerAmu == 0) return -1;
  const uint32_t n = 2 * stepsPerAmu;
  double shape[2 * TEST_MAX_STEPS_PER_AMU];
  double angle = 0.0;
  for (uint32_t j = 0; j < n; ++j) {
    shape[j] = (std::sin(angle) + 1.0) * 0.5;
    angle += 2.0 * std::numbers::pi / n;
  }
  const double growth = (1000000.0 / stepsPerAmu) / 500.0;
  double amplitude = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    table[i] = static_cast<float>(shape[i % n] * amplitude);
    amplitude += growth;
  }
  return 0;
}

int MAXPFakeAbundanceArrayFill(float table[], uint32_t, uint32_t count) {
  return maxpFill(table, count, 2);
}
int MAXP3FakeAbundanceArrayFill(float table[], uint32_t, uint32_t count) {
  return maxpFill(table, count, 3);
}
int MAXP4FakeAbundanceArrayFill(float table[], uint32_t, uint32_t count) {
  return maxpFill(table, count, 4);
}
int MAXP5FakeAbundanceArrayFill(float table[], uint32_t, uint32_t count) {
  return maxpFill(table, count, 5);
}

int PFTBAFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  return narrowSpectrumFill(PFTBA, AE_PFTBA_PEAKS, table, stepsPerAmu, count);
}
int DFTPPFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  return narrowSpectrumFill(DFTPP, AE_DFTPP_PEAKS, table, stepsPerAmu, count);
}
int BFBFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  return narrowSpectrumFill(BFB, AE_BFB_PEAKS, table, stepsPerAmu, count);
}

int APESPFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  return gaussianSpectrumFill(APESP, AE_APESP_PEAKS, table, stepsPerAmu, count);
}
int APESNFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  return gaussianSpectrumFill(APESN, AE_APESN_PEAKS, table, stepsPerAmu, count);
}
int APCIPFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  return gaussianSpectrumFill(APCIP, AE_APCIP_PEAKS, table, stepsPerAmu, count);
}
int APCINFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count) {
  return gaussianSpectrumFill(APCIN, AE_APCIN_PEAKS, table, stepsPerAmu, count);
}

int FillTESTRTWeightArray(uint16_t count, float startMinutes, float stepMinutes,
                          float table[]) {
  constexpr double pi = std::numbers::pi;
  constexpr uint32_t last = AE_TESTW_PEAKS - 1;
  float t = startMinutes;
  uint32_t j = 0;  // the peak cursor only moves forward over the whole table
  for (uint32_t i = 0; i < count; ++i) {
    float w = 0.0f;
    while (j <= last && t > TESTW[j].time + TESTW[j].halfWidth) ++j;
    if (j <= last && t > TESTW[j].time - TESTW[j].halfWidth) {
      const float width = 2 * TESTW[j].halfWidth;
      const double phase = (static_cast<double>(t) - TESTW[j].time) / width * pi;
      w += static_cast<float>(((std::cos(phase) + 1.0) / 2.0) * TESTW[j].height);
    }
    w += static_cast<float>(((std::sin(t * 20.0 * 60.0 * 2 * pi - pi / 2) + 1.0) / 2.0) * 0.01);
    table[i] = w;
    t += stepMinutes;
  }
  return 0;
}

int FillNULLRTWeightArray(uint16_t count, float, float, float table[]) {
  for (uint32_t i = 0; i < count; ++i) table[i] = 1.0f;
  return 0;
}
