// Exception log: the one-time diagnostic report written to "/log/EXCPTION.TXT" when a task takes
// a processor exception or the LAN layer reports a communication error, and the shell commands
// that print it and write the trace alone to "/log/TQTRACE.TXT".
//
// Context: instrumentExcHook runs in the failing task's thread, from the kernel's exception path
// (osExcRaise), and only spawns the task "EXLG"; logException runs in "EXLG" at the lowest
// priority. Both files are written from their start (older, longer reports leave nothing behind).
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/kernel.h"

constexpr const char* EXC_LOG_FILE = "/log/EXCPTION.TXT";
constexpr const char* EXC_TRACE_FILE = "/log/TQTRACE.TXT";

// 1 once a report is being written; never cleared while the module runs.
extern uint8_t excLogged;

// Exception hook (osExcHookAdd) and reboot hook (osRebootHookAdd), installed at power-on.
void instrumentExcHook(OsTaskId task, const OsExcInfo& info);
void instrumentRebootHook(int startType);
// Spawns "EXLG" for the calling task with error number 0 unless a report was made. 0.
int forceExceptionLog();
// Body of "EXLG": arguments task id and error number.
void excLogEngine(intptr_t task, intptr_t error, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t, intptr_t, intptr_t);
int logException(OsTaskId task, int error);
// The error text of an error number: the exception's own description for the number the
// exception hook passed on, else the kernel's text.
std::string excErrorText(int error);
// Shell commands. 0.
int excLogPrint();
int logTQTrace();
