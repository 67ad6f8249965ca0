// MS opcode transfer: an opcode list becomes the engine's opcode block, goes out with SEND_OPC_SET
// and is polled with GET_OPC_RSP until the engine has executed it; long lists are cut into chunks
// of at most 100 without splitting a run kept together; responses land in the list; mass-axis
// writes hold the axis; every opcode but a read of register 0 or 1 notes MS activity. A trace
// filter picks opcodes to trace.
//
// Context: any task; "EOPC" keeps one set in the engine at a time and each exchange takes "APRT".
#pragma once

#include <cstdint>

#include "firmware/core/opc_list.h"
#include "platform/kernel/sem.h"

constexpr int AE_OPC_BLOCK_WORDS = 2 + 5 * OPC_LIST_MAX;
constexpr int AE_OPC_ANSWER_WORDS = 2 * OPC_LIST_MAX + 1;

extern OsSemId aeOpcodeSetResource;  // "EOPC"
extern uint32_t AE_EOSOPCList[AE_OPC_BLOCK_WORDS];

// The three sends of an opcode set, each on top of the next: AESendOPCSet the whole list (the
// mass axis held while it writes the axis, MS activity noted), SendOPCSet its cutting into chunks
// (neither hold nor note), AE_SendOPCSet one chunk through the engine.
//
// The whole list: SendOPCSet's status; responses land in the list.
int32_t AESendOPCSet(OPCList* list);
// One opcode as a one-entry list, the same way; *response = its response word.
int32_t AESendOPC(const uint32_t opc[2], uint32_t* response);
// The chunks of at most OPC_LIST_MAX entries, never splitting a run kept together: 0, the first
// failing chunk's status, or -1 (posted) for a run longer than a chunk.
int32_t SendOPCSet(OPCList* list);
// One chunk: 0; the lock's status; -1 or -2 after a failed exchange or a wrong reply count; -3
// when the engine did not finish the set within the polling limit (responses untouched).
int32_t AE_SendOPCSet(OPCList* list, uint16_t first, uint16_t count);
int AE_FillInOPCList(const OPCList* list, uint16_t first, uint16_t count, uint32_t block[],
                     uint8_t trace);
int AENoteMSOpcodeToTrace(const uint32_t value[2], const uint32_t mask[2]);
int AEGetMSOpcodeBeingTraced(uint32_t value[2], uint32_t mask[2]);
// Power-on: the block zeroed and the filter off.
void aeOpcodesInit();
