// Record DMA: the IDMA channel (IDMA2 on board version 1, IDMA1 otherwise) that moves the engine's
// records from the port FIFO into memory, paced by the engine's request line, and the engine's
// data interrupt that says a record has ended. The data-bus process arms, waits and stops; the
// two interrupt handlers give "ADMA".
//
// Context: set-up once at power-on in the boot task; arming, waiting and stopping from one task
// at a time (they take no lock); the handlers at interrupt level. Buffers must come from
// cacheDmaMalloc: the channel moves nothing into other memory.
#pragma once

#include <cstdint>

#include "firmware/services/tq_timer.h"
#include "platform/kernel/sem.h"

extern OsSemId aeDmaResource;  // "ADMA"
extern TqTimerValue LastAEIntrptTime;
extern TqTimerValue PrevAEIntrptTime;

uint32_t AEReqDMALen(uint32_t bytes);
// words -1: without end. 0; -1 for 0 words; -2 for a count that is not whole 16-byte units or
// below -1.
int32_t AEArmDMA(void* destination, int32_t words, uint8_t acknowledge);
int32_t AEWaitForDMADone(uint32_t usec, uint8_t* filled);
int32_t AEStopDMA(void** destination, uint32_t* words);
int32_t AEGetLastDMADest(void** destination, uint32_t* words);
int aeInitDMA_A();
int aeInitDMA_B();
void ae860DMAIntrptHandler(intptr_t);
void aeDSPDMAIntrptHandler(intptr_t);
// Power-on state: nothing armed, no stop, no interrupt time.
void aeDmaInitState();
// The completion reason: 0 armed, 1 the channel completed its count, 2 the engine interrupt.
uint16_t aeDmaReason();
