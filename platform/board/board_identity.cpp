// The board's identity and its processor's internal registers: the configuration that says which
// board this is, the identification queries, the simulated internal register block (big-endian,
// shared with the device models' threads), the guarded read-modify-write section, the processor
// clock derived from the PLL word, and the memory map that ties all regions together.
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/board/board_internal.h"
#include "platform/board/board_units.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

namespace {

BoardConfig& config() {
  static BoardConfig* value = new BoardConfig;  // never destroyed: device threads may outlive main
  return *value;
}

struct Immr {
  // A task writes while a device model's thread polls. Every access is one atomic operation on
  // the aligned 32-bit word that holds it (a read-modify-write of a narrower register is a
  // compare-and-swap of its word), so neither side ever sees half of a 16- or 32-bit register and
  // no access takes a lock: the register block is the hottest path of the simulated board. The
  // words hold the bytes in memory order, high byte first, as the board's raw window shows them.
  alignas(8) uint32_t words[BOARD_IMMR_SIZE / 4] = {};
};

Immr& immr() {
  static Immr* block = new Immr;
  return *block;
}

bool immrInRange(uint32_t offset, size_t width) {
  return offset <= BOARD_IMMR_SIZE && width <= BOARD_IMMR_SIZE - offset;
}

std::atomic_ref<uint32_t> immrWord(uint32_t offset) { return std::atomic_ref<uint32_t>(immr().words[offset / 4]); }

// A memory-order word as a big-endian number, and back.
uint32_t wordValue(uint32_t memory) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(memory);
  return memory;
}

// The part [offset, offset + width) of a word's value (width 1, 2 or 4, inside the word).
uint32_t fieldOf(uint32_t value, uint32_t offset, size_t width) {
  const uint32_t shift = 8 * (4 - (offset % 4) - static_cast<uint32_t>(width));
  const uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
  return (value >> shift) & mask;
}

uint32_t withField(uint32_t value, uint32_t offset, size_t width, uint32_t field) {
  const uint32_t shift = 8 * (4 - (offset % 4) - static_cast<uint32_t>(width));
  const uint32_t mask = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
  return (value & ~(mask << shift)) | ((field & mask) << shift);
}

bool insideOneWord(uint32_t offset, size_t width) { return offset % 4 + width <= 4; }

uint32_t immrLoad(uint32_t offset, size_t width) {
  if (insideOneWord(offset, width))
    return fieldOf(wordValue(immrWord(offset).load(std::memory_order_acquire)), offset, width);
  // A misaligned access straddles two words: byte by byte, as the bus would split it.
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value = value << 8 | fieldOf(wordValue(immrWord(offset + static_cast<uint32_t>(i)).load(
                                     std::memory_order_acquire)),
                                 offset + static_cast<uint32_t>(i), 1);
  return value;
}

// Stores one byte of a word in one step.
void immrStoreByte(uint32_t offset, uint32_t byte) {
  std::atomic_ref<uint32_t> word = immrWord(offset);
  uint32_t old = word.load(std::memory_order_relaxed);
  while (!word.compare_exchange_weak(
      old, wordValue(withField(wordValue(old), offset, 1, byte)), std::memory_order_acq_rel,
      std::memory_order_relaxed)) {
  }
}

// Replaces the register at [offset, offset + width) by update(old) in one step; the new value.
template <typename F>
uint32_t immrUpdate(uint32_t offset, size_t width, F update) {
  if (insideOneWord(offset, width)) {
    std::atomic_ref<uint32_t> word = immrWord(offset);
    uint32_t old = word.load(std::memory_order_relaxed);
    uint32_t next;
    do {
      next = wordValue(withField(wordValue(old), offset, width,
                                 update(fieldOf(wordValue(old), offset, width))));
    } while (!word.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                         std::memory_order_relaxed));
    return fieldOf(wordValue(next), offset, width);
  }
  const uint32_t value = update(immrLoad(offset, width));
  for (size_t i = 0; i < width; ++i) {
    const uint32_t at = offset + static_cast<uint32_t>(i);
    const uint32_t byte = (value >> (8 * (width - 1 - i))) & 0xFFu;
    immrStoreByte(at, byte);
  }
  return immrLoad(offset, width);
}

uint32_t immrRead(uint32_t offset, size_t width) {
  if (!immrInRange(offset, width)) return 0;
  return immrLoad(offset, width);
}

// A firmware write: one-to-clear registers keep the bits written as 0; watchers of the register
// run after the store, so they may read and change registers themselves.
void immrWrite(uint32_t offset, size_t width, uint32_t value) {
  if (!immrInRange(offset, width)) return;
  const uint32_t w = static_cast<uint32_t>(width);
  const unsigned watched = boardsim::regWatchedAs(offset, w);
  if (watched & boardsim::REG_WATCH_ONE_TO_CLEAR)
    immrUpdate(offset, width, [value](uint32_t old) { return old & ~value; });
  else
    immrUpdate(offset, width, [value](uint32_t) { return value; });
  if (watched & boardsim::REG_WATCH_CALL) boardsim::regWritten(offset, w, value);
}

struct MpuGuard {
  std::mutex m;
  std::vector<int> keys;  // one interrupt-lock key per open begin
};

MpuGuard& mpuGuard() {
  static MpuGuard* guard = new MpuGuard;
  return *guard;
}

}  // namespace

int boardConfigure(const BoardConfig& newConfig) {
  std::string state = osFsStateFolder();
  if (state.empty()) return -1;
  config() = newConfig;
  for (uint32_t& word : immr().words) std::atomic_ref<uint32_t>(word).store(0);
  immrWrite32(BOARD_IMMR_PLPRCR, newConfig.plprcr);
  immrWrite32(BOARD_OR0, BOARD_BOOT_OR0);
  immrWrite32(BOARD_BR0, BOARD_BOOT_BR0);
  {
    std::lock_guard<std::mutex> g(mpuGuard().m);
    mpuGuard().keys.clear();
  }
  boardsim::scc2Reset();
  boardsim::siuReset();
  boardsim::idmaReset();
  boardsim::spiReset();
  if (boardsim::nvramOpen(state, newConfig) != 0) return -1;
  if (boardsim::clockOpen(state) != 0) return -1;
  return 0;
}

const BoardConfig& boardConfig() { return config(); }

BoardConfig boardConfigForVersion(uint32_t version) {
  BoardConfig c;
  c.version = version;
  if (version != 1) c.bspRevision = "tq3 1.2/3";  // the same release, without the 'T' mark
  return c;
}

// ---- identification -------------------------------------------------------------------------

uint32_t tq3Version() { return config().version; }
const char* sysModel() { return config().model.c_str(); }
const char* sysBspRev() { return config().bspRevision.c_str(); }

void sysCpmEnetAddr(uint8_t address[6]) {
  if (address) std::memcpy(address, config().ethernet, 6);
}

// ---- internal registers ---------------------------------------------------------------------

uintptr_t vxImmrGet() { return reinterpret_cast<uintptr_t>(immr().words); }
uint8_t immrRead8(uint32_t offset) { return static_cast<uint8_t>(immrRead(offset, 1)); }
uint16_t immrRead16(uint32_t offset) { return static_cast<uint16_t>(immrRead(offset, 2)); }
uint32_t immrRead32(uint32_t offset) { return immrRead(offset, 4); }
void immrWrite8(uint32_t offset, uint8_t value) { immrWrite(offset, 1, value); }
void immrWrite16(uint32_t offset, uint16_t value) { immrWrite(offset, 2, value); }
void immrWrite32(uint32_t offset, uint32_t value) { immrWrite(offset, 4, value); }

uint32_t boardRegModify(uint32_t offset, uint32_t width, uint32_t clearBits, uint32_t setBits) {
  if ((width != 1 && width != 2 && width != 4) || !immrInRange(offset, width)) return 0;
  return immrUpdate(offset, width,
                    [clearBits, setBits](uint32_t old) { return (old & ~clearBits) | setBits; });
}

void beginMPURegAccess() {
  int key = osIntLock();
  std::lock_guard<std::mutex> g(mpuGuard().m);
  mpuGuard().keys.push_back(key);
}

void endMPURegAccess() {
  int key;
  {
    std::lock_guard<std::mutex> g(mpuGuard().m);
    if (mpuGuard().keys.empty()) return;
    key = mpuGuard().keys.back();
    mpuGuard().keys.pop_back();
  }
  osIntUnlock(key);
}

uint32_t boardProcessorHz() {
  uint64_t mf = immrRead32(BOARD_IMMR_PLPRCR) >> 20;
  uint64_t hz = (mf + 1) * 4000000u;
  return hz > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hz);
}

uint32_t MPUMHz() { return ((immrRead32(BOARD_IMMR_PLPRCR) >> 20) + 1) * 4u; }

// ---- memory map -----------------------------------------------------------------------------

bool boardAddressValid(uintptr_t address, size_t length) {
  return boardsim::rangeInside(address, length, vxImmrGet(), BOARD_IMMR_SIZE) ||
         boardsim::nvramContains(address, length) || boardsim::dmaContains(address, length);
}
