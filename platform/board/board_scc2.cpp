// The SCC2 unit: register watchers, the transmit descriptor walk, the automatic-multidrop
// receiver and the interrupt line, as described in scc2.h.
#include "platform/board/scc2.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/board/board_internal.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t CIMR = 0x948;
constexpr uint32_t CISR = 0x94C;
constexpr uint32_t CPCR = 0x9C0;
constexpr uint32_t GSMR_L = 0xA20;
constexpr uint32_t TODR = 0xA2C;
constexpr uint32_t SCCE = 0xA30;
constexpr uint32_t SCCM = 0xA34;
constexpr uint32_t PRAM = 0x3D00;
constexpr uint32_t RBASE = PRAM + 0x00;
constexpr uint32_t TBASE = PRAM + 0x02;
constexpr uint32_t MRBLR = PRAM + 0x06;
constexpr uint32_t RBPTR = PRAM + 0x10;
constexpr uint32_t RIBC = PRAM + 0x12;
constexpr uint32_t TBPTR = PRAM + 0x20;
constexpr uint32_t PAREC = PRAM + 0x3E;
constexpr uint32_t FRMEC = PRAM + 0x40;
constexpr uint32_t NOSEC = PRAM + 0x42;
constexpr uint32_t BRKEC = PRAM + 0x44;
constexpr uint32_t BRKLN = PRAM + 0x46;
constexpr uint32_t UADDR1 = PRAM + 0x48;
constexpr uint32_t UADDR2 = PRAM + 0x4A;

constexpr uint32_t CIMR_SCC2 = 0x20000000;
constexpr uint32_t GSMR_ENT = 0x10;
constexpr uint32_t GSMR_ENR = 0x20;
constexpr uint16_t TODR_TOD = 0x8000;
constexpr uint16_t CPCR_FLG = 0x0001;
constexpr uint16_t CPCR_SCC2_CHANNEL = 4;
constexpr uint16_t CPCR_SPI_CHANNEL = 5;
constexpr uint16_t CPCR_INIT_RX_TX = 0;
constexpr uint16_t SCCE_RX = 0x0001;
constexpr uint16_t SCCE_TX = 0x0002;
constexpr uint16_t BD_READY = 0x8000;  // R (transmit), E (receive)
constexpr uint16_t BD_WRAP = 0x2000;
constexpr uint16_t BD_INTERRUPT = 0x1000;
constexpr uint16_t BD_ADDRESS = 0x0400;
constexpr uint32_t DP_FIRST = 0x2000;  // descriptors must lie in the dual-port RAM
constexpr uint32_t DP_END = 0x4000;
constexpr int MAX_TX_DESCRIPTORS = 64;  // a walk without R or W bits stops here

struct Job {
  bool receive = false;  // take `answer` after the delay (else only deliver the interrupt)
  std::vector<uint16_t> answer;
  uint32_t delayUs = 0;
};

struct Unit {
  std::mutex m;  // the unit's state; held while the line runs
  Scc2Line line;
  bool addressed = false;  // the receiver admitted the last address character
  bool faultsArmed = false;
  Scc2Faults faults;
  Scc2Counts counts;
  bool watching = false;

  std::mutex qm;  // the delivery thread's queue
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool threadRunning = false;
};

Unit& unit() {
  static Unit* u = new Unit;  // never destroyed: its thread may outlive main
  return *u;
}

bool dpValid(uint32_t offset) { return offset >= DP_FIRST && offset <= DP_END - 8; }

// Unit lock held. Collects the ready transmit descriptors from TBPTR, clearing R on each.
std::vector<uint16_t> takeTransmitLocked() {
  std::vector<uint16_t> chars;
  const uint32_t tbase = immrRead16(TBASE);
  uint32_t bd = immrRead16(TBPTR);
  for (int n = 0; n < MAX_TX_DESCRIPTORS && dpValid(bd); ++n) {
    const uint16_t status = immrRead16(bd);
    if (!(status & BD_READY)) break;
    const uint16_t length = immrRead16(bd + 2);
    std::vector<uint8_t> bytes(length);
    if (boardBusRead(immrRead32(bd + 4), bytes.data(), bytes.size())) {
      const uint16_t bit = (status & BD_ADDRESS) ? SCC2_ADDRESS_BIT : 0;
      for (uint8_t b : bytes) chars.push_back(static_cast<uint16_t>(b | bit));
    }
    boardRegModify(bd, 2, BD_READY, 0);
    bd = (status & BD_WRAP) ? tbase : bd + 8;
  }
  immrWrite16(TBPTR, static_cast<uint16_t>(bd));
  return chars;
}

// Unit lock held. Takes an answer into the receive descriptors; returns the SCCE bits it sets.
uint16_t receiveLocked(const std::vector<uint16_t>& chars) {
  Unit& u = unit();
  uint16_t events = 0;
  if (!chars.empty() && u.faultsArmed) {
    u.faultsArmed = false;
    boardRegModify(PAREC, 2, 0xFFFF, static_cast<uint16_t>(immrRead16(PAREC) + u.faults.parity));
    boardRegModify(FRMEC, 2, 0xFFFF, static_cast<uint16_t>(immrRead16(FRMEC) + u.faults.framing));
    boardRegModify(NOSEC, 2, 0xFFFF, static_cast<uint16_t>(immrRead16(NOSEC) + u.faults.noise));
    boardRegModify(BRKEC, 2, 0xFFFF, static_cast<uint16_t>(immrRead16(BRKEC) + u.faults.breaks));
    boardRegModify(BRKLN, 2, 0xFFFF, u.faults.breakLength);
    events |= u.faults.events;
  }
  const bool enabled = immrRead32(GSMR_L) & GSMR_ENR;
  const uint16_t uaddr1 = immrRead16(UADDR1) & 0xFF;
  const uint16_t uaddr2 = immrRead16(UADDR2) & 0xFF;
  for (uint16_t c : chars) {
    if (!enabled) {
      ++u.counts.charsDropped;
      continue;
    }
    if (c & SCC2_ADDRESS_BIT) {
      u.addressed = (c & 0xFF) == uaddr1 || (c & 0xFF) == uaddr2;
      continue;
    }
    const uint32_t bd = immrRead16(RBPTR);
    const uint16_t mrblr = immrRead16(MRBLR);
    const uint16_t ribc = immrRead16(RIBC);
    if (!u.addressed || !dpValid(bd) || !(immrRead16(bd) & BD_READY) || ribc == 0 ||
        ribc > mrblr) {
      ++u.counts.charsDropped;
      continue;
    }
    const uint8_t byte = static_cast<uint8_t>(c);
    if (!boardBusWrite(immrRead32(bd + 4) + (mrblr - ribc), &byte, 1)) {
      ++u.counts.charsDropped;
      continue;
    }
    ++u.counts.charsStored;
    boardRegModify(RIBC, 2, 0xFFFF, static_cast<uint16_t>(ribc - 1));
    if (ribc - 1 == 0) {
      const uint16_t status = static_cast<uint16_t>(boardRegModify(bd, 2, BD_READY, 0));
      boardRegModify(bd + 2, 2, 0xFFFF, mrblr);
      if (status & BD_INTERRUPT) events |= SCCE_RX;
      boardRegModify(RBPTR, 2, 0xFFFF, (status & BD_WRAP) ? immrRead16(RBASE) : bd + 8);
      ++u.counts.buffersClosed;
    }
  }
  return events;
}

// Sets event bits; true when one that SCCM enables was set while CIMR enables SCC2 (CISR then
// has its bit). Unit lock held.
bool raiseLocked(uint16_t events) {
  if (events == 0) return false;
  boardRegModify(SCCE, 2, 0, events);
  if (!(events & immrRead16(SCCM)) || !(immrRead32(CIMR) & CIMR_SCC2)) return false;
  boardRegModify(CISR, 4, 0, CIMR_SCC2);
  ++unit().counts.interrupts;
  return true;
}

void deliveryThread() {
  Unit& u = unit();
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(u.qm);
      u.cv.wait(lock, [&] { return !u.jobs.empty(); });
      job = std::move(u.jobs.front());
      u.jobs.pop_front();
    }
    bool deliver = !job.receive;
    if (job.receive) {
      if (job.delayUs > 0) {
        if (osClockMode() == OsClockMode::Virtual) {
          osClockAdvanceUs(job.delayUs);
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(job.delayUs));
        }
      }
      std::lock_guard<std::mutex> g(u.m);
      deliver = raiseLocked(receiveLocked(job.answer));
    }
    if (deliver) osIntDeliver(SCC2_VECTOR);
    osClockRelease();
  }
}

// Holds the virtual clock and hands the job to the delivery thread, which releases the hold.
void queueJob(Job job) {
  Unit& u = unit();
  osClockHold();
  std::lock_guard<std::mutex> g(u.qm);
  if (!u.threadRunning) {
    std::thread(deliveryThread).detach();
    u.threadRunning = true;
  }
  u.jobs.push_back(std::move(job));
  u.cv.notify_one();
}

void onTodr(void*, uint32_t, uint32_t, uint32_t written) {
  if (!(written & TODR_TOD)) return;
  boardRegModify(TODR, 2, TODR_TOD, 0);  // the bit clears once the request is taken
  if (!(immrRead32(GSMR_L) & GSMR_ENT)) return;
  Unit& u = unit();
  Job later;
  bool interrupt = false;
  {
    std::lock_guard<std::mutex> g(u.m);
    std::vector<uint16_t> sent = takeTransmitLocked();
    if (sent.empty()) return;
    ++u.counts.transmissions;
    u.counts.charsSent += sent.size();
    Scc2Answer answer = u.line ? u.line(sent) : Scc2Answer{};
    interrupt = raiseLocked(SCCE_TX);  // sending has ended
    if (answer.delayUs == 0) {
      interrupt = raiseLocked(receiveLocked(answer.chars)) || interrupt;
    } else {
      later.receive = true;
      later.answer = std::move(answer.chars);
      later.delayUs = answer.delayUs;
    }
  }
  if (later.receive) {
    queueJob(std::move(later));
    if (interrupt) queueJob(Job{});
  } else if (interrupt) {
    queueJob(Job{});
  }
}

void onCpcr(void*, uint32_t, uint32_t, uint32_t written) {
  if (!(written & CPCR_FLG)) return;
  const uint16_t opcode = (written >> 8) & 0xF;
  const uint16_t channel = (written >> 4) & 0xF;
  if (channel == CPCR_SCC2_CHANNEL && opcode == CPCR_INIT_RX_TX) {
    std::lock_guard<std::mutex> g(unit().m);
    boardRegModify(RBPTR, 2, 0xFFFF, immrRead16(RBASE));
    boardRegModify(TBPTR, 2, 0xFFFF, immrRead16(TBASE));
    unit().addressed = false;
  }
  // The command register is shared by every channel of the communication processor.
  if (channel == CPCR_SPI_CHANNEL && opcode == CPCR_INIT_RX_TX) boardsim::spiInitCommand();
  boardRegModify(CPCR, 2, CPCR_FLG, 0);  // commands are done at once
}

void onGsmrL(void*, uint32_t, uint32_t, uint32_t) {
  if (immrRead32(GSMR_L) & GSMR_ENR) return;
  std::lock_guard<std::mutex> g(unit().m);
  unit().addressed = false;  // a disabled receiver forgets its address match
}

}  // namespace

namespace boardsim {

void scc2Reset() {
  Unit& u = unit();
  std::lock_guard<std::mutex> g(u.m);
  if (!u.watching) {
    boardRegWatch(TODR, 2, BoardRegMode::Plain, onTodr, &u);
    boardRegWatch(CPCR, 2, BoardRegMode::Plain, onCpcr, &u);
    boardRegWatch(GSMR_L, 4, BoardRegMode::Plain, onGsmrL, &u);
    boardRegWatch(SCCE, 2, BoardRegMode::OneToClear, nullptr, &u);
    boardRegWatch(CISR, 4, BoardRegMode::OneToClear, nullptr, &u);
    u.watching = true;
  }
  u.line = nullptr;
  u.addressed = false;
  u.faultsArmed = false;
  u.faults = Scc2Faults{};
  u.counts = Scc2Counts{};
}

}  // namespace boardsim

void scc2Attach(Scc2Line line) {
  std::lock_guard<std::mutex> g(unit().m);
  unit().line = std::move(line);
}

void scc2FaultsOnNextReception(const Scc2Faults& faults) {
  std::lock_guard<std::mutex> g(unit().m);
  unit().faults = faults;
  unit().faultsArmed = true;
}

Scc2Counts scc2Counts() {
  std::lock_guard<std::mutex> g(unit().m);
  return unit().counts;
}
