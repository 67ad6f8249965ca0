// The facilities the board's units share: the register-write watch table, the bus-address windows
// through which units copy to and from memory, and the board-wide event sequence.
#include "platform/board/board_units.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "platform/board/board_internal.h"

namespace {

// Keeps two process-wide tables, each behind its own mutex. Watches enter the first through
// boardRegWatch; regWatchedAs reports what the watches ask of a register range, and regWritten
// calls the watchers a write overlaps. The second maps bus addresses to host memory: busAssign and
// boardBusMap add windows, and every copy looks its range up with windowOf and runs memcpy under
// the same lock that removal takes. Windows carry a DMA flag that decides which read, write and
// unmap calls accept them. The event counter is a lone atomic that needs neither lock.
struct Watch {
  uint32_t offset;
  uint32_t width;
  BoardRegMode mode;
  BoardRegWatcher watcher;
  void* context;
};

struct WatchTable {
  std::mutex m;
  std::vector<Watch> watches;
  // Per register word, what the watches on it want (REG_WATCH_* bits), kept with the table so a
  // write to a register nobody watches costs one load and no lock.
  std::atomic<uint8_t> wordFlags[BOARD_IMMR_SIZE / 4] = {};
};

WatchTable& watchTable() {
  static WatchTable* table = new WatchTable;  // never destroyed: device threads may outlive main
  return *table;
}

// Both ranges are half-open, so neighbours do not overlap: a watch at 4 of width 4 ends at 8, and
// a write at 8 misses it.
bool overlaps(const Watch& w, uint32_t offset, uint32_t width) {
  return offset < w.offset + w.width && w.offset < offset + width;
}

// Bus space handed out to windows: clear of 0 (no address) and of the top, in 32-byte steps.
constexpr uint32_t BUS_FIRST = 0x10000000;
constexpr uint32_t BUS_END = 0xF0000000;
constexpr uint32_t BUS_ALIGN = 32;

// The length is the one asked for, not rounded up to 32, so copies are bounded by the real memory
// and not by the padding after it.
struct Window {
  uintptr_t host;
  size_t length;
  bool dma;
};

struct BusTable {
  std::mutex m;
  std::map<uint32_t, Window> windows;  // by bus address
  uint32_t cursor = BUS_FIRST;         // next-fit: a freed address is not handed out at once
};

BusTable& bus() {
  static BusTable* table = new BusTable;
  return *table;
}

// A free span of `span` bytes at or after the cursor (wrapping once), or 0. Lock held.
uint32_t findFree(BusTable& t, uint64_t span) {
  // The first pass searches from the cursor to the end of bus space, the second from BUS_FIRST
  // over everything, which finds gaps left behind the cursor.
  for (int pass = 0; pass < 2; ++pass) {
    uint64_t at = pass == 0 ? t.cursor : BUS_FIRST;
    auto next = t.windows.lower_bound(static_cast<uint32_t>(at));
    if (next != t.windows.begin()) {
      auto prev = std::prev(next);
      // The window before the start may reach past it, so the search moves to that window's
      // rounded end. A window at 0x10000000 of length 100 occupies 128 bytes, giving 0x10000080.
      uint64_t prevEnd = uint64_t{prev->first} + (prev->second.length + BUS_ALIGN - 1) /
                                                     BUS_ALIGN * BUS_ALIGN;
      if (prevEnd > at) at = prevEnd;
    }
    // Walks the gaps in address order: each gap runs from `at` to the next window, or to BUS_END
    // after the last one. The sums are 64-bit so that they cannot wrap.
    for (;;) {
      uint64_t limit = next == t.windows.end() ? BUS_END : next->first;
      if (at + span <= limit) return static_cast<uint32_t>(at);
      if (next == t.windows.end()) break;
      at = uint64_t{next->first} + (next->second.length + BUS_ALIGN - 1) / BUS_ALIGN * BUS_ALIGN;
      ++next;
    }
  }
  return 0;
}

// The window holding [address, address + length), or null. Lock held.
const Window* windowOf(BusTable& t, uint32_t address, size_t length, uint32_t* base) {
  // Steps back from the first window above the address to the last one starting at or below it,
  // the only candidate because windows do not overlap.
  auto it = t.windows.upper_bound(address);
  if (it == t.windows.begin()) return nullptr;
  --it;
  size_t into = address - it->first;
  // Compares with the space left instead of adding, which could overflow. In a 100-byte window, 8
  // bytes at offset 96 fail because 4 remain. A zero length would pass at the very end, so callers
  // deal with it first.
  if (into > it->second.length || length > it->second.length - into) return nullptr;
  *base = it->first;
  return &it->second;
}

}  // namespace

// ---- watchers -------------------------------------------------------------------------------

namespace {

// Rebuilds the per-word flags from the watches. Table lock held.
void refreshWordFlags(WatchTable& t) {
  uint8_t flags[BOARD_IMMR_SIZE / 4] = {};
  for (const Watch& w : t.watches) {
    uint8_t bits = (w.watcher ? boardsim::REG_WATCH_CALL : 0) |
                   (w.mode == BoardRegMode::OneToClear ? boardsim::REG_WATCH_ONE_TO_CLEAR : 0);
    // The last word comes from the last byte covered: offset 6, width 4 ends at byte 9 and marks
    // words 1 and 2.
    for (uint32_t word = w.offset / 4; word <= (w.offset + w.width - 1) / 4; ++word)
      flags[word] |= bits;
  }
  // Publishing from a finished local array means a word that stays watched never reads as 0 to the
  // lock-free check during a rebuild.
  for (size_t i = 0; i < BOARD_IMMR_SIZE / 4; ++i)
    t.wordFlags[i].store(flags[i], std::memory_order_release);
}

}  // namespace

int boardRegWatch(uint32_t offset, uint32_t width, BoardRegMode mode, BoardRegWatcher watcher,
                  void* context) {
  // The offset is tested first so that the subtraction cannot wrap below zero.
  if (width == 0 || offset > BOARD_IMMR_SIZE || width > BOARD_IMMR_SIZE - offset) return -1;
  std::lock_guard<std::mutex> g(watchTable().m);
  watchTable().watches.push_back(Watch{offset, width, mode, watcher, context});
  refreshWordFlags(watchTable());
  return 0;
}

void boardRegUnwatch(void* context) {
  std::lock_guard<std::mutex> g(watchTable().m);
  auto& w = watchTable().watches;
  std::erase_if(w, [context](const Watch& x) { return x.context == context; });
  refreshWordFlags(watchTable());
}

namespace boardsim {

unsigned regWatchedAs(uint32_t offset, uint32_t width) {
  WatchTable& t = watchTable();
  uint8_t any = 0;
  // Width must be nonzero and the range inside the register block, since these values index the
  // flags directly.
  for (uint32_t word = offset / 4; word <= (offset + width - 1) / 4; ++word)
    any |= t.wordFlags[word].load(std::memory_order_acquire);
  if (any == 0) return 0;
  // A watched word: the watches say exactly which bytes they cover.
  unsigned bits = 0;
  // Flags are per word, so a hit may be false: a watch on bytes 0 and 1 also flags a write to
  // bytes 2 and 3, which this pass reduces to 0.
  std::lock_guard<std::mutex> g(t.m);
  for (const Watch& w : t.watches) {
    if (!overlaps(w, offset, width)) continue;
    if (w.watcher) bits |= REG_WATCH_CALL;
    if (w.mode == BoardRegMode::OneToClear) bits |= REG_WATCH_ONE_TO_CLEAR;
  }
  return bits;
}

void regWritten(uint32_t offset, uint32_t width, uint32_t written) {
  std::vector<Watch> due;
  {
    std::lock_guard<std::mutex> g(watchTable().m);
    for (const Watch& w : watchTable().watches)
      if (w.watcher && overlaps(w, offset, width)) due.push_back(w);
  }
  // Called from copies after the lock is dropped, so a watcher may itself add or remove watches
  // without deadlocking on the mutex.
  for (const Watch& w : due) w.watcher(w.context, offset, width, written);
}

uint32_t busAssign(uintptr_t host, size_t length) {
  if (host == 0 || length == 0 || length > BUS_END - BUS_FIRST) return 0;
  BusTable& t = bus();
  std::lock_guard<std::mutex> g(t.m);
  uint64_t span = (uint64_t{length} + BUS_ALIGN - 1) / BUS_ALIGN * BUS_ALIGN;
  uint32_t at = findFree(t, span);
  if (at == 0) return 0;
  t.windows[at] = Window{host, length, true};
  // Moves past the new span, going back to BUS_FIRST when it ends exactly at BUS_END. Spans are
  // multiples of 32, which keeps the cursor aligned.
  t.cursor = static_cast<uint32_t>(at + span < BUS_END ? at + span : BUS_FIRST);
  return at;
}

void busRelease(uint32_t busAddress) {
  std::lock_guard<std::mutex> g(bus().m);
  bus().windows.erase(busAddress);
}

bool busWindowHolds(uint32_t busAddress, size_t length) {
  if (length == 0) return false;
  std::lock_guard<std::mutex> g(bus().m);
  uint32_t base = 0;
  return windowOf(bus(), busAddress, length, &base) != nullptr;
}

bool dmaBusContains(uint32_t busAddress, size_t length) {
  if (length == 0) return false;
  std::lock_guard<std::mutex> g(bus().m);
  uint32_t base = 0;
  const Window* w = windowOf(bus(), busAddress, length, &base);
  return w != nullptr && w->dma;
}

bool dmaBusRead(uint32_t busAddress, void* out, size_t length) {
  if (length == 0 || out == nullptr) return false;
  std::lock_guard<std::mutex> g(bus().m);
  uint32_t base = 0;
  const Window* w = windowOf(bus(), busAddress, length, &base);
  if (w == nullptr || !w->dma) return false;
  // The lock is held through the copy, so busRelease cannot remove the window halfway.
  std::memcpy(out, reinterpret_cast<const void*>(w->host + (busAddress - base)), length);
  return true;
}

bool dmaBusWrite(uint32_t busAddress, const void* data, size_t length) {
  if (length == 0 || data == nullptr) return false;
  std::lock_guard<std::mutex> g(bus().m);
  uint32_t base = 0;
  const Window* w = windowOf(bus(), busAddress, length, &base);
  if (w == nullptr || !w->dma) return false;
  std::memcpy(reinterpret_cast<void*>(w->host + (busAddress - base)), data, length);
  return true;
}

uint32_t busSpaceEnd() { return BUS_END; }

}  // namespace boardsim

// ---- bus addresses --------------------------------------------------------------------------

uint32_t boardBusAddress(const void* pointer) {
  uint32_t blockBus = 0;
  uintptr_t blockHost = 0;
  if (!boardsim::dmaBlockOf(reinterpret_cast<uintptr_t>(pointer), &blockHost, &blockBus))
    return 0;
  return blockBus + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer) - blockHost);
}

uint32_t boardBusMap(const void* pointer, size_t length) {
  if (pointer == nullptr || length == 0) return 0;
  uintptr_t host = reinterpret_cast<uintptr_t>(pointer);
  if (boardsim::dmaContains(host, length)) return boardBusAddress(pointer);
  uint32_t at = boardsim::busAssign(host, length);
  if (at != 0) {
    std::lock_guard<std::mutex> g(bus().m);
    // busAssign marks every window as DMA. Clearing the flag makes dmaBusRead and dmaBusWrite
    // refuse this one and lets boardBusUnmap erase it.
    bus().windows[at].dma = false;
  }
  return at;
}

int boardBusUnmap(uint32_t busAddress) {
  std::lock_guard<std::mutex> g(bus().m);
  auto it = bus().windows.find(busAddress);
  if (it == bus().windows.end()) {
    // An address inside a DMA block: nothing was made, nothing to end.
    uint32_t base = 0;
    const Window* w = windowOf(bus(), busAddress, 1, &base);
    // An address in the middle of a mapped window gives -1 and leaves the window open; only its
    // start address ends it.
    return w != nullptr && w->dma ? 0 : -1;
  }
  // A DMA block's window stays in place here; busRelease is what removes it.
  if (it->second.dma) return 0;
  bus().windows.erase(it);
  return 0;
}

bool boardBusRead(uint32_t busAddress, void* out, size_t length) {
  // An empty copy succeeds at any address, unlike dmaBusRead, which returns false for it.
  if (length == 0) return true;
  std::lock_guard<std::mutex> g(bus().m);
  uint32_t base = 0;
  const Window* w = windowOf(bus(), busAddress, length, &base);
  if (!w || !out) return false;
  std::memcpy(out, reinterpret_cast<const void*>(w->host + (busAddress - base)), length);
  return true;
}

bool boardBusWrite(uint32_t busAddress, const void* data, size_t length) {
  if (length == 0) return true;
  std::lock_guard<std::mutex> g(bus().m);
  uint32_t base = 0;
  const Window* w = windowOf(bus(), busAddress, length, &base);
  if (!w || !data) return false;
  std::memcpy(reinterpret_cast<void*>(w->host + (busAddress - base)), data, length);
  return true;
}

size_t boardBusWindowCount() {
  std::lock_guard<std::mutex> g(bus().m);
  return bus().windows.size();
}

// ---- event sequence -------------------------------------------------------------------------

uint64_t boardEventSequenceNext() {
  static std::atomic<uint64_t> last{0};
  // The atomic pre-increment gives each caller a distinct number, starting at 1.
  return ++last;
}
