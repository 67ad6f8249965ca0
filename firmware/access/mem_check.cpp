// The region checker: a saved copy of up to 96 bytes and its byte sum, checks against it, the
// task-switch notes, the bus-analyser trigger, and the shell forms of its commands.
#include "firmware/access/mem_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "firmware/access/enet_log.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/access/mem_monitor.h"
#include "platform/kernel/io.h"

uint8_t* curMemCheckAdr = nullptr;
int32_t curMemCheckLen = 0;
uint32_t curMemCheckSum = 0;
uint8_t curMemCheckVal[MEM_CHECK_MAX] = {};
uintptr_t curMemCheckTrg = 0;
OsSemId memCheckSem = nullptr;

namespace {

// Whether the saved region came from the shell: then every write into it is checked against the
// board's memory map first.
bool memCheckFromShell = false;
bool memCheckHeld = false;

int32_t cutLength(int32_t length) {
  return length < 0 ? 0 : (length > MEM_CHECK_MAX ? MEM_CHECK_MAX : length);
}

void wordsOf(const uint8_t* bytes, int32_t length, uint32_t words[MEM_CHECK_MAX / 4]) {
  std::memset(words, 0, MEM_CHECK_MAX);
  std::memcpy(words, bytes, static_cast<size_t>(length));
}

// Checks (address, length) against the saved copy. Caller holds the checker's semaphore.
void memCheckRegion(uint8_t* address, int32_t length, const char* format, va_list args) {
  if (!address) return;
  uint32_t sum = 0;
  const bool memTaskSwitchMsgWasPending = memTaskSwitchMsg[0] != '\0';
  if (!memTaskSwitchMsgWasPending) {
    sum = tfpchecksum(address, length);
    if (sum == curMemCheckSum) return;
  } else {
    enetLogMsg("memCheck: taskSwitchMsg='%s'", memTaskSwitchMsg);
    memTaskSwitchMsg[0] = '\0';
  }
  bool writable = !memCheckFromShell || memAddressAllowed(reinterpret_cast<uintptr_t>(address),
                                                          static_cast<size_t>(length), true);
  for (int32_t at = 0; writable && at + 4 <= length; at += 4) {
    uint32_t now;
    std::memcpy(&now, address + at, 4);
    if (std::memcmp(&now, curMemCheckVal + at, 4) == 0) continue;
    // The word's own address, then a fixed pattern, then its value again: a sequence of writes
    // that an external bus analyser can trigger on.
    volatile auto* word = reinterpret_cast<volatile uint32_t*>(address + at);
    *word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address + at));
    *word = MEM_CHECK_PATTERN;
    *word = now;
  }
  enetLogMsg("memCheck: 0x%08lx[0x%lx] changed.",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
             static_cast<unsigned long>(length));
  uint32_t words[MEM_CHECK_MAX / 4];
  wordsOf(curMemCheckVal, length, words);
  traceMemVal("org", words, length);
  wordsOf(address, length, words);
  traceMemVal("cur", words, length);
  if (format) {
    char text[MEM_REPORT_TEXT_MAX + 1];
    std::vsnprintf(text, sizeof text, format, args);
    enetLogMsg("memCheck: %s", text);
  }
  InstrumentCommErrorHook("memCheck");
  // After a task-switch note no sum was taken above; a sum of 0 would make the next check, or the
  // next task switch, report the same change again.
  curMemCheckSum = memTaskSwitchMsgWasPending ? tfpchecksum(address, length) : sum;
}

void memCheckSave(uint8_t* address, int32_t length) {
  std::memset(curMemCheckVal, 0, sizeof curMemCheckVal);
  std::memcpy(curMemCheckVal, address, static_cast<size_t>(length));
  curMemCheckLen = length;
}

void memCheckStartFrom(void* address, int32_t length, bool fromShell) {
  length = cutLength(length);
  memCheckLock();
  curMemCheckAdr = nullptr;
  enetLogMsg("memCheckStart: Starting 0x%08lx[0x%lx]",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
             static_cast<unsigned long>(length));
  if (address) {
    auto* bytes = static_cast<uint8_t*>(address);
    memCheckSave(bytes, length);
    curMemCheckSum = tfpchecksum(bytes, length);
    memCheckFromShell = fromShell;
    curMemCheckAdr = bytes;
  }
  memCheckUnlock();
}

void memCheckVCompareStart(void* address, int32_t length, bool fromShell, const char* format,
                           va_list args) {
  length = cutLength(length);
  memCheckLock();
  enetLogMsg("memCheckCStrt: Starting 0x%08lx[0x%lx]",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
             static_cast<unsigned long>(length));
  auto* bytes = static_cast<uint8_t*>(address);
  if (bytes) {
    memCheckFromShell = fromShell;
    if (curMemCheckAdr && curMemCheckLen == length) memCheckRegion(bytes, length, format, args);
    memCheckSave(bytes, length);
    // The sum must describe the copy just saved; a stale one would report a change at the next
    // check that never happened.
    curMemCheckSum = tfpchecksum(bytes, length);
  }
  curMemCheckAdr = bytes;
  memCheckUnlock();
}

void compareStartFromShell(void* address, int32_t length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  memCheckVCompareStart(address, length, true, format, args);
  va_end(args);
}

}  // namespace

void memCheckLock() {
  if (!memCheckSem) {
    memCheckSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Full);
    curMemCheckTrg = MEM_CHECK_DEFAULT_TRIGGER;
  }
  memCheckHeld = memCheckSem && osSemTake(memCheckSem, MEM_SEM_WAIT_TICKS) == OS_OK;
}

void memCheckUnlock() {
  // A wait that ran out went on without the semaphore: nothing to give back then.
  if (memCheckHeld && memCheckSem) {
    memCheckHeld = false;
    osSemGive(memCheckSem);
  }
}

uint32_t tfpchecksum(const uint8_t* bytes, int n) {
  uint32_t sum = 0;
  for (int i = 0; bytes && i < n; ++i) sum += bytes[i];
  return sum;
}

void memCheckStart(void* address, int32_t length) { memCheckStartFrom(address, length, false); }

void memCheck(const char* format, ...) {
  va_list args;
  va_start(args, format);
  memCheckLock();
  memCheckRegion(curMemCheckAdr, curMemCheckLen, format, args);
  memCheckUnlock();
  va_end(args);
}

void memCheckCompareStart(void* address, int32_t length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  memCheckVCompareStart(address, length, false, format, args);
  va_end(args);
}

void memCheckTaskSwitchCheck(const char* text) {
  if (!curMemCheckAdr) return;
  uint32_t sum = tfpchecksum(curMemCheckAdr, curMemCheckLen);
  if (sum == curMemCheckSum) return;
  std::snprintf(memTaskSwitchMsg, sizeof memTaskSwitchMsg, "%s", text ? text : "");
  curMemCheckSum = sum;
}

void memTaskSwitchHook(OsTaskId oldTask, OsTaskId newTask) {
  char text[64];
  std::snprintf(text, sizeof text, "{%.10s} ==> {%.10s}", osTaskName(oldTask).c_str(),
                osTaskName(newTask).c_str());
  memCheckTaskSwitchCheck(text);
}

void memCheckLATrigger() {
  // The default trigger lies outside the simulated board's memory: only a trigger inside its
  // writable memory is ever written.
  if (curMemCheckTrg != 0 && memAddressAllowed(curMemCheckTrg, sizeof(uint32_t), true)) {
    uint32_t pattern = MEM_CHECK_PATTERN;
    std::memcpy(reinterpret_cast<void*>(curMemCheckTrg), &pattern, sizeof pattern);
  }
}

void traceMemVal(const char* label, const uint32_t* words, int n) {
  enetLogMsg("memCheck: %s[%3d]=0x%08x%08x%08x%08x%08x%08x", label ? label : "", n, words[0],
             words[1], words[2], words[3], words[4], words[5]);
  for (int line = 1; line < 4; ++line) {
    const uint32_t* w = words + line * 6;
    enetLogMsg("memCheck:            %08x%08x%08x%08x%08x%08x", w[0], w[1], w[2], w[3], w[4], w[5]);
  }
}

int memCheckStartCmd(const char* address, int length) {
  uintptr_t checked = 0;
  if (!memShellAddress(address, static_cast<size_t>(cutLength(length)), false, &checked)) {
    return -1;
  }
  memCheckStartFrom(reinterpret_cast<void*>(checked), length, true);
  return 0;
}

int memCheckCmd(const char* text) {
  if (text) {
    memCheck("%s", text);
  } else {
    memCheck(nullptr);
  }
  return 0;
}

int memCheckCompareStartCmd(const char* address, int length, const char* text) {
  uintptr_t checked = 0;
  if (!memShellAddress(address, static_cast<size_t>(cutLength(length)), false, &checked)) {
    return -1;
  }
  auto* target = reinterpret_cast<void*>(checked);
  if (text) {
    compareStartFromShell(target, length, "%s", text);
  } else {
    compareStartFromShell(target, length, nullptr);
  }
  return 0;
}
