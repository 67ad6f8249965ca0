// The engine's small settings that follow the instrument rather than one acquisition: the memory
// report, the configuration block, the mass-axis and abundance corrections, the MS fault mask and
// fake status, the MS status word with its clear and keep-alive commands, the control level, a
// direct mass-DAC setting and the limits of the sample period. Each block is kept with a copy of
// what was last sent and goes out only when a word differs from that copy (or the last send of it
// failed), so callers may update as often as they like.
//
// Context: any task; the blocks have no lock of their own; MS status reads are serialised by
// "MSSW".
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"
#include "platform/kernel/sem.h"

constexpr int AE_CONFIG_WORDS = 18;

extern OsSemId aeMsStatusResource;  // "MSSW"
extern uint32_t aeConfigBlock[AE_CONFIG_WORDS];
extern uint32_t aeCorrBlock[2];      // i32 masos; f32 negated abundance offset
extern uint32_t aeFaultMaskBlock[2];
extern uint32_t aeFakeStatusBlock[1];
extern uint32_t aeMemReport[6];

int32_t AE_GetExtRAMInfo(uint8_t quiet);
uint32_t AEExternalMemoryBytes();
uint32_t AEOutputBufferMemoryBytes();
uint32_t AEAcqMemoryLimitBytes();
uint32_t AE3DFilterDepth();
int32_t AEUpdateConfiguration();
int32_t AEUpdateMassCorrParameters(int16_t masgs, int16_t masos);
int32_t AEUpdateAbunCorrParameters(float offset);
float AECurrentAbunCorrOffset();
int32_t AEUpdateFaultMask(uint32_t mask0, uint32_t mask1);
int32_t AESetFakeStatus(uint32_t status);
int32_t AEReadMSStatus(uint32_t* status);
int32_t AEClearMSStatus();
int32_t AEResetMSTimeout();
int32_t AENoteNewControlLevel(uint16_t level);
int32_t AESetMassDac(uint16_t dac);
int AESetMSBusWaitStates(uint32_t waitStates);
float AEMinimumUsecPerTic();
float AEMinimumUsecPerSample();
float AEMinimumUsecPerMass();
float AEMaximumUsecPerTic();
float AEMaximumUsecPerSample();
float AEMaximumUsecPerMass();
int32_t AESetMinimumUsecPerTic(float usec);
// The shortest sample period of one range of a recipe signal, from its sample-rate word n: 16.0
// when n is above 1, else 16.0 / n (16.0 for n = 1). A word below 1 also gives 16.0: it is no
// sample rate, and dividing by it would give an infinite or negative period.
float AEAcqRangeMinUsecPerTic(const AcqSignalInfo* signal, uint16_t range);
// Processor clock cycles in a bus time of that many nanoseconds: the nanoseconds per cycle
// (1e9 / TesselBoardSpeed) taken in single precision, the quotient truncated.
uint32_t aeBusCycles(double nanoseconds);
// Sends the correction block, or the fake-status block, whatever was sent before (start-up).
int32_t aeSendCorrBlock();
int32_t aeSendFakeStatusBlock();
// Power-on: every block, its last-sent copy and the memory report zeroed; 3-D depth 1.
void aeConfigInit();
