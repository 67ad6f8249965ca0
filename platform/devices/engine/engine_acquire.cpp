// The engine program's acquisitions: its blocks, retention clock, run state and the sequencer
// of sets in kernel time, as engine_acquire.h says.
#include "platform/devices/engine/engine_acquire.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr uint32_t FAKE_ENTRIES = 65536;
constexpr uint32_t MAX_WEIGHTS = 8192;
constexpr uint32_t REG_MASS_DAC = 0x24;
constexpr uint32_t OP_NOOP = 0xFF;
constexpr double ENGINE_TICK_US = 512.0;  // the engine's retention-time tick
constexpr uint8_t FLAG_RAM_PARITY = 0x20;
constexpr size_t PACKAGE_CUT_BYTES = 16;  // what a cut package keeps: one DMA burst

float f32(uint32_t w) { return std::bit_cast<float>(w); }

uint64_t atUs(double t) { return t <= 0.0 ? 0 : static_cast<uint64_t>(t); }

}  // namespace

EngineAcquisition::EngineAcquisition(EngineAcqIo io, uint64_t nowUs)
    : io_(std::move(io)), fake_(FAKE_ENTRIES, 0.0f), retAtUs_(nowUs) {}

// ---- blocks ----------------------------------------------------------------------------------------

void EngineAcquisition::config(const std::vector<uint32_t>& w) {
  config_ = w;
  proc_.massStep = f32(w[1]);
  proc_.k1 = f32(w[7]);
  proc_.k2 = f32(w[8]);
}

void EngineAcquisition::corrections(const std::vector<uint32_t>& w) {
  masos_ = static_cast<int32_t>(w[0]);
  proc_.offsetWord = f32(w[1]);
}

void EngineAcquisition::parms(const std::vector<uint32_t>& w) { parms_ = engineDecodeAcqParms(w); }

void EngineAcquisition::rampTable(const std::vector<uint32_t>& w) {
  ramps_ = engineDecodeRampTable(w);
}

// Entries past the count are cleared: the table is replaced whole.
void EngineAcquisition::fakeTable(const std::vector<uint32_t>& w) {
  const uint32_t n = std::min<uint32_t>(w[0], FAKE_ENTRIES);
  for (uint32_t i = 0; i < FAKE_ENTRIES; ++i) fake_[i] = i < n ? f32(w[1 + i]) : 0.0f;
}

void EngineAcquisition::weights(const std::vector<uint32_t>& w) {
  weightScale_ = f32(w[0]);
  const uint32_t n = std::min<uint32_t>(w[1], MAX_WEIGHTS);
  weights_.clear();
  for (uint32_t i = 0; i < n && 2 + i < w.size(); ++i) weights_.push_back(f32(w[2 + i]));
}

// ---- commands --------------------------------------------------------------------------------------

void EngineAcquisition::runState(bool running) {
  if (!running) return;
  history_.clear();  // a run starts: the time filter has no past sets
  monitor_.runStart();
}

void EngineAcquisition::retention(uint32_t us, uint64_t nowUs) {
  retBaseUs_ = us;
  retAtUs_ = nowUs;
}

double EngineAcquisition::retentionAt(double t) const {
  const double r = retBaseUs_ + (t - static_cast<double>(retAtUs_));
  return r > 0.0 ? r : 0.0;
}

// The weight of the table entry for the retention time, the last weight past the table.
float EngineAcquisition::weightAt(double t) const {
  if (weights_.empty()) return 1.0f;
  const double index = std::trunc(retentionAt(t) / ENGINE_TICK_US * weightScale_ + 0.5);
  if (!(index >= 0.0)) return weights_.front();
  if (index >= static_cast<double>(weights_.size())) return weights_.back();
  return weights_[static_cast<size_t>(index)];
}

void EngineAcquisition::clearFake() { std::fill(fake_.begin(), fake_.end(), 0.0f); }

bool EngineAcquisition::setFake(uint32_t index, uint32_t bits) {
  if (index >= FAKE_ENTRIES) return false;
  fake_[index] = f32(bits);
  return true;
}

bool EngineAcquisition::start(bool continuous, uint64_t nowUs) {
  if (running_) return false;
  running_ = true;
  continuous_ = continuous;
  halting_ = false;
  lastSignal_ = INT64_MIN;
  setStarts_.clear();
  periodUs_ = 0;
  // The start-of-acquisition opcodes go once, each after the wait of the one before.
  uint64_t t = nowUs;
  if (io_.controlLevel() == 2 && parms_.valid) {
    for (const EngineOpcEntry& op : parms_.soaOpcodes) {
      Action a;
      a.at = t;
      a.kind = Kind::Opcode;
      a.op = op;
      a.origin = "soa";
      schedule(a);
      t += op.waitUs;
    }
  }
  Action begin;
  begin.at = t;
  begin.kind = Kind::BeginSet;
  schedule(begin);
  return true;
}

void EngineAcquisition::halt() {
  if (!running_) return;
  halting_ = true;
  // Between two sets: nothing more to finish.
  if (!set_) {
    actions_.clear();
    running_ = false;
  }
}

void EngineAcquisition::abort() {
  actions_.clear();
  set_.reset();
  running_ = false;
  halting_ = false;
}

void EngineAcquisition::packageOut() {
  if (outstanding_ > 0) --outstanding_;
  ++packages_;
}

// ---- the sequencer ---------------------------------------------------------------------------------

void EngineAcquisition::schedule(const Action& a) {
  auto it = std::upper_bound(actions_.begin(), actions_.end(), a.at,
                             [](uint64_t t, const Action& x) { return t < x.at; });
  actions_.insert(it, a);
}

void EngineAcquisition::run(uint64_t nowUs) {
  while (!actions_.empty() && actions_.front().at <= nowUs) {
    const Action a = actions_.front();
    actions_.pop_front();
    switch (a.kind) {
      case Kind::Opcode:
        if (io_.controlLevel() == 2) io_.opcode(a.op, a.origin);
        break;
      case Kind::BeginSet:
        beginSet(a.at);
        break;
      case Kind::RangeEnd:
        if (set_) rangeEnd(a, a.at);
        break;
      case Kind::EndSet:
        endSet(a.at);
        break;
    }
  }
}

// Lays out one set from the parameter block active now: its opcodes, the ends of its ranges and
// its end, all at kernel times counted from its start.
void EngineAcquisition::beginSet(uint64_t start) {
  set_ = std::make_unique<Set>();
  Set& s = *set_;
  s.parms = parms_;
  s.start = start;
  s.writer = std::make_unique<EnginePackageWriter>(revision2(), lostContinuation_);
  s.writer->type0SignalBits(type0SignalBits_);
  setStarts_.push_back(start);
  if (setStarts_.size() > 2) setStarts_.erase(setStarts_.begin());
  if (setStarts_.size() == 2) periodUs_ = setStarts_[1] - setStarts_[0];
  const bool level2 = io_.controlLevel() == 2;
  double t = 0.0;  // µs from the set's start
  const auto at = [&](double offset) { return start + atUs(offset); };
  for (uint32_t slot = 0; slot < s.parms.signals.size(); ++slot) {
    const EngineAcqSignal& sig = s.parms.signals[slot];
    if (sig.number < 0) continue;
    double switching = 0.0;
    if (sig.number != lastSignal_) {
      lastSignal_ = sig.number;
      for (const EngineOpcEntry& op : sig.opcodes) {
        if (!level2) break;
        Action a;
        a.at = at(t + switching);
        a.kind = Kind::Opcode;
        a.op = op;
        a.origin = "signal";
        schedule(a);
        switching += op.waitUs;
      }
    }
    // The signal's opcodes settle within its flyback delay.
    t += std::max(static_cast<double>(sig.flybackUs), switching);
    for (uint32_t r = 0; r < sig.ranges.size(); ++r) {
      const EngineAcqRange& range = sig.ranges[r];
      t += range.settleUs;
      Action a;
      a.kind = Kind::RangeEnd;
      a.slot = slot;
      a.range = r;
      a.startUs = static_cast<double>(start) + t;
      t += engineRangeSamplingUs(range);
      a.at = at(t);
      schedule(a);
      t += static_cast<double>(static_cast<uint32_t>(range.spare));
    }
    t += sig.extraUs;
  }
  s.lengthUs = t;
  Action end;
  end.at = at(t);
  end.kind = Kind::EndSet;
  schedule(end);
}

void EngineAcquisition::rangeEnd(const Action& a, uint64_t nowUs) {
  Set& s = *set_;
  const EngineAcqSignal& sig = s.parms.signals[a.slot];
  const EngineAcqRange& range = sig.ranges[a.range];
  const bool level2 = io_.controlLevel() == 2;
  const bool fake = !level2 || fakeOn_;
  EngineSampler sampler;
  sampler.move = [&](int32_t code, double t, bool first) {
    if (!level2) return;
    io_.drive(REG_MASS_DAC, engineAxisDac(code, masos_), atUs(t), first);
    const auto lens = [&](const EngineRamp& ramp) {
      if ((ramp.lensOpcode & 0xFF) == OP_NOOP || ramp.levels.empty()) return;
      io_.drive(ramp.lensOpcode & 0xFF, engineRampLens(ramp, code) & 0xFFFF, atUs(t), first);
    };
    for (const EngineRamp& ramp : ramps_) lens(ramp);
    for (const EngineRamp& ramp : sig.ramps) lens(ramp);
  };
  // A sweeping range samples where the axis is: behind the commanded code by the lag.
  const double lagAmu = engineLagAmu(lag_, range, proc_.massStep);
  sampler.sample = [&](int32_t code, double t) -> double {
    if (lagAmu != 0.0) {
      const double at =
          engineLagPosition(code, lagAmu, range.step, proc_.massStep, lagSignFlipped_);
      if (fake) return engineLagTableAt(fake_, at) * weightAt(t);
      return io_.detector(engineAxisDac(at, masos_), atUs(t));
    }
    if (fake) return static_cast<double>(fake_[static_cast<uint32_t>(code) & 0xFFFF]) * weightAt(t);
    return io_.detector(engineAxisDac(code, masos_), atUs(t));
  };
  EngineRangePoints points = engineSampleRange(sig, range, proc_, a.startUs, sampler);
  std::deque<std::vector<float>>& sampled = kept(a.slot, a.range, range).sampled;
  sampled.push_back(points.values);
  const uint32_t depth = std::max<uint32_t>(io_.historyDepth(), 1);
  while (sampled.size() > depth) sampled.pop_front();
  bool quiet = false;
  const std::vector<EnginePoint> selected =
      engineSelectPoints(sig, range, points, proc_, [&](std::vector<float>& values) {
        quiet = timeFilter(s.parms, a.slot, a.range, values);
      });
  EngineRecordHead head;
  head.retentionMs = static_cast<uint32_t>(std::ceil(retentionAt(static_cast<double>(nowUs)) / 1000.0));
  head.msStatus = io_.msStatus();
  head.flags = ramParity_ ? FLAG_RAM_PARITY : 0;
  s.writer->range(sig, a.slot, a.range, selected, head, quiet);
  // The monitor watches the points as they leave, at their mass DAC codes.
  if (quiet || !(proc_.massStep > 0.0f)) return;
  const double offset = proc_.noDynamicOffset ? 0.0 : static_cast<double>(range.dynamicOffset);
  for (const EnginePoint& pt : selected) {
    const double code = std::nearbyint((static_cast<double>(pt.mass) - offset) / proc_.massStep);
    s.monitored.push_back(EngineMonitorPoint{a.slot, static_cast<int32_t>(code),
                                             engineDeliveredAbundance(revision2(), sig.code, pt.value)});
  }
}

// A range whose layout differs from the one kept starts its past afresh.
EngineAcquisition::Kept& EngineAcquisition::kept(uint32_t slot, uint32_t range,
                                                 const EngineAcqRange& r) {
  const Layout layout{r.step, r.tics,
                      {r.lowSettle, r.lowFilter, r.lowData, r.highData, r.highFilter, r.highSettle}};
  Kept& k = history_[{slot, range}];
  if (!(k.layout == layout)) {
    k = Kept{};
    k.layout = layout;
  }
  return k;
}

bool EngineAcquisition::timeFilter(const EngineAcqParms& parms, uint32_t position, uint32_t range,
                                   std::vector<float>& values) {
  // The filter's slot: the signal block's position (the mutation takes the signal number).
  uint32_t slot = position;
  if (filterBySignalNumber_) slot = static_cast<uint32_t>(parms.signals[position].number) & 3;
  const EngineAcqSignal& own = parms.signals[position];
  const EngineAcqSignal& sig = slot < parms.signals.size() ? parms.signals[slot] : own;
  // The quiet start belongs to the block's history: a range without the filter flag is held
  // back like the others, then delivered unfiltered.
  const bool history = (sig.history == 1 || sig.history == 2) && !sig.timeCoefs.empty();
  const bool on = history && own.ranges[range].flagB != 0;
  Kept& k = kept(slot, range, own.ranges[range]);
  const size_t n = sig.timeCoefs.size();
  // Time bursts stage the filter's input one set late; their first set gives nothing to filter.
  // The model judges bursts in records without header only: a counted acquisition of headered
  // records waits for one record a set and would miss the set the bursts hold back.
  const bool bursts = on && sig.timeBurst > 0.0f && own.code == 0;
  if (!bursts) {
    k.bursts = EngineBursts{};
  } else if (!engineTimeBursts(k.bursts, sig.timeBurst, burstNoLag_, values)) {
    return !noQuietStart_;
  }
  // The filter needs n sets (n + 1 for the late mutation); the rest is not kept.
  k.filterIn.push_front(values);
  while (k.filterIn.size() > n + 1 && k.filterIn.size() > 1) k.filterIn.pop_back();
  ++k.sets;
  if (!history) return false;
  const bool quiet = !noQuietStart_ && (k.sets < n || (bursts && k.bursts.taken <=
                                                                   engineBurstQuietScans(n)));
  if (quiet) return true;
  if (!on) return false;
  std::vector<const std::vector<float>*> past;
  // The late mutation leaves a filter of one coefficient alone: that is no filter over scans,
  // and every plain acquisition whose range has the flag would break with it.
  const size_t newest = timeFilterLate_ && n > 1 ? 1 : 0;
  for (size_t i = newest; i < k.filterIn.size(); ++i) past.push_back(&k.filterIn[i]);
  for (size_t p = 0; p < values.size(); ++p) values[p] = engineTimeFiltered(sig.timeCoefs, past, p);
  return false;
}

void EngineAcquisition::endSet(uint64_t nowUs) {
  if (!set_) return;
  Set& s = *set_;
  const auto mark = [&](double t) { return static_cast<uint32_t>(retentionAt(t) / 500.0); };
  EngineInfo info;
  info.retentionMs = static_cast<uint32_t>(std::ceil(retentionAt(static_cast<double>(nowUs)) / 1000.0));
  info.nextPackageBytes = s.parms.expectedBytes;
  info.scanStart = mark(static_cast<double>(s.start));
  info.scanEnd = mark(static_cast<double>(nowUs));
  // Processing and transmission take no kernel time in the model: they end where sampling did.
  info.procStart = info.procEnd = info.scanEnd;
  info.xmitStart = info.xmitEnd = info.scanEnd;
  info.flags = ramParity_ ? FLAG_RAM_PARITY : 0;
  const uint32_t runClockMs = info.scanEnd / 2;
  info.monitor = monitor_.evaluate(s.monitored, runClockMs);
  // The firmware takes the monitor's time from the scan-end mark (0.5 ms): fake readings move it
  // to the newest reading's time, else it stays the run clock's own mark.
  if (info.monitor.timeMs != runClockMs) info.scanEnd = info.monitor.timeMs * 2;
  s.writer->info(info);
  ++sets_;
  std::vector<uint8_t> package = s.writer->bytes();
  if (packageCut_ && package.size() > PACKAGE_CUT_BYTES) package.resize(PACKAGE_CUT_BYTES);
  if (io_.deliver(std::move(package))) {
    ++outstanding_;
    accumulated_ += s.writer->delivered();
  } else {
    ++dropped_;  // a lost package delivers no abundance
  }
  // A set of no time (no ranges, no delays) still moves the clock on, or the thread would loop.
  const uint64_t next = s.start + std::max<uint64_t>(1, atUs(s.lengthUs + s.parms.interSetUs));
  set_.reset();
  if (continuous_ && !halting_) {
    Action begin;
    begin.at = next;
    begin.kind = Kind::BeginSet;
    schedule(begin);
  } else {
    running_ = false;
  }
}

// ---- test control ----------------------------------------------------------------------------------

EngineAcqStatus EngineAcquisition::status(uint64_t nowUs) const {
  EngineAcqStatus st;
  st.acquiring = acquiring();
  st.running = running_;
  st.continuous = running_ && continuous_;
  st.sets = sets_;
  st.packages = packages_;
  st.dropped = dropped_;
  st.periodUs = periodUs_;
  st.fakeMode = fakeOn_;
  st.weighting = !weights_.empty();
  st.retentionUs = static_cast<uint64_t>(retentionAt(static_cast<double>(nowUs)));
  st.accumulated = accumulated_;
  return st;
}

std::vector<std::vector<float>> EngineAcquisition::history(uint32_t slot, uint32_t range) const {
  auto it = history_.find({slot, range});
  if (it == history_.end()) return {};
  return std::vector<std::vector<float>>(it->second.sampled.begin(), it->second.sampled.end());
}

void EngineAcquisition::mutate(EngineMutation m, bool on) {
  switch (m) {
    case EngineMutation::ReversedMassFilter: proc_.reversedMassFilter = on; break;
    case EngineMutation::NoDynamicOffset: proc_.noDynamicOffset = on; break;
    case EngineMutation::ScanKeepsBelowThreshold: proc_.scanKeepsBelowThreshold = on; break;
    case EngineMutation::LostContinuationBit: lostContinuation_ = on; break;
    case EngineMutation::NoQuietStart: noQuietStart_ = on; break;
    case EngineMutation::TimeFilterLate: timeFilterLate_ = on; break;
    case EngineMutation::FilterBySignalNumber: filterBySignalNumber_ = on; break;
    case EngineMutation::BurstNoLag: burstNoLag_ = on; break;
    case EngineMutation::Type0SignalBits: type0SignalBits_ = on; break;
    case EngineMutation::AinDelayIgnored: monitor_.ainDelayIgnored = on; break;
    case EngineMutation::SlopeTwoPoints: monitor_.slopeTwoPoints = on; break;
    case EngineMutation::LagSignFlipped: lagSignFlipped_ = on; break;
    case EngineMutation::ThresholdIgnored: proc_.thresholdIgnored = on; break;
    case EngineMutation::PackageCut: packageCut_ = on; break;
  }
}
