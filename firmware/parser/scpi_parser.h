// The command parser object (scpiHandle), its language object and the parse loop: reads program
// messages from the parser's input stream, splits them into message units, has each matched,
// built, evaluated and answered, and files every error with the status reporter. One parser is
// used by one task at a time; callParse runs in that task until the input ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/parser/command_tree.h"
#include "firmware/parser/scpi_objects.h"

// The most parameter positions a form of the command set has (a query taking 80 names), and
// what one character-data position takes of the work area: its reference in the operation
// record, its value slot and its text. On this 64-bit host pointers and value records are larger
// than the target's, so the target's 5000 bytes would not hold the largest form.
constexpr uint32_t SCPI_LARGEST_FORM_POSITIONS = 80;
constexpr uint32_t SCPI_WORD_POSITION_BYTES = static_cast<uint32_t>(
    sizeof(const ScpiValue*) + ((offsetof(ScpiParmSlot, value) + sizeof(ScpiValue) + 7) & ~7u) +
    ((SCPI_MNEMONIC_MAX + 2 + 7) & ~7u));
// Work-area size of the firmware's parsers: the largest form with its longest words, and room
// for the rest of its message unit (operation record, header token, reply values).
constexpr uint32_t SCPI_WORK_AREA_SIZE =
    1024 + SCPI_LARGEST_FORM_POSITIONS * SCPI_WORD_POSITION_BYTES > 5000
        ? 1024 + SCPI_LARGEST_FORM_POSITIONS * SCPI_WORD_POSITION_BYTES
        : 5000;

ScpiHandle* scpi_open(PyxMemMgr* mm, uint32_t workAreaSize);
PyxScpiLanguageHandle* scpi_languageOpen(PyxMemMgr* mm, const ScpiLang* recordA,
                                         const ScpiLang* recordB, void* reserved);

int16_t scpi_registerHandle(ScpiHandle* scpi, const char* name, void* handle);
void* scpi_getHandle(ScpiHandle* scpi, const char* name);
int16_t scpi_registerFunction(ScpiHandle* scpi, const char* name, ScpiNotifyFn function,
                              void* context);
ScpiNotifyFn scpi_getFunction(ScpiHandle* scpi, const char* name, void** context);
int16_t scpi_callParse(ScpiHandle* scpi, int32_t* result);
int16_t scpi_setWorkArea(ScpiHandle* scpi, uint32_t size);
uint32_t scpi_queryWorkAreaSize(ScpiHandle* scpi);
void* scpi_heapAlloc(ScpiHandle* scpi, uint32_t size);
int16_t scpi_close(ScpiHandle* scpi);

// The message-unit parser of one parse: its stream, tree walk, trees and languages.
struct ScpiUnitParser {
  ScpiStream* in;
  ScpiTreeWalk walk;
  ScpiOpInfo* opInfo;
  ScpiMemHeader* work;
  const ScpiTree* tree;
  const ScpiTree* commonTree;
  const ScpiLang* lang;
  const ScpiLang* commonLang;
  ScpiToken token;
};

// The parse loop: returns the parse result (-1 at end of input).
int32_t scpi_parse(const ScpiTree* tree, const ScpiTree* commonTree, const void* conf,
                   ScpiHandle* scpi, uint32_t callerFlag);
// Parses one message unit; *endOfMessage tells whether it ended its program message.
int16_t scpi_parseMessageElement(ScpiUnitParser* unit, uint8_t* endOfMessage);
// Evaluates the opInfo's operation inside an error frame of the calling task.
int16_t scpi_evalOpInfo(ScpiOpInfo* opInfo, uint8_t endOfMessage);

extern const char* const scpi_ident;
