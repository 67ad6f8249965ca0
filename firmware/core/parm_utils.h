// Parameter lookup by index and name, value names, the instrument's options, and the DAC codes of
// HARD parameters on the MS electronics: value to DAC units (clamped, scaled, offset, signed) and
// to the bits that go into an opcode, and back; the values and steps the hardware realises. Shared
// by the control core and the engine interface; nothing here sends or records a value (a MULTI
// parameter's register image excepted, below).
//
// Every DAC function first checks the parameter: not HARD raises -310 "Mass spec hardware
// parameter required", not on the MSE bus -310 "Mass spec hardware MSE parameter required"
// (hardParmStepToDacUnits needs only HARD). DAC bits are u32; a ULONG DAC fills 32 bits.
//
// Context: any task; no lock (the shared register images of MULTI parameters are updated without
// one, as on the instrument).
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

// ---- checks ------------------------------------------------------------------------------------
// The parameter is HARD (else raises the first text above); requireMse: and on the MSE bus (else
// the second).
void requireHard(const Parm* parm);
void requireMse(const Parm* parm);

// ---- lookup ------------------------------------------------------------------------------------
Parm* parmPtr(uint16_t index);  // raises -310 "Parameter index %d out of range %d:%d"
uint16_t parmIndex(const Parm* parm);
Parm* parmMnemonicPtr(const char* mnemonic);  // null when unknown
Parm* parmGetPtr(const char* mnemonic);       // raises -310 when unknown
int16_t parmValueMnemonicIndex(Parm* parm, const char* name);
double parmValueMnemonicValue(Parm* parm, uint16_t index);
const char* parmValueMnemonic(Parm* parm, double value);
// The k-th signal-specific HARD parameter on the MS-electronics bus in table order; null past the
// last.
Parm* signalSpecificMseParm(uint16_t k);

// ---- options -----------------------------------------------------------------------------------
int16_t optionMnemonicIndex(const char* name);
int16_t optionValueMnemonicIndex(uint16_t option, const char* name);
const char* optionValueMnemonic(uint16_t option, uint16_t value);
uint16_t getOptionIndex(const char* name);
uint16_t getOptionValueMnemonicIndex(uint16_t option, const char* name);
uint16_t optionValue(uint16_t option);
uint16_t getOptionValue(const char* name);
const char* getOptionValueMnemonic(const char* name);
int32_t compareOptionValue(const char* name, const char* value);
// The option of that name has the value. An option the model lacks, or a value it does not name,
// is not the option's value: false, nothing raised or posted.
bool optionIs(const char* name, const char* value);

// ---- DAC codes ---------------------------------------------------------------------------------
int32_t hardParmMSEParmToDacUnitsWQ(ParmList* list, uint16_t signal, Parm* parm, double value);
int32_t hardParmMSEParmToDacUnits(uint16_t signal, Parm* parm, double value);
double hardParmMSEDacToParmUnitsWQ(ParmList* list, uint16_t signal, Parm* parm, int32_t units);
double hardParmMSEDacUnitsToParmWQ(ParmList* list, uint16_t signal, Parm* parm, int32_t units);
double hardParmMSEDacUnitsToParm(uint16_t signal, Parm* parm, int32_t units);
uint32_t hardParmMSEDacUnitsToDacBits(uint16_t signal, Parm* parm, int32_t units, int16_t signHint,
                                      uint8_t enable);
int32_t hardParmMSEDacBitsToDacUnits(Parm* parm, uint32_t bits);
uint32_t hardParmMSEParmToDacBits(uint16_t signal, Parm* parm, double value, int16_t signHint,
                                  uint8_t enable);
double hardParmMSEDacBitsToParm(uint16_t signal, Parm* parm, uint32_t bits);
uint32_t hardParmMSEDacUpdatedMultiBits(Parm* parm, uint32_t bits);
int32_t hardParmStepToDacUnitsWQ(ParmList* list, uint16_t signal, Parm* parm, double step);
int32_t hardParmStepToDacUnits(uint16_t signal, Parm* parm, double step);
uint16_t hardParmDacType(Parm* parm);
double hardParmClearedValue(uint16_t signal, Parm* parm);
double signedParmValueWQ(ParmList* list, uint16_t signal, Parm* parm, double value);
double signedParmValue(uint16_t signal, Parm* parm, double value);
double actualParmValueWQ(ParmList* list, uint16_t signal, Parm* parm, double value);
double actualParmValue(uint16_t signal, Parm* parm, double value);
double actualParmStepWQ(ParmList* list, uint16_t signal, Parm* parm, double step);
double actualParmStep(uint16_t signal, Parm* parm, double step);

// The start-up step of this unit, which has nothing to set up. 0.
int initParmUtilsVars(uint8_t powerOn);
