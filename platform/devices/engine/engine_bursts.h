// The engine program's time bursts: a point that stands out above the same point in both the
// scan before and the scan after it by more than the signal's burst factor is a burst and takes
// their mean. The engine needs the following scan to judge a point, so the stage gives out the
// scan before the one it takes, and the time filter runs one scan behind its input.
//
// Pure state and functions: no clock, no lock. Not for use outside the engine model (and its
// tests).
#pragma once

#include <cstdint>
#include <vector>

// What the stage keeps of one signal block position's range between scans; cleared with the
// time filter's past (a run start, a change of the range's layout).
struct EngineBursts {
  std::vector<float> given;  // the scan given out last, its bursts replaced
  std::vector<float> held;   // the scan taken last, to be judged against the next one
  uint64_t taken = 0;        // scans taken since the clear
};

// Scans after a clear that the time filter after the stage keeps quiet with `coefs`
// coefficients: the first gives out nothing and the second a scan never judged, so at least 2.
uint64_t engineBurstQuietScans(uint64_t coefs);

// Takes scan s's points and gives back in `values` scan s - 1, whose points above factor times
// both the given scan s - 2 and scan s (strictly, in double precision) became the mean of those
// two. Replacements stay: the scan given out is the preceding neighbour of the next judgement.
// A scan with no scan before it is never replaced, nor a point that a neighbour lacks. False
// when there is no scan before (the first since a clear): `values` then holds as many zeros. With
// `noLag` (a mutation of the model) scan s itself is given out, judged against nothing.
bool engineTimeBursts(EngineBursts& state, float factor, bool noLag, std::vector<float>& values);
