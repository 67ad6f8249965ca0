// Going online and offline: what the program does when the command processor makes its instance
// active (the I/O and configuration handles, the interface reset, the configuration and tune
// parameters, the instrument's commands, the data buffer, the file-name variables) and when it
// puts it on standby (the MS off, valves and gauge closed, the tune file saved when asked, the
// editor's positions kept, everything released). Failures are shown in a message box and
// returned as a status.
#pragma once

#include <cstdint>

// The "Done." text the handlers' completion messages use; loaded at every activation.
extern char DoneText[16];

// The configuration handle that activation obtained (0 when not loaded).
extern int ConfigHandleActive;

// Brings the instance online (or, without an instrument, ready); 0, or the error number that
// was reported in a box after the cleanup.
int InstrumentGoActive();

// Takes the instance offline; the cleanup's status, with *cleanupFailed 1 when it is not 0.
int InstrumentGoStandby(int32_t* cleanupFailed);

// Releases what activation opened: the first failure of its steps, or 0.
int InstrumentCleanup();
