// Test control of the acquisition engine model: what it took and did, and faults to inject. Used
// by tests and the controller's set-up only. Context: any thread; none blocks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class EngineState {
  Absent,        // not attached
  Unconfigured,  // FPGA not configured: the port does not answer
  Boot,          // reset: waiting for the program download
  Running,       // its own program runs
  Silent,        // a download that was not the boot image: nothing is run, nothing answered
};

struct EngineFrame {
  uint64_t timeUs = 0;
  uint32_t id = 0;
  std::vector<uint32_t> args;
};

struct EngineOpcode {
  uint64_t timeUs = 0;
  uint64_t sequence = 0;  // the board's event sequence
  uint32_t address = 0;   // MSE register (low 8 bits)
  bool write = false;
  uint32_t data = 0;
  uint32_t waitUs = 0;
  uint32_t response = 0;
  std::string origin;     // "set" (an opcode set), "dac" (the mass-DAC command) or "shutdown"
                          // (a register the electronics cleared by themselves)
};

EngineState engineState();
uint32_t engineBoots();               // downloads that started the program
uint32_t engineBootAttempts();        // downloads begun after a reset
std::vector<EngineFrame> engineFrames();
// The last block taken with the command id (configuration, corrections, masks ...); empty when
// none was taken since the attach. A block that waits for LOCK_ACTIVE_PTRS {0} shows once the
// unlock applied it.
std::vector<uint32_t> engineBlock(uint32_t id);
// Blocks taken with the command id since the attach (a refused count is not taken; a block
// held by the pointer lock counts when it arrives).
uint32_t engineSends(uint32_t id);
std::vector<EngineOpcode> engineOpcodeLog();
uint16_t engineControlLevel();
// Register 3 of the MS electronics, decoded: the Heron family's status light (colour in bits 0-6:
// 0 yellow, 1 and 4 orange, 2 green, 3 and 6 dim green, 5 red, 7 off; bit 7 blinking) or the
// Quill family's status panel (indicator bits). Nothing draws it.
struct EngineStatusLight {
  bool heron = false;
  bool written = false;  // register 3 was written since the attach
  uint32_t code = 0;     // the last code written
  uint32_t colour = 0;
  bool blinking = false;
  std::string text;      // "STEADY RED", "BLINKING YELLOW" ..., "<unknown>" colours above 7
  uint8_t panel = 0;     // the Quill panel's indicator bits
};
EngineStatusLight engineStatusLight();
// FPGA: the bits clocked since PROGRAM was last pulsed low, packed first bit most significant,
// their count, and DONE.
struct EngineFpga {
  std::vector<uint8_t> packed;
  uint32_t bits = 0;
  bool done = false;
};
EngineFpga engineFpga();
// Handshake violations: a word written while the port was not empty, a read with no word, a boot
// byte out of turn, in words.
std::vector<std::string> engineViolations();
uint32_t engineInterruptAcks();
uint32_t engineInterrupts();

// ---- injections ------------------------------------------------------------------------------
struct EngineNextAnswer {
  bool silence = false;        // the next frame is taken and not answered
  int stallAtWord = -1;        // the next frame's word k (0 = its length word) is never taken
  bool zeroLength = false;     // the next answer's length word is 0 (and nothing follows)
  bool statusSet = false;
  uint32_t status = 0;         // the next answer's status word
  int32_t extraWords = 0;      // the next answer carries this many more reply words (fewer
                               // when negative)
};
void engineInjectNext(const EngineNextAnswer& next);
void engineFailBoots(uint32_t count);  // the next count downloads stop taking bytes part-way
enum class EngineDone { Normal, Stuck, Never };
void engineDoneMode(EngineDone mode);
void engineMemoryFailure(uint32_t address, uint32_t written, uint32_t read);  // 0,0,0 clears
void engineReportWords(const uint32_t words[6]);
// The MS status word's own bits now, besides those of the Quill's vacuum plant (engine_mse.h).
// They latch: READ_MS_STATUS answers every bit seen since the last CLEAR_MS_STATUS (and the
// fake-status block's bits).
void engineStatusBits(uint32_t bits);
// A register's read value, over everything the model computes for it.
void engineMseRead(uint32_t address, uint32_t value);
// An ADC channel's raw reading (Heron: channel selected with 0x22; Quill: register selected with
// 0x20), over the plant's.
void engineMseAdc(uint32_t channel, uint32_t value);
// The value last written to a register (its low 16 bits; 0 when never written).
uint32_t engineMseWritten(uint32_t address);

// ---- the MS electronics' outputs and plant -----------------------------------------------------
// Every write the electronics act on as an output, in order: control registers (0x27; Heron also
// 0x89 and 0xAF), DACs, IOB outputs, register 3 and (Quill) the register file, whose entries
// carry the selected register. The selects that only address a read (Quill 0x20, Heron 0x22,
// the IOB's 0xB0) and the bus no-op 0xFF are not logged. The newest 65536 are kept.
struct EngineMseWrite {
  uint64_t timeUs = 0;   // kernel time
  uint32_t opcode = 0;   // register (low 8 bits)
  uint32_t data = 0;     // low 16 bits
  int32_t reg = -1;      // Quill 0x21: the register-file register written; else -1
};
std::vector<EngineMseWrite> engineMseWriteLog();
// Quill: the twelve-bit count of a sensor register pair, named by either register (0x18-0x33),
// or the 8-bit value of register 0x20 or 0x21, instead of the plant's; a negative count gives
// the plant back. Counts above 4095 (255 for the 8-bit ones) are cut to their bits.
void engineMseCount(uint32_t reg, int32_t count);
// Quill: a busy converter: every other read of a pair's B register (the first of each two)
// answers 0x00FF, so a reading of two pairs has to take the second pair.
void engineMseAdcBusy(bool busy);
// Quill: the side-board identification word (twelve bits read through registers 0x28/0x29).
void engineMseSideboard(uint16_t word);
// Heron: the ion source (read 1, bits 8-10: APCI 4, closed 2, needle in place 1).
void engineMseSource(bool apci, bool closed, bool needleIn);
// Heron: the voltage on an IOB analog input (0 flow, 1 aux, 2 DAD), read back through the gain
// last written to 0xA9, 0xAB or 0xAD. False for another input.
bool engineMseIobInput(uint32_t input, double volts);
// Heron: the electronics lose (or regain) the mass-axis calibration: status bit 3.
void engineMseMassAxisUncal(bool uncal);
// Heron: a masscal 0->1 edge (bit 2 of 0x89) no longer recalibrates, so bit 3 stays.
void engineMseMassCalFails(bool fails);
// Puts the bytes (padded with zeros to 16) into the FIFO, then raises the data interrupt once the
// FIFO has drained.
void engineCannedPackage(const std::vector<uint8_t>& bytes);
void engineLogLine(const std::string& line);            // a line of the engine's text log

// ---- the acquisition blocks as the engine reads them -----------------------------------------
struct EngineOpcEntry {
  uint32_t write = 0, cycles = 0, opcode = 0, data = 0, waitUs = 0;
};
struct EngineRamp {
  uint32_t lensOpcode = 0;
  std::vector<std::pair<uint32_t, uint32_t>> levels;  // {mass DAC, lens data}
};
struct EngineAcqRange {
  float usecPerTic = 0;
  uint32_t sweeps = 0, settleUs = 0, retraceUs = 0, passes = 0;
  int32_t tics = 0, step = 0;
  int32_t lowSettle = 0, lowFilter = 0, lowData = 0, highData = 0, highFilter = 0, highSettle = 0;
  int32_t nextStart = 0, spare = 0;
  float dynamicOffset = 0, burst = 0;
  uint32_t flagA = 0, flagB = 0, peak = 0;
  float threshold = 0, ceiling = 0;
};
struct EngineAcqSignal {
  int32_t number = 0;
  uint32_t code = 0;
  float inverseStep = 0;
  uint32_t flybackUs = 0, extraUs = 0;
  float gain = 0, baselines[4] = {}, timeBurst = 0;
  std::vector<EngineAcqRange> ranges;
  std::vector<float> massCoefs, timeCoefs;  // the counted ones
  uint32_t history = 0;
  std::vector<EngineRamp> ramps;
  std::vector<EngineOpcEntry> opcodes;
};
struct EngineAcqParms {
  bool valid = false;  // a block was taken
  uint32_t interSetUs = 0, setUs = 0, expectedBytes = 0;
  std::vector<EngineOpcEntry> soaOpcodes;
  std::vector<EngineAcqSignal> signals;
};
// The last NEW_ACQ_PARMS (20) and NEW_DYNAMIC_RAMP_PARMS (22) blocks, decoded.
EngineAcqParms engineAcqParms();
std::vector<EngineRamp> engineRampTable();

// ---- acquisitions -------------------------------------------------------------------------------
// The sequencer and its data path as the engine program runs them (engine_acquire.h).
struct EngineAcqStatus {
  bool acquiring = false;   // GET_ACQ_STATE's answer: a set runs or its package has not left yet
  bool running = false;     // the sequencer runs sets (or waits out the time between two)
  bool continuous = false;
  uint64_t sets = 0;        // sets ended since the attach (an aborted one does not count)
  uint64_t packages = 0;    // packages that left the engine (their interrupt was raised)
  uint64_t dropped = 0;     // packages lost: the output buffer (memory report word 0) was full
  // A continuous acquisition's period: the kernel time between the starts of its last two sets;
  // 0 until its second set began.
  uint64_t periodUs = 0;
  bool fakeMode = false;    // FAKE_ABUN_ON in force
  bool weighting = false;   // retention-time weights were sent (a count above 0)
  uint64_t retentionUs = 0; // the retention clock now
  double accumulated = 0;   // the abundances delivered (GET_ACCUM_ABUNDANCE)
  bool pointersLocked = false;  // LOCK_ACTIVE_PTRS {1} holds: blocks wait for {0}
};
EngineAcqStatus engineAcqStatus();
// An entry of the fake abundance table (0.0 beyond it).
float engineFakeEntry(uint32_t index);
// The points (values after averaging, baselines and the correction) that a slot's range gave in
// the sets of the run, oldest first, as many as the 3-D filter depth keeps; a run start (run
// state 1) clears them, and so does a change of the range's layout (its step, tics or edges).
std::vector<std::vector<float>> engineHistory(uint32_t slot, uint32_t range);
// Mutations: each breaks one computation of the data path, so that the firmware's own record
// checks can be seen to fail.
enum class EngineMutation {
  ReversedMassFilter,        // the mass filter's coefficients are applied in reverse order
  NoDynamicOffset,           // masses leave out the range's dynamic offset
  ScanKeepsBelowThreshold,   // a scan keeps its below-threshold points as 0.0 instead of dropping
  LostContinuationBit,       // variable-length abundances lose their continuation bit (0x80)
  NoQuietStart,              // the time filter gives points from the first scan after a clear,
                             // missing scans taken as 0
  TimeFilterLate,            // a time filter of more than one coefficient runs over the scans
                             // one older than it should, missing scans taken as 0
  FilterBySignalNumber,      // the time filter's slot is the signal number, not the position
  BurstNoLag,                // time bursts give out the scan they take, not the one before
  Type0SignalBits,           // records without header carry the signal number: revision 1 in
                             // word 4's top bits as records with a header do, revision 2 in
                             // place of the block position
  AinDelayIgnored,           // the monitor's analog inputs take the newest reading, whatever
                             // their delay
  SlopeTwoPoints,            // the monitor's slope from the last two values, not three
  LagSignFlipped,            // the mass axis's lag is applied with the sweep (ahead of the
                             // commanded code) instead of trailing it
  ThresholdIgnored,          // the range's abundance threshold is not applied: every point passes
  PackageCut,                // an acquisition's package leaves with its first 16-byte burst
                             // only: its first record runs past the end of the transfer
};
// The mutation stays in force until turned off, over restarts of the engine's program.
void engineMutate(EngineMutation mutation, bool on);
// The mutations by the names the description key "engine.mutation" takes ("none" for none):
// reversed-mass-filter, no-dynamic-offset, scan-keeps-below-threshold, lost-continuation-bit,
// no-quiet-start, time-filter-late, filter-by-signal-number, burst-no-lag, type0-signal-bits,
// ain-delay-ignored, slope-two-points, lag-sign-flipped, threshold-ignored, package-cut. False for
// another
// name.
bool engineMutationByName(const std::string& name, EngineMutation* mutation);
const std::vector<std::pair<std::string, EngineMutation>>& engineMutationNames();
// The mass axis's lag while sweeping (engine_lag.h), AMU against AMU/s, for the upward and the
// downward sweeps; it stays over restarts of the engine's program. All 0: no lag.
struct EngineLagCoefs {
  double up[3] = {};
  double down[3] = {};
};
void engineSetLag(const EngineLagCoefs& coefs);
// Records and INFO records carry the engine's RAM-parity flag (status bit 0x20).
void engineRamParity(bool on);
// What the monitor commands left: SET_ACQ_MON_FORCE's word, SET_ACQ_MON_FAKE's 24 words, the
// slope detection (ACQ_MON_SLOPE_ON/OFF).
struct EngineMonitorInputs {
  uint32_t force = 0;
  std::vector<uint32_t> fake;
  bool slope = false;
};
EngineMonitorInputs engineMonitorInputs();
// The detector's input as a line of one MS-electronics register, for tests of what a parameter
// ramp set: while on, every sample is slope x the register's signed code + offset counts (0
// below 0), the same at every mass and without noise, in place of the ion source. The register
// and coding as the detector's description keys name them (engine_detector.h: u, o, n or s and
// 1 to 16 bits). False, and nothing changed, for a coding it does not know; off gives the ion
// source back. The description key "detector.linear" sets it at the attach.
struct EngineDetectorLine {
  bool on = false;
  uint32_t reg = 0;
  char coding = 'u';
  uint32_t bits = 16;
  double slope = 1.0;
  double offset = 0.0;
};
bool engineDetectorLinear(const EngineDetectorLine& line);
