// Reading and writing LON network variables by node and variable name: as numbers for the
// parameter, zone and sensor code, and as text for the command handlers; stored and wire layouts,
// groups unpacked and packed, aliases derived from their sources, range checks, queued group
// writes, output mates, the simulation of the network when no converter is present, and the date
// texts in the firmware's one date format.
//
// Context: tasks. A pdb variable's operation holds LPDB throughout; every transfer and its
// bookkeeping hold LIOP (waits up to the standard wait). Reads with fresh = 0 cause no transfer.
// Results: 0, -1 unknown variable or failed conversion, -2 unknown state name, -3 unknown
// mnemonic, or the failing transfer's, lock's or range check's status.
#pragma once

#include <cstdint>

#include "firmware/buses/lon_converter.h"

int32_t LONReadVarValue(const char* node, const char* var);
int32_t LONGetVarValue(const char* node, const char* var, uint8_t fresh, double* out);
int32_t LONGetVarValueAndAge(const char* node, const char* var, uint8_t fresh, double* out,
                             uint32_t* ageUsec);
int32_t LONGetVarDesc(const char* node, const char* var, uint8_t fresh, uint16_t length,
                      char* text);
int32_t LONGetVarDescSub(const char* node, const char* var, const uint8_t* param,
                         uint16_t paramLength, uint8_t fresh, uint16_t length, char* text);
int32_t LONGetVarValueSub(LonVar* v, uint8_t fresh, double* out, uint32_t* ageUsec);
int32_t updateLONVarBitsAndAge(LonVar* v, const uint8_t* param, uint16_t paramLength,
                               uint8_t fresh, uint32_t* ageUsec);

int32_t LONSetVarValue(const char* node, const char* var, double value, uint8_t send);
// A text longer than 1024 characters unwinds to the caller's frame with -1.
int32_t LONSetVarDesc(const char* node, const char* var, const char* text, uint8_t send);
int32_t setLONVarBits(LonVar* v, const uint8_t* stored, uint8_t send);
int32_t checkLONVarRange(LonVar* v, const uint8_t* stored);

int32_t LONQueueGroupSends();
// Sends every pending group; the first failed send ends it (its status is returned, later groups
// stay pending). Queueing ends whatever happened. Without a LON network (no nodes) there is
// nothing to send: 0, and no lock is taken.
int32_t LONFlushGroupSends();
int32_t LONUpdateOutputVal(const char* node, const char* var);

uint32_t DateValue(const char* text);
char* DateString(uint32_t seconds, uint16_t length, char* text);

// Internal forms shared with the node services: the input or output record by name (posting the
// unknown-name texts), and the write of a pdb variable by a caller that already holds LPDB.
LonVar* lonLookup(const char* node, const char* var, uint16_t direction);
int32_t lonWriteBits(LonVar* v, const uint8_t* stored, uint8_t send, bool takePdb);
// Shell form: prints the value and its age in µs.
int LONGetVarValueAndAgeCmd(const char* node, const char* var, int fresh);
