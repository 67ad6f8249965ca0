// Model detection at power-on: which instrument the firmware drives, from the MS electronics'
// identification word, the product number set before boot and the simulation switches (the
// shell variables ProductNumber, SimulateModel and AssumeSimulation of the module), and the 16
// bytes of the log amplifier's EEPROM. Without electronics the word is faked and the engine's
// control level drops to 1, so the instrument runs simulated.
//
// Context: the boot task, before the model tables are built and before any engine runs. It
// exchanges two opcode lists with the engine (blocking).
#pragma once

#include <cstddef>
#include <cstdint>

// Simulation switches and the product number, shell variables of the module (hence int and a
// text buffer: the shell writes nothing else). Only the module's service commands and the shell
// set them; model detection and the command bus read them while they initialise, so a change
// counts from the next start.
extern int SimulateModel;     // model faked when no electronics answer (initially 3)
extern int AssumeSimulation;  // not 0: the MS electronics are treated as absent
// The product number set before boot; "44XX_" (its initial value) means not set. The model
// detection cuts a known number after its suffix letter.
constexpr size_t PRODUCT_NUMBER_SIZE = 32;
extern char ProductNumber[PRODUCT_NUMBER_SIZE];

// Finds the model code (3 the Quill family, 6 the Heron family) and the EEPROM bytes. A failed
// EEPROM read leaves the bytes as they were. Sets MSEIDWord, and msControlLevel to 1 when the
// word is faked; a known product number is cut after its suffix letter. Traces each finding.
void establishInstrumentModel(uint16_t* model, uint8_t eeprom[16]);

// Runs the detection whatever the flag and hands its findings to the configuration record
// (setInstrumentModel). 0.
int initMsConfigVars2(uint8_t powerOn);
