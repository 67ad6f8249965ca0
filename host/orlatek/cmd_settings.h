// The macro commands that read and change the tune masses, the mass axis and the sampling
// settings of the live tune record: MASS (also MASSES), MASSGAIN, MASSOFFSET, MASSFACTOR,
// MASSWINDOW, STEPSIZE, SAMPLES, AVERAGES, PWIDTHS, SETTHRESH, PEAKPARM, PROFPARM, SCALEMODE,
// RAMPSMOOTH and SETUSER. None sends an instrument request: the values reach the instrument with
// the next download or acquisition set-up. A changed tune mass or window setting recomputes the
// tune-mass windows.
//
// Each handler takes the command processor's argument record (entry n - 1 points at argument n's
// value, null when it was omitted; MASS, MASSES and PWIDTHS get their whole line as entry 0) and
// returns 0 or a status: a string-table number, a library status or an error object.
#pragma once

// MASS [m1][, m2][, m3][, readBack]: with readBack non-zero, fields 1 to 3 name variables that
// receive the tune masses; otherwise the given masses are stored (each within the instrument's
// mass range, else 8251), and with none given the user is asked for each. "Tune masses set to
// ..." (also traced).
int CmdMass(double** args);
// MASSGAIN [var][, value] and MASSOFFSET [var][, value]: the mass-axis gain or offset within the
// configuration's limits; kept as given on type 4, truncated to an integer on the others.
int CmdMassGain(double** args);
int CmdMassOffset(double** args);
// MASSFACTOR [factor]: the mass factor (0.1 to 100) of the three tune masses.
int CmdMassFactor(double** args);
// MASSWINDOW [halfWidth]: the windows' fixed half-width (0.25 to 100, on the mass step, not
// below the profile or scan step size).
int CmdMassWindow(double** args);
// STEPSIZE [var][, step]: the profile step size on its 0.05 amu grid, up to the mass window.
int CmdStepSize(double** args);
// SAMPLES [var][, exponent]: 2^exponent samples (exponent 0 to 7) for scans and profiles.
int CmdSamples(double** args);
// AVERAGES [var][, count]: the averages (1 to 9) of profiles and scans.
int CmdAverages(double** args);
// PWIDTHS [width][, deviation][, difference][, tenPercent][, readBack]: the peak-width targets
// at 50 % (or 10 %) of the peak height, set or read back into variables.
int CmdPWidths(double** args);
// SETTHRESH keyword[, mass][, var][, value]: WIDTH or THRESH reads or sets a tune mass's width
// threshold or threshold; RESET restores the three masses' defaults.
int CmdSetThresh(double** args);
// PEAKPARM [var][, method][, var][, percent]: the peak detection method (0 to 2) and percent.
int CmdPeakParm(double** args);
// PROFPARM keyword[, var][, value]: PW (peak-width level) or SHOWABUND, 0 or 1, for the three
// tune masses.
int CmdProfParm(double** args);
// SCALEMODE [mode][, from][, to][, spectrum]: the plot scale mode (0 fixed from/to, 1 to the first
// tune mass, 2 autoscale) of the tune masses, or with `spectrum` the spectrum display's scale.
int CmdScaleMode(double** args);
// RAMPSMOOTH [var][, points]: the points of ramp smoothing, 0 or an odd 5 to 101.
int CmdRampSmooth(double** args);
// SETUSER [index][, var][, value]: user value 0 to 19.
int CmdSetUser(double** args);
