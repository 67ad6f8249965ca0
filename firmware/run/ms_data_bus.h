// The MS data bus: the process "MSDB" that waits for each of the engine's record transfers into
// the data buffer, checks and rewrites the records of the package, commits them, signals that a
// record was completed and re-arms the DMA into fresh space; and the arming of transfers for the
// sizes acquisitions and self-tests ask for.
//
// Context: MSDB runs at priority 250 from the mass-spectrometer start-up on; the arming calls run
// in the acquiring task (the DMA is re-armed by whichever ran last). The last package's summary
// is shared with parser tasks under "LMSD".
#pragma once

#include <cstdint>

struct AcqRecipe;

int initMSDataBusVars(uint8_t powerOn);
int initMSDataBus(uint8_t powerOn);
int initMSDataBusHandler(uint8_t powerOn);
// Ends MSDB, stops the DMA and gives back "LMSD" and the spare sink (the module stop, before the
// ring is freed); a later initMSDataBus(1) starts one MSDB afresh.
void termMSDataBus();

// Arms the next package; the start of the reserved space, or null when the reservation failed.
void* SetExpectedDataWords(uint16_t type, uint32_t records, uint32_t points, uint8_t commit);
// The control core defines SetTotalExpectedDataWords (control_hooks.h) as the call through its
// hook; msDataBusInstallHooks installs MSDBSetTotalExpectedDataWords there, which does the work.
void* SetTotalExpectedDataWords(const AcqRecipe* recipe, uint8_t commit);
void* MSDBSetTotalExpectedDataWords(const AcqRecipe* recipe, uint8_t commit);
uint32_t TotalExpectedDataBytes(const AcqRecipe* recipe);

void MSResetDataBusPacketCount();
void MSStopDataBusPacketCount();
int32_t MSDataBusPacketCount();
int32_t MSDataBusPacketCountISRs();
uint32_t MSDataBusLastRecsReceived();
uint32_t MSDataBusLastBytesReceived();
uint32_t MSDataBusExpectedDataWords();
int MSDBPeekTIC(uint32_t* retentionTime, uint8_t seen[5], uint32_t totalIon[5]);

void resetDSPTimingStats();
void traceDSPTimingStats();
void IgnoreOutstandingDataRecords();
void IgnoreNextDataRecord();
// The configuration's record revision changed: the buffer's word-count format and the engine's
// configuration follow it.
void NoteNewMSDataRecFormat();
uint32_t MSDBMinimumUsecForSet();
uint32_t MSDBMaximumUsecForSet();
uint32_t MSDBMinimumUsecAfterSOS();
uint32_t MSDBMinimumUsecAfterEOS();

// Installs the data bus's entries of the engine's hooks (data-bus calls, TotalExpectedDataBytes)
// and the control core's SetTotalExpectedDataWords.
void msDataBusInstallHooks();
