// Mass-axis lock and MS activity times: the count of current users of the mass axis, the stamps
// of the last mass-axis use, abundance read and opcode sent (each under its own resource), the
// processes whose reads and opcodes do not count as activity, and the seconds since each event,
// which the MS time-out watchdog reads.
//
// Context: any task. The count and the axis-used flag are single-word updates without a lock.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

constexpr int AE_NO_ACTIVITY_MAX = 20;

extern OsSemId aeLastMassUseResource;    // "LMUR"
extern OsSemId aeLastAbunReadResource;   // "LARR"
extern OsSemId aeLastOpcodeResource;     // "LOPS"

int LockMassAxis(uint32_t any);
int32_t UnlockMassAxis();
int PreventNextMassAxisTimeout();
double SecSinceMassAxisUsed();
int32_t NoteAbundanceRead();
double SecSinceAbundanceRead();
int32_t NoteOpcodeSent();
double SecSinceOpcodeSent();
int32_t RegisterProcWNMSTOE(OsTaskId process);
int MSModelAbunPipeLen();
uint32_t aeMassAxisLockCount();
// Power-on state: count 0, the three stamps one reading of the timer, no registered process.
void aeActivityInit();
