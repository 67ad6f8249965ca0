// The acquisition engine model: host-port registers served in the accessing thread, the FPGA's
// serial configuration on port A, the boot download, and the signal processor's thread that
// takes command frames, answers them, runs opcode sets in kernel time and sends records through
// the FIFO. What it answers is computed from what it was sent and from its own state.
#include "platform/devices/engine/engine.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ae_image_digests.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/board/idma.h"
#include "platform/devices/engine/engine_acquire.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/devices/engine/engine_mse.h"
#include "platform/devices/engine/engine_wire.h"
#include "platform/kernel/kernel.h"
#include "platform/crypto/sha256.h"

namespace {

constexpr uint32_t PADAT = 0x956;
constexpr uint16_t PIN_CCLK = 0x80, PIN_DIN = 0x40, PIN_PROGRAM = 0x20, PIN_DONE = 0x10;
constexpr uint32_t STATUS_UNKNOWN_ID = 0xE0000001;
constexpr uint32_t STATUS_BAD_COUNT = 0xE0000002;
constexpr uint32_t STATUS_BAD_LEVEL = 0xE0000003;
constexpr uint32_t STATUS_BAD_INDEX = 0xE0000004;
constexpr uint32_t PENDING_AT_US = 1000;  // sets whose waits reach this answer pending first
constexpr uint32_t MAX_OPCODES = 100;
constexpr uint32_t FAILED_BOOT_STOPS_AT = 1000;  // byte at which an injected failing boot stops
constexpr uint32_t BOOT_HELLO = 0x00000001;      // the word the program leaves after starting
constexpr uint32_t REG_MASS_DAC = 0x24;
// The data interrupt follows the FIFO's last read by this much, and never before the DMA unit has
// written the last burst it read (boardIdmaBurstsInFlight): a handler that stopped the channel
// before would lose that burst, and a re-armed channel would put it at the head of the next
// package. No clock margin covers that on its own: the unit's thread can be held up for any time
// on a loaded host, and on the virtual clock register polls advance the clock past its hold.
constexpr uint64_t DRAIN_TO_INTERRUPT_US = 2;
constexpr uint32_t MAX_FAKE_ENTRIES = 65536;
constexpr uint32_t MAX_WEIGHTS = 8192;

struct OpcodeSet {
  struct Op {
    bool write;
    uint32_t address;
    uint32_t data;
    uint32_t wait;
    uint32_t response = 0;
  };
  std::vector<Op> ops;
  size_t next = 0;
  uint64_t nextAtUs = 0;
  bool answerAtEnd = false;  // the answer is given when the set is done (short sets)
  bool done() const { return next >= ops.size(); }
};

struct Engine {
  std::mutex m;
  EngineConfig config;
  std::unique_ptr<EngineMse> mse;
  uint32_t base = AE_PORT_BASE;
  int irq = 4;
  OsDeviceTimer* timer = nullptr;
  bool stop = false;
  std::thread thread;

  EngineState state = EngineState::Unconfigured;
  // FPGA
  std::vector<uint8_t> fpgaPacked;
  uint32_t fpgaBits = 0;
  bool done = false;
  uint16_t lastPadat = 0;
  EngineDone doneMode = EngineDone::Normal;
  // boot
  std::vector<uint8_t> bootBytes;
  uint32_t failBoots = 0;
  bool bootFailing = false;
  uint32_t boots = 0;
  uint32_t bootAttempts = 0;
  // port
  std::optional<uint32_t> in;  // the word written and not yet taken
  std::deque<uint32_t> out;
  std::vector<uint32_t> frame;
  uint32_t control = 0;
  bool ackLow = false;
  uint32_t acks = 0;
  std::vector<std::string> violations;
  EngineNextAnswer next;
  bool nextArmed = false;
  bool stalled = false;
  // records
  std::deque<uint32_t> fifo;
  bool interruptDue = false;
  uint64_t drainedAtUs = 0;   // when the FIFO's last word was read
  uint32_t interrupts = 0;
  // Acknowledgements the next package waits for: the interrupt handler's, then the one the host
  // gives as it arms the DMA for the next package; before that the channel still points into
  // the last package's buffer.
  uint32_t acksAwaited = 0;
  std::deque<std::vector<uint8_t>> pending;  // acquisition packages waiting for the FIFO
  size_t pendingBytes = 0;
  bool inFlightAcq = false;   // the FIFO holds an acquisition package
  // acquisitions
  std::unique_ptr<EngineAcquisition> acq;
  bool pointersLocked = false;
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> parked;  // blocks for the unlock
  EngineMonitorInputs monitor;
  std::set<EngineMutation> mutations;  // in force: every new program state takes them
  // program state
  std::vector<EngineFrame> frames;
  std::map<uint32_t, std::vector<uint32_t>> blocks;
  std::map<uint32_t, uint32_t> sends;  // blocks taken per id since the attach
  uint16_t controlLevel = 2;
  std::optional<OpcodeSet> set;
  std::vector<EngineOpcode> opcodeLog;
  uint32_t memFail[3] = {0, 0, 0};
  std::deque<std::string> logLines;
};

std::mutex engineLock;          // guards the pointer below, never held across the model's work
std::shared_ptr<Engine> current;

std::shared_ptr<Engine> engine() {
  std::lock_guard<std::mutex> g(engineLock);
  return current;
}

uint32_t expectedBits(const Engine& e) { return e.config.boardVersion1 ? AE_FPGA1_BITS : AE_FPGA2_BITS; }
const uint8_t* expectedDigest(const Engine& e) {
  return e.config.boardVersion1 ? AE_FPGA1_DIGEST : AE_FPGA2_DIGEST;
}

void driveDone(const Engine& e) {
  const bool high = e.doneMode == EngineDone::Stuck || (e.doneMode == EngineDone::Normal && e.done);
  boardRegModify(PADAT, 2, PIN_DONE, high ? PIN_DONE : 0);
}

void violation(Engine& e, const std::string& what) { e.violations.push_back(what); }

// ---- FPGA configuration ------------------------------------------------------------------------

void onPadat(void* context, uint32_t, uint32_t, uint32_t) {
  Engine* e = static_cast<Engine*>(context);
  std::lock_guard<std::mutex> g(e->m);
  const uint16_t now = immrRead16(PADAT);
  const uint16_t was = e->lastPadat;
  e->lastPadat = now;
  if (!(now & PIN_PROGRAM)) {
    if (was & PIN_PROGRAM) {  // PROGRAM pulled low: the FPGA forgets its configuration
      e->fpgaPacked.clear();
      e->fpgaBits = 0;
      e->done = false;
      e->state = EngineState::Unconfigured;
    }
  } else if ((now & PIN_CCLK) && !(was & PIN_CCLK) && !e->done) {
    if (e->fpgaBits % 8 == 0) e->fpgaPacked.push_back(0);
    if (now & PIN_DIN) e->fpgaPacked.back() |= static_cast<uint8_t>(0x80 >> (e->fpgaBits % 8));
    ++e->fpgaBits;
    if (e->fpgaBits == expectedBits(*e)) {
      const CryptoDigest d = cryptoSha256(e->fpgaPacked.data(), e->fpgaPacked.size());
      e->done = std::memcmp(d.data(), expectedDigest(*e), d.size()) == 0;
      if (e->done) e->state = EngineState::Boot;  // the processor waits for its program
    }
  }
  driveDone(*e);
}

// ---- records -------------------------------------------------------------------------------------

// Puts a package into the FIFO (padded to whole 16-byte bursts) and raises the data interrupt once
// it has drained. Lock held.
void sendPackage(Engine& e, std::vector<uint8_t> bytes) {
  while (bytes.size() % 16 != 0 || bytes.empty()) bytes.push_back(0);
  for (size_t i = 0; i < bytes.size(); i += 4)
    e.fifo.push_back(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 |
                     uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
  e.interruptDue = true;
}

// The pattern record of REP_PATTERN_DIO_TEST: a record without header, 45 words long, four zero
// words, then the 20 pattern words.
std::vector<uint8_t> patternRecord(const std::vector<uint32_t>& pattern) {
  std::vector<uint8_t> r = {0, 45, 0, 0, 0, 0, 0, 0, 0, 0};
  for (uint32_t w : pattern)
    for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<uint8_t>(w >> s));
  return r;
}

// ---- commands ------------------------------------------------------------------------------------

// Whether the arguments of a command the program knows have its count; nothing for an id it does
// not know (the host's NEW_MASS_CORR_PARMS, XFER_MSE_OPCODE and ACQUIRE_RAMP among them).
std::optional<bool> countFits(uint32_t id, const std::vector<uint32_t>& a) {
  const size_t n = a.size();
  switch (id) {
    case FXD_PATTERN_IO_TEST: case MEMORY_TEST: case NEW_FAKE_STATUS_PARMS:
    case LOCK_ACTIVE_PTRS: case NEW_CONTROL_LEVEL: case NEW_RUN_STATE: case SET_RET_TIME_USEC:
    case SET_MASS_DAC: case SET_ACQ_MON_FORCE:
      return n == 1;
    case REP_PATTERN_IO_TEST: case REP_PATTERN_DIO_TEST: return n == 20;
    case NEW_CONFIG_PARMS: return n == 18;
    case NEW_MASS_ABUN_CORR_PARMS: case NEW_STATUS_MASK_PARMS: case ACQUIRE_SET: case SET_FAKE_ABUN:
      return n == 2;
    // The header's signal count (word 505) and the ramp table's ramp count (word 0) size them.
    // A block of no signals is the header alone: the host sends it at power-on, before any
    // recipe was defined.
    case NEW_ACQ_PARMS: return n > 505 && a[505] <= 4 && n == 506 + 1546 * size_t{a[505]};

    case NEW_ACQ_MON_PARMS: return n == 850;
    case NEW_DYNAMIC_RAMP_PARMS: return n >= 1 && a[0] <= 8 && n == 1 + 66 * size_t{a[0]};
    case NEW_FAKE_ABUN_PARMS: return n >= 1 && n - 1 == a[0] && a[0] <= MAX_FAKE_ENTRIES;
    case NEW_RT_WEIGHT_PARMS: return n >= 2 && n - 2 == a[1] && a[1] <= MAX_WEIGHTS;
    case SEND_OPC_SET:
      return n >= 2 && n <= 2 + 5 * MAX_OPCODES && (n - 2) % 5 == 0 && a[1] == (n - 2) / 5;
    case SET_ACQ_MON_FAKE: return n == 24;
    case RESET_MS_TIMEOUT: case CLEAR_MS_STATUS: case READ_MS_STATUS: case GET_OPC_RSP:
    case GET_EXT_RAM_INFO: case GET_ACCUM_ABUNDANCE: case GET_ACQ_STATE: case HALT_ACQUIRE:
    case ABORT_ACQUIRE: case GET_DSP_LOG: case FAKE_ABUN_ON: case FAKE_ABUN_OFF:
    case FAKE_ABUN_CLEAR: case ACQ_MON_SLOPE_ON: case ACQ_MON_SLOPE_OFF:
      return n == 0;
    default: return std::nullopt;
  }
}

void checkShutdown(Engine& e);

uint32_t executeOpcode(Engine& e, bool write, uint32_t address, uint32_t data, uint32_t wait,
                       const char* origin) {
  uint32_t response = 0;
  const uint64_t now = osMicrosecondsGet();
  if (write) {
    e.mse->write(address, data, now);
  } else {
    response = e.mse->read(address, now);
  }
  e.opcodeLog.push_back(EngineOpcode{now, boardEventSequenceNext(), address & 0xFF,
                                     write, data, wait, response, origin});
  if (write) checkShutdown(e);  // a write may change the plant's status bits (the pump)
  return response;
}

// A latched status bit that is watched and trips shuts the MS down: the electronics clear their
// shutdown registers by themselves, logged as the engine's own writes.
void checkShutdown(Engine& e) {
  if (!e.mse->shutdownDue(osMicrosecondsGet())) return;
  for (uint32_t reg : e.mse->shutdownClears()) executeOpcode(e, true, reg, 0, 0, "shutdown");
}

std::vector<uint32_t> setAnswer(const OpcodeSet& s) {
  std::vector<uint32_t> r = {0};  // word 0 is set by the caller
  for (const OpcodeSet::Op& op : s.ops) {
    r.push_back(op.address);
    r.push_back(op.response);
  }
  return r;
}

// Runs the opcodes of the set that are due now, each after the wait of the one before.
void stepSet(Engine& e) {
  if (!e.set) return;
  const uint64_t now = osMicrosecondsGet();
  while (!e.set->done() && e.set->nextAtUs <= now) {
    OpcodeSet::Op& op = e.set->ops[e.set->next++];
    op.response = executeOpcode(e, op.write, op.address, op.data, op.wait, "set");
    e.set->nextAtUs = now + op.wait;
  }
}

// A set is done for the host once its last opcode ran and that opcode's wait passed.
bool setFinished(const Engine& e) {
  return e.set && e.set->done() && e.set->nextAtUs <= osMicrosecondsGet();
}

void answer(Engine& e, uint32_t status, std::vector<uint32_t> reply) {
  if (e.nextArmed) {
    const EngineNextAnswer n = e.next;
    e.nextArmed = false;
    if (n.silence) return;
    if (n.zeroLength) {
      e.out.push_back(0);
      return;
    }
    if (n.statusSet) status = n.status;
    for (int32_t i = 0; i < n.extraWords; ++i) reply.push_back(0xA5A50000u + static_cast<uint32_t>(i));
    for (int32_t i = 0; i > n.extraWords && !reply.empty(); --i) reply.pop_back();
  }
  e.out.push_back(static_cast<uint32_t>(reply.size() + 1));
  e.out.push_back(status);
  for (uint32_t w : reply) e.out.push_back(w);
}

// ---- acquisitions --------------------------------------------------------------------------------

uint32_t msStatusWord(Engine& e) {
  auto fake = e.blocks.find(NEW_FAKE_STATUS_PARMS);
  return e.mse->status(osMicrosecondsGet()) | (fake == e.blocks.end() ? 0 : fake->second[0]);
}

// The program's acquisition state, new at each start of the program: what it reaches of the
// engine around it runs under the engine's lock, on the engine's thread.
std::unique_ptr<EngineAcquisition> newAcquisition(Engine& e) {
  EngineAcqIo io;
  io.controlLevel = [&e] { return e.controlLevel; };
  io.opcode = [&e](const EngineOpcEntry& op, const char* origin) {
    executeOpcode(e, op.write != 0, op.opcode & 0xFF, op.data, op.waitUs, origin);
  };
  io.drive = [&e](uint32_t address, uint32_t data, uint64_t atUs, bool logged) {
    if (logged) e.mse->write(address, data, atUs);
    else e.mse->drive(address, data, atUs);
  };
  io.detector = [&e](double massDac, uint64_t atUs) { return e.mse->detectorInput(massDac, atUs); };
  io.msStatus = [&e] { return msStatusWord(e); };
  // The output buffer (memory report word 0, in words) holds what the host has not taken yet.
  io.deliver = [&e](std::vector<uint8_t> bytes) {
    const size_t room = size_t{e.config.memory[0]} * 4;
    if (e.pendingBytes + e.fifo.size() * 4 + bytes.size() > room) return false;
    e.pendingBytes += bytes.size();
    e.pending.push_back(std::move(bytes));
    return true;
  };
  io.historyDepth = [&e] { return e.config.memory[5] > 1 ? e.config.memory[5] - 1 : 1u; };
  auto acq = std::make_unique<EngineAcquisition>(std::move(io), osMicrosecondsGet());
  for (EngineMutation m : e.mutations) acq->mutate(m, true);
  acq->lag(e.config.lag);
  return acq;
}

// The blocks the acquisitions read (NEW_CONFIG_PARMS, NEW_MASS_ABUN_CORR_PARMS, NEW_ACQ_PARMS,
// NEW_ACQ_MON_PARMS, NEW_DYNAMIC_RAMP_PARMS, NEW_FAKE_ABUN_PARMS, NEW_RT_WEIGHT_PARMS) are switched
// in whole; while LOCK_ACTIVE_PTRS {1} holds they wait, in their order, for the unlock.
void applyBlock(Engine& e, uint32_t id, const std::vector<uint32_t>& a) {
  e.blocks[id] = a;
  switch (id) {
    case NEW_CONFIG_PARMS: e.acq->config(a); break;
    case NEW_MASS_ABUN_CORR_PARMS: e.acq->corrections(a); break;
    case NEW_ACQ_PARMS: e.acq->parms(a); break;
    case NEW_DYNAMIC_RAMP_PARMS: e.acq->rampTable(a); break;
    case NEW_FAKE_ABUN_PARMS: e.acq->fakeTable(a); break;
    case NEW_RT_WEIGHT_PARMS: e.acq->weights(a); break;
    case NEW_ACQ_MON_PARMS: e.acq->monitorBlock(a); break;
    default: break;
  }
}

// Puts the next acquisition package into the FIFO once the last one is out, its interrupt
// acknowledged and the DMA armed again, so that each package ends with its own interrupt and
// lands in its own buffer.
void pumpPackages(Engine& e) {
  if (e.pending.empty() || !e.fifo.empty() || e.interruptDue || e.acksAwaited > 0) return;
  std::vector<uint8_t> bytes = std::move(e.pending.front());
  e.pending.pop_front();
  e.pendingBytes -= bytes.size();
  sendPackage(e, std::move(bytes));
  e.inFlightAcq = true;
}

void command(Engine& e, uint32_t id, const std::vector<uint32_t>& a) {
  e.frames.push_back(EngineFrame{osMicrosecondsGet(), id, a});
  const std::optional<bool> fits = countFits(id, a);
  if (!fits) return answer(e, STATUS_UNKNOWN_ID, {});
  if (!*fits) return answer(e, STATUS_BAD_COUNT, {});
  std::vector<uint32_t> r;
  switch (id) {
    case FXD_PATTERN_IO_TEST:
      for (uint32_t i = 0; i < a[0]; ++i) r.push_back(i % 3);
      break;
    case REP_PATTERN_IO_TEST:
      r = a;
      break;
    case REP_PATTERN_DIO_TEST:
      sendPackage(e, patternRecord(a));
      break;
    case MEMORY_TEST:
      r.assign(e.memFail, e.memFail + 3);
      break;
    case NEW_CONTROL_LEVEL:
      if (a[0] > 2) return answer(e, STATUS_BAD_LEVEL, {});
      e.controlLevel = static_cast<uint16_t>(a[0]);
      break;
    case NEW_STATUS_MASK_PARMS:
      e.blocks[id] = a;
      ++e.sends[id];
      e.mse->setFaultMasks(a[0], a[1]);
      checkShutdown(e);
      break;
    case CLEAR_MS_STATUS:
      e.blocks[id] = a;
      ++e.sends[id];
      e.mse->clearStatus(osMicrosecondsGet());
      checkShutdown(e);
      break;
    case READ_MS_STATUS:
      checkShutdown(e);  // the plant's bits may have come up since the last look
      r.push_back(msStatusWord(e));
      break;
    case SET_MASS_DAC:
      if (e.controlLevel == 2) {
        auto corr = e.blocks.find(NEW_MASS_ABUN_CORR_PARMS);
        const int32_t masos = corr == e.blocks.end() ? 0 : static_cast<int32_t>(corr->second[0]);
        const uint32_t dac = engineAxisDac(static_cast<int32_t>(a[0]), masos);
        executeOpcode(e, true, REG_MASS_DAC, dac, 0, "dac");
      }
      break;
    case SEND_OPC_SET: {
      OpcodeSet s;
      uint64_t waits = 0;
      for (uint32_t i = 0; i < a[1]; ++i) {
        const uint32_t* w = &a[2 + 5 * i];
        s.ops.push_back(OpcodeSet::Op{w[0] != 0, w[2] & 0xFF, w[3], w[4]});
        waits += w[4];
      }
      s.nextAtUs = osMicrosecondsGet();
      if (e.controlLevel < 2) {  // nothing is touched below level 2; responses are 0
        s.next = s.ops.size();
        e.set = s;
        std::vector<uint32_t> done = setAnswer(s);
        done[0] = 1;
        return answer(e, 0, done);
      }
      s.answerAtEnd = waits < PENDING_AT_US;
      e.set = s;
      stepSet(e);
      if (e.set->answerAtEnd && !setFinished(e)) return;  // answered when the set ends
      e.set->answerAtEnd = false;
      std::vector<uint32_t> first = setAnswer(*e.set);
      first[0] = setFinished(e) ? 1 : 0;
      return answer(e, 0, first);
    }
    case GET_OPC_RSP:
      if (!e.set) return answer(e, 0, {1});
      r = setAnswer(*e.set);
      r[0] = setFinished(e) ? 1 : 0;
      break;
    case GET_EXT_RAM_INFO:
      r.assign(e.config.memory, e.config.memory + 6);
      break;
    case NEW_CONFIG_PARMS: case NEW_MASS_ABUN_CORR_PARMS: case NEW_ACQ_PARMS:
    case NEW_ACQ_MON_PARMS: case NEW_DYNAMIC_RAMP_PARMS: case NEW_FAKE_ABUN_PARMS:
    case NEW_RT_WEIGHT_PARMS:
      ++e.sends[id];
      if (e.pointersLocked) e.parked.emplace_back(id, a);
      else applyBlock(e, id, a);
      break;
    case LOCK_ACTIVE_PTRS:
      e.blocks[id] = a;
      ++e.sends[id];
      if (a[0] != 0) {
        e.pointersLocked = true;
      } else if (e.pointersLocked) {
        e.pointersLocked = false;
        for (const auto& [parkedId, words] : e.parked) applyBlock(e, parkedId, words);
        e.parked.clear();
      }
      break;
    case NEW_RUN_STATE:
      e.blocks[id] = a;
      ++e.sends[id];
      e.acq->runState(a[0] != 0);
      break;
    case SET_RET_TIME_USEC:
      e.blocks[id] = a;
      ++e.sends[id];
      e.acq->retention(a[0], osMicrosecondsGet());
      break;
    case GET_ACCUM_ABUNDANCE:
      r.push_back(std::bit_cast<uint32_t>(e.acq->accumulated()));
      break;
    case GET_ACQ_STATE:
      r.push_back(e.acq->acquiring() ? 1 : 0);
      break;
    case SET_ACQ_MON_FORCE:
      e.monitor.force = a[0];
      break;
    case SET_ACQ_MON_FAKE:
      e.monitor.fake = a;
      e.acq->monitorFake(a);
      break;
    case ACQ_MON_SLOPE_ON: case ACQ_MON_SLOPE_OFF:
      e.monitor.slope = id == ACQ_MON_SLOPE_ON;
      break;
    case ACQUIRE_SET:
      e.blocks[id] = a;
      ++e.sends[id];
      e.acq->start(a[0] != 0, osMicrosecondsGet());  // ignored while a set runs
      break;
    case HALT_ACQUIRE:
      e.acq->halt();
      break;
    case ABORT_ACQUIRE:
      e.acq->abort();
      break;
    case FAKE_ABUN_ON: case FAKE_ABUN_OFF:
      e.acq->fakeMode(id == FAKE_ABUN_ON);
      break;
    case FAKE_ABUN_CLEAR:
      e.acq->clearFake();
      break;
    case SET_FAKE_ABUN:
      if (!e.acq->setFake(a[0], a[1])) return answer(e, STATUS_BAD_INDEX, {});
      break;
    case GET_DSP_LOG: {
      std::string line = "EMPTY LOG";
      if (!e.logLines.empty()) {
        line = e.logLines.front();
        e.logLines.pop_front();
      }
      for (char c : line) r.push_back(static_cast<uint8_t>(c));
      break;
    }
    default:
      e.blocks[id] = a;  // kept whole: the model and engineBlock() read blocks by number
      ++e.sends[id];
      break;
  }
  answer(e, 0, r);
}

// ---- the signal processor ------------------------------------------------------------------------

void takeWord(Engine& e) {
  if (!e.in || e.stalled) return;
  if (e.nextArmed && e.next.stallAtWord >= 0 &&
      static_cast<size_t>(e.next.stallAtWord) == e.frame.size()) {
    e.stalled = true;  // this word is never taken
    e.nextArmed = false;
    return;
  }
  e.frame.push_back(*e.in);
  e.in.reset();
  if (e.frame[0] == 0) {
    violation(e, "frame with length word 0");
    e.frame.clear();
    return;
  }
  if (e.frame.size() < e.frame[0] + 1) return;
  const uint32_t id = e.frame[1];
  std::vector<uint32_t> args(e.frame.begin() + 2, e.frame.end());
  e.frame.clear();
  command(e, id, args);
}

void processorThread(std::shared_ptr<Engine> e) {
  for (;;) {
    uint64_t at = UINT64_MAX;
    {
      std::lock_guard<std::mutex> g(e->m);
      if (e->set && !setFinished(*e)) at = e->set->nextAtUs;
      if (e->state == EngineState::Running) at = std::min(at, e->acq->nextDueUs());
      if (e->interruptDue && e->fifo.empty()) {
        uint64_t due = e->drainedAtUs + DRAIN_TO_INTERRUPT_US;
        // The DMA unit still writes a burst it read: look again once it may have landed.
        if (boardIdmaBurstsInFlight() != 0) due = std::max(due, osMicrosecondsGet() + 1);
        at = std::min(at, due);
      }
    }
    osDeviceTimerWait(e->timer, at);
    bool raise = false;
    {
      std::lock_guard<std::mutex> g(e->m);
      if (e->stop) break;
      if (e->state == EngineState::Running) {
        takeWord(*e);
        if (e->set && e->set->answerAtEnd) {
          stepSet(*e);
          if (setFinished(*e)) {
            e->set->answerAtEnd = false;
            std::vector<uint32_t> last = setAnswer(*e->set);
            last[0] = 1;
            answer(*e, 0, last);
          }
        } else {
          stepSet(*e);
        }
        e->acq->run(osMicrosecondsGet());
        pumpPackages(*e);
      }
      if (!e->fifo.empty()) boardIdmaRequest(e->fifo.size() >= 4);
      if (e->interruptDue && e->fifo.empty() &&
          osMicrosecondsGet() >= e->drainedAtUs + DRAIN_TO_INTERRUPT_US &&
          boardIdmaBurstsInFlight() == 0) {
        e->interruptDue = false;
        ++e->interrupts;
        e->acksAwaited = 2;
        if (e->inFlightAcq) {
          e->inFlightAcq = false;
          e->acq->packageOut();
        }
        raise = true;
      }
    }
    if (raise) boardIrqRaise(e->irq);
  }
  osDeviceTimerDone(e->timer);
}

// ---- registers -----------------------------------------------------------------------------------

void resetEngine(Engine& e) {
  e.in.reset();
  e.out.clear();
  e.frame.clear();
  e.fifo.clear();
  e.interruptDue = false;
  e.acksAwaited = 0;
  e.pending.clear();
  e.pendingBytes = 0;
  e.inFlightAcq = false;
  e.pointersLocked = false;
  e.parked.clear();
  e.acq = newAcquisition(e);  // the program's state goes with the reset
  e.set.reset();
  e.stalled = false;
  e.bootBytes.clear();
  boardIdmaRequest(false);
  e.bootFailing = false;
  if (e.state != EngineState::Unconfigured) e.state = EngineState::Boot;
}

// Boot download: one byte per write while boot-ready is shown.
void bootByte(Engine& e, uint32_t value) {
  if (e.bootBytes.empty()) {  // a download begins; an injected failure takes this one
    ++e.bootAttempts;
    e.bootFailing = e.failBoots > 0;
    if (e.failBoots > 0) --e.failBoots;
  }
  if (e.bootFailing && e.bootBytes.size() >= FAILED_BOOT_STOPS_AT) return;
  if (value > 0xFF) violation(e, "boot byte above 0xFF");
  e.bootBytes.push_back(static_cast<uint8_t>(value));
  if (e.bootBytes.size() != AE_BOOT_STREAM_BYTES) return;
  const CryptoDigest d = cryptoSha256(e.bootBytes.data(), e.bootBytes.size());
  if (std::memcmp(d.data(), AE_BOOT_STREAM_DIGEST, d.size()) == 0) {
    e.state = EngineState::Running;
    ++e.boots;
    e.controlLevel = 2;
    e.acq = newAcquisition(e);  // the retention clock starts with the program
    e.out.push_back(BOOT_HELLO);
  } else {
    e.state = EngineState::Silent;  // never run what was downloaded
  }
}

bool bootReady(const Engine& e) {
  return e.state == EngineState::Boot &&
         !(e.bootFailing && e.bootBytes.size() >= FAILED_BOOT_STOPS_AT);
}

// True while the model has work due now (a word to take, an opcode due).
bool dueNow(const Engine& e) {
  if (e.in && !e.stalled && e.state == EngineState::Running) return true;
  if (e.state == EngineState::Running && e.acq->nextDueUs() <= osMicrosecondsGet()) return true;
  return e.set && !setFinished(e) && e.set->nextAtUs <= osMicrosecondsGet();
}

// While nothing is due, every access costs a microsecond, so a poll without a sleep also runs out
// on the virtual clock.
void accessCost(bool due) {
  if (!due && osClockMode() == OsClockMode::Virtual) osClockAdvanceUs(1);
}

// One read of the FIFO register: its next word (0 when empty); the request line drops below a
// burst, and the read that empties it while an interrupt is due starts the drain wait (true).
// Model lock held.
uint32_t fifoReadLocked(Engine& e, bool* drained) {
  uint32_t value = 0;
  if (!e.fifo.empty()) {
    value = e.fifo.front();
    e.fifo.pop_front();
  }
  if (e.fifo.size() < 4) boardIdmaRequest(false);
  if (e.fifo.empty() && e.interruptDue) {
    *drained = true;
    e.drainedAtUs = osMicrosecondsGet();
  }
  return value;
}

uint32_t regRead(void* context, uint32_t offset);

// A DMA burst of FIFO reads under one take of the model's lock; the DMA's reads cost nothing.
size_t regReadBurst(void* context, uint32_t offset, uint32_t* words, size_t count) {
  Engine* e = static_cast<Engine*>(context);
  if (offset != AE_PORT_FIFO) {
    for (size_t i = 0; i < count; ++i) words[i] = regRead(context, offset);
    return count;
  }
  bool drained = false;
  {
    std::lock_guard<std::mutex> g(e->m);
    for (size_t i = 0; i < count; ++i)
      words[i] = e->state == EngineState::Unconfigured ? 0 : fifoReadLocked(*e, &drained);
  }
  if (drained) osDeviceTimerKick(e->timer);
  return count;
}

uint32_t regRead(void* context, uint32_t offset) {
  Engine* e = static_cast<Engine*>(context);
  uint32_t value = 0;
  bool due = true;  // the DMA's reads of the FIFO cost nothing
  bool drained = false;
  {
    std::lock_guard<std::mutex> g(e->m);
    if (offset != AE_PORT_FIFO) due = dueNow(*e);
    if (e->state == EngineState::Unconfigured) {
      value = 0;  // an unconfigured FPGA drives nothing onto the port
    } else if (offset == AE_PORT_DATA) {
      if (e->out.empty()) {
        violation(*e, "data read with no word");
      } else {
        value = e->out.front();
        e->out.pop_front();
      }
    } else if (offset == AE_PORT_STATUS) {
      if (e->state == EngineState::Boot) value = bootReady(*e) ? AE_STATUS_BOOT_READY : 0;
      else if (e->state == EngineState::Running) value = (e->in ? 0 : AE_STATUS_OBE) | (e->out.empty() ? 0 : AE_STATUS_IBF);
      else value = AE_STATUS_OBE;  // silent: takes words and never answers
    } else if (offset == AE_PORT_FIFO) {
      value = fifoReadLocked(*e, &drained);
    }
  }
  if (drained) osDeviceTimerKick(e->timer);
  accessCost(due);
  return value;
}

void regWrite(void* context, uint32_t offset, uint32_t value) {
  Engine* e = static_cast<Engine*>(context);
  bool kick = false;
  bool due;
  {
    std::lock_guard<std::mutex> g(e->m);
    due = dueNow(*e);
    if (e->state == EngineState::Unconfigured) {
    } else if (offset == AE_PORT_DATA) {
      if (e->state == EngineState::Boot) {
        if (bootReady(*e)) bootByte(*e, value);
        else violation(*e, "boot byte while not ready");
      } else if (e->state == EngineState::Running) {
        if (e->in) {
          violation(*e, "word written before the last was taken");
        } else {
          e->in = value;
          kick = !e->stalled;
        }
      }
    } else if (offset == AE_PORT_CONTROL) {
      const uint32_t was = e->control;
      e->control = value;
      if ((value & AE_CONTROL_RESET) && !(was & AE_CONTROL_RESET)) resetEngine(*e);
      if ((value & AE_CONTROL_ERROR) && !(was & AE_CONTROL_ERROR)) {  // drop a partial frame and unread answers
        e->frame.clear();
        e->out.clear();
        e->in.reset();
        e->stalled = false;
      }
      if (!(value & AE_CONTROL_ACK) && (was & AE_CONTROL_ACK)) e->ackLow = true;
      if ((value & AE_CONTROL_ACK) && !(was & AE_CONTROL_ACK) && e->ackLow) {
        e->ackLow = false;
        ++e->acks;
        if (e->acksAwaited > 0) --e->acksAwaited;
        kick = kick || !e->pending.empty();  // the next package may go
      }
    }
  }
  if (kick) osDeviceTimerKick(e->timer);
  accessCost(due || kick);
}

}  // namespace

int engineAttach(const EngineConfig& config) {
  engineDetach();
  auto e = std::make_shared<Engine>();
  e->config = config;
  e->mutations.insert(config.mutations.begin(), config.mutations.end());
  e->mse = std::make_unique<EngineMse>(config.mse, osMicrosecondsGet());
  e->acq = newAcquisition(*e);
  e->base = config.boardVersion1 ? AE_PORT_BASE_V1 : AE_PORT_BASE;
  e->irq = config.boardVersion1 ? 7 : 4;
  e->timer = osDeviceTimerCreate();
  if (boardCsAttach(e->base, AE_PORT_WINDOW, BoardCsDevice{regRead, regWrite, e.get(), nullptr, nullptr, regReadBurst}) != 0) return -1;
  boardRegWatch(PADAT, 2, BoardRegMode::Plain, onPadat, e.get());
  e->lastPadat = immrRead16(PADAT);
  driveDone(*e);
  e->thread = std::thread(processorThread, e);
  std::lock_guard<std::mutex> g(engineLock);
  current = e;
  return 0;
}

void engineDetach() {
  std::shared_ptr<Engine> e;
  {
    std::lock_guard<std::mutex> g(engineLock);
    e.swap(current);
  }
  if (!e) return;
  boardCsDetach(e->base);
  boardRegUnwatch(e.get());
  {
    std::lock_guard<std::mutex> g(e->m);
    e->stop = true;
  }
  osDeviceTimerKick(e->timer);
  if (e->thread.joinable()) e->thread.join();
  osDeviceTimerDestroy(e->timer);
  e->timer = nullptr;
  boardIdmaRequest(false);
}

// ---- test control ----------------------------------------------------------------------------------

namespace {
template <typename F>
auto withEngine(F&& f, decltype(f(std::declval<Engine&>())) none) {
  auto e = engine();
  if (!e) return none;
  std::lock_guard<std::mutex> g(e->m);
  return f(*e);
}
}  // namespace

EngineState engineState() {
  return withEngine([](Engine& e) { return e.state; }, EngineState::Absent);
}
uint32_t engineBoots() {
  return withEngine([](Engine& e) { return e.boots; }, 0u);
}
uint32_t engineBootAttempts() {
  return withEngine([](Engine& e) { return e.bootAttempts; }, 0u);
}
std::vector<EngineFrame> engineFrames() {
  return withEngine([](Engine& e) { return e.frames; }, std::vector<EngineFrame>{});
}
std::vector<uint32_t> engineBlock(uint32_t id) {
  return withEngine(
      [id](Engine& e) {
        auto it = e.blocks.find(id);
        return it == e.blocks.end() ? std::vector<uint32_t>{} : it->second;
      },
      std::vector<uint32_t>{});
}
uint32_t engineSends(uint32_t id) {
  return withEngine(
      [id](Engine& e) {
        auto it = e.sends.find(id);
        return it == e.sends.end() ? 0u : it->second;
      },
      0u);
}
std::vector<EngineOpcode> engineOpcodeLog() {
  return withEngine([](Engine& e) { return e.opcodeLog; }, std::vector<EngineOpcode>{});
}
uint16_t engineControlLevel() {
  return withEngine([](Engine& e) { return e.controlLevel; }, uint16_t{0});
}
EngineFpga engineFpga() {
  return withEngine([](Engine& e) { return EngineFpga{e.fpgaPacked, e.fpgaBits, e.done}; },
                    EngineFpga{});
}
std::vector<std::string> engineViolations() {
  return withEngine([](Engine& e) { return e.violations; }, std::vector<std::string>{});
}
uint32_t engineInterruptAcks() {
  return withEngine([](Engine& e) { return e.acks; }, 0u);
}
uint32_t engineInterrupts() {
  return withEngine([](Engine& e) { return e.interrupts; }, 0u);
}

void engineInjectNext(const EngineNextAnswer& next) {
  withEngine([&](Engine& e) { e.next = next; e.nextArmed = true; e.stalled = false; return 0; }, 0);
}
void engineFailBoots(uint32_t count) {
  withEngine([&](Engine& e) { e.failBoots = count; return 0; }, 0);
}
void engineDoneMode(EngineDone mode) {
  withEngine([&](Engine& e) { e.doneMode = mode; driveDone(e); return 0; }, 0);
}
void engineMemoryFailure(uint32_t address, uint32_t written, uint32_t read) {
  withEngine([&](Engine& e) { e.memFail[0] = address; e.memFail[1] = written; e.memFail[2] = read; return 0; }, 0);
}
void engineReportWords(const uint32_t words[6]) {
  withEngine([&](Engine& e) { std::copy(words, words + 6, e.config.memory); return 0; }, 0);
}
void engineStatusBits(uint32_t bits) {
  withEngine([&](Engine& e) { e.mse->setStatusBits(bits); checkShutdown(e); return 0; }, 0);
}
void engineMseRead(uint32_t address, uint32_t value) {
  withEngine([&](Engine& e) { e.mse->setRead(address, value); return 0; }, 0);
}
EngineStatusLight engineStatusLight() {
  return withEngine(
      [](Engine& e) {
        EngineStatusLight light;
        light.heron = e.config.mse.heron;
        light.code = e.mse->written(0x03);
        light.written = e.mse->wasWritten(0x03);
        light.colour = light.code & 0x7F;
        light.blinking = (light.code & 0x80) != 0;
        static const char* const colours[] = {"YELLOW", "ORANGE",    "GREEN", "DIM GREEN",
                                              "ORANGE", "RED",       "DIM GREEN", "OFF"};
        light.text = std::string(light.blinking ? "BLINKING " : "STEADY ") +
                     (light.colour < 8 ? colours[light.colour] : "<unknown>");
        light.panel = static_cast<uint8_t>(light.code & 0xFF);
        return light;
      },
      EngineStatusLight{});
}
bool engineDetectorLinear(const EngineDetectorLine& knob) {
  if (knob.reg > 0xFF || knob.bits < 1 || knob.bits > 16 ||
      std::string("uons").find(knob.coding) == std::string::npos)
    return false;
  DetectorLine line;
  line.on = knob.on;
  line.reg.reg = knob.reg;
  line.reg.coding = knob.coding;
  line.reg.bits = knob.bits;
  line.slope = knob.slope;
  line.offset = knob.offset;
  withEngine([&](Engine& e) { e.mse->setDetectorLine(line); return 0; }, 0);
  return true;
}
void engineMseAdc(uint32_t channel, uint32_t value) {
  withEngine([&](Engine& e) { e.mse->setAdc(channel, value); return 0; }, 0);
}
uint32_t engineMseWritten(uint32_t address) {
  return withEngine([&](Engine& e) { return e.mse->written(address); }, 0u);
}
std::vector<EngineMseWrite> engineMseWriteLog() {
  return withEngine(
      [](Engine& e) {
        const auto& log = e.mse->writeLog();
        return std::vector<EngineMseWrite>(log.begin(), log.end());
      },
      std::vector<EngineMseWrite>{});
}
void engineMseCount(uint32_t reg, int32_t count) {
  withEngine([&](Engine& e) { e.mse->setCount(reg, count); return 0; }, 0);
}
void engineMseAdcBusy(bool busy) {
  withEngine([&](Engine& e) { e.mse->setBusy(busy); return 0; }, 0);
}
void engineMseSideboard(uint16_t word) {
  withEngine([&](Engine& e) { e.mse->setSideboard(word); return 0; }, 0);
}
void engineMseSource(bool apci, bool closed, bool needleIn) {
  withEngine([&](Engine& e) { e.mse->setSource(apci, closed, needleIn); return 0; }, 0);
}
bool engineMseIobInput(uint32_t input, double volts) {
  return withEngine([&](Engine& e) { return e.mse->setIobInput(input, volts); }, false);
}
void engineMseMassAxisUncal(bool uncal) {
  withEngine([&](Engine& e) { e.mse->setMassAxisUncal(uncal); checkShutdown(e); return 0; }, 0);
}
void engineMseMassCalFails(bool fails) {
  withEngine([&](Engine& e) { e.mse->setMassCalFails(fails); return 0; }, 0);
}
void engineCannedPackage(const std::vector<uint8_t>& bytes) {
  auto e = engine();
  if (!e) return;
  {
    std::lock_guard<std::mutex> g(e->m);
    sendPackage(*e, bytes);
  }
  osDeviceTimerKick(e->timer);
}
void engineLogLine(const std::string& line) {
  withEngine([&](Engine& e) { e.logLines.push_back(line); return 0; }, 0);
}

EngineAcqStatus engineAcqStatus() {
  return withEngine(
      [](Engine& e) {
        EngineAcqStatus st = e.acq->status(osMicrosecondsGet());
        st.pointersLocked = e.pointersLocked;
        return st;
      },
      EngineAcqStatus{});
}
float engineFakeEntry(uint32_t index) {
  return withEngine([&](Engine& e) { return e.acq->fakeEntry(index); }, 0.0f);
}
std::vector<std::vector<float>> engineHistory(uint32_t slot, uint32_t range) {
  return withEngine([&](Engine& e) { return e.acq->history(slot, range); },
                    std::vector<std::vector<float>>{});
}
void engineMutate(EngineMutation mutation, bool on) {
  withEngine(
      [&](Engine& e) {
        if (on) e.mutations.insert(mutation);
        else e.mutations.erase(mutation);
        e.acq->mutate(mutation, on);
        return 0;
      },
      0);
}
const std::vector<std::pair<std::string, EngineMutation>>& engineMutationNames() {
  static const std::vector<std::pair<std::string, EngineMutation>> names = {
      {"reversed-mass-filter", EngineMutation::ReversedMassFilter},
      {"no-dynamic-offset", EngineMutation::NoDynamicOffset},
      {"scan-keeps-below-threshold", EngineMutation::ScanKeepsBelowThreshold},
      {"lost-continuation-bit", EngineMutation::LostContinuationBit},
      {"no-quiet-start", EngineMutation::NoQuietStart},
      {"time-filter-late", EngineMutation::TimeFilterLate},
      {"filter-by-signal-number", EngineMutation::FilterBySignalNumber},
      {"burst-no-lag", EngineMutation::BurstNoLag},
      {"type0-signal-bits", EngineMutation::Type0SignalBits},
      {"ain-delay-ignored", EngineMutation::AinDelayIgnored},
      {"slope-two-points", EngineMutation::SlopeTwoPoints},
      {"lag-sign-flipped", EngineMutation::LagSignFlipped},
      {"threshold-ignored", EngineMutation::ThresholdIgnored},
      {"package-cut", EngineMutation::PackageCut},
  };
  return names;
}
bool engineMutationByName(const std::string& name, EngineMutation* mutation) {
  for (const auto& [text, m] : engineMutationNames()) {
    if (text != name) continue;
    *mutation = m;
    return true;
  }
  return false;
}
void engineSetLag(const EngineLagCoefs& coefs) {
  withEngine(
      [&](Engine& e) {
        for (int k = 0; k < 3; ++k) {
          e.config.lag.up[k] = coefs.up[k];
          e.config.lag.down[k] = coefs.down[k];
        }
        e.acq->lag(e.config.lag);
        return 0;
      },
      0);
}
void engineRamParity(bool on) {
  withEngine([&](Engine& e) { e.acq->ramParity(on); return 0; }, 0);
}
EngineMonitorInputs engineMonitorInputs() {
  return withEngine([](Engine& e) { return e.monitor; }, EngineMonitorInputs{});
}
