// Simulated abundance data and retention-time weighting, selected by number: the generators that
// fill the engine's fake-abundance table (a test ramp, repeating patterns, calibrant spectra with
// narrow peaks, liquid-chromatography spectra with Gaussian peaks) and its weight table (a
// simulated chromatogram, or flat), and the selection that installs them through
// ae_fake_tables.h. The peak tables are in ae_fake_spectra.h.
//
// Context: the caller's task (the configuration command, the self-test); the module's two
// current ids have no lock of their own, as the tables they select have none.
#pragma once

#include <cstdint>

// Fake data ids (the configuration command's names, in order).
enum AEFakeDataId : int16_t {
  AE_FAKE_DISABLE = 0,
  AE_FAKE_TEST = 1,
  AE_FAKE_MAXP = 2,
  AE_FAKE_MAXP3 = 3,
  AE_FAKE_MAXP4 = 4,
  AE_FAKE_MAXP5 = 5,
  AE_FAKE_PFTBA = 6,
  AE_FAKE_DFTPP = 7,
  AE_FAKE_BFB = 8,
  AE_FAKE_APESP = 9,
  AE_FAKE_APESN = 10,
  AE_FAKE_APCIP = 11,
  AE_FAKE_APCIN = 12,
};
// Weighting ids.
enum AERTWeightId : int16_t {
  AE_RT_WEIGHT_DISABLE = 0,
  AE_RT_WEIGHT_CHROM1 = 1,
};

// Selects the fake data, then the weighting; an id equal to the current one sends nothing to
// the engine. An unknown id posts -310 ("Unknown fake data type requested (%d)." or "Unknown RT
// weight type requested (%d).") and gives -1; a failed engine exchange gives its status. Either
// way the failing step's current id stays, and a fake data step that succeeded before a failing
// weighting step stays done. msFakeData follows the current fake data id (non-zero unless 0).
int32_t AESetupFakeData(int16_t fakeId, int16_t weightId);
// The current fake data id.
int16_t AECurrentFakeData();
// Start-up: both current ids to 0 (the engine's test variables call it). 0.
int32_t aeFakeDataInitVars();

// Abundance generators (AEFakeAbunGenerator): count values, value i at i / stepsPerAmu AMU.
// 0, or -1 for a refused request (nothing written).
//
// A sine peak every 2 AMU whose height grows by 2000 per AMU. Refuses more than 20 steps per
// AMU (-310 "Request for fake abun array with > %d steps/AMU.") and 0 steps per AMU.
int TESTFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
// Repeating 1000000, 100000, 10000, 1000, 100: the first 2, 3, 4 or 5 of them.
int MAXPFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int MAXP3FakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int MAXP4FakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int MAXP5FakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
// Calibrant spectra: a peak 0.4 AMU wide (100, 81.65 and 57.74 x its abundance at 0, 0.1 and
// 0.2 AMU from its centre) at each table entry. Refuse 0 steps per AMU.
int PFTBAFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int DFTPPFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int BFBFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
// Liquid-chromatography spectra: a Gaussian of 0.6 AMU full width at half maximum (exact at 20
// steps per AMU) and height 100 x abundance at each entry; overlapping peaks add. Refuse 0 steps
// per AMU.
int APESPFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int APESNFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int APCIPFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);
int APCINFakeAbundanceArrayFill(float table[], uint32_t stepsPerAmu, uint32_t count);

// Weighting generators (AERTWeightGenerator): count weights, weight i at start + i x step
// minutes (the time summed step by step in single precision). 0.
//
// CHROM1: TESTW's raised-cosine peaks on a ripple of 0.005 x (1 - cos(2400 pi t)).
int FillTESTRTWeightArray(uint16_t count, float startMinutes, float stepMinutes, float table[]);
// Every weight 1.0 (the self-tests' flat weighting; it has no id).
int FillNULLRTWeightArray(uint16_t count, float startMinutes, float stepMinutes, float table[]);
