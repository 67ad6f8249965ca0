// The status happening reporter (hrScpiHandle): turns numbered happenings into effects on SCPI
// status registers and an error queue, as a static reporter table describes them. Registers
// summarise upwards into the status byte, which lives in the registered stream.
//
// Context: tasks. write, vWriteString, readString, enable, readEvent, registerHandle and
// registerFunction take the reporter's lock (a mutex, so they may block briefly); the stream's
// serial-poll operations are called with that lock held (lock order: reporter, then the stream's
// status-byte lock). readCond, readEnable, readHapCond, the filter operations and the lookups take
// no lock. Nothing is allocated after open.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// Action kinds of a happening's chain.
constexpr int16_t HR_ACT_EVENT = 0;
constexpr int16_t HR_ACT_SET_COND = 1;
constexpr int16_t HR_ACT_CLEAR_COND = 2;
constexpr int16_t HR_ACT_QUEUE_TEXT = 3;
constexpr int16_t HR_ACT_QUEUE = 4;

struct RegisterDescriptor {
  uint16_t positiveFilter;
  uint16_t negativeFilter;
  const RegisterDescriptor* parent;  // null for the status byte
  int16_t summaryBit;                // bit in the parent, -1 for none
  int16_t index;                     // own index in the table's register list
  uint16_t enable;
};

struct BitDescriptor {
  int16_t bit;
  const RegisterDescriptor* reg;
};

struct HappeningAction {
  const HappeningAction* next;
  int16_t kind;
  int16_t number;            // SCPI error number (queue kinds)
  const BitDescriptor* bit;  // register kinds
  const char* text;          // standard text (queue kinds), possibly empty
};

struct HappeningRecord {
  int16_t code;
  const HappeningAction* first;
};

struct ReporterTable {
  int16_t happeningCount;
  const HappeningRecord* const* happenings;  // sorted by ascending signed code
  int32_t maxMessageLength;
  int32_t textAreaSize;
  int16_t queueCapacity;
  int16_t registerCount;
  const RegisterDescriptor* const* registers;  // in index order
  const RegisterDescriptor* statusByte;
  const RegisterDescriptor* errorClassRegister;
  uint8_t queueSummary;
  // The twin of the error-class register in a parallel register set, or null: it receives the
  // same class bits.
  const RegisterDescriptor* errorClassRegister2;
};

// Texts of the queue's own entries.
extern const char* const HR_TEXT_NO_ERROR;        // "No error"
extern const char* const HR_TEXT_QUEUE_OVERFLOW;  // "Queue overflow"
extern const char* const HR_TEXT_NO_ROOM;         // "(Not enough room for explanatory text)"
extern const char* const shr_ident;

// A new reporter for the table, or null (no memory manager or table, no memory, no lock).
HrReporter* shr_open(PyxMemMgr* mm, const ReporterTable* table);

// The operations, also reachable through the reporter's slots.
int statusWrite(HrReporter* r, int16_t hap);
int statusWriteString(HrReporter* r, int16_t hap, const char* format, ...);
// 1 when the formatted text was longer than the table's maximum message length and was cut.
int statusvWriteString(HrReporter* r, int16_t hap, const char* format, va_list args);
int statusWriteMcatString(HrReporter* r, int16_t hap, const CatalogueMessage* message, ...);
int statusvWriteMcatString(HrReporter* r, int16_t hap, const CatalogueMessage* message,
                           va_list args);
int16_t statusClose(HrReporter* r);
const char* statusHapString(HrReporter* r, int16_t hap);
int16_t statusConvertHap(HrReporter* r, int16_t hap);
int statusCmdErrCheck(HrReporter* r, int16_t hap);
int statusSpecialAction(HrReporter* r, int16_t hap);
int16_t statusReadString(HrReporter* r, int16_t size, int16_t* number, char* text);
int statusRead(HrReporter* r, int16_t hap, uint16_t* value);
int16_t statusEnable(HrReporter* r, const RegisterDescriptor* reg, int16_t mask);
int16_t statusEnableRead(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
int16_t statusCls(HrReporter* r);
int16_t statusCondRead(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
int16_t statusEventRead(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
int16_t statusRise(HrReporter* r, const RegisterDescriptor* reg, uint16_t value);
int16_t statusRiseRead(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
int16_t statusFall(HrReporter* r, const RegisterDescriptor* reg, uint16_t value);
int16_t statusFallRead(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
int16_t statusRegisterHandle(HrReporter* r, const char* name, void* object);
void* statusGetHandle(HrReporter* r, const char* name);
int16_t statusRegisterFunction(HrReporter* r, const char* name, HrErrorNotify function,
                               void* arg);
HrErrorNotify statusGetFunction(HrReporter* r, const char* name, void** arg);

// The standard-event bit an SCPI error number's class sets, -1 for none (-99 to 0).
int statusErrorClassBit(int16_t number);
