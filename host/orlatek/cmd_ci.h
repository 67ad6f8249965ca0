// The commands of the instrument type with a chemical-ionization source and pressure readbacks:
// CIVALVE and FLOWRATE reach the CI gas valves and flow, GETPRESSURE reads the pressures,
// SETPGAUGE switches the vacuum gauge, GETIONMODE asks which source is fitted and SETCIACTIVE
// sets the ionization mode of the tune record.
//
// Each handler takes the command processor's argument record (entry n - 1 points at argument n's
// value, null when it was omitted) and returns 0 or a status. Call from the command processor's
// thread.
#pragma once

// CIVALVE valve[, var][, state]: valve 0 to 3 (else 2485); its state into the variable; a new
// state (nonzero opens) sent.
int CmdCiValve(double** args);
// FLOWRATE [var][, flow]: the CI gas flow reading into the variable; a new flow 0 to 140 sent
// (outside that range only a message).
int CmdFlowRate(double** args);
// GETPRESSURE [var][, gauge][, averages]: readback 2 (or 4, the vacuum gauge's, when `gauge` is
// nonzero) averaged over 1 to 100 readings 1050 ms apart into the variable and the message line.
// A failed reading gives -1.0; averages of 0 or less and the gauge while off give 0.0.
int CmdGetPressure(double** args);
// SETPGAUGE [var][, on]: the vacuum gauge flag into the variable; a new flag sent at once.
int CmdSetPGauge(double** args);
// GETIONMODE: the fitted source asked for; _IONSTATE receives the ionization mode.
int CmdGetIonMode(double** args);
// SETCIACTIVE [on]: the ionization mode of the tune record and the program, when the
// configuration allows CI; _IONSTATE receives it.
int CmdSetCiActive(double** args);
