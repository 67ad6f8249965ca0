// The remote-control interface chip and its cable (remote_cable.h): the two byte ports served in
// the accessing thread, the chip's own thread that takes written bytes, runs commands and answers
// at kernel times, the eight wired-AND lines with their edge latch and IRQ3, and the test control
// of remote_cable_control.h. Every answer is computed from what the chip was sent, its registers
// and the levels on the lines.
#include "platform/devices/remote_cable/remote_cable.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/devices/remote_cable/remote_cable_control.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t WINDOW = 2;
constexpr uint8_t CMD_RESET = 11;
constexpr uint8_t CMD_TEST_READ = 0x82;
constexpr uint8_t CMD_IO_CHECK = 0x83;
constexpr uint8_t CMD_ACK = 0x4E;  // 'N'; also a read of register 14
constexpr uint8_t READ_FLAG = 0x40;
constexpr uint8_t REG_LEVELS = 14, REG_CAUSE = 22, REG_ENABLE = 21, REG_ARM = 23;
constexpr uint8_t REG_POLARITY = 20, REG_PULSE = 25, REG_OUTPUT = 26;
constexpr uint8_t ERR_OVERWRITE = 6;  // the chip's own minor error: a byte written over one held
constexpr size_t MAX_LOG = 4096;
constexpr size_t MAX_VIOLATIONS = 256;
constexpr uint64_t NEVER = UINT64_MAX;

// What the command parser waits for next.
enum class Expect { Command, WriteData, ResetData, ExchangeData };

struct Chip {
  std::mutex m;
  OsDeviceTimer* timer = nullptr;
  std::thread thread;
  bool stop = false;
  bool present = true;

  // Ports.
  bool obf = false;
  bool minor = false;
  bool major = false;
  uint8_t dataOut = 0;                 // the data latch: a read without OBF gives it again
  std::optional<uint8_t> in;           // the byte held in the input buffer (IBF)
  bool inIsCommand = false;
  uint64_t takeAtUs = NEVER;
  std::optional<uint8_t> answer;       // an answer being prepared, shown at answerAtUs
  uint64_t answerAtUs = NEVER;
  std::optional<uint8_t> owed;         // an answer displaced by a minor error, given after 'N'
  std::optional<std::pair<bool, uint8_t>> injected;  // {major, code} for the next access

  // Command parser.
  Expect expect = Expect::Command;
  uint8_t pending = 0;  // the register of a write, or the exchange's command

  // Registers and lines.
  uint8_t regs[64] = {};
  uint8_t peerOut = 0xFF;
  uint64_t pulseEndUs[8] = {NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER};
  uint64_t peerPulseEndUs[8] = {NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER};
  uint8_t levels = 0xFF;       // the levels the latch last saw
  uint8_t lastOutput = 0xFF;   // the instrument's output byte last logged

  // Faults.
  bool wrongIoCheck = false;
  bool failTestRead = false;

  std::deque<RemoteCableEvent> log;
  std::vector<std::string> violations;
  bool raise = false;  // IRQ3 is due once the lock is let go
};

std::mutex chipLock;
std::shared_ptr<Chip> current;
// Detached chips are kept (stopped, their logs dropped): a port access that found the window just
// before the detach may still be on its way into the handler with the chip as its context.
std::vector<std::shared_ptr<Chip>>& retired() {
  static auto* list = new std::vector<std::shared_ptr<Chip>>;
  return *list;
}

std::shared_ptr<Chip> chip() {
  std::lock_guard<std::mutex> g(chipLock);
  return current;
}

// Events carry the kernel time at which the chip's timeline put them, also when an access or the
// chip's thread comes to them a little later.
void logEvent(Chip& c, uint64_t atUs, RemoteCableEventKind kind, uint8_t value, uint8_t reg = 0) {
  RemoteCableEvent e;
  e.timeUs = atUs;
  e.sequence = boardEventSequenceNext();
  e.kind = kind;
  e.reg = reg;
  e.value = value;
  c.log.push_back(e);
  if (c.log.size() > MAX_LOG) c.log.pop_front();
}

void violation(Chip& c, const std::string& what) {
  if (c.violations.size() < MAX_VIOLATIONS) c.violations.push_back(what);
}

uint8_t pulsing(const Chip& c) {
  uint8_t lines = 0;
  for (int n = 0; n < 8; ++n)
    if (c.pulseEndUs[n] != NEVER) lines |= static_cast<uint8_t>(1u << n);
  return lines;
}

// The chip's end of the lines: register 26 with the lines a pulse holds pulled; an empty slot
// drives nothing.
uint8_t instrumentOut(const Chip& c) {
  if (!c.present) return 0xFF;
  return static_cast<uint8_t>(c.regs[REG_OUTPUT] & ~pulsing(c));
}

uint8_t lineLevels(const Chip& c) { return static_cast<uint8_t>(instrumentOut(c) & c.peerOut); }

// After any change at either end: logs the instrument's output, and latches every armed line that
// entered its asserted level into register 22. Register 22 turning non-zero raises IRQ3.
void linesChanged(Chip& c, uint64_t atUs) {
  const uint8_t out = instrumentOut(c);
  if (out != c.lastOutput) {
    c.lastOutput = out;
    logEvent(c, atUs, RemoteCableEventKind::InstrumentLevels, out);
  }
  const uint8_t now = lineLevels(c);
  const uint8_t polarity = c.regs[REG_POLARITY];
  const uint8_t wasAsserted = static_cast<uint8_t>(~(c.levels ^ polarity));
  const uint8_t isAsserted = static_cast<uint8_t>(~(now ^ polarity));
  c.levels = now;
  if (!c.present) return;
  const uint8_t armed = c.regs[REG_ENABLE] & c.regs[REG_ARM];
  const uint8_t latch = static_cast<uint8_t>(isAsserted & ~wasAsserted & armed);
  if (latch == 0) return;
  const bool wasQuiet = c.regs[REG_CAUSE] == 0;
  c.regs[REG_CAUSE] |= latch;
  logEvent(c, atUs, RemoteCableEventKind::Latched, latch);
  if (wasQuiet) {
    logEvent(c, atUs, RemoteCableEventKind::Interrupt, c.regs[REG_CAUSE]);
    c.raise = true;
  }
}

// Registers as a reset leaves them: outputs released, nothing armed, no polarity, no pulse lines.
void resetChip(Chip& c, uint64_t atUs) {
  std::fill(std::begin(c.regs), std::end(c.regs), 0);
  c.regs[REG_OUTPUT] = 0xFF;
  std::fill(std::begin(c.pulseEndUs), std::end(c.pulseEndUs), NEVER);
  c.obf = false;
  c.minor = false;
  c.major = false;
  c.in.reset();
  c.takeAtUs = NEVER;
  c.answer.reset();
  c.answerAtUs = NEVER;
  c.owed.reset();
  c.injected.reset();
  c.expect = Expect::Command;
  logEvent(c, atUs, RemoteCableEventKind::Reset, 0);
  linesChanged(c, atUs);
}

uint8_t reversed(uint8_t v) {
  uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (v & (1u << bit)) r |= static_cast<uint8_t>(0x80u >> bit);
  return r;
}

void answerAt(Chip& c, uint8_t value, uint64_t atUs) {
  c.answer = value;
  c.answerAtUs = atUs;
}

uint8_t readRegister(Chip& c, uint8_t reg) {
  if (reg == REG_LEVELS) return lineLevels(c);
  const uint8_t value = c.regs[reg];
  if (reg == REG_CAUSE) c.regs[REG_CAUSE] = 0;  // the read acknowledges the interrupt
  return value;
}

void writeRegister(Chip& c, uint64_t atUs, uint8_t reg, uint8_t value) {
  logEvent(c, atUs, RemoteCableEventKind::RegisterWrite, value, reg);
  if (reg == REG_LEVELS || reg == REG_CAUSE) return;  // read-only
  c.regs[reg] = value;
  if (reg == REG_PULSE && value != 0) {
    const uint64_t end = atUs + REMOTE_CABLE_PULSE_US;
    for (int n = 0; n < 8; ++n)
      if (value & (1u << n)) c.pulseEndUs[n] = end;
    logEvent(c, atUs, RemoteCableEventKind::InstrumentPulse, value);
  }
  if (reg == REG_OUTPUT || reg == REG_PULSE) linesChanged(c, atUs);
}

void takeCommand(Chip& c, uint64_t atUs, uint8_t command) {
  if (command == CMD_RESET) {  // taken in any state: the way out of a major error
    c.expect = Expect::ResetData;
    return;
  }
  if (c.major || (c.minor && command != CMD_ACK)) {  // nothing else until a reset or the 'N'
    c.expect = Expect::Command;
    return;
  }
  if (c.minor) {
    c.minor = false;
    const uint8_t value = c.owed ? *c.owed : lineLevels(c);
    c.owed.reset();
    c.expect = Expect::Command;
    answerAt(c, value, atUs + REMOTE_CABLE_ANSWER_US);
    return;
  }
  c.expect = Expect::Command;
  if (command == CMD_IO_CHECK || command == CMD_TEST_READ) {
    c.expect = Expect::ExchangeData;
    c.pending = command;
  } else if ((command & 0xC0) == READ_FLAG) {
    answerAt(c, readRegister(c, command & 0x3F), atUs + REMOTE_CABLE_ANSWER_US);
  } else if (command < READ_FLAG) {
    c.expect = Expect::WriteData;
    c.pending = command;
  } else {
    violation(c, "unknown command " + std::to_string(command));
  }
}

void takeData(Chip& c, uint64_t atUs, uint8_t value) {
  const Expect was = c.expect;
  c.expect = Expect::Command;
  if (was == Expect::ResetData) {
    resetChip(c, atUs);
    answerAt(c, 0, atUs + REMOTE_CABLE_RESET_US);  // a good status, no error bit
    return;
  }
  if (c.major || c.minor) return;
  switch (was) {
    case Expect::WriteData:
      writeRegister(c, atUs, c.pending, value);
      break;
    case Expect::ExchangeData:
      if (c.pending == CMD_IO_CHECK) {
        answerAt(c, c.wrongIoCheck ? value : reversed(value), atUs + REMOTE_CABLE_ANSWER_US);
      } else if (!c.failTestRead) {
        answerAt(c, 0, atUs + REMOTE_CABLE_ANSWER_US);  // the chip's own test passed
      }
      break;
    default:
      violation(c, "data byte " + std::to_string(value) + " with no command waiting for it");
      break;
  }
}

uint64_t nextDue(const Chip& c) {
  uint64_t at = std::min(c.takeAtUs, c.answerAtUs);
  for (int n = 0; n < 8; ++n) at = std::min({at, c.pulseEndUs[n], c.peerPulseEndUs[n]});
  return at;
}

// The chip's work due by the present kernel time, in the order of its timeline: the byte in the
// input buffer, an answer, the ends of pulses at either end. Both the chip's thread and every
// access run it first, so an access sees the chip as it stands at that kernel time.
void runDue(Chip& c) {
  const uint64_t now = osMicrosecondsGet();
  for (uint64_t at = nextDue(c); at <= now; at = nextDue(c)) {
    if (c.in && c.takeAtUs == at) {
      const uint8_t byte = *c.in;
      const bool command = c.inIsCommand;
      c.in.reset();
      c.takeAtUs = NEVER;
      if (command)
        takeCommand(c, at, byte);
      else
        takeData(c, at, byte);
      continue;
    }
    if (c.answer && c.answerAtUs == at) {
      const uint8_t value = *c.answer;
      c.answer.reset();
      c.answerAtUs = NEVER;
      if (c.minor) {
        c.owed = value;  // the error code keeps the data port until 'N'
      } else if (!c.major) {
        c.dataOut = value;
        c.obf = true;
      }
      continue;
    }
    for (int n = 0; n < 8; ++n) {
      if (c.pulseEndUs[n] == at) c.pulseEndUs[n] = NEVER;
      if (c.peerPulseEndUs[n] == at) {
        c.peerPulseEndUs[n] = NEVER;
        c.peerOut |= static_cast<uint8_t>(1u << n);
        logEvent(c, at, RemoteCableEventKind::PeerLevels, c.peerOut);
      }
    }
    linesChanged(c, at);
  }
}

void raiseIfDue(Chip& c, std::unique_lock<std::mutex>& lock) {
  const bool raise = c.raise;
  c.raise = false;
  lock.unlock();
  if (raise) boardIrqRaise(REMOTE_CABLE_IRQ);
}

void chipThread(std::shared_ptr<Chip> c) {
  for (;;) {
    uint64_t at;
    {
      std::lock_guard<std::mutex> g(c->m);
      if (c->stop) break;
      at = nextDue(*c);
    }
    osDeviceTimerWait(c->timer, at);
    std::unique_lock<std::mutex> lock(c->m);
    if (c->stop) break;
    runDue(*c);
    raiseIfDue(*c, lock);
  }
  osDeviceTimerDone(c->timer);
}

// ---- ports -------------------------------------------------------------------------------------

// The chip answers only on chip select 6 programmed for it: its base as an 8-bit port, and its
// bank size and timing.
bool selected() {
  const uint32_t br = immrRead32(BOARD_BR0 + 8 * REMOTE_CABLE_BANK);
  const uint32_t orv = immrRead32(BOARD_OR0 + 8 * REMOTE_CABLE_BANK);
  return br == REMOTE_CABLE_BR && orv == REMOTE_CABLE_OR;
}

// Every access costs a microsecond of virtual time, so a poll without a sleep also runs out.
void accessCost() {
  if (osClockMode() == OsClockMode::Virtual) osClockAdvanceUs(1);
}

// An error injected by a test shows at the first access after it.
void showInjected(Chip& c) {
  if (!c.injected) return;
  const auto [isMajor, code] = *c.injected;
  c.injected.reset();
  if (isMajor) {
    c.major = true;
    c.answer.reset();
    c.answerAtUs = NEVER;
  } else {
    if (c.obf) c.owed = c.dataOut;  // an answer not read yet is given again after 'N'
    c.minor = true;
  }
  c.dataOut = code;
  c.obf = true;
}

uint8_t portRead(void* context, uint32_t offset) {
  Chip* c = static_cast<Chip*>(context);
  if (!selected()) return 0xFF;
  uint8_t value = 0;
  {
    std::unique_lock<std::mutex> lock(c->m);
    if (c->stop) return 0xFF;  // detached meanwhile
    runDue(*c);
    if (!c->present) {
      value = 0;  // an empty slot
    } else if (offset == REMOTE_CABLE_COMMAND) {
      showInjected(*c);
      value = static_cast<uint8_t>((c->obf ? REMOTE_CABLE_OBF : 0) |
                                   (c->in ? REMOTE_CABLE_IBF : 0) |
                                   (c->minor ? REMOTE_CABLE_MINOR : 0) |
                                   (c->major ? REMOTE_CABLE_MAJOR : 0));
    } else {
      showInjected(*c);
      value = c->dataOut;
      c->obf = false;
    }
    raiseIfDue(*c, lock);
  }
  accessCost();
  return value;
}

void portWrite(void* context, uint32_t offset, uint8_t value) {
  Chip* c = static_cast<Chip*>(context);
  if (!selected()) return;
  {
    std::unique_lock<std::mutex> lock(c->m);
    if (c->stop) return;  // detached meanwhile
    runDue(*c);
    if (c->present) {
      showInjected(*c);
      if (c->in) {
        violation(*c, "byte " + std::to_string(value) + " written while the chip held another");
        if (!c->major && !c->minor) {
          if (c->obf) c->owed = c->dataOut;
          c->minor = true;
          c->dataOut = ERR_OVERWRITE;
          c->obf = true;
        }
      } else {
        c->takeAtUs = osMicrosecondsGet() + REMOTE_CABLE_TAKE_US;
      }
      c->in = value;
      c->inIsCommand = offset == REMOTE_CABLE_COMMAND;
      osDeviceTimerKick(c->timer);  // under the lock: the timer lives while the chip runs
    }
    raiseIfDue(*c, lock);
  }
  accessCost();
}

}  // namespace

int remoteCableAttach(const RemoteCableConfig& config) {
  remoteCableDetach();
  auto c = std::make_shared<Chip>();
  c->present = config.present;
  resetChip(*c, osMicrosecondsGet());
  c->log.clear();
  c->timer = osDeviceTimerCreate();
  BoardCsDevice device;
  device.read8 = portRead;
  device.write8 = portWrite;
  device.context = c.get();
  if (boardCsAttach(REMOTE_CABLE_BASE, WINDOW, device) != 0) {
    osDeviceTimerDestroy(c->timer);
    return -1;
  }
  c->thread = std::thread(chipThread, c);
  std::lock_guard<std::mutex> g(chipLock);
  current = c;
  return 0;
}

void remoteCableDetach() {
  std::shared_ptr<Chip> c;
  {
    std::lock_guard<std::mutex> g(chipLock);
    c.swap(current);
  }
  if (!c) return;
  boardCsDetach(REMOTE_CABLE_BASE);
  {
    std::lock_guard<std::mutex> g(c->m);
    c->stop = true;
    osDeviceTimerKick(c->timer);
  }
  if (c->thread.joinable()) c->thread.join();
  OsDeviceTimer* timer = nullptr;
  {
    std::lock_guard<std::mutex> g(c->m);
    std::swap(timer, c->timer);
    std::deque<RemoteCableEvent>().swap(c->log);
    std::vector<std::string>().swap(c->violations);
  }
  osDeviceTimerDestroy(timer);
  std::lock_guard<std::mutex> g(chipLock);
  retired().push_back(std::move(c));
}

// ---- test control --------------------------------------------------------------------------------

namespace {

bool validLine(int line) { return line >= 0 && line < 8; }

// Changes the peer's output under the chip's lock and raises IRQ3 when a line latched.
template <typename F>
void peerChange(F change) {
  std::shared_ptr<Chip> c = chip();
  if (!c) return;
  {
    std::unique_lock<std::mutex> lock(c->m);
    if (c->stop) return;
    runDue(*c);
    const uint8_t was = c->peerOut;
    if (change(*c)) osDeviceTimerKick(c->timer);
    const uint64_t now = osMicrosecondsGet();
    if (c->peerOut != was) logEvent(*c, now, RemoteCableEventKind::PeerLevels, c->peerOut);
    linesChanged(*c, now);
    raiseIfDue(*c, lock);
  }
}

}  // namespace

void remoteCablePeerPull(int line) {
  if (!validLine(line)) return;
  peerChange([line](Chip& c) {
    c.peerPulseEndUs[line] = NEVER;
    c.peerOut &= static_cast<uint8_t>(~(1u << line));
    return false;
  });
}

void remoteCablePeerRelease(int line) {
  if (!validLine(line)) return;
  peerChange([line](Chip& c) {
    c.peerPulseEndUs[line] = NEVER;
    c.peerOut |= static_cast<uint8_t>(1u << line);
    return false;
  });
}

void remoteCablePeerPulse(int line, uint64_t widthUs) {
  if (!validLine(line)) return;
  peerChange([line, widthUs](Chip& c) {
    c.peerPulseEndUs[line] = osMicrosecondsGet() + std::max<uint64_t>(widthUs, 1);
    c.peerOut &= static_cast<uint8_t>(~(1u << line));
    return true;
  });
}

namespace {

// A look at the chip as it stands now: its work due by now is done first (and IRQ3 raised if that
// latched a line), so a look never sees a pulse that has ended.
template <typename T, typename F>
T inspect(T none, F look) {
  std::shared_ptr<Chip> c = chip();
  if (!c) return none;
  std::unique_lock<std::mutex> lock(c->m);
  runDue(*c);
  T value = look(*c);
  raiseIfDue(*c, lock);
  return value;
}

}  // namespace

uint8_t remoteCablePeerOutput() {
  return inspect<uint8_t>(0, [](Chip& c) { return c.peerOut; });
}

uint8_t remoteCableLevels() {
  return inspect<uint8_t>(0, [](Chip& c) { return lineLevels(c); });
}

uint8_t remoteCableInstrumentOutput() {
  return inspect<uint8_t>(0, [](Chip& c) { return instrumentOut(c); });
}

uint8_t remoteCableRegister(uint8_t reg) {
  if (reg >= 64) return 0;
  return inspect<uint8_t>(0, [reg](Chip& c) {
    return reg == REG_LEVELS ? lineLevels(c) : c.regs[reg];
  });
}

std::vector<RemoteCableEvent> remoteCableLog() {
  return inspect<std::vector<RemoteCableEvent>>({}, [](Chip& c) {
    return std::vector<RemoteCableEvent>(c.log.begin(), c.log.end());
  });
}

void remoteCableClearLog() {
  std::shared_ptr<Chip> c = chip();
  if (!c) return;
  std::lock_guard<std::mutex> g(c->m);
  c->log.clear();
}

std::vector<std::string> remoteCableViolations() {
  std::shared_ptr<Chip> c = chip();
  if (!c) return {};
  std::lock_guard<std::mutex> g(c->m);
  return c->violations;
}

void remoteCableSetAbsent(bool absent) {
  std::shared_ptr<Chip> c = chip();
  if (!c) return;
  std::unique_lock<std::mutex> lock(c->m);
  if (c->present == !absent) return;
  runDue(*c);
  c->present = !absent;
  resetChip(*c, osMicrosecondsGet());  // an empty slot holds nothing; a chip put back starts from its reset
  raiseIfDue(*c, lock);
}

void remoteCableInjectError(bool major, uint8_t code) {
  std::shared_ptr<Chip> c = chip();
  if (!c) return;
  std::lock_guard<std::mutex> g(c->m);
  c->injected = std::make_pair(major, code);
}

void remoteCableWrongIoCheck(bool on) {
  std::shared_ptr<Chip> c = chip();
  if (!c) return;
  std::lock_guard<std::mutex> g(c->m);
  c->wrongIoCheck = on;
}

void remoteCableFailTestRead(bool on) {
  std::shared_ptr<Chip> c = chip();
  if (!c) return;
  std::lock_guard<std::mutex> g(c->m);
  c->failTestRead = on;
}

void remoteCableReset() {
  std::shared_ptr<Chip> c = chip();
  if (!c) return;
  std::unique_lock<std::mutex> lock(c->m);
  runDue(*c);
  resetChip(*c, osMicrosecondsGet());
  raiseIfDue(*c, lock);
}
