// The engine self-test's data-processing families: unlogging and packing, mass-axis lag
// compensation, burst filtering, abundance filtering, dynamic offsets, peak detection,
// thresholding, and the mass offset, abundance gain, limit and baseline. Each family builds one
// recipe from the test defaults at its start; its sub-tests change fields in turn, a change
// staying in force for the family's later sub-tests, and each sub-test runs one scan of records
// without header on the TEST fake data and compares it with the target records.
//
// Context: the task that runs the full self-test (ae_selftest.h); the test area must be set up.
// Each returns 0 when every sub-test passed, else the first failing status (the later sub-tests
// do not run).
#pragma once

#include <cstdint>

int32_t testAEDPUnlogAndPack();
int32_t testAEDPMassAxisLag();
int32_t testAEDPBurstFiltering();
// "FilterNullWidth" runs with a one-coefficient mass filter on signal 0; the filter configured
// before is put back whether the sub-test passed, failed or unwound.
int32_t testAEDPFiltering();
int32_t testAEDPDynamicOffsetTracking();
// One peak-detection family: peak-find type (1 three-point, 2 five-point), the prefix of its
// sub-test names, and whether it ends with the long scan over the instrument's mass range (at
// most 1600 AMU from the minimum mass).
int32_t testAEDPPeakDetectingSub(uint16_t peakFind, const char* prefix, uint8_t longScan);
// The suite's peak-detection entry: both families, three-point with the long scan first.
int32_t testAEDPPeakDetecting();
int32_t testAEDPThresholding();
int32_t testAEDPMassAbunGainOffset();
