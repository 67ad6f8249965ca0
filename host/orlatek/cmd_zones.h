// The zone, calibration-valve and peak-shape commands of the instrument types with per-zone
// heaters: MSTEMP reads a zone's temperature and sets its set limit and setpoint, TEMPEQUIL waits
// until the zones are within 3 degrees of their setpoints (showing the EQUIL dialog meanwhile),
// CALVALVE (also CAL_VALVE) sets the calibration valve and MSPEAKSHAPE measures the peak profile.
//
// Each handler takes the command processor's argument record (entry n - 1 points at argument n's
// value, null when it was omitted) and returns 0 or a status. Call from the command processor's
// thread: TEMPEQUIL and CALVALVE dispatch the thread's messages while they wait.
#pragma once

// MSTEMP zone[, actual][, setpoint var][, setpoint][, limit var][, limit]: the zone by any part of
// SOURCE, QUAD or XFERLINE; the actual temperature into a variable; the set limit (for a zone whose
// setpoint can be set) and the setpoint exchanged with variables and new values, each rounded to
// the zone's step. A new setpoint is sent unless the macro variable DEBUGMSTEMP is nonzero.
int CmdMsTemp(double** args);
// The per-zone body of MSTEMP from its third step on (arguments 2 to 6).
int ZoneTempExchange(double** args, int zone);
// TEMPEQUIL: rounds of readings of the zones whose setpoint can be set, one second apart, until
// all are within 3 degrees, a reading fails or the EQUIL dialog's Override is pressed. The
// dialog comes at the first round that finds a zone away from its setpoint.
int CmdTempEquil(double** args);
// CALVALVE [var][, state][, send]: the calibration valve of the current ionization mode; without
// a variable the state is asked for (ONOFF dialog) when omitted. Sent at once unless `send` is 0,
// which only marks the valves pending.
int CmdCalValve(double** args);
// MSPEAKSHAPE: the mass spectrometer on, then the peak-shape measurement and the peak-profile
// block read back.
int CmdMsPeakShape(double** args);
