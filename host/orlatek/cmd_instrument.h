// The macro commands that switch, check and exercise the instrument itself: MSON, MSOFF,
// MSCHECK, MSTATUS, TQINIT, WAIT, IOTEST, XFER (also XFR) and QUERYLUI. Each handler takes the
// command processor's argument record (entry n - 1 points at argument n's value, null when it was
// omitted) and returns 0 or a status: a string-table number, a library status or an error object.
#pragma once

// MSON: the mass spectrometer on with the full parameter download; "MSON Done.".
int CmdMsOn(double** args);
// MSOFF: the mass spectrometer off; "Mass spectrometer is off." (also traced).
int CmdMsOff(double** args);
// MSCHECK [var]: 1.0 into the variable when the instrument can be reached, else 0.0; "Done.".
int CmdMsCheck(double** args);
// MSTATUS [var][, faultList]: with a variable, the fault word into it (-1.0 when it cannot be
// read); without, the MS status page (and, with the flag, the fault list).
int CmdMStatus(double** args);
// TQINIT [full]: the instrument interface reset (with the flag, the link remade first);
// "MS Interface Initialized.".
int CmdTqInit(double** args);
// WAIT [seconds][, text]: waits on the instrument's clock in slices of 5 s; stops when the user
// asks.
int CmdWait(double** args);
// IOTEST [show][, repeat]: the MS off, then the instrument's I/O bit test, its 32 bits on a text
// page; 8255 when a bit fails.
int CmdIoTest(double** args);
// XFER opcode[, data][, var][, count]: the instrument's transfer query, count times.
int CmdXfer(double** args);
// QUERYLUI [mode]: 0 one front-panel poll now, 1 polling on the frame's timer (period from
// LUIFREQ), 2 polling stopped.
int CmdQueryLui(double** args);
