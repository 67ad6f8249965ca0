// The board's identity and its processor's internal registers: the configuration that says which
// board this is, the identification queries, the simulated internal register block (big-endian,
// shared with the device models' threads), the guarded read-modify-write section, the processor
// clock derived from the PLL word, and the memory map that ties all regions together.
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
  // A task writes while a device model's thread polls: every access takes the lock, so neither
  // ever sees half of a 16- or 32-bit register.
  std::mutex m;
  alignas(8) uint8_t bytes[BOARD_IMMR_SIZE] = {};
};

Immr& immr() {
  static Immr* block = new Immr;
  return *block;
}

bool immrInRange(uint32_t offset, size_t width) {
  return offset <= BOARD_IMMR_SIZE && width <= BOARD_IMMR_SIZE - offset;
}

void immrStoreLocked(uint32_t offset, size_t width, uint32_t value) {
  for (size_t i = width; i-- > 0;) {
    immr().bytes[offset + i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

uint32_t immrLoadLocked(uint32_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | immr().bytes[offset + i];
  return value;
}

uint32_t immrRead(uint32_t offset, size_t width) {
  if (!immrInRange(offset, width)) return 0;
  std::lock_guard<std::mutex> g(immr().m);
  return immrLoadLocked(offset, width);
}

// A firmware write: one-to-clear registers keep the bits written as 0; watchers of the register
// run after the store, outside the lock, so they may read and change registers themselves.
void immrWrite(uint32_t offset, size_t width, uint32_t value) {
  if (!immrInRange(offset, width)) return;
  const uint32_t w = static_cast<uint32_t>(width);
  const bool oneToClear = boardsim::regOneToClear(offset, w);
  {
    std::lock_guard<std::mutex> g(immr().m);
    immrStoreLocked(offset, width, oneToClear ? immrLoadLocked(offset, width) & ~value : value);
  }
  boardsim::regWritten(offset, w, value);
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
  {
    std::lock_guard<std::mutex> g(immr().m);
    std::memset(immr().bytes, 0, sizeof immr().bytes);
  }
  immrWrite32(BOARD_IMMR_PLPRCR, newConfig.plprcr);
  {
    std::lock_guard<std::mutex> g(mpuGuard().m);
    mpuGuard().keys.clear();
  }
  boardsim::scc2Reset();
  boardsim::siuReset();
  boardsim::idmaReset();
  if (boardsim::nvramOpen(state, newConfig) != 0) return -1;
  if (boardsim::clockOpen(state) != 0) return -1;
  return 0;
}

const BoardConfig& boardConfig() { return config(); }

// ---- identification -------------------------------------------------------------------------

uint32_t tq3Version() { return config().version; }
const char* sysModel() { return config().model.c_str(); }
const char* sysBspRev() { return config().bspRevision.c_str(); }

void sysCpmEnetAddr(uint8_t address[6]) {
  if (address) std::memcpy(address, config().ethernet, 6);
}

// ---- internal registers ---------------------------------------------------------------------

uintptr_t vxImmrGet() { return reinterpret_cast<uintptr_t>(immr().bytes); }
uint8_t immrRead8(uint32_t offset) { return static_cast<uint8_t>(immrRead(offset, 1)); }
uint16_t immrRead16(uint32_t offset) { return static_cast<uint16_t>(immrRead(offset, 2)); }
uint32_t immrRead32(uint32_t offset) { return immrRead(offset, 4); }
void immrWrite8(uint32_t offset, uint8_t value) { immrWrite(offset, 1, value); }
void immrWrite16(uint32_t offset, uint16_t value) { immrWrite(offset, 2, value); }
void immrWrite32(uint32_t offset, uint32_t value) { immrWrite(offset, 4, value); }

uint32_t boardRegModify(uint32_t offset, uint32_t width, uint32_t clearBits, uint32_t setBits) {
  if ((width != 1 && width != 2 && width != 4) || !immrInRange(offset, width)) return 0;
  std::lock_guard<std::mutex> g(immr().m);
  uint32_t value = (immrLoadLocked(offset, width) & ~clearBits) | setBits;
  immrStoreLocked(offset, width, value);
  return immrLoadLocked(offset, width);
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
