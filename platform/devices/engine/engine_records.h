// The engine program's data path for one range and its record output: sampling over sweeps,
// passes and tics (the log amplifier's count, the engine's per-tic perturbation, gain, averaging,
// baselines and the abundance correction), the burst filter, the data window, the signal's mass
// filter, point selection or peak finding with threshold and ceiling; then the records of a
// package in revision 1 (big-endian words, in the delivered form with the MS status word and the
// signal in words 3-5) or revision 2 (little-endian, variable-length point streams), and the
// INFO record that ends a package on a 16-byte boundary.
//
// Pure functions and a writer: no engine state, no clock, no lock. Not for use outside the
// engine model (and its tests).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/devices/engine/engine_control.h"
#include "platform/devices/engine/engine_monitor_eval.h"

// What processing reads besides the range's own words.
struct EngineProcessing {
  float massStep = 0;     // AMU per DAC code (configuration word 1)
  float k1 = 0, k2 = 0;   // the log amplifier's constants (configuration words 7, 8)
  float offsetWord = 0;   // the abundance correction as sent: the negated offset
  bool reversedMassFilter = false;       // mutation knobs: engine_control.h
  bool noDynamicOffset = false;
  bool scanKeepsBelowThreshold = false;
  bool thresholdIgnored = false;
};

// Where samples come from. move: the axis goes to a DAC code (first: the first code of a pass);
// sample: the linear abundance seen there at a kernel time (µs, with fractions).
struct EngineSampler {
  std::function<void(int32_t code, double atUs, bool first)> move;
  std::function<double(int32_t code, double atUs)> sample;
};

// One range as sampled: per point its DAC code, mass and value (after averaging, baselines and
// the abundance correction, before the burst filter).
struct EngineRangePoints {
  std::vector<int32_t> codes;
  std::vector<float> masses;
  std::vector<float> values;
};

struct EnginePoint {
  float mass = 0;
  float value = 0;
};

// The time of one pass over a range: from its low to its high settle edge by |step| (a step of
// 0 counts as 1), |tics| tics per code at the range's sample period.
double engineRangePassUs(const EngineAcqRange& r);
// The time from the start of a range's first pass to the end of its last pass.
double engineRangeSamplingUs(const EngineAcqRange& r);

// Samples every sweep and pass of a range starting at startUs (the end of its settle delay).
EngineRangePoints engineSampleRange(const EngineAcqSignal& sig, const EngineAcqRange& r,
                                    const EngineProcessing& p, double startUs,
                                    const EngineSampler& sampler);
// Burst filter, data window, mass filter, the time filter when given (it takes every point's
// value between the filter edges, in sampling order, and gives them back filtered across
// scans), then threshold, ceiling and selection: the points a record carries, in the order they
// are written.
using EngineTimeFilter = std::function<void(std::vector<float>& values)>;
std::vector<EnginePoint> engineSelectPoints(const EngineAcqSignal& sig, const EngineAcqRange& r,
                                            EngineRangePoints points, const EngineProcessing& p,
                                            const EngineTimeFilter& timeFilter = {});

// The time filter of one point position over the scans kept: the sum of coefs[k] times the
// value k scans back (pastNewestFirst[k]; coefficient 0 weighs the newest), in single precision
// in the order of k from 0.0; a scan not kept, or a point a scan did not have, counts as 0.
float engineTimeFiltered(const std::vector<float>& coefs,
                         const std::vector<const std::vector<float>*>& pastNewestFirst,
                         size_t point);

// What the engine knows of a record beyond its points.
struct EngineRecordHead {
  uint32_t retentionMs = 0;  // at the end of the record's sampling, rounded up
  uint32_t msStatus = 0;     // the MS status word
  uint8_t flags = 0;         // the engine's own status flags (0x20 RAM parity)
};

struct EngineInfo {
  uint32_t retentionMs = 0;
  uint32_t nextPackageBytes = 0;
  uint32_t scanStart = 0, scanEnd = 0;  // marks in 0.5 ms of the retention clock; the end mark
                                        // carries the monitor's time word

  uint32_t procStart = 0, procEnd = 0;
  uint32_t xmitStart = 0, xmitEnd = 0;
  uint8_t flags = 0;
  EngineMonitorValues monitor;  // the monitor's value, input blocks and outputs
};

// The records of one set, range by range in the order they were acquired, then the INFO record.
class EnginePackageWriter {
 public:
  EnginePackageWriter(bool revision2, bool lostContinuationBit);
  // Adds range r of the signal in block slot `slot`: a record begins at range 0 (a profile: at
  // every range) and is completed at its last range.
  // A quiet range (the time filter's start, engine_acquire.h) writes no points, and a record
  // with a header that has a quiet range is left out of the package whole.
  void range(const EngineAcqSignal& sig, uint32_t slot, uint32_t r,
             const std::vector<EnginePoint>& points, const EngineRecordHead& head,
             bool quiet = false);
  // The INFO record, grown by zero words so that the package ends on a 16-byte boundary.
  void info(const EngineInfo& info);
  const std::vector<uint8_t>& bytes() const { return out_; }
  // The type0-signal-bits mutation (engine_control.h): records without header carry the
  // signal number.
  void type0SignalBits(bool on) { type0SignalBits_ = on; }
  // The total of the abundances the records carry.
  double delivered() const { return delivered_; }

 private:
  struct Stats {
    double loMass = 65535.0, hiMass = 0.0;
    double minAbund = 2147483648.0, minMass = 0.0;
    double maxAbund = -2147483648.0, maxMass = 0.0;
    double total = 0.0;
    uint32_t count = 0;
  };
  void put8(uint8_t b) { out_.push_back(b); }
  void be16(uint16_t v);
  void be32(uint32_t v);
  void le16(uint16_t v);
  void le32(uint32_t v);
  void setBe16(size_t at, uint16_t v);
  void setBe32(size_t at, uint32_t v);
  void setLe16(size_t at, uint16_t v);
  void setLe32(size_t at, uint32_t v);
  void mass(int mode, float m);
  void abundance(int mode, float a);
  void varint(uint32_t a, bool negative);
  void header(const EngineAcqSignal& sig, uint32_t slot, uint32_t r, const EngineRecordHead& head);

  bool rev2_;
  bool lostContinuation_;
  bool type0SignalBits_ = false;
  std::vector<uint8_t> out_;
  size_t start_ = 0;       // the current record's first byte
  bool quietRecord_ = false;  // the current record is left out
  Stats stats_;
  uint32_t previous_ = 0;  // raw-scan difference coding: never reset within a package
  uint32_t previousAtStart_ = 0;  // previous_ as the current record began
  uint32_t run_ = 0;
  double delivered_ = 0.0;
};

// Encodings shared with the INFO record and the tests' expectations of the model.
uint16_t enginePackedAbundance(uint32_t a);
uint32_t engineAbundanceU32(double a);
