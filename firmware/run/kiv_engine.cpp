// The cable's life and events: initialisation and stop, the interrupt routine, the interrupt
// process "KIH" that records a cause (dropping stale level events) and turns it into a run
// transition, the monitor's poll for released level lines, the self-test and the alive signal.
#include <cstdio>

#include "firmware/access/instrument_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/run/kiv_internal.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

// Carries a cable event from interrupt to run transition. The interrupt routine only gives a
// semaphore; the process it wakes reads the cause from the chip, filters it, adds it to
// kivVars.pendingCause, then takes it from there and acts on it. The poll gives the same semaphore
// when a level line is released, so a wake-up without a cause is normal. Chip access and the
// pending cause have separate locks. Start-up creates the semaphores before the process and the
// process before the interrupt, and the stop takes them down in a matching order.
KivVars kivVars;
OsSemId kivIntrptResource = nullptr;
OsSemId kivRspResource = nullptr;
OsSemId kivCauseResource = nullptr;

namespace {

constexpr int KIH_PRIORITY = 220;        // operating-system priority 35
constexpr uint32_t STALE_WAIT_USEC = 5000;
constexpr uint32_t FIRST_TAKE_USEC = 1000;
constexpr uint8_t POWERON_BIT = 1u << KIV_POWERON;
// Bit masks for the alive signal: 0x04 is armed, and 0x20 with 0x80 gives 0xA0 to drive.
constexpr uint8_t QUILL_ALIVE_ARMED = 1u << KIV_SHUTDOWN;
constexpr uint8_t QUILL_ALIVE_DRIVE = (1u << KIV_READY) | (1u << KIV_POWERON);

OsTaskId kihTask = 0;

constexpr uint8_t bit(int line) { return static_cast<uint8_t>(1u << line); }

// Takes the place of the real handler after the stop, so a late interrupt does not give a
// semaphore that is gone.
void kivNullIsr(intptr_t) {}

// Reads the cause and keeps the bits that are armed, unmasked and not in ignore. Pulse events pass
// straight through; level events must still be asserted after a short wait. The chip lock is
// released during that wait so other tasks can use the chip.
void kivSetLastIntrptCause(uint8_t ignore) {
  uint8_t cause = 0;
  uint8_t pulse = 0, polarity = 0;
  {
    KivLock lock(false);
    if (!lock.ok()) return;
    uint8_t raw = 0;
    if (!kivReadReg(KIV_REG_CAUSE, &raw)) {
      postError(ERR_REMOTE_CABLE, "Timeout reading KIV controller interrupt cause");
      raw = 0;
    }
    cause = raw & kivVars.armed & kivVars.mask & static_cast<uint8_t>(~ignore);
    pulse = kivVars.pulseLines;
    polarity = kivVars.polarity;
  }
  uint8_t result = cause;
  const uint8_t levelEvents = cause & static_cast<uint8_t>(~pulse);
  if (levelEvents) {
    // A level line that bounced back within 5 ms was noise, not a change of the peer's state.
    YieldCPU(STALE_WAIT_USEC);
    uint8_t levels = 0;
    bool read = false;
    {
      KivLock lock(false);
      if (lock.ok()) read = kivReadLevels(&levels);
      // Read again because another task may have changed the settings while the lock was free.
      pulse = kivVars.pulseLines;
      polarity = kivVars.polarity;
    }
    if (read) {
      // A level bit equal to its polarity bit is asserted. With cause 0x24, pulse 0x5B, polarity
      // 0x20 and levels 0x24, the inactive mask is 0x04, so bit 2 is dropped as stale and 0x20
      // remains.
      const uint8_t inactive =
          static_cast<uint8_t>((levels ^ polarity) & static_cast<uint8_t>(~pulse));
      const uint8_t stale = levelEvents & inactive;
      if (stale) {
        traceMsg("KIV RCI Event[0x%02x]: Stale level event(s) 0x%02x ignored.", cause, stale);
        result = cause & static_cast<uint8_t>(~stale);
      }
      traceMsg("kivIsrSub: aLIC=0x%02x, aLSRT/P=0x%02x/%02x, b=0x%02x ==> 0x%02x", cause, pulse,
               polarity, levels, result);
    } else {
      // Without a second reading nothing can be proved stale, so the whole cause is kept.
      traceMsg("kivIsrSub: aLIC=0x%02x, aLSRT/P=0x%02x/%02x, b=<fail> ==> 0x%02x", cause, pulse,
               polarity, result);
    }
  } else {
    traceMsg("kivIsrSub: aLIC=0x%02x, aLSRT/P=0x%02x/%02x ==> 0x%02x", cause, pulse, polarity,
             result);
  }
  KivLock lock(true);
  if (!lock.ok()) return;
  // Added with OR, so bits not yet taken by KivIntrptSub survive.
  kivVars.pendingCause |= result;
}

void clearShutdownSeen(uint8_t c) {
  if (!kivVars.shutdownSeen) return;
  traceMsg("KIV RCI Event[0x%02x]: Shutdown cleared . . .", c);
  kivVars.shutdownSeen = 0;
}

// Signals the change only if ready had been seen, so repeated calls do not raise the happening
// again.
void clearReadySeen(uint8_t c) {
  if (!kivVars.readySeen) return;
  traceMsg("KIV RCI Event[0x%02x]: Ready cleared . . .", c);
  kivVars.readySeen = 0;
  SignalBGHappening(hap_rnsRCIReadyChanged);
}

// One event of the cause; the first matching line wins.
void handleEvent(uint8_t c) {
  KivVars& v = kivVars;
  const uint8_t prev = v.prevCause;
  if (c & bit(KIV_SHUTDOWN)) {
    if (!(prev & bit(KIV_SHUTDOWN))) traceMsg("KIV RCI Event[0x%02x]: Shutdown . . .", c);
    v.shutdownSeen = 1;
    return;
  }
  clearShutdownSeen(c);
  // The order of these tests is the priority: a cause of 0x42 holds both stop and start, and only
  // the stop is carried out.
  if (c & bit(KIV_STOP)) {
    traceMsg("KIV RCI Event[0x%02x]: Stop run . . .", c);
    stopRunExec(0);
  } else if (c & bit(KIV_START)) {
    traceMsg("KIV RCI Event[0x%02x]: Start run . . .", c);
    startRunExec(0.0, 0);
  } else if (c & bit(KIV_PREPARE)) {
    traceMsg("KIV RCI Event[0x%02x]: Prepare . . .", c);
    // On a Quill the prepare line is traced but does not start a run transition.
    if (!msIsQuill()) prepareRunExec(0);
  } else if (c & bit(KIV_READY)) {
    v.readySeen = 1;
    if (!(prev & bit(KIV_READY))) {
      traceMsg("KIV RCI Event[0x%02x]: Ready . . .", c);
      SignalBGHappening(hap_rnsRCIReadyChanged);
      if (!msIsQuill()) readyRunExec(1, 0);
    }
  } else {
    clearReadySeen(c);
    if (c & bit(KIV_STARTREQ)) {
      traceMsg("KIV RCI Event[0x%02x]: Start Request . . .", c);
    } else if (c & bit(KIV_POWERON)) {
      if (!(prev & bit(KIV_POWERON))) traceMsg("KIV RCI Event[0x%02x]: Power Off . . .", c);
    } else {
      traceMsg("KIV RCI Event[0x%02x]: <unknown>", c);
    }
  }
}

void KivIntrptSub() {
  uint8_t c = 0;
  {
    KivLock lock(true);
    if (!lock.ok()) return;
    // Copied and cleared under one lock, so a bit added afterwards stays for the next round
    // instead of being wiped.
    c = kivVars.pendingCause;
    kivVars.pendingCause = 0;
  }
  if (c == 0) {
    // Woken by the poll (a level line was released, which raises no interrupt) or left with
    // nothing by the stale filter. In the second case a line still asserted was not released:
    // clearing its seen flag would lose it for good, since the poll only looks for releases.
    bool shutdownHeld = false, readyHeld = false;
    {
      KivLock lock(false);
      uint8_t levels = 0;
      if (lock.ok() && kivReadLevels(&levels)) {
        shutdownHeld = kivAsserted(levels, kivVars.polarity, KIV_SHUTDOWN);
        readyHeld = kivAsserted(levels, kivVars.polarity, KIV_READY);
      }
    }
    if (kivVars.shutdownSeen && !shutdownHeld) {
      traceMsg("KIV RCI Event[0x%02x]: Shutdown cleared . . .", c);
      kivVars.shutdownSeen = 0;
    }
    if (!readyHeld) clearReadySeen(c);
    return;
  }
  // An error raised by a run transition is caught here, so the process survives it and still
  // records the cause as the previous one.
  CatchLongJump([&] { handleEvent(c); });
  kivVars.prevCause = c;
}

// A failed lock counts as nothing pending, which sends the process back to its wait instead of
// looping.
bool causePending() {
  KivLock lock(true);
  return lock.ok() && kivVars.pendingCause != 0;
}

// Each wake-up reads the cause once, then handles events until none is pending. The inner loop
// runs at least once even without a cause, because the poll's wake-ups are dealt with in that
// branch. If the wait itself fails, the process ends.
void KivEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    if (LockResource(kivIntrptResource, 1, 0) != 0) {
      postError(ERR_SYSTEM, "KivEngine: Error waiting for event = %d", osErrnoGet());
      return;
    }
    kivSetLastIntrptCause(0);
    do {
      KivIntrptSub();
    } while (causePending());
  }
}

uint32_t irqBit() { return boardIrqBit(KIV_IRQ); }

}  // namespace

// Takes the cause lock or the chip lock for the life of the object. ok_ tells the caller it may go
// on, held_ tells the destructor there is something to give back; they differ when the semaphore
// does not exist. Callers must test ok() before touching what the lock guards.
KivLock::KivLock(bool cause) : cause_(cause), held_(false), ok_(false) {
  OsSemId sem = cause ? kivCauseResource : kivRspResource;
  if (sem == nullptr) {
    // The cable was never started (or is stopped): no process, no chip, nothing to guard.
    ok_ = true;
    return;
  }
  if (LockResource(sem, 1, KIV_LOCK_USEC) == 0) {
    ok_ = true;
    held_ = true;
    return;
  }
  if (cause)
    postError(ERR_SYSTEM, "Error locking KIV RCI LastCause resource = %d", osErrnoGet());
  else
    postError(ERR_SYSTEM, "Error locking KIV RCI resource = %d", osErrnoGet());
}

KivLock::~KivLock() {
  if (!held_) return;
  OsSemId sem = cause_ ? kivCauseResource : kivRspResource;
  if (UnlockResource(sem) == 0) return;
  if (cause_)
    postError(ERR_SYSTEM, "Error unlocking KIV RCI LastCause resource = %d", osErrnoGet());
  else
    postError(ERR_SYSTEM, "Error unlocking KIV RCI resource = %d", osErrnoGet());
}

// Clears the pending bit before waking the process, so an interrupt arriving after that is
// recorded anew. The chip is not read here, since its protocol waits and yields.
void kivIsrHandler(intptr_t) {
  immrWrite32(BOARD_SIPEND, irqBit());
  if (osSemGive(kivIntrptResource) != OS_OK)
    osPrintf("Error giving semaphore: errno=%d\n", osErrnoGet());
}

// Does nothing when powerOn is 0. Returns -1 only if the interrupt semaphore cannot be registered;
// a chip that fails its reset or check is marked absent and the result is still 0.
int initKiv(uint8_t powerOn) {
  if (!powerOn) return 0;
  kivIntrptResource = RegisterResource("KivI", 1, 0);
  if (kivIntrptResource == nullptr) {
    postError(ERR_SYSTEM, "Error registering KIV RCI resource.");
    return -1;
  }
  // Taken once, so that the first give of the interrupt routine wakes the process.
  if (LockResource(kivIntrptResource, 1, FIRST_TAKE_USEC) != 0)
    postError(ERR_SYSTEM, "Error initially locking KIV RCI Interrupt resource.");

  kivRspResource = RegisterResource("KivR", 1, 1);
  if (kivRspResource == nullptr)
    postError(ERR_SYSTEM, "Error registering KIV RCI Response resource.");
  kivCauseResource = RegisterResource("KivL", 0, 1);
  if (kivCauseResource == nullptr)
    postError(ERR_SYSTEM, "Error registering KIV RCI LastCause resource.");

  // Set before the process starts, since it works on these variables from its first event.
  kivVars = KivVars{};
  kivVars.mask = 0xFF;
  kivVars.undriven = 0xFF;
  kivVars.present = 1;

  kihTask = InstallProcess(KivEngine, "KIH", 0, KIH_PRIORITY, 0);
  if (kihTask == 0) errorRaise(ERR_SYSTEM, "Can't install KIV RCI engine process");
  BeginProcess(kihTask);

  // The handler is connected before the mask bit is set, so the first interrupt finds it. The
  // register updates keep the bits of other interrupt sources.
  osIntConnect(boardIrqVector(KIV_IRQ), kivIsrHandler, 0);
  beginMPURegUse();
  immrWrite32(BOARD_SIEL, immrRead32(BOARD_SIEL) | irqBit());
  immrWrite32(BOARD_SIMASK, immrRead32(BOARD_SIMASK) | irqBit());
  endMPURegUse();

  CatchLongJump([] {
    KivLock lock(false);
    if (!lock.ok()) {
      kivVars.present = 0;
      return;
    }
    // The chip select must be mapped first, because the reset already talks through it.
    kivMapChip();
    if (!kivReset()) {
      kivVars.present = 0;
      return;
    }
    if (!kivComCheck()) kivVars.present = 0;
  });

  KivVars& v = kivVars;
  v.armType = msIsQuill() ? KIV_ARM_OLD : KIV_ARM_DISABLED;
  // With nothing armed, the cause filter drops every bit until lines are armed later.
  v.armed = 0;
  v.drive = 1u << KIV_POWERON;
  // 0x7F is all lines except POWERON, bit 7; kivIndicateAlive adds it, giving 0xFF.
  v.lineState = 0x7F;
  v.lastOut = 0x7F;
  return 0;
}

// The process is killed before its semaphores go, so it is not left waiting on one, and the
// handler is replaced before the semaphore it gives is unregistered. With the pointers null,
// KivLock succeeds without locking.
void termKiv() {
  if (kihTask != 0) {
    KillProcess(kihTask);
    kihTask = 0;
  }
  osIntConnect(boardIrqVector(KIV_IRQ), kivNullIsr, 0);
  if (kivIntrptResource != nullptr) UnRegisterResource(kivIntrptResource);
  if (kivRspResource != nullptr) UnRegisterResource(kivRspResource);
  if (kivCauseResource != nullptr) UnRegisterResource(kivCauseResource);
  kivIntrptResource = kivRspResource = kivCauseResource = nullptr;
  // The chip is no longer ours: later calls keep the line state only.
  kivVars.present = 0;
}

void kivIndicateAlive() {
  {
    KivLock lock(false);
    if (!lock.ok()) return;
    kivVars.lineState |= POWERON_BIT;
    if (msIsQuill()) kivArmLines(QUILL_ALIVE_ARMED, QUILL_ALIVE_DRIVE);
  }
  // Called after the block above has released the chip lock.
  if (msIsHeron()) kivSetArmType(KIV_ARM_SINGLE);
}

namespace kivimpl {

void kivUpdatePolledEvents() {
  bool wake = false;
  {
    KivLock lock(false);
    if (!lock.ok()) return;
    uint8_t levels = 0;
    if (!kivReadLevels(&levels)) return;
    const bool shutdown = kivAsserted(levels, kivVars.polarity, KIV_SHUTDOWN);
    const bool ready = kivAsserted(levels, kivVars.polarity, KIV_READY);
    // Releases of the level lines raise no interrupt: the process must look for itself.
    wake = (kivVars.readySeen && !ready) || (kivVars.shutdownSeen && !shutdown);
  }
  // Given after the chip lock is released, so the woken process can read the chip at once. It
  // finds no cause and clears the flags of the released lines.
  if (wake && kivIntrptResource != nullptr && osSemGive(kivIntrptResource) != OS_OK)
    postError(ERR_SYSTEM, "Error giving KIV RCI Interrupt resource = %d", osErrnoGet());
}

}  // namespace kivimpl

// Returns 0 on success, -1 if the lock or the I/O check fails, and -2 if the second exchange times
// out, after which the chip is reset. The answer to that exchange is not examined; only its
// arrival counts.
int testKiv() {
  KivLock lock(false);
  if (!lock.ok()) return -1;
  if (!kivComCheck()) return -1;
  uint8_t answer = 0;
  if (!kivExchange(0x82, 0, &answer)) {
    traceMsg("KIV I/O test error occurred.  Resetting the KIV RCI . . .");
    kivReset();
    return -2;
  }
  return 0;
}
