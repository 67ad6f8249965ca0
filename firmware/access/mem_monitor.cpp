// Memory-use notes in the trace, the watched-word monitor task "MEM", and the address checks of
// the memory commands that take an address from the shell.
#include "firmware/access/mem_monitor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware/access/enet_log.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/mem_part.h"

// Records free memory per slot and traces the use since, watches one 32-bit word for changes, and
// checks addresses typed at the shell. Starting a watch stores the address and the word's present
// value. The task then polls through memMonitorCheck, which logs a difference and takes the new
// value as the next baseline. Addresses from the shell pass memShellAddress first and are checked
// again at each read, while addresses given to memMonitorStart are read directly.
uint32_t baseMFree[MEM_SLOTS] = {};
uint32_t lastMFree[MEM_SLOTS] = {};
uint32_t* memMonitorAdr = nullptr;
uint32_t memMonitorOldVal = 0;
uint32_t memMonitorMsgCnt = 0;
uint32_t memMonitorMsgMax = 5;
uint32_t memMonitorResolution = 100;
uint8_t memMonitorPaused = 0;
uint8_t memMonitorEnabled = 0;
uint8_t memMonitorInstalled = 0;
uint8_t memMonitorPON = 1;
OsSemId memMonitorSem = nullptr;
char memTaskSwitchMsg[256] = {};

namespace {

// The watched word came from the shell: it is checked against the board's memory map at every
// read, since a DMA block can be given back while it is watched.
bool memMonitorFromShell = false;

// Holds memMonitorSem for a scope; a wait that runs out goes on without it, and then nothing is
// given back.
struct MonitorLock {
  bool held;
  MonitorLock() : held(memMonitorSem && osSemTake(memMonitorSem, MEM_SEM_WAIT_TICKS) == OS_OK) {}
  ~MonitorLock() {
    if (held) osSemGive(memMonitorSem);
  }
  MonitorLock(const MonitorLock&) = delete;
  MonitorLock& operator=(const MonitorLock&) = delete;
};

// Out-of-range slots share the end entries instead of failing: -3 becomes 0 and 20 becomes 15.
int clampSlot(int slot) { return slot < 0 ? 0 : (slot >= MEM_SLOTS ? MEM_SLOTS - 1 : slot); }

// On refusal *value stays untouched, so callers must test the result. The copy by memcpy also
// works for a word that is not aligned.
bool readWatched(uint32_t* value) {
  auto address = reinterpret_cast<uintptr_t>(memMonitorAdr);
  if (memMonitorFromShell && !memAddressAllowed(address, sizeof(uint32_t), false)) return false;
  std::memcpy(value, reinterpret_cast<const void*>(address), sizeof(uint32_t));
  return true;
}

void memMonitorVCheck(const char* format, va_list args) {
  MonitorLock lock;
  if (!memMonitorAdr) return;
  uint32_t value;
  if (!readWatched(&value)) return;
  // A waiting task-switch text forces a report even when the word has not changed.
  if (value == memMonitorOldVal && memTaskSwitchMsg[0] == '\0') return;
  if (memMonitorMsgCnt < memMonitorMsgMax) {
    if (memTaskSwitchMsg[0] != '\0') enetLogMsg("memMonitor: taskSwitchMsg='%s'", memTaskSwitchMsg);
    enetLogMsg("memMonitor: [0x%08lx] 0x%08lx --> 0x%08lx",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(memMonitorAdr)),
               static_cast<unsigned long>(memMonitorOldVal), static_cast<unsigned long>(value));
    if (format) {
      char text[MEM_REPORT_TEXT_MAX + 1];
      std::vsnprintf(text, sizeof text, format, args);
      enetLogMsg("memMonitor: %s", text);
    }
    InstrumentCommErrorHook("memMonitor");
    ++memMonitorMsgCnt;
  }
  // The baseline moves even when the message limit has silenced the report, so later checks
  // compare with the latest value seen.
  memMonitorOldVal = value;
}

}  // namespace

bool memAddressAllowed(uintptr_t address, size_t length, bool write) {
  if (address == 0 || !boardAddressValid(address, length)) return false;
  if (!write) return true;
  uintptr_t flash = bspFlashRsBase();
  size_t flashSize = bspFlashRsSize();
  // Both ranges are half-open. With flash at 0x1000 of size 0x100, 8 bytes at 0x10fc overlap it
  // (0x10fc < 0x1100 and 0x1000 < 0x1104), but 8 bytes at 0x1100 do not.
  bool overlapsFlash = flash != 0 && address < flash + flashSize && flash < address + length;
  return !overlapsFlash;
}

bool memShellAddress(const char* text, size_t length, bool write, uintptr_t* out) {
  if (!text || text[0] == '\0') {
    osPrintf("No address given.\n");
    return false;
  }
  // strtoull reports overflow only through errno and never clears it, so an old error would
  // otherwise refuse a good address.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 0);
  // No digits, trailing characters and overflow are all refused. The minus sign needs its own
  // test, because strtoull accepts it and returns the wrapped value.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    osPrintf("Not an address: '%s'.\n", text);
    return false;
  }
  auto address = static_cast<uintptr_t>(value);
  if (!memAddressAllowed(address, length, write)) {
    osPrintf("Address 0x%llx[0x%zx] is outside the board's %smemory.\n", value, length,
             write ? "writable " : "");
    return false;
  }
  *out = address;
  return true;
}

uint32_t memFree() { return static_cast<uint32_t>(osMemPartStatsGet().freeBytes); }

int noteMemFree(int slot) {
  slot = clampSlot(slot);
  // Both marks start equal, so the first postMemUsed shows the same amount as total and as change.
  baseMFree[slot] = lastMFree[slot] = memFree();
  return 0;
}

int postMemUsed(int slot, const char* label) {
  slot = clampSlot(slot);
  uint32_t now = memFree();
  long used = static_cast<long>(baseMFree[slot]) - static_cast<long>(now);
  bool freed = now > lastMFree[slot];
  // Sign and size are kept apart so that the sign can stand before the padded number. With base
  // 1000, last 900 and now 850, the line shows 150 used and +50; with now 950 it shows 50 used and
  // -50.
  long change = freed ? static_cast<long>(now) - static_cast<long>(lastMFree[slot])
                      : static_cast<long>(lastMFree[slot]) - static_cast<long>(now);
  // The slot number is also the indent, so higher slots appear nested under lower ones.
  traceMsg("%*s[%6ld (%c%6ld)] %s", slot, "", used, freed ? '-' : '+', change, label ? label : "");
  lastMFree[slot] = now;
  return 0;
}

int memMonitorSpawn() {
  if (memMonitorInstalled) return 0;
  // The semaphore is kept if the spawn below fails, so a later call retries the spawn without
  // making a second one.
  if (!memMonitorSem) memMonitorSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Full);
  if (!memMonitorSem) return -1;
  if (osTaskSpawn("MEM", 1, 0, 0x10000, memMonitor) == OS_ERROR) return -1;
  memMonitorInstalled = 1;
  return 0;
}

namespace {

void memMonitorWatch(uint32_t* address, bool fromShell) {
  memTaskSwitchMsg[0] = '\0';
  memMonitorAdr = nullptr;
  memMonitorOldVal = 0;
  memMonitorMsgCnt = 0;
  // This must come before the lock, since the first call creates the semaphore that MonitorLock
  // takes.
  memMonitorSpawn();
  MonitorLock lock;
  memMonitorFromShell = fromShell;
  memMonitorAdr = address;
  uint32_t value = 0;
  // If the word cannot be read, the baseline stays at the 0 set above. A null address ends the
  // watch.
  if (address && readWatched(&value)) memMonitorOldVal = value;
}

}  // namespace

void memMonitorStart(uint32_t* address) { memMonitorWatch(address, false); }

int vexo_monitor(const char* address) {
  uintptr_t checked = 0;
  if (!memShellAddress(address, sizeof(uint32_t), false, &checked)) return -1;
  auto* word = reinterpret_cast<uint32_t*>(checked);
  if (memMonitorPON) {
    memMonitorFromShell = true;
    // Before the power-on step the start-up spawns the task; remember the word's value now so
    // that its first check does not report a change that never happened.
    memMonitorAdr = word;
    readWatched(&memMonitorOldVal);
    memMonitorEnabled = 1;
  } else {
    memMonitorWatch(word, true);
  }
  return 0;
}

// Pausing stops only the polling by the task; direct calls of memMonitorCheck still report.
int memMonitorPause() {
  memMonitorPaused = 1;
  return 0;
}

int memMonitorResume() {
  memMonitorPaused = 0;
  return 0;
}

void memMonitorCheck(const char* format, ...) {
  va_list args;
  va_start(args, format);
  memMonitorVCheck(format, args);
  va_end(args);
}

void memMonitor(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  InitProcessInfo(0, 0);
  for (;;) {
    if (!memMonitorAdr) {
      YieldCPU(1000000);
      continue;
    }
    if (!memMonitorPaused) memMonitorCheck(nullptr);
    YieldCPU(memMonitorResolution);
  }
}
