// The engine program's acquisitions: the blocks they read (configuration, corrections, parameter
// block, dynamic ramp table, fake abundance table, retention-time weights), the retention clock,
// the run state, and the sequencer that runs sets on the engine's thread in kernel time.
//
// An ACQUIRE_SET {0, ..} is one set; {1, ..} repeats sets, each starting the inter-set time after
// the end of the one before, until HALT (the set running finishes and delivers) or ABORT (it is
// dropped). A start sends the start-of-acquisition opcodes (at control level 2), each after the
// wait of the one before; then each set takes, per signal block in order (negative numbers
// skipped): the block's opcode set when the signal changes, its flyback delay (or the opcode
// waits when longer), and per range the settle delay, sweeps x passes over the DAC codes from the
// outer start by the step with the retrace between sweeps, then range word 14; the signal's extra
// delay ends it. A range's data are sampled, processed and written when its last pass ends
// (engine_records.h); the package (the set's records and the INFO record) leaves when the set
// ends, its INFO record carrying the acquisition monitor evaluated over the points the set
// delivered (engine_monitor_eval.h; a run start clears the monitor's fake readings).
//
// The time filter: per signal block position (slot 0-3; an inactive block keeps its position)
// and range, the engine keeps the range's last sets (after the mass filter), cleared at a run
// start (run state 1) and when the range's layout (step, tics, edges) changes. When the block's
// history mode is 1 (or 2, which the engine takes as 1), the range's second flag is set and the
// block counts n >= 1 time coefficients, each point becomes sum(coef[k] x the same point k sets
// back), coefficient 0 weighing the newest. For the n - 1 sets after a clear the filter has no
// full past (the quiet start): records with a header are not delivered, records without one
// come with no points. With the signal's burst factor above 0 and the filter on, the time bursts
// (engine_bursts.h) feed the filter one scan late and the quiet start lasts max(n, 2) sets.
// Below level 2, or in fake mode, samples come from the fake table (times the retention-time
// weight when weights were sent); otherwise from the MS electronics' detector input at the mass
// DAC. A sweeping range samples where the mass axis is, behind the commanded code by the lag
// (engine_lag.h). At level 2 the mass DAC follows every code, the correction's masos taken off
// (engineAxisDac), and the dynamic ramps move their lens registers along with the code.
//
// Not thread-safe: the engine calls every member under its own lock. Not for use outside the
// engine model.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/devices/engine/engine_bursts.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/devices/engine/engine_monitor_eval.h"
#include "platform/devices/engine/engine_lag.h"
#include "platform/devices/engine/engine_records.h"

// What the sequencer needs of the engine around it.
struct EngineAcqIo {
  std::function<uint16_t()> controlLevel;
  // One opcode to the MS electronics, logged with its origin ("soa", "signal").
  std::function<void(const EngineOpcEntry& op, const char* origin)> opcode;
  // A register the scan drives (mass DAC, lens DACs) at a kernel time; logged or quiet.
  std::function<void(uint32_t address, uint32_t data, uint64_t atUs, bool logged)> drive;
  // The detector's linear abundance at a mass DAC position (with fractions where the axis lags)
  // at a kernel time.
  std::function<double(double massDac, uint64_t atUs)> detector;
  std::function<uint32_t()> msStatus;
  // Queues a package for the FIFO; false when the output buffer has no room (the package is lost).
  std::function<bool(std::vector<uint8_t> bytes)> deliver;
  // Sets of points kept per slot and range (the 3-D filter depth).
  std::function<uint32_t()> historyDepth;
};

// The engine's decoding of its blocks, by its own offsets (engine_blocks.cpp).
EngineAcqParms engineDecodeAcqParms(const std::vector<uint32_t>& block);
std::vector<EngineRamp> engineDecodeRampTable(const std::vector<uint32_t>& block);
// A ramp's lens data at a mass DAC position: piecewise linear between its levels.
uint32_t engineRampLens(const EngineRamp& ramp, int32_t massDac);
// The mass DAC that puts the axis on an engine code. The codes the engine is given are mass / 0.05
// on the uncalibrated axis; the correction block's masos (twentieths of a u) is the axis
// calibration's offset, under which DAC d stands for the mass (d + masos) x 0.05 (the gain part
// never reaches the engine), so the DAC for a code is the code less masos.
inline double engineAxisDac(double code, int32_t masos) { return code - masos; }
inline uint32_t engineAxisDac(int32_t code, int32_t masos) {
  return static_cast<uint32_t>(code - masos) & 0xFFFF;
}

class EngineAcquisition {
 public:
  EngineAcquisition(EngineAcqIo io, uint64_t nowUs);

  // Blocks, as they become active.
  void config(const std::vector<uint32_t>& w);       // NEW_CONFIG_PARMS
  void corrections(const std::vector<uint32_t>& w);  // NEW_MASS_ABUN_CORR_PARMS
  void parms(const std::vector<uint32_t>& w);        // NEW_ACQ_PARMS
  void rampTable(const std::vector<uint32_t>& w);    // NEW_DYNAMIC_RAMP_PARMS
  void fakeTable(const std::vector<uint32_t>& w);    // NEW_FAKE_ABUN_PARMS
  void weights(const std::vector<uint32_t>& w);      // NEW_RT_WEIGHT_PARMS
  void monitorBlock(const std::vector<uint32_t>& w) { monitor_.block(w); }  // NEW_ACQ_MON_PARMS
  void monitorFake(const std::vector<uint32_t>& w) { monitor_.fake(w); }    // SET_ACQ_MON_FAKE

  // Commands.
  void runState(bool running);
  void retention(uint32_t us, uint64_t nowUs);
  void fakeMode(bool on) { fakeOn_ = on; }
  void clearFake();
  bool setFake(uint32_t index, uint32_t bits);  // false: index beyond the table
  bool start(bool continuous, uint64_t nowUs);  // false: a set is running
  void halt();
  void abort();
  bool acquiring() const { return running_ || outstanding_ > 0; }
  float accumulated() const { return static_cast<float>(accumulated_); }

  // The engine's thread: the next kernel time with work due (UINT64_MAX: none), and the work
  // due by now.
  uint64_t nextDueUs() const { return actions_.empty() ? UINT64_MAX : actions_.front().at; }
  void run(uint64_t nowUs);
  // A package the sequencer delivered has left the engine (its interrupt was raised).
  void packageOut();

  // Test control.
  EngineAcqStatus status(uint64_t nowUs) const;
  float fakeEntry(uint32_t index) const { return index < fake_.size() ? fake_[index] : 0.0f; }
  std::vector<std::vector<float>> history(uint32_t slot, uint32_t range) const;
  void mutate(EngineMutation m, bool on);
  // The mass axis's lag while sweeping (engine_lag.h).
  void lag(const EngineLag& lag) { lag_ = lag; }
  void ramParity(bool on) { ramParity_ = on; }

 private:
  enum class Kind { Opcode, BeginSet, RangeEnd, EndSet };
  struct Action {
    uint64_t at = 0;
    Kind kind = Kind::BeginSet;
    EngineOpcEntry op;
    const char* origin = "";
    uint32_t slot = 0, range = 0;
    double startUs = 0;  // RangeEnd: the kernel time its sampling began
  };
  struct Set {
    EngineAcqParms parms;
    uint64_t start = 0;
    double lengthUs = 0;  // from its start to the end of its sampling
    std::unique_ptr<EnginePackageWriter> writer;
    std::vector<EngineMonitorPoint> monitored;  // the points delivered, for the monitor
  };

  void schedule(const Action& a);
  void beginSet(uint64_t atUs);
  void rangeEnd(const Action& a, uint64_t nowUs);
  void endSet(uint64_t nowUs);
  double retentionAt(double atUs) const;
  float weightAt(double atUs) const;
  bool revision2() const { return !config_.empty() && config_.size() > 9 && config_[9] != 1; }

  EngineAcqIo io_;
  std::vector<uint32_t> config_;
  EngineProcessing proc_;
  int32_t masos_ = 0;
  EngineAcqParms parms_;
  std::vector<EngineRamp> ramps_;
  std::vector<float> fake_;
  bool fakeOn_ = false;
  float weightScale_ = 0;
  std::vector<float> weights_;
  double retBaseUs_ = 0;
  uint64_t retAtUs_ = 0;
  // What a slot's range keeps of past sets.
  struct Layout {
    int32_t step = 0, tics = 0;
    int32_t edges[6] = {};
    bool operator==(const Layout&) const = default;
  };
  struct Kept {
    Layout layout;
    std::deque<std::vector<float>> sampled;  // the points as sampled, oldest first (test control)
    std::deque<std::vector<float>> filterIn;  // the time filter's input, newest first
    uint64_t sets = 0;                        // sets since the last clear
    EngineBursts bursts;                      // the time bursts' scans
  };
  Kept& kept(uint32_t slot, uint32_t range, const EngineAcqRange& r);
  // Applies the time filter of the signal in `slot` to one range's values; true when the range
  // is quiet (the filter has no full past yet).
  bool timeFilter(const EngineAcqParms& parms, uint32_t slot, uint32_t range,
                  std::vector<float>& values);

  std::map<std::pair<uint32_t, uint32_t>, Kept> history_;
  bool lostContinuation_ = false;
  bool noQuietStart_ = false, timeFilterLate_ = false, filterBySignalNumber_ = false;
  bool burstNoLag_ = false;
  bool type0SignalBits_ = false;
  bool ramParity_ = false;
  EngineMonitor monitor_;  // evaluated at each set's end (engine_monitor_eval.h)
  EngineLag lag_;
  bool lagSignFlipped_ = false;
  bool packageCut_ = false;

  // The sequencer.
  std::deque<Action> actions_;  // in time order
  std::unique_ptr<Set> set_;
  bool running_ = false;
  bool continuous_ = false;
  bool halting_ = false;
  int64_t lastSignal_ = INT64_MIN;  // none since the start
  uint32_t outstanding_ = 0;        // delivered packages not yet out of the engine
  std::vector<uint64_t> setStarts_;  // of the current acquisition, the last two
  uint64_t sets_ = 0, packages_ = 0, dropped_ = 0;
  uint64_t periodUs_ = 0;
  double accumulated_ = 0;
};
