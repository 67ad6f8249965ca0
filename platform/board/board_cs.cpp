// Chip-select windows of the external bus and the interface unit's interrupt lines, as described
// in board_units.h.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/board/board_internal.h"
#include "platform/board/board_units.h"
#include "platform/kernel/kernel.h"

namespace {

struct CsWindow {
  uint32_t size;
  BoardCsDevice device;
};

struct CsTable {
  std::mutex m;
  std::map<uint32_t, CsWindow> windows;  // by base
};

CsTable& cs() {
  static CsTable* table = new CsTable;  // never destroyed: device threads may outlive main
  return *table;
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
  uint32_t base = 0;
  {
    std::lock_guard<std::mutex> g(cs().m);
    auto it = cs().windows.upper_bound(address);
    if (it == cs().windows.begin()) return false;
    --it;
    if (address - it->first >= it->second.size) return false;
    base = it->first;
    *device = it->second.device;
    *offset = address - base;
  }
  return baseMapped(base);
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
  std::lock_guard<std::mutex> g(cs().m);
  for (const auto& [b, w] : cs().windows)
    if (base < b + w.size && b < base + size) return -1;
  cs().windows[base] = CsWindow{size, device};
  return 0;
}

void boardCsDetach(uint32_t base) {
  std::lock_guard<std::mutex> g(cs().m);
  cs().windows.erase(base);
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
