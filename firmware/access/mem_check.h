// Region checker: watches up to 96 bytes by their byte sum, and on a change marks the changed
// words for a bus analyser and reports the old and new contents into the Ethernet packet log.
//
// Context: any task; memCheckTaskSwitchCheck and memTaskSwitchHook also from the scheduler's
// task-switch path, where they take no semaphore. The checker's state is guarded by memCheckSem
// (made on first use; waits of at most 60 ticks).
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

constexpr int32_t MEM_CHECK_MAX = 96;
constexpr uint32_t MEM_CHECK_PATTERN = 0x12345678;
constexpr uintptr_t MEM_CHECK_DEFAULT_TRIGGER = 0x4007ffc;

extern uint8_t* curMemCheckAdr;
extern int32_t curMemCheckLen;
extern uint32_t curMemCheckSum;
extern uint8_t curMemCheckVal[MEM_CHECK_MAX];
extern uintptr_t curMemCheckTrg;
extern OsSemId memCheckSem;

void memCheckLock();
void memCheckUnlock();
void memCheckStart(void* address, int32_t length);
void memCheck(const char* format, ...) __attribute__((format(printf, 1, 2)));
void memCheckCompareStart(void* address, int32_t length, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void memCheckTaskSwitchCheck(const char* text);
void memTaskSwitchHook(OsTaskId oldTask, OsTaskId newTask);
void memCheckLATrigger();
void traceMemVal(const char* label, const uint32_t* words, int n);
uint32_t tfpchecksum(const uint8_t* bytes, int n);

// Shell commands. Addresses are texts ("0x..."), checked against the board's memory map; the
// shell's text is reported as data, never used as a format.
int memCheckStartCmd(const char* address, int length);
int memCheckCmd(const char* text);
int memCheckCompareStartCmd(const char* address, int length, const char* text);
