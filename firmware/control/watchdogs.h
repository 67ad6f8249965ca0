// The watchdog processes: MON reads the MS faults and the remote cable every second and resumes
// an acquisition a fault paused once the MS can be turned on again; MSTO keeps the engine's
// MS-inactivity timer from expiring (every 30 s, unless paused); MAR parks an idle mass axis at
// its rest mass and switches the MS or the electrospray chamber off after a longer spell without
// activity; on the Heron family CSTO switches an idle calibrant off and MSV starts a run from
// the injection valve (inlet_watchdogs.h). Their limits are the model's parameters "mato",
// "msto", "esto" and "csto" (seconds; 0 or below, or a model without the parameter, switches that
// limit off).
//
// Context: the processes are kernel tasks timed by the kernel clock (virtual in tests). The
// start-up calls run in the boot task, termMonitor in the shell task of vexo_stop; the others in
// any task.
#pragma once

#include <cstdint>

// At power-on: no process ids (and the keep-alives not paused). 0.
int initMonitorVars(uint8_t powerOn);
// At power-on: creates MON (its readings registered as no MS activity), MSTO (keep-alives no
// longer paused), MAR and, on the Heron family, CSTO and MSV, each unless it already runs. A
// creation failure raises -310 "Can't install monitor engine process", "Can't install MSTO
// engine process", "Can't install MAR engine process", "Can't install CSTO engine process" or
// "Can't install MSV engine process". Needs the model's tables, the calibrant delivery's
// resources (initMsVars) and the sensors. 0.
int initMonitor(uint8_t powerOn);
// Kills every watchdog process that runs and forgets its id. 0.
int termMonitor();
// Suspends MSTO's keep-alives (the hardware time-out test).
void pauseMstoEngine();
// Resumes them and resets the engine's MS timer at once: the engine's status.
int32_t resumeMstoEngine();
// The remote cable's ready line reads ready.
bool KivRCIReady();
// The cable's shutdown line is asserted, or the model's remote-shutdown fault is simulated.
bool KivRCIShutdownFault();
