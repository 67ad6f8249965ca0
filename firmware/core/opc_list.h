// Opcode lists for the MS electronics: each opcode addresses one register (bits 0 to 7; 0x800
// makes it a read) with a data word, a wait after it, a stable delay and a keep-with-previous
// flag; the engine writes each opcode's reply. Lists are owned by their callers.
#pragma once

#include <cstdint>

constexpr uint16_t OPC_LIST_MAX = 100;
constexpr uint32_t OPC_READ = 0x800;

struct OPCWord {
  uint32_t opcode;
  uint32_t data;
};

struct OPCList {
  uint16_t count;
  OPCWord opc[OPC_LIST_MAX];
  uint32_t waitUsec[OPC_LIST_MAX];
  uint32_t sdly[OPC_LIST_MAX];
  uint8_t keepWithPrevious[OPC_LIST_MAX];
  uint32_t reply[OPC_LIST_MAX];
};

// Empties the list.
void opcListInit(OPCList* list);
// Appends {template opcode, template data | bits} with the wait and flag; with merge set, a last
// opcode of the same word and no wait is replaced instead. A 101st opcode raises -310 "Attempt to
// append more than %d OPCs to an OPCList." (the list keeps its 100). 0.
int opcListAppendOPC(OPCList* list, const OPCWord* opcTemplate, uint32_t bits, uint32_t waitUsec,
                     uint8_t keepWithPrevious, uint8_t merge);
// Appends every opcode of the other list with all its fields (data, wait, stable delay, keep flag
// and reply), each under the same merge rule. 0.
int opcListAppendOPCList(OPCList* list, const OPCList* other, uint8_t merge);
// Waits and stable delays on the last opcode; an empty list posts -310 "Attempt to add wait to
// 0-length OPC list." (or "sdly") and returns -1.
int opcListAppendWait(OPCList* list, uint32_t usec);
int opcListAppendStableDelay(OPCList* list, uint32_t usec);
// The settling still outstanding after the list's waits: over the opcodes in order, d takes the
// larger of d and the opcode's stable delay, then runs down by its wait (not below 0).
uint32_t opcListExtraStableDelay(const OPCList* list);
// Adds the outstanding settling to the last opcode's wait; 0, or -1 (posted) on an empty list.
int opcListFlushExtraStableDelay(OPCList* list);
