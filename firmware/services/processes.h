// Processes: kernel tasks created so that each starts with its per-task record in place and its
// control block and stack from the tracked allocator, both given back when the task is deleted;
// and the few task operations the firmware uses, each reporting its failure.
//
// Priorities given to the creation calls are on the firmware's scale, 0..255 with larger more
// urgent; the kernel priority is 255 minus it. CurrentPriority and ChangeProcessPriority work on
// the kernel's scale. Context: tasks (creation also from device threads; YieldCPU blocks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel/kernel.h"

// Body of a process: the five word arguments of the WithParms forms (0 for the plain forms).
using ProcessEntry = void (*)(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5);

constexpr size_t PROCESS_STACK_DEFAULT = 16384;  // stack argument 0
constexpr size_t PROCESS_STACK_LARGE = 65536;    // stack argument -1
// Bytes of the control block allocated for each process.
constexpr size_t PROCESS_TCB_SIZE = 512;

// Marks a task whose control block and stack this module owns (a task variable).
extern uintptr_t CreatedHereFlag;

// Stack argument to bytes: 0 -> 16384, -1 -> 65536, else the value.
size_t ProcessStackSize(int stackArg);

// Task id, or 0. The created task runs at kernel priority 255 - priority.
OsTaskId CreateProcess(ProcessEntry entry, const char* name, int stackArg, int priority,
                       uint8_t foreground);
OsTaskId CreateProcessWithParms(ProcessEntry entry, const char* name, int stackArg, int priority,
                                intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                                uint8_t foreground);
// Created but not started; BeginProcess starts it.
OsTaskId InstallProcess(ProcessEntry entry, const char* name, int stackArg, int priority,
                        uint8_t foreground);
OsTaskId InstallProcessWithParms(ProcessEntry entry, const char* name, int stackArg,
                                 int priority, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                                 intptr_t a5, uint8_t foreground);
int BeginProcess(OsTaskId id);            // 0, or -1
int KillProcess(OsTaskId id);             // 0, or 1
int SuspendProcess(OsTaskId id);          // 0, or 1
int ResumeProcess(OsTaskId id);           // 0, or 1
// Sleeps to the nearest tick, at least one tick for a nonzero time. 0, or 1. Context: task.
int YieldCPU(uint32_t microseconds);
// Whole ticks YieldCPU sleeps for a time.
int YieldCPUTicks(uint32_t microseconds);
int OSTicksPerSecond();
int CurrentPriority(OsTaskId id);         // kernel priority; 0 on failure
int ChangeProcessPriority(OsTaskId id, int32_t delta);  // always 0
OsTaskId MyProcessID();
std::string ProcessName(OsTaskId id);
std::string MyProcessName();
// The caller's id and its name copied into name (at most size - 1 characters). 0.
int GetMyProcessInfo(OsTaskId* id, char* name, size_t size);
void SinitProcessControl(uint8_t powerOn);
// Gives back control block and stack of a task created here; runs in the kernel's delete path.
void taskDeleteHook(const OsTaskDesc& dying);
