// Recipe definition, the parameter hold-off with its parked items, the execution core with its
// waits, halt, abort, the parameter ramp, and the acquiring, run-state and retention-time
// commands, as ae_recipe.h says.
#include "firmware/engine/ae_recipe.h"

#include <cstring>

#include "firmware/access/exception_log.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/engine_ctl_hooks.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

// Runs acquisitions through engine commands and keeps a local picture of two things: whether the
// engine is acquiring, and whether a hold-off is in force. During a hold-off, recipes, monitor
// groups and continuous starts are written into this structure instead of being sent, and
// holdoffRelease drains it. An execution that is not parked passes through holdoffRelease itself,
// so a recipe parked just before it reaches the engine ahead of ACQUIRE_SET. Errors raised inside
// the release or the execution core are caught, so their cleanup still runs.
AEParmHoldoff AEParmHoldoffInfo;
uint8_t AEAcquiringFlag = 0;
uint8_t AEActivePtrsLocked = 0;

namespace {

// What the hold-off actually took: only those are given back, so a lock that timed out never
// gives away a semaphore another task holds.
uint8_t holdsFaultStat = 0;
uint8_t holdsOpcodeSets = 0;
// Nonzero just while holdoffRelease applies the parked items; 0 stands for no task.
OsTaskId releasingTask = 0;

// The limits are tested before the cast because converting an out-of-range double to uint32_t is
// undefined. Negative times become 0, fractions are cut off (1.9 gives 1), and anything from
// 4294967295 up, about 71.6 minutes, saturates.
uint32_t clampUsec(double usec) {
  if (usec <= 0.0) return 0;
  return usec >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(usec);
}

uint32_t holdoffLockUsec() { return clampUsec(2.0 * AELastEstimatedAcqUsec() + 120000000.0); }
// An estimate of 500000 µs gives 550000 + 1000000, a deadline of 1.55 s.
uint32_t scansDeadlineUsec() { return clampUsec(1.1 * AELastEstimatedAcqUsec() + 1000000.0); }

// Signals on a change alone, so the 1 ms polling through AE_Acquiring does not repeat the
// happening. The flag is stored first, so whoever reacts to the signal reads the new state.
void noteAcquiring(uint8_t acquiring) {
  const uint8_t value = acquiring ? 1 : 0;
  if (AEAcquiringFlag == value) return;
  AEAcquiringFlag = value;
  SignalBGHappening(hap_rnsInstAcqChanged);
}

int32_t sendActivePtrs(uint8_t lock) {
  traceMsg("AELAP: %s active pointers . . .", lock ? "Locking" : "Releasing");
  const uint32_t word = lock ? 1 : 0;
  return AESendCommand(LOCK_ACTIVE_PTRS, &word, 1);
}

int32_t sendAcquireSet(uint8_t continuous, uint8_t startFlag) {
  if (EngineRunInProgress()) traceMsg("AE_AcquireSet: Starting acquire . . .");
  const uint32_t words[2] = {continuous ? 1u : 0u, startFlag ? 1u : 0u};
  return AESendCommand(ACQUIRE_SET, words, 2);
}

// Each step is tried whatever the one before returned, and note keeps the first nonzero status: if
// the fault lock returns 5 and the send 7, the caller gets 5.
int32_t holdoffLock() {
  if (AEActivePtrsLocked) return 0;
  int32_t first = 0;
  auto note = [&](int32_t status) {
    if (status != 0 && first == 0) first = status;
  };
  const int fault = EngineLockMSFaultStat(0);
  holdsFaultStat = fault == 0 ? 1 : 0;
  note(fault);
  const int opcodes = LockResource(aeOpcodeSetResource, 1, holdoffLockUsec());
  holdsOpcodeSets = opcodes == 0 ? 1 : 0;
  note(opcodes);
  note(sendActivePtrs(1));
  // Set even after a failed step. Without it holdoffRelease would return at once and a semaphore
  // taken above would stay held.
  AEActivePtrsLocked = 1;
  return first;
}

int32_t holdoffRelease() {
  if (!AEActivePtrsLocked) return 0;
  // Released first, so that nothing applied below is parked again.
  AEActivePtrsLocked = 0;
  AEParmHoldoff& info = AEParmHoldoffInfo;
  int32_t first = 0;
  auto note = [&](int32_t status) {
    if (status != 0 && first == 0) first = status;
  };
  releasingTask = MyProcessID();
  // An error raised while applying must not leave "EOPC" and "MSFS" held: every later opcode
  // set and fault reading would time out.
  const int32_t caught = CatchLongJump([&] {
    // Each pending flag is cleared before its item is applied, so an item that fails is not tried
    // again by a later release.
    if (info.recipePending) {
      info.recipePending = 0;
      note(AE_SetAcqParameters(&info.recipe));
    }
    if (info.acqMonPending) {
      info.acqMonPending = 0;
      note(AE_UpdateAcqMonParameters(info.acqMon, info.acqMonZeroAnalogOutFirst));
    }
    note(sendActivePtrs(0));
    if (info.startPending) {
      info.startPending = 0;
      // The start depends on the recipe, the monitor group and the unlock all having succeeded;
      // otherwise it is dropped, not kept for later.
      if (first == 0) {
        if (!AEContinuousFlag) EngineUpdateAcquireState(1);
        const int32_t status = sendAcquireSet(1, info.startFlag);
        note(status);
        if (status == 0) {
          noteAcquiring(1);
          AEContinuousFlag = 1;
        }
      }
    }
  });
  note(caught);
  // A raised error skips the items after it. Clearing all three flags keeps those leftovers from
  // surfacing at the next release.
  info.recipePending = info.acqMonPending = info.startPending = 0;
  releasingTask = 0;
  if (holdsOpcodeSets) {
    holdsOpcodeSets = 0;
    note(UnlockResource(aeOpcodeSetResource));
  }
  if (holdsFaultStat) {
    holdsFaultStat = 0;
    note(EngineUnlockMSFaultStat());
  }
  return first;
}

}  // namespace

// Sends nothing and unlocks nothing. Called during a hold-off, it would forget the semaphores held
// and leave them taken.
void aeRecipeInit() {
  std::memset(&AEParmHoldoffInfo, 0, sizeof AEParmHoldoffInfo);
  AEAcquiringFlag = 0;
  AEActivePtrsLocked = 0;
  holdsFaultStat = holdsOpcodeSets = 0;
  releasingTask = 0;
}

bool aeHoldoffReleasingTask() {
  return releasingTask != 0 && releasingTask == MyProcessID();
}

int32_t AEDefineRecipe(const AcqRecipe* recipe) {
  if (AEActivePtrsLocked) {
    traceMsg("AEER: Holding off new acqParams . . .");
    // Copied whole, so the caller may reuse its recipe at once. The 0 returned means parked; the
    // status of applying it appears in the release.
    std::memcpy(&AEParmHoldoffInfo.recipe, recipe, sizeof(AcqRecipe));
    AEParmHoldoffInfo.recipePending = 1;
    return 0;
  }
  return AE_SetAcqParameters(recipe);
}

int32_t AEHoldoffParameterChanges(uint8_t lock) { return lock ? holdoffLock() : holdoffRelease(); }

uint8_t AEHoldoffParkAcqMon(const AcqMonParams* group, uint8_t zeroAnalogOutFirst) {
  if (!AEActivePtrsLocked) return 0;
  AEParmHoldoffInfo.acqMon = group;
  AEParmHoldoffInfo.acqMonZeroAnalogOutFirst = zeroAnalogOutFirst;
  AEParmHoldoffInfo.acqMonPending = 1;
  return 1;
}

int32_t AEExecuteLastRecipe(int32_t nScans) { return AEExecuteLastRecipeSub(0, 1, nScans); }

int32_t AEExecuteRecipe(const AcqRecipe* recipe, int32_t nScans) {
  LockMassAxis(0);
  int32_t status = 0;
  // Catching here guarantees that the mass axis is unlocked on every path. A raised error outranks
  // a returned status, and both outrank the unlock's own status.
  const int32_t caught = CatchLongJump([&] {
    status = AEDefineRecipe(recipe);
    if (status == 0) status = AEExecuteLastRecipe(nScans);
  });
  const int32_t released = UnlockMassAxis();
  if (caught != 0) return caught;
  if (status != 0) return status;
  return released;
}

int32_t AEExecuteLastRecipeStart() { return AEExecuteLastRecipeSub(1, 1, 0); }

int32_t AEExecuteLastRecipeSub(uint8_t continuous, uint8_t startFlag, int32_t nScans) {
  if (AEContinuousFlag) return 0;
  int32_t status = 0;
  int32_t scans = nScans;
  TqTimerValue waitStart{};
  uint32_t deadline = 0;
  bool waiting = false;
  // Starts the clock once, so the record wait and the later fault wait share one deadline: with
  // 1.55 s allowed and 0.6 s spent on records, 0.95 s remains.
  auto startWaiting = [&] {
    if (waiting) return;
    waiting = true;
    deadline = scansDeadlineUsec();
    readTqTimer(&waitStart);
  };
  const int32_t caught = CatchLongJump([&] {
    TqTimerValue previous;
    readTqTimer(&previous);
    while (AE_Acquiring()) {
      if (timeSince(&previous) > AE_EXEC_PREVIOUS_WAIT_USEC)
        errorRaise(ERR_SYSTEM, "Timeout waiting %lu usec for AE to complete previous acquire.",
                   static_cast<unsigned long>(AE_EXEC_PREVIOUS_WAIT_USEC));
      YieldCPU(AE_EXEC_POLL_USEC);
    }
    // Must come before holdoffRelease, which would otherwise end the hold-off this start is meant
    // to wait for.
    if (continuous && scans == 0 && AEActivePtrsLocked) {
      AEParmHoldoffInfo.startPending = 1;
      AEParmHoldoffInfo.startFlag = startFlag;
      return;
    }
    holdoffRelease();
    // Reset before ACQUIRE_SET goes out; a later reset could discard records already counted and
    // the wait would run into its deadline.
    if (scans != 0) EngineMSResetDataBusPacketCount();
    // The release above may have sent a parked start and set AEContinuousFlag, in which case the
    // acquire state is already raised.
    if (!AEContinuousFlag) EngineUpdateAcquireState(1);
    status = sendAcquireSet(continuous, startFlag);
    if (status != 0) return;
    noteAcquiring(1);
    AEContinuousFlag = continuous ? 1 : 0;
    // A recipe without signals yields no records to wait for. Zeroing scans also skips the cleanup
    // after the catch.
    if (AE_AcqParms[AE_HDR_N_SIGNALS] == 0) scans = 0;
    if (scans == 0) return;
    startWaiting();
    for (;;) {
      const int32_t received = EngineMSDataBusPacketCount();
      if (received >= scans) break;
      if (timeSince(&waitStart) > deadline) {
        traceMsg("AEELR: Completed %d of %d scans by timeout.", static_cast<int>(received),
                 static_cast<int>(scans));
        if (AE_Acquiring())
          postError(ERR_SYSTEM, "Timeout waiting %lu usec for AE to complete %d scan(s).",
                    static_cast<unsigned long>(deadline), static_cast<int>(scans));
        else
          postError(ERR_SYSTEM, "Timeout waiting %lu usec for AE to process %d scan(s).",
                    static_cast<unsigned long>(deadline), static_cast<int>(scans));
        // The known state changes only if the engine accepted the abort.
        if (AESendCommand(ABORT_ACQUIRE, nullptr, 0) == 0) {
          AEContinuousFlag = 0;
          noteAcquiring(0);
        }
        logTQTrace();
        status = -1;
        return;
      }
      YieldCPU(AE_EXEC_POLL_USEC);
    }
    noteAcquiring(0);
  });
  if (caught != 0 && status == 0) status = caught;
  // Reached after success, time-out or a raised error alike.
  if (scans != 0) {
    EngineUpdateAcquireState(0);
    EngineMSStopDataBusPacketCount();
    if (EngineMSFaultPresent()) {
      startWaiting();
      while (AE_Acquiring()) {
        if (timeSince(&waitStart) > deadline) {
          postError(ERR_SYSTEM, "Timeout waiting %lu usec for IC to complete scan.",
                    static_cast<unsigned long>(deadline));
          break;
        }
        YieldCPU(AE_EXEC_POLL_USEC);
      }
      EngineCheckMsFaults();
    }
  }
  if (status != 0) postError(ERR_SYSTEM, "Error executing Acquisition Engine recipe = %d", status);
  return status;
}

int32_t AEExecuteLastRecipeHalt() {
  if (!AEContinuousFlag) return 0;
  traceMsg("AEExecuteLastRecipeHalt: Halting AE acquisition . . .");
  const int32_t status = AESendCommand(HALT_ACQUIRE, nullptr, 0);
  AEContinuousFlag = 0;
  // Gives the scan in progress its estimated time to finish before the acquire state is lowered.
  delayUsec(clampUsec(AELastEstimatedAcqUsec()));
  EngineUpdateAcquireState(0);
  return status;
}

int32_t AEExecuteLastRecipeAbort() {
  traceMsg("AEExecuteLastRecipeAbort: Aborting AE acquisition . . .");
  const int32_t status = AESendCommand(ABORT_ACQUIRE, nullptr, 0);
  if (status == 0) AEContinuousFlag = 0;
  EngineUpdateAcquireState(0);
  holdoffRelease();
  return status;
}

bool AE_Acquiring() {
  // These starting values let the offline case fall through and note "not acquiring" without a
  // query.
  uint32_t reply = 0;
  uint32_t n = 1;
  // Never booted: nothing can be acquiring.
  if (AEIsOnline()) {
    n = 0;
    // A failed exchange returns false but leaves AEAcquiringFlag as it was.
    if (AESendQuery(GET_ACQ_STATE, nullptr, 0, &reply, 1, &n) != 0) return false;
    if (n == 0) {
      postError(ERR_SYSTEM, "Zero-length response for AE acquire state.");
      return false;
    }
  }
  noteAcquiring(reply != 0);
  return AEAcquiringFlag != 0;
}

bool AECurrentlyAcquiring() { return AEAcquiringFlag != 0; }

void AENoteNowAcquiring(uint8_t flag) { noteAcquiring(flag); }

int32_t AENewRunState(uint8_t running) {
  const uint32_t word = running ? 1 : 0;
  return AESendCommand(NEW_RUN_STATE, &word, 1);
}

int32_t AESetTimeCount(double seconds) {
  // 2.5 s is sent as 2500000; times beyond about 4294.97 s are sent as 0xFFFFFFFF.
  const uint32_t usec = clampUsec(seconds * 1000000.0);
  return AESendCommand(SET_RET_TIME_USEC, &usec, 1);
}

int32_t AESetRunTime() {
  const uint32_t usec = clampUsec(ServicesReadRunClock() * 1000000.0);
  return AESendCommand(SET_RET_TIME_USEC, &usec, 1);
}
