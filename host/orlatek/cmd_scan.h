// The scan and selected-ion acquisition commands: SCAN (also SC), SCANPARM, SCANPRINT, LOGDATA,
// SIMACQ, FINDMASS and FILTERM. Each handler takes the command processor's argument record (entry
// n - 1 points at argument n's value, null when it was omitted) and returns 0 or a status: a
// string-table number, a library status or an error object.
#pragma once

// SCAN [low][, high][, samples exponent][, threshold][, interactive]: one scan over the range of a
// copy of the tune record's scan set-up, measured into the scan's variables and shown in the
// spectrum display with graphics on.
int CmdScan(double** args);
// SCANPARM keyword[, var][, value][, var2][, value2]: reads and sets LOWMASS, HIMASS, THRESHOLD,
// SCANTYPE (with the spectrum's gap limit), STEPSIZE or BURST (no value of its own).
int CmdScanParm(double** args);
// SCANPRINT [var][, on/off]: whether the spectrum shows the tune-mass ratios.
int CmdScanPrint(double** args);
// LOGDATA [var][, on/off]: whether every scan also stores its points as the matrix "scandata".
int CmdLogData(double** args);
// SIMACQ [dwell][, mass ...]: a selected-ion acquisition of up to 30 masses at one dwell time.
int CmdSimAcq(double** args);
// FINDMASS low[, high][, mass var][, abundance var][, exact]: the largest peak of the last scan in
// a window around the masses.
int CmdFindMass(double** args);
// FILTERM [name var][, filter][, parameter var][, parameter]: reads and sets the scan data filter;
// without any argument the Data Filter dialog.
int CmdFilterM(double** args);
