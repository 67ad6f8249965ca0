// Hardware sending of HARD parameters: a parameter's opcodes for a value built from its opcode
// template and DAC code (or by the model's opcode hook) into an opcode list, values sent in the
// order given (MS-electronics opcodes gathered into one list, each LON value written after the
// opcodes gathered before it have gone), short pulses of a value, and the parameter that a single
// opcode sets.
//
// Context: any task. Building a MULTI parameter's opcodes updates its shared register image without
// a lock. Sending goes through msXfrG (the engine exchange) and the LON bus and their locks. The
// checks raise -310 "Mass spec hardware parameter required" (not HARD) and "Mass spec hardware MSE
// parameter required" (not on the MS electronics).
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

// Appends the parameter's opcodes for the value: its opcHook when set, else the template step with
// keepFirst 0 and merging (NoCull: without merging).
void hardParmMSEAppendOPCs(OPCList* list, uint16_t signal, Parm* parm, double value,
                           uint8_t enable);
void hardParmMSEAppendOPCsNoCull(OPCList* list, uint16_t signal, Parm* parm, double value,
                                 uint8_t enable);
// The template step: DAC units, bits (sign hint +1, the enable flag) and shared register image;
// then the template's opcodes in order with their waits, every one after the first kept with the
// previous (the first with keepFirst), the DAC opcode carrying the bits (ULONG: four byte
// opcodes; UWORD_TCDP2B: the four template opcodes with the high and low byte). Merging only for a
// one-opcode template.
void hardParmMSEAppendOPCsLL(OPCList* list, uint16_t signal, Parm* parm, double value,
                             uint8_t enable, uint8_t keepFirst, uint8_t merge);

// Sends the values in array order: MSE opcodes gathered into one list, sent before each LON write
// and at the end; a signal-specific MSE value of a signal other than 0 is not sent but, with
// noteRecipe, makes the running acquisition rebuild its recipe. A bus other than MSE and LON
// raises -310 "Unknown bus type specified: %d". The status of the final send, or the first failed
// earlier send or LON write when the final send succeeded (0 when all went).
int32_t hardParmSendVals(uint16_t count, uint16_t signal, Parm* const parms[], const double values[],
                         uint8_t enable, uint8_t noteRecipe);
int32_t hardParmSendValue(uint16_t signal, Parm* parm, double value, uint8_t enable,
                          uint8_t noteRecipe);

// A pulse of the value for `usec` microseconds, then back to the applied value; on and act do not
// change. hardParmPulseValue refuses (posted, -1) a parameter that is not SIMPLE or is linked.
// A value not known raises -310 "Attempt to pulse '%s' when current value is unkown.". MSE: one
// list, the pulse opcodes' last wait replaced by the duration. LON: two writes with a sleep
// between. The status of the send (of the last write).
int32_t hardParmPulseValue(uint16_t signal, Parm* parm, double value, uint32_t usec);
int32_t hardParmPulseParmVal(uint16_t signal, Parm* parm, double value, uint32_t usec);

// The first parameter in table order that is HARD on the MSE bus, not MULTI, with a one-opcode
// template whose opcode word is the given one; null when none.
Parm* hardParmMSEParmFromAdr(uint32_t opcode);
// Copies the template opcode that carries the DAC value into *out; returns out.
OPCWord* hardParmDacOpc(OPCWord* out, Parm* parm);
