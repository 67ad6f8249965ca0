// Model detection at power-on: which instrument the firmware drives, from the MS electronics'
// identification word, the product number set before boot and the simulation switches (the
// shell variables ProductNumber, SimulateModel and AssumeSimulation of the module), and the 16
// bytes of the log amplifier's EEPROM. Without electronics the word is faked and the engine's
// control level drops to 1, so the instrument runs simulated.
//
// Context: the boot task, before the model tables are built and before any engine runs. It
// exchanges two opcode lists with the engine (blocking).
#pragma once

#include <cstdint>

// Finds the model code (3 the Quill family, 6 the Heron family) and the EEPROM bytes. A failed
// EEPROM read leaves the bytes as they were. Sets MSEIDWord, and msControlLevel to 1 when the
// word is faked; a known product number is cut after its suffix letter. Traces each finding.
void establishInstrumentModel(uint16_t* model, uint8_t eeprom[16]);

// Runs the detection whatever the flag and hands its findings to the configuration record
// (setInstrumentModel). 0.
int initMsConfigVars2(uint8_t powerOn);
