// Services on the LON nodes' variables: identification and status as text and words, the status
// refresh for the fault system (its method chosen by LFV) with traces of changes, simulated
// status bits (_statfake), bit tests on the combined words, the ion gauge, rough pump and turbo
// tests, the stream-select and calibrant valve positions, event log entries, control modes and
// the power distribution board's diagnostic exchange.
//
// Context: tasks (fault watchdogs, the data-bus process, fault actions, parser tasks). The traced
// words, igLastState and igOffSince are plain module data; transfers take the locks of the
// variable access.
#pragma once

#include <cstdint>

#include "firmware/buses/lon_access.h"

int32_t LONGetID(const char* node, char* manufacturer, char* hwSerial, char* oemPart, char* tag,
                 char* hwCode, char* swCode);
int32_t LONGetStat(const char* node, char* state, uint16_t* status, uint16_t* warnings,
                   uint32_t* shutdowns);
int32_t LONGetNewStatus();
void traceLONFaults(int16_t node);
void LONFakeStatusClr();
void LONFakeStatusAdd(const char* node, uint16_t status, uint16_t warnings, uint32_t shutdowns);
// 1 when a masked bit of the combined words is set, and on every error.
uint8_t LONStatusBitsSet(int16_t node, uint32_t statusMask, uint32_t warningMask,
                         uint32_t shutdownMask);
uint8_t LONIonGaugeOff();
uint8_t LONIonGaugeDegas();
uint8_t LONRoughPumpOff();
uint8_t LONTurboPumpsOff();
int32_t LONGetSSVInfo(uint8_t fresh, uint16_t* commanded, uint32_t* usecSinceCommand,
                      uint16_t* sensed, uint32_t* ageUsec);
int32_t LONGetCDSVInfo(uint8_t fresh, uint16_t* commanded, uint32_t* usecSinceCommand,
                       uint16_t* sensed, uint32_t* ageUsec);
int32_t LONGetEvent(const char* node, int8_t event, uint16_t length, char* text);
int32_t LONSetMode(const char* node, const char* mode);
// The kept value of the node's _mode output, named (at most 10 characters); no transfer.
int32_t LONGetMode(const char* node, char* text);
int32_t LONPDBDiagWriteRead(uint8_t* data);
// Shell form: 16 comma-separated numbers sent; the 16 read back are printed.
int LONPDBDiagWriteReadCmd(const char* bytes);

// The traced words of a node (tests and the fault system's reports).
struct LonTracedWords {
  uint16_t status;
  uint16_t warnings;
  uint32_t shutdowns;
};
LonTracedWords lonTracedWords(int16_t node);
// Tests only: forgets the traced words.
void lonTracedWordsClear();
