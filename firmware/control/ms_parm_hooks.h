// The change hooks the control core hangs on the model's parameters at power-on: the calibration
// valve's panel indicator, the mass-axis calibration sent to the engine, the quadrupole polarity
// following its sources, recipe rebuilds, the engine's configuration and minimum inter-set time,
// the lens-ramp shift of "ess2l", the calibrant delivery (stream-select valve, switch queue and
// status), the board clock, and the polarities of two IOB outputs. A parameter the model does not
// have is skipped.
//
// Context: registered by the boot task; each hook runs in the task that applies the change, after
// the change is recorded (note chains) or before it is sent (prepare chains), and may send to the
// engine or the LON network or apply further changes.
#pragma once

#include <cstdint>

// At power-on registers the hooks (newest first on each chain, as chains run), then starts the
// calibrant delivery (initCdsCtl, whose failures it raises). Without power-on nothing. 0.
int initMsVars(uint8_t powerOn);
