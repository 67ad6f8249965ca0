// Bringing the MS electronics to the state the parameters describe: at power-on the amplifier's
// EEPROM bytes into its registers, the quadrupole frequency registers cleared, the zones' setpoints
// and every non-automatic parameter that is sent at power-on, in one exchange; and the
// configuration reset that the configuration commands run after changing an option or a source,
// which rebuilds the tables in place and clamps every value and zone setpoint to its new limits.
//
// Context: initMs runs in the boot task after the engine is up. The configuration reset runs in a
// command handler's task with interrupts and task switching locked out (the lock lapses while the
// task waits for the engine or the LON bus, so those exchanges complete) and blocks 2 s after.
#pragma once

#include <cstdint>

// At power-on sends the initial state (initMsState) in an error frame; an error escaping it posts
// -310 "Mass spec initialization did not complete". 0.
int initMs(uint8_t powerOn);
// At power-on: the steps of the initial state (the amplifier's EEPROM registers, the quadrupole
// frequency registers, every zone's setpoint again with the LON writes in one batch, whose failed
// group send ends the steps, and the parameters sent at power-on); an error in them posts -310
// "Error initializing MS state = %d." with its value. 0.
int initMsState(uint8_t powerOn);

// Before a configuration change: nothing.
void resetMsConfigurationPrep();
// Re-applies a changed configuration: the family refills its tables, the fault masks and the LON
// tables are rebuilt, every parameter's on value of signals 0 to maxSignals beyond its limits is
// set to the limit (traced), and so is every zone's setpoint beyond the zone's limits. Interrupts
// are restored whatever happens; an error is raised again in the caller's frame. Otherwise sleeps
// 2 s.
void resetMsConfiguration();
