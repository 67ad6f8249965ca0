// Switching the mass spectrometer on (with the full parameter download and the status check) and
// off.
#pragma once

// The first step of switching off (1044).
int MsOffSend();
// The gate, 1044, then the state change (1047).
int MsOff();
// The gate; with `trace` set, "Mass spectrometer turnon." reported and traced; the fault word
// read; the state change (1047); the download and the status check. The error word: 0 when
// everything succeeded and no masked fault is active.
int MsOn(int trace);
