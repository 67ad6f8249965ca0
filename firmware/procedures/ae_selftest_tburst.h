// The time-burst filtering tests of the engine self-test suite: the engine's rejection of
// abundance bursts from scan to scan, alone and ahead of the time filter, on records without
// header while the abundance offset jumps between scans. Context and statics as ae_selftest.h.
#pragma once

#include <cstdint>
#include <vector>

// The family: its six variants in order, the first failing one's status (the later ones not
// run), also left as the task's last status. 0 when all passed.
int32_t testAEDPTimeBurstFiltering();
// One variant: signal 0 with burst factor 2^tburst and the given time filter over nCoefs + 4
// scans of one range from startMass to endMass. 0; 3 the harness's record check failed; 11 a
// quiet scan delivered points; 12 a value off by more than 2 counts and 0.5 %; -1 for a count
// of coefficients the offset table has no scans for; or a status of the engine calls. Leaves
// the offset at 0.0, signal 0's time filter at the single coefficient 1.0 and run state 0.
int32_t testAEDPTimeBurstFilterSub(int16_t tburst, uint16_t nCoefs, const float* coefs,
                                   float startMass, float endMass, float massStep, uint16_t reads,
                                   uint16_t repeats);

// The burst rejection the engine must have applied, on the targets already shifted one scan
// later (scans[0] .. scans[last], the last being the extra slot): for each scan from 2 to
// last - 1 in increasing order, a point strictly above factor times the same point of both
// neighbours becomes their mean (in double precision), in place. A point a neighbour lacks is
// left alone.
void aeTimeBurstReject(float factor, std::vector<std::vector<float>>& scans);
