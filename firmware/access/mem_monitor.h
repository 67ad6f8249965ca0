// Memory monitor: notes of memory use in the trace, and a task that watches one memory word and
// reports its changes into the Ethernet packet log. Also the address checks of the memory
// commands that take an address from the shell, shared with the region checker (mem_check.h).
//
// Context: the notes and checks may be called from any task; memMonitor is the body of the task
// "MEM". The monitor's state is guarded by memMonitorSem (waits of at most 60 ticks).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

constexpr int MEM_SLOTS = 16;
constexpr int MEM_SEM_WAIT_TICKS = 60;
constexpr int MEM_REPORT_TEXT_MAX = 80;

extern uint32_t baseMFree[MEM_SLOTS];
extern uint32_t lastMFree[MEM_SLOTS];
extern uint32_t* memMonitorAdr;
extern uint32_t memMonitorOldVal;
extern uint32_t memMonitorMsgCnt;
extern uint32_t memMonitorMsgMax;
extern uint32_t memMonitorResolution;
extern uint8_t memMonitorPaused;
extern uint8_t memMonitorEnabled;
extern uint8_t memMonitorInstalled;
extern uint8_t memMonitorPON;
extern OsSemId memMonitorSem;
extern char memTaskSwitchMsg[256];

uint32_t memFree();
int noteMemFree(int slot);
int postMemUsed(int slot, const char* label);

// Shell command: the address is a text ("0x..."), since the shell's integers are 32 bits wide.
int vexo_monitor(const char* address);
// Watches the word at address (firmware's own memory; the shell's addresses pass the checks of
// vexo_monitor first).
void memMonitorStart(uint32_t* address);
int memMonitorPause();
int memMonitorResume();
void memMonitorCheck(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The start-up's power-on step and memMonitorStart: creates memMonitorSem and spawns "MEM" once.
int memMonitorSpawn();
// Body of the task "MEM".
void memMonitor(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t);

// Parses an address typed at the shell and checks that [address, address + length) lies inside
// the simulated board's memory map (and, for writing, outside its read-only flash). Prints the
// refusal and returns false otherwise; a refused address is never dereferenced.
bool memShellAddress(const char* text, size_t length, bool write, uintptr_t* out);
// The same check for an address already parsed.
bool memAddressAllowed(uintptr_t address, size_t length, bool write);
