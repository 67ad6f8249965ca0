// The acquisition engine's self-test: the harness every engine test uses (the test area in the
// data buffer, the run-and-compare step, the per-signal masses and abundances of both sides),
// the two entry points with their guard, the suite's order, the scan operation test and the
// families declared below. A test recipe runs for one scan on the TEST fake data; the records the
// engine delivers by DMA are compared with the records FillInAcquireTarget predicts.
//
// Context: the task that runs the test (TEST for the full test, a parser task for the short
// check). The statics and the test area belong to one self-test at a time: an entry point
// refuses while another self-test or an acquisition runs. The data bus delivers into the test
// area without committing, so nothing of a test ever reaches the host.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

// ---- the test area ----
// maxPts: the maximum mass over the mass step (msConfig), truncated, plus 9.
uint32_t aeSelfTestMaxPts();
// The 16-bit words of the receive area and of the target area each (E).
uint32_t aeSelfTestAreaWords();
// Reserves the test area at the data buffer's write position (nothing committed) and hands the
// target, fake-copy and scratch parts to the target records. 0, or -1 after posting "Error
// allocating %ld bytes of data buffer space for tests.".
int32_t setupBuffers();
// The receive area (start of the test area), the target area and the fake-data copy.
uint16_t* aeSelfTestReceiveArea();
float* aeSelfTestFakeCopy();

// ---- running and comparing ----
// Runs the recipe once and compares what arrived with the target records. 0 when they match;
// -1 for a target of 2 x maxPts words or more (nothing runs); otherwise the failure's status
// after "Error performing acquisition engine test recipe = %d.".
int32_t performAERecipe(const AcqRecipe* recipe, const uint16_t* target, uint32_t targetWords,
                        const char* name);
// Arms the data bus for the recipe (no commit) and runs it: scans > 0 executes it until that
// many records came; 0 executes it and waits until the engine is idle (its package received);
// scans < 0 starts it, waits -scans µs and notes the engine idle. *received the receive
// buffer, *words the 16-bit words received. 0 or the caught status.
int32_t getTestScanData(const AcqRecipe* recipe, uint16_t** received, uint32_t* words,
                        int32_t scans);
// The (mass, abundance) pairs of one record (words 16-bit words handed over) in the configured
// record revision (msConfig's data format, 1 or 2): masses (when given) in AMU, abundances as
// numbers; at most room pairs are stored, *count how many. Records without header and SCAN and
// SIM records have pairs; a record shorter than its head has none. 0, or -1 after posting -310
// "Attempt to check multi-signal data unsupported type: %d" or "... unsupported data format: %d".
int32_t extractMassAbunVals(const uint16_t* record, uint32_t words, float* masses, float* abunds,
                            uint32_t* count, uint32_t room = UINT32_MAX);

// One side's per-signal lists: the stores (masses may be null) with their room, the running
// total, and per signal block its start position and its count.
struct AETestSignalData {
  float* masses = nullptr;
  float* abunds = nullptr;
  uint32_t room = 0;
  uint32_t total = 0;
  uint32_t start[ACQ_MAX_SIGNALS] = {};
  uint32_t count[ACQ_MAX_SIGNALS] = {};
};
// The target records of the recipe split per signal into target, then the recipe run for scans
// and its records split the same way into received. 0 or the caught status (3: the records
// traced as performAERecipe traces a mismatch).
int32_t getTestSignalMassAbundances(const AcqRecipe* recipe, int32_t scans,
                                    AETestSignalData* target, AETestSignalData* received);

// ---- entry points and the suite ----
// The full self-test and the short check: 0 passed, else the first failure's status; -1 with
// -310 "Acquisition engine tests not run while acquiring." or "Acquisition engine tests
// already running." when refused.
int32_t testAcquisitionEngine();
int32_t checkAcquisitionEngine();
int32_t testAEAcquisition();
int32_t checkAEAcquisition();
// The data-processing families in the suite's order; the first nonzero status ends it.
int32_t testAEDPProcessing();

// One family of the suite: its name and its function.
struct AEDPFamily {
  const char* name;
  int32_t (*run)();
};
// The suite's table in order (count in *n).
const AEDPFamily* aeDPFamilies(uint32_t* n);

// A range's six edges in scan order (sample start, filter start, data start, data end, filter
// end, sample end), then the mass the axis moves to after it.
void aeTestSetEdges(AcqRange* range, const float edges[6], float nextMass);

// One sub-test of a family: fillInMaxNoPeaks, the data bus armed (no commit) and the target
// records built for the recipe, then performAERecipe under the name. 0 or the first status.
int32_t aeRunTestRecipe(AcqRecipe* recipe, const char* name);

// ---- the scan operation test and the families ----
int32_t testAEDPScanning();
// The time-filter check: the recipe built from the arguments, then the scan-and-compare core.
int32_t testAEDP3DFilterSub(uint16_t nCoefs, const float* coefs, float startMass, float endMass,
                            float massStep, uint16_t repeats, uint8_t filterOn);
// 0; 3 harness record check; 11 point-count mismatch; 12 value mismatch; or an engine status.
int32_t testAEDP3DFilterSubLL(uint16_t nCoefs, const float* coefs, const AcqRecipe* recipe,
                              const AcqRecipe* secondRecipe);
// The most time-filter coefficients the scan-and-compare tests use.
constexpr uint16_t AE_TEST_MAX_COEFS = 9;
// The time-filter tests' coefficients: N = the engine's time-filter depth less one, at most
// AE_TEST_MAX_COEFS, triangular and normalised (weights 1, 2, .., N/2 + 1, .., summed in single
// precision); coefs needs room for AE_TEST_MAX_COEFS. Returns N (0 when the depth leaves none).
uint16_t aeTest3DCoefs(float* coefs);
// Room for one execution's points on one side of a scan-and-compare test: every range's point
// count twice over, and 64 more, so that a record delivering more than it should still lands and
// the count check reports it.
uint32_t aeTestPointRoom(const AcqRecipe* recipe);
// A value rounded to the nearest whole number for the traces, kept within long's range.
long aeTestNearest(float value);
// The 2D (mass-axis) and 3D (time) filtering families.
int32_t testAEDP2DFiltering();
int32_t testAEDP3DFiltering();

// The record-format families: scan, raw scan (revision 2 only; 0 at once with revision 1),
// selected-ion, dithered selected-ion, profile (the two multi-signal rows only with more than one
// signal) and capture records. 0 or the first failing status.
int32_t testAEDPScanRecords();
int32_t testAEDPRawScanRecords();
int32_t testAEDPSimRecords();
int32_t testAEDPDitheredSimRecords();
int32_t testAEDPProfileRecords();
int32_t testAEDPCaptureRecords();

// The multiple-signal tests: 0 on an instrument of one signal (nothing run or traced), else the
// first failing variant's status. The signal builders write the block into *out and return it.
int32_t testAEDualSignals();
AcqSignalInfo* dsScnSignal(AcqSignalInfo* out, int16_t signal, uint16_t code, float lowMass,
                           float highMass);
AcqSignalInfo* dsSIMSignal(AcqSignalInfo* out, int16_t signal, float mass0, float mass1,
                           float mass2);

// ---- start-up ----
int initAcquisitionEngineTestVars(uint8_t powerOn);
int initAcquisitionEngineTest(uint8_t powerOn);
int initAcquisitionEngineTestUse(uint8_t powerOn);
// Installs the three start-up entries in the engine's hooks (unless a test module's entries are
// in place already) and both test entry points for the shell and the self-test query.
void aeSelfTestInstall();
// The engine's variable step with the suite in place, as the start-up chain and every rig that
// starts the engine without the chain run it: at power-on the suite is installed first (the
// engine's step runs the suite's variable step last, which sets up the fake data), then
// initAcquisitionEngineVars; its result is returned.
int aeSelfTestInitEngineVars(uint8_t powerOn);
