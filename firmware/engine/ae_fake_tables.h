// The engine's fake-abundance table (abundances taken from a table instead of the detector, for
// tests without ions) and its retention-time weight table. Both are filled by generators that
// the engine's test module supplies (simulated spectra, retention-time peak shapes); each table
// remembers the generator it was built from and the one before, so a test can install its own
// and put the previous one back afterwards.
//
// Context: the caller's task (start-up, the self-test, the shell); no lock of its own, the
// engine exchange serialises the sends. The tables are allocated at power-on; without them
// (failed allocation) nothing is generated and empty tables are sent.
#pragma once

#include <cstdint>

// Fills length entries; entry i belongs to mass i / pointsPerAmu. Its result is not used.
using AEFakeAbunGenerator = int (*)(float table[], uint32_t pointsPerAmu, uint32_t length);
// Fills count weights, entry i at start + i x step minutes. Its result is not used.
using AERTWeightGenerator = int (*)(uint16_t count, float startMinutes, float stepMinutes,
                                    float table[]);

constexpr uint32_t AE_FAKE_ABUN_ENTRIES = 65536;
constexpr uint32_t AE_RT_WEIGHT_ENTRIES = 8192;
// Word 0 of the weight block: the engine's weight scale.
constexpr float AE_RT_WEIGHT_SCALE = 0.00390625f;

// The generator (none allowed) becomes current with length 65536, the old one previous; a
// generator fills the table at the configuration's points per AMU; the table is sent. 0 (a
// failed send is posted by the exchange).
int AESetupFakeDataArray(AEFakeAbunGenerator generator);
// The previous generator and length back (the previous slot emptied), the table refilled by it
// and sent. 0.
int AERestorePreviousFakeDataArray();
// NEW_FAKE_ABUN_PARMS {n, the first n values}, n the smaller of the current length and the
// configuration block's mass-step count. The send's status.
int32_t AE_UpdateFakeAbunParms();
uint32_t AEMaxFakeAbunTableSize();
// The generator becomes current (count 8192, or 0 for none), the old one previous; rebuilt and
// sent. The send's status.
int32_t AESetupRTWeighting(AERTWeightGenerator generator);
// The previous generator and count back, the previous slot emptied; rebuilt and sent.
int32_t AERestorePreviousRTWeighting();
// Rebuilds the weights with the current generator at the engine's table step (256 x 20000
// processor cycles in minutes) and sends them. The send's status.
int32_t fillInRTWeightArray();
// NEW_RT_WEIGHT_PARMS {1/256, n, the first n weights}. The send's status.
int32_t AE_UpdateRTWeightParms();
// The weight at a retention time (table step of a 512 µs engine tick); 1.0 without weighting.
// A time past the table gives its last weight, a negative one its first.
float AERTWeightValue(float rtMinutes);

// Current generators and sizes (the self-test and diagnostics).
AEFakeAbunGenerator AECurrentFakeAbunGenerator();
uint32_t AECurrentFakeAbunLength();
AERTWeightGenerator AECurrentRTWeightGenerator();
uint32_t AECurrentRTWeightCount();
// The start-up's data-processing step: the current weighting becomes the previous one and the
// current one is cleared (the rebuild is fillInRTWeightArray's).
void aeRTWeightingToPrevious();
// Power-on: both tables allocated ("Error allocating fake abundance table.", "Error allocating
// real-time weigth array." posted as -310 on failure) and every generator and size cleared.
void aeFakeTablesInit();
