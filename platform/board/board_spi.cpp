// The SPI unit: its INIT command, the start of a transfer on SPCOM, the shifting time on a device
// timer, the answer taken into the receive descriptor and the interrupt, as described in spi.h.
#include "platform/board/spi.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/board/board_internal.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t CIMR = 0x948;
constexpr uint32_t CISR = 0x94C;
constexpr uint32_t SPMODE = 0xAA0;
constexpr uint32_t SPIE = 0xAA6;
constexpr uint32_t SPIM = 0xAAA;
constexpr uint32_t SPCOM = 0xAAD;
constexpr uint32_t PRAM = 0x3D80;
constexpr uint32_t RBASE = PRAM + 0x00;
constexpr uint32_t TBASE = PRAM + 0x02;
constexpr uint32_t MRBLR = PRAM + 0x06;
constexpr uint32_t RBPTR = PRAM + 0x10;
constexpr uint32_t TBPTR = PRAM + 0x20;
constexpr uint32_t DPRAM = 0x2000;  // descriptors: dual-port RAM base + RBASE/TBASE
constexpr uint32_t DPRAM_END = 0x4000;

constexpr uint16_t SPMODE_DIV16 = 0x0800;
constexpr uint16_t SPMODE_MASTER = 0x0200;
constexpr uint16_t SPMODE_ENABLE = 0x0100;
constexpr uint8_t SPCOM_STR = 0x80;
constexpr uint8_t SPIE_RXB = 0x01;
constexpr uint8_t SPIE_TXB = 0x02;
constexpr uint8_t SPIE_BSY = 0x04;
constexpr uint16_t BD_READY = 0x8000;  // R (transmit), E (receive)
constexpr uint16_t BD_WRAP = 0x2000;
constexpr uint16_t BD_LAST = 0x0800;
constexpr uint16_t BD_CONTINUOUS = 0x0200;
constexpr int MAX_DESCRIPTORS = 64;  // a walk without L or W stops here
constexpr uint64_t NEVER = UINT64_MAX;

struct Transfer {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> descriptors;  // the transmit descriptors taken
  uint64_t endUs = 0;
  uint64_t generation = 0;
};

struct Unit {
  std::mutex m;
  SpiDevice device;
  bool initialised = false;
  uint32_t rxFirst = 0, txFirst = 0;  // descriptor offsets of RBASE and TBASE at INIT
  uint16_t mrblr = 0;
  std::optional<Transfer> active;
  bool loseInterrupts = false;
  bool deliverHeld = false;  // spiDeliverHeldInterrupt asked the thread for a late interrupt
  SpiCounts counts;
  uint64_t generation = 0;  // a board configured again forgets the transfer in flight
  bool watching = false;
  OsDeviceTimer* timer = nullptr;
  bool threadRunning = false;
};

Unit& unit() {
  static Unit* u = new Unit;  // never destroyed: its thread may outlive main
  return *u;
}

bool descriptorValid(uint32_t offset) { return offset >= DPRAM && offset <= DPRAM_END - 8; }

uint64_t charTimeUs() {
  const uint16_t mode = immrRead16(SPMODE);
  const uint64_t divider = (mode & SPMODE_DIV16 ? 16u : 1u) * 4u * ((mode & 0x000F) + 1u);
  const uint64_t bits = std::max<uint64_t>(((mode >> 4) & 0x0F) + 1u, 4u);
  const uint64_t hz = std::max<uint64_t>(boardProcessorHz(), 1);
  return std::max<uint64_t>((bits * divider * 1000000u + hz - 1) / hz, 1);
}

// Unit lock held. Writes the answer into the receive descriptor at RBPTR; the SPIE bits it sets.
uint8_t receiveLocked(Unit& u, const std::vector<uint8_t>& answer) {
  const uint32_t bd = DPRAM + immrRead16(RBPTR);
  if (!descriptorValid(bd) || !(immrRead16(bd) & BD_READY)) return SPIE_BSY;
  const size_t length = std::min<size_t>(answer.size(), u.mrblr);
  if (length > 0) boardBusWrite(immrRead32(bd + 4), answer.data(), length);
  const uint16_t status = immrRead16(bd);
  boardRegModify(bd + 2, 2, 0xFFFF, static_cast<uint16_t>(length));
  boardRegModify(bd, 2, status & BD_CONTINUOUS ? 0 : BD_READY, BD_LAST);
  boardRegModify(RBPTR, 2, 0xFFFF, status & BD_WRAP ? u.rxFirst - DPRAM : bd + 8 - DPRAM);
  return SPIE_RXB;
}

// The end of the transfer: the device's answer, the descriptors, the events; true when the
// interrupt is to be delivered.
bool finish(Unit& u, Transfer& t) {
  SpiDevice device;
  {
    std::lock_guard<std::mutex> g(u.m);
    device = u.device;
  }
  std::vector<uint8_t> answer = device ? device(t.bytes) : std::vector<uint8_t>{};
  answer.resize(t.bytes.size(), 0xFF);
  std::lock_guard<std::mutex> g(u.m);
  if (t.generation != u.generation) return false;
  u.active.reset();  // busy until here: a start meanwhile is refused, as on the board
  ++u.counts.transfers;
  u.counts.bytesSent += t.bytes.size();
  uint8_t events = receiveLocked(u, answer);
  for (uint32_t bd : t.descriptors) boardRegModify(bd, 2, BD_READY, 0);
  events |= SPIE_TXB;
  boardRegModify(SPIE, 1, 0, events);
  if (!(immrRead8(SPIE) & immrRead8(SPIM)) || !(immrRead32(CIMR) & SPI_CIMR_BIT)) return false;
  if (u.loseInterrupts) {
    ++u.counts.interruptsLost;
    return false;
  }
  boardRegModify(CISR, 4, 0, SPI_CIMR_BIT);
  ++u.counts.interrupts;
  return true;
}

void unitThread() {
  Unit& u = unit();
  for (;;) {
    uint64_t at;
    {
      std::lock_guard<std::mutex> g(u.m);
      at = u.active ? u.active->endUs : NEVER;
    }
    osDeviceTimerWait(u.timer, at);
    std::optional<Transfer> done;
    {
      std::lock_guard<std::mutex> g(u.m);
      if (u.active && u.active->endUs <= osMicrosecondsGet()) done = u.active;
    }
    // The timer holds the clock until the next wait: the handler runs before time moves on.
    if (done && finish(u, *done)) osIntDeliver(SPI_VECTOR);
    bool late = false;
    {
      std::lock_guard<std::mutex> g(u.m);
      if (u.deliverHeld) {
        u.deliverHeld = false;
        if ((immrRead8(SPIE) & immrRead8(SPIM)) && (immrRead32(CIMR) & SPI_CIMR_BIT)) {
          boardRegModify(CISR, 4, 0, SPI_CIMR_BIT);
          ++u.counts.interrupts;
          late = true;
        }
      }
    }
    if (late) osIntDeliver(SPI_VECTOR);
  }
}

// Unit lock held. Takes the ready transmit descriptors from TBPTR up to the last one.
bool takeTransmitLocked(Unit& u, Transfer* t) {
  uint32_t bd = DPRAM + immrRead16(TBPTR);
  for (int n = 0; n < MAX_DESCRIPTORS && descriptorValid(bd); ++n) {
    const uint16_t status = immrRead16(bd);
    if (!(status & BD_READY)) break;
    const uint16_t length = immrRead16(bd + 2);
    std::vector<uint8_t> bytes(length);
    // A buffer address outside every window shifts nothing from it, as a bus error would.
    if (boardBusRead(immrRead32(bd + 4), bytes.data(), bytes.size()))
      t->bytes.insert(t->bytes.end(), bytes.begin(), bytes.end());
    t->descriptors.push_back(bd);
    bd = status & BD_WRAP ? u.txFirst : bd + 8;
    if (status & BD_LAST) break;
  }
  if (t->descriptors.empty()) return false;
  boardRegModify(TBPTR, 2, 0xFFFF, bd - DPRAM);
  return true;
}

void onSpcom(void*, uint32_t, uint32_t, uint32_t written) {
  if (!(written & SPCOM_STR)) return;
  boardRegModify(SPCOM, 1, SPCOM_STR, 0);  // the bit clears once the start is taken
  Unit& u = unit();
  std::lock_guard<std::mutex> g(u.m);
  const uint16_t mode = immrRead16(SPMODE);
  Transfer t;
  if (!u.initialised || !(mode & SPMODE_ENABLE) || !(mode & SPMODE_MASTER) || u.active ||
      !takeTransmitLocked(u, &t)) {
    ++u.counts.startsRefused;
    return;
  }
  t.endUs = osMicrosecondsGet() + charTimeUs() * std::max<size_t>(t.bytes.size(), 1);
  t.generation = u.generation;
  u.active = std::move(t);
  if (!u.threadRunning) {
    u.timer = osDeviceTimerCreate();
    std::thread(unitThread).detach();
    u.threadRunning = true;
  }
  osDeviceTimerKick(u.timer);
}

}  // namespace

namespace boardsim {

void spiReset() {
  Unit& u = unit();
  std::lock_guard<std::mutex> g(u.m);
  if (!u.watching) {
    boardRegWatch(SPCOM, 1, BoardRegMode::Plain, onSpcom, &u);
    boardRegWatch(SPIE, 1, BoardRegMode::OneToClear, nullptr, &u);
    boardRegWatch(CISR, 4, BoardRegMode::OneToClear, nullptr, &u);
    u.watching = true;
  }
  u.initialised = false;
  u.active.reset();
  ++u.generation;
  u.loseInterrupts = false;
  u.deliverHeld = false;
  u.counts = SpiCounts{};
  if (u.timer) osDeviceTimerKick(u.timer);  // its wait for a forgotten transfer ends
}

void spiInitCommand() {
  Unit& u = unit();
  std::lock_guard<std::mutex> g(u.m);
  u.rxFirst = DPRAM + immrRead16(RBASE);
  u.txFirst = DPRAM + immrRead16(TBASE);
  u.mrblr = immrRead16(MRBLR);
  boardRegModify(RBPTR, 2, 0xFFFF, immrRead16(RBASE));
  boardRegModify(TBPTR, 2, 0xFFFF, immrRead16(TBASE));
  u.initialised = true;
  ++u.counts.inits;
}

}  // namespace boardsim

void spiAttach(SpiDevice device) {
  std::lock_guard<std::mutex> g(unit().m);
  unit().device = std::move(device);
}

SpiCounts spiCounts() {
  std::lock_guard<std::mutex> g(unit().m);
  return unit().counts;
}

bool spiInitialised() {
  std::lock_guard<std::mutex> g(unit().m);
  return unit().initialised;
}

bool spiBusy() {
  std::lock_guard<std::mutex> g(unit().m);
  return unit().active.has_value();
}

void spiLoseInterrupts(bool on) {
  std::lock_guard<std::mutex> g(unit().m);
  unit().loseInterrupts = on;
}

void spiDeliverHeldInterrupt() {
  Unit& u = unit();
  std::lock_guard<std::mutex> g(u.m);
  if (!u.threadRunning) return;  // no transfer ever ran: nothing can be pending
  u.deliverHeld = true;
  osDeviceTimerKick(u.timer);
}

uint64_t spiCharTimeUs() { return charTimeUs(); }
