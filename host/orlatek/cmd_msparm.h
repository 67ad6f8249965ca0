// The MS parameter commands: MSPARM reads and sets a parameter's value in the live tune record,
// MSPARMINFO reports a parameter's definition, SETRAMP sets a parameter's ramp range and SIMRAMP
// ramps a parameter at one or all tune masses (ramp_acquire.h) and may pick its best setting.
// A parameter is named by any part of its key text from the configuration.
//
// Each handler takes the command processor's argument record (entry n - 1 points at argument n's
// value, null when it was omitted) and returns 0 or a status: a string-table number, a library
// status or an error object. Call from the command processor's thread: SIMRAMP blocks it for the
// ramp and may run the modal RAMPCURSOR dialog.
#pragma once

// MSPARM name[, var][, value]: the parameter's value into var, then the new value limited to the
// parameter's range and step. Nothing is sent: the value goes with the next parameter download.
int CmdMsParm(double** args);
// MSPARMINFO name[, available][, minimum][, maximum][, step]: the definition of the first
// parameter, available or not, whose key contains the name, into the variables (0 when none; an
// unavailable parameter counts as none once `available` is asked for).
int CmdMsParmInfo(double** args);
// SETRAMP name[, start][, stop][, step]: the parameter's ramp range; omitted values keep theirs,
// and an unchanged step is not checked. Sets rampstart, rampstop and rampstep.
int CmdSetRamp(double** args);
// SIMRAMP name[, mass][, optimise][, unused][, dwell][, cursor]: SimRampRun with the command's
// syntax text for an unknown parameter.
int CmdSimRamp(double** args);

// The ramp of the named parameter at tune mass `mass` (1 to the tune-mass count, -1 all) with
// optimise mode NONE, MAXIMUM or FIRST_INFLECTION (any part of one; omitted NONE), dwell 1 to 200
// ms (default 50) and, with the cursor flag and graphics on, the RAMPCURSOR dialog afterwards.
// An unknown parameter gives 8035 with `syntax` set, else 8030. A ramp the user stopped gives 0.
int SimRampRun(double** args, int syntax);
