// Named resources: every lock of the firmware is a kernel semaphore registered under a short
// name, so that a failed wait is reported by name and the shell can show any resource's state.
// Time-outs are microseconds. Also the uninterruptible sections (task switching and interrupts
// both locked).
//
// Context: tasks. Waiting calls block up to their time-out; LockResource with wait 0 never blocks.
#pragma once

#include <cstdint>

#include "platform/kernel/sem.h"

constexpr int RESOURCE_NAME_MAX = 10;  // characters kept of a registered name

struct ResourceInfo {
  OsSemId semId;
  char name[12];
  ResourceInfo* next;
};

// Kind 0 binary (created available), 1 mutual exclusion, 2..255 counting with that initial count.
// The priority flag orders waiters by priority (and gives kind 1 priority inheritance).
// Returns the semaphore, or null (an error is posted).
OsSemId RegisterResource(const char* name, uint8_t priorityFlag, uint8_t kind);
int UnRegisterResource(OsSemId id);   // 0, or -1
// wait 0: no wait; wait nonzero and microseconds 0: no limit; else at least one tick. 0, or -1.
int LockResource(OsSemId id, uint8_t wait, uint32_t microseconds);
// 0 (also when the caller does not own the mutual-exclusion resource), or -1.
int UnlockResource(OsSemId id);
// Shell command: prints the named resource, or every resource for null or "". 0, or -1.
int ShowResourceStatus(const char* name);
void SinitResourceControl(uint8_t powerOn);
// Ticks a wait of microseconds takes: at least 1.
int ResourceWaitTicks(uint32_t microseconds);

// Parameter sets of the command subsystems.
int RegisterParmSet(OsSemId* handle, const char* name);   // 0, or -1
// Waits at least the standard wait limit (InstrumentRecommendedTimeout).
int LockParmSet(OsSemId handle, uint32_t microseconds);
int UnlockParmSet(OsSemId handle);

// Uninterruptible sections. Meant to be short and not nested; nesting is reported but works.
int disableAllIntrpts();
int newIntrptLevel(int key);   // 0
// Nesting depth of open sections (0 when none).
int IntrptLockDepth();
