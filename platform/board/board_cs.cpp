// Chip-select windows of the external bus and the interface unit's interrupt lines, as described
// in board_units.h.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <vector>
#include <mutex>
#include <thread>

#include "platform/board/board_internal.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

namespace {

struct CsWindow {
  uint32_t base;
  uint32_t size;
  BoardCsDevice device;
};

// The windows as one immutable table, replaced whole on attach and detach and read without a
// lock: every access of the firmware to a device goes through here. Replaced tables are kept
// (attaches are few, a test's or a start's handful), so a reader never finds its table gone.
struct CsTable {
  std::mutex m;  // serialises attach and detach
  std::atomic<const std::vector<CsWindow>*> current{new std::vector<CsWindow>};
  std::vector<std::unique_ptr<const std::vector<CsWindow>>> retired;
};

CsTable& cs() {
  static CsTable* table = new CsTable;  // never destroyed: device threads may outlive main
  return *table;
}

// Publishes a new table. Lock held.
void publish(CsTable& t, std::vector<CsWindow> windows) {
  const std::vector<CsWindow>* old =
      t.current.exchange(new std::vector<CsWindow>(std::move(windows)), std::memory_order_acq_rel);
  t.retired.emplace_back(old);
}

bool baseMapped(uint32_t base) {
  for (int bank = 0; bank < 8; ++bank) {
    const uint32_t br = immrRead32(BOARD_BR0 + 8 * bank);
    if ((br & 1u) && (br & 0xFFFF8000u) == base) return true;
  }
  return false;
}

// The window holding the address while its chip select is programmed, with the offset into it.
bool find(uint32_t address, BoardCsDevice* device, uint32_t* offset) {
  for (const CsWindow& w : *cs().current.load(std::memory_order_acquire)) {
    if (address < w.base || address - w.base >= w.size) continue;
    *device = w.device;
    *offset = address - w.base;
    return baseMapped(w.base);
  }
  return false;
}

// The interrupt thread: vectors waiting for delivery, each holding the virtual clock.
struct Delivery {
  std::mutex m;
  std::condition_variable cv;
  std::deque<int> vectors;
  bool running = false;
  uint32_t undelivered = 0;  // SIPEND bits raised and not yet handed to the thread
};

Delivery& delivery() {
  static Delivery* d = new Delivery;
  return *d;
}

void deliveryThread() {
  Delivery& d = delivery();
  for (;;) {
    int vector;
    {
      std::unique_lock<std::mutex> lock(d.m);
      d.cv.wait(lock, [&] { return !d.vectors.empty(); });
      vector = d.vectors.front();
      d.vectors.pop_front();
    }
    osIntDeliver(vector);
    osClockRelease();
  }
}

void queueVectorLocked(Delivery& d, int vector) {
  osClockHold();
  if (!d.running) {
    std::thread(deliveryThread).detach();
    d.running = true;
  }
  d.vectors.push_back(vector);
  d.cv.notify_one();
}

// Lines raised while masked are delivered when SIMASK lets them through.
void onSimask(void*, uint32_t, uint32_t, uint32_t) {
  Delivery& d = delivery();
  std::lock_guard<std::mutex> g(d.m);
  const uint32_t due = d.undelivered & immrRead32(BOARD_SIMASK) & immrRead32(BOARD_SIPEND);
  for (int irq = 0; irq < 8; ++irq) {
    if (!(due & boardIrqBit(irq))) continue;
    d.undelivered &= ~boardIrqBit(irq);
    queueVectorLocked(d, boardIrqVector(irq));
  }
}

void onSipend(void*, uint32_t, uint32_t, uint32_t) {
  Delivery& d = delivery();
  std::lock_guard<std::mutex> g(d.m);
  d.undelivered &= immrRead32(BOARD_SIPEND);  // a cleared line forgets its pending delivery
}

}  // namespace

namespace boardsim {

void siuReset() {
  static bool watching = false;
  if (!watching) {
    boardRegWatch(BOARD_SIPEND, 4, BoardRegMode::OneToClear, onSipend, &delivery());
    boardRegWatch(BOARD_SIMASK, 4, BoardRegMode::Plain, onSimask, &delivery());
    watching = true;
  }
  std::lock_guard<std::mutex> g(delivery().m);
  delivery().undelivered = 0;
}

}  // namespace boardsim

int boardCsAttach(uint32_t base, uint32_t size, const BoardCsDevice& device) {
  if (size == 0) return -1;
  CsTable& t = cs();
  std::lock_guard<std::mutex> g(t.m);
  std::vector<CsWindow> windows = *t.current.load(std::memory_order_acquire);
  for (const CsWindow& w : windows)
    if (base < w.base + w.size && w.base < base + size) return -1;
  windows.push_back(CsWindow{base, size, device});
  publish(t, std::move(windows));
  return 0;
}

void boardCsDetach(uint32_t base) {
  CsTable& t = cs();
  std::lock_guard<std::mutex> g(t.m);
  std::vector<CsWindow> windows = *t.current.load(std::memory_order_acquire);
  std::erase_if(windows, [base](const CsWindow& w) { return w.base == base; });
  publish(t, std::move(windows));
}

uint32_t boardCsRead32(uint32_t busAddress) {
  BoardCsDevice device;
  uint32_t offset = 0;
  if (!find(busAddress, &device, &offset) || device.read == nullptr) return 0xFFFFFFFFu;
  return device.read(device.context, offset);
}

void boardCsWrite32(uint32_t busAddress, uint32_t value) {
  BoardCsDevice device;
  uint32_t offset = 0;
  if (!find(busAddress, &device, &offset) || device.write == nullptr) return;
  device.write(device.context, offset, value);
}

size_t boardCsReadBurst32(uint32_t busAddress, uint32_t* words, size_t count) {
  BoardCsDevice device;
  uint32_t offset = 0;
  const bool mapped = find(busAddress, &device, &offset);
  if (mapped && device.readBurst != nullptr) return device.readBurst(device.context, offset, words, count);
  for (size_t i = 0; i < count; ++i)
    words[i] = mapped && device.read != nullptr ? device.read(device.context, offset) : 0xFFFFFFFFu;
  return count;
}

uint8_t boardCsRead8(uint32_t busAddress) {
  BoardCsDevice device;
  uint32_t offset = 0;
  if (!find(busAddress, &device, &offset) || device.read8 == nullptr) return 0xFF;
  return device.read8(device.context, offset);
}

void boardCsWrite8(uint32_t busAddress, uint8_t value) {
  BoardCsDevice device;
  uint32_t offset = 0;
  if (!find(busAddress, &device, &offset) || device.write8 == nullptr) return;
  device.write8(device.context, offset, value);
}

void boardIrqRaise(int irq) {
  if (irq < 0 || irq > 7) return;
  Delivery& d = delivery();
  std::lock_guard<std::mutex> g(d.m);
  boardRegModify(BOARD_SIPEND, 4, 0, boardIrqBit(irq));
  if (immrRead32(BOARD_SIMASK) & boardIrqBit(irq)) {
    d.undelivered &= ~boardIrqBit(irq);
    queueVectorLocked(d, boardIrqVector(irq));
  } else {
    d.undelivered |= boardIrqBit(irq);
  }
}

void boardIntDeliverLater(int vector) {
  Delivery& d = delivery();
  std::lock_guard<std::mutex> g(d.m);
  queueVectorLocked(d, vector);
}
