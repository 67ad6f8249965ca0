// The mass-axis lock count and the three MS activity stamps, as ae_activity.h says.
#include "firmware/engine/ae_activity.h"

#include "firmware/access/instrument_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/tq_timer.h"

// Keeps the count of mass-axis users and three time stamps, and works out how long each kind of
// activity has been idle. Outside aeActivityInit a stamp is read or written only under its own
// resource, while the count and the flag have no lock. A held mass axis counts as activity for all
// three idle times, which then read 0.0. Tasks entered in the no-activity list can read abundances
// and send opcodes without restarting those times.
OsSemId aeLastMassUseResource = nullptr;
OsSemId aeLastAbunReadResource = nullptr;
OsSemId aeLastOpcodeResource = nullptr;

namespace {

volatile uint32_t lockCount = 0;
volatile uint8_t axisUsed = 0;
TqTimerValue lastMassUse = {};
TqTimerValue lastAbunRead = {};
TqTimerValue lastOpcode = {};
OsTaskId noActivity[AE_NO_ACTIVITY_MAX] = {};
uint16_t noActivityCount = 0;

bool lockStamp(OsSemId resource, const char* what) {
  if (LockResource(resource, 1, InstrumentRecommendedTimeout()) == 0) return true;
  postError(ERR_SYSTEM, "Error locking %s resource.", what);
  return false;
}

bool inNoActivityList() {
  const OsTaskId me = MyProcessID();
  for (uint16_t i = 0; i < noActivityCount; ++i)
    if (noActivity[i] == me) return true;
  return false;
}

// A listed task gets 0, as on success, but the stamp is not moved.
int32_t note(OsSemId resource, TqTimerValue* stamp, const char* what) {
  if (inNoActivityList()) return 0;
  if (!lockStamp(resource, what)) return -1;
  readTqTimer(stamp);
  UnlockResource(resource);
  return 0;
}

// The stamp is copied under its resource and compared after the release, so the resource is held
// only for the copy. A failed lock gives 0.0, which reads as activity just now.
double secondsSince(OsSemId resource, const TqTimerValue* stamp, const char* what) {
  if (!lockStamp(resource, what)) return 0.0;
  TqTimerValue then;
  timeCpy(&then, stamp);
  UnlockResource(resource);
  TqTimerValue now;
  readTqTimer(&now);
  return elapsedTime(&then, &now);
}

}  // namespace

void aeActivityInit() {
  lockCount = 0;
  axisUsed = 0;
  readTqTimer(&lastMassUse);
  timeCpy(&lastAbunRead, &lastMassUse);
  timeCpy(&lastOpcode, &lastMassUse);
  noActivityCount = 0;
}

uint32_t aeMassAxisLockCount() { return lockCount; }

int LockMassAxis(uint32_t) {
  lockCount = lockCount + 1;
  axisUsed = 1;
  return 0;
}

// Both resources are held, mass use first, so that the two stamps get the same reading. Another
// path that takes both must keep this order or risk a deadlock.
int32_t UnlockMassAxis() {
  if (!lockStamp(aeLastMassUseResource, "Last Mass Axis Use")) return -1;
  if (!lockStamp(aeLastAbunReadResource, "Last Abun Read")) {
    UnlockResource(aeLastMassUseResource);
    return -1;
  }
  readTqTimer(&lastMassUse);
  timeCpy(&lastAbunRead, &lastMassUse);
  UnlockResource(aeLastAbunReadResource);
  UnlockResource(aeLastMassUseResource);
  // An unlock without a matching lock must not wrap the count from 0 to 0xFFFFFFFF, which would
  // hold the idle times at 0.0.
  if (lockCount > 0) lockCount = lockCount - 1;
  axisUsed = 1;
  return 0;
}

// Makes SecSinceMassAxisUsed return 0.0 until the next lock or unlock sets the flag again.
int PreventNextMassAxisTimeout() {
  axisUsed = 0;
  return 0;
}

double SecSinceMassAxisUsed() {
  if (lockCount > 0 || !axisUsed) return 0.0;
  return secondsSince(aeLastMassUseResource, &lastMassUse, "Last Mass Axis Use");
}

int32_t NoteAbundanceRead() { return note(aeLastAbunReadResource, &lastAbunRead, "Last Abun Read"); }

double SecSinceAbundanceRead() {
  if (lockCount > 0) return 0.0;
  return secondsSince(aeLastAbunReadResource, &lastAbunRead, "Last Abun Read");
}

int32_t NoteOpcodeSent() { return note(aeLastOpcodeResource, &lastOpcode, "Last Opcode Sent"); }

double SecSinceOpcodeSent() {
  if (lockCount > 0) return 0.0;
  return secondsSince(aeLastOpcodeResource, &lastOpcode, "Last Opcode Sent");
}

int32_t RegisterProcWNMSTOE(OsTaskId process) {
  if (noActivityCount >= AE_NO_ACTIVITY_MAX) {
    postError(ERR_SYSTEM, "Attempt to register too many processes with no MSTO effect.");
    return -1;
  }
  noActivity[noActivityCount++] = process;
  return 0;
}

int MSModelAbunPipeLen() { return 1; }
