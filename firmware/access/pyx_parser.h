// Parser library set-up, parser instances and parser processes: the objects every session
// shares (memory manager, state vector, locks, catalogue, value converter, language, background
// tees), one complete parser per client, the task that runs it on its stream, and the calls
// through which other tasks send text to a parser process and read its answers and status.
//
// Context: PyxInit and PyxTerm run in the start-up and shell tasks; the client calls run in the
// one task that the client's own lock admits. Time-outs are microseconds; 0 means the standard
// wait (InstrumentRecommendedTimeout).
#pragma once

#include <cstdint>

#include "firmware/access/pyx_mq_dvr.h"
#include "firmware/parser/scpi_objects.h"
#include "firmware/parser/scpi_parser.h"

struct IsvTable;
struct RlLockTable;
struct CatalogueTable;
struct SeTable;
struct ReporterTable;

constexpr int PYX_BKGD_SLOTS = 40;
// The sessions' parsers take the parser library's size, which holds the largest form.
constexpr uint32_t PYX_WORK_AREA = SCPI_WORK_AREA_SIZE;
constexpr int32_t PYX_STREAM_IN_TASK = -1;  // an instance used inside the calling task

extern HrTee* PyxBkgdRegTeeHRHandle;
extern HrTee* PyxBkgdStrTeeHRHandle;
extern int32_t PyxBkgdTeesUsed;

int PyxInit(uint8_t powerOn, const IsvTable* istateTable, const RlLockTable* rlockTable,
            const CatalogueTable* mcatTable, const void* scumTable, const SeTable* seTable,
            const ReporterTable* shrTable, const ReporterTable* bkgdTable,
            const ScpiLang* instTree, const ScpiLang* ieeeTree);
int PyxTerm();
// True from a power-on PyxInit that set the library up until PyxTerm: while false, no parser
// can be built (the firmware is stopped or not started).
bool pyxLibraryStarted();

int PyxCreateParserInstance(ScpiHandle** parser);
// The body behind both creators; a failed build releases what it had opened. A build waits for a
// stop under way, and while the library is stopped it is refused with PYX_LIBRARY_STOPPED.
constexpr int PYX_LIBRARY_STOPPED = -40;
int PyxCreateParserInstanceSub(ScpiHandle** parser, int32_t streamArg, uint32_t clientAddress);
int PyxCreateParserProcess(int32_t streamArg, const char* name, int priority,
                           uint32_t clientAddress, ScpiHandle** parser);
int PyxFreeParserStructures(ScpiHandle* parser);
int PyxEndParserProcess(ScpiHandle* parser);
// Ends a parser process without waiting for it: what it was sent and what it still has to say
// are discarded, its further output is dropped, and the end of input is sent. The task frees the
// instance (its background index included) as it ends. The parser task's id, 0 when unknown. The
// caller must not use the instance afterwards: it goes with the task.
OsTaskId PyxEndParserProcessNoWait(ScpiHandle* parser);
int PyxEndParser(ScpiHandle* parser);
int PyxResetParserProcess(ScpiHandle* parser, int32_t streamArg, uint32_t clientAddress);
int PyxSendDCASToParser(ScpiHandle* parser);
int PyxSendToParser(ScpiHandle* parser, const void* data, uint32_t length, uint32_t timeout);
int PyxWaitForParser(ScpiHandle* parser, uint32_t timeout);
int PyxSendCmdToParser(ScpiHandle* parser, const char* text, int32_t length, uint32_t reserved,
                       uint32_t timeout);
int PyxSendQueryToParser(ScpiHandle* parser, const char* text, int32_t length, char* reply,
                         uint32_t* size, uint32_t timeout);
int PyxGetFromParser(ScpiHandle* parser, void* buffer, uint32_t* size, uint32_t timeout,
                     uint8_t terminator, uint8_t* endFlag);
// The status byte, read as a serial poll: the stream clears its request-for-service bit, so a
// request is reported once. PyxSRQIsSet looks without clearing.
uint8_t PyxGetStatusByte(ScpiHandle* parser);
uint8_t PyxSRQIsSet(ScpiHandle* parser);
int PyxSetupCallBack(ScpiHandle* parser, MqSrqHook hook, uint32_t a, uint32_t b, uint32_t c,
                     uint32_t d);
int PyxSetupSRQHook(ScpiHandle* parser, MqSrqHook hook, uintptr_t a, uintptr_t b, uintptr_t c);
int PyxParse(ScpiHandle* parser, const char* text, int32_t length);

// The stream of an instance, its evaluator and its session reporter (the wrapper); null when
// missing.
MqStream* pyxParserStream(ScpiHandle* parser);
SeHandle* pyxParserEvaluator(ScpiHandle* parser);
HrReporter* pyxParserSessionReporter(ScpiHandle* parser);
