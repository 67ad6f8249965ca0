// Text renderings of the platform's task, interface and memory registries, in the order the
// exception report shows them. Each prints on the calling task's standard output.
//
// Context: any task. The kernel keeps no stack frames or stack use of its tasks, so the stack
// views show what the task registry has: the entry point and the stack size asked for.
#pragma once

#include "platform/kernel/kernel.h"

void excShowTaskInfo(OsTaskId task);   // one task in detail
void excShowTaskStack(OsTaskId task);  // the task's stack as far as it is known
void excShowStackCheck();              // stack sizes of every task
void excShowTaskList();                // one line per task
void excShowInterfaces();              // every attached network interface
void excShowNetBuffers();              // the network's buffers
void excShowMemory();                  // the system memory partition in detail
