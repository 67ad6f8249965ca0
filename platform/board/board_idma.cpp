// The IDMA unit: command watcher, burst mover thread and completion interrupt, as idma.h says.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/board/board_internal.h"
#include "platform/board/board_units.h"
#include "platform/board/idma.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t IDSR1 = 0x910;
constexpr uint32_t IDSR2 = 0x918;
constexpr uint32_t CIPR = 0x944;
constexpr uint32_t CIMR = 0x948;
constexpr uint32_t CPCR = 0x9C0;
constexpr uint32_t PCSO = 0x964;
constexpr uint32_t DPRAM = 0x2000;
constexpr uint16_t CPCR_FLG = 0x0001;
constexpr uint16_t OP_INIT = 0x5;
constexpr uint16_t OP_STOP = 0xB;
constexpr uint16_t MODE_ENDLESS = 0x0004;
constexpr uint16_t BD_READY = 0x8000;
constexpr uint8_t IDSR_DONE = 0x02;
constexpr uint32_t BURST = 16;

struct Channel {
  uint32_t pram;
  uint32_t idsr;
  uint32_t cpmBit;
  uint16_t pin;
  uint16_t code;
  int vector;
  bool active = false;
  bool endless = false;
  uint32_t source = 0;
  uint32_t destination = 0;
  uint32_t pointer = 0;
  uint32_t remaining = 0;
  uint32_t moved = 0;
};

struct Unit {
  // The channels and counts. The mover holds it across a whole run of bursts (source reads and
  // destination writes), so a stop command waits for the burst in hand and never finds its buffer
  // written after it returned. Never taken inside a device's lock: a device raises its request
  // line holding its own lock, and that only touches `request` and the job lock below.
  std::mutex channels;
  Channel ch[2] = {{0x3CC0, IDSR1, 0x00200000, 0x0001, 1, IDMA1_VECTOR},
                   {0x3DC0, IDSR2, 0x00100000, 0x0002, 5, IDMA2_VECTOR}};
  IdmaCounts counts;
  // Bursts taken from a source and not yet written (see boardIdmaBurstsInFlight).
  std::atomic<uint32_t> inFlight{0};
  std::atomic<bool> request{false};
  std::mutex m;  // the mover's jobs
  std::condition_variable cv;
  int jobs = 0;
  bool running = false;
};

Unit& unit() {
  static Unit* u = new Unit;  // never destroyed: its thread may outlive main
  return *u;
}

void writePram32(const Channel& c, uint32_t at, uint32_t value) {
  boardRegModify(c.pram + at, 4, 0xFFFFFFFFu, value);
}

// Moves what is due on one channel: bursts while the request line and the channel's pin say so,
// each read from the source as one burst and written at once. Returns the vector to deliver
// (0 for none).
int pump(Unit& u, int index) {
  std::lock_guard<std::mutex> g(u.channels);
  Channel& c = u.ch[index];
  for (;;) {
    if (!c.active || !(immrRead16(PCSO) & c.pin) || !u.request.load()) return 0;
    if (!boardsim::busWindowHolds(c.pointer, BURST)) {
      ++u.counts.refused;
      return 0;  // the channel stalls: nothing is taken from the source
    }
    // Settled only once the pointer below is moved too: a stop that reads it sees the burst.
    struct Settle {
      Unit& u;
      ~Settle() { --u.inFlight; }
    } settle{u};
    ++u.inFlight;
    uint32_t words[BURST / 4];
    boardCsReadBurst32(c.source, words, BURST / 4);
    uint8_t burst[BURST];
    for (uint32_t w = 0; w < BURST / 4; ++w) {
      burst[4 * w] = static_cast<uint8_t>(words[w] >> 24);
      burst[4 * w + 1] = static_cast<uint8_t>(words[w] >> 16);
      burst[4 * w + 2] = static_cast<uint8_t>(words[w] >> 8);
      burst[4 * w + 3] = static_cast<uint8_t>(words[w]);
    }
    boardBusWrite(c.pointer, burst, BURST);
    ++u.counts.bursts;
    c.moved += BURST;
    if (!c.endless) {
      c.pointer += BURST;
      c.remaining = c.remaining > BURST ? c.remaining - BURST : 0;
    }
    writePram32(c, 0x08, c.pointer);
    writePram32(c, 0x14, c.moved);
    if (!c.endless && c.remaining == 0) {
      c.active = false;
      ++u.counts.completions;
      boardRegModify(c.idsr, 1, 0, IDSR_DONE);
      boardRegModify(CIPR, 4, 0, c.cpmBit);
      return (immrRead32(CIMR) & c.cpmBit) ? c.vector : 0;
    }
  }
}

void moverThread() {
  Unit& u = unit();
  for (;;) {
    // Only the kicks seen before this look are settled by it: one that comes while the channels
    // are pumped keeps its job (and its hold) for the next look, or its channel would wait for a
    // kick that never comes while the clock runs on.
    int taken;
    {
      std::unique_lock<std::mutex> lock(u.m);
      u.cv.wait(lock, [&] { return u.jobs > 0; });
      taken = u.jobs;
    }
    for (int i = 0; i < 2; ++i) {
      const int vector = pump(u, i);
      if (vector != 0) osIntDeliver(vector);
    }
    {
      std::lock_guard<std::mutex> g(u.m);
      u.jobs -= taken;
    }
    while (taken-- > 0) osClockRelease();
  }
}

// Hands the mover a look at the channels; the clock stays held until it has looked.
void kick() {
  Unit& u = unit();
  osClockHold();
  std::lock_guard<std::mutex> g(u.m);
  if (!u.running) {
    std::thread(moverThread).detach();
    u.running = true;
  }
  ++u.jobs;
  u.cv.notify_one();
}

void onCpcr(void*, uint32_t, uint32_t, uint32_t written) {
  if (!(written & CPCR_FLG)) return;
  const uint16_t opcode = (written >> 8) & 0xF;
  const uint16_t code = (written >> 4) & 0xF;
  Unit& u = unit();
  bool started = false;
  {
    std::lock_guard<std::mutex> g(u.channels);
    for (Channel& c : u.ch) {
      if (c.code != code) continue;
      if (opcode == OP_STOP) {
        c.active = false;
      } else if (opcode == OP_INIT) {
        const uint32_t table = immrRead16(c.pram);
        const uint16_t mode = immrRead16(c.pram + 2);
        const uint32_t bd = DPRAM + table;
        const uint16_t status = immrRead16(bd);
        c.endless = (mode & MODE_ENDLESS) != 0;
        c.remaining = immrRead32(bd + 4);
        c.source = immrRead32(bd + 8);
        c.destination = immrRead32(bd + 12);
        c.pointer = c.destination;
        c.moved = 0;
        c.active = (status & BD_READY) != 0 && (c.endless || c.remaining > 0);
        writePram32(c, 0x08, c.pointer);
        writePram32(c, 0x14, 0);
        started = c.active;
      }
    }
  }
  boardRegModify(CPCR, 2, CPCR_FLG, 0);  // commands are done at once
  if (started) kick();
}

void onPcso(void*, uint32_t, uint32_t, uint32_t) { kick(); }

}  // namespace

namespace boardsim {

void idmaReset() {
  Unit& u = unit();
  static bool watching = false;
  if (!watching) {
    boardRegWatch(CPCR, 2, BoardRegMode::Plain, onCpcr, &u);
    boardRegWatch(PCSO, 2, BoardRegMode::Plain, onPcso, &u);
    boardRegWatch(IDSR1, 1, BoardRegMode::OneToClear, nullptr, &u);
    boardRegWatch(IDSR2, 1, BoardRegMode::OneToClear, nullptr, &u);
    boardRegWatch(CIPR, 4, BoardRegMode::OneToClear, nullptr, &u);
    watching = true;
  }
  std::lock_guard<std::mutex> g(u.channels);
  for (Channel& c : u.ch) c.active = false;
  u.counts = IdmaCounts{};
  u.request = false;
}

}  // namespace boardsim

void boardIdmaRequest(bool asserted) {
  const bool was = unit().request.exchange(asserted);
  if (asserted && !was) kick();
}

uint32_t boardIdmaBurstsInFlight() { return unit().inFlight.load(); }

IdmaCounts idmaCounts() {
  std::lock_guard<std::mutex> g(unit().channels);
  return unit().counts;
}
