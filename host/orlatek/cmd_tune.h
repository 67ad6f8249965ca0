// The calibration and tune commands: PROFILE, AXIS, WIDTHS, ABUNDANCE, THRESHOLD and SETRFPA. They
// run the tune steps (tune_steps.h) and the profile scans of the tune masses from macros, switch
// the mass spectrometer on, show the Tune Graph and report in the message line and the trace file.
// Each handler takes the command processor's argument record (entry n - 1 points at argument n's
// value, null when it was omitted) and returns 0 or a status: a string-table number, a library
// status or an error object. The loops test the command processor's stop request between rounds.
#pragma once

// PROFILE [mode]: one sweep of profile scans over the tune masses (mode 0), sweeps into two Tune
// Graph rows in turn until stopped (mode > 0), or one sweep with the parameter panel (mode < 0);
// then the peak variables of the tune masses. The macro variable PROFAUTO = 0 leaves the mass
// spectrometer as it is.
int CmdProfile(double** args);
// AXIS [n]: calibrates the mass gain and offset from tune mass 1 and tune mass n (2 or 3), or
// with 0 from tune mass 1 and each other tune mass in turn.
int CmdAxis(double** args);
// WIDTHS [option][, k]: the peak-width adjustment between tune mass 1 and tune mass k.
int CmdWidths(double** args);
// ABUNDANCE [lower][, upper]: moves the electron multiplier until the largest tune-mass peak lies
// between the targets (the tune record's when omitted).
int CmdAbundance(double** args);
// THRESHOLD [k][, rounds][, repeller][, reset axis]: threshold steps between tune mass 1 and
// tune mass k until the response is reached, at most `rounds` times.
int CmdThreshold(double** args);
// SETRFPA [mass]: the RF pre-amplifier set at a mass (the INPUT dialog asks when omitted).
int CmdSetRfpa(double** args);
