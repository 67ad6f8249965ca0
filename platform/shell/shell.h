// The controller's target shell: runs typed and scripted lines (grammar in parse.h) against the
// typed symbol table, in the calling task, printing on that task's standard output (osPrintf), so
// a session that redirects its task's output (the telnet shell) gets everything a command prints.
//
// What a line does:
//   name                a function: called without arguments; a variable: its value shown
//   name a, b / name(a, b)   the function called with the arguments checked against its
//                       parameters (omitted trailing ones are 0, 0.0 or a null text)
//   name = value        a registered variable set, its kind and size checked
//   ld < /flash/NAME    a module loaded (module.h)
//   printf "format", a, b   the built-in printf (printf.h): the arguments checked against the
//                       format's conversions; also written printf("format", a, b)
//   sp NAME             the registered function NAME spawned as a task (shellSp): a bare name
//                       given to `sp` is passed as its text, not evaluated
//   exit, logout        the session that ran the line ends (shellExecute gives SHELL_LEAVE)
// After each call or variable the result is printed: "value = %d = 0x%x" for int (and void, as 0),
// "value = %u = 0x%x" for unsigned, "value = %g" for double, "value = \"text\"" for a text.
// A name that is not in the table prints "undefined symbol: NAME"; any other refusal prints its
// reason. Nothing that is not in the table is ever called.
#pragma once

#include <string>

// shellExecute's result for `exit` and `logout`: the caller ends its session (the console, a
// telnet connection, a script).
constexpr int SHELL_LEAVE = 1;

// Runs one line in the calling task. OS_OK when it ran (or was empty), OS_ERROR when it was
// refused, SHELL_LEAVE for a line that leaves the shell. Context: task.
int shellExecute(const std::string& line);

// Runs a start-up script: each line is printed, then run as if typed; a refused line is reported
// and the script goes on, and `exit` ends it. `path` is a device path ("/flash/STARTUP"). OS_OK, or OS_ERROR when the
// script cannot be opened. Context: task.
int shellScriptRun(const char* path);

// Adds the platform's own commands, board queries and settings to the symbol table (`help`,
// `lkup`, `cd`, `pwd`, `copy`, `rm`, `sp`, `mkdir`, the show routines of show.h (`ls`, `devs`,
// `taskShow`, `ifShow`, `arpShow`, `tcpstatShow`, `routeShow`, `hostShow`), `hostAdd`, `ping`,
// `sysBspRev`, `sysModel`, `tq3Version`, `diskFlash`, `flashDisk`, `ideFsPartitions`,
// `taskSwitchHookAdd`, `taskSwitchHookDelete`, `setTimeQuick`, `reboot`, `recoverFsInit`,
// `recoverFlashDisk`, the text variable `hostIdProbeAddress`). Called
// once at the controller's start.
int shellOsSymbolsAdd();

// The shell's own commands. shellHelp prints what a line can do; shellLkup prints every
// registered name that contains `text` (every name for a null or empty text) with its kind, in
// name order. Context: task.
void shellHelp();
void shellLkup(const char* text);
// Shell commands `cd` and `pwd` (registered under those names): the controller's current
// directory (io.h), never the process's. shellCd: OS_OK, or OS_ERROR after saying why for a path
// that is no existing directory of a device. shellPwd prints it and a line end. Context: task.
int shellCd(const char* path);
void shellPwd();
// Shell commands `copy "from", "to"` (osCopy: the target is replaced whole or left as it was) and
// `rm "path"` (osRemove). OS_OK, or OS_ERROR with the kernel's errno after printing the reason.
// Context: task.
int shellCopy(const char* from, const char* to);
int shellRm(const char* path);
// Shell command `sp NAME` (typed with the bare name, or with it as a text): spawns the function
// registered under NAME as a task of priority SHELL_SP_PRIORITY and stack SHELL_SP_STACK and
// prints "task spawned: id = ID, name = tN". Only a shell-callable function without parameters
// is run (its result is dropped); an unknown name, a variable, a binding or a function that takes
// parameters is refused with a message. The task id, or OS_ERROR. Context: task.
constexpr int SHELL_SP_PRIORITY = 100;
constexpr int SHELL_SP_STACK = 20000;
int shellSp(const char* name);

// Shell commands: install or remove, as a kernel task-switch hook (kernel.h), the function
// registered in the symbol table under name with the signature void(OsTaskId, OsTaskId). The
// kernel's status; OS_ERROR, after saying so, when no such function is registered. Context: task.
int taskSwitchHookAdd(const char* name);
int taskSwitchHookDelete(const char* name);

// The board's maintenance commands (registered under these names; `reboot` is shellReboot).
// setTimeQuick sets the real-time clock (rtcSetDateTime) to year 1970-2099, month 1-12, day 1 to
// the month's length, hour, minute and second: OS_OK, or OS_ERROR after naming the value out of
// range (the clock unchanged). shellReboot runs the controller's reboot action (osReboot).
// recoverFsInit makes a missing or unreadable flash disk anew and empty, moving what was there
// aside in the state folder (flash.lost-N), and leaves a sound one as it is, saying so; OS_OK, or
// OS_ERROR after saying why. recoverFlashDisk saves the flash disk with the routine the board's
// revision text chooses (diskFlash when it holds a capital 'T', flashDisk otherwise) and returns
// its status. Context: task.
int setTimeQuick(int year, int month, int day, int hour, int minute, int second);
void shellReboot();
int recoverFsInit();
int recoverFlashDisk();
