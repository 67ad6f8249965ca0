// The status task LUImonSt: sleeps until vexo reports a status change on its connection's event
// hook, reads the five status registers and asks only what changed; keeps the status line, the
// lock state, the host's address and names and the host's mailbox answer current, and announces
// status, fault, remote-cable and maintenance-counter messages on the display and the message
// stack.
//
// Contexts: LUIMonitorStatus is a task body; LUIVexoEventHook runs in vexo's parser task of the
// connection "LUIm" and only gives the semaphore.
#pragma once

#include "platform/kernel/sem.h"

// Wakes the status task; made empty by the task itself.
extern OsSemId LUIMonStat_sem;
// The last maintenance-counter message ("CES n: ...").
extern char LUIQMTEvent[41];

// The event enables the task installs with its hook, in VexoSetupEventHook's order.
constexpr unsigned LUI_STATUS_ENABLE_STB = 0x04;
constexpr unsigned LUI_STATUS_ENABLE_STD = 0x34;
constexpr unsigned LUI_STATUS_ENABLE_ALT = 0x40;
constexpr unsigned LUI_STATUS_ENABLE_RUN = 0xfcc0;
constexpr unsigned LUI_STATUS_ENABLE_RUN2 = 0x5007;

// Body of the task LUImonSt; returns only when its start-up fails.
void LUIMonitorStatus();
// Gives the semaphore passed as the argument.
void LUIVexoEventHook(void* argument);
