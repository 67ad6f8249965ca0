// A recipe written out field by field in record order, one "name = value" line each, floats with
// nine significant digits (enough to round-trip a single-precision value): the form the golden
// dumps of tools/reference/acq_recipe_reference.py take. Only the filled signal blocks and
// ranges are written.
#pragma once

#include <concepts>
#include <cstdio>
#include <string>

#include "firmware/core/acq_recipe.h"

namespace acq_dump {

// Turns an acquisition recipe into text that a test can compare with a reference line by line. The
// recipe writer puts out its own header fields and then calls the signal writer for each block in
// use, which does the same for its ranges; both append through the two line overloads, one for
// integers and one for floats. Lines are matched by position, so adding, dropping or moving a
// field here shifts every later line against the reference.
template <std::integral T>
void line(std::string& out, const std::string& name, T value) {
  out += name + " = " + std::to_string(static_cast<long long>(value)) + "\n";
}

// The integral template rejects floating types, so they land here; 0.1f comes out as 0.100000001.
inline void line(std::string& out, const std::string& name, float value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  out += name + " = " + text + "\n";
}

inline std::string signal(const AcqSignalInfo& s, const std::string& prefix) {
  std::string out;
  line(out, prefix + "signal", s.signal);
  line(out, prefix + "code", s.code);
  line(out, prefix + "flybackDelay", s.flybackDelay);
  line(out, prefix + "reserved", s.reserved);
  line(out, prefix + "abundanceGain", s.abundanceGain);
  for (int b = 0; b < 4; ++b)
    line(out, prefix + "baseline[" + std::to_string(b) + "]", s.baseline[b]);
  line(out, prefix + "timeBurst", s.timeBurst);
  line(out, prefix + "nRanges", s.nRanges);
  // The raw count is already printed above, so a wrong one still shows in the text; the clamp only
  // keeps the loop inside the array when the count was never filled in.
  const int n = s.nRanges < ACQ_MAX_RANGES ? s.nRanges : ACQ_MAX_RANGES;
  for (int i = 0; i < n; ++i) {
    const AcqRange& r = s.ranges[i];
    // Prefixes nest, giving names such as "signals[0].ranges[1].step".
    const std::string p = prefix + "ranges[" + std::to_string(i) + "].";
    line(out, p + "usecPerTic", r.usecPerTic);
    line(out, p + "nAverage", r.nAverage);
    line(out, p + "rangeIndex", r.rangeIndex);
    line(out, p + "moveDelay", r.moveDelay);
    line(out, p + "retraceDelay", r.retraceDelay);
    line(out, p + "repeatCount", r.repeatCount);
    line(out, p + "samples", r.samples);
    line(out, p + "step", r.step);
    line(out, p + "preStartMass", r.preStartMass);
    line(out, p + "filterStartMass", r.filterStartMass);
    line(out, p + "startMass", r.startMass);
    line(out, p + "endMass", r.endMass);
    line(out, p + "filterEndMass", r.filterEndMass);
    line(out, p + "postEndMass", r.postEndMass);
    line(out, p + "nextStartMass", r.nextStartMass);
    line(out, p + "dynamicMassOffset", r.dynamicMassOffset);
    line(out, p + "burst", r.burst);
    line(out, p + "dataFlagA", r.dataFlagA);
    line(out, p + "dataFlagB", r.dataFlagB);
    line(out, p + "peakDetect", r.peakDetect);
    line(out, p + "threshold", r.threshold);
    line(out, p + "ceiling", r.ceiling);
    line(out, p + "nPoints", r.nPoints);
  }
  return out;
}

inline std::string recipe(const AcqRecipe& r) {
  std::string out;
  line(out, "masgs", r.masgs);
  line(out, "masos", r.masos);
  line(out, "nSignals", r.nSignals);
  // Same clamp as for the ranges: nSignals is printed unclamped, while the loop stops at
  // ACQ_MAX_SIGNALS.
  const int n = r.nSignals < ACQ_MAX_SIGNALS ? r.nSignals : ACQ_MAX_SIGNALS;
  for (int s = 0; s < n; ++s)
    out += signal(r.signals[s], "signals[" + std::to_string(s) + "].");
  return out;
}

}  // namespace acq_dump
